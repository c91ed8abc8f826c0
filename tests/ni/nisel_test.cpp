// NI select sets over loopback handles: names, refused arguments and
// flags, a listener's pending connection, clearing and removal, the buf
// list that keeps a select from waiting, ready sockets that are all
// skipped, and readiness compared with the socket-level set's.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ni/ni_support.h"
#include "ni/nisel.h"

namespace {

using nitest::NiFixture;

using nitest::Detail;

// unique_ptr skips the deleter for a null pointer, so the null argument check of NiSelDestroySet
// is not reached from here. The call takes the address of the pointer; what it gets is the address
// of this parameter, not of the one held in the unique_ptr.
struct SetDeleter {
    void operator()(NISEL *set) const { NiSelDestroySet(&set); }
};
using SetPtr = std::unique_ptr<NISEL, SetDeleter>;

// The result is tested with EXPECT because ASSERT needs a function returning void; after a failure
// the caller goes on with whatever pointer came back, which may be null. With impl null the
// library picks the implementation, and NewPollSet steers that choice.
SetPtr NewSet(unsigned char const *impl = nullptr) {
    NISEL *set = nullptr;
    EXPECT_EQ(NiSelNewSet3(&set, 64, impl), QOR_O_K);
    return SetPtr(set);
}

// The cast is unchecked, so it holds for sets whose real type is NISEL_IMPL. The pointer is
// borrowed and ends with the SetPtr.
NISEL_IMPL *Impl(const SetPtr &set) { return static_cast<NISEL_IMPL *>(set.get()); }

// Writes the dump into a temporary file and reads it back as one string. The rewind is needed
// between writing and reading the same stream. A line longer than the buffer arrives in several
// pieces, which the appending joins again.
std::string DumpText(NISEL *set) {
    FILE *f = std::tmpfile();
    NiSelDump(set, f);
    std::rewind(f);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr)
        text += buf;
    std::fclose(f);
    return text;
}

// The sets have to stay alive together in the vector while their names are compared. Other tests
// may already have used up names, so the test doesn't expect a certain first name: it asks for 256
// different ones and for the 257th to equal the first. Finding both 0 and FF shows that small
// values are printed without a leading zero.
TEST(NiSelNames, RunRoundAfter256Sets) {
    std::vector<SetPtr> sets;
    for (int i = 0; i < 257; ++i)
        sets.push_back(NewSet());
    std::set<std::string> names;
    for (int i = 0; i < 256; ++i)
        names.insert(Impl(sets[i])->name());
    EXPECT_EQ(names.size(), 256u) << "hexadecimal names of one byte";
    EXPECT_STREQ(Impl(sets[256])->name(), Impl(sets[0])->name());
    EXPECT_NE(names.find("0"), names.end());
    EXPECT_NE(names.find("FF"), names.end());
    std::string first = Impl(sets[0])->name();
    std::string dump = DumpText(sets[0].get());
    // rfind with position 0 can match at the very start alone, which makes this a prefix test.
    EXPECT_EQ(dump.rfind("NISEL set ", 0), 0u) << dump;
    // An empty list prints -1 as its head and 0 as its count.
    EXPECT_NE(dump.find(" (" + first + ")\nselect list   : -1 (0)\n"), std::string::npos) << dump;
}

TEST_F(NiFixture, SelectSetArgumentsAreChecked) {
    NISEL *set = nullptr;
    unsigned char bad = 3, select = SISEL_IMPL::SELECT;
    // This repeats the condition as the library prints it, blanks included, so rewording the check
    // in NiSelNewSet3 breaks the comparison.
    const std::string implCond = "(pImpl != NULL && *pImpl != SISEL_IMPL::POLL && *pImpl != SISEL_IMPL::SELECT && "
                                 "*pImpl != SISEL_IMPL::F_CONN)";
    // The first two rows carry several wrong arguments at once, so the expected detail also fixes
    // the order of the checks: output pointer, then count, then implementation. The value 70000
    // passes these and is refused later by NiSelIInit, with the default implementation as with
    // SELECT.
    const struct {
        NISEL **out;
        int maxSockets;
        unsigned char const *impl;
        NI_RC rc;
        std::string detail;
    } creations[] = {
        {nullptr, -1, &bad, NIEINVAL, "NiSelNewSet3: parameter invalid (pNewSelSet == NULL)"},
        {&set, -1, &bad, NIEINVAL, "NiSelNewSet3: parameter invalid (maxSockets < 0)"},
        {&set, 8, &bad, NIEINVAL, "NiSelNewSet3: parameter invalid " + implCond},
        {&set, 70000, nullptr, NIEINVAL, "NiSelIInit: param maxSockets invalid (70000)"},
        {&set, 70000, &select, NIEINVAL, "NiSelIInit: param maxSockets invalid (70000)"},
    };
    for (const auto &c : creations) {
        EXPECT_EQ(NiSelNewSet3(c.out, c.maxSockets, c.impl), c.rc) << c.detail;
        EXPECT_EQ(Detail(), c.detail);
        // A refused creation must leave the caller's pointer null; nothing here would destroy a
        // set handed out in spite of the error.
        EXPECT_EQ(set, nullptr);
    }
    EXPECT_EQ(NiSelNewSet2(&set, -1), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSelNewSet2: parameter invalid (maxSockets < 0)");
    EXPECT_EQ(NiSelDestroySet(nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSelDestroySet: parameter invalid (pSelSet == NULL)");

    EXPECT_EQ(NiSelSet(nullptr, 8, NISEL_READ, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSelSet: parameter invalid (pSet == NULL)");
    EXPECT_EQ(NiSelIsMember(nullptr, -5), NIEINVAL) << "the handle is tested before the set";
    EXPECT_EQ(Detail(), "NiSelIsMember: invalid hdl -5");
    // The return value is an error count, so a null set yields 0 just as a set without errors
    // does; the detail text tells them apart.
    EXPECT_EQ(NiSelGetError(nullptr), 0u);
    EXPECT_EQ(Detail(), "NiSelGetError: parameter invalid (pSet == NULL)");
    EXPECT_EQ(NiSelGetSelTypeNameString(nullptr), nullptr);
    EXPECT_EQ(NiSelNext(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // Both arguments are null and the set is the one reported; the later call with a real set gets
    // as far as the check of the file.
    NiSelDump(nullptr, nullptr);
    EXPECT_EQ(Detail(), "NiSelDump: parameter invalid (pSet == NULL)");

    SetPtr made = NewSet(&select);
    EXPECT_STREQ(NiSelGetSelTypeNameString(made.get()), "SISEL_SELECT");
    NiSelDump(made.get(), nullptr);
    EXPECT_EQ(Detail(), "NiSelDump: parameter invalid (pFile == NULL)");
    // An empty set is no argument error: with timeout 0 the select reports that nothing became
    // ready.
    EXPECT_EQ(NiSelSelect(made.get(), 0), NIETIMEOUT) << "an empty set";
    // With a real set the bad handle is refused one level deeper, hence NiSelISet in the detail
    // where the null set above gave NiSelSet.
    EXPECT_EQ(NiSelSet(made.get(), -1, NISEL_READ, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSelISet: invalid hdl -1");
}

TEST_F(NiFixture, FlagsByKindOfHandle) {
    SetPtr set = NewSet();
    uint16_t port = 0;
    NITAB *lis = ListenHandle(&port);
    SI_SOCK server;
    NITAB *con = Connected(&server);

    // READ is refused for a listening handle and CONNECT for a connected one. The membership tests
    // below show that a refused call leaves the handle outside the set.
    EXPECT_EQ(NiSelSet(set.get(), lis->mHdl, NISEL_READ, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSelISet: invalid flags for listen hdl " + std::to_string(lis->mHdl));
    EXPECT_EQ(NiSelSet(set.get(), con->mHdl, NISEL_CONNECT, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSelISet: invalid flags for none listen hdl " + std::to_string(con->mHdl));
    EXPECT_EQ(NiSelIsMember(set.get(), lis->mHdl), 0);
    EXPECT_EQ(NiSelIsMember(set.get(), con->mHdl), 0);

    // The socket-level set sees the translation: CONNECT is READ with
    // READ_PRI, a plain READ includes READ_PRI; the handle sees its flags.
    ASSERT_EQ(NiSelSet(set.get(), lis->mHdl, NISEL_CONNECT, nullptr), QOR_O_K);
    ASSERT_EQ(NiSelSet(set.get(), con->mHdl, NISEL_READ, nullptr), QOR_O_K);
    unsigned char mode = 0;
    ASSERT_EQ(Impl(set)->spec()->getMode(&lis->lis.mIPSocket, &mode), SI_OK);
    EXPECT_EQ(mode, SISEL::READ | SISEL::READ_PRI);
    ASSERT_EQ(Impl(set)->spec()->getMode(&con->con.mSocket, &mode), SI_OK);
    EXPECT_EQ(mode, SISEL::READ | SISEL::READ_PRI);
    EXPECT_EQ(set->getMode(lis->mHdl, &mode), QOR_O_K);
    EXPECT_EQ(mode, NISEL_CONNECT);
    EXPECT_EQ(set->getMode(con->mHdl, &mode), QOR_O_K);
    EXPECT_EQ(mode, NISEL_READ);

    std::string dump = DumpText(set.get());
    EXPECT_NE(dump.find("hdl " + std::to_string(lis->mHdl)), std::string::npos) << dump;
    // The blanks on both sides belong to the pattern, so that a longer number containing the same
    // digits doesn't match.
    EXPECT_NE(dump.find(" L 11 "), std::string::npos) << dump;
    EXPECT_NE(dump.find(" C 35 "), std::string::npos) << dump;
    SiClose(&server);
}

TEST_F(NiFixture, PendingConnectionIsConnectAlone) {
    SetPtr set = NewSet();
    uint16_t port = 0;
    NITAB *lis = ListenHandle(&port);
    // The address of this variable serves as the user data; the walk has to give back the same
    // pointer.
    int marker = 0;
    ASSERT_EQ(NiSelSet(set.get(), lis->mHdl, NISEL_CONNECT, &marker), QOR_O_K);
    EXPECT_EQ(NiSelSelect(set.get(), 0), NIETIMEOUT);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a loopback connect once the connection is queued at the listener, so
    // the blocking call returns although nobody accepts. The unaccepted connection is what makes
    // the listener ready.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    ASSERT_EQ(NiSelSelect(set.get(), nitest::kPeerWait), QOR_O_K);
    // Starting at 9, a value that is not expected back, proves that NiSelNext writes the three
    // flags, the zeros included.
    unsigned char read = 9, write = 9, connect = 9;
    void const *data = nullptr;
    EXPECT_EQ(NiSelNext(set.get(), &read, &write, &connect, &data), lis->mHdl);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(write, 0);
    EXPECT_EQ(connect, 1);
    EXPECT_EQ(data, &marker);
    unsigned char stat = 0;
    EXPECT_EQ(set->getStat(lis->mHdl, &stat), QOR_O_K);
    EXPECT_EQ(stat, NISEL_CONNECT);
    // One ready handle is handed out once; the second call ends the walk with -1.
    EXPECT_EQ(NiSelNext(set.get(), &read, &write, &connect, &data), -1);
    close(client);
}

TEST_F(NiFixture, ClearingTheLastFlagRemoves) {
    SetPtr set = NewSet();
    SI_SOCK server;
    NITAB *con = Connected(&server);
    NI_HDL h = con->mHdl;
    // Clearing flags of a handle that isn't in the set succeeds, while remove on such a handle, at
    // the end of this test, is NIEINVAL.
    EXPECT_EQ(NiSelClear(set.get(), h, NISEL_READ), QOR_O_K) << "no member";

    ASSERT_EQ(NiSelSet(set.get(), h, NISEL_READ | NISEL_WRITE, nullptr), QOR_O_K);
    // READ and WRITE less READ leaves WRITE, so the handle stays a member. CONNECT does no harm
    // here, although NiSelSet refuses it for a connected handle.
    EXPECT_EQ(NiSelClear(set.get(), h, NISEL_READ | NISEL_CONNECT), QOR_O_K) << "CONNECT is masked for this kind";
    EXPECT_EQ(NiSelIsMember(set.get(), h), 1);
    unsigned char mode = 0;
    EXPECT_EQ(set->getMode(h, &mode), QOR_O_K);
    EXPECT_EQ(mode, NISEL_WRITE);
    EXPECT_EQ(NiSelClear(set.get(), h, NISEL_WRITE), QOR_O_K);
    EXPECT_EQ(NiSelIsMember(set.get(), h), 0);
    // The socket has to leave the socket-level set along with the handle.
    EXPECT_FALSE(Impl(set)->spec()->isMember(&con->con.mSocket));

    ASSERT_EQ(NiSelSet(set.get(), h, NISEL_READ | NISEL_WRITE, nullptr), QOR_O_K);
    // With all bits given, the mask keeps those that fit the handle; both flags go in one call and
    // the handle leaves the set.
    EXPECT_EQ(NiSelClear(set.get(), h, 0xFF), QOR_O_K);
    EXPECT_EQ(NiSelIsMember(set.get(), h), 0);
    EXPECT_EQ(set->remove(h, 1), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSelIRemove: remove failed for hdl " + std::to_string(h) + "; handle not member of set");
    SiClose(&server);
}

// A position the buffered layer declared ready: the select does not wait
// for the socket, and the set waits again once the position left.
TEST_F(NiFixture, BufListKeepsSelectFromWaiting) {
    SetPtr set = NewSet();
    SI_SOCK server;
    NITAB *con = Connected(&server);
    ASSERT_EQ(NiSelSet(set.get(), con->mHdl, NISEL_READ, nullptr), QOR_O_K);
    unsigned int pos = 0;
    // The lists hold positions of the socket-level set, not handles or descriptor numbers, so the
    // position has to be asked for first.
    ASSERT_EQ(Impl(set)->spec()->getSocketPos(&con->con.mSocket, &pos), SI_OK);
    // Taken by reference, so that the counts checked below are those of the set's own list.
    NISEL_IMPL::LIST &buf = Impl(set)->bufList();
    Impl(set)->listInsert(buf, static_cast<int>(pos));
    Impl(set)->listInsert(buf, static_cast<int>(pos));
    EXPECT_EQ(buf.count, 1u) << "a linked position is not inserted twice";
    {
        sitest::TraceCapture trace(2);
        // The peer sent nothing, so without the entry in the list this call would wait out its ten
        // seconds and end in NIETIMEOUT.
        EXPECT_EQ(NiSelSelect(set.get(), 10000), QOR_O_K);
        EXPECT_NE(trace.Text().find("NiSelISelectInt: handles ready; reset timeout"), std::string::npos);
    }
    EXPECT_NE(DumpText(set.get()).find("ready list    : " + std::to_string(pos) + " (1)"), std::string::npos);
    Impl(set)->listRemove(buf, static_cast<int>(pos));
    EXPECT_EQ(buf.count, 0u);
    // Removing the last entry has to reset the head as well as the count.
    EXPECT_EQ(buf.head, NISEL_IMPL::LIST_NULL_VAL);
    EXPECT_EQ(NiSelSelect(set.get(), 0), NIETIMEOUT);
    SiClose(&server);
}

// The handle's socket changed under the set: its ready entry belongs to
// no handle, is skipped, counted once, and the select asks again until
// the recall limit gives up.
TEST_F(NiFixture, SkippedReadySocketsEndInTimeout) {
    SetPtr set = NewSet();
    SI_SOCK server;
    NITAB *con = Connected(&server);
    // A fresh connection has room in its send buffer, so the socket is ready for writing whenever
    // the set asks. That drives the repeated recalls.
    ASSERT_EQ(NiSelSet(set.get(), con->mHdl, NISEL_WRITE, nullptr), QOR_O_K);
    int registered = con->con.mSocket.socketNo;
    // The duplicate is a second number for the same connection. The registered number stays open
    // and ready, but the handle no longer carries it, so the ready entry can't be matched to the
    // handle.
    con->con.mSocket.socketNo = dup(registered);
    {
        sitest::TraceCapture trace(1);
        EXPECT_EQ(NiSelSelect(set.get(), 1000), NIETIMEOUT);
        std::string line = "internal status error (hdl " + std::to_string(con->mHdl) + "/sock " +
                           std::to_string(registered) + " !e [sock " + std::to_string(con->con.mSocket.socketNo) + "])";
        std::string text = trace.Text();
        size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << text;
        // The search goes on one character after the first hit, so a repeated line would be found.
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "the mark keeps it to one line";
    }
    // The select came across the same entry repeatedly, yet the error count is 1.
    EXPECT_EQ(NiSelGetError(set.get()), 1u);
    // The duplicate must be closed before the old number is put back; in the other order the close
    // would hit the registered socket.
    close(con->con.mSocket.socketNo);
    con->con.mSocket.socketNo = registered;
    unsigned char write = 0;
    ASSERT_EQ(NiSelSelect(set.get(), 1000), QOR_O_K);
    EXPECT_EQ(NiSelNext(set.get(), nullptr, &write, nullptr, nullptr), con->mHdl);
    EXPECT_EQ(write, 1);
    // The count belongs to the latest select: one that matches its entry to the handle brings it
    // back to 0.
    EXPECT_EQ(NiSelGetError(set.get()), 0u);
    SiClose(&server);
}

// A set over poll entries, which the default set is not.
SetPtr NewPollSet() {
    // The switch is a global that is consulted when a set is created. It is put back right after
    // the creation, so that later sets in the same process get the default again.
    unsigned char savedPoll = SI_POLL_USE_STD_POLL;
    SI_POLL_USE_STD_POLL = 1;
    SetPtr set = NewSet();
    SI_POLL_USE_STD_POLL = savedPoll;
    EXPECT_STREQ(NiSelGetSelTypeNameString(set.get()), "SISEL_POLL");
    return set;
}

// A socket closed under the set: poll reports the descriptor as not open,
// and its entry leaves the set instead of waking every select.
TEST_F(NiFixture, ClosedDescriptorLeavesTheSet) {
    SetPtr set = NewPollSet();
    SI_SOCK server;
    NITAB *con = Connected(&server);
    ASSERT_EQ(NiSelSet(set.get(), con->mHdl, NISEL_READ, nullptr), QOR_O_K);
    sitest::TraceCapture trace(1); // its file must not take the number closed next
    int fd = con->con.mSocket.socketNo;
    // Closing the bare descriptor bypasses the handle, which still carries the number, and the
    // set, which still has the entry.
    close(fd);
    // The closed entry doesn't count as ready, so the call ends in a timeout and not in success.
    EXPECT_EQ(NiSelSelect(set.get(), 0), NIETIMEOUT);
    EXPECT_NE(trace.Text().find("NiSelISelectInt: remove closed hdl " + std::to_string(con->mHdl) + "/sock " +
                                std::to_string(fd) + "\n"),
              std::string::npos)
        << trace.Text();
    EXPECT_EQ(NiSelIsMember(set.get(), con->mHdl), 0);
    // The test has already closed this number. Left in the handle, it could be closed a second
    // time, by then perhaps belonging to another descriptor.
    con->con.mSocket.socketNo = NI_INVALID_SOCK;
    SiClose(&server);
}

// A handle closed without leaving its set, and a new connection that gets
// its descriptor number: a handle set with the same flags, or a plain
// socket set through the set's socket face.  The next select reports the
// newcomer, from the epoll set as from the poll set.
TEST_F(NiFixture, ReusedDescriptorNumberIsReported) {
    // Four rounds: default and poll set, each with a handle and with a plain socket as the
    // newcomer. A round builds its own set and connections.
    for (bool poll : {false, true}) {
        for (bool plainSocket : {false, true}) {
            SetPtr set = poll ? NewPollSet() : NewSet();
            std::string name = std::string(NiSelGetSelTypeNameString(set.get())) + (plainSocket ? " socket" : " hdl");
            SI_SOCK oldServer, server, listener, client{NI_INVALID_SOCK, 0, 0, 0};
            NITAB *old = Connected(&oldServer);
            NI_HDL oldHdl = old->mHdl;
            int fd = old->con.mSocket.socketNo;
            ASSERT_EQ(NiSelSet(set.get(), oldHdl, NISEL_READ, nullptr), QOR_O_K) << name;
            uint16_t port = 0;
            // The listener is opened while the old handle still holds its number. A new socket
            // gets the lowest free number, so one opened after the close would take the number
            // meant for the newcomer.
            sitest::ListenLoopback4(&listener, &port);
            sitest::TraceCapture trace(1); // its file must not take the number closed next
            ASSERT_EQ(NiCloseHandle(oldHdl), QOR_O_K);
            // A plain socket belongs to no handle, and next2 is expected to report -1 for it; the
            // handle branch overwrites this value.
            NI_HDL hdl = -1;
            if (plainSocket) {
                ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &client), SI_OK);
                ASSERT_EQ(SiConnect(&client, SI_INADDR_LOOPBACK, 4, &port), SI_OK);
                ASSERT_EQ(client.socketNo, fd) << name << ": the number is reused";
                ASSERT_EQ(Impl(set)->set(&client, SISEL::READ, nullptr, 0), SI_OK) << name;
            } else {
                NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
                NITAB *con = nullptr;
                ASSERT_EQ(NiIConnect(&lo, port, NI_PROTO_FAM_UNSPEC, -1, tf, &con), QOR_O_K);
                ASSERT_EQ(con->con.mSocket.socketNo, fd) << name << ": the number is reused";
                hdl = con->mHdl;
                ASSERT_EQ(NiSelSet(set.get(), hdl, NISEL_READ, nullptr), QOR_O_K) << name;
            }
            // The connect above returned as soon as the connection was queued, so accepting
            // afterwards in the same thread works.
            ASSERT_EQ(SiAccept(&listener, nullptr, 0, nullptr, &server), SI_OK);
            ASSERT_EQ(send(server.socketNo, "x", 1, 0), 1);
            ASSERT_EQ(NiSelSelect(set.get(), nitest::kPeerWait), QOR_O_K) << name;
            unsigned char read = 0;
            SI_SOCK const *sock = nullptr;
            // The start value -2 is neither a handle nor the -1 of a plain socket, so a match
            // proves that next2 wrote the handle.
            NI_HDL got = -2;
            ASSERT_EQ(Impl(set)->next2(&read, nullptr, nullptr, nullptr, &sock, &got, nullptr), QOR_O_K) << name;
            ASSERT_NE(sock, nullptr) << name;
            EXPECT_EQ(sock->socketNo, fd) << name;
            EXPECT_EQ(got, hdl) << name;
            EXPECT_EQ(read, 1) << name;
            // The entry left behind by the old handle must not show up as an error.
            EXPECT_EQ(NiSelGetError(set.get()), 0u) << name;
            for (SI_SOCK *s : {&oldServer, &server, &listener})
                SiClose(s);
            // The plain client is owned by no handle, so NiCloseAll doesn't reach it; in the
            // handle rounds it was not opened.
            if (plainSocket)
                SiClose(&client);
            NiCloseAll();
        }
    }
}

// Handles removed before the walk over a poll set: the set compacts its
// entries, and the ready handle moved into a hole (with the walk's cursor
// on it) is still handed out, once, like the one that stayed.
TEST_F(NiFixture, WalkSurvivesCompaction) {
    SetPtr set = NewPollSet();
    SI_SOCK servers[5];
    NITAB *cons[5];
    for (int i = 0; i < 5; ++i) {
        cons[i] = Connected(&servers[i]);
        ASSERT_EQ(NiSelSet(set.get(), cons[i]->mHdl, NISEL_WRITE, nullptr), QOR_O_K);
    }
    unsigned int before = 0, after = 0;
    ASSERT_EQ(Impl(set)->spec()->getSocketPos(&cons[4]->con.mSocket, &before), SI_OK);
    // The select comes before the removals: the readiness is already recorded when the entries
    // move, and the walk has to cope with that.
    ASSERT_EQ(NiSelSelect(set.get(), nitest::kPeerWait), QOR_O_K);
    sitest::TraceCapture trace(1);
    // The three in the middle go, so the first can stay in place while the last is moved into a
    // hole.
    for (int i : {1, 2, 3})
        ASSERT_EQ(NiSelClear(set.get(), cons[i]->mHdl, 0xFF), QOR_O_K);
    ASSERT_EQ(Impl(set)->spec()->getSocketPos(&cons[4]->con.mSocket, &after), SI_OK);
    // This guards the test itself: had the entry stayed where it was, the walk below would prove
    // nothing about compaction.
    ASSERT_NE(before, after) << "the last entry moved";

    // A multiset keeps duplicates, so a handle handed out twice makes the comparison fail; a plain
    // set would hide it.
    std::multiset<NI_HDL> walked;
    NI_HDL h;
    unsigned char write = 0;
    // The size limit ends the loop if a damaged cursor kept handing out handles; at most five are
    // collected.
    while ((h = NiSelNext(set.get(), nullptr, &write, nullptr, nullptr)) != -1 && walked.size() < 5)
        walked.insert(h);
    EXPECT_EQ(walked, (std::multiset<NI_HDL>{cons[0]->mHdl, cons[4]->mHdl}));
    EXPECT_EQ(trace.Text().find("internal status error"), std::string::npos) << trace.Text();
    for (SI_SOCK &server : servers)
        SiClose(&server);
}

// What each of four connected handles is ready for, as the NI set
// reports it and as a socket set over the same sockets does.
TEST_F(NiFixture, ReadinessMatchesSocketSet) {
    unsigned char pollImpl = SISEL_IMPL::POLL, selectImpl = SISEL_IMPL::SELECT;
    unsigned char const *impls[] = {nullptr, &pollImpl, &selectImpl};
    for (unsigned char const *impl : impls) {
        SetPtr niSet = NewSet(impl);
        // createSet takes a pointer to non-const, hence the cast; the new set needs init before
        // sockets can be added.
        std::unique_ptr<SISEL_IMPL> siSet(SISEL_IMPL::createSet(const_cast<unsigned char *>(impl)));
        ASSERT_EQ(siSet->init(64), SI_OK);
        SI_SOCK servers[4];
        NITAB *cons[4];
        // The socket set reports sockets and the NI set reports handles; this map turns the first
        // into the second so that the results can be compared.
        std::map<int, NI_HDL> hdlOfSock;
        for (int i = 0; i < 4; ++i) {
            cons[i] = Connected(&servers[i]);
            hdlOfSock[cons[i]->con.mSocket.socketNo] = cons[i]->mHdl;
            ASSERT_EQ(NiSelSet(niSet.get(), cons[i]->mHdl, NISEL_READ | NISEL_WRITE, nullptr), QOR_O_K);
            ASSERT_EQ(siSet->set(&cons[i]->con.mSocket, SISEL::READ | SISEL::WRITE, nullptr, 0), SI_OK);
        }
        // Data for the first and the third, the end of data for the last;
        // both sets look once all of it arrived.
        ASSERT_EQ(send(servers[0].socketNo, "x", 1, 0), 1);
        ASSERT_EQ(send(servers[2].socketNo, "y", 1, 0), 1);
        shutdown(servers[3].socketNo, SHUT_WR);
        // Even on loopback the data may arrive after the send returned. poll reports POLLIN for
        // the end of data too, so the last socket is waited for in the same way. The second gets
        // nothing and is left out, as waiting for it would time out.
        for (int i : {0, 2, 3}) {
            pollfd arrived{cons[i]->con.mSocket.socketNo, POLLIN, 0};
            ASSERT_EQ(poll(&arrived, 1, nitest::kPeerWait), 1);
        }

        unsigned int count = 0;
        ASSERT_EQ(siSet->select(1000, &count), SI_OK);
        std::map<NI_HDL, std::pair<int, int>> expected;
        unsigned char read, pri, write;
        SI_SOCK const *sock;
        // The socket set reports priority data separately, while the NI flag READ includes it, so
        // the two are joined for the comparison. The second handle should come out as {0, 1},
        // ready for writing alone, and the first as {1, 1}.
        while (siSet->next(&read, &pri, &write, &sock, nullptr) == SI_OK && sock != nullptr)
            expected[hdlOfSock[sock->socketNo]] = {read | pri, write};

        ASSERT_EQ(NiSelSelect(niSet.get(), 1000), QOR_O_K);
        std::map<NI_HDL, std::pair<int, int>> got;
        NI_HDL h;
        while ((h = NiSelNext(niSet.get(), &read, &write, nullptr, nullptr)) != -1)
            got[h] = {read, write};
        // Maps compare by key, so the two walks may hand out their entries in different order.
        EXPECT_EQ(got, expected) << NiSelGetSelTypeNameString(niSet.get());
        // Without the size check two empty results would pass as equal. All four are expected,
        // since idle connections can be written to.
        EXPECT_EQ(got.size(), 4u);
        for (SI_SOCK &server : servers)
            SiClose(&server);
        NiCloseAll();
    }
}

} // namespace

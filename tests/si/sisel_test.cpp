// Select sets: the factory, the shared behaviour of all four
// implementations on real socket pairs, and each one's own rules.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "si_support.h"
#include "sisel_support.h"
#include "support/needs.h"

using namespace sitest;

namespace {

// Exposes the implementation a facade built.
struct Facade : SISEL_IMPL {
    // The facade's own getClassName answers "SISEL_IMPL", so the name of the implementation behind
    // it has to come from m_impl. An implementation must have been built with addSpecImpl first;
    // both users assert that call before they ask for the name.
    const char *implName() { return m_impl->getClassName(); }
};

// readlink writes no terminator and reports the length, so the string is built from that length. A
// failure returns -1, which must not be cast to size_t, where it would become a huge length; it
// gives an empty path instead.
std::string SelfPath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Runs this test program's child test with an environment prefix and
// returns what it printed after "impl=".
std::string ImplInChild(const std::string &env) {
    // The prefix comes first so that it can be either form: after "env -u NAME" the child variable
    // is an argument that env turns into an assignment, and after a plain "NAME=value" the shell
    // takes both as assignments. sed lets through only the text after the marker, which drops the
    // test framework's own output.
    std::string cmd = env + " SI_SELECT_SET_CHILD=1 " + SelfPath() +
                      " --gtest_filter=SiSelFactoryChild.* 2>/dev/null | sed -n 's/^impl=//p'";
    FILE *p = popen(cmd.c_str(), "r");
    char line[64] = {};
    // No line arrives when the child printed no marker, for instance because its assertion failed.
    // The result is then empty and cannot equal an implementation name in the caller.
    if (std::fgets(line, sizeof line, p) == nullptr)
        line[0] = '\0';
    pclose(p);
    std::string s(line);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Whether every epoll descriptor of the process has close-on-exec.
bool EpollDescriptorsCloseOnExec() {
    // The answer starts as true and one descriptor without the flag turns it false for good. With
    // no epoll descriptor open it stays true, so it tells something only while an epoll set is
    // alive, as in the caller.
    bool all = true;
    DIR *d = opendir("/proc/self/fd");
    for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        std::string link = "/proc/self/fd/" + std::string(e->d_name);
        char target[64] = {};
        // The entries "." and ".." are no symbolic links, so readlink fails and they are passed
        // over. A target longer than 63 characters is cut, which cannot produce a false match with
        // the much shorter epoll name.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "anon_inode:[eventpoll]")
            all = all && (fcntl(std::atoi(e->d_name), F_GETFD) & FD_CLOEXEC) != 0;
    }
    closedir(d);
    return all;
}

} // namespace

// Prints the implementation the factory builds in a fresh process.
TEST(SiSelFactoryChild, PrintImplementation) {
    // An ordinary run of the whole program also reaches this test and skips it. Only the presence
    // of the variable counts, not its value.
    if (std::getenv("SI_SELECT_SET_CHILD") == nullptr)
        GTEST_SKIP() << "run by SiSelFactory.EnvironmentChoosesPollOrEpoll";
    Facade f;
    // A null type leaves the choice to the factory, which is the choice the parent test wants to
    // see. A pointer to a type, as in SelectorsTypesAndLimits, would fix it.
    ASSERT_EQ(f.addSpecImpl(nullptr), SI_OK);
    // The marker must stay at the start of its line and in step with the sed expression in
    // ImplInChild, or the parent reads an empty name.
    std::printf("impl=%s\n", f.implName());
}

TEST(SiSelFactory, EnvironmentChoosesPollOrEpoll) {
    // The variable is removed explicitly, so the default shows even if the test run itself was
    // started with it set.
    EXPECT_EQ(ImplInChild("env -u QOR_USE_STD_POLL"), "SISEL_EPOLL");
    EXPECT_EQ(ImplInChild("QOR_USE_STD_POLL="), "SISEL_POLL") << "present, also empty";
    EXPECT_EQ(ImplInChild("QOR_USE_STD_POLL=1"), "SISEL_POLL");
}

TEST(SiSelFactory, SelectorsTypesAndLimits) {
    Facade f;
    unsigned char select = SISEL_IMPL::SELECT;
    ASSERT_EQ(f.addSpecImpl(&select), SI_OK);
    EXPECT_STREQ(f.implName(), "SISEL_SELECT");
    EXPECT_STREQ(f.getClassName(), "SISEL_IMPL");

    // The capture must exist before the refused call, or the trace line searched for below would
    // be missed.
    TraceCapture trace(1);
    unsigned char bad = 3;
    EXPECT_EQ(SISEL_IMPL::createSet(&bad), nullptr);
    EXPECT_NE(trace.Text().find("SiSelGetSelectSetType: invalid implementation type 3"), std::string::npos);

    // The pointer starts as a non-null value that is not used as an object, so the NULL after the
    // refused size of 70000 shows that SiSelNewSet itself clears the output on failure.
    SISEL *set = reinterpret_cast<SISEL *>(1);
    EXPECT_EQ(SiSelNewSet(&set, 70000), SI_EINVAL);
    EXPECT_EQ(set, nullptr);
    // Sizes 0 and 1 are both raised to 2 on this path. InitLimits shows the contrast: a
    // SISEL_SELECT initialised directly with 0 has no room at all.
    for (unsigned int n : {0u, 1u}) {
        ASSERT_EQ(SiSelNewSet(&set, n), SI_OK);
        EXPECT_EQ(getMaxSockNo(set), 2u) << n;
        EXPECT_EQ(SiSelDestroySet(&set), SI_OK);
        EXPECT_EQ(set, nullptr);
    }
    EXPECT_EQ(SiSelDestroySet(&set), SI_OK) << "already NULL";

    EXPECT_STREQ(SiSelGetTypeNameForSelectSetType(0), "SI_SEL_TYPE_UNKNOWN");
    EXPECT_STREQ(SiSelGetTypeNameForSelectSetType(6), "SI_SEL_TYPE_UNKNOWN");
    EXPECT_STREQ(SiSelGetTypeNameForSelectSetType(4), "SI_SEL_TYPE_SEL_NT");
    EXPECT_EQ(SiSelGetMaxSocketNoForSelectSetType(nullptr), 65536u);
    EXPECT_EQ(SiSelGetMaxSocketNoForSelectSetType(&select), 65536u);
    // The flags are compared with literal numbers, so renumbering them fails here even when all
    // code that uses the names still agrees with itself.
    EXPECT_EQ(SISEL_READ, 1);
    EXPECT_EQ(SISEL_SOCK_ERROR, 0x80);
}

// This test checks the bookkeeping alone: no set is waited on, so the readiness of the sockets
// plays no part. One pair serves all kinds, because each kind gets a new set and takes the socket
// out again at the end of its round.
TEST(SiSel, MembershipModesAndDataInEveryImplementation) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    int tagA = 1, tagB = 2;
    for (Kind kind : kAllKinds) {
        auto set = MakeSet(kind);
        std::string name = set->getClassName();
        ASSERT_EQ(set->init(8), SI_OK) << name;
        EXPECT_FALSE(set->isMember(&a)) << name;
        EXPECT_EQ(set->clear(&a, SISEL::READ), SI_EINVAL) << name << ": not a member";
        ASSERT_EQ(set->set(&a, SISEL::READ, &tagA, 0), SI_OK) << name;
        // The last argument chooses between adding and replacing. With 0 the flags join those
        // already held, so READ followed by WRITE gives both; with 1, as used further down, the
        // given mode replaces the old one.
        ASSERT_EQ(set->set(&a, SISEL::WRITE, &tagB, 0), SI_OK) << name;
        unsigned char mode = 0;
        ASSERT_EQ(set->getMode(&a, &mode), SI_OK);
        EXPECT_EQ(mode, SISEL::READ | SISEL::WRITE) << name;
        void const *data = nullptr;
        ASSERT_EQ(set->getData(&a, &data), SI_OK);
        EXPECT_EQ(data, &tagA) << name << ": a second set keeps the data";
        // As set leaves the data of an existing member alone, setData is the call that exchanges
        // it.
        ASSERT_EQ(set->setData(&a, &tagB), SI_OK);
        ASSERT_EQ(set->getData(&a, &data), SI_OK);
        EXPECT_EQ(data, &tagB) << name;
        // Mode 0 does not end the membership: getMode still succeeds afterwards and the flags can
        // be added again. Only remove takes the socket out.
        ASSERT_EQ(set->set(&a, 0, nullptr, 1), SI_OK);
        ASSERT_EQ(set->getMode(&a, &mode), SI_OK);
        EXPECT_EQ(mode, 0) << name << ": abs with mode 0 waits for nothing";
        // Starting from mode 0, adding gives READ and READ_PRI, and clear takes away just the flag
        // it names, which leaves READ.
        ASSERT_EQ(set->set(&a, SISEL::READ | SISEL::READ_PRI, nullptr, 0), SI_OK);
        ASSERT_EQ(set->clear(&a, SISEL::READ_PRI), SI_OK);
        ASSERT_EQ(set->getMode(&a, &mode), SI_OK);
        EXPECT_EQ(mode, SISEL::READ) << name;
        // The start value 99 lies outside a set of 8, so a position that was never written is not
        // mistaken for a real one. The two lookups are then checked against each other, from
        // socket to position and back to the descriptor number.
        unsigned int pos = 99;
        ASSERT_EQ(set->getSocketPos(&a, &pos), SI_OK);
        EXPECT_EQ(set->getSocketNo(pos), static_cast<unsigned int>(a.socketNo)) << name;
        EXPECT_EQ(set->remove(&a, 0), SI_OK) << name;
        EXPECT_FALSE(set->isMember(&a)) << name;
        EXPECT_EQ(set->remove(&a, 0), SI_EINVAL) << name;
    }
    SiClose(&a);
    SiClose(&b);
}

// The readiness each implementation reports, compared with poll(2) on the
// same descriptor at the same moment.
TEST(SiSel, ReadinessAgreesWithPoll) {
    struct Peer {
        SI_SOCK watched;
        SI_SOCK other;
        const char *what;
    };
    // The sets are given the address of an element's watched socket, and next must hand out that
    // same address. The vector therefore has to be complete before the first set is filled, since
    // growing it would move the elements.
    std::vector<Peer> peers;
    SI_SOCK a, b;
    UnixPair(&a, &b);
    peers.push_back({a, b, "writable only"});
    UnixPair(&a, &b);
    uint32_t n = 0;
    ASSERT_EQ(SiSend(&b, "x", 1, 0, &n), SI_OK);
    peers.push_back({a, b, "readable"});
    UnixPair(&a, &b);
    // Closing the far end of a Unix stream pair makes poll report POLLHUP on the near end, which
    // is the case the kinds treat differently below.
    SiClose(&b);
    peers.push_back({a, b, "hang-up"});
    // Urgent data needs TCP, hence a loopback connection in place of a Unix pair. The wait of up
    // to 2000 ms lets the byte arrive first, because the comparison below polls with a timeout of
    // 0.
    ConnectLoopback4(&a, &b);
    ASSERT_EQ(SiSend(&b, "u", 1, SI_MSG_OOB, &n), SI_OK);
    pollfd wait{a.socketNo, POLLPRI, 0};
    ASSERT_EQ(poll(&wait, 1, 2000), 1);
    peers.push_back({a, b, "urgent data"});

    for (const Peer &p : peers) {
        // One poll result serves as the reference for all four kinds. That holds because nothing
        // reads from or writes to the sockets between the rounds, so their state stays the same.
        pollfd pf{p.watched.socketNo, POLLIN | POLLPRI | POLLOUT, 0};
        ASSERT_EQ(poll(&pf, 1, 0), 1) << p.what;
        unsigned rev = static_cast<unsigned>(pf.revents);
        for (Kind kind : kAllKinds) {
            auto set = MakeSet(kind);
            std::string name = std::string(set->getClassName()) + ", " + p.what;
            bool selectBased = kind == Kind::SELECT || kind == Kind::SEL_NT;
            ASSERT_EQ(set->init(4), SI_OK);
            ASSERT_EQ(set->set(&p.watched, SISEL::READ | SISEL::WRITE | SISEL::READ_PRI, nullptr, 0), SI_OK);
            unsigned int count = 0;
            ASSERT_EQ(set->select(1000, &count), SI_OK) << name;
            EXPECT_GE(count, 1u) << name;
            // The value 9 is neither 0 nor 1, so a flag that next leaves unwritten fails the
            // comparisons below.
            unsigned char r = 9, pri = 9, w = 9;
            SI_SOCK const *got = nullptr;
            SI_RC rc = set->next(&r, &pri, &w, &got, nullptr);
            EXPECT_EQ(got, &p.watched) << name;
            // The poll and epoll sets answer a hang-up with an error code but still name the
            // socket concerned, so the caller knows which one it was. The flags are not compared
            // in this case.
            if (!selectBased && (rev & POLLHUP) != 0) {
                EXPECT_EQ(rc, SI_EINVAL) << name << ": hang-up reported";
                continue;
            }
            EXPECT_EQ(rc, SI_OK) << name;
            // select reports a hang-up as readable and urgent data as an exception.
            unsigned readBits = selectBased ? POLLIN | POLLHUP | POLLERR : POLLIN;
            // For the peer with one byte waiting, poll gives POLLIN and POLLOUT, so r is 1, pri is
            // 0 and w is 1. For the hang-up, the select based kinds must give r as 1 through
            // POLLIN or POLLHUP.
            EXPECT_EQ(r, (rev & readBits) != 0 ? 1 : 0) << name;
            EXPECT_EQ(pri, (rev & POLLPRI) != 0 ? 1 : 0) << name;
            EXPECT_EQ(w, (rev & POLLOUT) != 0 ? 1 : 0) << name;
            // The end of a walk is no error: next returns SI_OK with a null socket. Loops must
            // therefore test the socket and not the return code.
            ASSERT_EQ(set->next(&r, &pri, &w, &got, nullptr), SI_OK);
            EXPECT_EQ(got, nullptr) << name << ": one member only";
        }
    }
    for (Peer &p : peers) {
        SiClose(&p.watched);
        SiClose(&p.other);
    }
}

TEST(SiSel, NextPassesOverKindsWithoutAFlagPointer) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    for (Kind kind : kAllKinds) {
        auto set = MakeSet(kind);
        ASSERT_EQ(set->init(4), SI_OK);
        // The member waits for reading and writing but only writing is possible, and the next call
        // below passes no pointer for the write flag. The member is then passed over instead of
        // being handed out with all its flags at 0.
        ASSERT_EQ(set->set(&a, SISEL::READ | SISEL::WRITE, nullptr, 0), SI_OK);
        unsigned int count = 0;
        ASSERT_EQ(set->select(0, &count), SI_OK);
        unsigned char r = 9;
        // The output starts at another socket, so the null found afterwards must have been written
        // by next.
        SI_SOCK const *got = &b;
        EXPECT_EQ(set->next(&r, nullptr, nullptr, &got, nullptr), SI_OK);
        EXPECT_EQ(got, nullptr) << set->getClassName() << ": only writable";
    }
    SiClose(&a);
    SiClose(&b);
}

TEST(SiSel, InitLimits) {
    for (Kind kind : kAllKinds) {
        auto set = MakeSet(kind);
        EXPECT_EQ(set->init(65537), SI_EINVAL) << set->getClassName();
        // The capacity after the second init is 3 and no longer 100, which the refusal of the
        // fourth socket proves. Mode 0 is enough to use up a place.
        ASSERT_EQ(set->init(100), SI_OK);
        ASSERT_EQ(set->init(3), SI_OK) << set->getClassName() << ": a second init replaces the first";
        SI_SOCK s[4];
        UnixPair(&s[0], &s[1]);
        UnixPair(&s[2], &s[3]);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(set->set(&s[i], 0, nullptr, 0), SI_OK) << set->getClassName();
        EXPECT_EQ(set->set(&s[3], 0, nullptr, 0), SI_EINVAL) << set->getClassName() << ": full";
        for (SI_SOCK &x : s)
            SiClose(&x);
    }
    // The minimum of 2 holds for a poll set initialised directly, while a select set takes 0 as it
    // is and refuses its first member.
    SISEL_POLL poll1;
    ASSERT_EQ(poll1.init(1), SI_OK);
    EXPECT_EQ(poll1.getMaxSockNo(), 2u);
    SISEL_SELECT select0;
    ASSERT_EQ(select0.init(0), SI_OK);
    SI_SOCK s{5, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    EXPECT_EQ(select0.set(&s, SISEL::READ, nullptr, 0), SI_EINVAL) << "room for nothing";
}

TEST(SiSel, DescriptorsBeyondTheMasksAreRefused) {
    struct Case {
        Kind kind;
        int fd;
        SI_RC rc;
    };
    // The highest descriptor accepted differs by one between the two select based kinds: 65534 for
    // SELECT and 65535 for SEL_NT. Each limit is tested on both sides, so a check that is off by
    // one shows up.
    const Case cases[] = {
        {Kind::SELECT, 70000, SI_EINVAL}, {Kind::SELECT, 65535, SI_EINVAL}, {Kind::SELECT, 65534, SI_OK},
        {Kind::SEL_NT, 70000, SI_EINVAL}, {Kind::SEL_NT, 65536, SI_EINVAL}, {Kind::SEL_NT, 65535, SI_OK},
        {Kind::POLL, -1, SI_EINVAL},      {Kind::EPOLL, -1, SI_EINVAL},
    };
    for (const Case &c : cases) {
        auto set = MakeSet(c.kind);
        ASSERT_EQ(set->init(4), SI_OK);
        // The socket is made up from a number, and the test opens no descriptor behind it. The
        // accepted cases thus show that adding a member to a select based set needs no open
        // descriptor.
        SI_SOCK s{c.fd, SI_AF_INET, SI_SOCK_STREAM, 0};
        EXPECT_EQ(set->set(&s, SISEL::READ, nullptr, 0), c.rc) << set->getClassName() << " " << c.fd;
        // A refused socket must not be left behind as a member, so membership has to agree with
        // the return code.
        EXPECT_EQ(set->isMember(&s), c.rc == SI_OK);
    }
}

// Every refusal of a new member names its reason; a descriptor beyond the
// masks is out of range even when the set is also full.
TEST(SiSel, AddRefusalsNameTheirReason) {
    // The rows with a full set fix the order of the checks: 65536 is reported as out of range
    // although the set is full, while 65535 passes the range check and fails on the count.
    const struct {
        Kind kind;
        int fd;
        bool full;
        const char *line;
    } cases[] = {
        {Kind::SEL_NT, -1, false, "SiSelNAdd: sock -1 negative"},
        {Kind::SEL_NT, 65536, true, "SiSelNAdd: sock 65536 out of range (0<=x<65536)"},
        {Kind::SEL_NT, 65535, true, "SiSelNAdd: maximum of sockets reached (2)"},
        {Kind::POLL, -1, false, "SiSelPAdd: sock -1 negative"},
        {Kind::POLL, 65535, true, "SiSelPAdd: maximum of sockets reached (2)"},
        {Kind::EPOLL, -1, false, "SiSelEPAdd: sock -1 negative"},
        {Kind::EPOLL, 65535, true, "SiSelEPAdd: maximum of sockets reached (2)"},
    };
    for (const auto &c : cases) {
        auto set = MakeSet(c.kind);
        // The capacity of 2 is the number that appears in the messages about the maximum, so the
        // two must change together.
        ASSERT_EQ(set->init(2), SI_OK);
        SI_SOCK pair[2];
        UnixPair(&pair[0], &pair[1]);
        // The flag is part of the loop condition: a full case adds both ends of the pair, the
        // others add none and leave room for two.
        for (int i = 0; c.full && i < 2; ++i)
            ASSERT_EQ(set->set(&pair[i], SISEL::READ, nullptr, 0), SI_OK);
        TraceCapture trace(1);
        SI_SOCK s{c.fd, SI_AF_INET, SI_SOCK_STREAM, 0};
        EXPECT_EQ(set->set(&s, SISEL::READ, nullptr, 0), SI_EINVAL);
        EXPECT_NE(trace.Text().find(c.line), std::string::npos) << c.line;
        for (SI_SOCK &member : pair)
            SiClose(&member);
    }
}

// Removals leave holes in the poll set's array, and this test fixes when the holes are filled and
// from which end. The descriptors 100 to 109 are made up, which works because the test never waits
// on the set.
TEST(SiSel, PollCompactsWhenHolesDominate) {
    SI_SOCK socks[10];
    for (int i = 0; i < 10; ++i)
        socks[i] = {100 + i, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    SISEL_POLL set;
    Recorder rec;
    set.regCBFunc(&rec);
    ASSERT_EQ(set.init(16), SI_OK);
    for (SI_SOCK &s : socks)
        ASSERT_EQ(set.set(&s, SISEL::READ, nullptr, 0), SI_OK);
    // Calls recorded while the members were added are dropped, so the list compared below holds
    // those from the removals alone.
    rec.calls.clear();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(set.remove(&socks[i], 1), SI_OK);
    // After five removals the highest used position is still 10 and the count is 5. As 10 is not
    // above 2 * 5, the holes at 0 to 4 stay open.
    EXPECT_EQ(rec.calls.size(), 5u) << "nothing moves while high is not above twice the count";
    // The sixth removal brings the count to 4, and 10 is above 2 * 4, so the set compacts. Each of
    // the last members moves into the lowest hole: 9 to 0, 8 to 1, 7 to 2 and 6 to 3.
    ASSERT_EQ(set.remove(&socks[5], 1), SI_OK);
    std::vector<std::string> expected = {"remove 0", "remove 1", "remove 2", "remove 3", "remove 4",
                                         "remove 5", "move 9 0", "move 8 1", "move 7 2", "move 6 3"};
    EXPECT_EQ(rec.calls, expected);
    // The moves reversed the order of the survivors, so positions 0 to 3 now hold descriptors 109,
    // 108, 107 and 106.
    for (unsigned int pos = 0; pos < 4; ++pos)
        EXPECT_EQ(set.getSocketNo(pos), static_cast<unsigned int>(109 - pos));
    EXPECT_EQ(set.getSocketNo(4), 0xFFFFFFFFu) << "high is 4";
    unsigned int pos = 0;
    ASSERT_EQ(set.getSocketPos(&socks[6], &pos), SI_OK);
    EXPECT_EQ(pos, 3u) << "the index follows the moves";
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    // The dump goes to a memory stream. Its text may be read only after the stream is closed,
    // which flushes it and sets the pointer, and the buffer must then be freed here.
    set.dump(f);
    std::fclose(f);
    EXPECT_NE(std::string(text).find("free list     : empty\n"), std::string::npos);
    std::free(text);

    // Removing the last position lowers high and leaves no hole.
    ASSERT_EQ(set.remove(&socks[6], 0), SI_OK);
    EXPECT_EQ(set.getSocketNo(3), 0xFFFFFFFFu);
    SI_SOCK fresh{200, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    // The new member gets position 3 by extending the array again, the same place the removed last
    // member had.
    ASSERT_EQ(set.set(&fresh, 0, nullptr, 0), SI_OK);
    ASSERT_EQ(set.getSocketPos(&fresh, &pos), SI_OK);
    EXPECT_EQ(pos, 3u);
}

TEST(SiSel, PollReusesHolesFirst) {
    SI_SOCK socks[4];
    for (int i = 0; i < 4; ++i)
        socks[i] = {50 + i, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    SISEL_POLL set;
    ASSERT_EQ(set.init(8), SI_OK);
    for (SI_SOCK &s : socks)
        ASSERT_EQ(set.set(&s, SISEL::READ, nullptr, 0), SI_OK);
    // Three members remain with 4 positions in use, and 4 is not above 2 * 3, so no compaction
    // closes the hole at position 1. The next member takes that hole instead of position 4.
    ASSERT_EQ(set.remove(&socks[1], 0), SI_OK);
    SI_SOCK fresh{60, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    ASSERT_EQ(set.set(&fresh, SISEL::READ, nullptr, 0), SI_OK);
    unsigned int pos = 0;
    ASSERT_EQ(set.getSocketPos(&fresh, &pos), SI_OK);
    EXPECT_EQ(pos, 1u);
}

TEST(SiSel, EpollReregistersAReopenedDescriptor) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    SISEL_EPOLL set;
    ASSERT_EQ(set.init(4), SI_OK);
    ASSERT_EQ(set.set(&a, SISEL::READ, nullptr, 0), SI_OK);
    // Close the member and reopen its number on another socket.
    SI_SOCK c, d;
    // The second pair is opened before the member is closed, so neither of its ends can get the
    // freed number. dup2 then puts the other socket on exactly that number. The kernel dropped its
    // registration at the close, while the set still lists the member.
    UnixPair(&c, &d);
    SiClose(&a);
    ASSERT_EQ(dup2(d.socketNo, a.socketNo), a.socketNo);
    {
        // The capture starts after the number is in use again, so that no file it opens can take
        // it.
        TraceCapture trace(1);
        EXPECT_EQ(set.set(&a, SISEL::WRITE, nullptr, 0), SI_OK);
        EXPECT_NE(trace.Text().find("SiSelEPSet: sock " + std::to_string(a.socketNo) +
                                    " was already closed but still in this set; remove now\n"),
                  std::string::npos);
    }
    unsigned char mode = 0;
    ASSERT_EQ(set.getMode(&a, &mode), SI_OK);
    // With 0 as last argument the flags would normally be added, giving READ and WRITE. The old
    // membership is discarded first, so READ is gone.
    EXPECT_EQ(mode, SISEL::WRITE) << "only the new mode";
    unsigned int count = 0;
    ASSERT_EQ(set.select(0, &count), SI_OK);
    EXPECT_EQ(count, 1u);
    unsigned char w = 0;
    SI_SOCK const *got = nullptr;
    ASSERT_EQ(set.next(nullptr, nullptr, &w, &got, nullptr), SI_OK);
    EXPECT_EQ(got, &a);
    EXPECT_EQ(w, 1);
    for (SI_SOCK *s : {&a, &b, &c, &d})
        SiClose(s);
}

// A member closed and its number reopened on a readable socket, then set
// again (with the same mode, or narrower): the next select reports it,
// from the epoll set as from the poll set, with only what it asks for now.
TEST(SiSel, ReopenedMemberSetAgainIsReported) {
    const struct {
        const char *why;
        unsigned char before, after;
    } cases[] = {
        {"same mode", SISEL::READ, SISEL::READ},
        {"narrowed", SISEL::READ | SISEL::WRITE, SISEL::READ},
    };
    for (Kind kind : {Kind::POLL, Kind::EPOLL}) {
        for (const auto &c : cases) {
            SI_SOCK a, b, c2, d;
            UnixPair(&a, &b);
            auto set = MakeSet(kind);
            std::string name = std::string(set->getClassName()) + ", " + c.why;
            ASSERT_EQ(set->init(4), SI_OK);
            ASSERT_EQ(set->set(&a, c.before, nullptr, 1), SI_OK);
            // The order matters here as in the test before: open the new pair, close the member,
            // then reuse its number. The byte sent through c2 makes the reopened descriptor
            // readable.
            UnixPair(&c2, &d);
            SiClose(&a);
            ASSERT_EQ(dup2(d.socketNo, a.socketNo), a.socketNo);
            uint32_t n = 0;
            ASSERT_EQ(SiSend(&c2, "x", 1, 0, &n), SI_OK);
            TraceCapture trace(1);
            ASSERT_EQ(set->set(&a, c.after, nullptr, 1), SI_OK) << name;
            unsigned int count = 0;
            ASSERT_EQ(set->select(1000, &count), SI_OK) << name;
            EXPECT_EQ(count, 1u) << name;
            unsigned char r = 0, w = 0;
            SI_SOCK const *got = nullptr;
            ASSERT_EQ(set->next(&r, nullptr, &w, &got, nullptr), SI_OK) << name;
            EXPECT_EQ(got, &a) << name;
            EXPECT_EQ(r, 1) << name;
            // The reopened socket is writable too, so in the narrowed case a 1 here would mean
            // that the earlier interest in writing had survived.
            EXPECT_EQ(w, 0) << name << ": only what the member asks for now";
            // Only the epoll set is expected to trace the reopening. A poll set hands its
            // descriptors to the kernel afresh at each wait, so it has no stale registration to
            // replace.
            if (kind == Kind::EPOLL) {
                EXPECT_NE(trace.Text().find("sock " + std::to_string(a.socketNo) +
                                            " was already closed but still in this set; remove now\n"),
                          std::string::npos)
                    << name;
            }
            for (SI_SOCK *s : {&a, &b, &c2, &d})
                SiClose(s);
        }
    }
}

// A member whose descriptor was closed and not reopened: a set that only
// narrows its events reaches the kernel, which refuses the closed
// descriptor; the epoll set fails with 14 and keeps the member.
TEST(SiSel, EpollNarrowingSetOnAClosedDescriptorFails) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    SISEL_EPOLL set;
    ASSERT_EQ(set.init(4), SI_OK);
    ASSERT_EQ(set.set(&a, SISEL::READ | SISEL::WRITE, nullptr, 0), SI_OK);
    TraceCapture trace(1); // its file must not take the number closed next
    int fd = a.socketNo;
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(set.set(&a, SISEL::READ, nullptr, 1), SI_EINTERN);
    // Command 3 is EPOLL_CTL_MOD, the change of an existing registration. The kernel answers EBADF
    // because the number names no open descriptor, unlike in the tests above, where it had been
    // reopened and the set could register it again.
    EXPECT_NE(trace.Text().find("SiSelEPSet: epoll_ctl failed for sock " + std::to_string(fd) +
                                " cmd=3  errno=" + std::to_string(EBADF) + " "),
              std::string::npos)
        << trace.Text();
    EXPECT_TRUE(set.isMember(&a)) << "an old member stays";
    // The descriptor was closed by hand above, so the socket gives up its number and only the
    // other end is left to close.
    a.socketNo = -1;
    SiClose(&b);
}

// Interest dropped is told to the kernel only at the next select: a
// readable member whose read flag went is not reported, one whose flag
// went and came back before the select is.
TEST(SiSel, EpollDroppedInterestHoldsFromTheNextSelect) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    SISEL_EPOLL set;
    ASSERT_EQ(set.init(4), SI_OK);
    ASSERT_EQ(set.set(&a, SISEL::READ, nullptr, 1), SI_OK);
    uint32_t n = 0;
    ASSERT_EQ(SiSend(&b, "x", 1, 0, &n), SI_OK);
    // The cases share one set and run in order, each starting from the mode the one before left:
    // "asked again" starts from the 0 of "dropped". The byte sent above is never read, so the
    // member stays readable throughout and only the mode decides the result.
    const struct {
        const char *why;
        std::vector<unsigned char> modes;
        unsigned int ready;
    } cases[] = {
        {"dropped", {0}, 0},
        {"asked again", {SISEL::READ}, 1},
        {"dropped and asked again", {0, SISEL::READ}, 1},
        {"dropped twice", {SISEL::WRITE, 0}, 0},
        {"narrowed to write", {SISEL::READ | SISEL::WRITE, SISEL::WRITE}, 1},
    };
    for (const auto &c : cases) {
        // The modes of a case follow each other without a select in between, so only the last may
        // count. Each replaces the one before, because the last argument is 1.
        for (unsigned char mode : c.modes)
            ASSERT_EQ(set.set(&a, mode, nullptr, 1), SI_OK) << c.why;
        unsigned char mode = 0;
        ASSERT_EQ(set.getMode(&a, &mode), SI_OK);
        EXPECT_EQ(mode, c.modes.back()) << c.why;
        unsigned int count = 99;
        ASSERT_EQ(set.select(0, &count), SI_OK) << c.why;
        EXPECT_EQ(count, c.ready) << c.why;
        unsigned char r = 0, w = 0;
        SI_SOCK const *got = nullptr;
        ASSERT_EQ(set.next(&r, nullptr, &w, &got, nullptr), SI_OK);
        if (c.ready == 1) {
            // The two flags are 0 or 1, so multiplying them by their mode bits rebuilds a mode. In
            // the last case the member is readable as well, yet only WRITE may come out.
            EXPECT_EQ(r * SISEL::READ + w * SISEL::WRITE, c.modes.back()) << c.why;
        }
    }
    for (SI_SOCK *s : {&a, &b})
        SiClose(s);
}

TEST(SiSel, EpollHandsOutInReverseKernelOrderOnce) {
    SI_SOCK r[3], w[3];
    SISEL_EPOLL set;
    ASSERT_EQ(set.init(8), SI_OK);
    for (int i = 0; i < 3; ++i) {
        UnixPair(&r[i], &w[i]);
        ASSERT_EQ(set.set(&r[i], SISEL::READ, nullptr, 0), SI_OK);
    }
    // The kernel reports members in the order they became ready.
    uint32_t n = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SiSend(&w[i], "x", 1, 0, &n), SI_OK);
    unsigned int count = 0;
    ASSERT_EQ(set.select(1000, &count), SI_OK);
    ASSERT_EQ(count, 3u);
    ASSERT_EQ(set.startLoop(), SI_OK);
    // The bytes were sent in the order 0, 1, 2, so the walk has to hand out 2, 1, 0.
    for (int i = 2; i >= 0; --i) {
        SI_SOCK const *got = nullptr;
        unsigned char rd = 0;
        ASSERT_EQ(set.next(&rd, nullptr, nullptr, &got, nullptr), SI_OK);
        EXPECT_EQ(got, &r[i]);
    }
    SI_SOCK const *got = &w[0];
    unsigned char rd = 0;
    // Starting the loop again does not rewind an epoll set: members already handed out come back
    // only after another select. The output starts non-null, so the null must come from next.
    ASSERT_EQ(set.startLoop(), SI_OK);
    ASSERT_EQ(set.next(&rd, nullptr, nullptr, &got, nullptr), SI_OK);
    EXPECT_EQ(got, nullptr) << "the walk consumed the list";
    // Removing all members replaces the epoll instance, so the new descriptor needs its own check
    // for close-on-exec, and a member added afterwards must be registered with it. The byte for
    // r[0] is still unread, hence the count of 1.
    ASSERT_EQ(set.removeAll(0), SI_OK);
    EXPECT_FALSE(set.isMember(&r[0]));
    EXPECT_TRUE(EpollDescriptorsCloseOnExec()) << "also the recreated instance";
    ASSERT_EQ(set.set(&r[0], SISEL::READ, nullptr, 0), SI_OK) << "a recreated instance works";
    ASSERT_EQ(set.select(1000, &count), SI_OK);
    EXPECT_EQ(count, 1u);
    for (int i = 0; i < 3; ++i) {
        SiClose(&r[i]);
        SiClose(&w[i]);
    }
}

// Members removed while an epoll walk runs (from the middle and the end of
// the selected list) are not handed out; the others are, once each.
TEST(SiSel, EpollRemovalDuringAWalkTakesTheMemberOut) {
    SI_SOCK r[4], w[4];
    SISEL_EPOLL set;
    ASSERT_EQ(set.init(8), SI_OK);
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        UnixPair(&r[i], &w[i]);
        ASSERT_EQ(set.set(&r[i], SISEL::READ, nullptr, 0), SI_OK);
        ASSERT_EQ(SiSend(&w[i], "x", 1, 0, &n), SI_OK);
    }
    unsigned int count = 0;
    ASSERT_EQ(set.select(1000, &count), SI_OK);
    ASSERT_EQ(count, 4u);
    // Handed out newest first: r[3], then r[2], r[1], r[0].
    unsigned char rd = 0;
    SI_SOCK const *got = nullptr;
    ASSERT_EQ(set.next(&rd, nullptr, nullptr, &got, nullptr), SI_OK);
    EXPECT_EQ(got, &r[3]);
    // Both removed members are still waiting to be handed out, one between others and one at the
    // end of the list. r[2] must survive both removals and be the last one handed out.
    ASSERT_EQ(set.remove(&r[1], 0), SI_OK);
    ASSERT_EQ(set.remove(&r[0], 0), SI_OK);
    ASSERT_EQ(set.next(&rd, nullptr, nullptr, &got, nullptr), SI_OK);
    EXPECT_EQ(got, &r[2]);
    ASSERT_EQ(set.next(&rd, nullptr, nullptr, &got, nullptr), SI_OK);
    EXPECT_EQ(got, nullptr);
    // The holes are reused and the next select reports the members left.
    ASSERT_EQ(set.set(&r[0], SISEL::READ, nullptr, 0), SI_OK);
    ASSERT_EQ(set.select(1000, &count), SI_OK);
    EXPECT_EQ(count, 3u);
    for (int i = 0; i < 4; ++i) {
        SiClose(&r[i]);
        SiClose(&w[i]);
    }
}

TEST(SiSel, SelectSetsReportClosedMembers) {
    for (Kind kind : {Kind::SELECT, Kind::SEL_NT}) {
        SI_SOCK a, b, c, d;
        UnixPair(&a, &b);
        UnixPair(&c, &d);
        auto set = MakeSet(kind);
        std::string name = set->getClassName();
        ASSERT_EQ(set->init(8), SI_OK);
        ASSERT_EQ(set->set(&a, SISEL::READ, nullptr, 0), SI_OK);
        ASSERT_EQ(set->set(&c, SISEL::READ, nullptr, 0), SI_OK);
        // The system's select refuses the whole call when one descriptor is closed, yet the set
        // must succeed and single out the closed member. The other socket has no data, so it must
        // not be reported.
        SiClose(&a);
        unsigned int count = 0;
        ASSERT_EQ(set->select(0, &count), SI_OK) << name;
        EXPECT_GE(count, 1u) << name;
        unsigned char r = 0;
        SI_SOCK const *got = nullptr;
        EXPECT_EQ(set->next(&r, nullptr, nullptr, &got, nullptr), SI_EINVAL_SOCK) << name;
        EXPECT_EQ(got, &a) << name;
        EXPECT_EQ(set->next(&r, nullptr, nullptr, &got, nullptr), SI_OK) << name;
        EXPECT_EQ(got, nullptr) << name << ": only the closed member";
        unsigned char stat = 0;
        ASSERT_EQ(set->getStat(&a, &stat), SI_OK);
        EXPECT_EQ(stat, SISEL::INVAL_SOCK) << name;
        ASSERT_EQ(set->getStat(&c, &stat), SI_OK);
        EXPECT_EQ(stat, 0) << name;
        for (SI_SOCK *s : {&b, &c, &d})
            SiClose(s);
    }
}

TEST(SiSel, RemovalDuringAWalkKeepsItOnMembers) {
    for (Kind kind : {Kind::SELECT, Kind::SEL_NT, Kind::POLL}) {
        // Both values of the remove flag must leave a walk intact, so each kind is run with each
        // of them.
        for (unsigned char flag : {0, 1}) {
            SI_SOCK r[3], w[3];
            auto set = MakeSet(kind);
            std::string name = std::string(set->getClassName()) + " flag " + std::to_string(flag);
            ASSERT_EQ(set->init(8), SI_OK);
            uint32_t n = 0;
            for (int i = 0; i < 3; ++i) {
                UnixPair(&r[i], &w[i]);
                ASSERT_EQ(SiSend(&w[i], "x", 1, 0, &n), SI_OK);
                ASSERT_EQ(set->set(&r[i], SISEL::READ, nullptr, 0), SI_OK);
            }
            unsigned int count = 0;
            ASSERT_EQ(set->select(1000, &count), SI_OK);
            ASSERT_EQ(count, 3u);
            SI_SOCK const *first = nullptr;
            unsigned char rd = 0;
            ASSERT_EQ(set->next(&rd, nullptr, nullptr, &first, nullptr), SI_OK);
            ASSERT_NE(first, nullptr);
            // r[1] comes next in every walk order: by position (poll) and newest
            // first (select sets).  Its place becomes a hole.
            const SI_SOCK *victim = &r[1];
            // The walk has handed out one member, r[0] or r[2] depending on the kind, and the
            // removal hits the one due next. One member is therefore left, which is why exactly
            // one more may be handed out.
            ASSERT_EQ(set->remove(victim, flag), SI_OK) << name;
            int handed = 0;
            SI_SOCK const *got = nullptr;
            do {
                ASSERT_EQ(set->next(&rd, nullptr, nullptr, &got, nullptr), SI_OK) << name;
                if (got != nullptr) {
                    EXPECT_NE(got, victim) << name;
                    EXPECT_TRUE(set->isMember(got)) << name;
                    ++handed;
                }
            } while (got != nullptr && handed < 5);
            EXPECT_EQ(handed, 1) << name;
            for (int i = 0; i < 3; ++i) {
                SiClose(&r[i]);
                SiClose(&w[i]);
            }
        }
    }
}

TEST(SiSel, SelNtWaitsOnLowAndHighDescriptors) {
    // dup2 can use number 900 only if the process may have at least 901 descriptors.
    QOR_TEST_NEEDS_DESCRIPTORS(901);
    SI_SOCK a, b, c, d;
    UnixPair(&a, &b);
    UnixPair(&c, &d);
    // The copy on 900 keeps the connection open when the original number is closed, and the socket
    // is then made to name the copy. The first select has only this high descriptor ready, the
    // second also the low one, so both must be found in one wait.
    ASSERT_EQ(dup2(c.socketNo, 900), 900);
    SiClose(&c);
    c.socketNo = 900;
    SISEL_SEL_NT set;
    ASSERT_EQ(set.init(4), SI_OK);
    ASSERT_EQ(set.set(&a, SISEL::READ, nullptr, 0), SI_OK);
    ASSERT_EQ(set.set(&c, SISEL::READ, nullptr, 0), SI_OK);
    uint32_t n = 0;
    ASSERT_EQ(SiSend(&d, "x", 1, 0, &n), SI_OK);
    unsigned int count = 0;
    ASSERT_EQ(set.select(1000, &count), SI_OK);
    EXPECT_EQ(count, 1u);
    unsigned char rd = 0;
    SI_SOCK const *got = nullptr;
    ASSERT_EQ(set.next(&rd, nullptr, nullptr, &got, nullptr), SI_OK);
    EXPECT_EQ(got, &c);
    ASSERT_EQ(SiSend(&b, "x", 1, 0, &n), SI_OK);
    ASSERT_EQ(set.select(1000, &count), SI_OK);
    EXPECT_EQ(count, 2u);
    for (SI_SOCK *s : {&a, &b, &c, &d})
        SiClose(s);
}

TEST(SiSel, PlainFunctionsDriveAFactorySet) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    SISEL *set = nullptr;
    ASSERT_EQ(SiSelNewSet(&set, 4), SI_OK);
    int tag = 7;
    ASSERT_EQ(SiSelSet(set, &a, SISEL::READ, &tag), SI_OK);
    // The absolute form replaces READ with WRITE but, given null data for an existing member,
    // keeps the data pointer. SiSelNext therefore still returns the tag below.
    ASSERT_EQ(SiSelSetAbs(set, &a, SISEL::WRITE, nullptr), SI_OK);
    unsigned char mode = 0;
    ASSERT_EQ(SiSelMode(set, &a, &mode), SI_OK);
    EXPECT_EQ(mode, SISEL::WRITE);
    unsigned int count = 0;
    ASSERT_EQ(SiSelSelect(set, 0, &count), SI_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(SiSelStartLoop(set), SI_OK);
    unsigned char w = 0;
    SI_SOCK const *got = nullptr;
    void const *data = nullptr;
    ASSERT_EQ(SiSelNext(set, nullptr, nullptr, &w, &got, &data), SI_OK);
    EXPECT_EQ(got, &a);
    EXPECT_EQ(data, &tag);
    unsigned char stat = 0;
    ASSERT_EQ(SiSelStat(set, &a, &stat), SI_OK);
    EXPECT_EQ(stat, SISEL::WRITE);
    EXPECT_TRUE(isMember(set, &a));
    ASSERT_EQ(SiSelClear(set, &a, SISEL::WRITE), SI_OK);
    // Clearing the modes empties the interest but not the membership, so the remove that follows
    // still finds the socket and succeeds.
    ASSERT_EQ(SiSelClearSet(set), SI_OK);
    ASSERT_EQ(SiSelRemove(set, &a), SI_OK);
    EXPECT_FALSE(isMember(set, &a));
    ASSERT_EQ(SiSelSet(set, &b, SISEL::READ, nullptr), SI_OK);
    ASSERT_EQ(SiSelRemoveAll(set), SI_OK);
    EXPECT_FALSE(isMember(set, &b));
    ASSERT_EQ(SiSelDestroySet(&set), SI_OK);
    SiClose(&a);
    SiClose(&b);
}

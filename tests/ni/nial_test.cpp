// The accept list: its limits, the lookup that hands out free and reused
// friendly entries, classification, listing, and the count that accepting
// and closing keep per peer.
#include <malloc.h>
#include <sys/socket.h>

#include <string>

#include "ni/nial.h"
#include "ni/ni_support.h"
#include "si/sisel_support.h"

namespace {

using nitest::Addr4;
using sitest::TraceCapture;

// The accept list is process-wide state, so each test builds its own with NiAlInit and the
// teardown drops it again. A list left behind would make the next NiAlInit fail with NIECALL.
class NiAl : public nitest::NiFixture {
  protected:
    void TearDown() override {
        // The result is ignored because a test may have released the list already, as
        // InitChecksItsLimits does; the extra call then just reports NIECALL.
        NiAlRelease();
        NiFixture::TearDown();
    }
    // Peers of a documentation network (this host may own one of 192.0.2.0/24).
    static NI_NODEADDR Peer(int i) { return Addr4(203, 0, 113, i); }
    // Entries for peers 1..n of the class.
    void Fill(int n, unsigned char type) {
        // In an empty list peer i lands at index i-1, and the tests rely on that when they look at
        // niAcceptList directly. A peer that already has an entry is only reclassified, so
        // Fill(10) after Fill(9) adds a single entry.
        for (int i = 1; i <= n; ++i) {
            NI_NODEADDR peer = Peer(i);
            // A failing ASSERT returns from Fill only, not from the test that called it.
            ASSERT_EQ(NiAlChangeType2(&peer, type, 1), QOR_O_K) << i;
        }
    }
    int Find(const NI_NODEADDR &peer, unsigned char *isNew) {
        // The lookup runs under the list lock. A result with isNew 1 is a slot the peer could
        // take, one with isNew 0 is the peer's own entry, and -1 means there is none to give.
        NiIAlLock();
        int index = NiIAlFindEntry(&peer, 1, isNew);
        NiIAlUnlock();
        return index;
    }
    // An accepted connection from the peer (no socket), admitted or not.
    NITAB *Accepted(const NI_NODEADDR &peer, bool *admitted) {
        // The peer address has to be set before the check, because the list is keyed by it.
        // Without a socket any address can play the peer.
        NITAB *p = Slot(NI_ACCEPTED);
        p->con.mPeerAddr = peer;
        *admitted = NiIAlCheckAccept(p);
        return p;
    }
};

TEST_F(NiAl, InitChecksItsLimits) {
    const struct {
        uint32_t size;
        uint16_t unk, fri, sus;
        const char *cond;
    } refused[] = {
        {9, 5, 10, 2, "addrListSize < 10"},
        {10, 0, 10, 2, "maxUnknownConns < 1"},
        {10, 5, 0, 2, "maxFriendlyConns < 1"},
        {10, 5, 10, 0, "maxSuspiciousConns < 1"},
        {10, 5, 10, 6, "maxSuspiciousConns > maxUnknownConns"},
        {10, 5, 4, 2, "maxUnknownConns > maxFriendlyConns"},
    };
    // Valid limits satisfy 1 <= suspicious <= unknown <= friendly, with a size of at least 10. The
    // rows with an unknown or friendly limit of 0 break two of these rules at once (2 > 0 and 5 >
    // 0), so they also fix the order of the checks: the lower bounds are reported first.
    for (const auto &r : refused) {
        EXPECT_EQ(NiAlInit(r.size, r.unk, r.fri, r.sus), NIEINVAL) << r.cond;
        EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)), std::string("NiAlInit: parameter invalid (") + r.cond + ")");
    }
    EXPECT_EQ(niAcceptList, nullptr);
    ASSERT_EQ(NiAlInit(10, 5, 10, 2), QOR_O_K) << "the failed tests left the mutex free";
    Fill(1, NI_AL_TYPE_FRIENDLY);
    NI_AL_ENTRY *list = niAcceptList;
    // The second call passes other values, 20 and 6, so any partial change would show in the size,
    // the limit or the friendly entry checked below.
    EXPECT_EQ(NiAlInit(20, 6, 10, 2), NIECALL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiAlInit: accept list already initialized");
    EXPECT_EQ(niAcceptList, list);
    EXPECT_EQ(niAcceptListSize, 10u);
    EXPECT_EQ(niAlMaxUnkConns, 5);
    EXPECT_EQ(niAcceptList[0].type, NI_AL_TYPE_FRIENDLY);
    EXPECT_EQ(NiAlRelease(), QOR_O_K);
    EXPECT_EQ(NiAlRelease(), NIECALL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiAlRelease: accept list not initialized");
}

TEST_F(NiAl, FullListsReuseFriendlyEntries) {
    ASSERT_EQ(NiAlInit(10, 5, 10, 2), QOR_O_K);
    // Suspicious entries are not given away to other peers, so nine of them leave index 9 as the
    // only slot the lookup can return.
    Fill(9, NI_AL_TYPE_SUSPICIOUS);
    unsigned char isNew = 9;
    {
        TraceCapture trace(1);
        EXPECT_EQ(Find(Peer(100), &isNew), 9);
        EXPECT_EQ(isNew, 1);
        EXPECT_NE(trace.Text().find("NiIAlFindEntry: last free accept list entry in use (10)"), std::string::npos);
    }
    EXPECT_EQ(Find(Peer(5), &isNew), 4) << "a known peer";
    EXPECT_EQ(isNew, 0);
    // Peer 10 still gets the last slot although the lookup returned it for peer 100 before:
    // finding a slot does not claim it.
    Fill(10, NI_AL_TYPE_SUSPICIOUS);
    EXPECT_EQ(Find(Peer(100), &isNew), -1) << "no friendly entry";
    EXPECT_EQ(isNew, 0);

    // Index 3 comes first in the array but has two connections, so the idle entry 7 must win.
    niAcceptList[3].type = niAcceptList[7].type = NI_AL_TYPE_FRIENDLY;
    niAcceptList[3].connCount = 2;
    EXPECT_EQ(Find(Peer(100), &isNew), 7) << "a friendly entry without connections first";
    EXPECT_EQ(isNew, 1);
    // Now both friendly entries are in use, 3 with two connections and 7 with one. Entry 3 is
    // returned, so the smaller count does not decide here.
    niAcceptList[7].connCount = 1;
    TraceCapture trace(2);
    EXPECT_EQ(Find(Peer(100), &isNew), 3);
    EXPECT_NE(trace.Text().find("NiIAlFindEntry: return used friendly slot 3"), std::string::npos);
}

TEST_F(NiAl, PeersAreClassified) {
    NI_NODEADDR peer = Peer(1);
    EXPECT_EQ(NiAlChangeType2(&peer, NI_AL_TYPE_FRIENDLY, 1), NIECALL) << "no list yet";
    ASSERT_EQ(NiAlInit(10, 5, 10, 2), QOR_O_K);
    // Local addresses cannot be classified at all, which matches the accept check, where they get
    // no entry.
    NI_NODEADDR loopback = Addr4(127, 0, 0, 1);
    EXPECT_EQ(NiAlChangeType2(&loopback, NI_AL_TYPE_FRIENDLY, 1), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL),
                 "NiAlChangeType: parameter invalid (NiILocalCheck(pPeerAddr, &tf) == TRUE)");
    // Only the three types named in the message below can be set by a caller. FREE and UNKNOWN are
    // not among them; UNKNOWN is what an accepted connection gives a new peer.
    for (unsigned char type : {0, 1, 5}) {
        EXPECT_EQ(NiAlChangeType2(&peer, type, 1), NIEINVAL) << int(type);
    }
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL),
                 "NiAlChangeType: parameter invalid (newEntryType != NI_AL_TYPE_FRIENDLY && newEntryType != "
                 "NI_AL_TYPE_SUSPICIOUS && newEntryType != NI_AL_TYPE_INVADER)");
    // The last argument allows a new entry for a peer not yet listed. With 0 the call still
    // succeeds, so QOR_O_K does not prove that the peer is in the list.
    EXPECT_EQ(NiAlChangeType2(&peer, NI_AL_TYPE_INVADER, 0), QOR_O_K);
    EXPECT_EQ(niAcceptList[0].type, NI_AL_TYPE_FREE) << "no entry without allocation";
    EXPECT_EQ(NiAlChangeType2(&peer, NI_AL_TYPE_INVADER, 1), QOR_O_K);
    EXPECT_EQ(niAcceptList[0].type, NI_AL_TYPE_INVADER);
    EXPECT_EQ(niAcceptList[0].connCount, 0);
    // For a peer that is already listed, 0 is enough to change its type.
    EXPECT_EQ(NiAlChangeType2(&peer, NI_AL_TYPE_FRIENDLY, 0), QOR_O_K);
    EXPECT_EQ(niAcceptList[0].type, NI_AL_TYPE_FRIENDLY);

    // Peer 1 keeps index 0 and turns from friendly to suspicious, peers 2 and 3 take the next two
    // slots, hence the 3 used entries below.
    Fill(3, NI_AL_TYPE_SUSPICIOUS);
    // A planted count that no other entry has shows that index 2 means the same entry in the
    // returned arrays.
    niAcceptList[2].connCount = 7;
    NI_NODEADDR *addrs = nullptr;
    unsigned char *types = nullptr;
    uint16_t *counts = nullptr;
    uint32_t used = 0;
    // The caller owns the three arrays and frees each of them. Only the first `used` elements
    // describe entries, although the space covers the full list size.
    ASSERT_EQ(NiAlGetList(&addrs, &types, &counts, &used), QOR_O_K);
    EXPECT_EQ(used, 3u);
    // The allocator may round a block up, so its usable size is only a lower-bound check.
    EXPECT_GE(malloc_usable_size(addrs), 10 * sizeof(NI_NODEADDR)) << "arrays for the whole list";
    EXPECT_GE(malloc_usable_size(counts), 10 * sizeof(uint16_t));
    EXPECT_EQ(std::memcmp(&addrs[2], &niAcceptList[2].addr, sizeof(NI_NODEADDR)), 0);
    EXPECT_EQ(types[1], NI_AL_TYPE_SUSPICIOUS);
    EXPECT_EQ(counts[2], 7);
    std::free(addrs);
    std::free(types);
    std::free(counts);
    EXPECT_EQ(NiAlGetList(&addrs, nullptr, nullptr, &used), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiAlGetList: parameter invalid (ppEntryTypeList == NULL)");
}

// A peer at its class's limit is refused until one of its connections
// closes; invaders always; local peers never.
TEST_F(NiAl, AcceptedConnectionsCountPerPeer) {
    // Only the limit for unknown peers, 2, is reached in this test: the third connection of peer 1
    // is the first one refused.
    ASSERT_EQ(NiAlInit(10, 2, 3, 1), QOR_O_K);
    bool admitted = false;
    NITAB *first = Accepted(Peer(1), &admitted);
    EXPECT_TRUE(admitted);
    // The flag records that this connection is part of its peer's connCount. Closing subtracts
    // only a connection that carries it, which keeps the count right for refused ones.
    EXPECT_EQ(first->con.mAccListCounted, 1);
    EXPECT_EQ(niAcceptList[0].type, NI_AL_TYPE_UNKNOWN);
    Accepted(Peer(1), &admitted);
    EXPECT_TRUE(admitted);
    EXPECT_EQ(niAcceptList[0].connCount, 2);
    {
        TraceCapture trace(2);
        NITAB *third = Accepted(Peer(1), &admitted);
        EXPECT_FALSE(admitted);
        EXPECT_EQ(third->con.mAccListCounted, 0);
        EXPECT_NE(trace.Text().find("NiIAlCheckAccept: connection rejected (unknown peer 203.0.113.1; max=2)"),
                  std::string::npos);
        NiICloseHandle(third, 1, 0);
    }
    EXPECT_EQ(niAcceptList[0].connCount, 2) << "a refused connection is not counted";
    // The count goes from 2 to 1 here and back to 2 with the next accepted connection.
    NiICloseHandle(first, 1, 0);
    EXPECT_EQ(niAcceptList[0].connCount, 1);
    NITAB *again = Accepted(Peer(1), &admitted);
    EXPECT_TRUE(admitted) << "closing made room";

    // Reclassifying a counted connection releases it from the count.
    EXPECT_EQ(NiAlChangeType(again->mHdl, NI_AL_TYPE_INVADER), QOR_O_K);
    EXPECT_EQ(niAcceptList[0].type, NI_AL_TYPE_INVADER);
    // The one left is the second connection accepted above. The reclassified one has lost its flag
    // too, so its later close cannot subtract it again.
    EXPECT_EQ(niAcceptList[0].connCount, 1);
    EXPECT_EQ(again->con.mAccListCounted, 0);
    // The count of 1 is below the limits for unknown and friendly peers, so the refusal comes from
    // the type alone.
    Accepted(Peer(1), &admitted);
    EXPECT_FALSE(admitted) << "an invader";
    // This handle never went through the accept check. The call reports success without touching
    // an entry.
    NITAB *uncounted = Slot(NI_ACCEPTED);
    EXPECT_EQ(NiAlChangeType(uncounted->mHdl, NI_AL_TYPE_FRIENDLY), QOR_O_K);
    EXPECT_EQ(niAcceptList[0].type, NI_AL_TYPE_INVADER) << "a connection not counted changes nothing";
    uint16_t port = 0;
    NITAB *lis = ListenHandle(&port);
    EXPECT_EQ(NiAlChangeType(lis->mHdl, NI_AL_TYPE_FRIENDLY), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiAlChangeType: parameter invalid (pHdl->mType == NI_LISTEN)");

    // Three connections from one address are one more than an unknown peer may have.
    for (int i = 0; i < 3; ++i) {
        Accepted(Addr4(127, 0, 0, 1), &admitted);
        EXPECT_TRUE(admitted);
    }
    EXPECT_EQ(niAcceptList[1].type, NI_AL_TYPE_FREE) << "local peers get no entry";
}

// Loopback connections accepted through a listen handle are never limited.
TEST_F(NiAl, LocalPeersAreAcceptedBeyondTheLimits) {
    // With every limit at 1, the second connection would already be refused if local peers were
    // counted.
    ASSERT_EQ(NiAlInit(10, 1, 1, 1), QOR_O_K);
    uint16_t port = 0;
    NITAB *lis = ListenHandle(&port);
    std::vector<int> clients;
    // The kernel completes connect() from the listen backlog, so one thread can connect first and
    // accept afterwards. The client ends stay open until the end, so the three connections exist
    // at the same time.
    for (int i = 0; i < 3; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        clients.push_back(fd);
        NI_HDL h = -1;
        EXPECT_EQ(NiAcceptEx(lis->mHdl, nitest::kPeerWait, &h, nullptr, nullptr), QOR_O_K) << i;
    }
    EXPECT_EQ(niAcceptList[0].type, NI_AL_TYPE_FREE);
    for (int fd : clients)
        close(fd);
}

} // namespace

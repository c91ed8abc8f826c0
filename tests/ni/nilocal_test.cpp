// The local-address check: which addresses are local, which system calls
// each kind of address costs (counted through the check's seam), the
// cached list and its flush, non-local binding, the own host name, and
// checks, flushes and refreshes from several threads.
#include <ifaddrs.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <thread>

#include "ni/ni_support.h"

namespace {

std::atomic<int> g_sockets, g_lists;

SI_RC CountSocket4(int type, SI_SOCK *sock) {
    ++g_sockets;
    return SiSocketIPv4(type, sock);
}

SI_RC CountSocket6(int type, SI_SOCK *sock) {
    ++g_sockets;
    return SiSocketIPv6(type, sock);
}

int CountList(NI_NODEADDR *list, unsigned char *up, unsigned max, unsigned char linkLocal, unsigned *count) {
    ++g_lists;
    return NiPGetNodeAddrList(list, up, max, linkLocal, count);
}

// A host with 100 addresses, 2001:db8::1 to 2001:db8::100.
int HundredAddrs(NI_NODEADDR *list, unsigned char *, unsigned max, unsigned char, unsigned *count) {
    ++g_lists;
    for (unsigned i = 0; i < 100 && i < max; ++i) {
        list[i] = NI_NODEADDR{{0x20, 0x01, 0x0d, 0xb8}};
        list[i].addr[15] = static_cast<unsigned char>(i + 1);
    }
    *count = 100;
    return QOR_O_K;
}

// The first address of an interface of the family that is not loopback;
// link-local IPv6 ones when asked.
bool OwnAddr(int family, bool linkLocal, NI_NODEADDR *out) {
    ifaddrs *all = nullptr;
    bool found = false;
    if (getifaddrs(&all) != 0)
        return false;
    for (ifaddrs *i = all; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != family)
            continue;
        NI_NODEADDR a = NI_ADDR_ANY_I4_INIT;
        if (family == AF_INET)
            std::memcpy(a.addr + 12, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, 4);
        else
            std::memcpy(a.addr, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, 16);
        bool loop = a.addr[12] == 127 || std::memcmp(&a, &NI_ADDR_LOCAL_I6_INIT, sizeof a) == 0;
        found = !loop && (NiIsAddrLinkLocal(&a) == 1) == linkLocal;
        *out = a;
    }
    freeifaddrs(all);
    return found;
}

// Skips the test where the host has no IPv4 address but the loopback (a
// network namespace of its own, say).
#define SKIP_WITHOUT_OWN_IPV4(own)                                                                                     \
    if (!OwnAddr(AF_INET, false, &(own)))                                                                              \
    GTEST_SKIP() << "no IPv4 address on this host but the loopback"

using nitest::Text;

using nitest::Parse;

class NiLocalTest : public nitest::NiFixture {
  protected:
    void SetUp() override {
        NiFixture::SetUp();
        niLHSys = NI_LH_SYS{CountSocket4, CountSocket6, CountList, {bindFile4.c_str(), bindFile6.c_str()}};
        SetNonLocalBind("0");
        Restart(nullptr);
        g_sockets = g_lists = 0;
    }
    void TearDown() override {
        niLHSys = NI_LH_SYS_DEFAULT;
        unsetenv("QOR_NI_LOCAL_CHECK_CACHE");
        NiILHRelease();
        NiIFlushLocalCheckCache();
        NiFixture::TearDown();
    }
    void SetNonLocalBind(const char *value) {
        std::ofstream(bindFile4) << value << "\n";
        std::ofstream(bindFile6) << "0\n";
    }
    // The module started again with the cache interval given (NULL: default).
    void Restart(const char *interval) {
        if (interval != nullptr)
            setenv("QOR_NI_LOCAL_CHECK_CACHE", interval, 1);
        else
            unsetenv("QOR_NI_LOCAL_CHECK_CACHE");
        NiILHRelease();
        ASSERT_EQ(NiILHInit(), QOR_O_K);
        NiIFlushLocalCheckCache();
    }
    std::string bindFile4 = dir / "nonlocal4";
    std::string bindFile6 = dir / "nonlocal6";
};

TEST_F(NiLocalTest, WhatIsLocalAndWhatItCosts) {
    NI_NODEADDR own;
    SKIP_WITHOUT_OWN_IPV4(own);
    const struct {
        NI_NODEADDR addr;
        unsigned char bindTest;
        int local, sockets, lists;
    } cases[] = {
        {Parse("127.0.0.5"), 1, 1, 0, 0}, // loopback: no system call
        {Parse("::1"), 1, 1, 0, 0},
        {Parse("0.0.0.0"), 1, 0, 0, 0}, // the any addresses never
        {Parse("::"), 1, 0, 0, 0},
        {Parse("192.0.2.1"), 1, 0, 1, 0}, // the bind fails
        {Parse("192.0.2.1"), 0, 0, 0, 1}, // not in the list
        {own, 1, 1, 1, 0},
        {own, 0, 1, 0, 0},              // the list read just before
        {Parse("fe80::1"), 1, 0, 0, 1}, // link-local: the interfaces decide, never a bind
    };
    for (const auto &c : cases) {
        g_sockets = g_lists = 0;
        EXPECT_EQ(NiILocalCheck(&c.addr, tf, c.bindTest), c.local) << Text(c.addr) << int(c.bindTest);
        EXPECT_EQ(g_sockets, c.sockets) << Text(c.addr) << int(c.bindTest);
        EXPECT_EQ(g_lists, c.lists) << Text(c.addr) << int(c.bindTest);
    }
    ErrClear();
    EXPECT_EQ(NiLocalCheck2(nullptr, 1), 0);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiLocalCheck: parameter invalid (pNodeAddr == NULL)");
    EXPECT_EQ(NiLocalCheck(&own), 1);
}

TEST_F(NiLocalTest, LinkLocalOnlyWhenAnInterfaceHasIt) {
    NI_USE_IP_PROTO = 6; // the link-local addresses come from the IPv6 file
    NI_NODEADDR own;
    if (!OwnAddr(AF_INET6, true, &own))
        GTEST_SKIP() << "no IPv6 link-local address on this host";
    EXPECT_EQ(NiILocalCheck(&own, tf, 1), 1);
    NI_NODEADDR other = own;
    other.addr[15] ^= 1;
    EXPECT_EQ(NiILocalCheck(&other, tf, 1), 0);
    EXPECT_EQ(g_sockets, 0);
}

TEST_F(NiLocalTest, CachedListIsReadOncePerFlush) {
    NI_NODEADDR foreign = Parse("192.0.2.1");
    const struct {
        const char *interval;
        int readsForThree, readsAfterFlush;
    } cases[] = {
        {"0", 3, 4},     // no cache: every check reads
        {nullptr, 1, 2}, // default 3 s: once, then after the flush
        {"3600", 1, 2},
    };
    for (const auto &c : cases) {
        Restart(c.interval);
        g_lists = 0;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(NiILocalCheck(&foreign, tf, 0), 0);
        EXPECT_EQ(g_lists, c.readsForThree) << (c.interval ? c.interval : "default");
        NiIFlushLocalCheckCache();
        EXPECT_EQ(NiILocalCheck(&foreign, tf, 0), 0);
        EXPECT_EQ(g_lists, c.readsAfterFlush) << (c.interval ? c.interval : "default");
    }
}

// A list of the test's own: the module's keeps the room it has grown to for
// the life of the process, so that only a new list starts with 64 places.
TEST_F(NiLocalTest, ListGrowsToHoldEveryAddress) {
    niLHSys.nodeAddrList = HundredAddrs;
    NI_NODEADDR last = Parse("2001:db8::64"), beyond = Parse("2001:db8::65");
    NiILHAddrList list;
    ASSERT_EQ(list.init(3), QOR_O_K);
    const int64_t now = std::time(nullptr);
    ASSERT_EQ(list.refresh(now, 0, tf), QOR_O_K);
    EXPECT_EQ(g_lists, 2); // 64 places first, then room for all
    EXPECT_EQ(list.contains(&last, tf), 1);
    EXPECT_EQ(list.contains(&beyond, tf), 0);
    // The room outlives a flush: one read fills the list again.
    list.flush();
    ASSERT_EQ(list.refresh(now, 0, tf), QOR_O_K);
    EXPECT_EQ(g_lists, 3);
    EXPECT_EQ(list.contains(&last, tf), 1);
}

TEST_F(NiLocalTest, NonLocalBindSettingIsKeptOnceSeen) {
    NI_NODEADDR own;
    SKIP_WITHOUT_OWN_IPV4(own);
    // Once seen the setting stays for the process: a child process of its own.
    EXPECT_EXIT(
        {
            SetNonLocalBind("1");
            niLastTimeNonLocalBindChecked = 0;
            NI_NODEADDR foreign = Parse("192.0.2.1");
            bool ok = NiILocalCheck(&foreign, tf, 1) == 0 && NiILocalCheck(&own, tf, 1) == 1 && g_sockets == 0;
            SetNonLocalBind("0");
            ok = ok && NiIIsNonLocalBindActive() == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(NiLocalTest, InitAndOwnName) {
    ErrClear();
    EXPECT_EQ(NiILHInit(), NIECALL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiILHInit: already initialized");

    char host[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    int len = static_cast<int>(std::strlen(host));
    char name[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(NiIGetLocalName(name, len + 1), QOR_O_K);
    EXPECT_STREQ(name, host);
    EXPECT_EQ(NiIGetLocalName(name, len), NIETOO_SMALL);
    EXPECT_EQ(std::string(name), std::string(host, len - 1));
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)),
              "NiIGetLocalName: " + std::to_string(len) + "<=" + std::to_string(len));

    // After a release the next use starts the module again.
    NiILHRelease();
    ASSERT_EQ(NiIGetLocalName(name, sizeof name), QOR_O_K);
    EXPECT_STREQ(name, host);
}

TEST(NiLocalThreads, ChecksFlushesAndRefreshes) {
    NI_NODEADDR own;
    SKIP_WITHOUT_OWN_IPV4(own);
    ASSERT_EQ(ThrProcInit(), 0);
    ASSERT_EQ(NiInit(), QOR_O_K);
    NI_NODEADDR foreign = Parse("192.0.2.1"), loop = Parse("127.0.0.1");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // The own address may miss right after a flush; the others never vary.
                NiILocalCheck(&own, tf, 0);
                if (NiILocalCheck(&foreign, tf, 0) != 0 || NiILocalCheck(&loop, tf, 0) != 1)
                    ++wrong;
            }
        });
    threads.emplace_back([] {
        for (int i = 0; i < 100; ++i)
            NiIFlushLocalCheckCache();
    });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(NiILocalCheck(&own, tf, 0), 1);
    NiExit();
}

} // namespace

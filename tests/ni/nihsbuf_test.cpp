// The host and service buffer: start and limits, the front end's checks,
// both host caches (seeded, then asked in buffer-only mode, so that no
// check waits for a name server), the address policy, the service cache
// with the computed names of the system's own services, the table print
// and lookups, flushes and size changes from several threads.
#include <dirent.h>
#include <atomic>
#include <sstream>
#include <thread>

#include "ni/ni_support.h"

namespace {

using nitest::Detail;

using nitest::Text;

using nitest::Parse;

// Both tables as text in the given dump mode.
std::string Print(unsigned mode) {
    std::vector<char> buf(65536);
    int len = static_cast<int>(buf.size());
    unsigned char done = 0;
    EXPECT_EQ(NiHBufPrintBufInternal(buf.data(), &len, &done, mode), QOR_O_K);
    EXPECT_EQ(done, 1);
    return buf.data();
}

// The host lines of a mode-1 dump: "status type v4 v6 name" per entry.
std::vector<std::string> HostLines() {
    char *data = nullptr;
    unsigned len = 0;
    EXPECT_EQ(NiHSBufGetAll(&data, &len), QOR_O_K);
    std::vector<std::string> lines;
    std::istringstream in(data != nullptr ? data : "");
    std::string line;
    while (std::getline(in, line) && line != "*") {
        // Drop the index: the rest is what the entry holds.
        lines.push_back(line.substr(line.find('\t') + 1));
    }
    std::free(data);
    return lines;
}

class NiHSBufTest : public nitest::NiFixture {
  protected:
    void TearDown() override {
        unsetenv("QOR_NI_CACHE_DISABLED");
        unsetenv("NI_ADDR_POLICY");
        NiFixture::TearDown();
    }
    // The buffers made again: the IPv6 or the IPv4 host cache.
    void Remake(bool ipv6, unsigned entries = 100, unsigned valid = 0) {
        NiIHSBufRelease();
        NI_USE_IP_PROTO = ipv6 ? 6 : 2;
        ASSERT_EQ(NiIHSBufInit(entries, valid, 600, 600, valid, 600, 600), QOR_O_K);
    }
};

TEST_F(NiHSBufTest, StartLimitsAndSecondStart) {
    NiIHSBufRelease();
    ASSERT_EQ(NiIHSBufInit(100, 0, 86401, 1, 86400, 0, 0), QOR_O_K);
    const struct { unsigned kind, seconds; } cases[] = {{1, 86400}, {2, 86400}, {4, 1}};
    for (const auto &c : cases) {
        unsigned seconds = 0;
        ASSERT_EQ(NiIGetHBufTimeout(&seconds, c.kind), QOR_O_K);
        EXPECT_EQ(seconds, c.seconds) << c.kind;
    }
    NIHIMPL *host = mspHBufImpl;
    ErrClear();
    EXPECT_EQ(NiIHSBufInit(100, 0, 600, 600, 0, 600, 600), NIECALL);
    EXPECT_EQ(Detail(), "NiIHSBufInit: already initialized");
    EXPECT_EQ(mspHBufImpl, host);

    // Released: settings answer -24.
    NiIHSBufRelease();
    EXPECT_EQ(NiISetHBufTimeout(10, 1), NIECALL);
    EXPECT_EQ(Detail(), "NiISetHBufTimeout: not initialized");
    EXPECT_EQ(NiISetHBufEntry(0, "x", nullptr, 8, 0), NIECALL);
}

TEST_F(NiHSBufTest, CacheDisabledAsksTheSystemEveryTime) {
    for (bool ipv6 : {false, true}) {
        setenv("QOR_NI_CACHE_DISABLED", "1", 1);
        Remake(ipv6);
        NI_NODEADDR a;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(NiIGetNodeAddr("localhost", 0, &a, 0, tf), QOR_O_K);
        EXPECT_EQ(NiIGetNodeAddr("localhost", 0, &a, 1, tf), NIEHOST_UNKNOWN);
        EXPECT_TRUE(HostLines().empty()) << ipv6;
    }
}

TEST_F(NiHSBufTest, FrontEndChecks) {
    Remake(false);
    uint16_t port = 0;
    for (const char *text : {"80", "080"}) {
        ASSERT_EQ(NiIGetServNo(text, &port, 1, tf), QOR_O_K) << text; // no buffer needed
        EXPECT_EQ(port, SiHtoNs(80));
    }
    // Anything else goes to the service buffer: unknown there in mode 1.
    for (const char *text : {"80x", "70000"}) {
        ErrClear();
        EXPECT_EQ(NiIGetServNo(text, &port, 1, tf), NIESERV_UNKNOWN) << text;
        EXPECT_EQ(Detail(), "NiSrvLGetServNo: service name not cached");
    }

    char name[16];
    EXPECT_EQ(NiIGetHostName(nullptr, name, 9, 0, 0, tf), NIETOO_SMALL);
    ASSERT_EQ(NiIGetHostName(nullptr, name, 10, 0, 0, tf), QOR_O_K);
    EXPECT_STREQ(name, "localhost");
    // A failed lookup leaves the numeric text.
    NI_NODEADDR doc = Parse("192.0.2.1");
    EXPECT_EQ(NiIGetHostName(&doc, name, sizeof name, 0, 1, tf), NIEHOST_UNKNOWN);
    EXPECT_STREQ(name, "192.0.2.1");
    EXPECT_EQ(NiIGetServName(SiHtoNs(61234), name, sizeof name, 1, tf), NIESERV_UNKNOWN);
    EXPECT_STREQ(name, "61234");

    const struct {
        const char *host;
        int proto;
        bool ipv6;
        const char *detail;
    } refused[] = {
        {"::1", 2, true, "NiIGetNodeAddr: invalid IPv4 address passed (::1)"},
        {"127.0.0.1", 4, true, "NiIGetNodeAddr: invalid IPv6 address passed (127.0.0.1)"},
        {"::1", 0, false, "NiIGetNodeAddr: invalid address passed (::1) IPv6 not active"},
    };
    for (const auto &c : refused) {
        NI_USE_IP_PROTO = c.ipv6 ? 6 : 2;
        NI_NODEADDR a;
        EXPECT_EQ(NiIGetNodeAddr(c.host, c.proto, &a, 0, tf), NIEINVAL) << c.host;
        EXPECT_EQ(Detail(), c.detail);
    }
    // The loopback of "localhost" here is IPv4: IPv6 asked, ::1 given.
    NI_USE_IP_PROTO = 6;
    NI_NODEADDR lo;
    ASSERT_EQ(NiGetLoopbackAddr(&lo), QOR_O_K);
    ASSERT_TRUE(NiIIsIPv4Mapped(&lo));
    sitest::TraceCapture trace(1);
    NI_NODEADDR a;
    ASSERT_EQ(NiIGetNodeAddr(nullptr, 4, &a, 0, tf), QOR_O_K);
    EXPECT_EQ(Text(a), "::1");
    EXPECT_NE(trace.Text().find("default loopback address is IPv4 (127.0.0.1)"), std::string::npos);
}

// A text the system would read as a number beyond the port range names no
// service: no wrapped port from the lookup, none cached for the wrapped
// number, and a connect to it stops before a handle exists.
TEST_F(NiHSBufTest, NumbersBeyondThePortRangeAreUnknownServices) {
    Remake(false);
    for (const char *text : {"65536", "70000", "99999999999999999999", "-1", " 70000", "+65536"}) {
        uint16_t port = 7;
        EXPECT_EQ(NiIGetServNo(text, &port, 0, tf), NIESERV_UNKNOWN) << "'" << text << "'";
        EXPECT_EQ(port, 0) << text;
        EXPECT_EQ(NiPGetServByName(text, &port, tf, 1), NIESERV_UNKNOWN) << "'" << text << "'";
    }
    char name[NI_MAX_SERVNAME_LEN] = "";
    NiIGetServName(SiHtoNs(70000 % 65536), name, sizeof name, 0, tf);
    EXPECT_STRNE(name, "70000");

    NI_NODEADDR addr;
    uint16_t port = 0;
    EXPECT_EQ(NiStrToAddrAndPort("127.0.0.1:65536", &addr, nullptr, &port), NIESERV_UNKNOWN);
    ASSERT_EQ(NiStrToAddrAndPort("127.0.0.1:65535", &addr, nullptr, &port), QOR_O_K);
    EXPECT_EQ(port, 65535);
    NI_HDL hdl = 5;
    EXPECT_EQ(NiRawHandle("127.0.0.1", "70000", 1000, &hdl), NIESERV_UNKNOWN);
    EXPECT_EQ(hdl, -1);
    EXPECT_EQ(g_pActiveHdlList, nullptr) << "no handle was made to connect";
}

TEST_F(NiHSBufTest, IPv6CacheHitsMissesAndNegativeEntries) {
    Remake(true);
    ASSERT_EQ(NiISetHBufEntry(0, "Host.Example", "2001:db8::1", STAT_VALID_NAME, 0), QOR_O_K);
    NI_NODEADDR a;
    ASSERT_EQ(NiIGetNodeAddr("host.EXAMPLE", 0, &a, 1, tf), QOR_O_K); // letter case does not count
    EXPECT_EQ(Text(a), "2001:db8::1");

    // A negative entry answers within its 600 s without the system...
    ASSERT_EQ(NiISetHBufEntry(0, "neg.invalid", nullptr, STAT_UNKNOWN_NAME, 0), QOR_O_K);
    ErrClear();
    EXPECT_EQ(NiIGetNodeAddr("neg.invalid", 0, &a, 0, tf), NIEHOST_UNKNOWN);
    EXPECT_EQ(Detail(), "NiHL6CacheLookupNameToAddr: hostname cached as unknown");

    // A valid-entry timeout of 0 bypasses the table.
    ASSERT_EQ(NiISetHBufTimeout(0, 1), QOR_O_K);
    EXPECT_EQ(NiIGetNodeAddr("host.example", 0, &a, 1, tf), NIEHOST_UNKNOWN);
    EXPECT_EQ(Detail(), "NiHL6GetNodeAddr: hostname not cached");
    ASSERT_EQ(NiISetHBufTimeout(86400, 1), QOR_O_K);

    // A protocol asks the system even in buffer-only mode.
    ASSERT_EQ(NiISetHBufEntry(0, "localhost", "2001:db8::5", STAT_VALID_NAME, 0), QOR_O_K);
    ASSERT_EQ(NiIGetNodeAddr("localhost", 2, &a, 1, tf), QOR_O_K);
    EXPECT_EQ(Text(a), "127.0.0.1");
}

TEST_F(NiHSBufTest, IPv6CacheAsksTheSystemAgainAfterANegativeEntryExpired) {
    QOR_TEST_IN_LOOPBACK_NETWORK(); // the unknown name must reach no resolver
    Remake(true);
    ASSERT_EQ(
        NiISetHBufEntry(0, "neg.invalid", nullptr, STAT_UNKNOWN_NAME, static_cast<unsigned>(std::time(nullptr) - 700)),
        QOR_O_K);
    ErrClear();
    NI_NODEADDR a;
    EXPECT_EQ(NiIGetNodeAddr("neg.invalid", 0, &a, 0, tf), NIEHOST_UNKNOWN);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_SYSCALL), "getaddrinfo");
}

TEST_F(NiHSBufTest, IPv6CacheEvictsTheOldestAndKeepsFullNamesApart) {
    Remake(true, 3);
    auto now = static_cast<unsigned>(std::time(nullptr));
    ASSERT_EQ(NiISetHBufEntry(0, "a", "2001:db8::a", STAT_VALID_NAME, now), QOR_O_K);
    ASSERT_EQ(NiISetHBufEntry(0, "b", "2001:db8::b", STAT_VALID_NAME, now - 10), QOR_O_K);
    ASSERT_EQ(NiISetHBufEntry(0, "c", "2001:db8::c", STAT_VALID_NAME, now - 10), QOR_O_K);
    NI_NODEADDR a;
    ASSERT_EQ(NiIGetNodeAddr("localhost", 0, &a, 0, tf), QOR_O_K);
    // The oldest, the lowest slot among equals, made room.
    std::vector<std::string> expected = {"VALID\tA\t~\t2001:db8::a\ta", "VALID\tA\t127.0.0.1\t~\tlocalhost",
                                         "VALID\tA\t~\t2001:db8::c\tc"};
    EXPECT_EQ(HostLines(), expected);

    // A cached short name does not answer for a full name: the system's
    // answer becomes a further entry for the address.
    Remake(true);
    NI_NODEADDR lo = Parse("127.0.0.1");
    ASSERT_EQ(NiISetHBufEntry(0, "short", "127.0.0.1", STAT_VALID_ADDR, 0), QOR_O_K);
    char name[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(NiIGetHostName(&lo, name, sizeof name, 0, 1, tf), QOR_O_K);
    EXPECT_STREQ(name, "short");
    ASSERT_EQ(NiIGetHostName(&lo, name, sizeof name, 1, 0, tf), QOR_O_K);
    EXPECT_STRNE(name, "short");
    EXPECT_EQ(HostLines().size(), 2u);
}

TEST_F(NiHSBufTest, SetHostInvalidFreesEveryEntryOfTheName) {
    for (bool ipv6 : {true, false}) {
        Remake(ipv6);
        ASSERT_EQ(NiISetHBufEntry(0, "solo", "10.0.0.1", STAT_VALID_NAME, 0), QOR_O_K);
        EXPECT_EQ(NiISetHostInvalid("solo", tf), QOR_O_K);
        EXPECT_TRUE(HostLines().empty());
        EXPECT_EQ(NiISetHostInvalid("solo", tf), NIEHOST_UNKNOWN);
    }
    // Two entries of one name: the name's and the address's lookup.
    Remake(true);
    NI_NODEADDR a, lo = Parse("127.0.0.1");
    char name[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(NiIGetNodeAddr("localhost", 0, &a, 0, tf), QOR_O_K);
    ASSERT_EQ(NiIGetHostName(&lo, name, sizeof name, 0, 0, tf), QOR_O_K);
    ASSERT_EQ(HostLines().size(), 2u);
    EXPECT_EQ(NiISetHostInvalid("LOCALHOST", tf), QOR_O_K);
    EXPECT_TRUE(HostLines().empty());
}

TEST_F(NiHSBufTest, IPv4Cache) {
    Remake(false);
    // A full table of 100 empties itself when the 100th new name is written.
    NI_NODEADDR a;
    for (int i = 1; i <= 99; ++i) {
        std::string host = "10.0.0." + std::to_string(i);
        ASSERT_EQ(mspHBufImpl->getNodeAddr(host.c_str(), &a, 0, 0, tf), QOR_O_K);
    }
    EXPECT_EQ(HostLines().size(), 99u);
    ASSERT_EQ(mspHBufImpl->getNodeAddr("10.0.0.100", &a, 0, 0, tf), QOR_O_K);
    EXPECT_TRUE(HostLines().empty());

    // Names compare exactly; a name that is its own canonical name answers
    // the reverse lookup too.
    ASSERT_EQ(NiIGetNodeAddr("localhost", 0, &a, 0, tf), QOR_O_K);
    EXPECT_EQ(NiIGetNodeAddr("LOCALHOST", 0, &a, 1, tf), NIEHOST_UNKNOWN);
    NI_NODEADDR lo = Parse("127.0.0.1");
    char name[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(NiIGetHostName(&lo, name, sizeof name, 0, 1, tf), QOR_O_K);
    EXPECT_STREQ(name, "localhost");
    EXPECT_EQ(HostLines(), std::vector<std::string>{"VALID\tA\t127.0.0.1\t~\tlocalhost"});

    sitest::TraceCapture trace(1);
    NI_NODEADDR v6 = Parse("::1");
    EXPECT_EQ(mspHBufImpl->getHostName(&v6, name, sizeof name, 0, 0, tf), NIEINVAL);
    EXPECT_NE(trace.Text().find("NiHLGetHostName: implementation doesn't support IPv6"), std::string::npos);

    // Invalidating a middle entry moves the last one into the hole.
    Remake(false);
    for (const char *n : {"a", "b", "c", "d"})
        ASSERT_EQ(NiISetHBufEntry(0, n, ("10.0.0." + std::to_string(n[0] - 'a' + 1)).c_str(), STAT_VALID_NAME, 0),
                  QOR_O_K);
    ASSERT_EQ(NiISetHostInvalid("b", tf), QOR_O_K);
    std::vector<std::string> expected = {"VALID\tA\t10.0.0.1\t~\ta", "VALID\tA\t10.0.0.4\t~\td",
                                         "VALID\tA\t10.0.0.3\t~\tc"};
    EXPECT_EQ(HostLines(), expected);
}

TEST(NiAddrPolicy, ChoiceAndRules) {
    PREFPOL rules[NI_MAX_POLICY_RULES];
    int count = 0;
    const struct {
        const char *policy;
        std::vector<const char *> list;
        const char *chosen;
    } cases[] = {
        {"::ffff:0:0/96,10;::/0,40", {"127.0.0.1", "2001:db8::1"}, "2001:db8::1"},
        {"::ffff:0:0/96,10;::/0,40", {"2001:db8::1", "127.0.0.1"}, "2001:db8::1"},
        {"2001:db8::/32,5;::/0,30", {"2001:db8::1", "2001:db8::2"}, "2001:db8::2"},
        {"::/0,7", {"2001:db8::1", "2001:db8::2"}, "2001:db8::1"}, // equal precedence: the earlier
    };
    for (const auto &c : cases) {
        ASSERT_EQ(NiIReadAddrPolicy(c.policy, rules, &count, tf), QOR_O_K);
        std::vector<NI_NODEADDR> list;
        for (const char *t : c.list)
            list.push_back(Parse(t));
        NI_NODEADDR chosen = list[0];
        EXPECT_GE(NiIChoosePolicyAddr(list.data(), static_cast<unsigned>(list.size()), 0, rules, count, &chosen), 0);
        EXPECT_EQ(Text(chosen), c.chosen) << c.policy;
    }

    // Bad rules are skipped; a rule of 56 characters is refused with a warning.
    std::string longRule = "2001:db8:1234:5678:9abc:def0:1234:5678/128,100" + std::string(10, '0');
    ASSERT_EQ(longRule.size(), 56u);
    sitest::TraceCapture trace(1);
    ASSERT_EQ(NiIReadAddrPolicy(("::/129,1;::/0,1001;::/0;" + longRule + ";::1/128,3").c_str(), rules, &count, tf),
              QOR_O_K);
    EXPECT_EQ(count, 1);
    EXPECT_NE(trace.Text().find("policy rule '" + longRule + "' too long for buffer (56>55)"), std::string::npos);

    // 21 rules: the first 20 stay, the overflow is warned of.
    std::string many;
    for (int i = 0; i < 21; ++i)
        many += "2001:db8:" + std::to_string(i) + "::/48," + std::to_string(i) + ";";
    EXPECT_EQ(NiIReadAddrPolicy(many.c_str(), rules, &count, tf), NIEINVAL);
    EXPECT_EQ(count, NI_MAX_POLICY_RULES);
    EXPECT_NE(trace.Text().find("NI_ADDR_POLICY table overflow (20>=20)"), std::string::npos);
}

TEST_F(NiHSBufTest, SetHostEntryRefusesBadArguments) {
    std::string longName(NI_MAX_HOSTNAME_LEN, 'n');
    const struct {
        const char *name, *addr;
        unsigned state;
        bool ipv4Only; // refused by the IPv4 host buffer alone
    } cases[] = {
        {longName.c_str(), "10.0.0.1", STAT_VALID_NAME, false}, // name does not fit an entry
        {"a", "1.2.3", STAT_VALID_NAME, false},                 // address text shorter than 7
        {"a", "10.0.0.x", STAT_VALID_NAME, false},              // address text that does not read
        {"a", "10.0.0.1", 3, false},                            // no entry state
        {"a", "10.0.0.1", 13, false},                           // beyond the states
        {"a", "2001:db8::1", STAT_VALID_NAME, true},            // IPv6 address
    };
    for (bool ipv6 : {false, true}) {
        Remake(ipv6);
        for (const auto &c : cases)
            EXPECT_EQ(NiISetHBufEntry(0, c.name, c.addr, c.state, 0), c.ipv4Only && ipv6 ? QOR_O_K : NIEINVAL)
                << c.addr << " " << c.state << " " << ipv6;
        EXPECT_EQ(HostLines().size(), ipv6 ? 1u : 0u);
    }
}

// What setHostEntry writes is traced in order, and an unknown address
// drops the name it was given.
TEST_F(NiHSBufTest, SetHostEntryTracesWhatItWrites) {
    for (bool ipv6 : {false, true}) {
        Remake(ipv6);
        sitest::TraceCapture trace(3);
        ASSERT_EQ(NiISetHBufEntry(0, "gone", "10.0.0.9", STAT_UNKNOWN_ADDR, 0), QOR_O_K);
        std::string text = trace.Text();
        size_t at = 0;
        for (const char *line : {"set timestamp to '", "set address to '10.0.0.9'", "set hostname to 'gone'",
                                 "set EntryType to '1 = STAT_UNKNOWN_ADDR'", "invalidate hostname"}) {
            at = text.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << " " << ipv6;
        }
        EXPECT_EQ(text.find("invalidate IP address"), std::string::npos);
        EXPECT_EQ(HostLines(), std::vector<std::string>{"UNKNOWN\t \t10.0.0.9\t~\t-"}) << ipv6;
    }
}

// The IPv4 host buffer and the service buffer share their table work; each
// still writes its lines under its own names.
TEST_F(NiHSBufTest, RoundRobinBuffersWriteTheirOwnLines) {
    sitest::TraceCapture trace(2);
    Remake(false, 2);
    NI_NODEADDR a;
    for (const char *host : {"10.0.0.1", "10.0.0.2"})
        ASSERT_EQ(mspHBufImpl->getNodeAddr(host, &a, 0, 0, tf), QOR_O_K);
    uint16_t port = 0;
    for (const char *serv : {"qordp01", "qordp02"})
        ASSERT_EQ(NiIGetServNo(serv, &port, 0, tf), QOR_O_K);
    ASSERT_EQ(NiIHSBufFlush(), QOR_O_K);
    ASSERT_EQ(NiISetHSBufIndexSize(0), QOR_O_K);
    std::string text = trace.Text();
    for (const char *line :
         {"NiHLInit: alloc host buf (2 entries)\n", "NiSrvLInit: alloc serv bufs (2 entries)\n",
          "NiHLGetNodeAddr: hostbuf overflow\n", "NiSrvLGetServNo: servbuf overflow\n", "NiHLFlush: cache flushed\n",
          "NiSrvLFlush: service cache flushed\n", "NiHLInit: disable host buf\n", "NiSrvLInit: disable serv bufs\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(NiHSBufTest, ComputedServices) {
    const struct {
        const char *text;
        int ok;
    } names[] = {{"qordp00", 1}, {"qorgw99", 1},  {"qordp42s", 1}, {"3200", 1}, {"3399", 1}, {"4700", 1}, {"4899", 1},
                 {"qordp4", 0},  {"qordp00x", 0}, {"QORDP00", 0},  {"3400", 0}, {"4900", 0}, {"03200", 0}};
    for (const auto &c : names)
        EXPECT_EQ(NiIQorServNameCheck(c.text), c.ok) << c.text;
    const struct {
        const char *name;
        unsigned port;
    } numbers[] = {{"qordp00", 3200}, {"qorgw99", 3399}, {"qordp01s", 4701}, {"qorgw01s", 4801}};
    for (const auto &c : numbers) {
        uint16_t port = 0;
        ASSERT_EQ(NiIGetCalcNetServNoForServName(c.name, &port), 1) << c.name;
        EXPECT_EQ(SiNtoHs(port), c.port);
    }
    const struct {
        unsigned port, bufLen;
        const char *name;
    } texts[] = {{3200, 32, "qordp00"}, {4899, 32, "qorgw99s"}, {3400, 32, nullptr}, {4700, 9, nullptr}};
    for (const auto &c : texts) {
        char buf[32] = "";
        EXPECT_EQ(NiIGetCalcServNameForNetServNo(SiHtoNs(static_cast<uint16_t>(c.port)), buf, c.bufLen),
                  c.name != nullptr ? 1 : 0)
            << c.port;
        EXPECT_STREQ(buf, c.name != nullptr ? c.name : "");
    }

    Remake(false);
    // An unknown computed name gets its number and is stored as valid.
    uint16_t port = 0;
    ASSERT_EQ(NiIGetServNo("qordp05", &port, 0, tf), QOR_O_K);
    EXPECT_EQ(SiNtoHs(port), 3205);
    ASSERT_EQ(NiIGetServNo("qordp05", &port, 1, tf), QOR_O_K);
    // An unknown port is stored as unknown and then answered without the system.
    uint16_t unknown = SiHtoNs(61234);
    char name[32];
    EXPECT_EQ(NiIGetServName(unknown, name, sizeof name, 0, tf), NIESERV_UNKNOWN);
    ErrClear();
    EXPECT_EQ(NiIGetServName(unknown, name, sizeof name, 0, tf), NIESERV_UNKNOWN);
    EXPECT_EQ(Detail(), "NiSrvLGetServName: service '61234' cached as unknown");
    // 32 characters: not cached, -3 at once in buffer-only mode.
    std::string longName(32, 's');
    EXPECT_EQ(NiIGetServNo(longName.c_str(), &port, 1, tf), NIESERV_UNKNOWN);
    EXPECT_EQ(Detail(), "NiSrvLGetServNo: service name too long for buffer");
    // A computed name that does not fit is stored all the same.
    EXPECT_EQ(NiIGetServName(SiHtoNs(3206), name, 5, 0, tf), NIETOO_SMALL);
    ASSERT_EQ(NiIGetServName(SiHtoNs(3206), name, sizeof name, 1, tf), QOR_O_K);
    EXPECT_STREQ(name, "qordp06");
    // The raw print refuses the first service entry.
    std::vector<char> buf(65536);
    int len = static_cast<int>(buf.size());
    unsigned char done = 0;
    EXPECT_EQ(NiHBufPrintBufInternal(buf.data(), &len, &done, 3), NIEINVAL);
}

TEST_F(NiHSBufTest, PrintHeadersAndShortBuffers) {
    const struct {
        bool ipv6;
        unsigned mode;
        size_t dashes;
        const char *title;
    } cases[] = {
        {true, 3, 91, "#   status  Addr Name Raw address IPv4    IPv6                                     hostname"},
        {true, 2, 62, "#   status  t address IPv4/IPv6                       hostname"},
        {false, 3, 50, "#   status  Addr Name Raw address IPv4    hostname"},
        {false, 2, 45, "#   status  t address IPv4    hostname"},
    };
    for (const auto &c : cases) {
        Remake(c.ipv6);
        std::string dashes(c.dashes, '-');
        std::string serv(39, '-');
        EXPECT_EQ(Print(c.mode), dashes + "\n" + c.title + "\n" + dashes + "\n\n" + serv +
                                     "\n#   status  port        service\n" + serv + "\n");
    }
    char buf[50];
    int len = 50;
    unsigned char done = 7;
    ASSERT_EQ(NiHBufPrintBuf(buf, &len, &done), QOR_O_K);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(NIHSIMPL::iClockDiff(65536000u - 1000, 1000), 2000u);
}

TEST_F(NiHSBufTest, ResolutionInterface) {
    NI_NODEADDR a;
    std::string name255(255, 'a'), name256(256, 'a');
    EXPECT_NE(NiHostToAddr(name255.c_str(), &a), NIEINVAL);
    EXPECT_EQ(NiHostToAddr(name256.c_str(), &a), NIEINVAL);
    ErrClear();
    {
        sitest::TraceCapture trace(2); // a route string is traced with its password masked
        EXPECT_EQ(NiHostToAddr("/H/x/P/secret", &a), NIEHOST_UNKNOWN);
        EXPECT_NE(trace.Text().find("NiHostToAddr: hostname  '/H/x/P/***' unknown"), std::string::npos) << trace.Text();
    }
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "");
    for (int proto : {1, 8})
        EXPECT_EQ(NiHostToAddr2("localhost", proto, &a), NIEINVAL) << proto;

    NI_NODEADDR *list = nullptr;
    unsigned size = 7;
    EXPECT_EQ(NiHostToAddr3("127.0.0.1", NI_PROTO_FAM_IPv6, &list, &size), NIEHOST_UNKNOWN);
    EXPECT_EQ(Detail(), "NiHostToAddr3: no IP address available");
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(NiHostToAddr3("127.0.0.1", 0, &list, &size), NIEINVAL); // the list is still set
    std::free(list);
    list = nullptr;
    ASSERT_EQ(NiHostToAddr3(nullptr, 0, &list, &size), QOR_O_K);
    EXPECT_GE(size, 1u);
    std::free(list);

    NI_NODEADDR first, second;
    ASSERT_EQ(NiGetLoopbackAddr(&first), QOR_O_K);
    ASSERT_EQ(NiGetLoopbackAddr(&second), QOR_O_K);
    EXPECT_EQ(Text(first), Text(second));

    uint16_t no = 0;
    EXPECT_EQ(NiServToNo(std::string(32, 'x').c_str(), &no), NIEINVAL);
    ASSERT_EQ(NiServToNo("3200", &no), QOR_O_K);
    EXPECT_EQ(no, 3200);
    char serv[32];
    ASSERT_EQ(NiNoToServ2(80, serv, sizeof serv), QOR_O_K);
    EXPECT_STREQ(serv, "http");

    char host[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    char mine[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(NiMyHostName(mine, sizeof mine), QOR_O_K);
    EXPECT_STREQ(mine, host);
    // The own name's canonical form: without a "." there is no domain.
    char *domain = reinterpret_cast<char *>(1);
    int rc = NiGetOwnFQDN(mine, sizeof mine, &domain);
    if (rc == QOR_O_K) {
        const char *dot = std::strchr(mine, '.');
        EXPECT_EQ(domain, dot != nullptr ? dot + 1 : nullptr);
        std::string full = mine;
        char cut[NI_MAX_HOSTNAME_LEN];
        EXPECT_EQ(NiGetOwnFQDN(cut, static_cast<int>(full.size()), nullptr), NIETOO_SMALL);
        EXPECT_EQ(std::string(cut), full.substr(0, full.size() - 1));
    }
}

int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

TEST_F(NiHSBufTest, OwnAddressVerification) {
    const int descriptors = OpenDescriptors();
    std::string name256(256, 'a');
    EXPECT_EQ(NiMyAddrVerify(name256.c_str(), 2000, nullptr), NIEINVAL);
    EXPECT_EQ(NiMyAddrCheck(name256.c_str(), nullptr), NIEINVAL);
    // The strict form refuses a loopback address; the simple one only
    // needs a listen socket on it.
    ErrClear();
    EXPECT_EQ(NiMyAddrVerify("localhost", 2000, nullptr), NIEMYHOST_VERIFY);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "verify own hostname 'localhost' failed");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIMyAddrVerify");
    NI_NODEADDR a;
    ASSERT_EQ(NiMyAddrCheck("localhost", &a), QOR_O_K);
    EXPECT_TRUE(NiIIsLoopback(&a));
    EXPECT_EQ(NiMyAddrCheck(nullptr, nullptr), QOR_O_K);

    // An address of one of this host's interfaces passes the strict form:
    // a connection to itself is made and accepted.
    NI_NODEADDR list[64];
    unsigned count = 0;
    ASSERT_EQ(NiPGetNodeAddrList(list, nullptr, 64, 0, &count), 0);
    const NI_NODEADDR *own = nullptr;
    for (unsigned i = 0; i < std::min(count, 64u) && own == nullptr; ++i)
        if (!NiIIsLoopback(&list[i]) && NiIIsIPv4Mapped(&list[i]))
            own = &list[i];
    if (own != nullptr) {
        NI_NODEADDR got{};
        ASSERT_EQ(NiMyAddrVerify(Text(*own).c_str(), 5000, &got), QOR_O_K) << Text(*own);
        EXPECT_EQ(Text(got), Text(*own));
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(NiHSBufTest, OwnAddressCheckOfAnUnknownName) {
    QOR_TEST_IN_LOOPBACK_NETWORK(); // the unknown name must reach no resolver
    EXPECT_EQ(NiMyAddrCheck("no-such-host.invalid", nullptr), NIEHOST_UNKNOWN);
}

TEST(NiHSBufThreads, LookupsFlushesAndSizeChanges) {
    ASSERT_EQ(ThrProcInit(), 0);
    ASSERT_EQ(NiInit(), QOR_O_K);
    for (bool ipv6 : {false, true}) {
        NiIHSBufRelease();
        NI_USE_IP_PROTO = ipv6 ? 6 : 2;
        ASSERT_EQ(NiIHSBufInit(16, 0, 600, 600, 0, 600, 600), QOR_O_K);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    NI_NODEADDR a;
                    std::string host = "10.1." + std::to_string(t) + "." + std::to_string(i % 40);
                    if (mspHBufImpl->getNodeAddr(host.c_str(), &a, 0, 0, tf) != QOR_O_K || Text(a) != host)
                        ++wrong;
                    uint16_t port;
                    if (NiIGetServNo("qordp07", &port, 0, tf) != QOR_O_K)
                        ++wrong;
                    char name[NI_MAX_HOSTNAME_LEN];
                    NiIGetHostName(&a, name, sizeof name, 0, 1, tf);
                }
            });
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                NiIHSBufFlush();
                NiISetHSBufIndexSize(8 + i % 16);
                char buf[8192];
                int len = sizeof buf;
                unsigned char done;
                NiHBufPrintBuf(buf, &len, &done);
            }
        });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(wrong, 0) << ipv6;
    }
    NiExit();
}

} // namespace

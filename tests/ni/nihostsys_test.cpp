// The system's name services: host and service lookups against getent,
// their error records, the interface list against getifaddrs and the IPv6
// interface file, the own name and process id.
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ni/ni_support.h"

namespace {

using nitest::Detail;

// The standard output of a shell command.
std::string Shell(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    // A command that cannot be started gives an empty text. The exit status is not looked at
    // either, so empty output is the callers' only sign that nothing was found.
    if (p == nullptr)
        return out;
    char buf[512];
    // A line longer than the buffer arrives in pieces, which the appending joins again unchanged.
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

using nitest::Text;

// The distinct addresses getent lists for a name, in its order.
std::vector<std::string> GetentAddrs(const std::string &host) {
    std::vector<std::string> addrs;
    std::istringstream in(Shell("getent ahosts " + host));
    std::string addr, rest;
    // getent ahosts prints an address once for each socket type, so the same one usually comes
    // three times. The first word is the address and getline swallows the rest. Searching the
    // vector drops repeats but keeps the order, which the lookup test compares.
    while (in >> addr && std::getline(in, rest))
        if (std::find(addrs.begin(), addrs.end(), addr) == addrs.end())
            addrs.push_back(addr);
    return addrs;
}

// The host's interface addresses as getifaddrs sees them, IPv4 mapped,
// with their up flags.
std::map<std::string, bool> IfAddrs(bool ipv6, bool linkLocal) {
    std::map<std::string, bool> out;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return out;
    for (ifaddrs *i = all; i != nullptr; i = i->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null pointer here.
        if (i->ifa_addr == nullptr)
            continue;
        // Starts from the IPv4 any address, so an IPv4 address needs only its four bytes put at
        // offset 12 to be in mapped form. An IPv6 address overwrites all 16.
        NI_NODEADDR a = NI_ADDR_ANY_I4_INIT;
        if (i->ifa_addr->sa_family == AF_INET)
            std::memcpy(a.addr + 12, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, 4);
        else if (i->ifa_addr->sa_family == AF_INET6 && ipv6)
            std::memcpy(a.addr, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, 16);
        else
            continue;
        if (!linkLocal && NiIsAddrLinkLocal(&a) == 1)
            continue;
        // The IPv6 file has no flags: its addresses count as up.
        out[Text(a)] = (i->ifa_flags & IFF_UP) != 0 || !NiIIsIPv4Mapped(&a);
    }
    freeifaddrs(all);
    return out;
}

class NiHostSysTest : public nitest::NiFixture {
  protected:
    // The base teardown comes last, after the globals have their usual values again.
    void TearDown() override {
        // A test may have pointed this at the text of a local string that is gone by now, so it is
        // reset before anything reads it again.
        niIPv6IfFile = "/proc/net/if_inet6";
        niTraceMask = savedTraceMask_; // later tests see the library's switches
        NiFixture::TearDown();
    }
    // IPv6 in use or not, as the library decides it at its start.
    void UseIPv6(bool on) { NI_USE_IP_PROTO = on ? 6 : 2; }

  private:
    // Read while the fixture object is built, thus before any SetUp runs.
    const uint64_t savedTraceMask_ = niTraceMask;
};

TEST_F(NiHostSysTest, HostByNameListsWhatGetentLists) {
    // getent asks the same system resolver, so the test holds on hosts that list localhost as
    // IPv4, IPv6 or both.
    std::vector<std::string> expected = GetentAddrs("localhost");
    ASSERT_FALSE(expected.empty());
    NI_NODEADDR list[16];
    // The count is the capacity on the way in and the number of addresses found on the way out.
    unsigned count = 16;
    char canon[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(NiPGetHostByName("localhost", 0, 0, list, &count, canon, sizeof canon, tf), QOR_O_K);
    std::vector<std::string> got;
    for (unsigned i = 0; i < count; ++i)
        got.push_back(Text(list[i]));
    // Compared as ordered lists: the lookup has to keep the resolver's order and drop repeats as
    // GetentAddrs does.
    EXPECT_EQ(got, expected);
    EXPECT_STREQ(canon, "localhost");

    // One place short: -7 with the full count, the first ones stored.
    NI_NODEADDR few[16];
    // With a single expected address the capacity is 0 and the loop below compares nothing; the
    // code and the full count are still checked.
    count = static_cast<unsigned>(expected.size() - 1);
    EXPECT_EQ(NiPGetHostByName("localhost", 0, 0, few, &count, nullptr, 0, tf), NIETOO_SMALL);
    EXPECT_EQ(count, expected.size());
    // Written as i + 1 < size so that no unsigned subtraction is needed.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ(Text(few[i]), expected[i]);

    // Numeric texts only with the numeric flag; IPv6 results skipped with IPv4 only.
    count = 16;
    EXPECT_EQ(NiPGetHostByName("::1", 0, 1, list, &count, nullptr, 0, tf), QOR_O_K);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Text(list[0]), "::1");
    count = 16;
    // The third argument admits only numeric texts, so a name fails even though the system knows
    // it.
    EXPECT_NE(NiPGetHostByName("localhost", 0, 1, list, &count, nullptr, 0, tf), QOR_O_K);
    count = 16;
    // The second argument limits the result to IPv4, which leaves nothing for an IPv6 literal, and
    // an empty result is a failure.
    EXPECT_NE(NiPGetHostByName("::1", 1, 1, list, &count, nullptr, 0, tf), QOR_O_K);
}

TEST_F(NiHostSysTest, UnknownHostIsRecordedWithItsName) {
    QOR_TEST_IN_LOOPBACK_NETWORK(); // the unknown name must reach no resolver
    NI_NODEADDR list[4];
    unsigned count = 4;
    // Clears the error record so that the fields read below can only come from this lookup.
    ErrClear();
    int rc = NiPGetHostByName("no-such-host.invalid", 0, 0, list, &count, nullptr, 0, tf);
    ASSERT_EQ(rc, NIEHOST_UNKNOWN);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "hostname 'no-such-host.invalid' unknown");
    EXPECT_EQ(Detail(), "NiPGetHostByName: 'no-such-host.invalid' not found");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_SYSCALL), "getaddrinfo");

    // A name longer than any host name is no name: unknown, and quoted in part.
    std::string longName(400, 'a');
    count = 4;
    EXPECT_EQ(NiPGetHostByName(longName.c_str(), 0, 0, list, &count, nullptr, 0, tf), NIEHOST_UNKNOWN);
    // Only the first 60 of the 400 characters are quoted.
    EXPECT_EQ(Detail(), "NiPGetHostByName: '" + longName.substr(0, 60) + "' not found");
}

TEST_F(NiHostSysTest, HostByAddr) {
    char name[NI_MAX_HOSTNAME_LEN];
    NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
    std::istringstream hosts(Shell("getent hosts 127.0.0.1"));
    std::string addr, expected;
    // getent hosts prints the address, then the main name, then any aliases; the second word is
    // the one the lookup must return.
    ASSERT_TRUE(hosts >> addr >> expected);
    ASSERT_EQ(NiPGetHostByAddr(&lo, 0, name, sizeof name, tf), QOR_O_K);
    EXPECT_EQ(name, expected);

    // With the second argument 1 the address is written as numeric text instead of being looked up
    // as a name.
    ASSERT_EQ(NiPGetHostByAddr(&NI_ADDR_LOCAL_I6_INIT, 1, name, sizeof name, tf), QOR_O_K);
    EXPECT_STREQ(name, "::1");
    // Too small: -7 without a record, the buffer as it was.
    std::strcpy(name, "before");
    ErrClear();
    // Three bytes hold "::1" but not its NUL, so this is short by exactly one.
    EXPECT_EQ(NiPGetHostByAddr(&NI_ADDR_LOCAL_I6_INIT, 1, name, 3, tf), NIETOO_SMALL);
    EXPECT_STREQ(name, "before");
    // The record was cleared just before, so an empty return code field proves that nothing was
    // recorded.
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "");
}

TEST_F(NiHostSysTest, ServicesAgainstGetent) {
    std::istringstream http(Shell("getent services http/tcp"));
    std::string serv, portProto;
    ASSERT_TRUE(http >> serv >> portProto);
    uint16_t port = 0;
    ASSERT_EQ(NiPGetServByName("http", &port, tf, 1), QOR_O_K);
    // The second word looks like "80/tcp" and stoi stops at the slash, giving 80. The library
    // returns the port in network order, hence the conversion.
    EXPECT_EQ(SiNtoHs(port), std::stoi(portProto));

    char name[NI_MAX_SERVNAME_LEN];
    // The port goes back in as it came out, still in network order.
    ASSERT_EQ(NiPGetServByPort(port, name, sizeof name, tf, 1), QOR_O_K);
    EXPECT_STREQ(name, "http");
    // "http" needs five bytes with its NUL, one more than offered.
    EXPECT_EQ(NiPGetServByPort(port, name, 4, tf, 1), NIETOO_SMALL);

    // A port without a service: -3, recorded only when the caller asks.
    uint16_t unnamed = 0;
    for (int p = 65000; p > 60000 && unnamed == 0; --p)
        if (Shell("getent services " + std::to_string(p) + "/tcp").empty())
            unnamed = SiHtoNs(static_cast<uint16_t>(p));
    ASSERT_NE(unnamed, 0);
    ErrClear();
    EXPECT_EQ(NiPGetServByPort(unnamed, name, sizeof name, tf, 0), NIESERV_UNKNOWN);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "");
    EXPECT_EQ(NiPGetServByPort(unnamed, name, sizeof name, tf, 1), NIESERV_UNKNOWN);
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_ERROR)), "service '" + std::to_string(SiNtoHs(unnamed)) + "' unknown");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_SYSCALL), "getnameinfo");

    ErrClear();
    // Looking up by name follows the same rule: the last argument decides whether a failure is
    // recorded, and the return code is the same either way.
    EXPECT_EQ(NiPGetServByName("no-such-service", &port, tf, 0), NIESERV_UNKNOWN);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "");
    EXPECT_EQ(NiPGetServByName("no-such-service", &port, tf, 1), NIESERV_UNKNOWN);
    EXPECT_EQ(Detail(), "NiPGetServByName: 'no-such-service' not found");
}

TEST_F(NiHostSysTest, NodeAddrListAgainstGetifaddrs) {
    // Runs all four combinations of IPv6 in use and link-local addresses wanted, each against a
    // list built by IfAddrs with the same two choices.
    for (bool ipv6 : {false, true}) {
        UseIPv6(ipv6);
        for (unsigned char linkLocal : {0, 1}) {
            std::map<std::string, bool> expected = IfAddrs(ipv6, linkLocal == 1);
            NI_NODEADDR list[64];
            unsigned char up[64];
            unsigned count = 0;
            ASSERT_EQ(NiPGetNodeAddrList(list, up, 64, linkLocal, &count), QOR_O_K);
            // A map makes the comparison independent of the order and merges an address found on
            // two interfaces, as IfAddrs does.
            std::map<std::string, bool> got;
            for (unsigned i = 0; i < count; ++i)
                got[Text(list[i])] = up[i] == 1;
            EXPECT_EQ(got, expected) << "ipv6 " << ipv6 << " link-local " << int(linkLocal);

            // Without up flags only the interfaces that are up.
            std::set<std::string> upOnly, listed;
            for (const auto &e : expected)
                if (e.second)
                    upOnly.insert(e.first);
            ASSERT_EQ(NiPGetNodeAddrList(list, nullptr, 64, linkLocal, &count), QOR_O_K);
            for (unsigned i = 0; i < count; ++i)
                listed.insert(Text(list[i]));
            EXPECT_EQ(listed, upOnly);

            // Capacity 1: one stored, all counted.
            unsigned full = count;
            NI_NODEADDR one[1];
            // Unlike the host lookup, a list that is too short is no error here. A caller sees it
            // only by comparing the count with the capacity.
            ASSERT_EQ(NiPGetNodeAddrList(one, nullptr, 1, linkLocal, &count), QOR_O_K);
            EXPECT_EQ(count, full);
        }
    }
}

TEST_F(NiHostSysTest, IPv6FileReadOnlyWhileIPv6IsInUse) {
    std::string path = dir / "if_inet6";
    // Two of the lines are malformed, one by its words and one by its length, and a good line
    // follows them to show that reading goes on. The temporary stream is closed at the end of the
    // statement, so the file is complete before the library opens it.
    std::ofstream(path) << "20010db8000000000000000000000099 05 40 00 80 averyveryverylonginterfacename\n"
                        << "fe800000000000000000000000000099 05 40 20 80 eth9\n"
                        << "not a line of the file\n"
                        << std::string(600, 'f') << "\n"
                        << "20010db8000000000000000000000098 05 40 00 80 eth9\n";
    // Only the pointer is stored, so the string has to stay alive and unchanged while the lists
    // are read.
    niIPv6IfFile = path.c_str();
    // The first row asks for link-local addresses with IPv6 off and must get nothing from the
    // file. In the last row the library's own switch outweighs the caller's wish, so fe80::99
    // disappears again.
    const struct {
        bool ipv6;
        unsigned char linkLocal;
        int suppress;
        std::set<std::string> fromFile;
    } cases[] = {
        {false, 1, 0, {}},
        {true, 0, 0, {"2001:db8::99", "2001:db8::98"}},
        {true, 1, 0, {"2001:db8::99", "fe80::99", "2001:db8::98"}},
        {true, 1, 2, {"2001:db8::99", "2001:db8::98"}}, // the library suppresses link-local addresses
    };
    for (const auto &c : cases) {
        UseIPv6(c.ipv6);
        niHandleLinkLocalAddr = c.suppress;
        NI_NODEADDR list[64];
        unsigned count = 0;
        ASSERT_EQ(NiPGetNodeAddrList(list, nullptr, 64, c.linkLocal, &count), QOR_O_K);
        std::set<std::string> v6;
        for (unsigned i = 0; i < count; ++i)
            if (!NiIIsIPv4Mapped(&list[i]))
                v6.insert(Text(list[i]));
        EXPECT_EQ(v6, c.fromFile) << c.ipv6 << int(c.linkLocal) << c.suppress;
    }
    // The teardown of this class does not touch this switch, so it is put back here.
    niHandleLinkLocalAddr = 0;
}

TEST(NiPParseIPv6Line, Lines) {
    // A good line has 32 hex digits, four number fields and a name. The fields may have one digit
    // or two, while a shorter address or a missing name refuses the line.
    const struct {
        const char *line;
        bool ok;
        const char *addr, *name;
    } cases[] = {
        {"00000000000000000000000000000001 01 80 10 80       lo\n", true, "::1", "lo"},
        {"fe8000000000000000fc00fffe000001 04 40 20 80     eth0\n", true, "fe80::fc:ff:fe00:1", "eth0"},
        // Names longer than an interface name are cut to 16 characters.
        {"20010db8000000000000000000000001 1 40 0 80 abcdefghijklmnopqrstuvwxyz\n", true, "2001:db8::1",
         "abcdefghijklmnop"},
        {"20010db8000000000000000000000001 1 40 0 80\n", false, nullptr, nullptr},
        {"20010db8 1 40 0 80 eth0\n", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        NI_NODEADDR addr;
        char name[NI_IFNAME_LEN];
        ASSERT_EQ(NiPParseIPv6Line(c.line, &addr, name), c.ok) << c.line;
        // For a refused line the outputs are not looked at, so nothing is promised about their
        // contents.
        if (c.ok) {
            EXPECT_EQ(Text(addr), c.addr);
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST_F(NiHostSysTest, OwnNameAndProcessId) {
    char name[NI_MAX_HOSTNAME_LEN];
    ASSERT_EQ(NiPMyHostName(name, sizeof name), QOR_O_K);
    // print ends its output with a newline, so one is added to the name before comparing.
    EXPECT_EQ(std::string(name) + "\n", Shell("python3 -c 'import socket; print(socket.gethostname())'"));
    ErrClear();
    // One byte has room for the NUL alone, so the system call fails, and the record must name it.
    EXPECT_EQ(NiPMyHostName(name, 1), NIEINTERN);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_SYSCALL), "gethostname");
    int pid = 0;
    ASSERT_EQ(NiPGetPid(&pid), QOR_O_K);
    EXPECT_EQ(pid, getpid());

    NI_MACADDR macs[16];
    unsigned count = 0;
    ASSERT_EQ(NiPGetMacAddrList(macs, 16, &count), QOR_O_K);
    // The count may exceed the 16 places given, so the loop is bounded by both. Six zero bytes are
    // what a loopback interface reports as its hardware address, and such an entry must not be
    // listed.
    for (unsigned i = 0; i < count && i < 16; ++i)
        EXPECT_NE(std::count(macs[i].addr, macs[i].addr + 6, 0), 6);
}

} // namespace

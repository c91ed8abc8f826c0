// Host and service texts: splitting, brackets, the wildcard host, names
// resolved through the system (only "localhost", numeric literals, names
// under ".invalid", looked up where no resolver answers, and /etc/services), and the distance of two hosts.
#include <arpa/inet.h>
#include <netdb.h>

#include "ni/ni_support.h"

namespace {

using nitest::Detail;

// inet_pton writes the 16 bytes in network order, the layout in which the tests compare addresses,
// and returns 1 only for a valid text.
NI_NODEADDR V6(const char *text) {
    NI_NODEADDR a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, a.addr), 1);
    return a;
}

using nitest::Same;

bool IsLoopback(const NI_NODEADDR &a) {
    return Same(a, NI_ADDR_LOCAL_I6_INIT) || (NiIIsIPv4Mapped(&a) && a.addr[12] == 127);
}

// IPv6 texts name hosts only while IPv6 is in use.
struct IPv6InUse {
    // Initialized before the constructor body changes the global, so it holds the earlier value.
    // The destructor puts that back even when a failed ASSERT leaves the test early.
    uint32_t saved = NI_USE_IP_PROTO;
    IPv6InUse() { NI_USE_IP_PROTO = 6; }
    ~IPv6InUse() { NI_USE_IP_PROTO = saved; }
};

TEST(NiStrToAddrAndPort, SplitsHostAndService) {
    IPv6InUse ipv6;
    NI_NODEADDR addr;
    uint16_t port = 1;
    ASSERT_EQ(NiStrToAddrAndPort("localhost:3200", &addr, nullptr, &port), QOR_O_K) << Detail();
    EXPECT_TRUE(IsLoopback(addr));
    EXPECT_EQ(port, 3200);

    // The port still holds 3200 from the call before, so the 0 below shows that a text without a
    // service resets it.
    ASSERT_EQ(NiStrToAddrAndPort("fe80::1", &addr, nullptr, &port), QOR_O_K) << Detail();
    EXPECT_TRUE(Same(addr, V6("fe80::1")));
    EXPECT_EQ(port, 0); // two or more colons: a bare address, no service

    // The brackets mark where the address ends, so the colon after them can introduce a service.
    ASSERT_EQ(NiStrToAddrAndPort("[fe80::1]:3200", &addr, nullptr, &port), QOR_O_K) << Detail();
    EXPECT_TRUE(Same(addr, V6("fe80::1")));
    EXPECT_EQ(port, 3200);

    ASSERT_EQ(NiStrToAddrAndPort("[::1]", &addr, nullptr, &port), QOR_O_K) << Detail();
    EXPECT_TRUE(Same(addr, NI_ADDR_LOCAL_I6_INIT));
    EXPECT_EQ(port, 0);

    servent *http = getservbyname("http", "tcp");
    ASSERT_NE(http, nullptr);
    NI_NODEADDR mask;
    ASSERT_EQ(NiStrToAddrAndPort("10.0.0.0/8:http", &addr, &mask, &port), QOR_O_K) << Detail();
    // s_port is in network order inside an int, while the parser returns host order; hence the
    // narrowing and the ntohs.
    EXPECT_EQ(port, ntohs(static_cast<uint16_t>(http->s_port)));
    EXPECT_TRUE(Same(mask, nitest::Mask4(8)));

    // A name with a mask stands for exactly its address.
    ASSERT_EQ(NiStrToAddrAndPort("localhost", &addr, &mask, nullptr), QOR_O_K) << Detail();
    EXPECT_TRUE(IsLoopback(addr));
    // All 128 bits set, so a match against this mask compares the whole address.
    for (unsigned char b : mask.addr)
        EXPECT_EQ(b, 0xFF);
}

TEST(NiStrToAddrAndPort, Refusals) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"[fe80::1]x", "NiStrToAddrAndPort: invalid service in '[fe80::1]x'"},
        {"fe80::1]", "NiStrToAddrAndPort: invalid square brackets in 'fe80::1]'"},
        {"", "NiStrToAddrAndPort: invalid string length of '' (0)"},
        {"*", "NiStrToAddrAndPort: wildcard host '*'"},
        {"*:80", "NiStrToAddrAndPort: wildcard host '*:80'"},
    };
    // No mask is passed here and the wildcard rows are refused; the wildcard test below passes one
    // and gets an address.
    for (const auto &c : cases) {
        NI_NODEADDR addr;
        EXPECT_EQ(NiStrToAddrAndPort(c.text, &addr, nullptr, nullptr), NIEINVAL) << c.text;
        EXPECT_EQ(Detail(), c.message);
    }
    // Of these 290 characters the message quotes the first 100, yet it reports the full length.
    std::string longText(290, 'a');
    NI_NODEADDR addr;
    EXPECT_EQ(NiStrToAddrAndPort(longText.c_str(), &addr, nullptr, nullptr), NIEINVAL);
    // Quoted in part, so that the record keeps the message.
    EXPECT_EQ(Detail(), "NiStrToAddrAndPort: invalid string length of '" + longText.substr(0, 100) + "' (290)");
    EXPECT_EQ(NiStrToAddrAndPort(nullptr, &addr, nullptr, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiStrToAddrAndPort: parameter invalid (pStr == NULL)");
    // Mask and port may be left out, as other calls here do, but the address is required.
    EXPECT_EQ(NiStrToAddrAndPort("::1", nullptr, nullptr, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiStrToAddrAndPort: parameter invalid (pNodeAddr == NULL)");

    // The host resolves and only the service does not, which has its own code instead of NIEINVAL.
    EXPECT_EQ(NiStrToAddrAndPort("localhost:no-such-service-qorkab", &addr, nullptr, nullptr), NIESERV_UNKNOWN);
}

TEST(NiStrToAddrAndPort, UnknownHost) {
    QOR_TEST_IN_LOOPBACK_NETWORK(); // the unknown name must reach no resolver
    NI_NODEADDR addr;
    EXPECT_EQ(NiStrToAddrAndPort("no-such-host.invalid:80", &addr, nullptr, nullptr), NIEHOST_UNKNOWN);
    // One host that cannot be resolved is enough to make the distance -1.
    EXPECT_EQ(NiGuessDistance("localhost", "no-such-host.invalid"), -1);
}

TEST(NiStrToAddrAndPort, WildcardHostCoversTheProtocolsInUse) {
    uint32_t saved = NI_USE_IP_PROTO;
    NI_NODEADDR savedAny = NI_ADDR_ANY_INIT;
    NI_NODEADDR addr, mask;
    uint16_t port;

    // With IPv4 alone in use, "*" gives the IPv4 any address and a mask that still tells the
    // families apart: v4 matches and v6 does not.
    NI_USE_IP_PROTO = 2;
    ASSERT_EQ(NiStrToAddrAndPort("*:3200", &addr, &mask, &port), QOR_O_K) << Detail();
    EXPECT_TRUE(Same(addr, NI_ADDR_ANY_I4_INIT));
    EXPECT_EQ(port, 3200);
    NI_NODEADDR v4 = nitest::Addr4(198, 51, 100, 9), v6 = V6("2001:db8::1");
    EXPECT_EQ(NiAddrMatch(&v4, &addr, &mask), 1);
    EXPECT_EQ(NiAddrMatch(&v6, &addr, &mask), 0);

    NI_USE_IP_PROTO = 6;
    // The general any address is switched together with the protocol, because the result is now
    // expected to be the IPv6 one.
    NI_ADDR_ANY_INIT = NI_ADDR_ANY_I6_INIT;
    ASSERT_EQ(NiStrToAddrAndPort("*", &addr, &mask, nullptr), QOR_O_K) << Detail();
    EXPECT_TRUE(Same(addr, NI_ADDR_ANY_I6_INIT));
    // IPv4 hosts are compared in their mapped IPv6 form, so the wider wildcard covers them too.
    EXPECT_EQ(NiAddrMatch(&v4, &addr, &mask), 1);
    EXPECT_EQ(NiAddrMatch(&v6, &addr, &mask), 1);

    // Both globals are shared by the whole test process, so the values found at the start go back
    // in.
    NI_USE_IP_PROTO = saved;
    NI_ADDR_ANY_INIT = savedAny;
}

TEST(NiGuessDistance, CommonLeadingBits) {
    IPv6InUse ipv6;
    EXPECT_EQ(NiGuessDistance("localhost", "localhost"), 128);
    // The last bytes are 00000001 and 00000010, which share six leading bits: 120 + 6 = 126. A
    // larger result therefore means closer hosts.
    EXPECT_EQ(NiGuessDistance("127.0.0.1", "127.0.0.2"), 126);
    // 10 begins with a 0 bit and 192 with a 1 bit, so nothing beyond the 96 bits of the prefix is
    // shared.
    EXPECT_EQ(NiGuessDistance("10.0.0.1", "192.0.2.1"), 96); // two IPv4 hosts share the mapped prefix
    // The first two groups agree, and 8000 differs from 0 in its top bit, so the count stops at
    // 32.
    EXPECT_EQ(NiGuessDistance("2001:db8::1", "2001:db8:8000::1"), 32);
}

} // namespace

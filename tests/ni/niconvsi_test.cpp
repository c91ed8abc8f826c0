// Socket-layer and system socket addresses to network addresses, ports and
// Unix-domain paths, with the length and family checks.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "ni/niconvsi.h"
#include "ni/ni_support.h"

namespace {

using nitest::Detail;

TEST(NiConvSiAddr, FamiliesAndPorts) {
    // The descriptor is invalid on purpose: the conversion works from the socket's family and the
    // given bytes, without a system call on the socket.
    SI_SOCK v4{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
    const unsigned char raw4[4] = {192, 0, 2, 7};
    // The port goes in in network order and comes out in host order. 3200 is 0x0C80; left
    // unswapped on a little-endian machine it would read as 0x800C, or 32780.
    uint16_t netPort = htons(3200), port = 0;
    NI_NODEADDR addr;
    // Filled beforehand to show that an IP address empties the path instead of leaving the old
    // text.
    char path[NI_UDS_PATH_LEN] = "stale";
    ASSERT_EQ(NiConvSiAddr(&v4, raw4, 4, &netPort, &addr, &port, path, sizeof path), QOR_O_K);
    NI_NODEADDR want = nitest::Addr4(192, 0, 2, 7);
    EXPECT_EQ(std::memcmp(&addr, &want, sizeof addr), 0);
    EXPECT_EQ(port, 3200);
    EXPECT_STREQ(path, "");

    SI_SOCK v6{NI_INVALID_SOCK, SI_AF_INET6, SI_SOCK_DGRAM, 0};
    unsigned char raw6[16];
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::5", raw6), 1);
    // Without a source port the result is 0, replacing the 3200 of the call before. The path
    // output may be left out by passing null and length 0.
    ASSERT_EQ(NiConvSiAddr(&v6, raw6, 16, nullptr, &addr, &port, nullptr, 0), QOR_O_K);
    EXPECT_EQ(std::memcmp(addr.addr, raw6, 16), 0);
    EXPECT_EQ(port, 0);

    SI_SOCK uds{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    char udsAddr[SI_UDS_PATH_LEN] = "/tmp/.qorstream3200";
    // The length is that of the whole array, not of the text, because anything under
    // SI_UDS_PATH_LEN is refused. The port passed in is still 3200, but a Unix-domain address has
    // none, so 0 is expected.
    ASSERT_EQ(NiConvSiAddr(&uds, udsAddr, sizeof udsAddr, &netPort, &addr, &port, path, sizeof path), QOR_O_K);
    EXPECT_TRUE(std::memcmp(&addr, &NI_ADDR_LOCAL_INIT, sizeof addr) == 0);
    EXPECT_EQ(port, 0);
    EXPECT_STREQ(path, "/tmp/.qorstream3200");
}

TEST(NiConvSiAddr, Refusals) {
    SI_SOCK v4{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
    SI_SOCK v6{NI_INVALID_SOCK, SI_AF_INET6, SI_SOCK_STREAM, 0};
    SI_SOCK uds{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    SI_SOCK odd{NI_INVALID_SOCK, 17, SI_SOCK_STREAM, 0};
    // As large as the longest address, so a short length in the table is only a claim and no case
    // can read past the buffer.
    unsigned char raw[SI_UDS_PATH_LEN] = {};
    char path[NI_UDS_PATH_LEN];
    // Each row breaks one rule and keeps the others, so the message shows which check refused it.
    // The lengths 3 and 15 are one byte short of an IPv4 and an IPv6 address.
    const struct {
        SI_SOCK *sock;
        const void *addr;
        uint32_t len;
        char *path;
        unsigned pathLen;
        const char *message;
    } cases[] = {
        {nullptr, raw, 4, nullptr, 0, "NiConvSiAddr: parameter invalid (pSocket == NULL)"},
        {&v4, nullptr, 4, nullptr, 0, "NiConvSiAddr: parameter invalid (pAddr == NULL)"},
        {&v4, raw, 4, path, 107, "NiConvSiAddr: parameter invalid (pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN)"},
        {&v4, raw, 3, nullptr, 0, "NiConvSiAddr: parameter invalid (addrLen < SI_INADDR_LEN)"},
        {&v6, raw, 15, nullptr, 0, "NiConvSiAddr: parameter invalid (addrLen < SI_IN6ADDR_LEN)"},
        {&uds, raw, 107, nullptr, 0, "NiConvSiAddr: parameter invalid (addrLen < SI_UDS_PATH_LEN)"},
        {&odd, raw, 16, nullptr, 0, "NiConvSiAddr: invalid family 17"},
    };
    for (const auto &c : cases) {
        // The outputs for address and port are null throughout, so these refusals come from the
        // inputs and the path buffer alone.
        EXPECT_EQ(NiConvSiAddr(c.sock, c.addr, c.len, nullptr, nullptr, nullptr, c.path, c.pathLen), NIEINVAL);
        EXPECT_EQ(Detail(), c.message);
    }
}

TEST(NiConvSiAddr2, SystemAddresses) {
    SI_SOCK v4{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
    sockaddr_in sin{};
    // Here the address and port come packed in one system structure, both in network order;
    // 0x7F000001 is 127.0.0.1.
    sin.sin_family = AF_INET;
    sin.sin_port = htons(4711);
    sin.sin_addr.s_addr = htonl(0x7F000001);
    NI_NODEADDR addr;
    uint16_t port = 0;
    ASSERT_EQ(NiConvSiAddr2(&v4, reinterpret_cast<sockaddr *>(&sin), sizeof sin, &addr, &port, nullptr, 0), QOR_O_K)
        << Detail();
    EXPECT_TRUE(std::memcmp(&addr, &NI_ADDR_LOCAL_I4_INIT, sizeof addr) == 0);
    EXPECT_EQ(port, 4711);

    // A system address of the wrong size for the socket's family.
    sitest::TraceCapture trace(1);
    // One byte less than a sockaddr_in, 15 instead of 16: the size has to match the family of the
    // socket.
    EXPECT_EQ(NiConvSiAddr2(&v4, reinterpret_cast<sockaddr *>(&sin), sizeof sin - 1, &addr, &port, nullptr, 0),
              NIEINVAL);
    // The second function reports under the name of the first, so the text does not tell which of
    // the two was called.
    EXPECT_EQ(Detail(), "NiConvSiAddr: SiConvSockAddr failed");
    EXPECT_NE(trace.Text().find("NiConvSiAddr: SiConvSockAddr failed (sirc="), std::string::npos) << trace.Text();
    EXPECT_NE(trace.Text().find("; I4; ST; errno="), std::string::npos) << trace.Text();
    // The length is right this time, so the null pointer alone is refused.
    EXPECT_EQ(NiConvSiAddr2(&v4, nullptr, sizeof sin, &addr, &port, nullptr, 0), NIEINVAL);
    EXPECT_EQ(Detail(), "NiConvSiAddr: parameter invalid (pSockAddr == NULL)");
}

} // namespace

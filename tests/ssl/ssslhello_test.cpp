// The server's look at a ClientHello: hellos of openssl s_client captured
// on a raw loopback socket, and the same bytes cut and bent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layer_fixture.h"
#include "peer_fixture.h"
#include "ssl/ssslname.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;
using Bytes = std::vector<uint8_t>;

// A stream socket may hand over fewer bytes than asked, so the loop goes on until n has come down
// to 0. End of stream or an error before that gives false, with the bytes read so far left in p.
bool ReadFull(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The first record s_client sends with the options given.
Bytes CaptureHello(const std::string &options) {
    int port = 0;
    // Listen gives the port back through its argument, so it has to run before the client's
    // command line is built from that port.
    int srv = ssltest::Listen(&port);
    if (srv < 0)
        return {};
    ssltest::OpensslPeer client("/", "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " + options,
                                nullptr);
    Bytes record(5);
    int fd = ssltest::Accept(srv);
    bool ok = fd >= 0 && ReadFull(fd, record.data(), 5);
    if (ok) {
        // Bytes 3 and 4 of the record header hold the payload length, high byte first: 0x00 0xC8
        // is 200, which makes a record of 205 bytes. The resize must come before data() is taken
        // for the second read, as it may move the storage.
        record.resize(5 + (record[3] << 8 | record[4]));
        ok = ReadFull(fd, record.data() + 5, record.size() - 5);
    }
    if (fd >= 0)
        close(fd);
    close(srv);
    // A failed capture yields an empty vector. The tests therefore assert a size above 50 before
    // they index into a hello.
    return ok ? record : Bytes{};
}

struct Parsed {
    int rc;
    QORSSL_HELLO_INFO info;
};

// The value-initialised result makes every info field start at zero, whatever the parser leaves
// untouched. Type 22 is the TLS handshake record; another type can be passed to see it ignored.
Parsed Parse(const Bytes &b, int type = 22) {
    Parsed p{};
    p.rc = zuvirar_parse_client_hello("test", type, b.data(), b.size(), &p.info);
    return p;
}

// The hellos of one run of s_client per kind, captured once.
class SsslClientHello : public ::testing::Test {
  protected:
    // This runs once, before the first test of the suite. The tests bend copies only, so the
    // captured bytes stay the same whichever order the tests run in.
    static void SetUpTestSuite() {
        tls12_ = CaptureHello("-servername Example.COM -tls1_2");
        tls13_ = CaptureHello("-servername host.example");
        noName_ = CaptureHello("-noservername -tls1_2");
    }
    static Bytes tls12_, tls13_, noName_;
};
Bytes SsslClientHello::tls12_, SsslClientHello::tls13_, SsslClientHello::noName_;

TEST_F(SsslClientHello, HellosOfOpensslClients) {
    ASSERT_GT(tls12_.size(), 50u);
    ASSERT_GT(tls13_.size(), 50u);
    ASSERT_GT(noName_.size(), 50u);
    TraceCapture trc(3);
    Parsed p = Parse(tls12_);
    EXPECT_EQ(p.rc, 0);
    // The client was started with Example.COM; the parser is expected to give the name in lower
    // case.
    EXPECT_STREQ(p.info.sni, "example.com");
    EXPECT_EQ(p.info.offers_tls13, 0);
    EXPECT_EQ(p.info.offered_resume, 0);
    std::string text = trc.Take();
    EXPECT_NE(text.find(") ClientHello client_version=3,3 (TLSv1.2)  (len="), std::string::npos) << text;
    EXPECT_NE(text.find("        ClientHello TLSextSNI=\"example.com\"\n"), std::string::npos) << text;

    p = Parse(tls13_);
    EXPECT_EQ(p.rc, 0);
    EXPECT_STREQ(p.info.sni, "host.example");
    EXPECT_EQ(p.info.offers_tls13, 1);
    EXPECT_EQ(p.info.offered_resume, 1); // the 32-byte compatibility session id
    text = trc.Take();
    EXPECT_NE(text.find("        ClientHello TLSext supported_versions(43)=\"TLSv1.3,TLSv1.2"), std::string::npos)
        << text;

    p = Parse(noName_);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.info.has_sni, 0);
    EXPECT_NE(trc.Take().find("        ClientHello with TLS extensions but *without* TLSextSNI\n"), std::string::npos);
}

// The record's length field set to the size of the bytes after the header.
void FixRecordLength(Bytes &b) {
    // The five header bytes are not counted: 60 bytes in all give 55, stored as 0x00 0x37. The
    // vector must hold at least five bytes, or the subtraction wraps and the writes miss the
    // vector.
    b[3] = static_cast<uint8_t>((b.size() - 5) >> 8);
    b[4] = static_cast<uint8_t>(b.size() - 5);
}

TEST_F(SsslClientHello, SplitOrDoubledHelloGivesNoName) {
    ASSERT_GT(tls12_.size(), 50u);
    TraceCapture trc(2);
    // The first of two records that share the message.
    Bytes first(tls12_.begin(), tls12_.begin() + 60);
    // With the record length made right, the one contradiction left is the handshake header, which
    // still announces the whole message while the record holds just its first 55 bytes.
    FixRecordLength(first);
    Parsed p = Parse(first);
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.info.has_sni, 0);
    std::string text = trc.Take();
    EXPECT_NE(text.find("fragmented TLS ClientHello handshake message not currently supported by QorSSL (len="),
              std::string::npos)
        << text;
    // Two handshake messages in one record.
    Bytes twice = tls12_;
    // The copy starts behind the record header, so a second handshake message follows the first
    // directly. The first one's own length then ends before the record does.
    twice.insert(twice.end(), tls12_.begin() + 5, tls12_.end());
    FixRecordLength(twice);
    p = Parse(twice);
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.info.has_sni, 0);
    EXPECT_NE(trc.Take().find("test(): parsing ClientHello failed\n"), std::string::npos);
}

TEST_F(SsslClientHello, BrokenAndForeignRecords) {
    ASSERT_GT(tls12_.size(), 50u);
    // In front of the session id's length byte lie 5 bytes of record header, 4 of handshake
    // header, 2 of version and 32 of random, 43 in all. Without a session id and with 56 bytes of
    // cipher suites, suites is 44 and ext 102; one compression method moves ext on to 104, where
    // the extension block's length begins.
    size_t sessionIdAt = 43, suites = 44 + tls12_[43];
    size_t ext = suites + 2 + (tls12_[suites] << 8 | tls12_[suites + 1]);
    ext += 1 + tls12_[ext]; // the compression methods
    // The first three rows are records the parser passes over, so rc is 0 without a name. The
    // others claim to be a ClientHello but contradict themselves, which gives rc 1.
    struct Case {
        const char *what;
        size_t at;
        int delta; // added to the byte
        int type, rc, hasSni;
    } cases[] = {
        {"application data record", 0, 0, 23, 0, 0},
        {"record minor version 16", 2, 16 - tls12_[2], 22, 0, 0},
        {"not a ClientHello", 5, 1, 22, 0, 0},
        {"record length one short", 4, -1, 22, 1, 0},
        {"client version 2", 9, -1, 22, 1, 0},
        {"session id of 33", sessionIdAt, 33, 22, 1, 0},
        {"odd cipher-suite length", suites + 1, 1, 22, 1, 0},
        {"extension block length", ext + 1, 1, 22, 1, 0},
    };
    for (const Case &c : cases) {
        Bytes b = tls12_;
        // The delta is relative to the captured byte: -1 turns the major version 3 into 2, and 16
        // - tls12_[2] always ends at 16. The session id row reaches 33, one above the allowed 32,
        // because the captured length is 0.
        b[c.at] = static_cast<uint8_t>(b[c.at] + c.delta);
        Parsed p = Parse(b, c.type);
        EXPECT_EQ(p.rc, c.rc) << c.what;
        EXPECT_EQ(p.info.has_sni, c.hasSni) << c.what;
    }
    // A hello without extensions is read to its end.
    Bytes bare(tls12_.begin(), tls12_.begin() + static_cast<long>(ext));
    bare[6] = 0;
    // The message length leaves out both headers, 5 + 4 bytes. For a hello of 104 bytes it is 95,
    // while FixRecordLength then stores 99 for the record.
    bare[7] = static_cast<uint8_t>((bare.size() - 9) >> 8);
    bare[8] = static_cast<uint8_t>(bare.size() - 9);
    FixRecordLength(bare);
    EXPECT_EQ(Parse(bare).rc, 0);
    // Cut anywhere, the hello reads nothing beyond its bytes.
    for (size_t n = 0; n < tls12_.size(); ++n) {
        Bytes cut(tls12_.begin(), tls12_.begin() + static_cast<long>(n));
        // Below five bytes there is no length field to set. From five on the record length agrees
        // with the cut, so the parser has to notice the end from the lengths inside the message.
        if (n >= 5)
            FixRecordLength(cut);
        EXPECT_EQ(Parse(cut).info.has_sni, 0) << n;
    }
}

TEST_F(SsslClientHello, ServerSessionRecordsTheName) {
    ASSERT_GT(tls13_.size(), 50u);
    qorssl_init_params params = Params(1);
    ASSERT_EQ(QorSSLInit(0, &params, nullptr), QOR_O_K);
    LayerGuard guard;
    SSSL_HDL hdl = nullptr;
    ASSERT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_SERVER, 0), QOR_O_K);
    auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
    ASSERT_NE(ps, nullptr);
    // The record goes straight into the check, with no connection behind the session; what is
    // tested is that the parsed values arrive in the provider's session.
    EXPECT_EQ(zuvirar_check_TLSext_SNI(hdl, 22, tls13_.data(), tls13_.size()), QOR_O_K);
    EXPECT_STREQ(ps->sni_name, "host.example");
    EXPECT_EQ(ps->hello_seen, 1);
    EXPECT_EQ(ps->client_offers_tls13, 1);
    EXPECT_EQ(ps->client_offered_resume, 1);
    // The session has to end while the layer is up; after QorSSLDone the call would be refused.
    EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
}

} // namespace

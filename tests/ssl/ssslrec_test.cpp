// Record headers on the wire, the SSLv2 hello of a server's first record,
// runs of records and the read buffer's sizes, over hand-made bytes in a
// read buffer of exactly their length (AddressSanitizer sees any read
// beyond).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssl/ssslrec.h"
#include "trace_capture.h"

namespace {

// A read buffer holding exactly the given bytes.
struct Buffer {
    // Value initialisation of rb comes before this body, so start and run_len are 0: nothing is
    // consumed and no run is decoded yet. With end equal to capacity the buffer is full from the
    // beginning.
    explicit Buffer(const std::vector<uint8_t> &bytes) {
        rb.data = static_cast<uint8_t *>(std::malloc(bytes.size() + 1));
        std::memcpy(rb.data, bytes.data(), bytes.size());
        rb.end = rb.capacity = static_cast<int32_t>(bytes.size());
    }
    // Frees whatever block rb holds by then, which after a zuvirar_realloc_rdbuf is no longer the
    // one from the constructor. A Buffer must not be copied, or two destructors would release the
    // same block.
    ~Buffer() { zuvirar_free_rdbuf(&rb); }
    ZUVIRAR_READ_BUFFER rb{};
};

std::vector<uint8_t> TextBytes(const char *s) { return {s, s + std::strlen(s)}; }

// A whole record: five header bytes with the payload length in big-endian order, then filler.
// Record(22, 40) starts with 22, 3, 3, 0, 40 and is 45 bytes long.
std::vector<uint8_t> Record(uint8_t type, int payload, uint8_t minor = 3) {
    std::vector<uint8_t> r = {type, 3, minor, static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload)};
    r.resize(5 + static_cast<size_t>(payload), 0xAB);
    return r;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct HeaderCase {
    const char *why;
    SSSL_ROLE_T role;
    std::vector<uint8_t> bytes;
    SSSL_RC rc;
    int32_t len; // when accepted
};

// The verdict rests on the header alone, so most rows carry no payload. The length handed back
// includes the five header bytes: 0x7C00 = 31744 gives 31749, and one byte more is refused. The
// role picks the error code, and also decides about an alert header with version 0.0, which a
// client accepts and a server refuses.
TEST(SslRecordHeader, RefusesWhatIsNotTlsAndOversizedRecords) {
    constexpr SSSL_ROLE_T S = SSSL_ROLE_SERVER, C = SSSL_ROLE_CLIENT, A = SSSL_ROLE_ANON_CLIENT;
    const HeaderCase cases[] = {
        {"plain GET to a server", S, TextBytes("GET / HTTP/1.0\r\n"), SSSLRC_HTTP_REQUEST, 0},
        {"plain POST", S, TextBytes("POST / HTTP/1.1"), SSSLRC_HTTP_REQUEST, 0},
        {"POST needs its blank", S, TextBytes("POSTX"), SSSLRC_NO_SSL_REQUEST, 0},
        {"proxy request", S, TextBytes("CONNECT x"), SSSLRC_HTTPS_PROXY_REQUEST, 0},
        {"other text", S, TextBytes("hello"), SSSLRC_NO_SSL_REQUEST, 0},
        {"GET to a client is a bad response", C, TextBytes("GET / HTTP/1.0"), SSSLRC_NO_SSL_RESPONSE, 0},
        {"plain HTTP reply", C, TextBytes("HTTP/1.0 200 OK"), SSSLRC_NO_SSL_RESPONSE, 0},
        {"plain HTTP reply, anonymous client", A, TextBytes("HTTP/1.0 200"), SSSLRC_NO_SSL_RESPONSE, 0},
        {"bare alert header accepted by a client", C, {21, 0, 0, 0, 2}, QOR_O_K, 7},
        {"bare alert header refused by a server", S, {21, 0, 0, 0, 2}, SSSLRC_NO_SSL_REQUEST, 0},
        {"type 19", S, {19, 3, 1, 0, 1}, SSSLRC_NO_SSL_REQUEST, 0},
        {"type 24", C, {24, 3, 1, 0, 1}, SSSLRC_NO_SSL_RESPONSE, 0},
        {"major version 2", S, {22, 2, 0, 0, 1}, SSSLRC_NO_SSL_REQUEST, 0},
        {"minor version 32", C, {23, 3, 32, 0, 1}, SSSLRC_NO_SSL_RESPONSE, 0},
        {"minor version 31", C, {23, 3, 31, 0, 1}, QOR_O_K, 6},
        {"largest payload accepted", S, {22, 3, 1, 0x7C, 0x00}, QOR_O_K, 31749},
        {"one byte more refused", S, {22, 3, 1, 0x7C, 0x01}, SSSLERR_TLS_RECORD_TOO_LARGE, 0},
        {"largest length refused", C, {23, 3, 3, 0xFF, 0xFF}, SSSLERR_TLS_RECORD_TOO_LARGE, 0},
        {"empty payload", C, {23, 3, 3, 0, 0}, QOR_O_K, 5},
    };
    for (const HeaderCase &c : cases) {
        Buffer b(c.bytes);
        int32_t len = -1, type = -1;
        EXPECT_EQ(zuvirar_decode_tlsrec(c.role, &b.rb, 0, &len, &type), c.rc) << c.why;
        // For a refused header nothing is asked of len and type.
        if (c.rc == QOR_O_K) {
            EXPECT_EQ(len, c.len) << c.why;
            EXPECT_EQ(type, c.bytes[0]) << c.why;
        }
    }
}

TEST(SslRecordHeader, TracesTheRefusedBytesAndOversizedRecords) {
    TraceCapture trace(2);
    int32_t len, type;
    Buffer get(TextBytes("GET /index.html HTTP/1.0\r\n"));
    // The warning shows the first 16 of the request's 26 bytes, as text and in hex; the alert
    // further down has five bytes and shows just those, with dots for unprintable ones.
    EXPECT_EQ(zuvirar_decode_tlsrec(SSSL_ROLE_SERVER, &get.rb, 0, &len, &type), SSSLRC_HTTP_REQUEST);
    EXPECT_NE(trace.Take().find("*** WARNING =>  Peer is no SSL/TLS Client [\"GET /index.html \""
                                " 47 45 54 20 2f 69 6e 64 65 78 2e 68 74 6d 6c 20]\n"),
              std::string::npos);
    // Only the bytes that are there are shown.
    Buffer alert({21, 0, 0, 0, 2});
    EXPECT_EQ(zuvirar_decode_tlsrec(SSSL_ROLE_CLIENT, &alert.rb, 0, &len, &type), QOR_O_K);
    EXPECT_NE(trace.Take().find("Invalid TLS record with TLS alert response from Server [\".....\" 15 00 00 00 02]"),
              std::string::npos);
    // The largest accepted record is still reported as oversized, with its header counted in: 5 +
    // 31744 = 31749.
    Buffer big({22, 3, 1, 0x7C, 0x00});
    EXPECT_EQ(zuvirar_decode_tlsrec(SSSL_ROLE_SERVER, &big.rb, 0, &len, &type), QOR_O_K);
    EXPECT_NE(trace.Take().find("SSL:read() oversized TLS record (len=31749)\n"), std::string::npos);
}

// The SSLv2 form of a ClientHello: 2-byte header with the high bit, type 1,
// version, cipher-spec, session-id and challenge lengths, then the data.
std::vector<uint8_t> Ssl2Hello(uint8_t major, uint8_t minor, int specs, int sid, int challenge, int lenDelta = 0) {
    // The length leaves out its own two bytes; the 9 are the type, two version bytes and three
    // 2-byte lengths. Ssl2Hello(3, 1, 9, 0, 16) announces 34 and is 36 bytes long. lenDelta
    // falsifies only the announced length, not the data.
    int len = 9 + specs + sid + challenge + lenDelta;
    std::vector<uint8_t> h = {static_cast<uint8_t>(0x80 | (len >> 8)),
                              static_cast<uint8_t>(len),
                              1,
                              major,
                              minor,
                              static_cast<uint8_t>(specs >> 8),
                              static_cast<uint8_t>(specs),
                              0,
                              static_cast<uint8_t>(sid),
                              0,
                              static_cast<uint8_t>(challenge)};
    h.resize(2 + static_cast<size_t>(9 + specs + sid + challenge), 0x11);
    return h;
}

// One buffer given to zuvirar_decode_run and the state expected after it. The fields behind rc
// count only when rc is QOR_O_K.
struct RunCase {
    const char *why;
    bool first; // a server's first record
    std::vector<uint8_t> bytes;
    SSSL_RC rc;
    int32_t run_len; // 0: nothing decoded
    int32_t run_type;
    uint8_t in_handshake, ccs_seen;
};

// Complete handshake and ChangeCipherSpec records that follow each other become one run, here 45 +
// 6 + 37 bytes. A data record is a run of its own and ends the one before it. The SSLv2 form is
// accepted only as a server's first record, and then counts as type 22.
TEST(SslRecordRun, DecodesFirstRecordsAndMergesCompleteNonDataRecords) {
    auto hs = Record(22, 40), ccs = Record(20, 1), fin = Record(22, 32), data = Record(23, 20);
    auto part = Record(22, 30);
    // The header announces 35 bytes but 20 are there. At the front of the buffer it still gives a
    // run of 35, more than has arrived; behind a complete record it is left for a later run.
    part.resize(20);
    const RunCase cases[] = {
        {"four bytes decode nothing", true, {22, 3, 1, 0}, QOR_O_K, 0, 0, 0, 0},
        {"SSL 2.0 client refused", true, Ssl2Hello(2, 0, 3, 0, 16), SSSLRC_NO_SSL_REQUEST, 0, 0, 0, 0},
        {"SSL 2.0 client refused from five bytes", true, {0x80, 0x2E, 1, 2, 0}, SSSLRC_NO_SSL_REQUEST, 0, 0, 0, 0},
        {"SSLv2 hello offering 3.1 is a handshake run", true, Ssl2Hello(3, 1, 9, 0, 16), QOR_O_K, 36, 22, 1, 0},
        {"with a session id of 16", true, Ssl2Hello(3, 3, 3, 16, 32), QOR_O_K, 62, 22, 1, 0},
        {"too short to judge: wait", true, {0x80, 0x2E, 1, 3, 1, 0, 9, 0, 0, 0}, QOR_O_K, 0, 0, 0, 0},
        {"bad length", true, Ssl2Hello(3, 1, 9, 0, 16, 1), SSSLERR_BAD_SSL2_CLIENTHELLO, 0, 0, 0, 0},
        {"offering 2.x other than 2.0", true, Ssl2Hello(2, 1, 3, 0, 16), SSSLRC_NO_SSL_REQUEST, 0, 0, 0, 0},
        {"session id of 8", true, Ssl2Hello(3, 1, 3, 8, 16), SSSLRC_NO_SSL_REQUEST, 0, 0, 0, 0},
        {"no challenge", true, Ssl2Hello(3, 1, 3, 0, 0), SSSLRC_NO_SSL_REQUEST, 0, 0, 0, 0},
        {"SSLv2 form after the first record", false, Ssl2Hello(3, 1, 9, 0, 16), SSSLRC_NO_SSL_REQUEST, 0, 0, 0, 0},
        {"incomplete handshake record", false, part, QOR_O_K, 35, 22, 1, 0},
        {"handshake, ccs and finished in one run", false, Join({hs, ccs, fin}), QOR_O_K, 45 + 6 + 37, 22, 1, 1},
        {"merging stops at data", false, Join({hs, data, fin}), QOR_O_K, 45, 22, 1, 0},
        {"merging stops at an incomplete record", false, Join({hs, part}), QOR_O_K, 45, 22, 1, 0},
        {"data records are not merged", false, Join({data, data}), QOR_O_K, 25, 23, 0, 0},
        {"a bad header behind the run is refused", false, Join({hs, TextBytes("GET /")}), SSSLRC_HTTP_REQUEST, 0, 0, 0,
         0},
    };
    for (const RunCase &c : cases) {
        Buffer b(c.bytes);
        uint8_t inHandshake = 0;
        EXPECT_EQ(zuvirar_decode_run("ZuviRAR_ReadNB", SSSL_ROLE_SERVER, c.first, &b.rb, &inHandshake), c.rc) << c.why;
        if (c.rc != QOR_O_K)
            continue;
        EXPECT_EQ(b.rb.run_len, c.run_len) << c.why;
        EXPECT_EQ(b.rb.run_type, c.run_type) << c.why;
        EXPECT_EQ(inHandshake, c.in_handshake) << c.why;
        EXPECT_EQ(b.rb.ccs_seen, c.ccs_seen) << c.why;
    }
}

// Moving start does not make room for the next run: while run_len is not 0, a further call keeps
// the old one, here the data record of 15 bytes. The consumer has to advance start and clear
// run_len, after which the handshake record of 5 + 4 = 9 bytes is decoded.
TEST(SslRecordRun, ADecodedRunStaysUntilItIsHandedOn) {
    Buffer b(Join({Record(23, 10), Record(22, 4)}));
    uint8_t inHandshake = 0;
    ASSERT_EQ(zuvirar_decode_run("f", SSSL_ROLE_CLIENT, false, &b.rb, &inHandshake), QOR_O_K);
    EXPECT_EQ(b.rb.run_len, 15);
    b.rb.start = 15; // as after the library took it, without clearing the run
    EXPECT_EQ(zuvirar_decode_run("f", SSSL_ROLE_CLIENT, false, &b.rb, &inHandshake), QOR_O_K);
    EXPECT_EQ(b.rb.run_type, 23);
    b.rb.run_len = 0;
    EXPECT_EQ(zuvirar_decode_run("f", SSSL_ROLE_CLIENT, false, &b.rb, &inHandshake), QOR_O_K);
    EXPECT_EQ(b.rb.run_len, 9);
    EXPECT_EQ(b.rb.run_type, 22);
    EXPECT_EQ(inHandshake, 1);
}

// The capacity exceeds the need: 3584 still fits 4064, while 3585 takes 8128. Above 18464 it is
// the need plus 32, so 18465 gives 18497, less than the table size before it. Without prefill the
// need may reach 31776 = 31744 + 32, with prefill 66559, and the two limits report different
// codes.
TEST(SslReadBuffer, SizesComeFromTheTableThenTheNeed) {
    struct {
        int32_t need;
        bool prefill;
        SSSL_RC rc;
        int32_t capacity;
    } const cases[] = {
        {3500, false, QOR_O_K, 4064},   {3584, false, QOR_O_K, 4064},   {3585, false, QOR_O_K, 8128},
        {16413, false, QOR_O_K, 20400}, {16417, false, QOR_O_K, 20400}, {18464, false, QOR_O_K, 20400},
        {18465, false, QOR_O_K, 18497}, {31776, false, QOR_O_K, 31808}, {31777, false, SSSLERR_TLS_RECORD_TOO_LARGE, 0},
        {31777, true, QOR_O_K, 31809},  {66559, true, QOR_O_K, 66591},  {66560, true, SSSLERR_BAD_PARAM_VALUE, 0},
    };
    for (const auto &c : cases) {
        ZUVIRAR_READ_BUFFER rb{};
        EXPECT_EQ(zuvirar_realloc_rdbuf(c.need, &rb, c.prefill), c.rc) << c.need;
        EXPECT_EQ(rb.capacity, c.capacity) << c.need;
        // Also runs for the refused sizes, where the capacity stayed 0.
        zuvirar_free_rdbuf(&rb);
    }
}

// Eight of the 18 bytes are consumed, so ten move to the front of the new block and start and end
// become 0 and 10. Offsets and pointers into the buffer taken before a growth are stale after it.
TEST(SslReadBuffer, GrowingKeepsTheUnconsumedBytesAndNeverShrinks) {
    Buffer b(Join({TextBytes("consumed"), TextBytes("kept bytes")}));
    b.rb.start = 8;
    ASSERT_EQ(zuvirar_realloc_rdbuf(5000, &b.rb, false), QOR_O_K);
    EXPECT_EQ(b.rb.capacity, 8128);
    EXPECT_EQ(b.rb.start, 0);
    ASSERT_EQ(b.rb.end, 10);
    EXPECT_EQ(std::memcmp(b.rb.data, "kept bytes", 10), 0);
    uint8_t *before = b.rb.data;
    // A need that the present capacity covers keeps the same block, so pointers stay valid here.
    EXPECT_EQ(zuvirar_realloc_rdbuf(100, &b.rb, false), QOR_O_K);
    EXPECT_EQ(b.rb.data, before);
    EXPECT_EQ(b.rb.capacity, 8128);
}

} // namespace

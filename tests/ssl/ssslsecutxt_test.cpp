/*
 * Checks the text helpers of the SSL layer without a handshake or a real socket: version pairs,
 * session IDs, serial numbers, bounded appends and socket trace lines. Most tests feed fixed
 * inputs and compare the exact text. The helpers differ in who owns the result: version text needs
 * no release, session ID text goes into the caller's buffer, and serial number text is freed by
 * the caller. The append helpers carry a write position from call to call, so the tests check it
 * together with the buffer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ssl/ssslsecu.h"
#include "trace_capture.h"

// A pair without a name is printed with each number zero-padded to three characters, the sign
// included, so -1 becomes "-01".
TEST(SsslProviderText, TlsVersions) {
    struct Case {
        int major, minor;
        const char *text;
    } cases[] = {
        {3, 0, "SSLv3"},
        {3, 1, "TLSv1.0"},
        {3, 3, "TLSv1.2"},
        {3, 5, "TLSv1.4"},
        {3, 6, "(003,006)"},
        {254, 253, "(254,253)"},
        {2, 0, "(002,000)"},
        {3, -1, "(003,-01)"},
        {-1000, 99999, "(-1000,99999)"}, // longer than the pair's usual width, still within the buffer
    };
    for (const Case &c : cases)
        EXPECT_STREQ(zuvirar_tls_version(c.major, c.minor), c.text) << c.major << "," << c.minor;
}

TEST(SsslVersionTextThreads, UnknownTextBelongsToItsThread) {
    const char *mine = zuvirar_tls_version(1, 2);
    std::string other;
    // The text is copied into a std::string inside the thread, since per-thread storage ends with
    // it. Neither pair has a name, so both calls must format their text; one shared buffer would
    // leave "(007,008)" behind mine.
    std::thread([&] { other = zuvirar_tls_version(7, 8); }).join();
    EXPECT_EQ(other, "(007,008)");
    EXPECT_STREQ(mine, "(001,002)");
}

TEST(SsslProviderText, SessionIdsAndSerialNumbers) {
    std::vector<uint8_t> id(64);
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<uint8_t>(i + 1);
    char dst[ZUVIRAR_SESSION_ID_TEXT_SIZE];
    // Filler without a zero byte, so a missing terminator would show up in the comparisons.
    std::memset(dst, 'z', sizeof dst);
    EXPECT_STREQ(zuvirar_session_id_string(id.data(), 8, dst), "01020304 05060708");
    EXPECT_STREQ(zuvirar_session_id_string(id.data(), 0, dst), "<empty>");
    EXPECT_STREQ(zuvirar_session_id_string(id.data(), 5, dst), "01020304 05");
    // 32 bytes, the longest TLS session ID: 71 characters, not cut.
    std::string full = zuvirar_session_id_string(id.data(), 32, dst);
    // 64 hex digits plus 7 spaces between the 8 groups of four bytes. The last group therefore
    // starts at 7 * 9 = 63.
    EXPECT_EQ(full.size(), 71u);
    EXPECT_EQ(full.substr(63), "1D1E1F20");
    // 64 bytes would need 143 characters: cut at 123 with "...".
    std::string cut = zuvirar_session_id_string(id.data(), id.size(), dst);
    EXPECT_EQ(cut.substr(0, 18), "01020304 05060708 ");
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_LE(cut.size(), 126u);
    EXPECT_EQ(cut.size(), std::strlen(dst));

    uint8_t serial[] = {0x00, 0xab, 0x7f};
    VkOctetString s{3, serial};
    char *text = zuvirar_serialno_string(&s);
    EXPECT_STREQ(text, "00:AB:7F");
    // The text is allocated with malloc for the caller, who must free it.
    std::free(text);
    s.length = 1;
    text = zuvirar_serialno_string(&s);
    EXPECT_STREQ(text, "00");
    std::free(text);
    // No bytes and no string both give NULL instead of an empty text, so callers must check before
    // printing.
    s.length = 0;
    EXPECT_EQ(zuvirar_serialno_string(&s), nullptr);
    EXPECT_EQ(zuvirar_serialno_string(nullptr), nullptr);
}

TEST(SsslProviderText, AddStringToBuffer) {
    struct Case {
        size_t size, pos;
        const char *data;
        int result;
        const char *buf;
    } cases[] = {
        {16, 2, "abc", 1, "xxabc\n"},
        {7, 2, "abc", 1, "xxabc\n"}, // line feed and NUL fill the buffer exactly
        {6, 2, "abc", 0, "xx"},      // no room for the NUL
        {16, 2, "", 1, "xx\n"},
    };
    for (const Case &c : cases) {
        char buf[16] = "xx";
        size_t pos = c.pos;
        EXPECT_EQ(zuvirar_AddStringToBuffer(buf, c.size, c.data, std::strlen(c.data), &pos), c.result) << c.size;
        EXPECT_STREQ(buf, c.buf);
        // On failure the position stays at 2 and the buffer at "xx"; nothing is written in part.
        EXPECT_EQ(pos, std::strlen(c.buf));
    }

    // text wins over data, which steps in when text is NULL or empty. A datalen of 0 takes data up
    // to its NUL, a max of 0 sets no limit, and the "..." of a cut comes on top of max. Quotes,
    // angles and line feed count towards the size: 2 + 5 + 1 and the NUL make 9.
    struct ExCase {
        unsigned flags;
        size_t size;
        const char *text, *data;
        size_t datalen, max;
        int result;
        const char *buf;
    } exCases[] = {
        {0, 32, "abc", "zz", 0, 0, 1, "xxabc"},
        {ZUVIRAR_ADD_LF | ZUVIRAR_ADD_QUOTES, 32, "abc", nullptr, 0, 0, 1, "xx\"abc\"\n"},
        {ZUVIRAR_ADD_ANGLES, 32, "", "data", 0, 0, 1, "xx<data>"}, // empty text: the data
        {ZUVIRAR_ADD_ANGLES | ZUVIRAR_ADD_QUOTES, 32, nullptr, "data", 2, 0, 1, "xx<\"da\">"},
        {0, 32, "abcdef", nullptr, 0, 3, 1, "xxabc..."},       // cut to max
        {0, 32, "abc", nullptr, 0, 3, 1, "xxabc"},             // not longer than max
        {ZUVIRAR_ADD_LF, 32, nullptr, nullptr, 0, 0, 1, "xx"}, // nothing to add
        {ZUVIRAR_ADD_LF, 32, "", "", 0, 0, 1, "xx"},
        {ZUVIRAR_ADD_QUOTES | ZUVIRAR_ADD_LF, 9, "abc", nullptr, 0, 0, 1, "xx\"abc\"\n"}, // exactly fits
        {ZUVIRAR_ADD_QUOTES | ZUVIRAR_ADD_LF, 8, "abc", nullptr, 0, 0, 0, "xx"},
        {0, 2, "a", nullptr, 0, 0, 0, "xx"}, // position beyond the room
    };
    for (const ExCase &c : exCases) {
        char buf[32] = "xx";
        size_t pos = 2;
        EXPECT_EQ(zuvirar_AddStringToBufferEx(buf, c.flags, c.size, c.text, c.data, c.datalen, c.max, &pos), c.result)
            << c.buf;
        EXPECT_STREQ(buf, c.buf);
        EXPECT_EQ(pos, std::strlen(c.buf));
    }
}

TEST(SsslProviderText, SocketTraceLines) {
    TraceCapture trc(2);
    // The third argument is the length asked for, the fourth the length moved. A read of 0 bytes
    // is marked EOF only with SI_OK, not with a broken connection.
    qorissl_trace_siwrite(5, SI_OK, 100, 100);
    qorissl_trace_sirecv(12, SI_OK, 4096, 0);
    qorissl_trace_sirecv(12, SI_OK, 4096, 17);
    qorissl_trace_sirecv(1234, SI_ECONN_BROKEN, 10, 0); // a longer name: no padding
    qorissl_trace_siwrite(3, 9, 1, 0);                  // no name in the socket layer
    EXPECT_EQ(trc.Take(), "  SSL:SiSend(sock=   5)== 0 (SI_OK)       (out=100 of 100)\n"
                          "  SSL:SiRecv(sock=  12)== 0 (SI_OK)       (in=0, max=4096) EOF!\n"
                          "  SSL:SiRecv(sock=  12)== 0 (SI_OK)       (in=17, max=4096)\n"
                          "  SSL:SiRecv(sock=1234)==12 (SI_ECONN_BROKEN) (in=0, max=10)\n"
                          "  SSL:SiSend(sock=   3)== 9 (?"
                          "?)          (out=0 of 1)\n");
    // Level 1 must stay silent: the lines appear at trace level 2.
    TraceCapture quiet(1);
    qorissl_trace_siwrite(5, SI_OK, 1, 1);
    EXPECT_EQ(quiet.Take(), "");
}

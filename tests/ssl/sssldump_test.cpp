/*
 * Checks the SSL layer's helpers for base64, hex and certificate dumps, address and socket text,
 * string copying and time stamps. Results are compared with fixed strings or with the output of
 * python3 and date, which are run through popen and so must be installed. Functions that write to
 * the trace are read back through TraceCapture, whose Take returns the text gathered since the
 * last call. Random inputs use fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ssl/ssslxxi.h"
#include "trace_capture.h"

namespace {

std::string Hex(const std::vector<uint8_t> &data) {
    std::string s;
    char b[3];
    for (uint8_t c : data) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// Base64 of each input by python3, with a line feed after every 64
// characters and at the end when breaks is set; one run for all inputs.
std::vector<std::string> PythonBase64(const std::vector<std::vector<uint8_t>> &inputs, bool breaks) {
    // The backslashes pass through two readers. Four in this source are two in the command, and
    // the shell's double quotes turn those into one, so Python sees '\n' and '\0' as escapes.
    std::string cmd = "python3 -c \"import base64,sys,textwrap\nfor h in sys.argv[1:]:\n"
                      " e=base64.b64encode(bytes.fromhex(h[1:])).decode()\n"
                      " sys.stdout.write((''.join(l+'\\\\n' for l in textwrap.wrap(e,64)) if " +
                      std::string(breaks ? "True" : "False") + " else e)+'\\\\0')\"";
    // The leading x keeps an empty input visible as an argument of its own; the script strips it
    // with h[1:].
    for (const std::vector<uint8_t> &data : inputs)
        cmd += " x" + Hex(data);
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    std::vector<std::string> results;
    // Each result ends with a zero byte, so empty results are kept too: "YWJj", zero, zero gives
    // "YWJj" and "".
    for (size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
        results.push_back(out.substr(start, end - start));
    return results;
}

std::string B64(const std::vector<uint8_t> &data, bool breaks) {
    // Twice the input plus 8 leaves room for padding and line feeds: 300 bytes become 400
    // characters and 7 feeds, well below 608.
    std::vector<char> out(data.size() * 2 + 8);
    size_t len = 0;
    QorISSLb64enc(data.data(), data.size(), breaks, out.data(), &len);
    return std::string(out.data(), len);
}

} // namespace

TEST(SsslBase64, SmallCases) {
    std::vector<uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(B64(abc, true), "YWJj\n");
    EXPECT_EQ(B64(abc, false), "YWJj");
    // Empty input yields no line feed even when breaks are on.
    EXPECT_EQ(B64({}, true), "");
    EXPECT_EQ(B64({'a'}, false), "YQ==");
    EXPECT_EQ(B64({'a', 'b'}, false), "YWI=");
}

TEST(SsslBase64, MatchesPythonForRandomLengths) {
    std::mt19937 rng(43);
    std::vector<std::vector<uint8_t>> inputs;
    // The step grows with the length: 0 to 8 one by one, then 10, 12, 14 and so on. Short inputs
    // thus cover every remainder modulo 3, and longer ones cross the 64-character line limit.
    for (size_t len = 0; len <= 300; len += 1 + len / 8) {
        std::vector<uint8_t> data(len);
        for (uint8_t &b : data)
            b = static_cast<uint8_t>(rng());
        inputs.push_back(data);
    }
    for (bool breaks : {true, false}) {
        std::vector<std::string> expected = PythonBase64(inputs, breaks);
        // Must be an ASSERT, since the loop below indexes expected by the positions of inputs.
        ASSERT_EQ(expected.size(), inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(B64(inputs[i], breaks), expected[i]) << inputs[i].size() << " bytes, breaks " << breaks;
    }
}

TEST(SsslHexDump, LinesAndEmptyData) {
    TraceCapture trc(2);
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0x41 + i);
    // A line feed and a byte above 0x7f must both appear as dots in the text column.
    data[17] = 0x0a;
    data[18] = 0xc8;
    QorISSLHexDump(2, "buf", data.data(), data.size());
    char head[96];
    std::snprintf(head, sizeof head, "  HexDump of buf { &buf= %p, buf_len= 20 }\n", static_cast<void *>(data.data()));
    // The 40 blanks replace 12 missing bytes of 3 columns each, the extra blank between the two
    // halves, and the 3 blanks before the text.
    EXPECT_EQ(trc.Take(), std::string(head) +
                              "   00000: 41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50   ABCDEFGH IJKLMNOP\n"
                              "   00010: 51 0a c8 54" +
                              std::string(40, ' ') + "Q..T\n");
    QorISSLHexDump(2, "buf", nullptr, 0);
    EXPECT_EQ(trc.Take(), "  buf contains no data { &buf= (nil), buf_len= 0 }\n");
    QorISSLHexDump(3, "buf", data.data(), data.size()); // above the trace level
    EXPECT_EQ(trc.Take(), "");
}

// IPv4-mapped addresses print as plain dotted numbers, and other addresses in brackets. Only zero
// groups at the start shrink to "::"; later ones are written out, as in "2001:db8:0:0:0:0:0:1". If
// the first 12 bytes are all zero, the last four print in dotted form without brackets.
TEST(SsslAddress, TextForms) {
    struct Case {
        uint8_t addr[16];
        const char *text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}, "10.1.2.3"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[2001:db8:0:0:0:0:0:1]"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::0.0.0.1"},
        {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "[::1:0:0:0:0]"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0, 0}, "[fe80:0:0:0:0:0:abcd:0]"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]"},
    };
    for (const Case &c : cases) {
        char dst[64];
        EXPECT_STREQ(QorISSLSiAdrToStr(c.addr, dst, sizeof dst), c.text);
    }
    char small[5] = "zzzz";
    // Five bytes hold four characters and the terminating zero. With size 0, as below, nothing is
    // written at all.
    EXPECT_STREQ(QorISSLSiAdrToStr(cases[0].addr, small, sizeof small), "10.1");
    char none[1] = {'z'};
    QorISSLSiAdrToStr(cases[0].addr, none, 0);
    EXPECT_EQ(none[0], 'z');
}

TEST(SsslSocketInfo, KindsAndCuts) {
    SSSL_SESSION s{};
    s.ni_hdl = -1;
    char buf[255];
    // With neither an NI handle nor a socket in use, the result is null, but the buffer is still
    // set to an empty string.
    EXPECT_EQ(QorISSLGetSocketInfo(&s, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "");
    s.sock_in_use = &s.sock;
    s.role = SSSL_ROLE_SERVER;
    // Bytes 10 and 11 mark the address as IPv4-mapped, hence 127.0.0.1. The client address stays
    // all zero and prints as ::0.0.0.0. For a server session the server side is the local one.
    s.server_addr.addr[10] = s.server_addr.addr[11] = 0xff;
    s.server_addr.addr[12] = 127;
    s.server_addr.addr[15] = 1;
    s.server_port = 443;
    s.client_port = 5000;
    EXPECT_STREQ(QorISSLGetSocketInfo(&s, buf, sizeof buf), "  SSL SI-sock: local=127.0.0.1:443  peer=::0.0.0.0:5000");
    char cut[20];
    EXPECT_STREQ(QorISSLGetSocketInfo(&s, cut, sizeof cut), "  SSL SI-sock: loca");
    char uds[] = "/tmp/.qorstream3200";
    s.uds_path = uds;
    // sock_in_use is still set, so this also shows that a valid NI handle takes precedence.
    s.ni_hdl = 12;
    EXPECT_STREQ(QorISSLGetSocketInfo(&s, buf, sizeof buf),
                 "  SSL NI-hdl 12: unix domain socket=\"/tmp/.qorstream3200\"");
}

TEST(SsslStrings, CopiesAndAppends) {
    char *copy = nullptr;
    size_t len = 99;
    // The first non-null source is copied, or "(Null)" if there is none, and the caller frees the
    // copy. A length of 0 means the whole string, while 3 cuts "first" to "fir".
    EXPECT_EQ(QorISSLCopyString("t", nullptr, nullptr, 0, 0, &copy, &len), 0);
    EXPECT_STREQ(copy, "(Null)");
    EXPECT_EQ(len, 6u);
    std::free(copy);
    EXPECT_EQ(QorISSLCopyString("t", "first", "second", 3, 0, &copy, &len), 0);
    EXPECT_STREQ(copy, "fir");
    std::free(copy);
    EXPECT_EQ(QorISSLCopyStringB7("t", "seven", "eight", 0, 0, &copy, nullptr), 0);
    EXPECT_STREQ(copy, "seven");
    std::free(copy);
    EXPECT_EQ(QorISSLDupStringB7(nullptr, 0), nullptr);

    // The result is the position after the appended text. A limit of 3 includes the zero byte, so
    // "ab" is added at 2 and 4 comes back. Without a limit the buffer decides: size 10 and
    // position 2 leave room for 7 characters.
    struct Append {
        size_t size, pos;
        const char *text;
        size_t limit, result;
        const char *buf;
    } appends[] = {
        {10, 2, "abc", 0, 5, "xxabc"},       {10, 2, "abc", 1, 2, "xx"}, // the limit counts the NUL
        {10, 2, "abc", 3, 4, "xxab"},        {10, 2, "abcdefghij", 0, 9, "xxabcdefg"},
        {10, 9, "abc", 0, 9, "xxxxxxxxx"}, // pos = size - 1: unchanged
        {10, 2, nullptr, 0, 9, "xxxxxxxxx"}, {1, 0, "abc", 0, 0, ""},
    };
    for (const Append &a : appends) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        // Filling with x up to the last byte makes an untouched buffer recognisable.
        buf[a.size - 1] = '\0';
        EXPECT_EQ(QorISSLSafeStringAppend(buf, a.size, a.pos, a.text, a.limit), a.result);
        EXPECT_STREQ(buf, a.buf);
    }

    EXPECT_EQ(QorISSLstrcasecmp("HeLLo", "hello"), 0);
    EXPECT_LT(QorISSLstrcasecmp("abc", "abd"), 0);
    EXPECT_GT(QorISSLstrcasecmp("abc", "AB"), 0);
    EXPECT_EQ(QorISSLstrncasecmp("abcX", "ABCy", 3), 0);
    EXPECT_EQ(QorISSLstrncasecmpU("a", "b", 0), 0);
    for (auto [c, v] : {std::pair{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {' ', -1}})
        EXPECT_EQ(QorISSLNibbleValueRAW(c), v) << c;
}

// The three lengths give 4, 936 and 12000 base64 characters. The longest is written in several
// pieces, which must join without a gap or an extra line break.
TEST(SsslDumpCert, FramedBase64InPieces) {
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> certs;
    // One line, several lines, and more than one piece of about 6000
    // characters.
    for (size_t len : {3, 700, 9000}) {
        std::vector<uint8_t> cert(len);
        for (uint8_t &b : cert)
            b = static_cast<uint8_t>(rng());
        certs.push_back(cert);
    }
    std::vector<std::string> b64 = PythonBase64(certs, true);
    ASSERT_EQ(b64.size(), certs.size());
    TraceCapture trc(3);
    for (size_t i = 0; i < certs.size(); ++i) {
        QorISSLDumpCert(3, "cert", certs[i].data(), certs[i].size());
        EXPECT_EQ(trc.Take(), "Base64-Dump of cert (len=" + std::to_string(certs[i].size()) +
                                  " bytes)\n-----BEGIN CERTIFICATE-----\n" + b64[i] + "-----END CERTIFICATE-----\n");
    }
    QorISSLDumpCert(3, "cert", nullptr, 0);
    EXPECT_EQ(trc.Take(), " cert contains no data { &cert= (nil), cert_len= 0 }\n");
}

TEST(SsslTimeStamp, LocalTimeAgainstDate) {
    const char *zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30"};
    const long times[] = {1700000000, 951782400 /* 29 Feb 2000 */, 1, 2147483647, 4102444800 /* 2100 */};
    // The dates are requested zone by zone and time by time. The loops below must keep this order,
    // because each fgets takes the next line.
    std::string cmd;
    for (const char *tz : zones)
        for (long t : times)
            cmd += "TZ='" + std::string(tz) + "' date -d @" + std::to_string(t) + " '+%a %b %e %H:%M:%S %Y';";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    const char *savedTz = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string saved = savedTz != nullptr ? savedTz : "";
    for (const char *tz : zones) {
        setenv("TZ", tz, 1);
        // Needed after each change of TZ, as localtime_r is not required to read the variable
        // again.
        tzset();
        for (long t : times) {
            char expected[64] = "";
            ASSERT_NE(std::fgets(expected, sizeof expected, p), nullptr);
            expected[std::strcspn(expected, "\n")] = '\0';
            char text[64];
            EXPECT_STREQ(QorISSLTimeStampStringU(text, sizeof text, t), expected) << tz << " " << t;
            char cut[8];
            // Eight bytes keep seven characters, such as "Tue Nov" for 1700000000 in UTC.
            EXPECT_EQ(std::string(QorISSLTimeStampStringU(cut, sizeof cut, t)), std::string(expected, 7));
        }
        // 0 stands for now.
        char now[64], stamp[64];
        time_t before;
        // Repeats until both stamps fall within one second; otherwise a clock tick between the
        // calls would make them differ.
        do {
            before = std::time(nullptr);
            QorISSLTimeStampStringU(stamp, sizeof stamp, 0);
            QorISSLTimeStampStringU(now, sizeof now, before);
        } while (std::time(nullptr) != before);
        EXPECT_STREQ(stamp, now);
    }
    pclose(p);
    // An unset TZ is not the same as an empty one, so it is removed again instead of being set to
    // "".
    if (savedTz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

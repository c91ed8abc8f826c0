// Address texts: the parser of addresses, prefixes and wildcards with its
// refusals, address and mask texts, masked comparison, the link-local test
// and service number texts.
#include <arpa/inet.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "ni/ni_support.h"

namespace {

// The address of a text as the C library reads it, IPv4 mapped.
NI_NODEADDR Ip(const char *text) {
    NI_NODEADDR a{};
    unsigned char v4[4];
    if (inet_pton(AF_INET, text, v4) == 1) {
        a = NI_ADDR_ANY_I4_INIT;
        std::memcpy(a.addr + 12, v4, 4);
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text, a.addr), 1) << text;
    }
    return a;
}

// "/N" for N leading one bits, else an IPv6 text of the mask bytes.
NI_NODEADDR Mask(const char *text) {
    if (text[0] != '/')
        return Ip(text);
    // The count covers all 128 bits, also for IPv4: "/104" is the 96 bits of the mapped prefix
    // plus 8 bits of the first octet.
    NI_NODEADDR m{};
    for (int bit = 0; bit < std::atoi(text + 1); ++bit)
        m.addr[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    return m;
}

// Gives 32 digits, so that a failed comparison prints readable addresses. Each snprintf ends its
// pair with a zero byte that the next pair overwrites; the last one lands in out[32], hence the
// size of 33.
std::string Hex(const NI_NODEADDR &a) {
    char out[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", a.addr[i]);
    return out;
}

using nitest::Detail;

TEST(NiStrToAddrMask, AcceptedTexts) {
    const struct {
        const char *text, *addr, *mask;
        // 1 as soon as the text has a prefix or a wildcard, even for "/0", and 0 for a single
        // address.
        int pattern;
    } cases[] = {
        {"::", "::", "/128", 0},
        {"::1", "::1", "/128", 0},
        {"[::1]", "::1", "/128", 0},
        {"1.2.3.4", "1.2.3.4", "/128", 0},
        {"1.2.3.4/24", "1.2.3.4", "/120", 1}, // host bits are kept
        {"*.*.*.*", "0.0.0.0", "/96", 1},
        {"10/8", "10.0.0.0", "/104", 1},                            // a lone byte with a short prefix is IPv4
        {"10/16", "10::", "/16", 1},                                // ... with a longer one an IPv6 group
        {"192.168/16", "192.168.0.0", "/112", 1},                   // octets outside the prefix may be left out
        {"11000000.10101000.xxxxxxxx.*", "192.168.0.0", "/112", 1}, // bit by bit
        {"10.*.0.1", "10.0.0.1", "ffff:ffff:ffff:ffff:ffff:ffff:ff00:ffff", 1},
        {"1:2:3:4:5:6:7:", "1:2:3:4:5:6:7:0", "/128", 0},
        {":1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7", "/128", 0},
        {"1::", "1::", "/128", 0},
        {"1::8", "1::8", "/128", 0},
        {"ABCD:ef01::", "abcd:ef01::", "/128", 0},
        {"0000:0000:0000:0000:0000:0000:0000:0001", "::1", "/128", 0},
        {"::ffff:1.2.3.4", "1.2.3.4", "/128", 0},
        {"2001:db8::1.2.3.4", "2001:db8::102:304", "/128", 0},
        {"::ffff:*.*.*.*", "0.0.0.0", "/96", 1}, // wildcards in an IPv4 tail
        {"fe80::/10", "fe80::", "/10", 1},
        {"::/0", "::", "/0", 1},
        {"1.2.3.4/0", "1.2.3.4", "/96", 1},
    };
    for (const auto &c : cases) {
        NI_NODEADDR addr, mask;
        // Starts as neither 0 nor 1, so a parser that leaves it unset fails the check below.
        unsigned char pattern = 7;
        ASSERT_EQ(NiStrToAddrMask(c.text, &addr, &mask, &pattern), QOR_O_K) << c.text << ": " << Detail();
        EXPECT_EQ(Hex(addr), Hex(Ip(c.addr))) << c.text;
        EXPECT_EQ(Hex(mask), Hex(Mask(c.mask))) << c.text;
        EXPECT_EQ(pattern, c.pattern) << c.text;
        // The pattern output is optional: a null pointer must not change the result.
        EXPECT_EQ(NiStrToAddrMask(c.text, &addr, &mask, nullptr), QOR_O_K);
    }
}

TEST(NiStrToAddrMask, StarMatchesEveryIPv4Address) {
    NI_NODEADDR addr, mask;
    ASSERT_EQ(NiStrToAddrMask("*.*.*.*", &addr, &mask, nullptr), QOR_O_K);
    for (const char *t : {"0.0.0.0", "255.255.255.255", "10.20.30.40"}) {
        NI_NODEADDR a = Ip(t);
        EXPECT_EQ(NiAddrMatch(&a, &addr, &mask), 1) << t;
    }
    // "::1" has zeros in bytes 10 and 11 where the mapped prefix has ff ff, so the wildcard
    // doesn't reach plain IPv6 addresses.
    NI_NODEADDR v6 = Ip("::1");
    EXPECT_EQ(NiAddrMatch(&v6, &addr, &mask), 0);
}

TEST(NiStrToAddrMask, RefusedTexts) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"1.2.3", "invalid length of '1.2.3' (15)"},
        {"1.2.3.4/33", "invalid prefix in '1.2.3.4/33' (33)"},
        {"1::2::3", "invalid multiple group in '1::2::3'"},
        {"1:2:3:4:5:6:7:8:9", "invalid length of '1:2:3:4:5:6:7:8:9' (7)"},
        {"x", "invalid string length of 'x' (1)"},
        {"[x]", "invalid string length of '[x]' (1)"},
        {"1.2.3.4.5", "invalid character in '1.2.3.4.5' (16)"},
        {"1.2.3.4.", "invalid character in '1.2.3.4.' (16)"},
        {"1.*.3.4/16", "invalid wildcards in '1.*.3.4/16'"},
        {"1.2.3.256", "invalid value in '1.2.3.256' (15;256)"},
        {"1.2.3.4x", "invalid character in '1.2.3.4x' (15)"},
        {"1.2.3.1234", "invalid character in '1.2.3.1234' (15;4)"},
        {"10.1x.0.1", "invalid character in '10.1x.0.1' (13)"},
        {"1.2.3.4/", "invalid prefix in '1.2.3.4/'"},
        {"1.2.3.4/8x", "invalid prefix in '1.2.3.4/8x'"},
        {"::/129", "invalid prefix in '::/129' (129)"},
        {"::/99999999999999999999", "invalid prefix in '::/99999999999999999999' (9999999)"},
        {"10.1/24", "invalid prefix in '10.1/24' (120)"},   // the prefix reaches into the missing octet
        {"10.1.2.3/8x", "invalid prefix in '10.1.2.3/8x'"}, // text after the prefix
        {"10/17", "invalid prefix in '10/17' (17)"},        // more than the groups given
        {"1:2", "invalid length of '1:2' (1)"},             // too few groups, no prefix
        {"1::2:3:4:5:6:7:8", "invalid length of '1::2:3:4:5:6:7:8' (1)"},
        {"1:2:3:4:5:6:7::", "invalid length of '1:2:3:4:5:6:7::' (7)"},
        {"1:", "invalid length of '1:' (1)"},
        {"1:2.3.4.5", "invalid length of '1:2.3.4.5' (1)"}, // an IPv4 tail only in groups 6 and 7
        {"12345::", "invalid value in '12345::' (0;74565)"},
        {"-1::", "invalid character in '-1::' (0)"}, // no signs
        {" 1::", "invalid character in ' 1::' (0)"}, // no blanks
        {"1:g::", "invalid character in '1:g::' (1)"},
        {"1:2;3::", "invalid character in '1:2;3::' (1)"},
        {"01234567890123456789012345678901234567890123456789", "invalid string length of "
                                                               "'01234567890123456789012345678901234567890123456789' "
                                                               "(50)"},
    };
    for (const auto &c : cases) {
        NI_NODEADDR addr, mask;
        // Clears the record before each case, so that the message of the case before can't satisfy
        // the checks.
        ErrClear();
        EXPECT_EQ(NiStrToAddrMask(c.text, &addr, &mask, nullptr), NIEINVAL) << c.text;
        EXPECT_EQ(Detail(), std::string("NiStrToAddrMask: ") + c.message) << c.text;
        EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-8");
    }
    // A long text is quoted in part, so that the record keeps the message.
    std::string longText(1000, '1');
    NI_NODEADDR addr, mask;
    EXPECT_EQ(NiStrToAddrMask(longText.c_str(), &addr, &mask, nullptr), NIEINVAL);
    // Just the first 100 characters stand between the quotes, while the number still gives the
    // full length.
    EXPECT_EQ(Detail(), "NiStrToAddrMask: invalid string length of '" + longText.substr(0, 100) + "' (1000)");
}

// Each of the first three pointers is checked and named in the record. The fourth may be null, as
// the calls under the trace show.
TEST(NiStrToAddrMask, NullArgumentsAndTrace) {
    NI_NODEADDR addr, mask;
    EXPECT_EQ(NiStrToAddrMask(nullptr, &addr, &mask, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiStrToAddrMask: parameter invalid (pNodeAddrStr == NULL)");
    EXPECT_EQ(NiStrToAddrMask("::1", nullptr, &mask, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiStrToAddrMask: parameter invalid (pNodeAddr == NULL)");
    EXPECT_EQ(NiStrToAddrMask("::1", &addr, nullptr, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiStrToAddrMask: parameter invalid (pNodeAddrMask == NULL)");

    sitest::TraceCapture trace(3);
    EXPECT_EQ(NiStrToAddrMask("10.*.0.1", &addr, &mask, nullptr), QOR_O_K);
    EXPECT_EQ(NiStrToAddrMask("1::2::3", &addr, &mask, nullptr), NIEINVAL);
    std::string text = trace.Text();
    EXPECT_NE(text.find("NiStrToAddrMask: '10.*.0.1' -> 10.0.0.1/255.0.255.255 (0/1)"), std::string::npos) << text;
    EXPECT_NE(text.find("NiStrToAddrMask: invalid multiple group in '1::2::3'\n"), std::string::npos) << text;
}

// NiStrToAddr takes single addresses only. A text that parses but is a pattern gets a record under
// its own name; a text that doesn't parse keeps the record of NiStrToAddrMask.
TEST(NiStrToAddr, RefusesPatterns) {
    NI_NODEADDR a;
    for (const char *t : {"10.0.0.0/8", "10.*.0.1"}) {
        EXPECT_EQ(NiStrToAddr(&a, t), NIEINVAL);
        EXPECT_EQ(Detail(), std::string("NiStrToAddr: address '") + t + "' with subnet prefix");
    }
    EXPECT_EQ(NiStrToAddr(&a, "1::2::3"), NIEINVAL);
    EXPECT_EQ(Detail(), "NiStrToAddrMask: invalid multiple group in '1::2::3'");
    ASSERT_EQ(NiStrToAddr(&a, "10.0.0.1"), QOR_O_K);
    EXPECT_EQ(Hex(a), Hex(Ip("10.0.0.1")));

    // Both texts stand for the same 16 bytes, so they match although the strings differ.
    EXPECT_EQ(NiAddrStrMatch("::ffff:1.2.3.4", "1.2.3.4"), 1);
    EXPECT_EQ(NiAddrStrMatch("1.2.3.4", "1.2.3.5"), 0);
    // Two equal strings still give 0 when they carry a prefix. The result is 0 for a null argument
    // too, so only the error record tells a failed call from a plain mismatch.
    EXPECT_EQ(NiAddrStrMatch("10.0.0.0/8", "10.0.0.0/8"), 0);
    EXPECT_EQ(NiAddrStrMatch(nullptr, "::1"), 0);
    EXPECT_EQ(Detail(), "NiAddrStrMatch: parameter invalid (pNodeAddrStrA == NULL)");
}

// The flag is 1 for an accepted IPv6 text and 0 for IPv4, also in its mapped form. It starts at 9,
// so the refused texts show that it is written on failure as well.
TEST(NiIsStrValidIpAddr, FlagsAndBrackets) {
    const struct {
        const char *text;
        int rc, flag;
    } cases[] = {{"[::1]", NIEINVAL, 0},   {"::1", QOR_O_K, 1},         {"127.0.0.1", QOR_O_K, 0},
                 {"::ffff:1.2.3.4", 0, 0}, {"10.0.0.0/8", NIEINVAL, 0}, {"localhost", NIEINVAL, 0}};
    for (const auto &c : cases) {
        unsigned char flag = 9;
        EXPECT_EQ(NiIsStrValidIpAddr(c.text, &flag), c.rc) << c.text;
        EXPECT_EQ(flag, c.flag) << c.text;
    }
    // Drops whatever the loop left behind, so the empty detail checked next speaks for the bracket
    // call alone. NiStrToAddrMask, by contrast, accepts "[::1]".
    ErrClear();
    EXPECT_EQ(NiIsStrValidIpAddr("[::1]", nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), ""); // the bracket refusal leaves no record
    EXPECT_EQ(NiIsStrValidIpAddr(nullptr, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiIsStrValidIpAddr: parameter invalid (pAddrStr == NULL)");
}

// The smallest buffer allowed depends on the address, not on the length of its text: IPv4 needs
// NI_IPv4ADDR_STR_LEN and IPv6 the larger NI_NODEADDR_STR_LEN, even for the seven characters of
// "fe80::1". A null address is written as 0.0.0.0.
TEST(NiAddrToStr, BufferLengthsAndForms) {
    char buf[NI_NODEADDR_STR_LEN];
    EXPECT_EQ(NiAddrToStr(nullptr, buf, NI_IPv4ADDR_STR_LEN, 1), QOR_O_K);
    EXPECT_STREQ(buf, "0.0.0.0");
    NI_NODEADDR v4 = Ip("255.255.255.255");
    EXPECT_EQ(NiAddrToStr(&v4, buf, NI_IPv4ADDR_STR_LEN, 1), QOR_O_K);
    EXPECT_STREQ(buf, "255.255.255.255");
    EXPECT_EQ(NiAddrToStr(&v4, buf, NI_IPv4ADDR_STR_LEN - 1, 1), NIEINVAL);
    EXPECT_EQ(Detail(), "NiAddrToStr: parameter invalid (bufferLen < NI_IPv4ADDR_STR_LEN)");
    NI_NODEADDR v6 = Ip("fe80::1");
    EXPECT_EQ(NiAddrToStr(&v6, buf, NI_NODEADDR_STR_LEN - 1, 1), NIEINVAL);
    EXPECT_EQ(Detail(), "NiAddrToStr: parameter invalid (bufferLen < NI_NODEADDR_STR_LEN)");
    EXPECT_EQ(NiAddrToStr(&v6, buf, NI_NODEADDR_STR_LEN, 1), QOR_O_K);
    EXPECT_STREQ(buf, "fe80::1");
    EXPECT_EQ(NiAddrToStr(&v6, nullptr, 46, 1), NIEINVAL);
    EXPECT_EQ(Detail(), "NiAddrToStr: parameter invalid (pNodeAddrStr == NULL)");

    EXPECT_STREQ(NiAddrToStr2(&v6, buf, sizeof buf, 1), "fe80::1");
    // 20 bytes would hold the text but are below the minimum. This variant returns a string in
    // place of a code, so "<ERR>" is the caller's sign of failure.
    EXPECT_STREQ(NiAddrToStr2(&v6, buf, 20, 1), "<ERR>");
    EXPECT_EQ(Detail(), "NiAddrToStr2: parameter invalid (rc != QOR_O_K)");
}

using NiAddrFixture = nitest::NiFixture;

TEST_F(NiAddrFixture, AddrToStrStaticIsPerThread) {
    NI_NODEADDR a = Ip("10.1.2.3"), b = Ip("::2");
    const char *first = NiAddrToStrStatic(&a, 1);
    EXPECT_STREQ(first, "10.1.2.3");
    std::string other;
    // The text is copied into a std::string inside the thread, because the pointer refers to that
    // thread's own storage. The join makes the copy complete before it is read.
    std::thread([&] { other = NiAddrToStrStatic(&b, 1); }).join();
    EXPECT_EQ(other, "::2");
    EXPECT_STREQ(first, "10.1.2.3"); // another thread's call leaves this text alone
    // Comes last, since a further call on this thread may overwrite the text that first points to.
    EXPECT_STREQ(NiAddrToStrStatic(&b, 1), "::2");
}

// A mask of leading ones is written as a count, less 96 for IPv4: 104 gives /8 and 128 gives /32.
// A mask with a gap is written out as an address, in octets for IPv4 and in groups for IPv6.
TEST(NiAddrMaskToStr, PrefixesAndMasks) {
    const struct {
        const char *addr, *mask, *text;
    } cases[] = {
        {"10.0.0.0", "/104", "10.0.0.0/8"},
        {"10.0.0.1", "ffff:ffff:ffff:ffff:ffff:ffff:ff00:ffff", "10.0.0.1/255.0.255.255"},
        {"fe80::", "/10", "fe80::/10"},
        {"::1", "ffff::ffff", "::1/ffff::ffff"},
        {"1.2.3.4", "/64", "1.2.3.4/64"}, // an IPv4 address under a short mask keeps the 128-bit count
        {"1.2.3.4", "/128", "1.2.3.4/32"},
        {"::", "/0", "::/0"},
    };
    char buf[NI_ADDRMASK_STR_LEN];
    for (const auto &c : cases) {
        NI_NODEADDR a = Ip(c.addr), m = Mask(c.mask);
        ASSERT_EQ(NiAddrMaskToStr(&a, &m, buf, sizeof buf), QOR_O_K) << c.text;
        EXPECT_STREQ(buf, c.text);
    }
    NI_NODEADDR a = Ip("::1"), m = Mask("/128");
    EXPECT_EQ(NiAddrMaskToStr(&a, &m, buf, NI_ADDRMASK_STR_LEN - 1), NIEINVAL);
    EXPECT_EQ(Detail(), "NiAddrMaskToStr: parameter invalid (bufferLen < NI_ADDRMASK_STR_LEN)");
    // The longest pair fits the minimum buffer.
    a = Ip("1111:2222:3333:4444:5555:6666:7777:8888");
    m = Ip("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe");
    // With its top bit cleared the mask no longer starts with a run of ones. Otherwise its 127
    // leading ones would be shortened to "/127". Now both halves take 39 characters, which with
    // the slash and the end byte makes 80.
    m.addr[0] = 0x7F;
    ASSERT_EQ(NiAddrMaskToStr(&a, &m, buf, NI_ADDRMASK_STR_LEN), QOR_O_K);
    EXPECT_STREQ(buf, "1111:2222:3333:4444:5555:6666:7777:8888/7fff:ffff:ffff:ffff:ffff:ffff:ffff:fffe");
}

TEST(NiAddrMatch, MasksAndNulls) {
    NI_NODEADDR a = Ip("10.1.2.3"), b = Ip("10.9.9.9"), zero = Mask("/0"), ones = Mask("/128"), m8 = Mask("/104");
    EXPECT_EQ(NiAddrMatch(&a, &b, &zero), 1);
    EXPECT_EQ(NiAddrMatch(&a, &b, &ones), 0);
    EXPECT_EQ(NiAddrMatch(&a, &a, &ones), 1);
    EXPECT_EQ(NiAddrMatch(&a, &b, &m8), 1);
    EXPECT_EQ(NiAddrMatch(&a, nullptr, &m8), 0);
    EXPECT_EQ(Detail(), "NiAddrMatch: parameter invalid (pNodeAddrB == NULL)");
}

// The cases expect a fe80 address to count only with zeros up to bit 64: "fe80:0:0:1::1",
// "fe81::1" and "febf::1" give 0. The mapped 169.254 address counts only while
// niHandleLinkLocalAddr is set; the same octets without the mapped prefix never do.
TEST(NiIsAddrLinkLocal, PrefixAndIPv4Switch) {
    const struct {
        const char *addr;
        int plain, withSwitch;
    } cases[] = {{"fe80::1", 1, 1},     {"fe80:0:0:1::1", 0, 0}, {"fe81::1", 0, 0},    {"169.254.1.1", 0, 1},
                 {"169.253.1.1", 0, 0}, {"::1", 0, 0},           {"::a9fe:101", 0, 0}, // 169.254.1.1 not mapped
                 {"febf::1", 0, 0}};
    // The switch is global, so its value is put back after the loop for the tests that follow. The
    // loop uses EXPECT and not ASSERT, as an early return would skip that step.
    int saved = niHandleLinkLocalAddr;
    for (const auto &c : cases) {
        NI_NODEADDR a = Ip(c.addr);
        niHandleLinkLocalAddr = 0;
        EXPECT_EQ(NiIsAddrLinkLocal(&a), c.plain) << c.addr;
        niHandleLinkLocalAddr = 1;
        EXPECT_EQ(NiIsAddrLinkLocal(&a), c.withSwitch) << c.addr;
        EXPECT_EQ(NiIIsAddrLinkLocal(a), c.withSwitch) << c.addr;
    }
    niHandleLinkLocalAddr = saved;
    EXPECT_EQ(NiIsAddrLinkLocal(nullptr), 0);
}

// Six bytes are the minimum for every number: five digits, as in 65535, and the end byte. "3200"
// would fit into five, yet that size is refused.
TEST(NiServToStr, DecimalAsPassed) {
    char buf[NI_SERVNO_STR_LEN];
    EXPECT_EQ(NiServToStr(3200, buf, 6), QOR_O_K);
    EXPECT_STREQ(buf, "3200");
    EXPECT_EQ(NiServToStr(65535, buf, 6), QOR_O_K);
    EXPECT_STREQ(buf, "65535");
    EXPECT_EQ(NiServToStr(3200, buf, 5), NIEINVAL);
    EXPECT_EQ(Detail(), "NiServToStr: parameter invalid (bufferLen < NI_SERVNO_STR_LEN)");
    EXPECT_EQ(NiServToStr(1, nullptr, 6), NIEINVAL);
    EXPECT_EQ(Detail(), "NiServToStr: parameter invalid (pServNoStr == NULL)");
    EXPECT_STREQ(NiServToStr2(80, buf, 6), "80");
    EXPECT_STREQ(NiServToStr2(80, buf, 5), "<ERR>");
}

TEST(NiTrans, RawFormsKeepMemoryOrder) {
    const unsigned char raw4[4] = {192, 0, 2, 7};
    uint32_t v4 = NiTransRawToIPv4(raw4);
    NI_NODEADDR n = NiTransIPv4ToNode(v4);
    EXPECT_EQ(Hex(n), Hex(Ip("192.0.2.7")));
    EXPECT_EQ(NiTransNodeToIPv4(n), v4);
    unsigned char back[4];
    NiTransIPv4ToRaw(v4, back);
    EXPECT_EQ(std::memcmp(back, raw4, 4), 0);
    NI_NODEADDR v6 = Ip("2001:db8::1");
    unsigned char raw16[16];
    NiTransNodeToRaw(v6, raw16);
    EXPECT_EQ(Hex(NiTransRawToNode(raw16)), Hex(v6));
}

} // namespace

namespace {

// Random texts over the parser's own alphabet: only 0 or -8, and every
// single address that is accepted reads back the same from its own text.
TEST(NiStrToAddrMask, RandomTextsRoundTrip) {
    static const char kAlphabet[] = "0123456789abcdefABx*.:/[]-";
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rnd(36);
    int accepted = 0;
    for (int n = 0; n < 200000; ++n) {
        // Lengths run from 0 to 23, so the empty text is tried too.
        std::string text(rnd() % 24, ' ');
        for (char &c : text)
            c = kAlphabet[rnd() % (sizeof kAlphabet - 1)];
        NI_NODEADDR addr, mask, again;
        unsigned char pattern;
        int rc = NiStrToAddrMask(text.c_str(), &addr, &mask, &pattern);
        ASSERT_TRUE(rc == QOR_O_K || rc == NIEINVAL) << text;
        // Refused texts leave no address to compare, and patterns are left out because NiStrToAddr
        // refuses them.
        if (rc != QOR_O_K || pattern != 0)
            continue;
        ++accepted;
        char shown[NI_NODEADDR_STR_LEN];
        ASSERT_EQ(NiAddrToStr(&addr, shown, sizeof shown, 1), QOR_O_K);
        ASSERT_EQ(NiStrToAddr(&again, shown), QOR_O_K) << text << " -> " << shown;
        // Compares the bytes and not the texts, as many spellings share one address: "[::1]" is
        // shown as "::1".
        EXPECT_EQ(Hex(again), Hex(addr)) << text << " -> " << shown;
    }
    // Without an accepted text the round trip would never have run and the test would pass for
    // nothing.
    EXPECT_GT(accepted, 0);
}

} // namespace

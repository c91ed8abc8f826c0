/*
 * Checks how protocol version flags are split off a cipher text, normalised and put into words.
 * Tables of input and expected values go through the parser and the sanitizer, whose result
 * depends on the role, zuvirar_best_version and zuvirar_cfg; tests change these globals and the
 * fixture's TearDown follows each of them. The description test hangs fake getters into
 * zuvirar_cfg_lib and clears that structure itself as its last step.
 */
#include <gtest/gtest.h>

#include <string>

#include "ssl/ssslcfg.h"
#include "trace_capture.h"

namespace {

// The settings the sanitizer reads, put back after each test.
class PvFlags : public ::testing::Test {
  protected:
    void TearDown() override {
        zuvirar_ReleaseConfig();
        zuvirar_best_version = ZUVIRAR_PV_TLS12;
    }
};

} // namespace

// Only the first colon behind the number is consumed, so "135:PFS:HIGH" leaves "PFS:HIGH". A
// number with a colon but nothing behind it leaves an empty rest, while a number alone leaves
// NULL.
TEST_F(PvFlags, SplitterTakesTheLeadingNumber) {
    struct Case {
        const char *text;
        uint32_t flags;
        const char *rest; // NULL for none
    } cases[] = {
        {"135:PFS:HIGH", 135, "PFS:HIGH"},
        {"  7", 7, nullptr},
        {"1x2:a", 0, "1x2:a"}, // digits broken by another character: no number
        {"12x", 0, nullptr},   // ... and nothing after that character
        {"\t 134:", 134, ""},
        {"PFS:HIGH", 0, "PFS:HIGH"},
        {"  HIGH", 0, "HIGH"},
        {"   ", 0, nullptr},
        {"", 0, nullptr},
        {"0:HIGH", 0, "HIGH"},
        {"99999999999999999999:X", 1661992959, "X"}, // wraps, never overflows a signed type
    };
    for (const Case &c : cases) {
        // No row expects 77, so a parser that left flags unwritten would fail even where 0 is
        // expected.
        uint32_t flags = 77;
        const char *rest = zuvirar_parse_pvflags_from_cs(c.text, &flags);
        EXPECT_EQ(flags, c.flags) << c.text;
        if (c.rest == nullptr)
            EXPECT_EQ(rest, nullptr) << c.text;
        else
            EXPECT_STREQ(rest, c.rest) << c.text;
    }
    uint32_t flags = 5;
    EXPECT_EQ(zuvirar_parse_pvflags_from_cs(nullptr, &flags), nullptr);
    EXPECT_EQ(flags, 0u);
}

// BEST (0x02) is replaced by the library's best version: with 512, 135 = 0x87 gains 0x200, the gap
// down to 0x80 is filled with 0x100, and 0x385 = 901 remains; with 128 only 0x85 = 133 is left.
// The changed flag is expected where 0x400 or 0x2000 was taken out, not where versions were added
// or the other role's option was dropped.
TEST_F(PvFlags, SanitizerNormalises) {
    struct Case {
        uint32_t in;
        SSSL_ROLE_T role;
        uint32_t best, out;
        bool changed;
    } cases[] = {
        {135, SSSL_ROLE_SERVER, 512, 901, false},
        {134, SSSL_ROLE_CLIENT, 512, 900, false},
        {134, SSSL_ROLE_ANON_CLIENT, 512, 900, false},
        {0x220, SSSL_ROLE_SERVER, 512, 0x220, false}, // STRICT: exactly TLSv1.2
        {0x80, SSSL_ROLE_CLIENT, 512, 0x80, false},
        {0x280, SSSL_ROLE_CLIENT, 512, 0x380, false}, // no gap between 1.2 and 1.0
        {0x100, SSSL_ROLE_CLIENT, 512, 0x180, false}, // 1.1 brings 1.0 along
        {135, SSSL_ROLE_SERVER, 128, 133, false},     // old library
        {134, SSSL_ROLE_CLIENT, 128, 132, false},
        {0x11, SSSL_ROLE_SERVER, 512, 901, false},   // CCec dropped for servers, no version: the default
        {0x11, SSSL_ROLE_CLIENT, 512, 0x394, false}, // BC dropped for clients, CCec kept
        {0x04, SSSL_ROLE_CLIENT, 512, 900, false},
        {0x400, SSSL_ROLE_SERVER, 512, 901, true}, // TLSv1.3 alone: the role's built-in flags
        {0x400 | 0x10, SSSL_ROLE_CLIENT, 512, 0x394, true},
        {0x2000 | 0x200, SSSL_ROLE_CLIENT, 512, 0x380, true}, // the supported versions stay
    };
    for (const Case &c : cases) {
        zuvirar_best_version = c.best;
        uint8_t changed = 0;
        EXPECT_EQ(zuvirar_pv_flags_sanitizer(nullptr, c.in, c.role, &changed), c.out) << c.in << " role " << c.role;
        EXPECT_EQ(changed != 0, c.changed) << c.in;
    }
}

// The options are joined to the flags configured for the role at the time of the call: 0x220 |
// 0x14 = 0x234.
TEST_F(PvFlags, FlagsWithoutVersionTakeTheRolesCurrentDefault) {
    zuvirar_cfg.client_flags = 0x220;
    EXPECT_EQ(zuvirar_pv_flags_sanitizer(nullptr, 0x14, SSSL_ROLE_CLIENT, nullptr), 0x234u);
    zuvirar_cfg.server_flags = 0x80;
    EXPECT_EQ(zuvirar_pv_flags_sanitizer(nullptr, 0, SSSL_ROLE_SERVER, nullptr), 0x80u);
}

// 0x413 is TLSv1.3, CCec, BEST and BC. TLSv1.3 stays and BEST is not resolved; a server loses just
// 0x10, a client just 0x01.
TEST_F(PvFlags, SanitizerOffOnlyDropsTheOtherRolesOption) {
    zuvirar_cfg.sanitizer_off = true;
    EXPECT_EQ(zuvirar_pv_flags_sanitizer(nullptr, 0x413, SSSL_ROLE_SERVER, nullptr), 0x403u);
    EXPECT_EQ(zuvirar_pv_flags_sanitizer(nullptr, 0x413, SSSL_ROLE_CLIENT, nullptr), 0x412u);
}

// Both calls drop 0x400 from 0x600, but only the one that names its caller leaves a line.
TEST_F(PvFlags, RemovalOfUnsupportedVersionsIsTraced) {
    TraceCapture trc(1);
    zuvirar_pv_flags_sanitizer("caller", 0x600, SSSL_ROLE_CLIENT, nullptr);
    zuvirar_pv_flags_sanitizer(nullptr, 0x600, SSSL_ROLE_CLIENT, nullptr);
    EXPECT_EQ(trc.Take(),
              "  caller(): removing unsupported TLSv1.3 protocol version flag(s), cli pv_flags=896 (was 1536)\n");
}

namespace {

uint32_t g_flags;
int32_t g_result;
int32_t FakeCtxFlags(VkSslCtx *, uint32_t *flags) {
    *flags = g_flags;
    return g_result;
}
// Adds STRICT so that the printed flags tell which of the two getters was asked.
int32_t FakeSslFlags(VkSsl *, uint32_t *flags) {
    *flags = g_flags | ZUVIRAR_PV_STRICT;
    return g_result;
}

// Lets the C library format the pointer, so the expected text follows its form of %p; fmt must
// hold exactly one.
std::string Printed(const char *fmt, const void *object) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, object);
    return text;
}

} // namespace

TEST_F(PvFlags, DescriptionOfTheLibrarysFlags) {
    VkSslCtx *ctx = reinterpret_cast<VkSslCtx *>(0x1000);
    VkSsl *ssl = reinterpret_cast<VkSsl *>(0x2000);
    TraceCapture trc(2);
    zuvirar_show_pvflags(ctx, ssl, "t", "= ", SSSL_ROLE_SERVER, 2); // the library reads no flags
    EXPECT_EQ(trc.Take(), "");

    zuvirar_cfg_lib.SSL_CTX_get_protocol_version_flags = FakeCtxFlags;
    zuvirar_cfg_lib.SSL_get_protocol_version_flags = FakeSslFlags;
    g_result = 1;
    g_flags = 901;
    // With both handles given the context is described: 901 lacks the STRICT that FakeSslFlags
    // would add.
    zuvirar_show_pvflags(ctx, ssl, "t", "= ", SSSL_ROLE_SERVER, 2);
    EXPECT_EQ(trc.Take(), Printed("= Server SSL_CTX %p pvflags=901 (TLSv1.2,TLSv1.1,TLSv1.0,NO_GAP,BC)\n", ctx));
    char text[256];
    // With STRICT this is 0x7FF = 2047, eleven bits but ten printed names: 0x08 has none.
    g_flags = 0x7DF; // every named bit with the connection's STRICT
    zuvirar_pvflags_string(nullptr, ssl, "t", "  ", SSSL_ROLE_ANON_CLIENT, text, sizeof text);
    EXPECT_EQ(
        std::string(text),
        Printed("  AnonClient SSL %p pvflags=2047 (TLSv1.3,TLSv1.2,TLSv1.1,TLSv1.0,SSLv3,STRICT,CCec,NO_GAP,BEST,BC)",
                ssl));
    // The 19 expected characters and the closing NUL fill these 20 bytes exactly.
    char cut[20];
    zuvirar_pvflags_string(nullptr, ssl, "t", "  ", SSSL_ROLE_CLIENT, cut, sizeof cut);
    EXPECT_EQ(std::string(cut), "  Client SSL 0x2000"); // cut to the buffer

    g_flags = 0; // no flags: no text
    zuvirar_pvflags_string(ctx, nullptr, "t", "", SSSL_ROLE_CLIENT, text, sizeof text);
    EXPECT_STREQ(text, "");
    g_result = 0; // the library fails: an error line, no text
    g_flags = 901;
    zuvirar_pvflags_string(ctx, nullptr, "t", "", SSSL_ROLE_CLIENT, text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_NE(trc.Take().find(Printed("SSL_CTX_get_protocol_version_flags(%p) failed!", ctx)), std::string::npos);
    zuvirar_cfg_lib = ZUVIRAR_CFG_LIB{};
}

/*
 * Checks what the layer's trace code prints and what it stores in a session record. Most tests
 * call QorPSSLApiTrace directly, with a hand-made Session or a null handle, and compare the whole
 * text that a TraceCapture collected at a given level. The later tests cover the choice of trace
 * file and the relay of the crypto library's messages. These parts share global variables (trace
 * files, level, callback flag), so a test that changes them has to put them back or clear them
 * before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ssl/ssslxxi.h"
#include "trace_capture.h"

namespace {

// A session record as the session functions set it up: no connection.
struct Session {
    // Zeroed, so a detail text that was never set is null and can still be passed to free.
    SSSL_SESSION rec{};
    Session() {
        rec.magic = QORSSL_HDL_MAGIC;
        rec.ni_hdl = -1;
        rec.sock.socketNo = -1;
    }
    // The buffer comes from SetDetail or from the trace function, which may replace it, so both
    // have to allocate in a way that free accepts.
    ~Session() { std::free(rec.detail_text); }
    // A detail text of the provider's diagnostics with room bytes free
    // after its NUL, in a buffer of exactly that size.
    void SetDetail(const char *text, uint32_t room) {
        size_t len = std::strlen(text);
        rec.detail_text = static_cast<char *>(std::malloc(len + 1 + room));
        std::memcpy(rec.detail_text, text, len + 1);
        rec.detail_len = static_cast<uint32_t>(len);
        rec.detail_room = room;
    }
    // Built from detail_len and not from the NUL, which is why a test that cares about the
    // terminator compares strlen separately.
    std::string Detail() const { return rec.detail_text ? std::string(rec.detail_text, rec.detail_len) : ""; }
};

const char kReadLine[] = "QorSSLRead()==SSSLERR_SESSION_NOT_STARTED\n";

} // namespace

TEST(SsslApiTrace, DetailTextByRoom) {
    const char *diag = "provider said no\n";
    size_t lineLen = std::strlen(kReadLine);
    struct Case {
        // The line is 42 characters long: 42 free bytes still lose the diagnostics, 43 keep them.
        // The line therefore needs one byte more than its length to be put in front.
        uint32_t room;
        bool prepended; // the call's line in front of the diagnostics
    } cases[] = {{0, false}, {1, false}, {uint32_t(lineLen), false}, {uint32_t(lineLen + 1), true}, {4096, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        Session s;
        s.SetDetail(diag, c.room);
        QorPSSLApiTrace(&s.rec, "QorSSLRead", SSSLERR_SESSION_NOT_STARTED, 0);
        EXPECT_EQ(s.Detail(), c.prepended ? std::string(kReadLine) + diag : std::string(kReadLine));
        EXPECT_EQ(std::strlen(s.rec.detail_text), s.rec.detail_len);
        // The remaining room is given up even when 4096 bytes were free. The next failure then
        // finds no room and replaces the text instead of growing it.
        EXPECT_EQ(s.rec.detail_room, 0u);
        EXPECT_EQ(s.rec.last_rc, SSSLERR_SESSION_NOT_STARTED);
        // A later failing call replaces everything.
        QorPSSLApiTrace(&s.rec, "QorSSLWrite", -59, 0);
        EXPECT_EQ(s.Detail(), "QorSSLWrite()==SSSLERR_SSL_WRITE\n");
    }
}

TEST(SsslApiTrace, OutcomesLeaveDetailAlone) {
    Session s;
    QorPSSLApiTrace(&s.rec, "QorSSLRead", SSSLERR_SESSION_NOT_STARTED, 0);
    // These two codes are outcomes and not failures: last_rc follows them, while the text of the
    // earlier failure stays readable.
    for (SSSL_RC rc : {QOR_O_K, SSSLRC_EWOULDBLOCK}) {
        QorPSSLApiTrace(&s.rec, "QorSSLRead", rc, 0);
        EXPECT_EQ(s.rec.last_rc, rc);
        EXPECT_EQ(s.Detail(), kReadLine);
    }
    // Without a name (the completion of a non-blocking handshake) the code
    // is not stored, but a failure is described under the internal name.
    QorPSSLApiTrace(&s.rec, nullptr, -57, 0);
    // Still the code from the last pass of the loop above.
    EXPECT_EQ(s.rec.last_rc, SSSLRC_EWOULDBLOCK);
    EXPECT_EQ(s.Detail(), "QorSSLISessionStartFin()==SSSLERR_SSL_CONNECT\n");
}

TEST(SsslApiTrace, InvalidHandleIsNotWritten) {
    Session s;
    // With a wrong magic the record must stay as it was zeroed, so a return code of 0 and a null
    // text prove that nothing was written.
    s.rec.magic = 0x1234;
    QorPSSLApiTrace(&s.rec, "QorSSLRead", SSSLERR_BAD_SSSL_HDL, 0);
    EXPECT_EQ(s.rec.last_rc, 0);
    EXPECT_EQ(s.rec.detail_text, nullptr);
}

TEST(SsslApiTrace, ExitLinePrefixesAndLevels) {
    struct Case {
        // Level 1 shows errors and some warnings, such as -75. The -20 warning and plain outcomes
        // need level 2, where -43 appears without a prefix word. Level 0 prints nothing, not even
        // an error.
        int level;
        SSSL_RC rc;
        const char *expected;
    } cases[] = {
        {1, -20, ""},
        {1, 0, ""},
        {1, -14, "<<- ERROR: QorSSLRead()==SSSLERR_BAD_SSSL_HDL\n"},
        {1, -75, "<<- WARNING: QorSSLRead()==SSSLRC_NO_SSL_RESPONSE\n"},
        {2, -20, "<<- WARNING: QorSSLRead()==SSSLERR_NO_CLIENT_CERT\n"},
        {2, 0, "<<- QorSSLRead()==QOR_O_K\n"},
        {2, -43, "<<- QorSSLRead()==SSSLERR_NOT_SUPPORTED_BY_LIB\n"},
        {0, -14, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rc);
        TraceCapture trc(c.level);
        QorPSSLApiTrace(nullptr, "QorSSLRead", c.rc, 0);
        EXPECT_EQ(trc.Take(), c.expected);
    }
    // Without a name the line is indented and has no arrow, since it is not the exit of an API
    // call.
    TraceCapture trc(2);
    QorPSSLApiTrace(nullptr, nullptr, -57, 0);
    EXPECT_EQ(trc.Take(), "  QorSSLISessionStartFin()==SSSLERR_SSL_CONNECT\n");
}

TEST(SsslApiTrace, HandleLineWithInlineNumberAndConnection) {
    Session s;
    s.rec.role = SSSL_ROLE_CLIENT;
    s.rec.ni_hdl = 7;
    // An IPv4 address mapped into IPv6, expected in dotted form as 10.1.2.3.
    const uint8_t local[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3};
    // Expected as eight groups without leading zeros and without "::" shortening, in brackets so
    // that the port stays distinct.
    const uint8_t peer[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(s.rec.client_addr.addr, local, 16);
    std::memcpy(s.rec.server_addr.addr, peer, 16);
    s.rec.client_port = 40000;
    s.rec.server_port = 443;
    char host[] = "tsa.example";
    s.rec.target_hostname = host;
    TraceCapture trc(2);
    // Global, so it is set for this one call only and does not carry over into later tests.
    qorssl_initialised = true;
    QorPSSLApiTrace(&s.rec, "QorSSLSetBlockmode", -72, QORSSL_ITEM_IN_NUM, "mode", nullptr, 1UL);
    qorssl_initialised = false;
    char exitLine[160];
    // The text of %p depends on the platform and the address, so the expected line is built at run
    // time.
    std::snprintf(exitLine, sizeof exitLine, "<<- ERROR: QorSSLSetBlockmode(sssl_hdl=%p, mode=1)==%s\n",
                  static_cast<void *>(&s.rec), "SSSLERR_BLOCKMODE_MISMATCH");
    EXPECT_EQ(trc.Take(), std::string("  Target Hostname=\"tsa.example\"\n"
                                      "  SSL NI-hdl 7: local=10.1.2.3:40000  peer=[2001:db8:0:0:0:0:0:1]:443\n") +
                              exitLine);
    s.rec.target_hostname = nullptr;
}

TEST(SsslApiTrace, ItemsShownByDirectionAndResult) {
    const char *text = "hello";
    uint8_t data[3] = {1, 2, 3};
    // Each item has a six-bit type code: the first in the lowest bits, the next ones shifted by 6,
    // 12 and 18. The order matches the name, pointer and number triples passed after it.
    unsigned types = QORSSL_ITEM_IN_TEXT | QORSSL_ITEM_OUT_NUM << 6 | 0x16u << 12 | 0x02u << 18;
    TraceCapture trc(2);
    // A length of 0 shows the whole string, while the 2 in the second call cuts "hello" to "he".
    // The numbers are written as unsigned long because a variadic call does not convert them to
    // the type the callee reads.
    QorPSSLApiTrace(nullptr, "QorSSLX", -5, types, "name", text, 0UL, "count", nullptr, 42UL, "both", "%04lx", 255UL,
                    "raw", data, 3UL);
    // The call failed, so the pure output "count" is left out, while inputs and in/out items are
    // shown. In the dump the 8 characters of hex and 43 blanks put the text column at a fixed
    // place, and the three unprintable bytes appear as dots.
    EXPECT_EQ(
        trc.Take(), "<<- ERROR: QorSSLX()==SSSLERR_FUNC_ARGS\n"
                    "     in: name = \"hello\"\n"
                    " in/out: both = 00ff\n"
                    "  HexDump of raw { &buf= " +
                        [&] {
                            char p[32];
                            std::snprintf(p, sizeof p, "%p", static_cast<void *>(data));
                            return std::string(p);
                        }() +
                        ", buf_len= 3 }\n"
                        "   00000: 01 02 03" +
                        std::string(43, ' ') + "...\n");
    QorPSSLApiTrace(nullptr, "QorSSLX", 0, QORSSL_ITEM_IN_TEXT | QORSSL_ITEM_OUT_NUM << 6, "name", text, 2UL, "count",
                    nullptr, 42UL);
    EXPECT_EQ(trc.Take(), "<<- QorSSLX()==QOR_O_K\n"
                          "     in: name = \"he\"\n"
                          "    out: count = 42\n");
}

TEST(SsslTraceFile, FollowsUnlessLoaderHasItsOwn) {
    CTRC_HDL savedSsl = qorssl_tf, savedVkl = vkl_tf;
    qorssl_tf = nullptr;
    vkl_tf = nullptr;
    FILE *a = std::tmpfile(), *b = std::tmpfile(), *c = std::tmpfile();
    EXPECT_EQ(QorSSLSetTraceFile(a), 0);
    // Before this call both globals hold the same file, so the crypto library's trace moves along
    // to b.
    QorSSLSetTraceFile(b);
    EXPECT_EQ(qorssl_tf, b);
    EXPECT_EQ(vkl_tf, b);
    vkl_tf = c; // the crypto loader's own file
    QorSSLSetTraceFile(a);
    EXPECT_EQ(qorssl_tf, a);
    EXPECT_EQ(vkl_tf, c);
    // Restored before the streams are closed, so that neither global is left with a closed file.
    qorssl_tf = savedSsl;
    vkl_tf = savedVkl;
    for (FILE *f : {a, b, c})
        std::fclose(f);
}

namespace {

// Runs the relay with the crypto library's trace file set to a capture.
std::string Relay(int level, int kind, const char *comp, const char *loc, const char *msg, int *result) {
    TraceCapture trc(level);
    CTRC_HDL savedVkl = vkl_tf;
    vkl_tf = trc.fp();
    qorssl_vkl_callback_on = true;
    *result = Velkryp_Trace_Callback(kind, comp, loc, msg);
    // Switched off again here; the direct call in KindsAndLevels relies on the callback being
    // disabled.
    qorssl_vkl_callback_on = false;
    vkl_tf = savedVkl;
    return trc.Take();
}

} // namespace

TEST(SsslVklTrace, KindsAndLevels) {
    struct Case {
        // Kind 1 is shown from level 1 and kind 2 from level 2, while kind 3 is still silent at
        // level 2. Kinds 0 and 6 stay silent even at level 3, the level at which the location is
        // added.
        int level, kind;
        const char *comp;
        const char *msg;
        const char *expected;
    } cases[] = {
        {1, 1, "X", "m", "VKL[X]: m\n"},
        {1, 2, "X", "m", ""},
        {2, 2, nullptr, nullptr, "VKL[??]: \n"},
        {2, 3, "X", "m", ""},
        {3, 5, "X", "m", "VKL[X]: m [here]\n"},
        {3, 6, "X", "m", ""},
        {3, 0, "X", "m", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        int rc = 0;
        EXPECT_EQ(Relay(c.level, c.kind, c.comp, "here", c.msg, &rc), c.expected);
        // The kind comes back as the result whether or not a line was printed.
        EXPECT_EQ(rc, c.kind);
    }
    int rc = 0;
    EXPECT_EQ(Velkryp_Trace_Callback(1, "X", "l", "m"), 1); // callback not enabled: nothing, no crash
    ct_level = 0;
    EXPECT_EQ(Velkryp_GetTraceLevel_Callback(), 0);
    // A level out of range is reported as 0 and not cut down to the highest one.
    ct_level = 6;
    EXPECT_EQ(Velkryp_GetTraceLevel_Callback(), 0);
    ct_level = 3;
    EXPECT_EQ(Velkryp_GetTraceLevel_Callback(), 3);
    ct_level = 0;
    (void)rc;
}

TEST(SsslVklTrace, LongMessagesAreCutAtLineBreaks) {
    // Both long runs exceed 4096 characters, so both breaks come late enough to cut. Prefix and
    // location still appear once around the whole message, and "\r\n" comes out as "\n".
    std::string a(5000, 'a'), b(4200, 'b'), c(10, 'c');
    std::string msg = a + "\r\n" + b + "\n" + c;
    int rc = 0;
    std::string out = Relay(3, 4, "X", "loc", msg.c_str(), &rc);
    EXPECT_EQ(out, "VKL[X]: " + a + "\n" + b + "\n" + c + " [loc]\n");
    // A line break inside the first 4096 characters does not cut.
    std::string shortFirst = std::string(100, 'a') + "\n" + std::string(100, 'b');
    EXPECT_EQ(Relay(3, 3, "X", "loc", shortFirst.c_str(), &rc), "VKL[X]: " + shortFirst + " [loc]\n");
}

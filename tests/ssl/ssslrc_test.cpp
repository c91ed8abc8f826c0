/*
 * Checks the texts that the SSL layer gives for its return codes and enumeration values, including
 * the fallback texts for values it does not know. The error names are tested through the lookup
 * functions and also by walking the table qorssl_errorname, whose row order and size are fixed
 * here. Further tests cover the lifetime of a text for an unknown code and the trace lines at each
 * level, which they select through the global ct_level.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "ssl/ssslxxi.h"
#include "trace_capture.h"

// An unknown code is printed as an unsigned 32-bit hex number of at least four digits: -34 becomes
// 0xffffffde, 1 becomes 0x0001. Its description is "<?>", not NULL.
TEST(SsslErrorName, NamesAndDescriptions) {
    struct Case {
        SSSL_RC rc;
        const char *name;
        const char *desc;
    } cases[] = {
        {0, "QOR_O_K", "No error"},
        {-1, "SSSLERR_LIB_NOT_FOUND", "External library (QORCRYPTOLIB) could not be loaded"},
        {-34, "SSSLERR-Unknown-0xffffffde", "<?>"}, // a gap in the codes
        {-200, "SSSLERR-Unknown-0xffffff38", "<?>"},
        {1, "SSSLERR-Unknown-0x0001", "<?>"},
        {-129, "SSSLERR_ALERT_UNKNOWN_CA", "Peer aborted TLS handshake with fatal TLS unknown_ca(48) alert"},
        {-120, "SSSLERR_ALERT_UNEXPECTED_MESSAGE",
         "Peer aborted TLS handshake with fatal TLS unexpected_message(10) alert"},
        {-139, "SSSLERR_ALERT_CERT_REQUIRED",
         "Peer aborted TLS handshake with fatal TLS certificate_required(116) alert"},
        {-72, "SSSLERR_BLOCKMODE_MISMATCH",
         "Caller Bug: mixing blocking and non-blocking API calls on QorSSLL is not supported"},
        {-71, "SSSLRC_EWOULDBLOCK",
         "(no error) non-blocking network read/write did not complete within caller-specified time limit"},
        {-401, "SSSLRC_AUTOMAGIC_SNI_INACTIVE", "(no error) automagic adding of TLS extension SNI is not enabled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rc);
        EXPECT_STREQ(QorSSLErrorName(c.rc), c.name);
        EXPECT_STREQ(QorISSLErrorName(c.rc), c.name);
        const char *desc = nullptr;
        EXPECT_STREQ(QorISSLErrorNameAndDesc(c.rc, &desc), c.name);
        EXPECT_STREQ(desc, c.desc);
    }
    // The description pointer is optional.
    EXPECT_STREQ(QorISSLErrorNameAndDesc(-1, nullptr), "SSSLERR_LIB_NOT_FOUND");
}

// A row with a NULL name ends the table. The first 123 rows run from -1 strictly down to -139, so
// 16 codes in that range are gaps; -400, -401 and finally 0 follow. A new code changes the size
// expected here and has to keep the descending order.
TEST(SsslErrorName, TableOrderAndSize) {
    std::vector<int> codes;
    for (const QORSSL_ERRORNAME *row = qorssl_errorname; row->name != nullptr; ++row) {
        codes.push_back(row->code);
        EXPECT_NE(row->desc, nullptr);
        EXPECT_TRUE(std::strncmp(row->name, "SSSLERR_", 8) == 0 || std::strncmp(row->name, "SSSLRC_", 7) == 0 ||
                    row->code == 0)
            << row->name;
    }
    // Stops the test on a wrong size, as the checks below index from both ends.
    ASSERT_EQ(codes.size(), 126u);
    EXPECT_EQ(codes[0], -1);
    for (size_t i = 1; i + 3 < codes.size(); ++i)
        EXPECT_LT(codes[i], codes[i - 1]) << "row " << i;
    EXPECT_EQ(codes[codes.size() - 4], -139);
    EXPECT_EQ(codes[codes.size() - 3], -400);
    EXPECT_EQ(codes[codes.size() - 2], -401);
    EXPECT_EQ(codes.back(), 0);
}

// Unknown-code texts live in per-thread buffers: another thread's unknown
// code does not change a text already handed out.
TEST(SsslErrorName, UnknownTextsArePerThread) {
    // The pointer is kept across the other thread's whole life; join makes sure that its lookup is
    // over before the text is compared.
    const char *mine = QorISSLErrorName(-34);
    std::thread([] { QorISSLErrorName(-35); }).join();
    EXPECT_STREQ(mine, "SSSLERR-Unknown-0xffffffde");
}

// Level 1 is silent, level 2 adds the line with the result, and level 3 puts the entry line before
// it.
TEST(SsslErrorName, TraceLinesByLevel) {
    TraceCapture trc(1);
    QorSSLErrorName(-5);
    EXPECT_EQ(trc.Take(), "");
    ct_level = 2;
    QorSSLErrorName(-5);
    EXPECT_EQ(trc.Take(), "<<- QorSSLErrorName()==SSSLERR_FUNC_ARGS\n");
    ct_level = 3;
    QorSSLErrorName(-5);
    EXPECT_EQ(trc.Take(), "->> QorSSLErrorName(rc=-5)\n<<- QorSSLErrorName()==SSSLERR_FUNC_ARGS\n");
}

// The lookups share one signature, so a single loop serves them through a function pointer. Each
// has rows just outside its known values, which must give the fallback text. For record types
// 0x114 is cut to 0x14 = 20, hence ChangeCipherSpec.
TEST(SsslNames, EnumerationTexts) {
    struct Case {
        const char *(*fn)(int);
        int value;
        const char *text;
    } cases[] = {
        {QorISSLRoleName, 1, "CLIENT"},
        {QorISSLRoleName, 3, "ANONYMOUS-CLIENT"},
        {QorISSLRoleName, 0, "???"},
        {QorISSLRoleAbbrev, 3, "acli"},
        {QorISSLRoleAbbrev, 4, "???"},
        {QorISSLAuthTypeName, 0, "NO_CLIENT_CERT"},
        {QorISSLAuthTypeName, 5, "SRVCERT_NO_VERIFY"},
        {QorISSLAuthTypeName, 6, "???"},
        {QorISSLAuthTypeName, -1, "???"},
        {QorISSLReloadMethod, 1, "UNCONDITIONAL"},
        {QorISSLReloadMethod, 2, "???"},
        {QorISSLParamName, 4, "FLUSH_SNI_BLOCKLIST"},
        {QorISSLParamName, 5, "<Unknown_Param>"},
        {QorISSLCredParamName, 4, "TLSEXT_ALPN_LIST"},
        {QorISSLCredParamName, 1, "<Unknown_CParam>"},
        {QorISSLSessionParamName, 6, "SESSION_CIPHERSUITES"},
        {QorISSLSessionParamName, 0, "<Unknown_SParam>"},
        {QorISSLRecordTypeName, 23, "Application Data"},
        {QorISSLRecordTypeName, 0x114, "ChangeCipherSpec"}, // only the low byte counts
        {QorISSLRecordTypeName, 24, "??"},
        {QorISSLProtoVersString, 0x0303, "TLSv1.2"},
        {QorISSLProtoVersString, 0x0300, "SSLv3"},
        {QorISSLProtoVersString, 0x0305, "v?.?"},
        {QorISSLProtoVersString, 0x0203, "v?.?"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.fn(c.value), c.text) << c.value;
    struct Io {
        uint32_t status;
        const char *text;
    } io[] = {{0, "idle"},        {3, "R+W"},       {4, "??"},     {0x100, "(HS)??"},
              {0x103, "(HS)R+W"}, {0x201, "(RE)R"}, {0x204, "??"}, {0x300, "??"}};
    for (const Io &c : io)
        EXPECT_STREQ(QorISSLIoStatusDesc(c.status), c.text) << c.status;
}

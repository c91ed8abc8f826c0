// The error-information record and the loader on the process trace: error
// lines, the dump of a damaged record, the loader's lines and the box.
#include <gtest/gtest.h>

#include <string>

#include "base/dl/dl.h"
#include "base/err/err.h"
#include "base/err/errpr.h"
#include "support/treepath.h"
#include "trace_fixture.h"

namespace {

using tracetest::TraceFile;

// Checks what the error record and the loader write to the trace when their calls fail or succeed.
// Each test opens the trace at a level, makes the calls and searches the body for the expected
// pieces, since source positions, handles and counters vary. The error record outlives a test and
// is not part of the trace fixture, so the tests that use it clear it themselves.
bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(TraceFile, RecordFailuresAreTraced) {
    Open(1);
    ErrClear();
    EXPECT_EQ(ErrSet("XY", 1, "a.c", 1, "text", 1, "%s", std::string(470, 'd').c_str()), ERR_TOO_LARGE);
    std::string body = Body();
    // ErrSet reports under the name of the inner function that does its work.
    EXPECT_TRUE(Has(body, "*** ERROR => ErrISetSys: error info too large [")) << body;
    EXPECT_TRUE(Has(body, "\nERROR       text\n")) << body;
    // The rejected record is traced before it is removed, and its detail stands on one line of 470
    // characters, not wrapped as in the box that ErrPr returns.
    EXPECT_TRUE(Has(body, "\nDETAIL      " + std::string(470, 'd') + "\n")) << body;
    EXPECT_TRUE(Has(body, "\nCOUNTER     ")) << body;

    ASSERT_EQ(ErrSet("XY", 1, "a.c", 1, "text", 1, "detail"), ERR_OK);
    char *record = nullptr;
    uint32_t length = 0;
    ErrGetAttr(&record, &length);
    // Destroys the first eye-catcher in the live record, so the next ErrGet has to fail.
    record[0] = '#';
    EXPECT_EQ(ErrGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr),
              ERR_DAMAGED);
    body = Body();
    EXPECT_TRUE(Has(body, "*** ERROR => ErrIGet: eyecatcher destroyed [")) << body;
    EXPECT_TRUE(Has(body, "bad err info")) << body;
    EXPECT_EQ(ct_level, 1); // raised for the dump only
    // Removes the damaged record, which would otherwise still be there for the next test.
    ErrClear();
}

TEST_F(TraceFile, LoaderLines) {
    Open(2);
    DL_HDL handle = -1;
    EXPECT_EQ(DlLoadLib("viziruriduri.so", &handle), DL_ENOACCESS);
    EXPECT_TRUE(Has(Body(), "*** ERROR => DlLoadLib()==DLENOACCESS - dlopen(\"viziruriduri.so\") FAILED\n")) << Body();
    const std::string fixture = testsupport::TreePath(QOR_DL_FIXTURE);
    ASSERT_EQ(DlLoadLib(fixture.c_str(), &handle), DL_OK);
    EXPECT_TRUE(Has(Body(), "DlLoadLib: successful dlopen(\"" + fixture + "\"), hdl ")) << Body();
    EXPECT_EQ(DlUnloadLib(&handle), DL_OK);
    // The first unload set the handle to -1, so a repeated call is refused instead of closing the
    // library twice. The error line below shows that value.
    EXPECT_EQ(DlUnloadLib(&handle), DL_EINVAL);
    EXPECT_TRUE(Has(Body(), "*** ERROR => DlUnloadLib: invalid handle (-1) [")) << Body();
}

TEST_F(TraceFile, ErrorBox) {
    ErrClear();
    // Must come before Open: the same call with the trace on returns ERR_NO_INFO and writes an
    // error line.
    EXPECT_EQ(ErrTrace(tf), 0); // trace off: nothing, not even a complaint
    Open(1);
    EXPECT_EQ(ErrTrace(tf), ERR_NO_INFO);
    EXPECT_TRUE(Has(Body(), "*** ERROR => ErrTrace: no error info available [")) << Body();
    ASSERT_EQ(ErrSet("XY", 40, "a.c", 7, "text", -8, ""), ERR_OK);
    EXPECT_EQ(ErrTrace(tf), ERR_OK);
    const std::string stars(77, '*');
    const std::string body = Body();
    // The description is set apart by lines with a lone star. An empty detail gets no line, so
    // COUNTER follows LINE directly.
    const std::string expected = "\n" + stars + "\n*\n*  ERROR       text\n*\n*  TIME        " +
                                 ErrGetFld(ERR_FLD_TIME) +
                                 "\n*  RELEASE     793\n*  COMPONENT   XY\n*  VERSION     40\n*  RC          -8\n"
                                 "*  MODULE      a.c\n*  LINE        7\n*  COUNTER     " +
                                 ErrGetFld(ERR_FLD_COUNTER) + "\n*\n" + stars + "\n\n";
    // Searched for, not compared as a whole, because the body still holds the error line of the
    // earlier call.
    EXPECT_TRUE(Has(body, expected)) << body;
    ErrClear();
}

} // namespace

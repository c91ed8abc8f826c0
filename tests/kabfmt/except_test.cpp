// The exception family: texts, codes and the exit-status side effect.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kabfmt/except.h"

namespace {

// The exit status as the installed sink last received it.
int g_status = 0;

// Reads back what the lambda installed in SetUp stored; a test that expects a certain value first
// puts a different one into g_status.
int ExitStatus() { return g_status; }

// Every test of the family runs with a sink that records the status, and
// gives the sink installed before back.
class ExceptTest : public testing::Test {
  protected:
    // Installing a sink hands back the one it replaces, which must be kept until TearDown. The
    // lambda captures nothing, so the code goes into the namespace-level g_status.
    void SetUp() override {
        m_pFormer = InstallExitStatusSink([](int code) { g_status = code; });
    }
    // Without this, exceptions constructed by later tests in the same program would go on writing
    // to g_status.
    void TearDown() override { InstallExitStatusSink(m_pFormer); }

  private:
    // The sink in place before the test; set in SetUp and handed back in TearDown.
    ExitStatusSink m_pFormer = nullptr;
};

// Copies the text at once, because strerror may reuse its buffer on the next call. Rows built side
// by side each keep their own text.
std::string Sys(int err) { return std::strerror(err); }

// One exception class, or one way of constructing it, with the results expected of it.
struct Row {
    const char *why;
    // A factory instead of a finished exception: construction reads errno and stores the exit
    // status, so it has to happen inside the test. The result is cut down to a CExcept, so code
    // and text must live in the base to survive.
    std::function<CExcept()> make;
    // Expected twice: from GetCode and as the status the sink received.
    int code;
    std::string text; // the text expected when errno is ENOENT at construction
};

// errno is ENOENT whenever a row's exception is constructed.
const Row kRows[] = {
    {"write: code and system text", [] { return CWriteExcept("a.zul"); }, 4,
     "QORKAB: error writing to a.zul (error 4). " + Sys(ENOENT)},
    {"open", [] { return COpenExcept("a.zul"); }, 6, "QORKAB: error opening a.zul (error 6). " + Sys(ENOENT)},
    {"read of a file that ended: no system text", [] { return CReadExcept("a.zul"); }, 5,
     "QORKAB: error reading from a.zul (error 5). "},
    {"read that failed: the text of its error, not errno's", [] { return CReadExcept("a.zul", EINVAL); }, 5,
     "QORKAB: error reading from a.zul (error 5). " + Sys(EINVAL)},
    {"chdir: errno + 100", [] { return CChgDirExcept("d"); }, 102,
     "QORKAB: can not change to dir d (error 102). " + Sys(ENOENT)},
    {"getcwd", [] { return CGetCwdExcept(); }, 17, "QORKAB: can not get working directory  (error 17). " + Sys(ENOENT)},
    {"chdate", [] { return CChgDateExcept("f"); }, 14, "QORKAB: can not change date for f (error 14). " + Sys(ENOENT)},
    {"chmod", [] { return CChgModExcept("f"); }, 13,
     "QORKAB: can not set permissions for f (error 13). " + Sys(ENOENT)},
    {"mkdir", [] { return CCreateDirExcept("d"); }, 3, "QORKAB: can not create directory d (error 3). " + Sys(ENOENT)},
    {"disk space: nothing appended", [] { return CDiskSpaceExcept("/x"); }, 30,
     "QORKAB: error determining disk space for /x"},
    {"readlink", [] { return CReadLinkExcept("l"); }, 35, "QORKAB: can not read link l (error 35). " + Sys(ENOENT)},
    {"symlink", [] { return CCreateLnkExcept("l"); }, 36,
     "QORKAB: can not create softlink l (error 36). " + Sys(ENOENT)},
    {"stat: errno + 100", [] { return CStatExcept("x"); }, 102,
     "QORKAB: stat() failed for x (error 102). " + Sys(ENOENT)},
    {"access: errno + 100", [] { return CAccessExcept("x"); }, 102,
     "QORKAB: access() failed for x (error 102). " + Sys(ENOENT)},
    {"invalid handle", [] { return CInvalidHandle(); }, 50, "QORKAB: invalid file handle specified"},
    {"get position", [] { return CGetFilePosExcept(); }, 51,
     "QORKAB: could not get position of file pointer. (error 51). " + Sys(ENOENT)},
    {"set position", [] { return CSetFilePointerExcept(); }, 52,
     "QORKAB: could not set position of file pointer. (error 52). " + Sys(ENOENT)},
    {"compress", [] { return CCompExcept("f"); }, 9, "QORKAB: error compressing f"},
    {"decompress", [] { return CDecompExcept("f (cslib error -54)"); }, 11,
     "QORKAB: error decompressing f (cslib error -54)"},
    {"file attributes: no blank before the name", [] { return CSetFileAttrExcept("f"); }, 48,
     "QORKAB: setting file attributes failed forf (error 48). " + Sys(ENOENT)},
    {"privileges: argument follows directly", [] { return CAddPrivilegeExcept("x"); }, 49,
     "QORKAB: adding privileges failed.x"},
    {"unsupported archive", [] { return CUnsupportedArchiveException("old"); }, 1, "QORKAB: unsupported archive: old"},
    {"checksum", [] { return CChecksumExcept("f"); }, 12, "QORKAB: checksum error in f"},
    {"cut back", [] { return CCutBackExcept("a.zul"); }, 4,
     "QORKAB: could not cut back a.zul (error 4). " + Sys(ENOENT)},
    {"remove", [] { return CRemoveExcept("a.zul"); }, 4, "QORKAB: could not remove a.zul (error 4). " + Sys(ENOENT)},
    {"remove, with a reason in place of errno's", [] { return CRemoveExcept("a.zul", "why"); }, 4,
     "QORKAB: could not remove a.zul (error 4). why"},
    {"conversion of a name", [] { return CConversionExcept("n\xe9"); }, 47, "QORKAB: could not convert n\xe9 to UTF8."},
    {"conversion from UTF-8: no code text", [] { return CConversionExcept(""); }, 47,
     "QORKAB: could not convert from UTF8 string"},
    {"plain CExcept with one argument: code 100", [] { return CExcept("QORKAB: name too long /p"); }, 100,
     "QORKAB: name too long /p (error 100). " + Sys(ENOENT)},
    {"CExcept without system text", [] { return CExcept("QORKAB: x", 21, false); }, 21, "QORKAB: x (error 21). "},
    {"CExcept with system text", [] { return CExcept("QORKAB: x", 18, true); }, 18,
     "QORKAB: x (error 18). " + Sys(ENOENT)},
};

// Builds each row's exception under the same errno and compares code, both text getters and the
// stored status.
TEST_F(ExceptTest, EveryClassHasItsCodeAndText) {
    for (const Row &row : kRows) {
        // No row has the code -1, so a constructor that stores nothing is noticed. Without the
        // reset, the neighbouring rows "cut back" and "remove", both with code 4, could pass on
        // the status left by the one before.
        g_status = -1;
        // Set afresh for each row, directly before construction, since earlier calls may have
        // changed errno. On Linux ENOENT is 2, which gives the 102 of the rows marked "errno +
        // 100".
        errno = ENOENT;
        CExcept e = row.make();
        EXPECT_EQ(e.GetCode(), row.code) << row.why;
        EXPECT_EQ(e.GetMsg(), row.text) << row.why;
        EXPECT_EQ(e.GetInfoText(), row.text) << row.why;
        EXPECT_EQ(ExitStatus(), row.code) << row.why << ": the constructor stores the exit status";
    }
}

// With errno 0 the message stops after the code, keeping the full stop and the blank that would
// precede the system text.
TEST_F(ExceptTest, ErrnoZeroAddsNoSystemText) {
    errno = 0;
    EXPECT_EQ(CExcept("QORKAB: name too long /p").GetMsg(), "QORKAB: name too long /p (error 100). ");
    // Repeated because the construction and comparison above may have changed errno.
    errno = 0;
    CStatExcept stat("x");
    // 100 + 0: the same number that a CExcept made from a text alone carries.
    EXPECT_EQ(stat.GetCode(), 100);
    EXPECT_EQ(stat.GetMsg(), "QORKAB: stat() failed for x (error 100). ");
}

// Uses an errno other than the table's ENOENT, so a fixed 102 would fail here. On Linux EACCES is
// 13, so code and status are 113.
TEST_F(ExceptTest, ErrnoPlus100ReadsTheFailingCallsErrno) {
    errno = EACCES;
    CAccessExcept e("secret");
    EXPECT_EQ(e.GetCode(), EACCES + 100);
    EXPECT_EQ(ExitStatus(), EACCES + 100);
    // Number and system text must both come from the same errno value.
    EXPECT_EQ(e.GetMsg(),
              "QORKAB: access() failed for secret (error " + std::to_string(EACCES + 100) + "). " + Sys(EACCES));
}

// The temporary is destroyed at the end of its statement without being thrown, yet the 6 stored by
// its constructor stays.
TEST_F(ExceptTest, DiscardedExceptionStillSetsTheExitStatus) {
    g_status = 0;
    { COpenExcept("x"); }
    EXPECT_EQ(ExitStatus(), 6);
}

// This class reports code 0. The status starts at 44, so that storing the 0 would show as a
// change.
TEST_F(ExceptTest, InvalExceptLeavesTheExitStatusAlone) {
    g_status = 44;
    CInvalExcept e("old.zul");
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_EQ(e.GetMsg(), "QORKAB: invalid archive old.zul");
    EXPECT_EQ(ExitStatus(), 44);
}

// The first failure stores 6. A second exception made while the hold exists has code 13 but leaves
// the 6 in place.
TEST_F(ExceptTest, HoldKeepsTheStatusOfTheFailureOnItsWay) {
    g_status = 0;
    COpenExcept failure("a.zul");
    {
        // The hold works through its lifetime, so it needs a name and a scope: an unnamed
        // temporary would end before the next line.
        CExitStatusHold hold;
        CChgModExcept refused("dir");
        EXPECT_EQ(refused.GetCode(), 13) << "the exception itself keeps its code";
        EXPECT_EQ(ExitStatus(), 6) << "a refusal during clean-up does not replace the status";
    }
    // Constructed after the hold's scope has closed, so its 5 replaces the 6.
    CReadExcept later("a.zul");
    EXPECT_EQ(ExitStatus(), 5) << "after the hold the sink is back";
}

// Catching by reference to the base keeps the code, so one handler for CExcept serves derived
// classes too.
TEST_F(ExceptTest, CaughtByClassAndAsTheBase) {
    try {
        throw CReadExcept("a");
    } catch (const CExcept &e) {
        EXPECT_EQ(e.GetCode(), 5);
    }
    EXPECT_THROW(throw CInvalExcept("a"), CInvalExcept);
}

// The second argument is the SSF return code; it appears in the text by name, here SSF_API_OK for
// 0. The first argument follows on a line of its own after "Detail: ".
TEST_F(ExceptTest, SignatureFailure) {
    CInvalSignatureExcept e("bad block", 0);
    EXPECT_EQ(e.GetCode(), 60);
    EXPECT_EQ(ExitStatus(), 60);
    EXPECT_EQ(e.GetMsg(), "QORKAB: error in signature verification (error 60). SSF-RC: SSF_API_OK \nDetail: bad block");
}

// A pair of return codes with the exit code and text that CInvalManifestExcept must derive from
// them.
struct ManifestRow {
    int smfRc, ssfRc, code;
    // Ends with "Detail: ", to which the test appends the "D" it passes as detail.
    std::string text; // before the detail "D"
    const char *why;
};

// The exit code alone does not tell the cases apart: 54 stands for a sum of zero, as in 5 + -5,
// and also for a code without a case of its own, such as 16, where the text names both codes.
// Likewise 60 comes with a warning for 24 and 25 but with an error for 26.
const ManifestRow kManifestRows[] = {
    {0, 0, 54, "QORKAB: error in processing the signed manifest file. \nDetail: ", "sum 0"},
    {5, -5, 54, "QORKAB: error in processing the signed manifest file. \nDetail: ", "sum 0 from opposite codes"},
    {10, 0, 57, "QORKAB: invalid digest of archive file(s) (error 57). \nDetail: ", "digest"},
    {12, 0, 56, "QORKAB: error in loading the cryptographic library (error 56). \nDetail: ", "library"},
    {17, 0, 58, "QORKAB: at least one file was not signed (error 58). \nDetail: ", "file not found"},
    {18, 0, 55, "QORKAB: external manifest differs to internal content (error 55). \nDetail: ", "body"},
    {21, 0, 61, "QORKAB: error during certificate revocation check (error 61). SSF-RC: SSF_API_OK \nDetail: ",
     "revocation names the SSF code 0"},
    {24, 0, 60, "QORKAB: warning in signature verification (error 60). \nDetail: ", "external key"},
    {25, 0, 60, "QORKAB: warning in signature verification (error 60). \nDetail: ", "validation key"},
    {26, 0, 60, "QORKAB: error in signature verification (error 60). SSF-RC: SSF_API_OK \nDetail: ", "unknown"},
    {16, 0, 54,
     "QORKAB: error in processing the signed manifest file (error 54). SMF-RC: SMF_EPARSE SSF-RC: SSF_API_OK "
     "\nDetail: ",
     "any other names both codes"},
};

// The expected texts contain no system text, so unlike the table test above this one leaves errno
// alone.
TEST_F(ExceptTest, ManifestFailureByReturnCode) {
    for (const ManifestRow &row : kManifestRows) {
        // Neighbouring rows share codes, such as 60 for 24, 25 and 26, so a status left from the
        // previous row must not count as stored.
        g_status = -1;
        CInvalManifestExcept e("D", row.smfRc, row.ssfRc);
        EXPECT_EQ(e.GetCode(), row.code) << row.why;
        EXPECT_EQ(ExitStatus(), row.code) << row.why;
        EXPECT_EQ(e.GetMsg(), row.text + "D") << row.why;
    }
}

} // namespace

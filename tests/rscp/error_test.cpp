// The error record and the error sink: masks, chains, the code table,
// parameters, the switches that print every error, readers and ident
// strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "text/utf16conv.h"

namespace {

using namespace rscptest;

// Feeds reports to the error sink and checks what it does with them: return or abort, replace or
// extend the chain, log, trace and call the host's hooks. Most tests go through Report and inspect
// the record in thread data by way of Record(); those that need special arguments call
// rscpe__error directly. The append flag links the calls: a report starts the record anew unless
// the flag is set, and then clears it, while foreign reporters leave it set. The tests at the end
// use no fixture, so they must undo changes to the record themselves.
class ErrorSink : public RscpState {};

// The sink returns the code when the mask contains its bit and aborts otherwise: 32 & 32 is set,
// while 32 & 2048 and 32 & 0 are zero.
TEST_F(ErrorSink, MaskDecidesBetweenReturnAndAbort) {
    EXPECT_EQ(Report(32, "F39", "abc&", 'C', ~0u), 32u);
    EXPECT_EQ(Report(32, "F39", "abc&", 'C', 32u), 32u);
    // A death test matches its pattern against the child's stderr, so the error box has to be
    // written there, and with the log hook removed the system-log line shows up there too.
    rscpst_set_trace(rscpwes__write_err_stderr, 1);
    rscpSetHook_rslgwri2(nullptr);
    const std::string block = "abc&" + std::string(49, ' ') + "rscptest100";
    // The abort writes a log entry even though the code table does not flag 32 for logging.
    EXPECT_DEATH(Report(32, "F39", "abc&", 'C', 0u), "RSCP - Error.*RSCPETOOLONG.*Syslog: k F39 : " + block);
    EXPECT_DEATH(Report(32, "F39", "abc&", 'C', 2048u), "Syslog: k F39");
}

TEST_F(ErrorSink, ExitHookSeesClassNumberAndParametersBeforeTheAbort) {
    rscpSetHook_qor_dext([](int kind, const char *messageClass, int number, int, int, const QOR_UC *p3, int p3Length,
                            const QOR_UC *, int) {
        std::fprintf(stderr, "dext %d %s %d %.*s\n", kind, messageClass, number, p3Length, p3);
        // std::_Exit need not flush streams, so the line is pushed out first. Exit status 3 then
        // proves that the hook ran before the abort.
        std::fflush(stderr);
        std::_Exit(3);
    });
    EXPECT_EXIT(Report(256, "F51", "x&", 'C', 0u), ::testing::ExitedWithCode(3), "dext 8 TS 9 x&");
    EXPECT_EXIT(Report(32, "F51", "x&", 'C', 0u), ::testing::ExitedWithCode(3), "dext 10 TS 6 x&");
    rscpSetHook_qor_dext(nullptr);
}

TEST_F(ErrorSink, ChainsGrowOnlyWhenAppended) {
    Report(32, "A01");
    Report(16, "A02");
    EXPECT_EQ(Record()->count, 1);
    EXPECT_EQ(Field(Record()->entry[0].messageId, 3), "A02");

    rscpce_clear_error();
    Report(32, "A01");
    rscpeas__append_source();
    Report(16, "A02");
    EXPECT_EQ(Record()->count, 2);
    EXPECT_EQ(Field(Record()->entry[0].messageId, 3), "A01");
    EXPECT_EQ(Field(Record()->entry[1].messageId, 3), "A02");
    EXPECT_EQ(h_rscp_thr_data_ptr->append, 0) << "a report clears the append flag";

    rscpce_clear_error();
    const char *ids[] = {"B01", "B02", "B03", "B04", "B05", "B06", "B07"};
    for (const char *id : ids) {
        rscpeas__append_source();
        Report(16, id);
    }
    // The count goes on to 7, but the entries do not: the first four stay in place and the fifth
    // slot takes the newest report, so B07 stands where B05 was first put. The start and the end
    // of a long chain survive.
    EXPECT_EQ(Record()->count, 7);
    EXPECT_EQ(Field(Record()->entry[3].messageId, 3), "B04");
    EXPECT_EQ(Field(Record()->entry[4].messageId, 3), "B07");
    EXPECT_EQ(rscpeFinalErrorCode(Record()), 16u);
}

// The file system's entry makes the next library report join the chain without an append call.
// errno is taken over only by a report that starts a record, which is why 5 is ignored at first
// and stored after the clear.
TEST_F(ErrorSink, ForeignSourceStartsTheChainTheLibraryExtends) {
    rscpeff__err_from_filesystem(13, "open", 0);
    errno = 5;
    rscpe__error(8, 'C', ~0u, kIdent, 1, 1, "io", "F52", nullptr, 0, nullptr, 0);
    const rscpErrorInfo_t *record = Record();
    EXPECT_EQ(record->count, 2);
    EXPECT_EQ(record->entry[0].source, 'F');
    EXPECT_EQ(record->entry[1].source, 'C');
    EXPECT_EQ(record->osErrno, 13) << "the file system's errno stays";
    EXPECT_EQ(Field(record->fsText, 72), "open" + std::string(68, ' '));

    rscpce_clear_error();
    errno = 5;
    rscpe__error(8, 'C', ~0u, kIdent, 1, 1, "io", "F52", nullptr, 0, nullptr, 0);
    EXPECT_EQ(Record()->osErrno, 5) << "errno of the first report after a clear";
}

TEST_F(ErrorSink, ForeignReportersStoreTheirFields) {
    rscpefq__err_from_sql(-911, "dead\tlock\r\n", 11);
    rscpeft__err_from_rtab(4, 'a', 'b', "T_CODEPAGES", "0100");
    rscpefn__err_from_ntab(7);
    rscpefs__err_from_rsql(9);
    const rscpErrorInfo_t *record = Record();
    EXPECT_EQ(record->count, 4);
    // Begins with a std::string because adding the source characters to each other would sum them
    // as integers.
    EXPECT_EQ(std::string(1, record->entry[0].source) + record->entry[1].source + record->entry[2].source +
                  record->entry[3].source,
              "QTNS");
    // Tab, carriage return and line feed each become one blank, so the 11 characters keep their
    // count and 57 blanks fill the field to 68.
    EXPECT_EQ(Field(record->sqlMessage, RSCP_ERR_TEXT), "dead lock  " + std::string(57, ' '));
    // The two bytes are stored in the opposite order to the arguments: the third argument lands in
    // rtabByte1.
    EXPECT_EQ(record->rtabByte1, 'b');
    EXPECT_EQ(record->rtabByte2, 'a');
    EXPECT_EQ(Field(record->tableName, 30), "T_CODEPAGES" + std::string(19, ' '));
    EXPECT_EQ(record->ntabCode, 7);
    EXPECT_EQ(record->rsqlCode, 9);
    EXPECT_EQ(rscpeFinalSqlCode(record), -911);
    EXPECT_EQ(h_rscp_thr_data_ptr->append, 1);

    // SQL information stays only while a database entry is in the record.
    h_rscp_thr_data_ptr->append = 0;
    Report(16, "F53");
    EXPECT_EQ(rscpeFinalSqlCode(Record()), 0);
}

// For a single-bit code with a row, the number is the bit's position counted from one: 8 is bit 3
// and gives 004, 4096 is bit 12 and gives 013. Code 2 has no row and a combined code matches none,
// so both leave blanks and log nothing.
TEST_F(ErrorSink, CodeTableGivesNumberAndLogFlag) {
    struct Case {
        rscpReturnCode_t code;
        QOR_UC source;
        const char *number;
        size_t logged;
    } cases[] = {
        {1, 'C', "001", 1},    {8, 'C', "004", 1},     {32, 'C', "006", 0}, {512, 'O', "010", 0},
        {4096, 'C', "013", 1}, {16384, 'C', "015", 1}, {2, 'C', "   ", 0},  {32 + 2048, 'C', "   ", 0},
    };
    for (const Case &c : cases) {
        syslog.clear();
        Report(c.code, "F54", nullptr, c.source);
        EXPECT_EQ(Field(Record()->entry[0].messageNumber, 3), c.number) << c.code;
        EXPECT_EQ(syslog.size(), c.logged) << c.code;
        if (c.logged) {
            EXPECT_EQ(syslog[0].kind, 'k');
        }
    }
    // Class 'I' keeps message class and number as they were.
    rscpce_clear_error();
    // Code 1 would give 001 for another source; the blanks are those left by the clear.
    Report(1, "F55", nullptr, 'I');
    EXPECT_EQ(Field(Record()->entry[0].messageNumber, 3), "   ");
}

TEST_F(ErrorSink, ParametersAreMeasuredCutAndPadded) {
    const std::string p70(70, 'a');
    errno = 0;
    // A length of -1 makes the sink measure the string, here 70 and cut to 64, while an explicit 2
    // takes just "xy". Null module and text get placeholders, and a null message id becomes
    // blanks.
    rscpe__error(32, 'C', ~0u, nullptr, 1, 2, nullptr, nullptr, p70.c_str(), -1, "xyz", 2);
    const rscpErrorEntry_t &entry = Record()->entry[0];
    EXPECT_EQ(entry.p3Length, 64);
    EXPECT_EQ(Field(entry.p3, 64), std::string(64, 'a'));
    EXPECT_EQ(entry.p4Length, 2);
    EXPECT_EQ(Field(entry.p4, 64), "xy" + std::string(62, ' '));
    EXPECT_EQ(Field(entry.module, 8), "?modul? ");
    EXPECT_EQ(Field(entry.text, 6), "?text?");
    EXPECT_EQ(Field(entry.messageId, 3), "   ");
}

TEST_F(ErrorSink, ReadersOfTheFinalEntry) {
    QOR_UC buffer[80];
    int p3Length = -1;
    int p4Length = -1;
    int32_t location = -1;
    // Without a record the readers answer 16, an error, whereas a cleared record gives 0.
    EXPECT_EQ(rscpeFinalErrorCode(nullptr), 16u);
    EXPECT_EQ(rscpeStartingErrorCode(nullptr), 16u);
    EXPECT_EQ(rscpeFinalErrorCode(Record()), 0u) << "no report since the clear";
    EXPECT_EQ(rscpeFinalErrorText(Record(), buffer, 80), 0);
    EXPECT_EQ(rscpeFinalErrorParams(nullptr, buffer, &p3Length, 80, buffer, &p4Length, 80), 0);
    // Both lengths start at -1, so the sum shows that they were set to 0 even without a record.
    EXPECT_EQ(p3Length + p4Length, 0);

    Report(64, "F56", "p&", 'C', ~0u, "first");
    rscpeas__append_source();
    errno = 0;
    rscpe__error(16, 'C', ~0u, kIdent, 77, 3, "last text\xe9", "F57", "ab&", -1, "cd", -1);
    EXPECT_EQ(rscpeStartingErrorCode(Record()), 64u);
    EXPECT_EQ(rscpeFinalErrorCode(Record()), 16u);
    EXPECT_EQ(rscpeFinalErrorText(Record(), buffer, 80), 10);
    EXPECT_EQ(std::string(buffer, 10), "last text\xe9");
    // The result fills the whole buffer with no room for a terminating NUL, so callers must go by
    // the returned length.
    EXPECT_EQ(rscpeFinalErrorText(Record(), buffer, 4), 4);
    char ascii[80];
    EXPECT_EQ(rscpeFinalErrorTextU8(Record(), ascii, 80), 10);
    // The byte E9 is outside ASCII and comes out as '#', which keeps the length at 10.
    EXPECT_EQ(std::string(ascii, 10), "last text#");
    QOR_UC p4[80];
    // Returns the sum of both lengths after cutting: 3 for "ab&" and 1 for "cd", whose buffer size
    // is given as 1.
    EXPECT_EQ(rscpeFinalErrorParams(Record(), buffer, &p3Length, 80, p4, &p4Length, 1), 4);
    EXPECT_EQ(std::string(buffer, 3), "ab&");
    EXPECT_EQ(p4Length, 1);
    EXPECT_EQ(rscpeFinalErrorProc(Record(), buffer, 80, &location), 8);
    EXPECT_EQ(std::string(buffer, 8), "rscptest");
    EXPECT_EQ(location, 77);
}

TEST_F(ErrorSink, SavedRecordComesBack) {
    Report(32, "F58");
    // A copy by value, since the next report overwrites the record that the pointer refers to.
    const rscpErrorInfo_t saved = *Record();
    Report(16, "F59");
    rscproe__remember_old_error(&saved);
    EXPECT_EQ(rscpeFinalErrorCode(Record()), 32u);
}

TEST_F(ErrorSink, ErrorTraceLevels) {
    rscpsv__set_err_trace(1);
    EXPECT_EQ(Report(32, "F60"), 32u);
    ASSERT_FALSE(outlet1.empty());
    EXPECT_EQ(outlet1.front(), ".------------------------------============----------------------------.");

    // Static because a lambda without captures can reach it, and reset by hand because a static
    // keeps its value when the test is repeated in one process.
    static FILE *calledWith;
    calledWith = nullptr;
    rscpsv__set_err_trace(2);
    rscpsst_set_stack_trace([](FILE *stream) { calledWith = stream; });
    Report(32, "F60");
    EXPECT_EQ(calledWith, stderr);
    EXPECT_EQ(rscpgtf_get_trace_file(), stderr);
}

TEST_F(ErrorSink, UserTraceLineWhenTheHostAsksForIt) {
    static std::string traced;
    rscpSetHook_rstrcusr([] { return 0x101; });
    rscpSetHook_rstrw2usrU([](int, const char *, int, const QOR_UC *text, int) { traced = text; });
    Report(32, "F61", "abc&");
    rscpSetHook_rstrcusr(nullptr);
    rscpSetHook_rstrw2usrU(nullptr);
    // The empty place after the comma is the second parameter, which this report does not have.
    EXPECT_EQ(traced, "rscpe__error 32 at rscptest.cpp(100;42) \"convert output buffer overflow\" (abc&,)");
}

TEST_F(ErrorSink, ConvertersReportThroughTheSinkOnceInitialised) {
    rscpi_init(~0u);
    // 80 is a continuation byte without a lead byte, so it is invalid UTF-8 at the first position.
    const unsigned char bad[] = {0x80};
    const unsigned char *src = bad;
    QOR_UTF16 out[4];
    QOR_UTF16 *dst = out;
    EXPECT_EQ(Utf8nToUtf16nBase(&src, bad + 1, &dst, out + 4, nullptr, nullptr, 1, 0), 2048u);
    EXPECT_EQ(Record()->count, 1);
    EXPECT_EQ(Record()->entry[0].source, 'O');
    EXPECT_EQ(rscpeFinalErrorCode(Record()), 2048u);
}

// The revision is the digits after '#', but it is "0" without the "@(#)" prefix or with eleven
// digits. The module is the name after the last slash up to the dot, filled with blanks to 8.
TEST(IdentStrings, RevisionAndModule) {
    struct Case {
        const char *ident;
        const char *revision;
        const char *module;
    } cases[] = {
        {"@(#) $Id: //x/y/file.c#12 $", "12", "file    "},
        {"@(#) $Id: //x/y/rscpuerr.c#3 $", "3", "rscpuerr.c#3 $"},
        {"@(#) $Id: //x/y/rscpdat.cpp#2 $", "2", "rscpdat "},
        {"$Id: //x/y/file.c#12 $", "0", "file    "},
        {"no hashes at all", "0", "no      "},
        {"@(#) $Id: //x/y/f.c#12345678901 $", "0", "f       "},
        {"@other", "0", "@other  "},
        {"@(#) $Revision$", "0", "$Revisio"},
        {"@(#) $Id: .hidden#1 $", "1", "        "},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(rscpvfp__version_from_perforce(c.ident), c.revision) << c.ident;
        // Compares just the expected length, because a name of eight letters is not ended at the
        // dot and the returned text runs on, as in "rscpuerr.c#3 $".
        EXPECT_EQ(std::string(myModulnameFromWhatstring(c.ident)).substr(0, std::strlen(c.module)), c.module)
            << c.ident;
    }
    EXPECT_STREQ(rscpwfp__what_from_perforce("@(#) $Id: //a/b.c#1 $"), "//a/b.c#1 $");
    EXPECT_STREQ(rscpwfp__what_from_perforce("plain"), "plain");
}

// F0 to F9 are the EBCDIC digits, so F1 F1 F0 F0 becomes "1100". The second call shows that digits
// already in ASCII are left alone.
TEST(IdentStrings, EbcdicCodePageDigits) {
    QOR_UC ebcdic[4] = {'\xF1', '\xF1', '\xF0', '\xF0'};
    ascii_or_ebcdic(ebcdic);
    EXPECT_EQ(std::string(ebcdic, 4), "1100");
    ascii_or_ebcdic(ebcdic);
    EXPECT_EQ(std::string(ebcdic, 4), "1100");
}

TEST(ErrorFormatters, ReturnCodeAndTableInformation) {
    const QOR_UC *text = nullptr;
    int length = 0;
    EXPECT_EQ(rscpr2s__returncode_to_string(32, &text, &length), 5);
    EXPECT_STREQ(text, "   32");
    rscpeft__err_from_rtab(4, 1, 2, "TCPCDESC", "k");
    rscpr2s__returncode_to_string(7, nullptr, nullptr);
    EXPECT_EQ(rscprti__rtab_info(4, "read", &text, &length), length);
    // The 2 is the reporter's third argument, and the table name is filled to 30 columns, 8
    // letters and 22 blanks, before the closing '&'.
    EXPECT_EQ(std::string(text), "read&2&4&TCPCDESC" + std::string(22, ' ') + "&");
    rscpce_clear_error();
    // The table reporter left the flag set, and without a fixture it would make the next report
    // extend this chain.
    h_rscp_thr_data_ptr->append = 0;
}

} // namespace

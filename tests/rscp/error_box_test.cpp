// The error record shown to people: the framed box, the plain list, the
// short form and the system-log entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"

namespace {

using namespace rscptest;

// Fills error records through Report and the reporters for foreign sources, prints them and
// compares the output with literal lines, or with their width and leading columns where the text
// varies. The tests work on the record that Record() returns, and Box() gives the printed lines
// back as a vector. A framed line has 72 columns, 70 between two borders, and Pad fills expected
// text with blanks to such widths. The text given to Pad must not be longer than n, since the
// unsigned difference would wrap. Print switches act at printing time, so one record can be
// printed again under other settings.
std::string Pad(const std::string &s, size_t n) { return s + std::string(n - s.size(), ' '); }

const std::string kTop = ".------------------------------============----------------------------.";
const std::string kTitle = "|                              RSCP - Error                            |";
const std::string kBottom = "`" + std::string(70, '-') + "'";
const std::string kSeparator = "|" + std::string(70, '-') + "|";
// The 14 columns of the opening text and 12 blanks make 26, the width of "| Error propagation
// from: ", so source names start in the same column under both headings. The last ten blanks are
// the place of the error number.
const std::string kLibraryHeading =
    "| Error from: " + std::string(12, ' ') + "Codepage handling (RSCP)           " + std::string(10, ' ') + "|";

class ErrorBox : public RscpState {};

TEST_F(ErrorBox, SingleLibraryErrorPrintsTheFramedBoxByteForByte) {
    Report(32, "F39", "abc&");
    std::FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    rscpep1_err_print1(Record(), stream);
    // The write left the position at the end, and C demands a repositioning between writing and
    // reading the same stream.
    std::rewind(stream);
    std::string printed(4096, '\0');
    // Cuts the buffer to the bytes read. The expected box takes 586 of the 4096: 2 for the blank
    // first line and 8 times 73 with the newlines.
    printed.resize(std::fread(printed.data(), 1, printed.size(), stream));
    std::fclose(stream);

    const std::vector<std::string> lines = {
        " ",
        kTop,
        kTitle,
        kLibraryHeading,
        "| code:   32  RSCPETOOLONG The data was longer than the buffer.        |",
        "| " + Pad("convert output buffer overflow", 68) + " |",
        "| module: rscptest no:  100 line:    42                    T100: TS006 |",
        "| TSL01: F39  p3: abc&" + std::string(49, ' ') + "|",
        kBottom,
    };
    std::string expected;
    for (const std::string &line : lines)
        expected += line + "\n";
    EXPECT_EQ(printed, expected);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 72u) << i;
}

TEST_F(ErrorBox, FileSystemErrorPassedOnByTheLibraryShowsBothEntries) {
    const char text[] = "cannot open TCPDB.DAT";
    rscpeff__err_from_filesystem(2, text, 0);
    Report(8, "F40", "TCPDB.DAT&");
    const std::vector<std::string> lines = Box(Record());

    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[2], kLibraryHeading);
    EXPECT_EQ(lines[3], "| code:    8  RSCPEIO      Some I/O error.                             |");
    EXPECT_EQ(lines[7], kSeparator);
    EXPECT_EQ(lines[8], "| Error propagation from: Filesystem (FS or NFS) usage       " + std::string(10, ' ') + "|");
    EXPECT_EQ(lines[9], "| " + Pad(text, 68) + " |");
    // Compares 15 columns because the rest is the system's own text for the errno, which differs
    // between platforms.
    EXPECT_EQ(lines[10].substr(0, 15), "| errno     2  ");
    EXPECT_EQ(lines[10].size(), 72u);
    EXPECT_EQ(lines.back(), kBottom);
    EXPECT_EQ(lines.size(), 12u) << "no block of OS information after a file-system entry";
}

// The record has just a library entry, so SQL and errno values in it belong to no entry of their
// own and appear in blocks after the separator. The fields are set after Report because a report
// on a cleared record stores errno itself.
TEST_F(ErrorBox, TrailingBlocksForUnshownSqlOsAndImpromptuInformation) {
    Report(1, "F41");
    rscpErrorInfo_t *record = Record();
    record->osErrno = 2;
    record->sqlCode = 1013;
    strfcpy(record->sqlMessage, "deadlock", RSCP_ERR_TEXT);
    strfcpy(record->impromptu, "UcnToUtf8nCP", 30);
    const std::vector<std::string> lines = Box(record);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[7], kSeparator);
    EXPECT_EQ(lines[8], "| Some SQL information, which may or may not belong to this error:     |");
    EXPECT_EQ(lines[9], "| SQL error code    1013                                               |");
    EXPECT_EQ(lines[10], "| " + Pad("deadlock", 68) + " |");
    EXPECT_EQ(lines[12], "| Some OS information, which may or may not belong to this error:      |");
    EXPECT_EQ(lines[13].substr(0, 15), "| errno     2  ");
    EXPECT_EQ(lines[15], "| Impromptu CCC initialization by " + Pad("UcnToUtf8nCP", 30) + "       |");
    for (const std::string &line : lines)
        EXPECT_EQ(line.size(), 72u) << line;
}

// 2080 is two bits, 32 and 2048, and the code table is looked up by the whole value. The message
// number therefore stays blank while the class is still filled in.
TEST_F(ErrorBox, CombinedCodeHasNoRowAndShowsABlankText) {
    Report(32 + 2048, "F42");
    const rscpErrorEntry_t &entry = Record()->entry[0];
    EXPECT_EQ(Field(entry.messageNumber, 3), "   ");
    EXPECT_EQ(Field(entry.messageClass, 20), Pad("TS", 20));
    EXPECT_EQ(Box(Record())[3], "| code: 2080  " + std::string(51, ' ') + "      |");
}

TEST_F(ErrorBox, ParameterLines) {
    const std::string p60(60, 'x');
    struct Case {
        const char *p3;
        std::vector<std::string> lines;
        // The prefix up to "p3: " takes 18 columns, which with the right border leaves 53 for the
        // value. Of the 60 characters the last 7 are dropped, and the second line is blank instead
        // of carrying them on.
        const char *why;
    } cases[] = {
        {nullptr, {"| TSL01: F43" + std::string(59, ' ') + "|"}, "both empty"},
        {p60.c_str(),
         {"| TSL01: F43  p3: " + std::string(53, 'x') + "|", "|" + std::string(70, ' ') + "|"},
         "too wide for one line: p3 cut at 53"},
    };
    for (const Case &c : cases) {
        rscpce_clear_error();
        Report(32, "F43", c.p3);
        const std::vector<std::string> lines = Box(Record());
        // Seven lines surround the parameters: top, title, heading, code, text and module before
        // them, the bottom after them. The parameter lines hence start at index 6.
        ASSERT_EQ(lines.size(), 7u + c.lines.size()) << c.why;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[6 + i], c.lines[i]) << c.why;
            EXPECT_EQ(lines[6 + i].size(), 72u) << c.why;
        }
    }
}

TEST_F(ErrorBox, HeadingsFollowTheNumberAndOwnEntrySwitches) {
    // Report raises this counter by one and the entry takes the new value, so 1 gives the number 2
    // printed further down.
    rscpe_callcnt = 1;
    Report(32, "F44");
    EXPECT_EQ(Box(Record())[2], kLibraryHeading);

    rscpspwm__set_pri_w_me(0);
    std::vector<std::string> lines = Box(Record());
    EXPECT_EQ(lines[2].substr(0, 8), "| code: ") << "no heading for the library's own entry";
    rscpsps__set_pri_style(2);
    lines = Box(Record());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], std::string(40, '-'));
    EXPECT_EQ(lines[1], "code:   32  RSCPETOOLONG ");

    rscpsps__set_pri_style(1);
    rscpspwn__set_pri_w_no(1);
    // With the heading switched off, the number still gets a line, right-aligned: 1 + 49 + 19 + 1
    // + 2 columns make 72.
    EXPECT_EQ(Box(Record())[2], "|" + std::string(49, ' ') + std::string(19, ' ') + "2 |") << "only the number line";

    rscpspwm__set_pri_w_me(1);
    rscpe_callcnt = 123456788;
    Report(32, "F44");
    lines = Box(Record());
    EXPECT_EQ(lines[2], kLibraryHeading);
    // A nine-digit number moves to its own line below the heading, whereas the 11 further down
    // fits into the heading's last ten columns.
    EXPECT_EQ(lines[3], "|" + std::string(49, ' ') + std::string(11, ' ') + "123456789 |");

    rscpe_callcnt = 10;
    Report(32, "F44");
    EXPECT_EQ(Box(Record())[2],
              "| Error from: " + std::string(12, ' ') + "Codepage handling (RSCP)           " + "       11 |");
}

// A source letter the printer does not know still gets its heading but no code, text, module or
// parameter lines, which leaves four lines in the box and three in the list.
TEST_F(ErrorBox, UnknownSourceIsAStrangerWithoutBody) {
    Report(32, "F45", nullptr, 'Z');
    const std::vector<std::string> lines = Box(Record());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "| Error from: " + std::string(39, ' ') + "stranger" + std::string(10, ' ') + "|");
    rscpsps__set_pri_style(2);
    const std::vector<std::string> list = Box(Record());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1], "from: stranger");
}

// The list runs from the oldest entry to the newest, the reverse of the box. An entry of source
// 'O' shows its bare code, without the name that a library entry has.
TEST_F(ErrorBox, PlainListOfAChain) {
    rscpeff__err_from_filesystem(2, "open failed", 0);
    Report(8, "F46", "a&", 'O');
    rscpsps__set_pri_style(2);
    const std::vector<std::string> lines = Box(Record());
    const std::vector<std::string> expected = {
        std::string(40, '-'),
        "propagated from: Filesystem (FS or NFS) usage       ",
        Pad("open failed", 72),
        lines[3], // the system's text for errno 2
        std::string(40, '-'),
        "from: low level libraries (PORT)         ",
        "code: 8",
        Pad("convert output buffer overflow", 80),
        "module: rscptest location:  100 line:    42",
        "TSL01: F46  p3: a&       ",
        "---------------------------------------.",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(lines[3].substr(0, 10), "errno: 2  ");
}

TEST_F(ErrorBox, EmptyRecord) {
    EXPECT_EQ(Box(Record()), (std::vector<std::string>{kTop, kTitle, kBottom}));
    rscpsps__set_pri_style(2);
    EXPECT_EQ(Box(Record()), (std::vector<std::string>{"---------------------------------------."}));
}

// The order is the reverse of the long forms: style 1 gives the oldest entry first and style 2 the
// newest. An entry without parameters gets no line for them, and the style also picks "locat" or
// "location".
TEST_F(ErrorBox, ShortFormOrderAndPlaceLines) {
    Report(16, "F47", "one&", 'C', ~0u, "first");
    rscpeas__append_source();
    Report(16, "F48", nullptr, 'C', ~0u, "second");
    std::vector<std::string> lines;
    rscpep4s_err_print4_short(Record(), CollectLine, &lines);
    const std::vector<std::string> style1 = {
        Pad("first", 68),
        "one&",
        "  at rscptest locat=100 line=42",
        Pad("second", 68),
        "  at rscptest locat=100 line=42",
    };
    EXPECT_EQ(lines, style1);
    rscpsps__set_pri_style(2);
    lines.clear();
    rscpep4s_err_print4_short(Record(), CollectLine, &lines);
    EXPECT_EQ(lines.front(), Pad("second", 68));
    EXPECT_EQ(lines.back(), "  at rscptest location=100 line=42");
}

// Code 32 has no log flag in the code table, so the reports log nothing themselves and both
// entries come from the first print. The second print adds none.
TEST_F(ErrorBox, SystemLogEntriesAreWrittenOnce) {
    Report(32, "F49", "abc&");
    rscpeas__append_source();
    errno = 0;
    rscpe__error(32, 'O', ~0u, kIdent, 7, 1, "t", "F50", std::string(70, 'p').c_str(), -1, "q&", -1);
    rscpep3_err_print3(Record());
    rscpep3_err_print3(Record());
    ASSERT_EQ(syslog.size(), 2u);
    EXPECT_EQ(syslog[0].kind, 'k');
    EXPECT_EQ(syslog[0].id, "F49");
    EXPECT_EQ(syslog[0].block, Pad("abc&", 53) + "rscptest100");
    // The block has 64 characters: p3 cut from 70 to 53, the module in 8 and the location
    // right-aligned in 3. The second parameter does not appear in it.
    EXPECT_EQ(syslog[1].block, std::string(53, 'p') + "rscptest  7");
}

TEST_F(ErrorBox, SystemLogOfFileSystemAndTableEntries) {
    rscpSetHook_rslgw1param([](const QOR_UC *text, int length) { outlet2.emplace_back(text, length); });
    rscpeff__err_from_filesystem(13, "permission denied", 0);
    rscpeft__err_from_rtab(4, 1, 2, "TCPDB", "KEY1");
    rscpep3_err_print3(Record());
    // Taken off before the checks, because a failing ASSERT_EQ leaves the test at once and the
    // hook would stay set for later tests.
    rscpSetHook_rslgw1param(nullptr);
    EXPECT_EQ(outlet2, std::vector<std::string>{"permission denied"});
    ASSERT_EQ(outlet1.size(), 1u);
    // The table entry bypasses the hook and goes to the other outlet, with its key but not its
    // table name.
    EXPECT_EQ(outlet1[0], "Syslog: p1: KEY1");
}

} // namespace

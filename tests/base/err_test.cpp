// Error-information record: building, field texts, size limit, replacing,
// damage checks, copying in and out, the network and EBCDIC forms, the
// helper texts and the box form.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/err/err.h"
#include "base/err/err_internal.h"
#include "base/err/errpr.h"
#include "text/ebcdic.h"

namespace {

// Builds an error record, reads it back by field or as raw bytes, and then alters, damages or
// copies it to see which calls keep it, replace it or remove it. The record is a run of texts,
// each closed by a zero byte, between two "*ERR*" eye-catchers, and its total length is limited.
// Record, location and counter outlive a single test, so the fixture clears the first two before
// and after each one. The counter keeps running, so tests compare it with an earlier reading
// rather than with a fixed number.
class ErrRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        ErrClear();
        ErrSetMyLocation("%s", "");
    }
    // The location is the process's: a test that sets one must not leave
    // it in the error box of a later test.
    void TearDown() override {
        ErrClear();
        ErrSetMyLocation("%s", "");
    }
};

// Copies the texts into strings, so the result stays as it was when a later call changes the
// record.
std::vector<std::string> Fields() {
    std::vector<std::string> fields;
    for (int i = 0; i < ERR_FIELDS; ++i)
        fields.push_back(ErrGetFld(i));
    return fields;
}

// The explicit length keeps the zero bytes between the fields. A record must exist when this is
// called.
std::string RawRecord() {
    char *record = nullptr;
    uint32_t length = 0;
    ErrGetAttr(&record, &length);
    return std::string(record, length);
}

// An empty field gives 0, which no numbered record has, since numbering starts at 1 or above.
int Counter() { return std::atoi(ErrGetFld(ERR_FLD_COUNTER)); }

TEST_F(ErrRecord, SetFillsTheFields) {
    // One argument list serves both formats: the description takes "f" and "x", then the detail
    // takes "f" and 5.
    ASSERT_EQ(ErrSet("XY", 40, "a.c", 2680, "%s: %s failed", -8, "%s=%d", "f", "x", "f", 5), ERR_OK);
    std::vector<std::string> f = Fields();
    EXPECT_EQ(f[ERR_FLD_EYE], "*ERR*");
    EXPECT_EQ(f[ERR_FLD_FORMAT], "1");
    EXPECT_EQ(f[ERR_FLD_ERROR], "f: x failed");
    EXPECT_EQ(f[ERR_FLD_RC], "-8");
    EXPECT_EQ(f[ERR_FLD_COMPONENT], "XY");
    EXPECT_EQ(f[ERR_FLD_RELEASE], "793");
    EXPECT_EQ(f[ERR_FLD_VERSION], "40");
    EXPECT_EQ(f[ERR_FLD_MODULE], "a.c");
    EXPECT_EQ(f[ERR_FLD_LINE], "2680");
    EXPECT_EQ(f[ERR_FLD_DETAIL], "f=5");
    EXPECT_EQ(f[ERR_FLD_TIME].size(), 24u);
    for (int i : {ERR_FLD_SYSCALL, ERR_FLD_ERRNO, ERR_FLD_ERRNO_TEXT, ERR_FLD_LOCATION, ERR_FLD_DESCR_MSGNO,
                  ERR_FLD_DESCR_VARGS, ERR_FLD_DETAIL_MSGNO, ERR_FLD_DETAIL_VARGS})
        EXPECT_EQ(f[i], "") << i;
    EXPECT_EQ(f[ERR_FLD_EYE_END], "*ERR*");
    // The record has no padding: its length is the sum of the texts plus one terminator for each.
    size_t expectedLength = 0;
    for (const std::string &s : f)
        expectedLength += s.size() + 1;
    EXPECT_EQ(RawRecord().size(), expectedLength);
    EXPECT_TRUE(ErrIsAInfo());

    // The counter numbers every record of the process.
    int first = Counter();
    EXPECT_GE(first, 1);
    // Zero numbers and null texts become empty fields, not "0". The leading "()" of the
    // description is dropped.
    ASSERT_EQ(ErrSet("XY", 0, nullptr, 0, "()plain", 0, nullptr), ERR_OK);
    EXPECT_EQ(Counter(), first + 1);
    f = Fields();
    EXPECT_EQ(f[ERR_FLD_ERROR], "plain");
    for (int i : {ERR_FLD_RC, ERR_FLD_VERSION, ERR_FLD_LINE, ERR_FLD_MODULE, ERR_FLD_DETAIL})
        EXPECT_EQ(f[i], "") << i;

    const char *component = nullptr;
    const char *counter = nullptr;
    const char *release = nullptr;
    // Each output of ErrGet may be null, so a caller asks just for the fields it needs.
    EXPECT_EQ(ErrGet(&component, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, &release, nullptr, &counter),
              ERR_OK);
    EXPECT_STREQ(component, "XY");
    EXPECT_STREQ(release, "793");
    EXPECT_EQ(std::atoi(counter), first + 1);
    EXPECT_STREQ(ErrGetFldL(ERR_FLD_COMPONENT), "XY");
    EXPECT_STREQ(ErrGetFldL(ERR_FLD_DESCR_MSGNO), "");
    // Index 25 lies beyond the last field and gives an empty text, not a null pointer.
    EXPECT_STREQ(ErrGetFld(25), "");
    EXPECT_EQ(ErrVersion(), 2);
}

TEST_F(ErrRecord, SystemCallsKeepTheArgumentValues) {
    ErrSetMyLocation("host %d", 7);
    // The variable arguments come after the call name and errno: three for the description, then
    // "/x" for the detail.
    ASSERT_EQ(
        ErrSetSys("NI", 1, "n.c", 9, 0, "%s: %d bytes (%5.2f%%)", -1, "open %s", "open", ENOENT, "f", 12, 3.5, "/x"),
        ERR_OK);
    std::vector<std::string> f = Fields();
    EXPECT_EQ(f[ERR_FLD_ERROR], "f: 12 bytes ( 3.50%)");
    EXPECT_EQ(f[ERR_FLD_DETAIL], "open /x");
    EXPECT_EQ(f[ERR_FLD_SYSCALL], "open");
    EXPECT_EQ(f[ERR_FLD_ERRNO], "2");
    EXPECT_EQ(f[ERR_FLD_ERRNO_TEXT], std::strerror(ENOENT));
    // The values are kept as formatted, joined by four semicolons, so 3.5 under %5.2f keeps its
    // leading blank.
    EXPECT_EQ(f[ERR_FLD_DESCR_VARGS], "f;;;;12;;;; 3.50");
    EXPECT_EQ(f[ERR_FLD_DETAIL_VARGS], "/x");
    EXPECT_EQ(f[ERR_FLD_LOCATION], "host 7");
    EXPECT_STREQ(ErrGetMyLocation(), "host 7");

    // The filter reduces a format to its conversions, joined by the same separator. Printing the
    // arguments with the filtered format gives the value list checked above. A doubled percent
    // sign takes no argument and is left out.
    const struct {
        const char *format;
        const char *filtered;
    } filters[] = {
        {"%s: %d bytes (%5.2f%%)", "%s;;;;%d;;;;%5.2f"},
        {"no conversions %%", ""},
        {"%-5.2f and %ld", "%-5.2f;;;;%ld"},
        {"%c then %s", "%c the;;;;%s"}, // e ends the run
        {"%", "%"},
    };
    for (const auto &c : filters) {
        char out[ERR_FMT_BUF];
        ErrFmtFilter(out, sizeof out, c.format);
        EXPECT_STREQ(out, c.filtered) << c.format;
    }
}

TEST_F(ErrRecord, TooLargeRemovesTheRecord) {
    ASSERT_EQ(ErrSet("XY", 1, "a.c", 1, "before", 1, ""), ERR_OK);
    const std::string detail(470, 'd');
    // The detail with its terminator takes 471 bytes, the eye-catchers 12 and the time 25. That
    // makes 508 before any other field, while 501 is already refused as a length below.
    EXPECT_EQ(ErrSet("XY", 1, "a.c", 1, "text", 1, "%s", detail.c_str()), ERR_TOO_LARGE);
    // The earlier record "before" is gone as well: a failed ErrSet leaves no record, whereas a
    // failed ErrReplace keeps the old one.
    EXPECT_FALSE(ErrIsAInfo());
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "");
    EXPECT_EQ(ErrGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr),
              ERR_NO_INFO);
    EXPECT_EQ(ErrSetLength(501), ERR_BAD_LENGTH);
}

TEST_F(ErrRecord, Replace) {
    EXPECT_EQ(ErrReplace(ERR_FLD_RC, 5), ERR_NO_INFO);
    ASSERT_EQ(ErrSet("XY", 1, "a.c", 1, "text", 4, "detail"), ERR_OK);
    const std::string time = ErrGetFld(ERR_FLD_TIME);
    // -1 and 21 lie outside the 21 fields. The other indices exist but may not be replaced.
    for (int bad : {-1, 0, 1, 10, 20, 21})
        EXPECT_EQ(ErrReplace(bad, "x"), ERR_BAD_FIELD) << bad;
    EXPECT_EQ(ErrGetFld(ERR_FLD_TIME), time);
    EXPECT_EQ(ErrReplace(ERR_FLD_ERRNO, 2), ERR_OK);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERRNO), "2");
    // Replacing errno also renews its text, so the two fields cannot disagree.
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERRNO_TEXT), std::strerror(2));
    EXPECT_EQ(ErrReplace(ERR_FLD_ERRNO, 0), ERR_OK);
    // An errno of 0 is stored as "0" with an empty text, while a return code of 0 is stored as an
    // empty field.
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERRNO), "0");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERRNO_TEXT), "");
    EXPECT_EQ(ErrReplace(ERR_FLD_RC, 0), ERR_OK);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "");
    EXPECT_EQ(ErrReplace(ERR_FLD_ERROR, "()now %d of %s", 3, "y"), ERR_OK);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "now 3 of y");
    // The new text is longer than "XY", so the fields behind it have to move. The checks below
    // make sure they arrive whole, up to the closing eye-catcher.
    EXPECT_EQ(ErrReplace(ERR_FLD_COMPONENT, "LONGER COMPONENT"), ERR_OK);
    EXPECT_EQ(ErrReplace(ERR_FLD_LOCATION, "at %d", 12), ERR_OK);
    std::vector<std::string> f = Fields();
    EXPECT_EQ(f[ERR_FLD_COMPONENT], "LONGER COMPONENT");
    EXPECT_EQ(f[ERR_FLD_LOCATION], "at 12");
    EXPECT_EQ(f[ERR_FLD_DETAIL], "detail");
    EXPECT_EQ(f[ERR_FLD_EYE_END], "*ERR*");
    const std::string before = RawRecord();
    EXPECT_EQ(ErrReplace(ERR_FLD_DETAIL, "%s", std::string(480, 'z').c_str()), ERR_TOO_LARGE);
    // The size is refused without touching a byte of the record.
    EXPECT_EQ(RawRecord(), before);
    EXPECT_EQ(ErrGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr),
              ERR_OK);
}

TEST_F(ErrRecord, DamageIsFound) {
    ASSERT_EQ(ErrSet("XY", 1, "a.c", 1, "text", 4, "detail"), ERR_OK);
    char *record = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ErrGetAttr(&record, &length), ERR_OK);
    // ErrGetAttr hands out the live record, so this write hits the terminator of the closing
    // eye-catcher itself.
    record[length - 1] = 'X';
    const char *component = nullptr;
    EXPECT_EQ(ErrGet(&component, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr),
              ERR_DAMAGED);
    // The output is set to an empty text even on failure, so a caller does not meet a null
    // pointer.
    EXPECT_STREQ(component, "");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_COMPONENT), "XY"); // no checks on this path
    EXPECT_STREQ(ErrGetFld(ERR_FLD_EYE_END), "");     // the damaged last field
    // Restored, so that the shortened length is the sole damage in the next case.
    record[length - 1] = '\0';
    // A record cut before its closing fields.
    ASSERT_EQ(ErrSetLength(length - 7), ERR_OK);
    EXPECT_EQ(ErrGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr),
              ERR_DAMAGED);
    // Eye-catchers intact, a field missing.
    std::string shortened = std::string("*ERR*\0", 6) + std::string(18, '\0') + std::string("*ERR*\0", 6);
    // Two eye-catchers and 18 empty fields make 20, one short of the 21 expected. This is reported
    // as incomplete rather than damaged, because both ends are intact.
    std::memcpy(record, shortened.data(), shortened.size());
    ASSERT_EQ(ErrSetLength(static_cast<uint32_t>(shortened.size())), ERR_OK);
    EXPECT_EQ(ErrGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr),
              ERR_INCOMPLETE);
}

TEST_F(ErrRecord, CopyInAndOut) {
    ASSERT_EQ(ErrSet("XY", 1, "a.c", 1, "text", 4, "detail"), ERR_OK);
    // A fixed counter makes it visible below whether a copied record keeps its number.
    ASSERT_EQ(ErrReplace(ERR_FLD_COUNTER, 7), ERR_OK);
    const std::string seven = RawRecord();
    char small[10];
    EXPECT_EQ(ErrCpFrom(small, sizeof small), ERR_TOO_LARGE);
    std::vector<char> copy(ERR_MAX_LEN);
    EXPECT_EQ(ErrCpFrom(copy.data(), copy.size()), ERR_OK);
    // ErrCpFrom returns no length, so the comparison is limited to the size of the record.
    EXPECT_EQ(std::string(copy.data(), seven.size()), seven);

    ASSERT_EQ(ErrSet("XY", 1, "a.c", 1, "other", 4, ""), ERR_OK);
    // Worked out before the copy, because ErrCpTo replaces the record that holds the current
    // number.
    int next = Counter() + 1;
    EXPECT_EQ(ErrCpTo(seven.data(), seven.size()), ERR_OK);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "text");
    EXPECT_EQ(Counter(), next); // the process's next number, not 7

    std::string damaged = seven;
    // This hits the first eye-catcher. A refused ErrCpTo leaves the present record in place, as
    // the last check shows.
    damaged[1] = 'x';
    EXPECT_EQ(ErrCpTo(damaged.data(), damaged.size()), ERR_DAMAGED);
    EXPECT_EQ(ErrCpTo("*ERR*", 6), ERR_DAMAGED); // too short for both eye-catchers
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "text");
}

TEST_F(ErrRecord, NetworkForms) {
    ASSERT_EQ(ErrSet("XY", 1, "a.c", 1, "sent", 4, "over the net"), ERR_OK);
    const std::string original = RawRecord();
    unsigned char net[ERR_MAX_LEN];
    size_t netLength = 0;
    ASSERT_EQ(ErrCpIntToNet(net, &netLength, sizeof net), ERR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(net), netLength), original);
    EXPECT_EQ(ErrCpIntToNet(net, &netLength, 10), ERR_CONVERSION);

    ErrClear();
    ASSERT_EQ(ErrCpNetToInt(net, original.size()), ERR_OK);
    EXPECT_EQ(RawRecord(), original); // its own counter kept

    // The EBCDIC form of the same record.
    std::vector<unsigned char> ebcdic(original.size());
    UcnToE8nCheck(ebcdic.data(), original.data(), static_cast<int>(original.size()));
    ErrClear();
    // The same call takes both forms without being told which one it gets, so it has to tell them
    // apart by the bytes.
    ASSERT_EQ(ErrCpNetToInt(ebcdic.data(), ebcdic.size()), ERR_OK);
    EXPECT_EQ(RawRecord(), original);

    std::vector<unsigned char> big(600, 'x');
    // An oversized input is turned away before the present record is touched. Damaged input, in
    // the next step, removes it, unlike with ErrCpTo.
    EXPECT_EQ(ErrCpNetToInt(big.data(), big.size()), ERR_TOO_LARGE);
    EXPECT_EQ(RawRecord(), original);
    EXPECT_EQ(ErrCpNetToInt(reinterpret_cast<const unsigned char *>("*ERR*"), 6), ERR_DAMAGED);
    EXPECT_FALSE(ErrIsAInfo());
    // Both eye-catchers but too few fields.
    const char shortRecord[] = "*ERR*\0"
                               "1\0"
                               "*ERR*";
    // The literal is written in pieces so that \0 and the digit 1 do not merge into one octal
    // escape. sizeof adds the last terminator, giving 6 + 2 + 6 = 14 bytes.
    EXPECT_EQ(ErrCpNetToInt(reinterpret_cast<const unsigned char *>(shortRecord), sizeof shortRecord), ERR_DAMAGED);
    EXPECT_FALSE(ErrIsAInfo());
}

TEST(ErrTexts, Helpers) {
    // A percent sign is doubled or dropped, never halved: "50%%" needs 5 bytes with its
    // terminator, so size 4 gives "50". A single percent sign would start a conversion when the
    // text is used as a format.
    const struct {
        const char *text;
        size_t size;
        const char *expected;
    } safe[] = {
        {"50%", 4, "50"}, {"50%", 5, "50%%"}, {"", 5, ""}, {"abc", 1, ""}, {"a%b%c", 100, "a%%b%%c"},
    };
    for (const auto &c : safe) {
        char out[100];
        EXPECT_STREQ(ErrSafeAsFmtString(c.text, out, c.size), c.expected) << c.text << " " << c.size;
    }
    char out[4];
    EXPECT_EQ(ErrSafeAsFmtString("x", out, 0), nullptr);

    char text[128];
    EXPECT_STREQ(ErrPrErrno2(0, text, sizeof text), "");
    // An unknown number gives an empty text, while a negative one is reported as illegal.
    EXPECT_STREQ(ErrPrErrno2(12345, text, sizeof text), "");
    EXPECT_STREQ(ErrPrErrno2(ENOENT, text, sizeof text), std::strerror(ENOENT));
    EXPECT_STREQ(ErrPrErrno2(-3, text, sizeof text), "(-3) - illegal errno");
    EXPECT_EQ(ErrPrErrno2(2, text, 0), nullptr);
    EXPECT_STREQ(ErrPrErrno(0), "");
    EXPECT_STREQ(ErrPrErrno(ENOENT), std::strerror(ENOENT));
    char release[3];
    // Three bytes hold two digits and the terminator, so release 793 is cut to 79.
    ErrQorDllRelease(release, sizeof release);
    EXPECT_STREQ(release, "79");
}

TEST_F(ErrRecord, Box) {
    EXPECT_STREQ(ErrPr(), "");
    std::string detail(100, 'd');
    // The blank at position 50 is where the line breaks. It is dropped, leaving 50 and 49
    // characters, and the continuation is indented by the 12 label columns. Fields without text
    // get no line in the box.
    detail[50] = ' ';
    ASSERT_EQ(ErrSet("XY", 40, "a.c", 7, "a\nb", -8, "%s", detail.c_str()), ERR_OK);
    const std::string box = ErrPr();
    const std::string time = ErrGetFld(ERR_FLD_TIME);
    const std::string blanks(12, ' ');
    const std::string expected = "\nERROR       a\n" + blanks + "b\nTIME        " + time +
                                 "\nRELEASE     793\nCOMPONENT   XY\nVERSION     40\nRC          -8\n"
                                 "MODULE      a.c\nLINE        7\nDETAIL      " +
                                 std::string(50, 'd') + "\n" + blanks + std::string(49, 'd') + "\nCOUNTER     " +
                                 ErrGetFld(ERR_FLD_COUNTER) + "\n";
    EXPECT_EQ(box, expected);

    char lines[500] = "";
    // Text without a blank is cut hard after 62 columns: 70 characters give 62 and 8. The prefix
    // is repeated on the continuation line.
    ErrITrace("*  ", "DETAIL", std::string(70, 'x').c_str(), lines, sizeof lines);
    EXPECT_STREQ(lines,
                 ("*  DETAIL      " + std::string(62, 'x') + "\n*  " + blanks + std::string(8, 'x') + "\n").c_str());
    lines[0] = '\0';
    // A newline as prefix comes before the first line only. The empty line in the text is kept as
    // 12 blanks, and the final newline adds no further line.
    ErrITrace("\n", "ERROR", "one\n\ntwo\n", lines, sizeof lines);
    EXPECT_STREQ(lines, ("\nERROR       one\n" + blanks + "\n" + blanks + "two\n").c_str());
    lines[0] = '\0';
    std::string words;
    for (int i = 0; i < 30; ++i)
        words += "word ";
    ErrITrace("", "L", words.c_str(), lines, sizeof lines);
    for (const char *at = lines; *at != '\0';) {
        const char *end = std::strchr(at, '\n');
        // Stops the test before a null pointer enters the subtraction, and demands that the last
        // line is closed too.
        ASSERT_NE(end, nullptr);
        EXPECT_LE(end - at, 12 + ERR_WRAP_COLUMNS);
        at = end + 1;
    }
    ErrClear();
    EXPECT_STREQ(ErrPr(), "");
}

} // namespace

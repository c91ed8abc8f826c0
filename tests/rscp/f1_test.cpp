// The F1 filter: answers for code pages and pairs, its byte tables against
// the system's iconv, and its switches.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <string>

#include "rscp/rscpf1.h"

namespace {

// The byte that iconv gives for one byte, or -1 when it has none.
int IconvByte(const char *from, const char *to, int byte) {
    iconv_t cd = iconv_open(to, from);
    // A pair that iconv cannot open gives -2. The table test takes a negative value as "use SUB",
    // so an unknown page makes its bytes mismatch there instead of passing unnoticed.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -2;
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char *inp = in;
    char *outp = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    // CP1255 and CP1258 hold a base letter back for a combining point that
    // may follow: the flush gives it.
    size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // The flush runs after a good conversion only, because its own result would overwrite the
    // error kept in rc.
    if (rc != static_cast<size_t>(-1))
        rc = iconv(cd, nullptr, nullptr, &outp, &outLeft);
    iconv_close(cd);
    // The space used up in out is the number of bytes written. A result of no byte or of several
    // counts as none, since a byte table has room for one.
    if (rc == static_cast<size_t>(-1) || sizeof out - outLeft != 1)
        return -1;
    // The cast keeps bytes from 0x80 up positive, so they cannot be mistaken for -1 or -2.
    return static_cast<unsigned char>(out[0]);
}

// Gives the table for a pair by asking with unification on and reading the address that the filter
// returns as an integer. The checks are EXPECT ones because gtest's ASSERT needs a void function;
// the caller tests the pointer for null.
const unsigned char *Table(const char *source, const char *destination) {
    uint64_t value = 0;
    const char *name = nullptr;
    const int answer = rscpfacc2_ask_codeconv(source, destination, &value, &name, 1);
    // The three answers share 17: 49 is 17 + 32 and 81 is 17 + 64. PairAnswers shows 32 alone for
    // similar sets and 64 alone for unified ones.
    EXPECT_TRUE(answer == 17 || answer == 49 || answer == 81) << source << "->" << destination;
    // The prefix is 2 + 4 + 4 + 4 = 14 characters long; what follows it in the name is left out of
    // the comparison.
    EXPECT_EQ(std::string(name).substr(0, 14), std::string("t_") + source + "_to_" + destination);
    return reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(value));
}

TEST(F1, ByteTablesAgreeWithIconv) {
    // source and destination are the filter's page numbers, from and to are iconv's names for the
    // same two pages.
    struct Case {
        const char *source;
        const char *destination;
        const char *from;
        const char *to;
    } cases[] = {
        {"1100", "0120", "ISO-8859-1", "IBM500"},    {"0120", "1100", "IBM500", "ISO-8859-1"},
        {"1100", "0100", "ISO-8859-1", "IBM273"},    {"1100", "1103", "ISO-8859-1", "IBM850"},
        {"1100", "1127", "ISO-8859-1", "MACINTOSH"}, {"1401", "1404", "ISO-8859-2", "CP1250"},
        {"0410", "1401", "IBM870", "ISO-8859-2"},    {"1500", "1504", "ISO-8859-5", "CP1251"},
        {"0500", "1500", "IBM1025", "ISO-8859-5"},   {"1614", "0610", "CP1254", "IBM1026"},
        {"1700", "0700", "ISO-8859-7", "IBM875"},    {"1804", "1800", "CP1255", "ISO-8859-8"},
        {"1800", "1804", "ISO-8859-8", "CP1255"},    {"1904", "1900", "CP1257", "ISO-8859-4"},
        {"8704", "8700", "CP1256", "ISO-8859-6"},
    };
    for (const Case &c : cases) {
        const unsigned char *table = Table(c.source, c.destination);
        ASSERT_NE(table, nullptr);
        // Latin-1 holds U+001A at 0x1A, so this conversion finds where the destination keeps SUB,
        // for instance 0x3F in IBM500. The tables must give that byte wherever iconv has no
        // answer.
        const int sub = IconvByte("ISO-8859-1", c.to, 0x1A); // SUB of the destination
        for (int b = 0; b < 256; ++b) {
            const int expected = IconvByte(c.from, c.to, b);
            EXPECT_EQ(table[b], expected >= 0 ? expected : sub) << c.source << "->" << c.destination << " byte " << b;
        }
    }
}

TEST(F1, LatinOneAndEbcdic500AreInverse) {
    const unsigned char *there = Table("1100", "0120");
    const unsigned char *back = Table("0120", "1100");
    // Getting all 256 values back proves that no two bytes share a target.
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(back[there[b]], b);
    // The round trip would also hold for any other permutation and its inverse, so one entry is
    // checked by value.
    EXPECT_EQ(there[1], 1) << "a stored 0 reads its own position after initialisation";
    const char *name = nullptr;
    // The name can be asked for with a null value pointer. Its closing blank belongs to the text.
    rscpfacc2_ask_codeconv("1100", "0120", nullptr, &name, 1);
    EXPECT_STREQ(name, "t_1100_to_0120 B20 20020214 141116 ");
}

TEST(F1, PairAnswers) {
    // The unknown-page answers add up: 1 for the source, 4 for the destination, 5 for both. The
    // two rows 1100 to 1401 differ in unification alone.
    struct Case {
        const char *source;
        const char *destination;
        int unification;
        int answer;
        const char *why;
    } cases[] = {
        {"1100", "1100", 1, 0, "same page"},
        {"1100", "6110", 1, 0, "same set and type"},
        {"1100", "9999", 1, 4, "destination unknown"},
        {"9999", "1100", 1, 1, "source unknown"},
        {"9999", "9998", 1, 5, "both unknown"},
        {"\xF1\xF1\xF0\xF0", "0120", 1, 17, "EBCDIC digits are accepted"},
        {"1401", "1180", 1, 17, "the source's own way to 1180"},
        {"1101", "1100", 1, 0, "7-bit ASCII sits unchanged in Latin-1"},
        {"1100", "1401", 1, 32, "similar sets"},
        {"1100", "1401", 0, 16, "without unification incompatible"},
        {"6100", "1401", 1, 64, "unified sets"},
        {"8000", "8004", 1, 19, "multi-byte pages of one set"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rscpfacc2_ask_codeconv(c.source, c.destination, nullptr, nullptr, c.unification), c.answer) << c.why;
    EXPECT_EQ(rscpfacc_ask_codeconv("6100", "1401", nullptr, nullptr), 0) << "64 cleared";
}

TEST(F1, CodePagesAndTheirList) {
    rscpF1Info_t *row = nullptr;
    EXPECT_EQ(rscpfac_ask_codepage("1810", &row), 0);
    EXPECT_EQ(row->charset, 3u);
    // This call fills a struct of the caller, while rscpfac_ask_codepage hands out a pointer to a
    // row.
    rscpF1Info_t merged;
    EXPECT_EQ(rscpAskCPButMergeAlikes("1824", &merged), 0);
    EXPECT_EQ(merged.type, 5u);
    EXPECT_EQ(rscpfac_ask_codepage("0000", &row), 1);
    EXPECT_EQ(std::string(row->codePage, 4), "0000") << "the end row holds the search";

    const rscpF1Info_t *first = rscpfg1_get_codepage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->codePage, 4), "0100");
    // The count starts at 1 for the row already fetched, so the loop has to see 85 more. last is
    // kept because r is null once the loop ends.
    int count = 1;
    const rscpF1Info_t *last = first;
    for (const rscpF1Info_t *r = rscpfg2_get_codepage(); r != nullptr; r = rscpfg2_get_codepage()) {
        last = r;
        ++count;
    }
    EXPECT_EQ(count, 86);
    EXPECT_EQ(std::string(last->codePage, 4), "6700");
}

TEST(F1, Texts) {
    EXPECT_STREQ(rscpf1et(81), "table translation and than simmilar by unification");
    EXPECT_STREQ(rscpf1et(3), "rscpf1: error code 3");
    EXPECT_STREQ(rscpf1cst(6), "Japnese");
    EXPECT_STREQ(rscpf1cst(24), "rscpf1: character set 24");
    EXPECT_STREQ(rscpf1mft(14), "slightly modified Microsoft");
    EXPECT_STREQ(rscpf1mft(99), "rscpf1: manufacturer 99");
}

TEST(F1, StoppingPagesAndPairs) {
    // Each stop runs in a child process, so that pages stopped here stay usable for the other
    // tests. The child hands the filter's answer back as its exit code.
    EXPECT_EXIT(
        {
            setenv("NLS_F1_STOP_UTF8", "1", 1);
            zexcp1_init();
            std::_Exit(rscpfac_ask_codepage("4110", nullptr));
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            rscpfsc_stop_codepage("0120");
            std::_Exit(rscpfacc2_ask_codeconv("1100", "0120", nullptr, nullptr, 1));
        },
        ::testing::ExitedWithCode(8), "");
    // The same pair answers 17 in PairAnswers; once stopped it must answer 11, which the child
    // reports as exit code 0.
    EXPECT_EXIT(
        {
            rscpfsp_stop_codepage_pair("1100", "0120");
            const char *name = nullptr;
            const int answer = rscpfacc2_ask_codeconv("1100", "0120", nullptr, &name, 1);
            std::_Exit(answer == 11 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The switch is read on the filter's first question, so the child starts
// afresh.
TEST(F1, FilterOffReadsModifiedTypesAsTheirOriginals) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // With this style gtest runs the test binary again for the child rather than just forking, so
    // a switch already read by earlier tests is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("NLS_F1_FILTER_OFF", "1", 1);
            rscpF1Info_t *row = nullptr;
            rscpfac_ask_codepage("1810", &row);
            std::_Exit(static_cast<int>(row->type));
        },
        ::testing::ExitedWithCode(2), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace

// The cache status report: the sections and separators chosen by the bits,
// the report without an area, the percentage bars, the read statistics,
// the lookup records after the main road, mappings and lists put into the
// area by hand, and the full report of a reorganisation on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "rscp/rscpc.h"
#include "rscp/rscpcs.h"

namespace {

using namespace rscptest;

// CollectStatusLine has no parameter for a destination, so the lines gather in this shared vector;
// Written empties it before each report.
std::vector<std::string> lines;
// Pointer and length build the string, so the text needs no terminating null.
void CollectStatusLine(const QOR_UC *text, int length) { lines.emplace_back(text, length); }

// Returns a copy of the shared vector, so a report kept by a test stays as it was when a later
// call clears the lines. A return code other than 0 fails the test, but the lines gathered so far
// still come back.
std::vector<std::string> Written(uint32_t sections) {
    lines.clear();
    EXPECT_EQ(rscpcs_cache_status(sections, CollectStatusLine, nullptr), 0);
    return lines;
}

// Compares whole lines, so every blank of the column layout and at the end of the line counts.
bool Has(const std::vector<std::string> &report, const std::string &line) {
    return std::find(report.begin(), report.end(), line) != report.end();
}

// The buffer limits the result to 255 characters; vsnprintf cuts longer text.
std::string Format(const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The sections of a report by their first distinctive line, and the
// separators, in order.
std::string Landmarks(const std::vector<std::string> &report) {
    // No prefix here begins another one, so a line matches at most one entry and the order of the
    // entries has no influence.
    static const struct {
        const char *prefix, *mark;
    } kMarks[] = {
        {"| kind of memory", "A"}, {"| name|     in     out", "B"},
        {"| read statistic", "C"}, {"| layout version", "D"},
        {"| lookups", "E"},        {"| conv.bytes (in)", "F"},
        {"| language to MB", "G"}, {"| ZEX condensed", "H"},
        {"| TCPDB_count", "I"},    {"| name |TCP00 |", "J"},
    };
    std::string marks;
    for (const std::string &line : report) {
        // Only a line that is nothing but a colon is a separator; the lookup rows of section B
        // contain colons too.
        const char *mark = line == ":" ? ":" : nullptr;
        for (const auto &m : kMarks)
            if (line.rfind(m.prefix, 0) == 0)
                mark = m.mark;
        // Lines without a mark are dropped and the marks joined by single blanks, as in "A : B :".
        // An empty report gives an empty string.
        if (mark != nullptr)
            marks += marks.empty() ? mark : std::string(" ") + mark;
    }
    return marks;
}

class Status : public CacheTest {};

TEST_F(Status, SectionsAndSeparators) {
    Init();
    struct Case {
        uint32_t sections, state;
        const char *marks;
    } const cases[] = {
        {0, 2, ":"},
        {8, 2, "D E F : G : H : I :"},
        {8, 4, ": : : :"}, // the contents only in state 2
        {3, 2, "A : B :"},
        {4, 2, "C :"},
        {64, 2, "D F I :"},
        {16, 2, ": J"},
        {65535, 2, "A : B : C : D E F : G : H : I : J"},
    };
    for (const Case &c : cases) {
        // The state is set by hand while the area stays loaded. In state 4 the sections of bit 8
        // lose their contents, but their four separators remain.
        h_ccc_state = c.state;
        EXPECT_EQ(Landmarks(Written(c.sections)), c.marks) << c.sections << " in state " << c.state;
    }
    // The loop leaves the state of its last case behind, so it is set explicitly here before the
    // final check.
    h_ccc_state = RSCP_STATE_INITIALIZED;
    EXPECT_EQ(Written(0), std::vector<std::string>{":"});
}

// Init is not called, so there is no area. The bits then make no difference: no section and the
// full set give the same five lines.
TEST_F(Status, WithoutAnAreaOnlyItsAbsence) {
    const std::vector<std::string> absent = {"-----------------RSCPCCCC---", "| Char code cache", "| ",
                                             "| <not allocated>", "-----------------"};
    EXPECT_EQ(Written(0), absent);
    EXPECT_EQ(Written(RSCP_STATUS_ALL), absent);
}

TEST_F(Status, PercentageBars) {
    // Each of the 25 characters stands for 4 percent. A start at 90 percent is 22.5 characters in:
    // 22 underscores, then a slash for the character where the stretch begins, then two X up to
    // the end.
    const std::string underscores(22, '_');
    struct Case {
        long from, to, total;
        std::string bar;
    } const cases[] = {
        {0, 6000000, 6000000, std::string(25, 'X')},
        {5400000, 6000000, 6000000, underscores + "/XX"},
        {0, 0, 6000000, "\\" + std::string(24, '_')}, // an empty stretch at the start still shows
        {6000000, 6000000, 6000000, std::string(24, '_') + "/"},
        {120000, 120000, 6000000, "/" + std::string(24, '_')},
        {0, 1, 0, std::string(25, '?')},
        {-1, 5, 10, std::string(25, '?')},
        {6, 5, 10, std::string(25, '?')},
        {0, 11, 10, std::string(25, '?')},
    };
    char bar[RSCP_BAR + 1];
    // The last four cases are refused with question marks: a total of zero, a negative start, a
    // start behind the end, and an end beyond the total.
    for (const Case &c : cases) {
        percentage_bar(bar, c.from, c.to, c.total);
        EXPECT_EQ(bar, c.bar) << c.from << ".." << c.to << " of " << c.total;
    }
    // Every stretch gives 25 characters with its marks in order.
    for (long from = 0; from <= 100; ++from)
        for (long to = from; to <= 100; ++to) {
            percentage_bar(bar, from, to, 100);
            ASSERT_EQ(std::strlen(bar), 25u) << from << ".." << to;
            ASSERT_EQ(std::string(bar).find_first_not_of("_/X\\"), std::string::npos) << bar;
            // Even a stretch of length zero must leave a mark, so a used but tiny region cannot
            // vanish from the bar.
            ASSERT_NE(std::string(bar).find_first_of("/X\\"), std::string::npos) << bar;
        }

    // Six words of four letters with five blanks between them make 29 characters, plus the
    // terminating null. Every bit has its fixed column, and a bit not set leaves blanks there:
    // POSS, bit 8, is the fourth word and starts at 15.
    char words[30];
    langSrcBits(words, 1 | 8 | 32);
    EXPECT_STREQ(words, "LOGI           POSS      UNOP");
}

TEST_F(Status, ReadStatisticsStartAnewAfterEachReport) {
    Init();
    rscpPendingStats_t &pending = h_rscp_thr_data_ptr->pending;
    pending.tableReads[1] = 5; // TCP00A: only reads not yet merged
    h_table_new_reads[3] = 9;  // TCP09: only reads since the last report
    h_table_reads[3] = 9;
    const std::vector<std::string> report = Written(4);
    pending.tableReads[1] = 0;
    EXPECT_TRUE(Has(report, "| TCP00A                    0  +       5          0           "));
    EXPECT_TRUE(Has(report, "| TCP09                     0                    9          9"));
    // A table without any reads is left out unless the detail bit 32 is added, as the report with
    // 4 | 32 below shows.
    EXPECT_FALSE(Has(report, "| TCP0C                     0                    0           "));
    // The report itself clears the new reads, but not the totals: the next one still shows 9 for
    // TCP09, with the last column blank.
    for (uint64_t n : h_table_new_reads)
        ASSERT_EQ(n, 0u);
    EXPECT_TRUE(Has(Written(4), "| TCP09                     0                    9           "));
    h_table_reads[3] = 0;
    EXPECT_TRUE(Has(Written(4 | 32), "| TCP0C                     0                    0           "));

    // The invalidation's silent report has the same effect.
    h_table_new_reads[3] = 2;
    rscpict3__invalidate_convert_tables(nullptr, nullptr, "test", 4, ~0u);
    EXPECT_EQ(h_table_new_reads[3], 0u);
}

TEST_F(Status, LookupRecordsAfterTheMainRoad) {
    Init();
    rscpCObj_t toUtf8 = ConverterObject("1100", "4110");
    ASSERT_EQ(rscpCActivate(&toUtf8), 0u);
    rscpCObj_t shortcut = ConverterObject("1100", "4103", 1, 0);
    ASSERT_EQ(rscpCActivate(&shortcut), 0u);
    const rscpCPInfo &latin = *Lookup("1100");
    const rscpCPInfo &utf8 = *Lookup("4110");
    const std::vector<std::string> report = Written(2);
    // The expected numbers come from the record itself, so the test checks layout and agreement,
    // not particular table numbers. The comparison of t2 with 0 prints as 1 or 0.
    const auto row = [](const rscpCPInfo &c, const char *letter, int v) {
        return Format("| %.4s%-4s%4d%8ld %3d %2d %3d %7d%7d      ,             :", c.codePage, letter, c.in[v].t1,
                      static_cast<long>(c.out[v].t2), c.in[v].tables, c.out[v].t2 != 0, c.out[v].tables,
                      static_cast<int>(c.in[v].chars), static_cast<int>(c.out[v].chars));
    };
    EXPECT_TRUE(Has(report, row(latin, "S", 3)));
    EXPECT_TRUE(Has(report, row(latin, "c", 1)));
    EXPECT_TRUE(Has(report, row(utf8, "S", 3)));
    EXPECT_FALSE(Has(report, row(utf8, "c", 1))); // slot 1 of 4110 is not built
    // The pair's row shows the T1 that the activated object converts through, one copied table and
    // 256 characters.
    EXPECT_TRUE(Has(report, Format("| 11004103%4d           1            256             ,             :",
                                   static_cast<int>(shortcut.in_no))));
    const auto begins = [](const std::vector<std::string> &written, const std::string &start) {
        for (const std::string &line : written)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(begins(report, Format("| 1100    %4d%8ld", latin.in[0].t1, static_cast<long>(latin.out[0].t2))));
    EXPECT_FALSE(begins(report, "| 0100")); // no tables: left out without the detail
    EXPECT_TRUE(begins(Written(2 | 32), "| 0100       0       0   0  0   0       0      0"));
}

TEST_F(Status, MappingsAndListsOfTheArea) {
    rscpCCC_t &area = Init();
    // The bytes go beyond the last T1 without moving end_t1, so the area does not count them as
    // used; no table may be created before the report is written.
    uint32_t free = area.end_t1 + 64;
    const auto put = [&](const void *bytes, uint32_t length) {
        std::memcpy(rscpAreaAt(rscpmp, free), bytes, length);
        const uint32_t at = free;
        // Advances in steps of 8: the 13 condensed bytes take 16.
        free += (length + 7) & ~7u;
        return at;
    };
    area.lang_map_state = 2;
    area.mb_cp_count = 1;
    std::memcpy(area.mb_cp[0], "8000", 4);
    // The first number counts from 1, so J finds mb_cp[0], "8000". X has 3, index 2, which is
    // beyond the single entry and prints as out of bounds; its locale offset 0 means no locale.
    area.lang_map['J' - 32] = {1, 2, put("ja_JP", 6)};
    area.lang_map['X' - 32] = {3, 1, 0};
    area.instance_langs = {2, put("EDJ", 3), 3};
    const char condensed[] = "1100ED8000J\x01\x7f";
    // The length 13 leaves out the terminating null. The dump shows the two unprintable bytes at
    // the end as dots.
    area.condensed_langs = {put(condensed, 13), 13};
    area.dbmcpl_n = {1, 2, put("11008000", 8), {'1', '1', '0', '0'}, 4, 0};
    // The last number is an index into the two code pages stored above; -1 prints as not set and
    // -2 as ambiguous. The bits 2 | 4 give LOAD and ALOW.
    const rscpLangCPMapEntry_t map[] = {{'E', 1, 0}, {'J', 2 | 4, 1}, {'D', 0, -1}, {'Z', 16, -2}};
    area.dbmcpl_n.langCPMapOffset = put(map, sizeof map);
    // 52 letters force a line break: the report prints 32 and then the remaining 20, while the
    // short instance list stays on one line.
    area.system_langs = {2, put("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52), 52};

    const std::vector<std::string> report = Written(128 | 256 | 64);
    for (const char *line : {
             "|    J      ->       8000 working    ja_JP",
             "|    X -> 3 -> 2 ->  <out_of_bounds>  <no_locale>",
             "| DBMCPL_n_cached      TRUE",
             "|    0 : 1100",
             "|    1 : 8000",
             "|    0 : E ->   0  (\"1100\")    LOGI                         ",
             "|    1 : J ->   1  (\"8000\")         LOAD ALOW               ",
             "|    2 : D ->  -1  (not set)                                ",
             "|    3 : Z ->  -2  (ambiguous)                     ULCP     ",
             "| DBMCPL_m_cached     FALSE",
             "|    length [Byte]     13",
             "|    dump:                            |                |",
             "|    313130304544383030304A017F       |1100ED8000J..   |",
             "|    instance          \"EDJ\"",
             "|    system  ",
             "|       \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef\"",
             "|       \"ghijklmnopqrstuvwxyz\"",
         })
        EXPECT_TRUE(Has(report, line)) << line;
}

TEST_F(Status, ReorganisationWritesTheFullReportWhenAsked) {
    Init();
    for (const char *dump : {"1", "0"}) {
        profile["rscp/ccc/dump"] = dump;
        // Must come before the reorganisation: it supplies the reason "test" that the report is
        // expected to name.
        ASSERT_EQ(rscpict3__invalidate_convert_tables(nullptr, nullptr, "test", 4, ~0u), 0u);
        testing::internal::CaptureStderr();
        ASSERT_EQ(rscpnr__need_reorg(0, ~0u), 0u);
        const std::string written = testing::internal::GetCapturedStderr();
        // With "0" the reorganisation still succeeds but writes nothing at all.
        if (dump[0] == '0') {
            EXPECT_EQ(written, "");
            continue;
        }
        // The two heading lines end in a plain newline, the lines of the report in carriage return
        // and newline. The searches below include these ends to match at the start of a line.
        const std::string head = "rscpmc:rscpnr__need_reorg()\n      : Last state before reorganizing:\n"
                                 "----------------->>RSCPCCC<< ---\r\n| Char code cache\r\n";
        EXPECT_EQ(written.substr(0, head.size()), head);
        EXPECT_NE(written.find("\r\n| reorg_reason      test"), std::string::npos);
        EXPECT_NE(written.find("\r\n| name |TCP00 |code_p|segid|ISO-2022  |max char length\r\n"), std::string::npos);
    }
}

} // namespace

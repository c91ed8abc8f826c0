// The catalogue and small tables in the cache, the process code page, the
// database code pages and the registry of ISO-2022 sequence pairs.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cache_fixture.h"
#include "rscp/rscpdbcp.h"
#include "rscp/rscpf5.h"
#include "rscp/rscplcp.h"
#include "rscp/rscpld.h"
#include "rscp/rscpso.h"

namespace {

using namespace rscptest;

// Tests the cache behind rscpmp from two sides: what start-up loads into it and what the store
// functions write when handed a row directly. Init() builds the cache; where a test repeats with
// another TCPDB.DAT, profile or option, rscpf_finish() runs first so that the next Init() reads
// the new input. Results are read back from the cache area, from lookup records and from the last
// error record. The tests outside the fixture cover the code-page sources that work before the
// cache exists; those that set process-wide values run in death-test children, whose exit status
// carries the verdict.
class Catalogue : public CacheTest {
  protected:
    // Reads the four-byte entries, which have no terminators, as one run from db_cp[0], so that
    // one comparison covers values, order and count. With db_cp_count at 2 it takes 8 bytes, such
    // as 11004103.
    static std::string DbCodePages() {
        return std::string(rscpmp->db_cp[0], static_cast<std::size_t>(rscpmp->db_cp_count) * 4);
    }
    // Takes the length from the record because a blank may contain a NUL byte: for 4102 it is 00
    // 20, which a C string would cut to nothing.
    static std::string Blank(const rscpCPInfo &r) {
        return std::string(reinterpret_cast<const char *>(r.blank), r.blankLength);
    }
    // Cuts the text to n characters, so n has to equal the length of the literal it is compared
    // with.
    static std::string LastText(int n) { return Text(rscple_last_error()->entry[0].text, n); }
};

TEST_F(Catalogue, LookupRecords) {
    Init();
    struct Case {
        const char *codePage;
        int family;
        const char *blank;
        int blankLength;
        int unitBits;
        int major;
        int combining;
        char source;
        const char *segment;
        int designations;
        int languageDependent;
    } const cases[] = {
        {"1100", 4, " ", 1, 8, 0, 0, '2', "1100T", 0, 0},
        {"0120", 1, "\x40", 1, 8, 0, 0, '2', "0120T", 0, 0},
        {"4102", 0, "\0 ", 2, 16, 13, 1, '2', "4102T", 0, 0},
        {"4103", 0, " \0", 2, 16, 16, 1, '2', "4103T", 0, 0},
        {"4110", 4, " ", 1, 8, 12, 1, '2', "4110T", 0, 0},
        {"4000", 0, "\0 ", 2, 16, 19, 0, '2', "4000T", 0, 1},
        {"6200", 0, "", 0, 8, 39, 0, '2', "6200T", 0, 1},
        {"1101", 4, " ", 1, 7, 0, 0, '2', "1101T", 1 << 12, 0},
        {"1160", 4, " ", 1, 8, 0, 0, '2', "1160T", 1 << 11, 0},
        {"0110", 1, "\x40", 1, 8, 0, 0, '1', "     ", 0, 0}, // database only
        {"2222", 0, "", 0, 8, 0, 0, '2', "     ", 0, 0},     // test row without segment
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage);
        const rscpCPInfo *r = Lookup(c.codePage);
        // Ends the test on a null record, since the checks below dereference it.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->family, c.family);
        EXPECT_EQ(Blank(*r), std::string(c.blank, static_cast<std::size_t>(c.blankLength)));
        EXPECT_EQ(r->unitBits, c.unitBits);
        EXPECT_EQ(r->nlsMajor, c.major);
        EXPECT_EQ(r->source, c.source);
        EXPECT_EQ(r->origin, RSCP_ORIGIN_F5);
        EXPECT_EQ(Text(r->segment, 5), c.segment);
        // The mask 0x1800 keeps bits 11 and 12, which the table sets for 1160 and 1101. Without
        // it, row 1100 would fail, because that page also carries bit 10.
        EXPECT_EQ(r->designations & 0x1800, c.designations);
        EXPECT_EQ(r->languageDependent, c.languageDependent);
        EXPECT_EQ(r->in[0].t1, 0);
        EXPECT_EQ(r->out[0].t2, 0u);
    }
    EXPECT_EQ(Lookup("8805")->combining, 2);
    EXPECT_EQ(Lookup("1100")->designations & (1 << 10), 1 << 10); // flag "X"
}

// Each case starts from the built-in row of 1100 and replaces just the code page and the two
// digits at offset 81, so a different result comes from these fields. 6205 with 34 is stored as 39
// and logged, while 6305 with the same digits keeps 34 silently.
TEST_F(Catalogue, StoredRowsCorrectTheFamilyOfTwoPages) {
    Init();
    struct Case {
        const char *codePage;
        const char *major; // in the row
        int stored;
        const char *logged; // the E16 record's text, or nullptr
    } const cases[] = {
        {"6205", "34", 39, "code page 6205&set major to 39&"},
        {"6305", "34", 34, nullptr},
        {"4000", "00", 19, "code page 4000&set major to 19&"},
        {"4001", "00", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage);
        char row[F5_TCP00_EXPANDED];
        std::memcpy(row, rscpf5gi_get_f5_codepage("1100"), sizeof row);
        std::memcpy(row, c.codePage, 4);
        std::memcpy(row + 81, c.major, 2);
        // Each case expects either one log entry or none, so entries of the previous case must not
        // remain.
        syslog.clear();
        rscps00__store_TCP00(row, 24, RSCP_ORIGIN_F5);
        // A stored row is appended, so its record is the last one, at noof_char_codes - 1.
        EXPECT_EQ(rscpLookupRecords(rscpmp)[rscpmp->noof_char_codes - 1].nlsMajor, c.stored);
        if (c.logged == nullptr) {
            EXPECT_TRUE(syslog.empty());
        } else {
            ASSERT_EQ(syslog.size(), 1u);
            EXPECT_EQ(syslog[0].id, "E16");
            // The block has a fixed 64 characters: the 31 of the message for 6205 are followed by
            // 33 blanks.
            EXPECT_EQ(syslog[0].block, std::string(c.logged) + std::string(64 - std::strlen(c.logged), ' '));
        }
    }
}

TEST_F(Catalogue, InternalCharacterNumbers) {
    rscpCCC_t &area = Init();
    // A number above 5000 from a row marked "_last_" only raises the
    // highest number; others enter the map.
    char row[F5_TCP01_EXPANDED];
    std::memset(row, ' ', sizeof row);
    std::memcpy(row, "70000", 5);
    std::memcpy(row + 5, "x_last_", 7);
    EXPECT_EQ(rscps01__store_TCP01(row), 0u);
    EXPECT_EQ(area.max_intern_code, 70000u);
    EXPECT_EQ(area.tcp01_mappings, 4990);
    // The row still carries the marker from above. With the low number 2 it enters the map all the
    // same.
    std::memcpy(row, "00002", 5);
    std::memcpy(row + 35, "0A1B2C", 6);
    rscps01__store_TCP01(row);
    // The map holds three bytes for a number, so number 2 starts at offset 2 * 3 = 6. The hex
    // digits from offset 35 of the row land there in the order written.
    const unsigned char *map = reinterpret_cast<const unsigned char *>(rscpAreaAt(rscpmp, area.tcp01_map_pos));
    EXPECT_EQ(map[6], 0x0A);
    EXPECT_EQ(map[7], 0x1B);
    EXPECT_EQ(map[8], 0x2C);
    // Only "1".."9" and "A".."F" count: lowercase and others are 0.
    EXPECT_EQ(rscph2i__hex_to_int("1F"), 31);
    EXPECT_EQ(rscph2i__hex_to_int("0f"), 0);
    // An unknown digit counts as 0 in its own place and does not end the reading: G1 gives 0 * 16
    // + 1 = 1.
    EXPECT_EQ(rscph2i__hex_to_int("G1"), 1);
}

TEST_F(Catalogue, DatabaseCodePagesFromTcpdbFile) {
    struct Case {
        const char *name;
        std::string file; // empty name: no file
        const char *codePages;
        int tcpdbCount;
        const char *stderrText;
    } const cases[] = {
        {"header and a long line", "TCPDB\n1100\n4103\n11000\n", "11004103", 2,
         "TCPDB.DAT line 4: format error: \"11000\".\n"},
        {"a line read in two pieces", "123456789\n", "1100", 0,
         "TCPDB.DAT line 1: format error: \"1234567\".\nTCPDB.DAT line 2: format error: \"89\".\n"},
        {"no file", "", "1100", 0, ""},
        {"empty file", std::string("\0", 0), "1100", 0, ""},
        {"carriage returns, no final newline", "1100\r\n4110", "11004110", 2, ""},
        {"NUL bytes", std::string("11\0\0\n4103\n", 10), "4103", 1, "TCPDB.DAT line 1: format error: \"11\".\n"},
        // A code page and 1 GiB of holes: refused unread with one message,
        // not a format error for each piece of seven bytes.
        {"a file larger than any database", "4103\n", "1100", 0,
         "TCPDB.DAT: 1073741824 bytes, larger than a code-page database can be; not read\n"},
        // Read at start-up, before any signal handler: a FIFO with no
        // writer and a directory count as no file instead of holding it.
        {"a FIFO", "", "1100", 0, ""},
        {"a directory", "", "1100", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rscpf_finish(~0u);
        // This also removes a FIFO or an empty directory, so the mkfifo() and mkdir() below do not
        // fail on a name left by an earlier case.
        std::filesystem::remove("TCPDB.DAT");
        // Several cases have empty contents, and just one of them wants a file of zero bytes. The
        // name tells it apart, since writing a file for the others would block their mkfifo() or
        // mkdir() or defeat the case without a file.
        if (c.file.size() > 0 || std::string(c.name) == "empty file")
            scratch_.Write("TCPDB.DAT", c.file);
        const std::string name = c.name;
        // Creates the special object a case asks for; the other cases yield 0 and pass. truncate()
        // extends the file already written to 1 << 30 = 1073741824 bytes, the number the message
        // quotes, without writing that much data.
        ASSERT_EQ(name == "a FIFO"                            ? mkfifo("TCPDB.DAT", 0600)
                  : name == "a directory"                     ? mkdir("TCPDB.DAT", 0700)
                  : name == "a file larger than any database" ? truncate("TCPDB.DAT", 1LL << 30)
                                                              : 0,
                  0);
        testing::internal::CaptureStderr();
        Init();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(DbCodePages(), c.codePages);
        EXPECT_EQ(rscpmp->TCPDB_count, c.tcpdbCount);
    }
    // With messages of moderate interest on, the reason is written.
    rscpf_finish(~0u);
    // Set between the finish and the next Init(), because the messages wanted here are written
    // while start-up reads the file.
    rscpso_set_option(18, 1, ~0u);
    testing::internal::CaptureStderr();
    Init();
    // The directory from the last case of the loop is still in place. The text is searched for
    // rather than compared whole, as the option may bring other messages too.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TCPDB.DAT: Is a directory\n"), std::string::npos);
    std::filesystem::remove("TCPDB.DAT");
    ASSERT_EQ(mkfifo("TCPDB.DAT", 0600), 0);
    rscpf_finish(~0u);
    testing::internal::CaptureStderr();
    Init();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TCPDB.DAT: not a regular file\n"), std::string::npos);
    // The option outlives rscpf_finish(): it was set once and served both starts above. It is
    // switched off here so that it does not reach later tests.
    rscpso_set_option(18, 0, ~0u);
    std::filesystem::remove("TCPDB.DAT");
}

// The value is cut into groups of four characters and an incomplete last group is dropped: 1100411
// gives 1100 with a count of 1. With 110 no group is complete, so the fallback 1100 appears with a
// count of 0.
TEST_F(Catalogue, DatabaseCodePagesFromTheProfile) {
    scratch_.Write("TCPDB.DAT", "8000\n"); // not read when the profile has the value
    struct Case {
        const char *value;
        const char *codePages;
        int tcpdbCount;
    } const cases[] = {{"11004110", "11004110", 2}, {"110", "1100", 0}, {"1100411", "1100", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        rscpf_finish(~0u);
        profile = {{"rscp/operride/TCPDB", c.value}};
        Init();
        EXPECT_EQ(DbCodePages(), c.codePages);
        EXPECT_EQ(rscpmp->TCPDB_count, c.tcpdbCount);
    }
    rscpf_finish(~0u);
    profile = {{"rscp/operride/TCPDB", "61006110"}};
    Init();
    const rscpErrorInfo_t *record = rscple_last_error();
    // The warnings do not reject the value: both pages are in use afterwards.
    EXPECT_EQ(DbCodePages(), "61006110");
    EXPECT_EQ(record->count, 1); // the last of the two warnings
    EXPECT_EQ(Text(record->entry[0].text, 42), "Still using unambiguous blended code page?");
}

TEST_F(Catalogue, InstallationSettings) {
    // Has to be set before Init(), which copies the value into the cache area checked below.
    setenv("TEV_LEGACY_QOR_CP", "8000", 1);
    rscpCCC_t &area = Init();
    EXPECT_EQ(Text(area.legacy_code_page, 4), "8000");
    EXPECT_STREQ(rscpGetLegacyCodePage(), "8000");

    // Builds a blank row of fixed width with the key at offset 0, the active flag at 20 and the
    // value at 35. Each replacement covers as many characters as it inserts, so the later offsets
    // do not shift.
    const auto row = [](const char *key, const char *value, char active = 'X') {
        std::string r(RSCP_TCP0I_ROW, ' ');
        r.replace(0, std::strlen(key), key);
        r[20] = active;
        r.replace(35, std::strlen(value), value);
        return r;
    };
    EXPECT_EQ(rscps0I__store_TCP0I(row("utf8gui", "u").c_str()), 0u);
    EXPECT_EQ(area.utf8gui, 1u);
    // A refused value returns 1 and leaves the setting as it was, which is why utf8gui is still 1
    // below.
    EXPECT_EQ(rscps0I__store_TCP0I(row("utf8gui", "x").c_str()), 1u);
    EXPECT_EQ(LastText(24), "TCP0I(utf8gui) not valid");
    EXPECT_EQ(Text(rscple_last_error()->entry[0].p3, 31), "TCP0I&utf8gui&'x'&not&y,u,n,e,a");
    EXPECT_EQ(area.utf8gui, 1u);
    EXPECT_EQ(rscps0I__store_TCP0I(row("normalize_input", "Enable").c_str()), 0u);
    EXPECT_EQ(area.normalize_input, 1u);
    // An inactive row is skipped and counts as success: the value e would otherwise have switched
    // the setting on.
    EXPECT_EQ(rscps0I__store_TCP0I(row("rtlinltr", "e", ' ').c_str()), 0u); // inactive
    EXPECT_EQ(area.rtlinltr, 0u);
    EXPECT_EQ(rscps0I__store_TCP0I(row("cfont_cache_version", "-3").c_str()), 1u);

    // Texts in this part of the area are placed downwards from first_t7, so the old value is kept
    // to compare with. The four letters DEFJ lower it by 4, and the new first_t7 is also the
    // position of the text.
    const uint32_t t7 = area.first_t7;
    EXPECT_EQ(rscps0I__store_TCP0I(row("processed_languages", "DEFJ").c_str()), 0u);
    EXPECT_EQ(area.system_langs.state, 2u);
    EXPECT_EQ(area.system_langs.length, 4);
    EXPECT_EQ(area.system_langs.position, t7 - 4);
    EXPECT_EQ(area.first_t7, t7 - 4);
    EXPECT_EQ(std::string(rscpAreaAt(rscpmp, area.first_t7), 4), "DEFJ");

    // Preset to 9, a value neither query returns, so that the 1 and the 0 below are known to have
    // been written.
    uint32_t value = 9;
    EXPECT_EQ(rscpuga_utf8_gui_allowed(&value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(rscpuga_rtl_in_ltr_allowed(&value), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_STREQ(rscpGetFormattingCodePage(), "4102");

    rscpf_finish(~0u);
    // Without a cache the query returns 32 and still writes its result, 0, although the setting
    // was 1 before the finish.
    EXPECT_EQ(rscpuga_utf8_gui_allowed(&value), 32u);
    EXPECT_EQ(value, 0u);
    EXPECT_STREQ(rscpGetFormattingCodePage(), "4110");
    // The variable still says 8000, but after the finish the getter answers with the fixed
    // fallback and reports that on outlet 2.
    EXPECT_STREQ(rscpGetLegacyCodePage(), "1100");
    EXPECT_EQ(outlet2.back(), "rscpGetLegacyCodePage: CP 1100 fallback due to uninitialized CCC cache.\n");
}

TEST_F(Catalogue, CodePageAllowed) {
    scratch_.Write("TCPDB.DAT", "1100\n4103\n");
    Init();
    char list[202];
    // The list receives the entries that did not match, closed by a period: 1100 when 4103 is
    // found, and both entries when 0000 is not.
    EXPECT_EQ(rscpcpa_codepage_allowed("4103", list, ~0u), 0u);
    EXPECT_STREQ(list, "1100.");
    EXPECT_EQ(rscpcpa_codepage_allowed("0000", list, ~0u), 128u);
    EXPECT_STREQ(list, "11004103.");
    EXPECT_EQ(LastText(21), "code page not allowed");
    EXPECT_EQ(Text(rscple_last_error()->entry[0].p3, 4), "0000");
    EXPECT_EQ(qorcpm_codepages_mixed(), 1);

    char pages[2][4];
    int32_t count = 0;
    // With room for 1 of the 2 entries, the call fills what fits and returns 32. The count is then
    // the number of entries written, not the number needed.
    EXPECT_EQ(rscpGetDBCodePages(pages, 1, &count), 32u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::string(pages[0], 4), "1100");
    EXPECT_EQ(GetDBCodePages(pages, 2, &count), 0u); // the cache answers
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(pages[1], 4), "4103");

    // An empty table is reported by the return code 4096 alone, without an error record. The
    // record left by the refused 0000 is cleared first so that the count of 0 below proves this.
    rscpmp->db_cp_count = 0;
    rscpce_clear_error();
    EXPECT_EQ(rscpcpa_codepage_allowed("4103", list, ~0u), 4096u);
    EXPECT_STREQ(list, ".");
    EXPECT_EQ(rscple_last_error()->count, 0);
    EXPECT_EQ(qorcpm_codepages_mixed(), 0);

    rscpf_finish(~0u);
    EXPECT_EQ(rscpcpa_codepage_allowed("4103", list, ~0u), 256u);
    EXPECT_EQ(rscpGetDBCodePages(pages, 2, &count), 256u);
    EXPECT_EQ(count, 0);
}

TEST_F(Catalogue, Iso2022Registry) {
    Init();
    // Eleven bytes, so that the length 11 passed further down stays within the array.
    unsigned char strt[11] = {0x1B, 0x24, 0x42};
    const unsigned char back[3] = {0x1B, 0x28, 0x4A};
    // Ten pairs fill the registry. They differ in the third byte, 0x40 + i, so index i can be
    // recognised later; the eleventh pair returns 32 and leaves the count at 10.
    for (int i = 0; i < 10; ++i) {
        strt[2] = static_cast<unsigned char>(0x40 + i);
        EXPECT_EQ(add2022(3, strt, 3, back), 0u) << i;
    }
    strt[2] = 0x50;
    EXPECT_EQ(add2022(3, strt, 3, back), 32u);
    EXPECT_EQ(LastText(49), "Too many distinct Shift-Out or Shift-In sequences");
    EXPECT_EQ(rscpmp->noof_iso2022_p, 10);
    for (int length : {11, -1}) {
        EXPECT_EQ(add2022WithoutSema(length, strt, 3, back), 1u) << length;
        EXPECT_EQ(LastText(30), "Shift-Out or Shift-In too long");
    }

    int strtLength = 0;
    int backLength = 0;
    const unsigned char *s = nullptr;
    const unsigned char *b = nullptr;
    // Valid indexes are 0 to 9 here. 10 and -1 return 0, and index 2 returns 1 with the third byte
    // 0x42.
    EXPECT_EQ(get2022ByIx(10, &strtLength, &s, &backLength, &b), 0);
    EXPECT_EQ(get2022ByIx(-1, &strtLength, &s, &backLength, &b), 0);
    EXPECT_EQ(get2022ByIx(2, &strtLength, &s, &backLength, &b), 1);
    EXPECT_EQ(strtLength, 3);
    EXPECT_EQ(s[2], 0x42);
    EXPECT_EQ(std::memcmp(b, back, 3), 0);
    // All ten pairs share this sequence, and the first of them, index 0, is returned. A length of
    // 2 finds nothing, so a mere prefix does not match.
    EXPECT_EQ(get2022IxBySi(3, back), 0);
    EXPECT_EQ(get2022IxBySi(2, back), -1);
    strt[2] = 0x45;
    EXPECT_EQ(get2022IxBy2022(3, strt, 3, back), 5);
    EXPECT_EQ(get2022IxBy2022(3, strt, 2, back), -1);
}

// Recognises the number as ASCII digits, as EBCDIC digits F0 to F9 and as 16-bit characters in
// either byte order. Where no form fits, the first four bytes come back unchanged: a last byte of
// x instead of NUL spoils the 16-bit form, so the result is 4, NUL, 1, NUL.
TEST(ProcessCodePage, UnderstandingNumbers) {
    // The literals are split because an octal escape takes up to three digits: a NUL followed
    // directly by 1 would otherwise read as the single character \01.
    struct Case {
        std::string bytes; // 8 bytes
        std::string codePage;
    } const cases[] = {
        {std::string("4110\0\0\0\0", 8), "4110"},
        {"\xF4\xF1\xF1\xF0xxxx", "4110"},
        {std::string("4\0"
                     "1\0"
                     "0\0"
                     "3\0",
                     8),
         "4103"},
        {std::string("\0"
                     "1\0"
                     "1\0"
                     "0\0"
                     "0",
                     8),
         "1100"},
        {std::string("4\0"
                     "1\0"
                     "0\0"
                     "3x",
                     8),
         std::string("4\0"
                     "1\0",
                     4)}, // no rule: as it is
        {"11a0xxxx", "11a0"},
    };
    for (const Case &c : cases) {
        const uint32_t v = rscpUnderstandCodePageNumber(c.bytes.data());
        // The number is returned as four characters in memory order, so it is compared as bytes
        // and not as an integer.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&v), 4), c.codePage) << c.bytes;
    }
}

// None of these texts has a NUL in its first four bytes, so they are decided without looking at
// the other four. Each is placed at the very end of a readable page, where reading a fifth byte
// would fault.
TEST(ProcessCodePage, FourBytesBeforeAGuardPageAreReadAlone) {
    const long page = sysconf(_SC_PAGESIZE);
    char *map =
        static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    for (const char *text : {"11a0", "4110", "\xF4\xF1\xF1\xF0",
                             "\x01"
                             "1a0"}) {
        char *at = map + page - 4;
        std::memcpy(at, text, 4);
        const uint32_t v = rscpUnderstandCodePageNumber(at);
        EXPECT_EQ(std::memcmp(&v, text[0] == '\xF4' ? "4110" : text, 4), 0);
    }
    munmap(map, 2 * page);
}

// A child process for each order of calls, as the code page set is process-wide. With the profile
// first, the environment value is refused with 1; with the environment first, the profile replaces
// it. Both cases leave a message on stderr, which is matched as a regular expression.
TEST(ProcessCodePage, ProfileWinsOverEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QOR_UC cp[4];
            SetProcessCodePageFromProfile("1100");
            const int rc = SetProcessCodePageFromEnv("4110");
            std::exit(rc == 1 && GetProcessCodePageR(cp) == '0' && std::memcmp(cp, "1100", 4) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "qorlcp2: Mismatching value of environment QOR_CODEPAGE\n       :ignored because of QOR profile.");
    EXPECT_EXIT(
        {
            SetProcessCodePageFromEnv("1100");
            SetProcessCodePageFromProfile("4103");
            std::exit(std::memcmp(GetProcessCodePageU(), "4103", 4) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "overwriten with value from QOR profile.");
}

// Follows one process through its stages: no source, then the profile, then the cache. With room
// for 0 entries the profile stage returns RSCPETOOLONG and a count of 1, the number available.
// After rscpi_init() a new profile value is refused with 1. The steps are joined by &= so that a
// failed check does not skip the calls that later steps build on.
TEST(DatabaseCodePageSource, ProfileUntilTheLibraryAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char pages[1][4];
            int32_t count = 0;
            bool ok = GetDBCodePages(pages, 1, &count) == RSCPENOOBJ && count == 0;
            ok &= SetDBCodePageFromProfile("1100") == 0;
            ok &= GetDBCodePages(pages, 1, &count) == 0 && count == 1 && std::memcmp(pages[0], "1100", 4) == 0;
            ok &= GetDBCodePages(pages, 0, &count) == RSCPETOOLONG && count == 1;
            ok &= rscpi_init(~0u) == 0;
            ok &= SetDBCodePageFromProfile("4103") == 1;
            ok &= GetDBCodePages(pages, 1, &count) == 0 && std::memcmp(pages[0], "1100", 4) == 0;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "qorlcp3: Profile ignored.\n       :I will wait for RSCP.");
}

} // namespace

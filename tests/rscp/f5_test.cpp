// The built-in code page data: catalogue, internal characters, segment
// directory, rules and maps, the maps checked against the system's iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rscp/rscpf5.h"

namespace {

TEST(F5Catalogue, IteratesEveryCodePageInOrder) {
    std::vector<std::string> pages;
    // This result is not stored, yet "0100" is expected at the front of pages: the first
    // rscpf5f2_get_codepage call after it gives the first page once more.
    EXPECT_STREQ(rscpf5f1_get_codepage(), "0100");
    for (const char *cp = rscpf5f2_get_codepage(); cp != nullptr; cp = rscpf5f2_get_codepage())
        pages.emplace_back(cp, 4);
    EXPECT_EQ(rscpf5f2_get_codepage(), nullptr) << "stays at the end";
    // ASSERT ends the test on a wrong count, before pages[36] could be read out of range.
    ASSERT_EQ(pages.size(), 396u);
    EXPECT_EQ(pages.front(), "0100");
    EXPECT_EQ(pages[36], "1100");
    EXPECT_EQ(pages.back(), "8805");
}

TEST(F5Catalogue, RawAndExpandedRows) {
    // An existing row of either kind gives null just like an unknown page, so a caller cannot tell
    // these cases apart by the pointer.
    EXPECT_EQ(rscpf5gir_get_f5_codepage_raw("2222"), nullptr) << "test row without segment";
    EXPECT_EQ(rscpf5gir_get_f5_codepage_raw("0110"), nullptr) << "database-only row";
    EXPECT_EQ(rscpf5gir_get_f5_codepage_raw("9999"), nullptr);

    // Offsets count from 0 in the expanded row. The segment at 108 is the page number followed by
    // T.
    struct Case {
        const char *codePage;
        const char *classes; // bytes 7..10
        const char *major;   // bytes 81..82
        const char *flags;   // bytes 102..107
        const char *segment; // bytes 108..112
    } cases[] = {
        {"1100", "0404", "00", "X- --0", "1100T"},
        {"4110", "0404", "12", "-- --1", "4110T"},
        {"4102", "0606", "13", "X- --0", "4102T"},
        {"4103", "0606", "16", "X- --0", "4103T"},
    };
    for (const Case &c : cases) {
        const char *row = rscpf5gi_get_f5_codepage(c.codePage);
        ASSERT_NE(row, nullptr) << c.codePage;
        // The row is taken by its fixed length, not up to a terminator.
        const std::string r(row, F5_TCP00_EXPANDED);
        EXPECT_EQ(r.substr(0, 4), c.codePage);
        EXPECT_EQ(r.substr(7, 4), c.classes) << c.codePage;
        EXPECT_EQ(r.substr(81, 2), c.major) << c.codePage;
        // The sixteen zeros fill bytes 86 to 101, right up to the flags at 102.
        EXPECT_EQ(r.substr(86, 16), std::string(16, '0')) << c.codePage;
        EXPECT_EQ(r.substr(102, 6), c.flags) << c.codePage;
        EXPECT_EQ(r.substr(108, 5), c.segment) << c.codePage;
    }
    // No terminator follows the four digits, so the lookup has to manage with exactly four bytes.
    const char ebcdic[4] = {'1', '1', '0', '0'};
    EXPECT_NE(rscpf5gir_get_f5_codepage_raw(ebcdic), nullptr);
}

TEST(F5Catalogue, InternalCharacters) {
    char row[F5_TCP01_EXPANDED];
    // Rows are packed with no index; each call unpacks the row under the cursor and moves the
    // cursor on, so they can only be read in sequence.
    const unsigned char *cursor = F5_TCP01contents;
    ASSERT_EQ(rscpf5d01__decompress_tcp01(row, &cursor), 1);
    // An unpacked row is a five-digit number, 30 blanks and six hex digits, 41 characters in all.
    // The value 110000 is the first one past the Unicode range.
    EXPECT_EQ(std::string(row, 41), "00001" + std::string(30, ' ') + "110000");
    EXPECT_EQ(cursor, F5_TCP01contents + 5);
    // The row unpacked above is counted already.
    long rows = 1;
    bool seven = false;
    bool nul = false;
    while (rscpf5d01__decompress_tcp01(row, &cursor) == 1) {
        ++rows;
        const std::string r(row, 41);
        // The flags record that a row turned up somewhere in the catalogue, since its position is
        // not fixed by the test.
        seven |= r == "00007" + std::string(30, ' ') + "002440";
        nul |= r == "02404" + std::string(30, ' ') + "000000";
        // Number and character agree in this row: decimal 35 is hex 23.
        if (r.substr(0, 5) == "00035") {
            EXPECT_EQ(r.substr(35), "000023");
        }
    }
    EXPECT_EQ(rows, 4911);
    EXPECT_TRUE(seven);
    EXPECT_TRUE(nul);
    // The call that ended the loop has already met the end row. Asking again must give 0 again,
    // leave the cursor in place and fill the row with blanks, so reading past the end is
    // repeatable.
    const unsigned char *end = cursor;
    EXPECT_EQ(rscpf5d01__decompress_tcp01(row, &cursor), 0);
    EXPECT_EQ(cursor, end) << "the end row leaves the cursor";
    EXPECT_EQ(std::string(row, 41), std::string(41, ' '));
}

TEST(F5Segments, DirectoryIterationAndKinds) {
    // As with the code pages, this call gives the first segment and the iteration below begins
    // with that same one.
    EXPECT_STREQ(rscpf5g1_get_segment(), "1100T");
    std::vector<std::string> ids;
    for (const char *id = rscpf5g2_get_segment(); id != nullptr; id = rscpf5g2_get_segment())
        ids.emplace_back(id, 5);
    EXPECT_EQ(rscpf5g2_get_segment(), nullptr);
    ASSERT_EQ(ids.size(), 429u);
    EXPECT_EQ(ids[0], "1100T");
    EXPECT_EQ(ids[1], "ASCII");
    EXPECT_EQ(ids[2], "BXASC");
    int kinds[4] = {};
    // The low two bits of kind tell what content points to: 1 a map, 2 a rule, 3 a build list, as
    // the helpers below read it. The expected counts 267 + 37 + 125 make 429, which leaves no
    // segment with kind 0.
    for (int i = 0; i < 429; ++i)
        ++kinds[F5_SEG[i].kind & 3];
    EXPECT_EQ(kinds[1], 267);
    EXPECT_EQ(kinds[2], 37);
    EXPECT_EQ(kinds[3], 125);

    const char *expanded = rscpf5gs_get_f5_segment("UC8  ");
    ASSERT_NE(expanded, nullptr);
    // An expanded segment is the five-character id, one letter and 66 blanks, so 72 characters.
    // Shorter ids are padded with blanks, and lookups pass them padded too.
    EXPECT_EQ(std::string(expanded, F5_SEG_EXPANDED), "UC8  R" + std::string(66, ' '));
    // The letter follows the kind: R for a rule, S for a build, M for a map.
    EXPECT_EQ(std::string(rscpf5gs_get_f5_segment("CTSC "), 6), "CTSC S");
    EXPECT_EQ(std::string(rscpf5gs_get_f5_segment("ASCII"), 6), "ASCIIM");
    EXPECT_EQ(rscpf5gs_get_f5_segment("NONE "), nullptr);
}

// Returns a reference into the built-in data, so nothing is copied or freed. The checks do not
// stop the function, therefore id must name an existing rule segment.
const F5Rule_t &Rule(const char *id) {
    const F5Seg_t *seg = rscpf5gsr_get_f5_segment_raw(id);
    EXPECT_NE(seg, nullptr) << id;
    EXPECT_EQ(seg->kind & 3, 2) << id;
    return *static_cast<const F5Rule_t *>(seg->content);
}

TEST(F5Segments, RuleRows) {
    struct Case {
        const char *id;
        int rule;
        std::string first;
        std::string second;
    } cases[] = {
        {"GB18D", 68, "10000,10FFFF90308130", "81308130,FE39FE39"},
        {"NJ1  ", 2, "SJ1,unsj,", "1B2442,1B2842"},
        {"CTHB0", 72, "00200E", "00200F"},
        {"IA2C ", 40, "1B2C", ""},
        {"UC8  ", 12, "", ""},
        {"GB181", 68, "0452,200F,8130D330", "81308130,FE39FE39"},
    };
    for (const Case &c : cases) {
        const F5Rule_t &r = Rule(c.id);
        // Three bytes, lowest first, hold the rule number in bits 0 to 6, the length of first in
        // bits 7 to 11 and that of second in bits 12 to 16. GB18D has rule 68 and lengths 20 and
        // 17: 68 + 20 * 128 + 17 * 4096 = 0x11A44, stored as 44 1A 01.
        const unsigned bits = r.bits[0] | r.bits[1] << 8 | r.bits[2] << 16;
        EXPECT_EQ(static_cast<int>(bits & 0x7F), c.rule) << c.id;
        // Both lengths are asserted first because the comparisons below read that many characters
        // from the rule. Five bits limit a text to 31 characters.
        ASSERT_EQ((bits >> 7) & 0x1F, c.first.size()) << c.id;
        ASSERT_EQ((bits >> 12) & 0x1F, c.second.size()) << c.id;
        EXPECT_EQ(std::string(r.first, c.first.size()), c.first) << c.id;
        EXPECT_EQ(std::string(r.second, c.second.size()), c.second) << c.id;
        EXPECT_EQ(r.zero, 0);
    }
    // The helpers reach the built-in rows through casts to these types, so a changed size would
    // mean a changed layout of that data.
    EXPECT_EQ(sizeof(F5Rule_t), 44u);
    EXPECT_EQ(sizeof(F5Seg_t), 16u);
    EXPECT_EQ(sizeof(F5Spt_t), 48u);
}

// One code of a map: character and code bytes.
struct Code {
    // Values from 0x110000 up lie outside Unicode and stand for own characters, such as the single
    // rows of P5ASC and DRUT8.
    uint32_t character;
    std::string bytes;
};

// Gathers a map's rows from its four tables, which differ in how they store the code bytes but all
// keep the character in the low 24 bits. The result is ordered table by table, not by character
// across the whole map. id must name a map segment.
std::vector<Code> MapRows(const char *id) {
    const F5Seg_t *seg = rscpf5gsr_get_f5_segment_raw(id);
    EXPECT_NE(seg, nullptr) << id;
    EXPECT_EQ(seg->kind & 3, 1) << id;
    const F5Spt_t &map = *static_cast<const F5Spt_t *>(seg->content);
    std::vector<Code> rows;
    // One-byte codes sit in the top byte of the word: 0x41000041 is character 0x41 with the byte
    // 0x41.
    for (uint32_t i = 0; i < map.count1; ++i)
        rows.push_back({map.spt1[i] & 0xFFFFFF, std::string(1, static_cast<char>(map.spt1[i] >> 24))});
    // Two-byte codes keep the first byte in the top of the word and the second in a field of its
    // own.
    for (uint32_t i = 0; i < map.count2; ++i)
        rows.push_back({map.spt2[i].word & 0xFFFFFF, std::string({static_cast<char>(map.spt2[i].word >> 24),
                                                                  static_cast<char>(map.spt2[i].second)})});
    // Here the top byte holds a length instead of a code byte. Five of its bits count; the upper
    // three are masked off, or the length would come out too large.
    for (uint32_t i = 0; i < map.countS; ++i)
        rows.push_back({map.spts[i].word & 0xFFFFFF, std::string(reinterpret_cast<const char *>(map.spts[i].code),
                                                                 (map.spts[i].word >> 24) & 0x1F)});
    // The long table uses the whole top byte as the length, so no mask is applied.
    for (uint32_t i = 0; i < map.countL; ++i)
        rows.push_back({map.sptl[i].word & 0xFFFFFF,
                        std::string(reinterpret_cast<const char *>(map.sptl[i].code), map.sptl[i].word >> 24)});
    return rows;
}

// Lists the direct members of a build in stored order and does not open nested builds. The kind is
// not checked here, so id has to name a build segment.
std::vector<std::string> SegmentMembers(const char *id) {
    const F5Seg_t *seg = rscpf5gsr_get_f5_segment_raw(id);
    EXPECT_NE(seg, nullptr) << id;
    std::vector<std::string> members;
    // The list carries no count: a row whose id starts with a blank ends it. Ids are five
    // characters without a terminator, hence the explicit length.
    for (const F5Build_t *b = static_cast<const F5Build_t *>(seg->content); b->id[0] != ' '; ++b)
        members.emplace_back(b->id, 5);
    return members;
}

TEST(F5Segments, MainRoadMapsAndBuilds) {
    std::vector<Code> ascii = MapRows("ASCII");
    // 0x20 to 0x7E are 95 characters, so with the checks on both ends no printable ASCII character
    // can be missing without another one being doubled.
    ASSERT_EQ(ascii.size(), 95u);
    for (const Code &c : ascii)
        EXPECT_EQ(c.bytes, std::string(1, static_cast<char>(c.character)));
    EXPECT_EQ(ascii.front().character, 0x20u);
    EXPECT_EQ(ascii.back().character, 0x7Eu);
    std::vector<Code> latin = MapRows("IS1G1");
    ASSERT_EQ(latin.size(), 96u);
    for (const Code &c : latin)
        EXPECT_EQ(static_cast<unsigned char>(c.bytes[0]), c.character);

    // The UTF-8 bytes decode to private-use characters: EF A3 BF is U+F8FF and EF A3 BE is U+F8FE.
    struct Single {
        const char *id;
        uint32_t character;
        std::string bytes;
    } singles[] = {
        {"P5ASC", 0x110000, "\x1c"},
        {"P5UT8", 0x110000, "\xef\xa3\xbf"},
        {"DRUT8", 0x110001, "\xef\xa3\xbe"},
    };
    for (const Single &s : singles) {
        std::vector<Code> rows = MapRows(s.id);
        ASSERT_EQ(rows.size(), 1u) << s.id;
        EXPECT_EQ(rows[0].character, s.character) << s.id;
        EXPECT_EQ(rows[0].bytes, s.bytes) << s.id;
    }
    std::vector<Code> diasc = MapRows("DIASC");
    std::vector<Code> diut8 = MapRows("DIUT8");
    // Both maps must have 55 rows; their first rows show the two forms, an escape sequence
    // beginning with 1B, and F4 8E 80 80, which is U+10E000 in UTF-8.
    ASSERT_EQ(diasc.size(), 55u);
    ASSERT_EQ(diut8.size(), 55u);
    EXPECT_EQ(diasc[0].bytes, "\x1b\x28\x40");
    EXPECT_EQ(diut8[0].bytes, "\xf4\x8e\x80\x80");
    for (const Code &c : MapRows("BXUT8")) {
        // EF A3 BC is U+F8FC, the frame introducer, and leaves three bytes for the character after
        // it.
        EXPECT_EQ(c.bytes.size(), 6u);
        EXPECT_EQ(c.bytes.substr(0, 3), "\xef\xa3\xbc");
    }
    // No own-character sequence of an ASCII-based page holds NUL or '/'.
    for (const char *id : {"DIASC", "BXASC", "DRASC", "P5ASC"})
        for (const Code &c : MapRows(id))
            EXPECT_EQ(c.bytes.find_first_of(std::string("\0/", 2)), std::string::npos) << id;

    // The vectors compare in order, so a member moved within its build fails here as well as a
    // missing one.
    EXPECT_EQ(SegmentMembers("1100T"),
              (std::vector<std::string>{"IA2C ", "DIASC", "ASCII", "IS1G1", "BXASC", "P5ASC", "CTSC ", "CTSA "}));
    EXPECT_EQ(SegmentMembers("4110T"),
              (std::vector<std::string>{"P5UT8", "DRUT8", "BXUT8", "DIUT8", "CTU8 ", "IU8  ", "UC8  "}));
    // CTSC is itself a member of 1100T, which shows that builds nest.
    EXPECT_EQ(SegmentMembers("CTSC "), (std::vector<std::string>{"CTSB ", "CT1A "}));
    EXPECT_EQ(SegmentMembers("JIS  "), (std::vector<std::string>{"NJ1  ", "JISAS"}));
}

// Every code of the page's own build segment and its nested builds.
void CollectRows(const char *id, std::vector<Code> &rows) {
    // Void, so ASSERT may be used; it leaves this level of the recursion only, and the callers go
    // on.
    const F5Seg_t *seg = rscpf5gsr_get_f5_segment_raw(id);
    ASSERT_NE(seg, nullptr) << id;
    // Maps add their rows and builds are followed member by member. Rule segments match neither
    // branch and add nothing, and a code found in two maps stays in rows twice.
    if ((seg->kind & 3) == 1) {
        std::vector<Code> more = MapRows(id);
        rows.insert(rows.end(), more.begin(), more.end());
    } else if ((seg->kind & 3) == 3) {
        for (const std::string &member : SegmentMembers(id))
            CollectRows(member.c_str(), rows);
    }
}

// Reads codes of one page with iconv, and tells whether iconv writes the
// character of a code as that code again.
class IconvDecoder {
  public:
    // UTF-32BE gives four bytes for each character and no byte order mark, so the size of a result
    // tells how many characters were read.
    explicit IconvDecoder(const char *page) : cd_(iconv_open("UTF-32BE", page)), back_(iconv_open(page, "UTF-32BE")) {}
    ~IconvDecoder() {
        for (iconv_t cd : {cd_, back_})
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
    }
    // A copy would hold the same descriptors and close them a second time.
    IconvDecoder(const IconvDecoder &) = delete;
    IconvDecoder &operator=(const IconvDecoder &) = delete;

    // The character of a code, -1 when the page has none, -2 when iconv
    // does not know the page.
    long operator()(const std::string &bytes) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            return -2;
        const std::string out = Run(cd_, bytes);
        // Nothing read, or more than one character for the code, both count as no character.
        if (out.size() != 4)
            return -1;
        const auto b = [&](int i) { return static_cast<long>(static_cast<unsigned char>(out[i])); };
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    }

    // False also when iconv does not know the page, since Run then gives an empty string. A code
    // that reads well but is written back as a different one fails too.
    bool RoundTrips(const std::string &bytes) {
        const std::string character = Run(cd_, bytes);
        return character.size() == 4 && Run(back_, character) == bytes;
    }

  private:
    static std::string Run(iconv_t cd, const std::string &bytes) {
        if (cd == reinterpret_cast<iconv_t>(-1))
            return "";
        // The descriptor is used for many codes, and a failed one may leave it in the middle of a
        // sequence. This call puts it back to its initial state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv takes a pointer to non-const input, so it works on a copy.
        std::string in = bytes;
        char out[8];
        char *inp = in.data();
        char *outp = out;
        size_t inLeft = in.size();
        size_t outLeft = sizeof out;
        size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        if (rc != static_cast<size_t>(-1))
            rc = iconv(cd, nullptr, nullptr, &outp, &outLeft); // gives what a decoder holds back
        if (rc == static_cast<size_t>(-1) || inLeft != 0)
            return "";
        return std::string(out, sizeof out - outLeft);
    }

    iconv_t cd_;
    iconv_t back_;
};

// A four-byte GB18030 code from its linear index and back.
std::string Gb4(long index) {
    // The index is split from the last byte forward, with 10 values (30 to 39) for bytes two and
    // four and 126 (81 to FE) for bytes one and three. Index 820 gives 30, then 82 as D3, then 30
    // and 81: the code 81 30 D3 30.
    const char b4 = static_cast<char>(0x30 + index % 10);
    index /= 10;
    const char b3 = static_cast<char>(0x81 + index % 126);
    index /= 126;
    const char b2 = static_cast<char>(0x30 + index % 10);
    index /= 10;
    return std::string{static_cast<char>(0x81 + index), b2, b3, b4};
}

long Gb4Index(const std::string &code) {
    const auto b = [&](int i) { return static_cast<long>(static_cast<unsigned char>(code[i])); };
    // The reverse of Gb4: 81 30 D3 30 gives (0 * 126 + 82) * 10 + 0 = 820.
    return (((b(0) - 0x81) * 10 + (b(1) - 0x30)) * 126 + (b(2) - 0x81)) * 10 + (b(3) - 0x30);
}

TEST(F5Maps, Gb18030RangeRulesAreLinearInTheBasicPlane) {
    IconvDecoder decode("GB18030");
    // GB18D is left out: its text has no comma before the code, so the split below would not find
    // it.
    for (const char *id :
         {"GB181", "GB182", "GB183", "GB184", "GB185", "GB186", "GB187", "GB188", "GB189", "GB18A", "GB18B", "GB18C"}) {
        const F5Rule_t &r = Rule(id);
        // The same length field as in RuleRows, taken from two bytes. GB181 has 44 19 there: 0x19
        // * 2 = 50, and its low five bits are 18, the length of "0452,200F,8130D330".
        const unsigned length = (r.bits[0] >> 7 | r.bits[1] << 1) & 0x1F;
        const std::string first(r.first, length);
        const size_t comma = first.find(',');
        const long lo = std::strtol(first.substr(0, comma).c_str(), nullptr, 16);
        // strtol stops at the next comma, so the code behind the upper limit does no harm.
        const long hi = std::strtol(first.substr(comma + 1).c_str(), nullptr, 16);
        std::string code;
        const std::string hex = first.substr(first.rfind(',') + 1);
        for (size_t i = 0; i < hex.size(); i += 2)
            code += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        const long start = Gb4Index(code);
        // A linear range maps each step in the character to one step in the index, so both ends
        // and the middle are tried. For GB181, U+200F lies 7101 above U+0452: 820 + 7101 = 7921,
        // which is the code 81 36 A5 31.
        for (long c : {lo, (lo + hi) / 2, hi})
            EXPECT_EQ(decode(Gb4(start + c - lo)), c) << id << " U+" << std::hex << c;
    }
}

// Unification pages: their single bytes are those of a public page, their
// two-byte codes Shift_JIS on the leads 81..9F and, for the Asian ones, a
// second family on the leads from A0 (without the characters that
// Shift_JIS gives already).  Each page holds exactly the codes of its parts
// that read as a character other than a control code and that the public
// table writes back as the same code.
TEST(F5Maps, UnificationPagesAreComposedOfPublicParts) {
    struct Case {
        const char *build;
        const char *singleBytes;
        const char *secondFamily;
    } cases[] = {
        {"6110T", "ISO-8859-1", nullptr}, {"6120T", "ISO-8859-2", nullptr}, {"6170T", "ISO-8859-7", nullptr},
        {"6180T", "SHIFT_JIS", nullptr},  {"6300T", "ISO-8859-1", nullptr}, {"6400T", "ISO-8859-7", nullptr},
        {"6600T", "TIS-620", nullptr},    {"6700T", "ISO-8859-5", nullptr}, {"6230T", "ASCII", "BIG5"},
        {"6240T", "ASCII", "EUC-CN"},     {"6250T", "ASCII", "EUC-KR"},
    };
    for (const Case &c : cases) {
        std::vector<Code> rows;
        CollectRows(c.build, rows);
        IconvDecoder single(c.singleBytes);
        IconvDecoder sjis("SHIFT_JIS");
        // With no second family this decoder is a placeholder; the loop that would use it is
        // skipped.
        IconvDecoder second(c.secondFamily != nullptr ? c.secondFamily : "ASCII");
        std::map<std::string, uint32_t> page;
        // Controls below 0x20, DEL and own characters are dropped, as the public parts cannot
        // supply them. Characters 0x80 to 0x9F are kept here but refused by take, so a page that
        // held one would be reported.
        for (const Code &code : rows)
            if (code.character >= 0x20 && code.character < 0x110000 && code.character != 0x7F)
                page[code.bytes] = code.character;
        std::map<std::string, long> expected;
        std::set<long> sjisCharacters;
        // Stores a code that passes the tests, but returns its character either way, because the
        // overlap check needs the refused ones too.
        const auto take = [&](IconvDecoder &part, const std::string &bytes) {
            const long character = part(bytes);
            if (character >= 0x20 && character != 0x7F && (character < 0x80 || character > 0x9F) &&
                part.RoundTrips(bytes))
                expected[bytes] = character;
            return character;
        };
        // 81 to 9F are skipped since they are lead bytes in these pages, not characters.
        for (int b = 0x20; b < 0x100; ++b)
            if (b < 0x81 || b > 0x9F)
                take(single, std::string(1, static_cast<char>(b)));
        // The set also collects -1 from pairs that Shift_JIS does not have.
        for (int lead = 0x81; lead <= 0x9F; ++lead)
            for (int trail = 0x40; trail <= 0xFC; ++trail)
                sjisCharacters.insert(take(sjis, {static_cast<char>(lead), static_cast<char>(trail)}));
        if (c.secondFamily != nullptr)
            for (int lead = 0xA0; lead <= 0xFE; ++lead)
                for (int trail = 0x40; trail <= 0xFE; ++trail) {
                    const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
                    // A character that Shift_JIS can read is taken out of the second family again.
                    // For unassigned pairs take gives -1, which is in the set too, but nothing was
                    // stored and erase finds nothing. Shift_JIS entries cannot be hit, as their
                    // leads end at 9F.
                    if (sjisCharacters.count(take(second, bytes)) != 0)
                        expected.erase(bytes);
                }
        // Counts mismatches of both directions; the increment stands last in each condition, so it
        // runs for real ones only. At most three are printed for a page, and the final check shows
        // the full number.
        int wrong = 0;
        for (const auto &[bytes, character] : expected) {
            auto it = page.find(bytes);
            if ((it == page.end() || it->second != character) && ++wrong <= 3)
                ADD_FAILURE() << c.build << " U+" << std::hex << character << " missing";
        }
        for (const auto &[bytes, character] : page)
            if (expected.count(bytes) == 0 && ++wrong <= 3)
                ADD_FAILURE() << c.build << " U+" << std::hex << character << " not in the public parts";
        EXPECT_EQ(wrong, 0) << c.build;
        // If iconv knew none of the pages, expected would be nearly or wholly empty; the lower
        // bound keeps such a run from passing.
        EXPECT_GT(expected.size(), 4000u) << c.build;
    }
}

// The frame characters: in UTF-16 the frame introducer U+F8FC followed by a
// box-drawing character (so that the length of a frame character is told
// from its first unit's successor), in the IBM PC pages the byte of that
// box-drawing character.
TEST(F5Maps, FrameCharactersShowAsBoxDrawing) {
    std::vector<Code> utf16 = MapRows("BX16B");
    std::vector<Code> ibm = MapRows("BXIBM");
    ASSERT_EQ(utf16.size(), 17u);
    ASSERT_EQ(ibm.size(), 17u);
    // Both maps are compared by position, so they must list the frame characters in the same
    // order.
    for (size_t i = 0; i < utf16.size(); ++i) {
        ASSERT_EQ(utf16[i].bytes.size(), 4u);
        EXPECT_EQ(utf16[i].bytes.substr(0, 2), "\xf8\xfc");
        // The second UTF-16 unit is big-endian: 25 00 gives U+2500.
        const long box =
            static_cast<unsigned char>(utf16[i].bytes[2]) << 8 | static_cast<unsigned char>(utf16[i].bytes[3]);
        EXPECT_TRUE(box >= 0x2500 && box <= 0x26FF) << i;
        EXPECT_EQ(ibm[i].character, utf16[i].character);
        // One byte in BXIBM has to show the same box character on all five pages, since their
        // builds share this map.
        for (const char *page : {"IBM850", "IBM852", "IBM866", "IBM857", "IBM869"}) {
            IconvDecoder decode(page);
            EXPECT_EQ(decode(ibm[i].bytes), box) << page << " " << i;
        }
    }
    for (const char *build : {"1103T", "1403T", "1503T", "1603T", "1703T"}) {
        const std::vector<std::string> members = SegmentMembers(build);
        EXPECT_NE(std::find(members.begin(), members.end(), "BXIBM"), members.end()) << build;
    }
}

TEST(F5Maps, DelIsAControlCodeOfTheAsciiBasedPages) {
    for (const char *id : {"CTSB ", "CTU8 "}) {
        bool del = false;
        for (const Code &c : MapRows(id))
            del |= c.character == 0x7F && c.bytes == "\x7f";
        EXPECT_TRUE(del) << id;
    }
    // Byte 1C is also the whole code of 0x110000 in P5ASC, and 1100T lists P5ASC together with
    // CTSC, which contains CTSB.
    for (const Code &c : MapRows("CTSB "))
        EXPECT_NE(c.character, 0x1Cu) << "U+001C is left to CTSA";
}

TEST(F5Builds, SortBySequence) {
    // 0x83 has its top bit set and must still sort behind 0x01 and 0x02. Compared as a signed byte
    // it would be negative and put B first.
    F5Build_t rows[3] = {{{'B'}, 0x83, 0, 0}, {{'A'}, 0x01, 0, 0}, {{'C'}, 0x02, 0, 0}};
    std::qsort(rows, 3, sizeof rows[0], F5_TCPSBUILD_by_seq);
    const std::string order = {rows[0].id[0], rows[1].id[0], rows[2].id[0]};
    EXPECT_EQ(order, "ACB");
}

} // namespace

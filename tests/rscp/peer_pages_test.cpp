// The built-in code pages that have a public table on this machine, both
// ways against that table (iconv), with the converter's defaults and control
// codes converted: every code the peer reads converts to UTF-16 and UTF-8
// as the peer reads it, and every code it refuses is refused; every
// character it writes, in every plane, converts back as the peer writes it,
// and every character it refuses is refused; and every code a page reads
// comes back through UTF-8 as itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "iconv_oracle.h"
#include "rscp/rscpf5.h"
#include "support/needs.h"
#include "support/sanitized.h"

namespace {

using namespace rscptest;

struct PeerPage {
    const char *codePage;
    const char *peer; // iconv's name of the public table
    bool multiByte;
    bool transliterates = false; // also writes letters of other pages that the peer refuses
};

// Each code is read followed by the page's blank, so that a code that also
// begins a longer sequence (ESC, EBCDIC 3F) is whole.
std::string Blank(const PeerPage &p) { return p.codePage[0] == '0' ? "\x40" : " "; }

const PeerPage kPeerPages[] = {
    {"0100", "IBM273", false},
    {"0120", "IBM500", false},
    {"0410", "IBM870", false},
    {"0500", "IBM1025", false},
    {"0610", "IBM1026", false},
    {"0700", "IBM875", false},
    {"0800", "IBM424", false},
    {"1100", "ISO-8859-1", false},
    {"1101", "ANSI_X3.4-1968", false},
    {"1103", "IBM850", false},
    {"1127", "MACINTOSH", false},
    {"1160", "CP1252", false},
    {"1180", "ISO-8859-1", false, true},
    {"1401", "ISO-8859-2", false},
    {"1403", "IBM852", false},
    {"1404", "CP1250", false},
    {"1500", "ISO-8859-5", false},
    {"1503", "IBM866", false},
    {"1504", "CP1251", false},
    {"1600", "ISO-8859-3", false},
    {"1603", "IBM857", false},
    {"1610", "ISO-8859-9", false},
    {"1614", "CP1254", false},
    {"1700", "ISO-8859-7", false},
    {"1703", "IBM869", false},
    {"1704", "CP1253", false},
    {"1800", "ISO-8859-8", false},
    {"1804", "CP1255", false},
    {"1900", "ISO-8859-4", false},
    {"1904", "CP1257", false},
    {"8600", "TIS-620", false},
    {"8604", "CP874", false},
    {"8700", "ISO-8859-6", false},
    {"8704", "CP1256", false},
    {"1150", "ISO-8859-1", false},
    {"6112", "ISO-8859-1", false},
    {"6113", "IBM850", false},
    {"6114", "CP1252", false},
    {"6115", "MACINTOSH", false},
    {"6122", "ISO-8859-2", false},
    {"6124", "CP1250", false},
    {"6172", "ISO-8859-7", false},
    {"6174", "CP1253", false},
    {"6510", "ISO-8859-1", false},
    {"6512", "ISO-8859-1", false},
    {"6513", "IBM850", false},
    {"6514", "CP1252", false},
    {"6570", "ISO-8859-7", false},
    {"6572", "ISO-8859-7", false},
    {"6574", "CP1253", false},
    {"8000", "SHIFT_JIS", true},
    {"8004", "WINDOWS-31J", true},
    {"8300", "BIG5", true},
    {"8304", "CP950", true},
    {"8340", "BIG5-HKSCS", true},
    {"8341", "BIG5-HKSCS", true},
    {"8400", "GBK", true},
    {"8401", "GB18030", true},
    {"8402", "GB18030", true},
    {"8404", "CP936", true},
    {"8450", "EUC-CN", true},
    {"8500", "EUC-KR", true},
    {"8504", "CP949", true},
    {"8805", "CP1258", false},
    {"8100", "EUC-JP", true},
};

// The codes to try: every byte, and for multi-byte pages every two-byte
// code with a lead from 81, for EUC-JP the three-byte codes after 8F and,
// for GB18030, the four-byte codes of the Basic Multilingual Plane.
std::vector<std::string> Candidates(const PeerPage &p) {
    std::vector<std::string> codes;
    for (int b = 0; b < 256; ++b)
        codes.emplace_back(1, static_cast<char>(b));
    if (!p.multiByte)
        return codes;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x21; trail <= 0xFE; ++trail)
            codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    if (std::strcmp(p.peer, "EUC-JP") == 0)
        for (int b2 = 0xA1; b2 <= 0xFE; ++b2)
            for (int b3 = 0xA1; b3 <= 0xFE; ++b3)
                codes.push_back({'\x8f', static_cast<char>(b2), static_cast<char>(b3)});
    if (std::strcmp(p.peer, "GB18030") == 0)
        for (int b1 = 0x81; b1 <= 0x84; ++b1)
            for (int b2 = 0x30; b2 <= 0x39; ++b2)
                for (int b3 = 0x81; b3 <= 0xFE; ++b3)
                    for (int b4 = 0x30; b4 <= 0x39; ++b4)
                        codes.push_back({static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                                         static_cast<char>(b4)});
    return codes;
}

// What the system itself gives a meaning with own characters on (the
// default): the code 1C reads as its special character, and U+F8FC..U+F8FF
// in Unicode text are its own characters.  UTF-8's tables hold no
// noncharacter, so no page converts one to or from UTF-8 (GB18030 reads
// U+FDD0.. from its range codes).
bool OwnMeaning(const std::string &code, uint32_t c) {
    return code == "\x1c" || (c >= 0xF8FC && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE ||
           (c >= 0x10E000 && c < 0x10E000 + 55);
}

// The HKSCS codes that the peer reads as a letter and a combining mark; a
// code of these tables reads as one character, so the pages refuse them
// whole.
bool LetterAndMark(const PeerPage &p, const std::string &code) {
    return std::strcmp(p.peer, "BIG5-HKSCS") == 0 &&
           (code == "\x88\x62" || code == "\x88\x64" || code == "\x88\xa3" || code == "\x88\xa5");
}

// A code the peer refuses is refused, or read as a character that the peer
// writes as another code (GB18030's four-byte codes of the characters that
// two-byte codes have taken over, as the range rules give them).
bool AnotherCodeOf(const Converted &r, const std::string &code, IconvConverter &toUtf32, IconvConverter &peerWrite) {
    if (r.rc != 0 || code == "\x1c")
        return true;
    const std::string written = peerWrite(toUtf32(r.out));
    return !written.empty() && written.compare(0, code.size(), code) != 0;
}

class PeerPages : public ConvTest {
  protected:
    // A converter with rscpCInit's defaults, control codes converted (the
    // peer converts them).
    static rscpCObj_t Default(const char *in, const char *out) {
        rscpCObj_t o;
        rscpCodePage_t a, b;
        std::memcpy(a, in, 4);
        std::memcpy(b, out, 4);
        rscpCInit(&o, &a, &b, 0, 0, 0);
        rscpCSetCtrlCodeCv(&o, 1);
        EXPECT_EQ(rscpCActivate(&o), 0u) << in << "->" << out;
        return o;
    }

    // One page against its peer; the number of disagreements, the first
    // few reported.
    static int Disagreements(const PeerPage &p) {
        struct Unicode {
            const char *codePage, *peer;
        } const forms[] = {{"4102", "UTF-16BE"}, {"4110", "UTF-8"}};
        int wrong = 0;
        const auto report = [&](const std::string &what) {
            if (++wrong <= 3)
                ADD_FAILURE() << p.codePage << " (" << p.peer << "): " << what;
        };
        IconvConverter toUtf32("UTF-32BE", p.peer);
        IconvConverter peerWrite(p.peer, "UTF-32BE");
        std::set<uint32_t> repertoire;
        for (const Unicode &u : forms) {
            rscpCObj_t read = Default(p.codePage, u.codePage);
            IconvConverter peerRead(u.peer, p.peer);
            IconvConverter readUtf32("UTF-32BE", u.peer);
            for (const std::string &code : Candidates(p)) {
                const std::string c4 = toUtf32(code);
                if (c4.size() != 4) {
                    const Converted r = Convert(read, code + Blank(p), 16);
                    if (c4.empty() ? AnotherCodeOf(r, code, readUtf32, peerWrite)
                                   : (r.rc == 0 && r.out == peerRead(code + Blank(p))) ||
                                         (r.rc != 0 && LetterAndMark(p, code)))
                        continue;
                    report("reads " + HexText(code) + " as " + HexText(r.out) + " rc " + std::to_string(r.rc) +
                           ", the peer as " + (c4.empty() ? std::string("nothing") : HexText(c4)));
                    continue;
                }
                const uint32_t c = static_cast<uint32_t>(static_cast<unsigned char>(c4[1])) << 16 |
                                   static_cast<unsigned char>(c4[2]) << 8 | static_cast<unsigned char>(c4[3]);
                if (OwnMeaning(code, c))
                    continue;
                repertoire.insert(c);
                const Converted r = Convert(read, code + Blank(p), 16);
                const std::string expected = peerRead(code + Blank(p));
                if (r.rc != 0 || r.out != expected)
                    report("reads " + HexText(code) + " as " + HexText(r.out) + " rc " + std::to_string(r.rc) +
                           ", peer " + HexText(expected) + " (" + u.peer + ")");
            }
        }
        // The peer also writes characters that none of its codes reads as:
        // as a code that reads as another (Shift_JIS U+FFE0 as 8191, read
        // as U+00A2), or as a letter and its marks (Windows-1255 U+FB2A as
        // F9 D1).
        // Every character of the first plane, and of the planes above it
        // those read and a sample of the rest.  Under a sanitizer, which
        // makes each conversion many times as costly, the characters not
        // read are a sample in the first plane too.
        constexpr uint32_t kFirstPlaneStep = testsupport::kSlowProgram ? 7 : 1;
        std::vector<uint32_t> characters(repertoire.begin(), repertoire.end());
        for (uint32_t c = 0x20; c <= 0x10FFFF; c += c < 0x10000 ? kFirstPlaneStep : 61)
            if ((c < 0xD800 || c > 0xDFFF) && repertoire.count(c) == 0)
                characters.push_back(c);
        for (const Unicode &u : forms) {
            rscpCObj_t write = Default(u.codePage, p.codePage);
            IconvConverter unicode(u.peer, "UTF-32BE");
            for (uint32_t c : characters) {
                if (OwnMeaning("", c))
                    continue;
                const std::string c4{0, static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
                const std::string expected = peerWrite(c4); // "" where the peer refuses
                const Converted r = Convert(write, unicode(c4), 16);
                if (expected.empty() ? r.rc == 0 && !p.transliterates : r.rc != 0 || r.out != expected)
                    report("writes " + HexText(unicode(c4)) + " (" + u.peer + ") as " + HexText(r.out) + " rc " +
                           std::to_string(r.rc) + ", peer " + HexText(expected));
            }
        }
        return wrong;
    }

    // Every code the page reads into UTF-8 is written back as itself, or as
    // another code that reads alike (*alike counts those).  A code that does
    // not come back fails the test unless UTF-8 gives its character a
    // meaning of the system's own (U+F8FC..U+F8FF); the number of codes that
    // do not come back.
    static int RoundTripFailures(const PeerPage &p, int *alike) {
        rscpCObj_t read = Default(p.codePage, "4110");
        rscpCObj_t write = Default("4110", p.codePage);
        IconvConverter toUtf32("UTF-32BE", "UTF-8");
        int failures = 0;
        for (const std::string &code : Candidates(p)) {
            const Converted r = Convert(read, code + Blank(p), 16);
            if (r.rc != 0)
                continue;
            const Converted w = Convert(write, r.out, 16);
            if (w.rc == 0 && w.out == code + Blank(p))
                continue;
            if (w.rc == 0 && Convert(read, w.out, 16).out == r.out) {
                ++*alike;
                continue;
            }
            ++failures;
            const std::string c4 = toUtf32(r.out);
            const uint32_t c =
                c4.size() < 4 ? 0 : static_cast<unsigned char>(c4[2]) << 8 | static_cast<unsigned char>(c4[3]);
            if (c < 0xF8FC || c > 0xF8FF)
                ADD_FAILURE() << p.codePage << ": " << HexText(code) << " reads as " << HexText(r.out)
                              << ", which is written as " << HexText(w.out) << " rc " << w.rc;
        }
        return failures;
    }

    // The internal 16-bit code against its own table, the internal
    // character numbers: every numbered character reads from its number
    // (big endian) to UTF-16 and UTF-8 and is written back as that number.
    static int InternalCodeDisagreements() {
        IconvConverter utf16("UTF-16BE", "UTF-32BE");
        IconvConverter utf8("UTF-8", "UTF-32BE");
        const struct {
            const char *codePage;
            IconvConverter &peer;
        } forms[] = {{"4102", utf16}, {"4110", utf8}};
        int wrong = 0;
        for (const auto &f : forms) {
            rscpCObj_t read = Default("4000", f.codePage);
            rscpCObj_t write = Default(f.codePage, "4000");
            for (const unsigned char *row = F5_TCP01contents; (row[0] | row[1]) != 0; row += F5_TCP01_ROW) {
                if (row[2] > 0x10)
                    continue; // the system's own characters
                const std::string number(reinterpret_cast<const char *>(row), 2);
                const std::string text = f.peer(
                    std::string{0, static_cast<char>(row[2]), static_cast<char>(row[3]), static_cast<char>(row[4])});
                const Converted r = Convert(read, number, 16);
                const Converted w = Convert(write, text, 16);
                if ((r.rc != 0 || r.out != text || w.rc != 0 || w.out != number) && ++wrong <= 3)
                    ADD_FAILURE() << "4000 " << HexText(number) << " reads as " << HexText(r.out) << " rc " << r.rc
                                  << ", writes " << HexText(w.out) << " rc " << w.rc << "; the table: " << HexText(text)
                                  << " (" << f.codePage << ")";
            }
        }
        return wrong;
    }
};

TEST_F(PeerPages, EveryCodeBothWaysAsThePublicTable) {
    int agree = 0;
    int withPeer = 0;
    int roundTrip = 0;
    for (const PeerPage &p : kPeerPages) {
        ++withPeer;
        agree += Disagreements(p) == 0 ? 1 : 0;
        int alike = 0;
        const int failures = RoundTripFailures(p, &alike);
        roundTrip += failures == 0 ? 1 : 0;
        if (failures != 0 || alike != 0)
            std::printf("%s: %d codes do not come back through UTF-8, %d come back as a code that reads alike\n",
                        p.codePage, failures, alike);
    }
    ++withPeer;
    agree += InternalCodeDisagreements() == 0 ? 1 : 0;
    std::printf("code pages that agree with their public table: %d of %d\n", agree, withPeer);
    std::printf("code pages whose every code comes back through UTF-8: %d of %zu\n", roundTrip,
                sizeof kPeerPages / sizeof kPeerPages[0]);
}

// The Asian unification without language resolution (its copy into the
// internal code, and single-byte text into it) holds ASCII and level-1
// Shift_JIS as iconv's SHIFT_JIS reads and writes them: every ASCII byte and
// every two-byte code with a lead from 81 to 9F goes to its internal number
// where the number table has the character, and is copied unchanged where
// it has none, as is a code of the other families (lead and trail from
// A1); every Latin-1
// character is written as level-1 Shift_JIS writes it, or refused.
TEST_F(PeerPages, AsianUnificationHoldsLevelOneShiftJis) {
    std::map<uint32_t, std::string> numbers;
    for (const unsigned char *row = F5_TCP01contents; (row[0] | row[1]) != 0; row += F5_TCP01_ROW)
        numbers[static_cast<uint32_t>(row[2] << 16 | row[3] << 8 | row[4])] =
            std::string(reinterpret_cast<const char *>(row), 2);
    rscpCObj_t read = Default("6200", "4000");
    IconvConverter sjis("UTF-32BE", "SHIFT_JIS");
    int wrong = 0;
    int levelOne = 0;
    for (const std::string &code : Candidates({"6200", "SHIFT_JIS", true})) {
        const unsigned char lead = static_cast<unsigned char>(code[0]);
        const bool ascii = code.size() == 1 && lead >= 0x20 && lead < 0x7F;
        const bool ours = ascii || (code.size() == 2 && lead >= 0x81 && lead <= 0x9F);
        if (!ours && (code.size() == 1 || lead < 0xA1 || static_cast<unsigned char>(code[1]) < 0xA1))
            continue; // control codes, lone lead bytes, no code of the other families
        const std::string c4 = ascii ? std::string{0, 0, 0, code[0]} : sjis(code);
        if (ours && c4.size() != 4)
            continue; // no character of level-1 Shift_JIS
        const auto number = ours ? numbers.find(static_cast<uint32_t>(static_cast<unsigned char>(c4[1]) << 16 |
                                                                      static_cast<unsigned char>(c4[2]) << 8 |
                                                                      static_cast<unsigned char>(c4[3])))
                                 : numbers.end();
        const std::string expected = number != numbers.end() ? number->second : code;
        levelOne += ours && !ascii ? 1 : 0;
        const Converted r = Convert(read, code, 8);
        if ((r.rc != 0 || r.out != expected) && ++wrong <= 3)
            ADD_FAILURE() << "6200 " << HexText(code) << " to 4000: " << HexText(r.out) << " rc " << r.rc
                          << ", expected " << HexText(expected);
    }
    rscpCObj_t write = Default("1100", "6200");
    IconvConverter toSjis("SHIFT_JIS", "ISO-8859-1");
    for (int b = 0xA0; b <= 0xFF; ++b) {
        const std::string latin1(1, static_cast<char>(b));
        std::string expected = toSjis(latin1);
        if (expected.size() != 2 || static_cast<unsigned char>(expected[0]) > 0x9F)
            expected.clear(); // not in level 1: refused
        const Converted r = Convert(write, latin1, 8);
        if ((expected.empty() ? r.rc == 0 : r.rc != 0 || r.out != expected) && ++wrong <= 3)
            ADD_FAILURE() << "1100 " << HexText(latin1) << " to 6200: " << HexText(r.out) << " rc " << r.rc
                          << ", iconv " << HexText(expected);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(levelOne, 3000);
}

// Windows-1258 writes a character that its table lacks as iconv does: a
// base letter followed by a combining mark (U+1EA0 as 41 F2), and refuses
// what iconv refuses; every character of the Basic Multilingual Plane.
TEST_F(PeerPages, Windows1258WritesBaseLetterAndMarkAsIconv) {
    rscpCObj_t write = Default("4110", "8805");
    IconvConverter peer("CP1258", "UTF-32BE");
    IconvConverter utf8("UTF-8", "UTF-32BE");
    int wrong = 0;
    int decomposed = 0;
    for (uint32_t c = 0x20; c <= 0xFFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || OwnMeaning("", c))
            continue;
        const std::string c4{0, 0, static_cast<char>(c >> 8), static_cast<char>(c)};
        const std::string expected = peer(c4); // "" where iconv refuses
        const Converted r = Convert(write, utf8(c4), 8);
        decomposed += expected.size() > 1 ? 1 : 0;
        if ((expected.empty() ? r.rc == 0 : r.rc != 0 || r.out != expected) && ++wrong <= 3)
            ADD_FAILURE() << "U+" << std::hex << c << ": " << HexText(r.out) << " rc " << std::dec << r.rc << ", iconv "
                          << HexText(expected);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(decomposed, 100);
}

// Vietnamese text goes to Windows-1258 as iconv writes it (letters as base
// letter and tone mark), and back byte by byte as iconv reads each byte
// (the mark as a character of its own), in short and long inputs, with
// control codes and own characters on and off.
TEST_F(PeerPages, Windows1258TextBothWaysAsIconv) {
    const std::string line = "Ti\xe1\xba\xbfng Vi\xe1\xbb\x87t c\xc3\xb3 d\xe1\xba\xa5u: \xe1\xba\xa0 "
                             "\xe1\xbb\xb3 \xc3\x81 \xc4\x90\xc6\xb0\xe1\xbb\x9dng A";
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += line + " ";
    IconvConverter perByte("UTF-8", "CP1258");
    for (const std::string &utf8 : {line, text}) {
        const std::string bytes = Iconv("CP1258", "UTF-8", utf8);
        ASSERT_NE(bytes.find("\x41\xf2"), std::string::npos) << "a letter with its mark";
        std::string read;
        for (const char b : bytes)
            read += perByte(std::string(1, b));
        for (uint32_t ctrlcodes : {0u, 1u})
            for (uint32_t ownCh : {0u, 1u}) {
                rscpCObj_t out = Object("4110", "8805", 0, 0, 0, ctrlcodes, ownCh);
                rscpCObj_t in = Object("8805", "4110", 0, 0, 0, ctrlcodes, ownCh);
                const Converted w = Convert(out, utf8, 4 * utf8.size());
                const Converted r = Convert(in, bytes, 4 * bytes.size());
                EXPECT_EQ(w.rc, 0u) << ctrlcodes << ownCh;
                EXPECT_EQ(HexText(w.out), HexText(bytes)) << ctrlcodes << ownCh;
                EXPECT_EQ(r.rc, 0u) << ctrlcodes << ownCh;
                EXPECT_EQ(HexText(r.out), HexText(read)) << ctrlcodes << ownCh;
            }
    }
}

// Texts converted by ICU's uconv in one run, one per line (the line feed
// of the input page after each, split at the line feed of the output page);
// a text uconv cannot convert comes back as its escape text.
std::vector<std::string> UconvLines(const char *from, const char *to, const std::vector<std::string> &texts,
                                    char inFeed = '\n', char outFeed = '\n') {
    const std::string path = "uconv-input";
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    for (const std::string &t : texts) {
        std::fwrite(t.data(), 1, t.size(), f);
        std::fputc(inFeed, f);
    }
    std::fclose(f);
    const std::string command = std::string("uconv -f ") + from + " -t " + to + " --callback escape-c < " + path;
    FILE *p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string all;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        all.append(buffer, n);
    EXPECT_EQ(pclose(p), 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; lines.size() < texts.size() && (end = all.find(outFeed, at)) != std::string::npos;
         at = end + 1)
        lines.push_back(all.substr(at, end - at));
    EXPECT_EQ(lines.size(), texts.size());
    return lines;
}

// The Microsoft HKSCS pages against ICU's table of that variant (iconv has
// none): every two-byte code uconv reads goes to UTF-8 as uconv reads it,
// and every character read comes back as uconv writes it.
TEST_F(PeerPages, MicrosoftHkscsBothWaysAsUconv) {
    QOR_TEST_NEEDS_COMMAND("uconv", "icu-devtools");
    std::vector<std::string> codes;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    const std::vector<std::string> read = UconvLines("ibm-5471", "UTF-8", codes);
    ASSERT_EQ(read.size(), codes.size());
    std::vector<std::string> characters;
    std::vector<std::string> theirCodes;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (!read[i].empty() && read[i][0] != '\\' && (read[i].size() == 1 || (read[i][0] & 0xC0) == 0xC0) &&
            (read[i].size() < 2 || (read[i][1] & 0xC0) == 0x80)) {
            characters.push_back(read[i]);
            theirCodes.push_back(codes[i]);
        }
    ASSERT_GT(characters.size(), 18000u);
    const std::vector<std::string> written = UconvLines("UTF-8", "ibm-5471", characters);
    ASSERT_EQ(written.size(), characters.size());
    for (const char *page : {"8344", "8345"}) {
        rscpCObj_t in = Default(page, "4110");
        rscpCObj_t out = Default("4110", page);
        int wrong = 0;
        for (std::size_t i = 0; i < characters.size(); ++i) {
            const Converted r = Convert(in, theirCodes[i], 8);
            const Converted w = Convert(out, characters[i], 8);
            if ((r.rc != 0 || r.out != characters[i] || w.rc != 0 || w.out != written[i]) && ++wrong <= 3)
                ADD_FAILURE() << page << " " << HexText(theirCodes[i]) << ": reads " << HexText(r.out) << ", uconv "
                              << HexText(characters[i]) << "; writes " << HexText(w.out) << ", uconv "
                              << HexText(written[i]);
        }
        EXPECT_EQ(wrong, 0) << page;
    }
}

// 0860 (Thai EBCDIC) against ICU's table of IBM 838, which iconv lacks:
// every byte uconv reads converts to UTF-8 as uconv reads it and every byte
// it refuses is refused; every character of the first plane is written as
// uconv writes it or refused as uconv refuses it; and every byte read comes
// back through UTF-8.
TEST_F(PeerPages, ThaiEbcdicBothWaysAsUconv) {
    QOR_TEST_NEEDS_COMMAND("uconv", "icu-devtools");
    const PeerPage thai{"0860", "ibm-838", false};
    rscpCObj_t read = Default("0860", "4110");
    rscpCObj_t write = Default("4110", "0860");
    // Each byte with the blank after it, but the line feed 25 and the
    // system's special character 1C.
    std::vector<std::string> codes;
    for (const std::string &code : Candidates(thai))
        if (code != "\x25" && code != "\x1c")
            codes.push_back(code + Blank(thai));
    const std::vector<std::string> readByPeer = UconvLines("ibm-838", "UTF-8", codes, '\x25', '\n');
    ASSERT_EQ(readByPeer.size(), codes.size());
    int wrong = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::string &code = codes[i];
        const std::string expected = readByPeer[i].find("\\x") == std::string::npos ? readByPeer[i] : "";
        const Converted r = Convert(read, code, 16);
        if ((expected.empty() ? r.rc == 0 : r.rc != 0 || r.out != expected) && ++wrong <= 3)
            ADD_FAILURE() << "0860 reads " << HexText(code) << " as " << HexText(r.out) << " rc " << r.rc << ", uconv "
                          << HexText(expected);
    }
    std::vector<std::string> characters;
    IconvConverter utf8("UTF-8", "UTF-32BE");
    for (uint32_t c = 0x20; c <= 0xFFFF; ++c)
        if ((c < 0xD800 || c > 0xDFFF) && !OwnMeaning("", c))
            characters.push_back(utf8(std::string{0, 0, static_cast<char>(c >> 8), static_cast<char>(c)}));
    const std::vector<std::string> written = UconvLines("UTF-8", "ibm-838", characters, '\n', '\x25');
    ASSERT_EQ(written.size(), characters.size());
    int writes = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string expected = written[i].size() == 1 ? written[i] : ""; // else uconv's escape text
        writes += expected.empty() ? 0 : 1;
        const Converted w = Convert(write, characters[i], 16);
        if ((expected.empty() ? w.rc == 0 : w.rc != 0 || w.out != expected) && ++wrong <= 3)
            ADD_FAILURE() << "0860 writes " << HexText(characters[i]) << " as " << HexText(w.out) << " rc " << w.rc
                          << ", uconv " << HexText(written[i]);
    }
    int alike = 0;
    EXPECT_EQ(RoundTripFailures(thai, &alike), 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(writes, 150);
}

// 1180 is Latin-1 for Western and Eastern Europe: the letters of the
// Eastern European pages that Latin-1 lacks are written as iconv
// transliterates them into Latin-1, and the others are not convertible.
TEST_F(PeerPages, EasternEuropeanLettersInLatinOne) {
    // iconv transliterates by the rules of the thread's locale: C.UTF-8's.
    const locale_t utf8Locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8Locale, locale_t(nullptr));
    const locale_t previous = uselocale(utf8Locale);
    rscpCObj_t write = Object("4110", "1180", 0, 0);
    IconvConverter latin1("ISO-8859-1", "UTF-8");
    IconvConverter transliterated("ISO-8859-1//TRANSLIT", "UTF-8");
    int written = 0;
    for (const char *page : {"ISO-8859-2", "CP1250", "IBM870"}) {
        IconvConverter utf8("UTF-8", page);
        for (int b = 0x21; b < 256; ++b) {
            const std::string c = utf8(std::string(1, static_cast<char>(b)));
            if (c.empty() || !latin1(c).empty())
                continue;
            const std::string expected = transliterated(c);
            const Converted r = Convert(write, c, 8);
            if (expected.size() == 1 && expected != "?") {
                EXPECT_EQ(r.rc, 0u) << page << " " << HexText(c);
                EXPECT_EQ(HexText(r.out), HexText(expected)) << page << " " << HexText(c);
                ++written;
            } else {
                EXPECT_EQ(r.rc, RSCPENOCONV) << page << " " << HexText(c);
            }
        }
    }
    uselocale(previous);
    freelocale(utf8Locale);
    EXPECT_GT(written, 50);
}

// Little-endian Unicode input, where the icon introducer's first byte FD is
// also the low byte of every U+xxFD and its first two bytes FD F8 those of
// every U+xF8FD: each character of the Basic Multilingual Plane, and above
// it every U+xxxxFD and a sample of the rest, own characters on and off,
// reaches GB18030 as iconv writes it, or is refused as iconv refuses it.
TEST_F(PeerPages, LittleEndianUnicodeToGb18030AsIconv) {
    const struct Form {
        const char *codePage, *peer;
        uint32_t last;
    } forms[] = {{"4101", "UCS-2LE", 0xFFFF}, {"4103", "UTF-16LE", 0x10FFFF}, {"4105", "UTF-32LE", 0x10FFFF}};
    std::vector<uint32_t> characters;
    for (uint32_t c = 0x20; c <= 0xFFFF; ++c)
        characters.push_back(c);
    for (uint32_t c = 0x100FD; c <= 0x10FFFF; c += 0x100)
        characters.push_back(c);
    for (uint32_t c = 0x10000; c <= 0x10FFFF; c += 61)
        characters.push_back(c);
    IconvConverter gb("GB18030", "UTF-32BE");
    for (const Form &f : forms) {
        IconvConverter unicode(f.peer, "UTF-32BE");
        for (uint32_t ownCh : {0u, 1u}) {
            rscpCObj_t o = Object(f.codePage, "8401", 0, 0, 0, 1, ownCh);
            int wrong = 0;
            for (uint32_t c : characters) {
                if (c > f.last || (c >= 0xD800 && c <= 0xDFFF) || OwnMeaning("", c))
                    continue;
                const std::string c4{0, static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
                const Converted r = Convert(o, unicode(c4), 8);
                const std::string expected = gb(c4); // "" where iconv refuses too
                if ((expected.empty() ? r.rc == 0 : r.rc != 0 || r.out != expected) && ++wrong <= 3)
                    ADD_FAILURE() << f.codePage << " own characters " << ownCh << " U+" << std::hex << c << ": "
                                  << HexText(r.out) << " rc " << std::dec << r.rc << ", iconv " << HexText(gb(c4));
            }
            EXPECT_EQ(wrong, 0) << f.codePage << " own characters " << ownCh;
        }
    }
}

} // namespace

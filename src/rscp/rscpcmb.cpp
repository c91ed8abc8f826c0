// rscpcmb.cpp - the engine's multi-byte table methods: mbconv_tab (and
// mbconv_2022tab) between double-byte code pages, mbget_tab from a
// double-byte, UTF-16 or GOF input into the output's internal numbers.
//
// Both look at every input character by its encoding family first.  A
// double-byte character that the library converts by rule -- a copy within
// its family, the Japanese arithmetic, a GOF escape, an internal number --
// needs no table; anything else goes through the T1 walk and output step of
// the table method.  A Japanese text function hands back what it consumed
// and wrote, and the method goes on behind exactly that.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "rscp/rscpc_internal.h"
#include "rscp/rscperr.h"
#include "rscp/rscpicon.h"
#include "rscp/rscpjis.h"
#include "rscp/rscpjstr.h"
#include "rscp/rscpmblen.h"

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpcmb.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;

// Encoding families (NLS majors).
constexpr uint32_t kEuc = 1;
constexpr uint32_t kJis = 2;
constexpr uint32_t kSjis = 3;
constexpr uint32_t kTrad = 4;
constexpr uint32_t kGbk = 5;
constexpr uint32_t kKorea = 6;
constexpr uint32_t kHkPua = 7;
constexpr uint32_t kHkU31 = 8;
constexpr uint32_t kUtf16Big = 13;
constexpr uint32_t kQor16 = 19;
constexpr uint32_t kGofA = 20;
constexpr uint32_t kGofE = 21;
constexpr uint32_t kGb2312 = 25;
constexpr uint32_t kSjisL1 = 30;
constexpr uint32_t kTradL1 = 34;
constexpr uint32_t kSimplL1 = 35;
constexpr uint32_t kKoreaL1 = 36;
constexpr uint32_t kAsian = 39;

constexpr uint32_t kMbget = 8;
constexpr uint32_t kLMbget = 9;
constexpr uint32_t kMbconv2022 = 42;

constexpr unsigned char kEsc = 0x1B;

bool In(uint32_t v, std::initializer_list<uint32_t> set) {
    for (uint32_t x : set)
        if (x == v)
            return true;
    return false;
}
bool Range(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }
bool Gof(uint32_t major) { return major == kGofA || major == kGofE; }

// --- double-byte characters --------------------------------------------------

bool Level1Pair(unsigned char b0, unsigned char b1) {
    return Range(b0, 0x81, 0x9F) && (Range(b1, 0x40, 0x7E) || Range(b1, 0x80, 0xFC));
}
bool SjisPair(unsigned char b0, unsigned char b1) {
    return (Range(b0, 0x81, 0x9F) || b0 >= 0xE0) && (Range(b1, 0x40, 0x7E) || b1 >= 0x80);
}
bool EucByte(unsigned char b) { return Range(b, 0xA1, 0xFE); }
bool EucPair(unsigned char b0, unsigned char b1) { return (b0 == 0x8E || b0 > 0xA0) && EucByte(b1); }
bool WidePair(unsigned char b0, unsigned char b1) { return b0 > 0x80 && b1 > 0x3F; }
bool Gb2312Pair(unsigned char b0, unsigned char b1) { return b0 > 0xA0 && b1 > 0xA0; }

bool DoubleByteFamily(uint32_t major) {
    return In(major, {kEuc, kSjis, kTrad, kGbk, kKorea, kHkPua, kHkU31, kGb2312, kSjisL1, kTradL1, kSimplL1, kKoreaL1,
                      kAsian});
}

// What a pair is in a family: a level-1 Shift-JIS character of a combined
// page, a character of the family's own (the second family of a combined
// page), or neither.
enum class Pair { None, Level1, Own };

Pair PairOf(uint32_t major, unsigned char b0, unsigned char b1) {
    const auto own = [](bool yes) { return yes ? Pair::Own : Pair::None; };
    if (In(major, {kSjisL1, kTradL1, kSimplL1, kKoreaL1, kAsian}) && Level1Pair(b0, b1))
        return Pair::Level1;
    switch (major) {
    case kSjis:
        return own(SjisPair(b0, b1));
    case kEuc:
        return own(EucPair(b0, b1));
    case kGb2312:
    case kSimplL1:
        return own(Gb2312Pair(b0, b1));
    case kTradL1:
        return own(b0 >= 0xA0 && WidePair(b0, b1));
    case kSjisL1:
        return Pair::None;
    default: // 4 to 8, 36, 39
        return own(WidePair(b0, b1));
    }
}

// A last input byte that could begin a double-byte character of the family.
bool MayLead(uint32_t major, unsigned char b) {
    switch (major) {
    case kSjis:
        return Range(b, 0x81, 0x9F) || b >= 0xE0;
    case kEuc:
        return b == 0x8E || b == 0x8F || b > 0xA0;
    case kKorea:
        return b > 0x9F;
    case kGb2312:
        return b > 0xA0;
    case kSjisL1:
        return Range(b, 0x81, 0x9F);
    case kTradL1:
        return Range(b, 0x81, 0x9F) || b >= 0xA0;
    case kSimplL1:
        return Range(b, 0x81, 0x9F) || b > 0xA0;
    default:
        return b > 0x80;
    }
}

// --- GOF escapes ---------------------------------------------------------------

struct Letter {
    char ascii;
    unsigned char ebcdic;
    uint32_t family;
    int bytes;
};

const Letter kLetters[] = {{'J', 0xD1, kSjis, 2},  {'M', 0xD4, kTrad, 2}, {'C', 0xC3, kGbk, 2}, {'K', 0xD2, kKorea, 2},
                           {'H', 0xC8, kHkPua, 2}, {'E', 0xC5, kEuc, 2},  {'e', 0x85, kEuc, 3}, {'j', 0x91, kJis, 2},
                           {'s', 0xA2, kJis, 2},   {'k', 0x92, kJis, 1},  {'u', 0xA4, 10, 2},   {'U', 0xE4, 11, 4}};

const Letter *LetterOf(unsigned char b, bool ebcdic) {
    for (const Letter &l : kLetters)
        if ((ebcdic ? l.ebcdic : static_cast<unsigned char>(l.ascii)) == b)
            return &l;
    return nullptr;
}

unsigned char HexDigit(unsigned v, bool ebcdic) {
    if (v < 10)
        return static_cast<unsigned char>((ebcdic ? 0xF0 : '0') + v);
    return static_cast<unsigned char>((ebcdic ? 0xC1 : 'A') + v - 10);
}

// The value of a digit of the form, -1 for none (hex: with A to F).
int DigitValue(unsigned char b, bool ebcdic, bool hex) {
    const unsigned char zero = ebcdic ? 0xF0 : '0';
    const unsigned char a = ebcdic ? 0xC1 : 'A';
    if (b >= zero && b <= zero + 9)
        return b - zero;
    if (hex && b >= a && b <= a + 5)
        return b - a + 10;
    return -1;
}

// The escape letter of a family's character in a GOF page; for the
// combined page of all families the language decides.  0 for none.
char GofLetter(const rscpCObj_t &o, uint32_t family, int bytes) {
    switch (family) {
    case kEuc:
        return bytes == 3 ? 'e' : 'E';
    case kSjis:
    case kSjisL1:
        return 'J';
    case kTrad:
    case kTradL1:
        return 'M';
    case kGbk:
    case kGb2312:
    case kSimplL1:
        return 'C';
    case kKorea:
    case kKoreaL1:
        return 'K';
    case kHkPua:
    case kHkU31:
        return 'H';
    case kAsian:
        return o.langu_dep_in_major == kAsian ? 0 : GofLetter(o, o.langu_dep_in_major, bytes);
    default:
        return 0;
    }
}

// --- one call ------------------------------------------------------------------

// What became of the character at the character start.
enum class Step {
    Done,      // converted; c.read stands behind it
    Walk,      // to the T1 walk
    WalkUnit2, // to the T1 walk, broken bytes skipped by two
    Exit       // the call left by an exit
};

struct Mb {
    rscpConvCall_t &c;
    rscpCObj_t *o;
    const uint16_t *t2;
    uint32_t walkFrom; // the T1 table where a walk starts; 0 until known
    rscpReturnCode_t result;
};

// Bytes written here are no designation of the output tables: the next
// character of the tables writes its own shift sequence instead of
// joining the one it wrote last.
void EndOutputDesignation(rscpCObj_t *o) { rscpCSet2022(o, true, rscpCOut2022Set(o), 0); }

Step Leave(Mb &m, rscpReturnCode_t rc) {
    m.result = rc;
    return Step::Exit;
}

Step Full(Mb &m) { return Leave(m, rscpIExitFull(m.c)); }
Step Cut(Mb &m) { return Leave(m, rscpIExitEndsInside(m.c)); }

// n bytes out when they fit, else the output-full exit.
Step Put(Mb &m, const unsigned char *bytes, long n, long consumed) {
    rscpConvCall_t &c = m.c;
    if (c.outEnd - c.out < n)
        return Full(m);
    std::memcpy(c.out, bytes, static_cast<std::size_t>(n));
    c.out += n;
    c.read = c.charStart + consumed;
    EndOutputDesignation(m.o);
    return Step::Done;
}

Step Copy(Mb &m, long n) { return Put(m, m.c.charStart, n, n); }

// The copy of a character that has no conversion: one substitution.
Step CopyUnconverted(Mb &m, long n) {
    const Step s = Copy(m, n);
    if (s == Step::Done)
        ++m.o->noof_subst;
    return s;
}

bool CopyWanted(const rscpCObj_t &o) { return o.use_1_copy || h_mbc_copy == 1; }

// The first byte alone has no conversion: substituted, copied or reported.
Step FirstByteUnconvertible(Mb &m) {
    rscpConvCall_t &c = m.c;
    const unsigned char *next = c.charStart + 1;
    rscpReturnCode_t rc = 0;
    const rscpOutcome_t outcome =
        rscpISkipBroken(m.o, &c.out, c.outEnd, c.charStart, c.charStart + 1, c.inEnd, 1, &next, &rc);
    return rscpIFollowOutcome(c, outcome, rc, next, c.charStart + 1, &m.result) ? Step::Done : Step::Exit;
}

// The escape of a foreign double-byte character in the output's GOF form.
Step Escape(Mb &m, char letter, int bytes) {
    const bool ebcdic = m.o->out_major == kGofE;
    unsigned char text[2 + 2 * 3];
    text[0] = ebcdic ? 0x5F : '^';
    text[1] = ebcdic ? LetterOf(static_cast<unsigned char>(letter), false)->ebcdic : static_cast<unsigned char>(letter);
    for (int i = 0; i < bytes; ++i) {
        text[2 + 2 * i] = HexDigit(m.c.charStart[i] >> 4, ebcdic);
        text[3 + 2 * i] = HexDigit(m.c.charStart[i] & 15u, ebcdic);
    }
    return Put(m, text, 2 + 2 * bytes, bytes);
}

// A conversion the library does not have: recorded, and the tables decide.
Step NotImplemented(const char *text, const char *family, int location) {
    rscpIReport(kIdent, RSCPENOCONV, kAllMask, location, __LINE__, text, "F2K", family, "... ");
    return Step::Walk;
}

// The method goes on behind what a Japanese text function consumed and
// wrote.  A function that stopped with input left (a full output) ends
// the call with "F42".
Step Taken(Mb &m, int rc, int32_t written, int32_t consumed, int location) {
    rscpConvCall_t &c = m.c;
    c.out += written;
    c.read = c.charStart + consumed;
    if (written > 0)
        EndOutputDesignation(m.o);
    if (rc != 0) {
        c.charStart = c.read;
        return Leave(m, rscpIExitError(c, rscpIReport(kIdent, RSCPETOOLONG, kAllMask, location, __LINE__,
                                                      "char code too long", "F42")));
    }
    return consumed > 0 ? Step::Done : Step::Walk;
}

// A Japanese text function over length input bytes from the character start.
template <typename Fn> Step ByFunction(Mb &m, Fn convert, long length, int location) {
    rscpConvCall_t &c = m.c;
    int32_t written = static_cast<int32_t>(c.outEnd - c.out);
    int32_t consumed = static_cast<int32_t>(length);
    const int rc = convert(c.out, &written, c.charStart, &consumed);
    return Taken(m, rc, written, consumed, location);
}

// The bytes of the run of pairs from the character start that are all of
// one kind.
long RunOf(const Mb &m, uint32_t major, Pair kind) {
    const unsigned char *p = m.c.charStart;
    const long left = m.c.inEnd - p;
    long run = 0;
    while (left - run >= 2 && PairOf(major, p[run], p[run + 1]) == kind)
        run += 2;
    return run;
}

// The leading run of Shift-JIS pairs (of level 1 only on a combined page)
// in the JIS-like form of the output code page.
Step ToJisForm(Mb &m, bool levelOne, int location) {
    const char *page = m.o->outcode;
    const auto convert = [page, levelOne](unsigned char *o, int32_t *n, const unsigned char *i, int32_t *l) {
        return (levelOne ? nls_str_sjisl1_some_jis : nls_str_sjis_some_jis)(o, n, i, l, page);
    };
    return ByFunction(m, convert, m.c.inEnd - m.c.charStart, location);
}

// --- mbconv_tab ------------------------------------------------------------------

Step FromEuc(Mb &m) {
    const unsigned char *p = m.c.charStart;
    const long left = m.c.inEnd - p;
    int bytes = 2;
    if (p[0] == 0x8F) { // single shift 3: a three-byte character
        if (left < 3)
            return left == 1 || EucByte(p[1]) ? Cut(m) : Step::Walk;
        if (!EucByte(p[1]) || !EucByte(p[2]))
            return Step::Walk;
        bytes = 3;
    } else if (left < 2) {
        return MayLead(kEuc, p[0]) ? Cut(m) : Step::Walk;
    } else if (!EucPair(p[0], p[1])) {
        return Step::Walk;
    }
    const uint32_t out = m.o->out_major;
    if (out == kEuc)
        return Copy(m, bytes);
    if (Gof(out))
        return Escape(m, GofLetter(*m.o, kEuc, bytes), bytes);
    if (bytes == 2) {
        if (out == kJis)
            return ByFunction(m, nls_str_euc_jis, RunOf(m, kEuc, Pair::Own), 120);
        if (out == kSjis || out == kQor16)
            return ByFunction(m, nls_str_euc_sjis, RunOf(m, kEuc, Pair::Own), 120);
        if (In(out, {kSjisL1, kTradL1, kSimplL1, kKoreaL1, kAsian}) && Range(p[0], 0xA1, 0xD0)) {
            const Step s = Copy(m, 2);
            if (s == Step::Done)
                nls_euc_sjisl1(m.c.out - 2, m.c.out - 1);
            return s;
        }
    }
    if (CopyWanted(*m.o))
        return CopyUnconverted(m, bytes);
    return NotImplemented("from EUC to .. (not impl)", "EUC ", 128);
}

Step FromSjis(Mb &m) {
    const unsigned char *p = m.c.charStart;
    const uint32_t out = m.o->out_major;
    if (out == kSjis || out == kAsian)
        return Copy(m, 2);
    if (In(out, {kSjisL1, kTradL1, kSimplL1, kKoreaL1})) {
        if (Level1Pair(p[0], p[1]))
            return Copy(m, 2);
        return CopyWanted(*m.o) ? CopyUnconverted(m, 2) : Step::WalkUnit2;
    }
    if (Gof(out))
        return Escape(m, 'J', 2);
    if (out == kJis)
        return ToJisForm(m, false, 122);
    if (out == kEuc)
        return ByFunction(m, nls_str_sjis_euc, RunOf(m, kSjis, Pair::Own), 122);
    return CopyWanted(*m.o) ? CopyUnconverted(m, 1) : Step::Walk;
}

// The families whose pairs are all copied: traditional Chinese, GBK,
// Korean, Hong Kong, GB 2312.
Step FromWide(Mb &m, uint32_t major) {
    const unsigned char b0 = m.c.charStart[0], b1 = m.c.charStart[1];
    const uint32_t out = m.o->out_major;
    bool same = false;
    switch (major) {
    case kTrad:
        same = out == kTrad || (In(out, {kTradL1, kAsian}) && b0 > 0x9F);
        break;
    case kGbk:
        same = out == kGbk || (In(out, {kGb2312, kSimplL1, kAsian}) && Gb2312Pair(b0, b1));
        break;
    case kKorea:
        same = In(out, {kKorea, kKoreaL1, kAsian});
        break;
    case kGb2312:
        same = In(out, {kGb2312, kSimplL1, kAsian});
        break;
    default: // Hong Kong
        same = In(out, {kTrad, kHkPua});
        break;
    }
    if (same)
        return Copy(m, 2);
    if (Gof(out))
        return Escape(m, GofLetter(*m.o, major, 2), 2);
    return CopyWanted(*m.o) ? CopyUnconverted(m, 1) : Step::Walk;
}

// The output families that take the second family of a combined page.
bool SecondFamilyOutput(uint32_t major, uint32_t out) {
    switch (major) {
    case kTradL1:
        return out == kTrad;
    case kSimplL1:
        return In(out, {kGbk, kGb2312});
    case kKoreaL1:
        return out == kKorea;
    default: // the page of all families
        return In(out, {kTrad, kGbk, kKorea, kHkPua, kGb2312});
    }
}

// Combined pages: level-1 Shift-JIS beside a second family.
Step FromCombined(Mb &m, uint32_t major, Pair pair) {
    const unsigned char *p = m.c.charStart;
    const uint32_t out = m.o->out_major;
    if (pair == Pair::Level1) {
        if (In(out, {kSjis, kSjisL1, kTradL1, kSimplL1, kKoreaL1, kAsian}))
            return Copy(m, 2);
        if (Gof(out))
            return Escape(m, 'J', 2);
        if (out == kJis)
            return ToJisForm(m, true, 125);
        if (out == kEuc)
            return ByFunction(m, nls_str_o_sjisl1_euc, RunOf(m, major, Pair::Level1), 152);
    } else {
        if (SecondFamilyOutput(major, out) || out == kAsian || out == major)
            return Copy(m, 2);
        if (out == kSjis && Range(p[0], 0xA1, 0xDF))
            return FirstByteUnconvertible(m);
        const char letter = Gof(out) ? GofLetter(*m.o, major, 2) : 0;
        if (letter != 0)
            return Escape(m, letter, 2);
    }
    return CopyWanted(*m.o) ? CopyUnconverted(m, 2) : Step::WalkUnit2;
}

// Where a JIS reader that stopped after consumed bytes stood in a
// double-byte run: the start of the shift sequence that opened it, else -1.
// The readers begin every call in single-byte mode, so a call resumed
// inside a run must resume at its shift sequence.
long OpenRunStart(const unsigned char *in, long consumed) {
    long i = 0, start = -1;
    while (i < consumed) {
        if (in[i] == kEsc && consumed - i >= 3 && (in[i + 1] == 0x24 || in[i + 1] == 0x28)) {
            if (in[i + 1] == 0x24 && in[i + 2] == 0x42) {
                start = i;
                i += 3;
                continue;
            }
            if (in[i + 1] == 0x28 && (in[i + 2] == 0x42 || in[i + 2] == 0x4A)) {
                start = -1;
                i += 3;
                continue;
            }
        }
        i += in[i] >= 0x20 && start >= 0 && consumed - i >= 2 ? 2 : 1;
    }
    return start;
}

using JisReader = int (*)(unsigned char *, int32_t *, const unsigned char *, int32_t *);

// The whole rest of a JIS input through one reader.
Step FromJis(Mb &m) {
    const uint32_t out = m.o->out_major;
    JisReader read = nullptr;
    if (In(out, {kSjisL1, kTradL1, kSimplL1, kKoreaL1}))
        read = nls_str_jis_sjisl1;
    else if (out == kSjis || out == kAsian)
        read = nls_str_jis_sjis;
    else if (out == kEuc)
        read = nls_str_jis_euc;
    else
        return NotImplemented("from JIS to non SJIS (not impl)", "JIS ", 127);
    rscpConvCall_t &c = m.c;
    const int32_t room = static_cast<int32_t>(c.outEnd - c.out);
    int32_t written = room;
    int32_t consumed = static_cast<int32_t>(c.inEnd - c.charStart);
    const int rc = read(c.out, &written, c.charStart, &consumed);
    // Stopped by a full output inside a double-byte run: the call ends
    // before the run's shift sequence, with the output of what came before
    // it, so that the next call reads the run in its mode.
    const long open = rc != 0 ? OpenRunStart(c.charStart, consumed) : -1;
    if (open >= 0) {
        written = room;
        consumed = static_cast<int32_t>(open);
        read(c.out, &written, c.charStart, &consumed);
    }
    return Taken(m, rc, written, consumed, 121);
}

Step MbconvChar(Mb &m) {
    const unsigned char *p = m.c.charStart;
    const long left = m.c.inEnd - p;
    uint32_t major = m.o->in_major;
    if (major == kQor16) {
        if (p[0] < 0x20 || !In(m.o->active_major, {1, 2, 3, 4, 5, 6, 7, 20, 21, 25, 30, 34, 35, 36, 39}))
            return Step::Walk;
        major = m.o->active_major;
    }
    if (major == kJis)
        return FromJis(m);
    if (Gof(major)) {
        if (p[0] != (major == kGofA ? '^' : 0x5F))
            return Step::Walk;
        if (left <= 5)
            return Cut(m);
        if (m.o->out_major == major)
            return Copy(m, 6);
        return major == kGofA ? NotImplemented("from GOF_A to .. (not impl)", "GOFa", 123)
                              : NotImplemented("from GOF_E to .. (not impl)", "GOFe", 124);
    }
    if (!DoubleByteFamily(major))
        return Step::Walk;
    if (major == kEuc)
        return FromEuc(m);
    if (left < 2)
        return MayLead(major, p[0]) ? Cut(m) : Step::Walk;
    const Pair pair = PairOf(major, p[0], p[1]);
    if (pair == Pair::None)
        return Step::Walk;
    if (major == kSjis)
        return FromSjis(m);
    if (In(major, {kTrad, kGbk, kKorea, kHkPua, kHkU31, kGb2312}))
        return FromWide(m, major);
    return FromCombined(m, major, pair);
}

// --- mbget_tab ---------------------------------------------------------------------

Step Encoded(Mb &m, rscpReturnCode_t rc, long consumed) {
    if (rc != 0)
        return Leave(m, rscpIExitError(m.c, rc));
    m.c.read = m.c.charStart + consumed;
    return Step::Done;
}

Step Scalar(Mb &m, uint32_t scalar, long consumed) {
    rscpReturnCode_t rc = 0;
    if (!rscpIEncode(m.c, scalar, true, &rc))
        return Leave(m, rc);
    m.c.read = m.c.charStart + consumed;
    return Step::Done;
}

Step Utf16Get(Mb &m) {
    const unsigned char *p = m.c.charStart;
    const long left = m.c.inEnd - p;
    const uint32_t u = static_cast<uint32_t>(p[0]) << 8 | p[1];
    // The high surrogates from DB81 on (those of the private-use planes) are
    // written as they are, like any other unit.
    if (u >= 0xD800 && u <= 0xDB80 && left >= 4 && (p[2] & 0xFC) == 0xDC) {
        const uint32_t low = static_cast<uint32_t>(p[2]) << 8 | p[3];
        return Scalar(m, 0x10000 + (u - 0xD800) * 1024 + (low - 0xDC00), 4);
    }
    if (u == rscpIcon2Intro) {
        long length = 2;
        const uint32_t scalar = rscpIIconScalar(p, left, true, &length);
        return Scalar(m, scalar, length);
    }
    if (u >= 0xE000 && u <= 0xF8FF)
        return Step::Walk;
    return Scalar(m, u, 2);
}

// "#" and three digits or "@" and four: an internal number.  "^", a
// letter and two hexadecimal digits per byte: a character of the letter's
// family, written as it is when that is the output's, else unconvertible.
Step GofGet(Mb &m, bool ebcdic) {
    rscpConvCall_t &c = m.c;
    rscpCObj_t *o = m.o;
    const unsigned char *p = c.charStart;
    const long left = c.inEnd - p;
    const unsigned char hash = ebcdic ? 0x7B : '#', at = ebcdic ? 0xB5 : '@', caret = ebcdic ? 0x5F : '^';
    if (p[0] == hash || p[0] == at) {
        const int digits = p[0] == hash ? 3 : 4;
        if (left < 1 + digits)
            return Cut(m);
        unsigned number = 0;
        for (int i = 1; i <= digits; ++i) {
            const int d = DigitValue(p[i], ebcdic, false);
            if (d < 0)
                return FirstByteUnconvertible(m);
            number = number * 10 + static_cast<unsigned>(d);
        }
        return Encoded(m, rscpCEncodeQor(o, &c.out, c.outEnd, static_cast<uint16_t>(number)), 1 + digits);
    }
    if (p[0] != caret)
        return Step::Walk;
    if (left < 2)
        return Cut(m);
    const Letter *letter = LetterOf(p[1], ebcdic);
    if (letter == nullptr)
        return FirstByteUnconvertible(m);
    const long length = 2 + 2 * letter->bytes;
    if (left < length)
        return Cut(m);
    unsigned char bytes[4];
    bool digits = true;
    for (int i = 0; i < letter->bytes; ++i) {
        const int high = DigitValue(p[2 + 2 * i], ebcdic, true), low = DigitValue(p[3 + 2 * i], ebcdic, true);
        digits = digits && high >= 0 && low >= 0;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    if (digits && letter->family == o->out_major)
        return Put(m, bytes, letter->bytes, length);
    if (o->use_c_subst) {
        if (Scalar(m, o->subst_code_U4, length) == Step::Exit)
            return Step::Exit;
        ++o->noof_subst;
        return Step::Done;
    }
    if (o->use_1_copy)
        return CopyUnconverted(m, 2);
    c.read = p + length;
    return Leave(m, rscpIExitNotConvertable(c));
}

Step MbgetChar(Mb &m) {
    rscpConvCall_t &c = m.c;
    rscpCObj_t *o = m.o;
    const unsigned char *p = c.charStart;
    const long left = c.inEnd - p;
    const int32_t n = rscpFastLengthOf1stChar(p, static_cast<int32_t>(left), o->in_major);
    if (n > left)
        return Cut(m);
    if (n == 0) {
        c.read = p;
        return Leave(m, rscpIExitBroken(c));
    }
    if (n == 1)
        return Step::Walk;
    const uint32_t family = o->langu_dep_in_major;
    switch (family) {
    case kUtf16Big:
        return Utf16Get(m);
    case kGofA:
    case kGofE:
        return GofGet(m, family == kGofE);
    case kSjis:
    case kTrad:
    case kGbk:
    case kKorea:
    case kHkPua:
    case kGb2312:
    case kSjisL1:
    case kTradL1:
    case kSimplL1:
    case kKoreaL1: {
        const bool pair = family == kSjis ? SjisPair(p[0], p[1]) : PairOf(family, p[0], p[1]) != Pair::None;
        if (!pair) {
            c.read = p + n;
            return Leave(m, rscpIExitNotConvertable(c));
        }
        return Encoded(m, rscpCEncodeQor(o, &c.out, c.outEnd, static_cast<uint16_t>(p[0] << 8 | p[1])), 2);
    }
    default:
        rscpIMultiByteProblem(*o, __LINE__);
    }
}

// The T1 walk of one character; mbconv_2022tab starts it where the root
// table's entry for the first state links to.
Step Walk(Mb &m, int unit) {
    if (m.walkFrom == 0 && !rscpI2022StartTable(m.c, 0, 253, &m.walkFrom, &m.result))
        return Step::Exit;
    if (!rscpIConvertChar(m.c, m.t2, rscpIReadChar(m.o, m.walkFrom, m.c.charStart, m.c.inEnd), unit, &m.result))
        return Step::Exit;
    return Step::Done;
}

} // namespace

rscpReturnCode_t rscpIConvertMb(rscpConvCall_t &c) {
    rscpCObj_t *o = c.object;
    Mb m{c, o, rscpT2(o->out_no), o->method == kMbconv2022 ? 0 : o->in_no, 0};
    const bool get = o->method == kMbget || o->method == kLMbget;
    c.read = c.charStart;
    while (c.charStart < c.inEnd) {
        Step s = get ? MbgetChar(m) : MbconvChar(m);
        if (s == Step::Walk || s == Step::WalkUnit2)
            s = Walk(m, s == Step::WalkUnit2 ? 2 : 0);
        if (s == Step::Exit)
            return m.result;
        c.charStart = c.read;
    }
    return rscpIExitSuccess(c, true);
}

// rscpcact.cpp - activation: loading both sides, the F1 tables, the method
// table and the language resolution.
#include "rscp/rscpcact.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "rscp/rscpcnam.h"
#include "rscp/rscpcoc.h"
#include "rscp/rscpcp.h"
#include "rscp/rscperr.h"
#include "rscp/rscpf1.h"
#include "rscp/rscphook.h"
#include "rscp/rscplc.h"
#include "rscp/rscpt1sc.h"
#include "rscp/rscptrace.h"
#include "text/rfbfmt.h"

// Readies a converter object: finds the records of its code pages, has missing tables built in the
// shared area, picks the method from the two code families and swaps language-dependent pages for
// concrete ones. Activate first tries the ways out that need no tables, then takes the semaphore
// and loops over loading and choosing. The loop starts again after an overflow or when Choose
// resolved another page. The mode value tells what is held, 1 the semaphore and 2 the write
// permission with it, and Release has to undo exactly that before returning.
uint32_t h_last_NLS_to_4000 = 0;

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpcact.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr uint32_t kMajors = 40; // keys in_major x 56 + out_major up to 2223
constexpr uint32_t kDesignations = 0x3FF;

// Methods.
constexpr uint32_t kUnknown = 0;
constexpr uint32_t kDirect = 2;
constexpr uint32_t kTab = 4;
constexpr uint32_t kLTab = 5;
constexpr uint32_t kMbconv = 6;
constexpr uint32_t kLMbconv = 7;
constexpr uint32_t kMbget = 8;
constexpr uint32_t kMbtunnel = 10;
constexpr uint32_t kMbcopy = 11;
constexpr uint32_t kF1 = 12;
constexpr uint32_t kMbs16 = 27;
constexpr uint32_t k2022Tab = 41;
constexpr uint32_t kMbconv2022 = 42;

// Code families.
constexpr uint32_t SB = 0;
constexpr uint32_t EUC = 1;
constexpr uint32_t JIS = 2;
constexpr uint32_t SJIS = 3;
constexpr uint32_t HK_PUA = 7;
constexpr uint32_t HKU = 8;
constexpr uint32_t U2h = 10;
constexpr uint32_t U4h = 11;
constexpr uint32_t U8 = 12;
constexpr uint32_t U6h = 13;
constexpr uint32_t U2l = 14;
constexpr uint32_t U4l = 15;
constexpr uint32_t U6l = 16;
constexpr uint32_t Q16 = 19;
constexpr uint32_t GOFA = 20;
constexpr uint32_t GOFE = 21;
constexpr uint32_t B18 = 29;
constexpr uint32_t SJIS_L1 = 30;
constexpr uint32_t AU = 39;

bool In(uint32_t v, std::initializer_list<uint32_t> set) {
    for (uint32_t x : set)
        if (x == v)
            return true;
    return false;
}
bool DB(uint32_t m) { return In(m, {3, 4, 5, 6, 7, 25, 30, 34, 35, 36}); }
bool EJG(uint32_t m) { return In(m, {EUC, JIS, GOFA, GOFE}); }
bool GOF(uint32_t m) { return m == GOFA || m == GOFE; }
bool Unicode(uint32_t m) { return In(m, {U2h, U4h, U6h, U2l, U4l, U6l}); }
bool U24(uint32_t m) { return In(m, {U2h, U4h, U2l, U4l}); }

// Code page names are four bytes without a terminating zero, so they are compared by length and
// printed with a precision of 4.
bool Same(const char *a, const char *b) { return std::memcmp(a, b, 4) == 0; }

// The method table's answer: the method and what follows from the cell.
struct Choice {
    uint32_t method = kUnknown;
    bool unsupported = false;
    bool resolveIn = false;  // language resolution of the input
    bool resolveOut = false; // of the output
    // The other side's code page stays as given, and the language-dependent
    // input family is the input's own.
    bool keepOut = false;
    bool keepIn = false;
};

Choice Unsupported() {
    Choice c;
    c.unsupported = true;
    return c;
}

Choice Method(uint32_t method) {
    Choice c;
    c.method = method;
    return c;
}

// l_tab with the output resolved by the language when it is ambiguous,
// else with the input resolved when that is ambiguous; else tab.
Choice Ambiguous(const rscpCObj_t &o) {
    // The output is asked first, so when both sides are ambiguous only the output page is resolved
    // and the input page stays as given.
    Choice c = Method(kTab);
    if (o.out_ambiguous) {
        c.method = kLTab;
        c.resolveOut = true;
    } else if (o.in_ambiguous) {
        c.method = kLTab;
        c.resolveIn = c.keepOut = true;
    }
    return c;
}

// l_tab with the input resolved when it is ambiguous, else tab.
Choice InAmbiguous(const rscpCObj_t &o, bool keep) {
    // keep decides whether Choose pins the output page as given; it has effect even when the input
    // is not ambiguous.
    Choice c = Method(o.in_ambiguous ? kLTab : kTab);
    c.resolveIn = o.in_ambiguous;
    c.keepOut = keep;
    return c;
}

// l_tab with the output resolved when it is ambiguous, else tab.
Choice OutAmbiguous(const rscpCObj_t &o) {
    Choice c = Method(o.out_ambiguous ? kLTab : kTab);
    c.resolveOut = o.out_ambiguous;
    return c;
}

uint32_t TabL(const rscpCObj_t &o) { return o.in_ambiguous ? kLTab : kTab; }
uint32_t MbconvL(const rscpCObj_t &o) { return o.in_ambiguous ? kLMbconv : kMbconv; }

bool EqualMinor(const rscpCObj_t &o) { return o.in_minor == o.out_minor; }
bool Plain(const rscpCObj_t &o) { return EqualMinor(o) && !o.do_filter; }

// The input in UTF-16 to a code page that is no UTF-8.
Choice Utf16Rule(const rscpCObj_t &o, uint32_t out) {
    const bool big = o.in_major == U6h;
    uint32_t method;
    // A nonzero minor number needs table methods. Otherwise the two options decide: control codes
    // converted and no own characters give 33 or 35 by byte order, neither gives 37, and the
    // remaining combinations give 39. Methods 37 and 39 serve both orders because the engine reads
    // the order from in_major.
    if (o.in_minor != 0)
        method = big || GOF(out) ? kMbget : kTab;
    else if (o.ctrlcodes == 1 && o.ownCh == 0)
        method = big ? 33 : 35;
    else if (o.ctrlcodes == 0 && o.ownCh == 0)
        method = 37;
    else
        method = 39;
    Choice c = Method(method);
    // The numbering puts each l_ variant directly behind its base method: 4 becomes 5, 8 becomes
    // 9, 33 becomes 34 and 39 becomes 40. New base methods used here must keep that spacing.
    if (o.out_ambiguous && !Unicode(out) && !GOF(out)) {
        c.method = method + 1; // the l_ variant
        c.resolveOut = true;
    }
    return c;
}

Choice FromUnicode(const rscpCObj_t &o, uint32_t in, uint32_t out) {
    const bool big = in == U2h || in == U4h || in == U6h;
    const bool four = in == U4h || in == U4l;
    // UTF-16 input is settled completely in this block, so the code below deals only with the
    // UCS-2 and UCS-4 forms.
    if (in == U6h || in == U6l) {
        if (out == EUC || out == JIS)
            return Method(kTab);
        if (out == U8)
            return Method(EqualMinor(o) ? (big ? 22 : 21) : kTab);
        // Equal byte order is a plain copy and opposite order is method 25. A filter or differing
        // minor numbers rule both out, because these methods do not look at single characters
        // through tables.
        if (out == U6h || out == U6l)
            return Method(Plain(o) ? (out == in ? kDirect : 25) : kTab);
        if (U24(out))
            return Utf16Rule(o, out);
        if (GOF(out) || out == SB || DB(out) || out == HKU || out == Q16 || out == AU)
            return Utf16Rule(o, out);
        return Unsupported();
    }
    if (out == U8)
        return Method(EqualMinor(o) ? (four ? (big ? 18 : 17) : (big ? 14 : 13)) : kTab);
    // UCS-2 and UTF-16 outputs are treated alike here since both use two-byte units. From U2h to
    // U6l, for example, big is true and sameOrder false, which gives method 25.
    if (!four && (out == U2h || out == U6h || out == U2l || out == U6l)) {
        const bool sameOrder = (out == U2h || out == U6h) == big;
        return Method(Plain(o) ? (sameOrder ? kDirect : 25) : kTab);
    }
    if (four && (out == U4h || out == U4l))
        return Method(Plain(o) ? ((out == U4h) == big ? kDirect : 26) : kTab);
    if (out == EUC || out == JIS || GOF(out))
        return Method(kTab);
    if (out == SB || DB(out) || out == AU || out == Q16 || Unicode(out))
        return OutAmbiguous(o);
    return Unsupported();
}

// sevenBit: the input is the 7-bit page (flag bit 12).
Choice ChooseMethod(const rscpCObj_t &o, bool sevenBit) {
    // The order of the tests is part of the table. The B18 and HKU rules stand before the blocks
    // by input family and override them, and a block that is entered returns for each output, so a
    // later block never sees its inputs.
    const uint32_t in = o.in_major;
    const uint32_t out = o.out_major;
    if (in >= kMajors || out >= kMajors)
        return Unsupported();
    if (out == B18 || in == B18)
        return Ambiguous(o);
    // UTF-16 input to HKU is left out here because FromUnicode has its own rule for that pair.
    if (out == HKU && in != U6h && in != U6l)
        return Ambiguous(o);
    if (in == HKU)
        return Ambiguous(o);
    if (in == SB) {
        if (out == SB || EJG(out) || DB(out) || out == Q16 || out == AU)
            return Method(kTab);
        // Only the 7-bit page may use the methods without tables, and only when control codes
        // convert. With ctrlcodes other than 1 the pair goes through tables like other single-byte
        // input.
        if ((out == U6h || out == U6l) && sevenBit && o.ctrlcodes == 1)
            return Method(out == U6h ? 49 : 48);
        if (In(out, {U2h, U4h, U8, U2l, U4l, U6h, U6l}))
            return InAmbiguous(o, true);
        return Unsupported();
    }
    if (EJG(in)) {
        if (out == SB)
            return Method(kMbtunnel);
        if (out == EUC || out == JIS)
            return Method(MbconvL(o));
        if (out == Q16)
            return Method(kMbcopy);
        // JIS input differs from the other families of this block: several outputs take mbconv
        // whatever the ambiguity, and Unicode outputs take l_tab.
        if (in == JIS) {
            if (In(out, {SJIS, GOFA, GOFE, SJIS_L1, 34, 35, 36, AU}))
                return Method(kMbconv);
            if (In(out, {4, 5, 6, HK_PUA, 25}))
                return Method(TabL(o));
            if (Unicode(out) || out == U8)
                return Method(kLTab);
            return Unsupported();
        }
        if (DB(out) || GOF(out) || out == AU)
            return Method(TabL(o));
        if (out == U8)
            return in == EUC ? Method(kTab) : Method(kUnknown);
        if (Unicode(out))
            return Method(kLTab);
        return Unsupported();
    }
    if (DB(in)) {
        if (out == SB)
            return Method(kTab);
        if (out == EUC || out == JIS)
            return Method(MbconvL(o));
        if (DB(out) || GOF(out))
            return Method(TabL(o));
        // The output page is pinned for the Unicode forms but not for UTF-8, which is why the
        // second argument depends on out.
        if (Unicode(out) || out == U8)
            return InAmbiguous(o, out != U8);
        if (out == Q16)
            return Method(kMbcopy);
        if (out == AU)
            return Method(o.out_ambiguous ? kMbconv : o.in_ambiguous ? kLTab : kTab);
        return Unsupported();
    }
    if (in == AU) {
        Choice c;
        if (out == SB)
            return Method(kMbtunnel);
        if (out == EUC || out == JIS)
            return Method(kLMbconv);
        if (out == Q16)
            return Method(kMbcopy);
        if (out == HK_PUA)
            c = Method(kLMbconv);
        else if (DB(out) || GOF(out) || out == AU)
            c = Method(kMbconv);
        else if (Unicode(out) || out == U8)
            c = Method(kLTab);
        else
            return Unsupported();
        // Pinning the output also puts langu_dep_in_major back to the input's own family, undoing
        // what LanguageMajor made of it.
        c.keepOut = true;
        // Only these outputs have the input page resolved; for the others an ambiguous input page
        // is used as it is.
        c.resolveIn = o.in_ambiguous && (out == HK_PUA || Unicode(out) || out == U8);
        return c;
    }
    if (in == Q16) {
        if (out == SB)
            return Method(kTab);
        if (EJG(out) || DB(out) || out == AU)
            return Method(MbconvL(o));
        if (out == U8)
            return Method(o.in_ambiguous ? kMbs16 + 1 : kMbs16);
        if (Unicode(out))
            return Method(kTab);
        if (out == Q16)
            return Method(kDirect);
        return Unsupported();
    }
    if (in == U8) {
        if (out == SB) {
            Choice c = OutAmbiguous(o);
            c.keepIn = true;
            return c;
        }
        if (DB(out))
            return OutAmbiguous(o);
        if (out == EUC || out == JIS || out == Q16)
            return Method(kTab);
        if (out == AU) {
            // This pair takes l_tab even when the output is not ambiguous; ambiguity only decides
            // whether the page is resolved.
            Choice c = Method(kLTab);
            c.resolveOut = o.out_ambiguous;
            return c;
        }
        if (out == U8)
            return Method(Plain(o) ? kDirect : kTab);
        if (Unicode(out)) {
            // Methods 15 to 24 work without tables, so they are open only to equal minor numbers;
            // other pairs go through tab.
            if (!EqualMinor(o))
                return Method(kTab);
            static const struct {
                uint32_t out, method;
            } kFromU8[] = {{U2h, 16}, {U4h, 20}, {U6h, 24}, {U2l, 15}, {U4l, 19}, {U6l, 23}};
            for (const auto &row : kFromU8)
                if (row.out == out)
                    return Method(row.method);
        }
        return Unsupported();
    }
    if (Unicode(in))
        return FromUnicode(o, in, out);
    return Unsupported();
}

// --- language resolution ---------------------------------------------------------

bool Key(char key, const char *keys) { return key != '\0' && std::strchr(keys, key) != nullptr; }

rscpCodePageValue_t Value(const char *codePage) {
    rscpCodePageValue_t v;
    std::memcpy(v.codePage, codePage, 4);
    return v;
}

// The user's front code page mapped by a table of {prefix, result}; the
// fallback when the hook fails or nothing matches.
struct Front {
    const char *prefix;
    const char *result;
};

template <std::size_t N>
rscpCodePageValue_t ByFront(const Front (&table)[N], const char *fallback, uint8_t *ambiguous, char *third) {
    // The mark is set before the hook is asked, so the caller learns that the answer depended on
    // the user's front code page even when the fallback is returned. third is written only when
    // the hook delivered a page.
    if (ambiguous != nullptr)
        *ambiguous = 1;
    QOR_UC front[4];
    if (rscpHook_GetUserFrontCodePage(front) != 0)
        return Value(fallback);
    if (third != nullptr)
        std::memcpy(third, front, 4);
    // The first row whose prefix matches decides. With the first table a front page 1100 matches
    // "11" and gives 6110, and 1614 matches "161" and gives 6190.
    for (const Front &row : table)
        if (std::memcmp(front, row.prefix, std::strlen(row.prefix)) == 0)
            return Value(row.result);
    return Value(fallback);
}

const Front k61Front[] = {{"611", "6110"}, {"11", "6110"},  {"612", "6120"}, {"14", "6120"},
                          {"613", "6130"}, {"614", "6140"}, {"19", "6140"},  {"617", "6170"},
                          {"17", "6170"},  {"80", "6180"},  {"619", "6190"}, {"161", "6190"}};
const Front k62Front[] = {{"80", "6280"}, {"83", "6230"}, {"84", "6240"}, {"85", "6250"}};
const Front k65Front[] = {{"651", "6510"}, {"11", "6510"}, {"657", "6570"}, {"17", "6570"}};

constexpr char kLatinKeys[] = "FIKNOPSUVabc";
constexpr char kFrontKeys[] = "7DEi";

rscpCodePageValue_t Resolve(const char codePage[4], char key, uint8_t *ambiguous, char *third, bool output) {
    if (ambiguous != nullptr)
        *ambiguous = 0;
    // Only pages beginning with 6 depend on the language. Any other page comes back unchanged,
    // which resolve in Choose takes as nothing to do.
    if (codePage[0] != '6')
        return Value(codePage);
    switch (codePage[1]) {
    // Input and output differ in this group: key 4 turns input 6100 into 6120 but output 6100 into
    // 6102. Key T is the one that gives output 6103.
    case '1':
        if (Key(key, "456CHLQd"))
            return Value(output ? "6102" : "6120");
        if (Key(key, kLatinKeys))
            return Value(output ? "6102" : "6110");
        if (key == 'G')
            return Value(output ? "6102" : "6170");
        if (key == 'J')
            return Value(output ? "6102" : "6101");
        if (key == 'T')
            return Value(output ? "6103" : "6190");
        if (Key(key, kFrontKeys))
            return output ? Value("6102") : ByFront(k61Front, "6110", ambiguous, third);
        // An unlisted key, including 0 for no language, keeps the page as given.
        return Value(codePage);
    // This group gives the same page for input and output.
    case '2':
        if (key == '3')
            return Value("6250");
        if (key == '1')
            return Value("6240");
        if (key == 'M')
            return Value("6230");
        if (key == 'J')
            return Value("6280");
        if (Key(key, "E7i"))
            return ByFront(k62Front, "6101", ambiguous, third);
        return Value(codePage);
    case '5':
        // The output of this group is 6502 for every key, so the language matters only for input.
        if (output)
            return Value("6502");
        if (Key(key, kLatinKeys))
            return Value("6510");
        if (key == 'G')
            return Value("6570");
        if (key == 'J')
            return Value("6101");
        if (Key(key, kFrontKeys))
            return ByFront(k65Front, "6510", ambiguous, third);
        return Value(codePage);
    default:
        return Value(codePage);
    }
}

// --- one side -----------------------------------------------------------------------

int Variant(const rscpCObj_t &o) {
    // The index of a record's table set and of the kKinds lists: 0 neither option, 1 control
    // codes, 2 own characters, 3 both. Values other than 1 count as not set, so ctrlcodes 2 with
    // ownCh 1 gives 2.
    if (o.ctrlcodes == 1 && o.ownCh == 1)
        return 3;
    return o.ctrlcodes == 1 ? 1 : o.ownCh == 1 ? 2 : 0;
}

// The binary search needs the records sorted by the order of rscpcl__cmp_lookup. The result points
// into the shared area, not to a copy, and is null for a page without a record. The area must be
// attached.
rscpCPInfo *FindRecord(const char *codePage) {
    rscpCPInfo key{};
    std::memcpy(key.codePage, codePage, 4);
    return static_cast<rscpCPInfo *>(
        std::bsearch(&key, rscpLookupRecords(rscpmp), rscpmp->noof_char_codes, sizeof key, rscpcl__cmp_lookup));
}

rscpReturnCode_t Unknown(const char *side, const char *codePage, uint32_t errorMask) {
    char text[RSCP_ERR_TEXT];
    sprintf_sRFB(text, sizeof text, "%s character code \"%*.*s\" unknown", side, 4, 4, codePage);
    // The report takes a terminated string, so the four bytes are copied with a zero behind them.
    const char p3[5] = {codePage[0], codePage[1], codePage[2], codePage[3], '\0'};
    return rscpIReport(kIdent, RSCPENOCONV, errorMask, 0, __LINE__, text, "F43", p3);
}

// The write permission for building a slot, by the semaphore mode.
rscpReturnCode_t Permission(int *mode, int takePlace, int requestPlace) {
    // With mode 1 the semaphore is already held and only the write permission is taken; with 0
    // both are requested; with 2 nothing is left to do. The mode changes only on success, so
    // Release never gives back something that was not obtained.
    if (*mode == 1) {
        rscpHook_GetWritePermission(takePlace, 0);
        rscp1agwp__once_after_i_got_write_permission();
    } else if (*mode != 2) {
        if (const int rc = rscpRequestSemaAndWritePermission(requestPlace); rc != 0)
            return static_cast<rscpReturnCode_t>(rc);
    }
    *mode = 2;
    return 0;
}

rscpReturnCode_t Shifted(const char *side, const char *codePage, uint32_t errorMask) {
    char text[RSCP_ERR_TEXT];
    char p3[kParamText];
    sprintf_sRFB(text, sizeof text, "Cannot re-org during shifted ISO-2022 %s state", side);
    sprintf_sRFB(p3, sizeof p3, "Cannot re-org '%*.*s' for %s during shifted ISO-2022 state", 4, 4, codePage, side);
    return rscpIReport(kIdent, RSCPENOCONV, errorMask, 0, __LINE__, text, "CQ4", p3);
}

// Gives the family that an AU page stands for under a language key, for instance SJIS for J. Other
// families and other keys pass through unchanged.
uint32_t LanguageMajor(uint32_t major, char key) {
    if (major != AU)
        return major;
    switch (key) {
    case 'J':
        return SJIS;
    case 'M':
        return 34;
    case '1':
        return 35;
    case '3':
        return 36;
    default:
        return AU;
    }
}

void SetSpace(rscpSpace_t *space, const rscpCPInfo &r) {
    std::memcpy(space->bytes, r.blank, 4);
    space->length = static_cast<int32_t>(r.blankLength);
}

// --- the activation -----------------------------------------------------------------

struct Activation {
    rscpCObj_t &o;
    int doIn;
    int doOut;
    uint32_t mask;
    int mode = 0;
    // Each flag permits one restart for its cause. A second overflow of the same kind is returned
    // as an error, which keeps the loop in Activate finite.
    bool restartIn = false;
    bool restartOut = false;
    bool restartShortcut = false;
    int64_t saved = -1; // a method kept over a restart
    bool f1 = false;
    uint64_t f1Table = 0;
    const char *f1Name = nullptr;
};

// A full reset clears both sides and the state of the conversion; without it only the sides about
// to be loaded are cleared, and the other keeps its table number and family.
void Reset(rscpCObj_t &o, bool reset, bool in, bool out) {
    if (reset || in) {
        o.in_set = 0;
        o.in_no = 0;
        o.in_maxln = 0;
        o.in_major = 0;
        o.in_minor = 0;
        o.langu_dep_in_major = 0;
        o.use_other_in = 0;
        o.in_space.length = 0;
        o.in_ambiguous = 0;
    }
    if (reset || out) {
        o.out_set = 0;
        o.out_no = 0;
        o.out_minor = 0;
        o.out_maxln = 0;
        o.out_major = 0;
        o.out_space.length = 0;
        o.out_ambiguous = 0;
        o.use_other_out = 0;
        std::memcpy(o.used_outcode, "0000", 4);
    }
    if (!reset)
        return;
    o.active_major = 0;
    // The designation sets stay, but the one in force goes back to 0. lookup_in and lookup_out
    // refuse an object whose shift state is not 0, so a full activation depends on this step.
    rscpCSet2022(&o, false, rscpCIn2022Set(&o), 0);
    rscpCSet2022(&o, true, rscpCOut2022Set(&o), 0);
    std::memcpy(o.ccci_3rdCP, "0000", 4);
    // A language set explicitly survives the reset; a language taken from the user is dropped and
    // fetched again.
    if (!o.ccci_explicit_langu) {
        o.ccci_langu = 0;
        o.ccci_ambig_langu = 0;
    }
}

rscpReturnCode_t NotInitialized(uint32_t mask) {
    return rscpIReport(kIdent, RSCPENOCONV, mask, 0, __LINE__, "CCC not proper initialized", "F34");
}

bool Usable() {
    // Wider than the later test in Activate: these states may enter the reorganisation, but after
    // it only the initialized state is accepted.
    return rscpmp != nullptr && (h_ccc_state == RSCP_STATE_INITIALIZED || h_ccc_state == RSCP_STATE_WRONG_VERSION ||
                                 h_ccc_state == RSCP_STATE_REINITIALIZE);
}

rscpReturnCode_t Reorganise(int mode, uint32_t mask) {
    // A counter rather than a flag, so nested reorganisations leave it positive until the
    // outermost one has returned. Each way out must pass the decrement.
    ++h_ccc_during_reorg;
    const rscpReturnCode_t rc = rscpINeedReorgFramed(static_cast<uint32_t>(mode), mask);
    --h_ccc_during_reorg;
    return rc;
}

// Step 9: with the shortcut option, pairs of 8-bit pages and UTF-16 or
// UCS-2 that need no tables.
bool Shortcut(rscpCObj_t &o) {
    // Sorts a page into 8-bit (A), big order (B) or little order (L). Of the pages 4100 to 4105 an
    // even last digit means B and an odd one L; any other page gives '?' and ends the shortcut.
    const auto kind = [](const char *cp) {
        if (cp[0] == '1' || Same(cp, "4110"))
            return 'A';
        if (std::memcmp(cp, "410", 3) == 0 && cp[3] >= '0' && cp[3] <= '5')
            return (cp[3] - '0') % 2 == 0 ? 'B' : 'L';
        return '?';
    };
    const char in = kind(o.incode);
    const char out = kind(o.outcode);
    if (in == '?' || out == '?')
        return false;
    // For example, 1100 to 4103 is A to L and gives 30, while 4102 to 4103 is B to L and gives 25.
    // Table numbers stay 0, as these methods need none.
    uint32_t method;
    if (in == out)
        method = kDirect;
    else if (in == 'A')
        method = out == 'B' ? 29 : 30;
    else if (out == 'A')
        method = in == 'B' ? 31 : 32;
    else
        method = 25;
    o.method = method;
    std::fprintf(stderr, "rscpc: %4.4s->%4.4s: QORCCM_%s\n", o.incode, o.outcode, rscpnm__name_method(method));
    return true;
}

// Step 11: whether the F1 filter serves the pair.  1: no table needed
// (method 2), 2: an F1 table, 0: load tables; an error is returned in rc.
int AskF1(Activation &a, rscpReturnCode_t *rc) {
    rscpCObj_t &o = a.o;
    const uint32_t use = o.enforce_f1;
    // Only the values 2 to 5 let the F1 filter be asked; others go straight to the tables.
    if (use < 2 || use > 5)
        return 0;
    const bool utf8 = Same(o.incode, "4110") || Same(o.outcode, "4110");
    int answer = -1;
    // Pairs with 4110 are not put to the filter, and answer keeps -1. The last argument is 1 for
    // the values 2 and 3 and 0 for 4 and 5.
    if (!utf8)
        answer = rscpfacc2_ask_codeconv(o.incode, o.outcode, &a.f1Table, &a.f1Name, use <= 3 ? 1 : 0);
    const bool none = answer == 0 || answer == 16 || answer == 32 || answer == 64;
    const bool table = answer == 17 || answer == 49 || answer == 81;
    if (utf8 || (!none && !table)) {
        // Value 2 insists on F1, so a pair it cannot handle is an error. With 3 to 5 the result is
        // 0 and ordinary tables are loaded.
        if (use == 2) {
            char p3[kParamText];
            sprintf_sRFB(p3, sizeof p3, "%*.*s&%*.*s&%s&%s&", 4, 4, o.incode, 4, 4, o.outcode, "F1", "F1");
            *rc = rscpIReport(kIdent, RSCPEINVAL, a.mask, 0, __LINE__, "F1 cannot handle pair", "CPR", p3);
        }
        return 0;
    }
    return none ? 1 : 2;
}

// The 64-bit key of an F1 table's name.
uint64_t F1Key(const char *name) {
    // Each step shifts the key by 16 and adds a digit, or 11 for "_to_". For "t_1_to_2" the key
    // runs 12, 193, 3099, 49586. Other characters are added and multiplied by 13. Unsigned
    // arithmetic wraps, so a long name is still well defined.
    uint64_t k = 0;
    if (std::strncmp(name, "t_", 2) == 0) {
        k = 12;
        name += 2;
    }
    while (*name != '\0' && *name != ' ') {
        k *= 16;
        if (std::strncmp(name, "_to_", 4) == 0) {
            k += 11;
            name += 4;
            continue;
        }
        const char c = *name++;
        k = c >= '0' && c <= '9' ? k + static_cast<uint64_t>(c - '0') : 13 * (k + static_cast<unsigned char>(c));
    }
    return k;
}

rscpReturnCode_t Overflow(Activation &a, bool input, const char *codePage, const char *used, bool other);

// Step 14: the F1 table found in the registry or stored there.  1 when
// the loop restarts after an overflow.
int LoadF1(Activation &a, rscpReturnCode_t *rc) {
    rscpCCC_t &area = *rscpmp;
    const uint64_t key = F1Key(a.f1Name != nullptr ? a.f1Name : "");
    // A table already in the registry needs only the semaphore; the write permission is requested
    // after this search has failed.
    for (uint32_t i = 0; i < area.loaded_f1_count && i < RSCP_F1_TABLES; ++i) {
        if (area.f1[i].hash == key) {
            a.o.method = kF1;
            a.o.ccci_f1_in_7 = area.f1[i].position;
            return 0;
        }
    }
    if (const rscpReturnCode_t p = Permission(&a.mode, 280, 280); p != 0) {
        *rc = p;
        return 0;
    }
    char message[RSCP_ERR_TEXT];
    // A full registry is handled like a full area: the tables are invalidated once and the loop
    // starts again.
    if (area.loaded_f1_count > RSCP_F1_TABLES - 1) {
        sprintf_sRFB(message, sizeof message, "Too many F1 tabs. Loading %s.", a.f1Name);
    } else {
        uint32_t position = 0;
        const rscpReturnCode_t stored = rscpsc7__store_in_cache_7(
            reinterpret_cast<const void *>(static_cast<uintptr_t>(a.f1Table)), 256, &position, nullptr);
        if (stored == 0) {
            // The entry is added only after the table was stored, so a failed store leaves the
            // registry as it was.
            area.f1[area.loaded_f1_count++] = {key, position};
            a.o.method = kF1;
            a.o.ccci_f1_in_7 = position;
            return 0;
        }
        if (stored != RSCPETOOLONG || a.restartIn) {
            *rc = stored;
            return 0;
        }
        sprintf_sRFB(message, sizeof message, "Overflow. Loading F1 tab %s.", a.f1Name);
    }
    if (a.restartIn) {
        *rc = RSCPETOOLONG;
        return 0;
    }
    // The flag of the input side can serve here because an F1 conversion leaves the loop without
    // ever loading a side.
    a.restartIn = true;
    rscpict3__invalidate_convert_tables(nullptr, nullptr, message, static_cast<uint32_t>(std::strlen(message)), a.mask);
    return 1;
}

rscpReturnCode_t Overflow(Activation &a, bool input, const char *codePage, const char *used, bool other) {
    char message[RSCP_ERR_TEXT];
    const char *side = input ? "input" : "output";
    if (rscpmp->overflow == 2)
        sprintf_sRFB(message, sizeof message, "CCCC seems damaged.");
    else if (other)
        sprintf_sRFB(message, sizeof message, "Overflow. Loading %4.4s(%4.4s) for %s.", codePage, used, side);
    else
        sprintf_sRFB(message, sizeof message, "Overflow. Loading %4.4s for %s.", codePage, side);
    return rscpict3__invalidate_convert_tables(nullptr, nullptr, message, static_cast<uint32_t>(std::strlen(message)),
                                               a.mask);
}

// Step 15 for one side: 0 loaded, 1 restart after an overflow, else the
// error in rc.
int LoadSide(Activation &a, bool input, rscpReturnCode_t *rc) {
    rscpCObj_t &o = a.o;
    bool &restart = input ? a.restartIn : a.restartOut;
    // After a resolution the table comes from the resolved page, while the given page stays in
    // incode or outcode and appears beside it in the overflow message.
    const bool other = input ? o.use_other_in : o.use_other_out;
    const char *codePage = input ? (other ? o.used_incode : o.incode) : (other ? o.used_outcode : o.outcode);
    rscpCPInfo *record = nullptr;
    const rscpReturnCode_t loaded =
        input ? lookup_in(&o, codePage, &record, &a.mode, a.mask) : lookup_out(&o, codePage, &record, &a.mode, a.mask);
    // The first overflow on this side invalidates the tables and asks for another round. The
    // invalidation is not limited to this side, so both sides are looked up again.
    if (loaded == RSCPETOOLONG && !restart) {
        restart = true;
        Overflow(a, input, input ? o.incode : o.outcode, codePage, other);
        return 1;
    }
    if (loaded == RSCPEROLLBACK)
        rscpIReport(kIdent, RSCPEROLLBACK, 0, 0, __LINE__, "Tryed to ignore a rollback", "F26");
    // The second overflow is returned.  The loader took back what it had
    // built, so the area is sound: its overflow mark goes, or every later
    // activation would be refused for a code page that did not fit.
    if (loaded == RSCPETOOLONG && rscpmp != nullptr && rscpmp->overflow == 1)
        rscpmp->overflow = 0;
    *rc = loaded;
    return 0;
}

rscpReturnCode_t Iso2022Error(const rscpCObj_t &o, uint32_t mask) {
    char text[RSCP_ERR_TEXT * 2];
    char p3[kParamText];
    const char *inName = rscpnn__name_nlsmajor(o.in_major);
    char outName[32];
    sprintf_sRFB(outName, sizeof outName, "%s", rscpnn__name_nlsmajor(o.out_major));
    sprintf_sRFB(text, sizeof text, "'%*.*s'->'%*.*s': %s->%s cannot combine %s with ISO-2022", 4, 4, o.incode, 4, 4,
                 o.outcode, inName, outName, rscpnm__name_method(o.method));
    sprintf_sRFB(p3, sizeof p3, "%*.*s&%*.*s&%s&%s&", 4, 4, o.incode, 4, 4, o.outcode, inName, outName);
    return rscpIReport(kIdent, RSCPENOCONV, mask, 0, __LINE__, text, "CPR", p3);
}

rscpReturnCode_t UnsupportedPair(const rscpCObj_t &o, uint32_t mask) {
    char text[RSCP_ERR_TEXT * 2];
    char p3[kParamText];
    const char *inName = rscpnn__name_nlsmajor(o.in_major);
    char outName[32];
    sprintf_sRFB(outName, sizeof outName, "%s", rscpnn__name_nlsmajor(o.out_major));
    sprintf_sRFB(text, sizeof text, "code page '%*.*s'->'%*.*s' unsupported pair %s->%s", 4, 4, o.incode, 4, 4,
                 o.outcode, inName, outName);
    sprintf_sRFB(p3, sizeof p3, "%*.*s&%*.*s&%s&%s&", 4, 4, o.incode, 4, 4, o.outcode, inName, outName);
    return rscpIReport(kIdent, RSCPENOCONV, mask, 0, __LINE__, text, "CPR", p3);
}

// Steps 17 to 20 once both sides are loaded: 1 when the loop restarts for
// a resolved code page.
int Choose(Activation &a, rscpReturnCode_t *rc) {
    rscpCObj_t &o = a.o;
    // The conflict is reported but does not stop the activation: copying wins and both substitute
    // options are switched off in the object.
    if (o.use_1_copy && (o.use_c_subst || o.use_1_subst)) {
        rscpIReport(kIdent, RSCPENOCONV, a.mask, 0, __LINE__, "Either subst or 1_copy", "F1B");
        o.use_c_subst = 0;
        o.use_1_subst = 0;
    }
    if (o.use_c_subst && o.subst_code == 0)
        o.subst_code = 35;
    // The seven-bit mark belongs to the page actually loaded, so after a resolution the record of
    // the resolved page is asked. A page without a record counts as unmarked.
    const rscpCPInfo *input = FindRecord(o.use_other_in ? o.used_incode : o.incode);
    const Choice c = ChooseMethod(o, input != nullptr && (input->designations >> 12 & 1) != 0);
    if (c.unsupported) {
        *rc = UnsupportedPair(o, a.mask);
        return 0;
    }
    o.method = c.method;
    if (c.keepOut) {
        std::memcpy(o.used_outcode, o.outcode, 4);
        o.use_other_out = 0;
        o.langu_dep_in_major = o.in_major;
    }
    if (c.keepIn) {
        std::memcpy(o.used_incode, o.incode, 4);
        o.use_other_in = 0;
        o.langu_dep_in_major = o.in_major;
    }
    const auto resolve = [&](bool input) {
        const char *current =
            input ? (o.use_other_in ? o.used_incode : o.incode) : (o.use_other_out ? o.used_outcode : o.outcode);
        const rscpCodePageValue_t resolved =
            input ? InCodepagePlusLangu(o.incode, o.ccci_langu, &o.ccci_ambig_langu, o.ccci_3rdCP)
                  : OutCodepagePlusLangu(o.outcode, o.ccci_langu, &o.ccci_ambig_langu, o.ccci_3rdCP);
        // This comparison ends the loop. In the round after a resolution the resolved page is the
        // current one, so the same answer no longer counts as a change.
        if (Same(resolved.codePage, current))
            return false;
        (input ? o.use_other_in : o.use_other_out) = 1;
        std::memcpy(input ? o.used_incode : o.used_outcode, resolved.codePage, 4);
        // Only the first method is kept. The next round loads a concrete page and chooses again,
        // and Activate then puts the kept method back over that choice.
        if (a.saved < 0)
            a.saved = o.method;
        return true;
    };
    // No table cell asks for both sides, so at most one page is resolved per activation.
    if ((c.resolveIn && resolve(true)) || (c.resolveOut && resolve(false)))
        return 1;
    // An input with designations needs a method that follows escape sequences: tab and l_tab
    // become 2022_tab, and mbconv its 2022 form. Methods 7 to 11, 27 and 28 have no such form and
    // are refused; other methods stay unchanged.
    if (rscpCIn2022Set(&o) != 0) {
        if (o.method == kTab || o.method == kLTab)
            o.method = k2022Tab;
        else if (o.method == kMbconv)
            o.method = kMbconv2022;
        else if ((o.method >= 7 && o.method <= 11) || o.method == 27 || o.method == 28) {
            *rc = Iso2022Error(o, a.mask);
            return 0;
        }
    }
    // Internal numbers do not show which family they came from, so the family last converted to
    // them is taken. That memory is a global and not part of the object, so the order of
    // activations influences active_major.
    if (o.in_major == Q16 || (o.in_major == SB && h_expect_dbc)) {
        o.active_major = h_last_NLS_to_4000;
    } else {
        o.active_major = o.in_major;
        if (o.out_major == Q16)
            h_last_NLS_to_4000 = o.in_major;
    }
    return 0;
}

// Step 21: a "tab" pair of flagged code pages with control codes and
// without own characters converts through its T1 shortcut.
bool ShortcutPair(const rscpCObj_t &o, const rscpCPInfo *input, const rscpCPInfo *output) {
    const auto flagged = [](const rscpCPInfo *r) { return r != nullptr && (r->designations & 0x1C00) != 0; };
    // Excluding ambiguous pages lets EnterShortcut look up the given pages: none was replaced by a
    // resolved one. Page 1101 qualifies on either side without a flag.
    return !o.in_ambiguous && !o.out_ambiguous && o.enforce_f1 <= 1 && o.method == kTab && o.ctrlcodes == 1 &&
           o.ownCh == 0 && (flagged(input) || Same(o.incode, "1101")) && (flagged(output) || Same(o.outcode, "1101"));
}

// 1 when the loop restarts after the shortcut overflowed the area.
int EnterShortcut(Activation &a, rscpReturnCode_t *rc) {
    rscpCObj_t &o = a.o;
    rscpCPInfo *input = FindRecord(o.incode);
    rscpCPInfo *output = FindRecord(o.outcode);
    if (!ShortcutPair(o, input, output))
        return 0;
    bool overflow = false;
    const rscpReturnCode_t entered = rscpIT1Shortcut(&o, input, output, &a.mode, a.mask, &overflow);
    // The first overflow invalidates the tables and restarts, because the tables of both sides
    // have to be loaded again before the shortcut can be built from them.
    if (overflow && !a.restartShortcut) {
        a.restartShortcut = true;
        char message[RSCP_ERR_TEXT];
        sprintf_sRFB(message, sizeof message, "Overflow. Enter T1shortcut %*.*s->%*.*s.", 4, 4, o.incode, 4, 4,
                     o.outcode);
        rscpict3__invalidate_convert_tables(nullptr, nullptr, message, static_cast<uint32_t>(std::strlen(message)),
                                            a.mask);
        return 1;
    }
    // The shortcut took back what it built: the area is sound again.
    if (overflow && rscpmp->overflow == 1)
        rscpmp->overflow = 0;
    *rc = entered;
    return 0;
}

rscpReturnCode_t Release(Activation &a, bool failed) {
    // Mode 2 gives back the write permission together with the semaphore; in other modes only the
    // semaphore is held. The failed flag changes just the place number passed on.
    if (a.mode == 2)
        return static_cast<rscpReturnCode_t>(rscpReleaseWritePermissionAndSema(failed ? 276 : 277));
    return static_cast<rscpReturnCode_t>(rscpHook_RelSemaphore(failed ? 151 : 150, 0));
}

rscpReturnCode_t Activate(rscpCObj_t *object, int reset, int doIn, int doOut, uint32_t mask) {
    if (object == nullptr)
        return rscpIReport(kIdent, RSCPEINVAL, mask, 0, __LINE__, "missing converter object address", "F38", "0");
    rscpCObj_t &o = *object;
    // A differing mask is only noted on stderr; the call goes on with it.
    if (mask != kAllMask)
        std::fprintf(stderr, "rscpc(%d): p_errmask = %lx / h_errmask = %lx ?\n", __LINE__,
                     static_cast<unsigned long>(mask), static_cast<unsigned long>(kAllMask));
    if (!doIn && !doOut)
        return rscpIReport(kIdent, RSCPEINVAL, kAllMask, 0, __LINE__, "use rscpcpe_code_page_exists", "CP9",
                           "rscpcpe_code_page_exists", "lookup_convert_tables");
    // Runs before the early exits, so an object that leaves by one of them carries no table
    // numbers from an earlier activation.
    Reset(o, reset != 0, doIn != 0, doOut != 0);
    // Equal pages are copied directly and do not even need an attached area. A filter excludes
    // this, since it has to look at the characters.
    if (doIn && doOut && !o.do_filter && Same(o.incode, o.outcode)) {
        o.method = kDirect;
        return 0;
    }
    if (!Usable())
        return NotInitialized(mask);
    // Done before the semaphore is taken, hence mode 0. The area and its state are tested again
    // afterwards, because the reorganisation may not have ended in the initialized state.
    if (rscpmp->reorg_done == 0)
        if (const rscpReturnCode_t rc = Reorganise(0, mask))
            return rc;
    if (rscpmp == nullptr || h_ccc_state != RSCP_STATE_INITIALIZED)
        return NotInitialized(mask);
    // The language must be known before loading: LanguageMajor and the resolution in Choose both
    // read it.
    if (!o.ccci_explicit_langu) {
        QOR_UC key = o.ccci_langu;
        rscpHook_GetUserUsingLang(&key);
        o.ccci_langu = key;
    }
    if (doIn && doOut && shortcut_many_converters() && Shortcut(o))
        return 0;
    if (doIn && doOut && rscpIObjCacheLookup(&o))
        return 0;

    Activation a{o, doIn, doOut, mask};
    rscpReturnCode_t rc = 0;
    // A return from here on up to the semaphore needs no Release, because nothing is held yet.
    const int f1 = doIn && doOut ? AskF1(a, &rc) : 0;
    if (rc != 0)
        return rc;
    if (f1 == 1) {
        o.method = kDirect;
        return 0;
    }
    a.f1 = f1 == 2;

    // When the semaphore was not obtained its result is returned directly; calling Release here
    // would give back something never taken.
    if (const int locked = rscpHook_GetSemaphore(149, 0); locked != 0)
        return static_cast<rscpReturnCode_t>(locked);
    a.mode = 1;
    rscpuaa__update_attach_address(1, 1, &a.mode);
    rscpPendingStats_t &pending = h_rscp_thr_data.pending;
    // The shared counter is written only under write permission. Otherwise the activation is
    // counted for the thread and added later: after two pending ones, a third in mode 2 adds 3.
    if (a.mode == 2) {
        rscpmp->create_object += 1 + pending.createObject;
        pending.createObject = 0;
    } else {
        ++pending.createObject;
    }
    o.timestamp = rscpmp->reorg_version;
    // An overflow mark left by an earlier call means the tables cannot be relied on, so nothing is
    // built on them. The semaphore is already held and must be released before returning.
    if (rscpmp->overflow != 0) {
        rc = rscpIReport(kIdent, RSCPEINTERN, mask, 0, __LINE__, "'overflow' still not solved", "CQ4",
                         "overflow&TRUE&&&&");
        Release(a, true);
        return rc;
    }

    for (;;) {
        // When only one side is renewed while the other still uses a resolved page, the present
        // method is kept, because lookup_in and lookup_out set it to 0.
        if ((o.use_other_in || o.use_other_out) && a.saved < 0)
            a.saved = o.method;
        if (rscpmp->reorg_done == 0 && (rc = Reorganise(a.mode, mask)) != 0)
            break;
        // An F1 table serves the pair as a whole, so no side is loaded and no method is chosen
        // from the families.
        if (a.f1) {
            if (LoadF1(a, &rc) == 1)
                continue;
            break;
        }
        if (doIn || (a.restartIn && o.in_no != 0)) {
            if (LoadSide(a, true, &rc) == 1)
                continue;
            if (rc != 0)
                break;
        }
        if (doOut || (a.restartOut && o.out_no != 0)) {
            if (o.use_1_subst)
                rscpITracef(2, "rscpCObj_t-->ccci_use_1_subst ignored.");
            if (LoadSide(a, false, &rc) == 1)
                continue;
            if (rc != 0)
                break;
        }
        // Choosing needs the families and ambiguity of both pages, so a call for one side leaves
        // the method to be kept or set elsewhere.
        if (doIn && doOut) {
            if (Choose(a, &rc) == 1)
                continue;
            if (rc != 0)
                break;
        }
        // Must come before the shortcut, which tests for method tab: a conversion kept as l_tab
        // must not slip into it after a second round chose tab.
        if (a.saved >= 0)
            o.method = static_cast<uint32_t>(a.saved);
        if (doIn && doOut && EnterShortcut(a, &rc) == 1)
            continue;
        break;
    }
    // Reached by every way out of the loop, with or without an error. The loop's error takes
    // precedence over the result of the release.
    const rscpReturnCode_t released = Release(a, rc != 0);
    if (rc != 0)
        return rc;
    // Only a complete and successful activation of both sides is stored, so later equal objects
    // can leave at the cache lookup without the semaphore.
    if (released == 0 && doIn && doOut)
        rscpIObjCacheStore(o);
    return released;
}

} // namespace

rscpReturnCode_t lookup_convert_tables(rscpCObj_t *object, int reset, int doIn, int doOut, uint32_t errorMask) {
    return rscpICallTraced("lookup_convert_tables", [&] { return Activate(object, reset, doIn, doOut, errorMask); });
}

rscpReturnCode_t rscpCActivate(rscpCObj_t *object) { return lookup_convert_tables(object, 1, 1, 1, kAllMask); }

rscpReturnCode_t lookup_in(rscpCObj_t *object, const char codePage[4], rscpCPInfo **record, int *mode,
                           uint32_t errorMask) {
    rscpCObj_t &o = *object;
    rscpCPInfo *r = FindRecord(codePage);
    if (r == nullptr)
        return Unknown("in", codePage, errorMask);
    static const int kKinds[4] = {5, 6, 9, 10};
    const int variant = Variant(o);
    // A table position of 0 means that this variant has not been built. The loader gets the record
    // and must enter the position there, since it is read from the record right after.
    if (r->in[variant].t1 == 0) {
        if (const rscpReturnCode_t rc = Permission(mode, 281, 282))
            return rc;
        if (const rscpReturnCode_t rc = rscplc__load_codepage(kKinds[variant], r))
            return rc;
    }
    o.in_no = r->in[variant].t1;
    o.in_maxln = static_cast<uint8_t>(r->in[variant].longest);
    *record = r;
    o.in_set = 1;
    o.in_major = r->nlsMajor;
    o.in_minor = r->nlsMinor;
    // A resolved page must not overwrite the ambiguity of the given page; otherwise Choose would
    // see a plain page in the second round and lose the l_ choice.
    if (!o.use_other_in)
        o.in_ambiguous = r->languageDependent;
    o.langu_dep_in_major = LanguageMajor(o.in_major, o.ccci_langu);
    o.method = kUnknown;
    SetSpace(&o.in_space, *r);
    // Only the low ten bits are designations; higher bits of the field carry other flags. The
    // designation in force is passed through unchanged and tested next.
    rscpCSet2022(&o, false, r->designations & kDesignations, rscpCInLast2022(&o));
    // Tables cannot be exchanged while a shift state is in force. The object's fields are already
    // filled when this error is returned, so the caller must go by the result.
    return rscpCInLast2022(&o) != 0 ? Shifted("input", codePage, errorMask) : 0;
}

rscpReturnCode_t lookup_out(rscpCObj_t *object, const char codePage[4], rscpCPInfo **record, int *mode,
                            uint32_t errorMask) {
    rscpCObj_t &o = *object;
    rscpCPInfo *r = FindRecord(codePage);
    if (r == nullptr)
        return Unknown("out", codePage, errorMask);
    // The loader kinds of the output tables, indexed like those of the input: control codes
    // without own characters give variant 1 and kind 22.
    static const int kKinds[4] = {21, 22, 25, 26};
    const int variant = Variant(o);
    if (r->out[variant].t2 == 0) {
        if (const rscpReturnCode_t rc = Permission(mode, 283, 284))
            return rc;
        if (const rscpReturnCode_t rc = rscplc__load_codepage(kKinds[variant], r))
            return rc;
    }
    o.out_no = r->out[variant].t2;
    o.out_maxln = static_cast<uint8_t>(r->out[variant].longest);
    *record = r;
    o.out_set = 1;
    // As an output, page 4000 counts as the internal 16-bit family whatever its record says.
    o.out_major = Same(codePage, "4000") ? Q16 : r->nlsMajor;
    o.out_minor = r->nlsMinor;
    if (!o.use_other_out)
        o.out_ambiguous = r->languageDependent;
    o.method = kUnknown;
    SetSpace(&o.out_space, *r);
    // Fills the output half of the state word; the input half is set separately by lookup_in.
    rscpCSet2022(&o, true, r->designations & kDesignations, rscpCOutLast2022(&o));
    return rscpCOutLast2022(&o) != 0 ? Shifted("output", codePage, errorMask) : 0;
}

rscpCodePageValue_t InCodepagePlusLangu(const char codePage[4], char language, uint8_t *ambiguous,
                                        char *thirdCodePage) {
    return Resolve(codePage, language, ambiguous, thirdCodePage, false);
}

rscpCodePageValue_t OutCodepagePlusLangu(const char codePage[4], char language, uint8_t *ambiguous,
                                         char *thirdCodePage) {
    return Resolve(codePage, language, ambiguous, thirdCodePage, true);
}

// rscpdlr.cpp - the rules of the segment interpreter: Unicode encodings,
// icons, four-byte ranges, the right-to-left marks and ISO-2022
// designations, each walked over its characters into the table builder.
#include <cstring>
#include <utility>

#include "rscp/rscpdbcp.h"
#include "rscp/rscpdl_internal.h"
#include "rscp/rscperr.h"
#include "rscp/rscpicon.h"
#include "rscp/rscpjis.h"
#include "rscp/rscpml.h"
#include "rscp/rscptrace.h"
#include "text/rfbfmt.h"

// Enters the characters of one segment rule into the output tables (T2) or the input tables (T1),
// as the load's kind tells. rscpIApplyRule unpacks the rule's number and attribute texts and picks
// one Apply function, which walks the characters, forms their codes and enters them as rule
// entries or as explicit codes. Block and lead-byte shortcuts stand in for single steps and have
// to count the same characters, since the count goes into the slot's statistics after the walk.
// ISO-2022 input depends on order: the group root is put in place before the first designated
// code, and the shift sequences follow the codes.
bool h_rscp_walk_each_character = false;

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpdlr.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr int kAttr = 20;
constexpr int kIconCode = 30;
// Characters entered by one call of rscpeorb__enter_out_rule_block. It has to stay a power of two,
// because the walks test for the start of a block by masking with kBlock - 1.
constexpr uint32_t kBlock = 128;
constexpr char kTable[] = "TCPSRULE";

// One unpacked rule. The texts point into the segment and are used with their lengths, not with a
// terminating zero, so a Rule must not outlive its segment.
struct Rule {
    int number;
    const char *first;
    int firstLength;
    const char *second;
    int secondLength;
};

// --- entering one character ----------------------------------------------------

// An explicit output code of any length, kept where one is present.
rscpReturnCode_t EnterOutCode(const rscpILoad_t &load, uint32_t c, const unsigned char *bytes, int length,
                              int overwrite) {
    // The four-byte entry point takes the bytes one by one, with 0 for those past the length;
    // longer codes, such as icon codes with prefix and suffix, need the general one.
    if (length > 4)
        return rscpeo6__enter_out_126code(load.t2, kTable, c, length, bytes, overwrite, load.copyMode);
    return rscpeo4__enter_out_4code(load.t2, kTable, c, length, bytes[0], length > 1 ? bytes[1] : 0,
                                    length > 2 ? bytes[2] : 0, length > 3 ? bytes[3] : 0, overwrite, load.copyMode);
}

// Writes the rule to the trace and returns rc unchanged. The caller decides what it means: WalkOut
// ends with it, while ApplyRange goes on after RSCPENOOBJ and RSCPEUNIQ.
rscpReturnCode_t TraceFailure(const Rule &rule, rscpReturnCode_t rc) {
    rscpITracef(1, "rscpdl.c(%d): rule %d(%.*s,%.*s)", __LINE__, rule.number, rule.firstLength, rule.first,
                rule.secondLength, rule.second);
    rscpITracef(1, "rscpdl.c(%d): l_rc == %d but ignored.", __LINE__, static_cast<int>(rc));
    return rc;
}

// An output rule for c; where c has an entry of another kind, its code.
// The one-byte fallback replaces that entry when the member overwrites.
rscpReturnCode_t EnterOutRule(const rscpILoad_t &load, const Rule &rule, uint32_t c, uint32_t outRule,
                              uint32_t parameter, const unsigned char *bytes, int length) {
    rscpReturnCode_t rc = rscpeor__enter_out_rule(load.t2, kTable, c, outRule, parameter, 0, load.copyMode);
    if (rc == RSCPEUNIQ) {
        // Rule 12 is the one-byte part of UTF-8, so bytes[0] is the whole code. The other rules
        // pass overwrite 0, which leaves the present entry in place.
        rc = outRule == 12
                 ? rscpeo1__enter_out_1code(load.t2, kTable, c, bytes[0], load.outOverwrite ? 3 : 0, load.copyMode)
                 : EnterOutCode(load, c, bytes, length, 0);
        // RSCPENOOBJ from the fallback counts as done; the same result from the rule entry above
        // does not come this way and is returned.
        if (rc == RSCPENOOBJ)
            rc = 0;
    }
    return rc == 0 ? 0 : TraceFailure(rule, rc);
}

// True when entering an input rule at bytes would change nothing: the
// first byte's entry in the root is a character, this rule, or another rule
// that is kept.
bool InRuleDecided(const rscpILoad_t &load, uint32_t ruleEntry, unsigned char lead) {
    // Only the first byte is looked at. A link to a further table decides nothing here, because
    // the codes below it may still differ from each other.
    const uint32_t entry = rscpT1(load.root)[lead];
    const uint32_t kind = entry & RSCP_T1_KIND;
    if (kind == RSCP_T1_CHAR)
        return true;
    if (kind != RSCP_T1_RULE)
        return false;
    // The low 19 bits hold the rule number and, from bit 13, its parameter. Range record 3 under
    // rule 68 gives 3 << 13 | 68 = 0x6044, so two ranges with different records do not pass for
    // the same rule.
    return (entry & 0x7FFFF) == (ruleEntry & 0x7FFFF) || load.inOverwrite != 1;
}

rscpReturnCode_t EnterInRule(const rscpILoad_t &load, uint32_t inRule, uint32_t attribute, const unsigned char *bytes,
                             int length) {
    return rscpeir__enter_in_rule(load.root, kTable, load.copyMode, inRule, attribute, length, bytes, load.inOverwrite,
                                  1, -1);
}

// --- Unicode encodings -----------------------------------------------------------

enum class Form { Utf8, Be, Le, SurrogatesBe, SurrogatesLe };

// The first three adapters drop the byte buffer, since their iterators yield the character alone;
// FormBytes fills it afterwards. The others get their bytes from the iterator.
int NextUcs2(rscpCpIter_t *s, uint32_t *c, unsigned char *) { return rscp__IterUCS2Next(s, c); }
int NextBmp(rscpCpIter_t *s, uint32_t *c, unsigned char *) { return rscp__IterUTF16_2bNext(s, c); }
int NextUtf32(rscpCpIter_t *s, uint32_t *c, unsigned char *) { return rscp__IterUTF32bNext(s, c); }
int NextSupplementary(rscpCpIter_t *s, uint32_t *c, unsigned char *b) { return rscp__IterUTF16_4bNext(s, c, b); }
int NextUtf8_1(rscpCpIter_t *s, uint32_t *c, unsigned char *b) { return rscp__IterUTF8_1Next(s, c, b); }
int NextUtf8_2(rscpCpIter_t *s, uint32_t *c, unsigned char *b) { return rscp__IterUTF8_2Next(s, c, b); }
int NextUtf8_3(rscpCpIter_t *s, uint32_t *c, unsigned char *b) { return rscp__IterUTF8_3Next(s, c, b); }
int NextUtf8_4(rscpCpIter_t *s, uint32_t *c, unsigned char *b) { return rscp__IterUTF8_4Next(s, c, b); }

// Start and step of one character iterator, brought to a common signature so that WalkOut and
// WalkIn serve all encodings.
struct Walker {
    void (*start)(rscpCpIter_t *);
    int (*next)(rscpCpIter_t *, uint32_t *, unsigned char *);
};

const Walker kUcs2{rscp__IterUCS2Start, NextUcs2};
const Walker kBmp{rscp__IterUTF16_2bStart, NextBmp};
const Walker kUtf32{rscp__IterUTF32bStart, NextUtf32};
const Walker kSupplementary{rscp__IterUTF16_4bStart, NextSupplementary};
const Walker kUtf8[4] = {{rscp__IterUTF8_1Start, NextUtf8_1},
                         {rscp__IterUTF8_2Start, NextUtf8_2},
                         {rscp__IterUTF8_3Start, NextUtf8_3},
                         {rscp__IterUTF8_4Start, NextUtf8_4}};

// One walked part of an encoding: its characters, the rule number entered for them, the bytes per
// code and the byte order.
struct Encoding {
    const Walker *walker;
    int rule; // output and input
    int length;
    Form form;
};

// The parts of each Unicode rule, in the order they are walked.
struct UnicodeRule {
    int number;
    Encoding parts[4];
    int count;
};

// A part may carry another number than its rule: rule 13 enters its two-byte characters as rule 10
// and only the surrogate pairs as 13, and rule 12 uses 12, 50, 51 and 52 for one to four bytes.
const UnicodeRule kUnicodeRules[] = {
    {10, {{&kUcs2, 10, 2, Form::Be}}, 1},
    {11, {{&kUtf32, 11, 4, Form::Be}}, 1},
    {12,
     {{&kUtf8[0], 12, 1, Form::Utf8},
      {&kUtf8[1], 50, 2, Form::Utf8},
      {&kUtf8[2], 51, 3, Form::Utf8},
      {&kUtf8[3], 52, 4, Form::Utf8}},
     4},
    {13, {{&kBmp, 10, 2, Form::Be}, {&kSupplementary, 13, 4, Form::SurrogatesBe}}, 2},
    {14, {{&kUcs2, 14, 2, Form::Le}}, 1},
    {15, {{&kUtf32, 15, 4, Form::Le}}, 1},
    {16, {{&kBmp, 14, 2, Form::Le}, {&kSupplementary, 16, 4, Form::SurrogatesLe}}, 2},
};

// The code of c in the encoding's form; UTF-8 and surrogate pairs come
// from the iterator already (big-endian).
void FormBytes(const Encoding &e, uint32_t c, unsigned char *bytes) {
    switch (e.form) {
    case Form::Be:
    case Form::Le:
        for (int i = 0; i < e.length; ++i) {
            // Big-endian takes the highest byte first, little-endian the lowest: U+20AC in two
            // bytes becomes 20 AC or AC 20.
            const int shift = 8 * (e.form == Form::Be ? e.length - 1 - i : i);
            bytes[i] = static_cast<unsigned char>(c >> shift);
        }
        break;
    case Form::SurrogatesLe:
        // Bytes are swapped within each surrogate, while the high surrogate stays first: U+10000
        // comes as D8 00 DC 00 and leaves as 00 D8 00 DC.
        std::swap(bytes[0], bytes[1]);
        std::swap(bytes[2], bytes[3]);
        break;
    default:
        break;
    }
}

// The last character whose code starts with the same byte as c's, where
// the first byte is the most significant one; c itself otherwise.
uint32_t LeadRunEnd(const Encoding &e, uint32_t c) {
    switch (e.form) {
    case Form::Utf8:
        // Each trailing byte carries six bits: for three bytes the low 12 bits are set, so U+0800
        // gives U+0FFF, the last character led by E0.
        return c | ((1u << (6 * (e.length - 1))) - 1);
    case Form::Be:
        return c | ((1u << (8 * (e.length - 1))) - 1);
    case Form::SurrogatesBe:
        // One first byte of a high surrogate covers 0x40000 characters: D8 leads U+10000 to
        // U+4FFFF. The offset 0x10000 is taken off first because the surrogates encode the value
        // without it.
        return 0x10000 + ((c - 0x10000) | 0x3FFFF);
    default:
        // In little-endian forms the first byte changes with each character, so there is no run
        // and SkipThrough passes over nothing.
        return c;
    }
}

// Passes over the characters up to end, which share a decided first byte;
// their number.
uint32_t SkipThrough(rscpCpIter_t *state, uint32_t end) {
    uint32_t skipped = 0;
    // The iterator's characters come in runs with gaps between them. Each turn takes the part of
    // one run up to end, so that characters in a gap are not counted.
    while (state->index < state->count && state->next <= end) {
        const uint32_t runEnd = rscp__IterRunEnd(state);
        const uint32_t last = runEnd < end ? runEnd : end;
        skipped += last - state->next + 1;
        rscp__IterSkipTo(state, last + 1);
    }
    return skipped;
}

// Enters the encoding's rule for each character of the iterator and adds their number to *count.
// Whole blocks go in by one call where possible, the rest one by one.
rscpReturnCode_t WalkOut(const rscpILoad_t &load, const Rule &rule, const Encoding &e, uint32_t *count) {
    rscpCpIter_t state;
    e.walker->start(&state);
    uint32_t c;
    unsigned char bytes[4];
    for (;;) {
        // A block is tried only when the next character starts one and the current run holds all
        // 128. A run that ends inside the block would otherwise get entries for characters the
        // encoding does not have.
        if (!h_rscp_walk_each_character && state.index < state.count && (state.next & (kBlock - 1)) == 0 &&
            rscp__IterRunEnd(&state) >= state.next + kBlock - 1) {
            const uint32_t first = state.next;
            const rscpReturnCode_t rc =
                rscpeorb__enter_out_rule_block(load.t2, first, static_cast<uint32_t>(e.rule), 0, load.copyMode);
            if (rc == 0) {
                *count += kBlock;
                rscp__IterSkipTo(&state, first + kBlock);
                continue;
            }
            // RSCPENOOBJ means the block could not be entered as a whole. The walk then takes this
            // character singly, and since the next one is no longer on a block start, the other
            // 127 follow singly too.
            if (rc != RSCPENOOBJ)
                return TraceFailure(rule, rc);
        }
        if (!e.walker->next(&state, &c, bytes))
            return 0;
        FormBytes(e, c, bytes);
        if (const rscpReturnCode_t rc = EnterOutRule(load, rule, c, static_cast<uint32_t>(e.rule), 0, bytes, e.length))
            return rc;
        ++*count;
    }
}

// Enters the encoding's rule in the input tables under the bytes of each character's code. Once a
// first byte is decided, the remaining characters it leads are counted and passed over.
rscpReturnCode_t WalkIn(const rscpILoad_t &load, const Encoding &e, uint32_t *count) {
    const uint32_t ruleEntry = RSCP_T1_RULE | static_cast<uint32_t>(e.rule);
    rscpCpIter_t state;
    e.walker->start(&state);
    uint32_t c;
    unsigned char bytes[4];
    while (e.walker->next(&state, &c, bytes)) {
        FormBytes(e, c, bytes);
        ++*count;
        // Tested after the character was counted and before it is entered: the character in hand
        // is in the count already, and SkipThrough adds only those after it.
        if (!h_rscp_walk_each_character && InRuleDecided(load, ruleEntry, bytes[0])) {
            *count += SkipThrough(&state, LeadRunEnd(e, c));
            continue;
        }
        if (const rscpReturnCode_t rc = EnterInRule(load, static_cast<uint32_t>(e.rule), 0, bytes, e.length))
            return rc;
    }
    return 0;
}

// Walks the parts of the rule in table order with one common count, so that the statistics are
// raised once for the whole rule and not at all when a part fails.
rscpReturnCode_t ApplyUnicode(const rscpILoad_t &load, const Rule &rule) {
    for (const UnicodeRule &u : kUnicodeRules) {
        if (u.number != rule.number)
            continue;
        uint32_t count = 0;
        for (int i = 0; i < u.count; ++i) {
            const rscpReturnCode_t rc =
                rscpIOutput(load) ? WalkOut(load, rule, u.parts[i], &count) : WalkIn(load, u.parts[i], &count);
            if (rc != 0)
                return rc;
        }
        rscpIRuleEntered(load, count);
        return 0;
    }
    return 0;
}

// --- icons -------------------------------------------------------------------------

// Icons as explicit codes: prefix, the name in the rule's form, suffix.
rscpReturnCode_t ApplyIconCodes(const rscpILoad_t &load, const Rule &rule) {
    rscpIconIter_t state;
    // Rules 44 to 46 have no iterator form of their own; they borrow form 40, whose two name bytes
    // are taken out again below.
    const int form = rule.number <= 43 ? rule.number : 40;
    rscp__IterIconAttrStart(&state, form, rule.first, rule.firstLength, rule.second, rule.secondLength);
    uint32_t c;
    unsigned char code[kIconCode];
    int length = 0;
    uint32_t count = 0;
    while (rscp__IterIconAttrNext(&state, &c, code, kIconCode, &length)) {
        if (rule.number > 43) {
            // These forms carry no name: prefix and suffix only.
            std::memmove(code + state.prefixLength, code + state.prefixLength + 2,
                         static_cast<std::size_t>(state.suffixLength));
            length -= 2;
        }
        // Both directions pass overwrite 0, whatever the member's own bits say, so codes present
        // before the icons are kept.
        rscpReturnCode_t rc = rscpIOutput(load)
                                  ? EnterOutCode(load, c, code, length, 0)
                                  : rscpei6__enter_in_126code(load.root, kTable, c, load.copyMode, length, code, 0, -1);
        // An entry that is already there is no failure of the rule; the icon still counts.
        if (rc == RSCPENOOBJ || rc == RSCPEUNIQ)
            rc = 0;
        if (rc != 0)
            return rc;
        ++count;
    }
    rscpIRuleEntered(load, count);
    return 0;
}

// The icon's code in the layout of rules 53..57: UTF-16 big- and
// little-endian, UTF-8, UTF-32 big- and little-endian.
int IconForm(int rule, const QOR_UC name[2], unsigned char *code) {
    const unsigned char c0 = static_cast<unsigned char>(name[0]);
    const unsigned char c1 = static_cast<unsigned char>(name[1]);
    const unsigned char b1 = rscpIcon2IntroB1;
    const unsigned char b2 = rscpIcon2IntroB2;
    switch (rule) {
    case 53: {
        const unsigned char form[] = {b1, b2, 0, c0, 0, c1};
        std::memcpy(code, form, sizeof form);
        return sizeof form;
    }
    case 54: {
        const unsigned char form[] = {b2, b1, c0, 0, c1, 0};
        std::memcpy(code, form, sizeof form);
        return sizeof form;
    }
    case 55: {
        const unsigned char form[] = {rscpIcon2IntroU8_1, rscpIcon2IntroU8_2, rscpIcon2IntroU8_3, c0, c1};
        std::memcpy(code, form, sizeof form);
        return sizeof form;
    }
    case 56: {
        const unsigned char form[] = {0, 0, b1, b2, 0, 0, 0, c0, 0, 0, 0, c1};
        std::memcpy(code, form, sizeof form);
        return sizeof form;
    }
    default: {
        const unsigned char form[] = {b2, b1, 0, 0, c0, 0, 0, 0, c1, 0, 0, 0};
        std::memcpy(code, form, sizeof form);
        return sizeof form;
    }
    }
}

rscpReturnCode_t ApplyIconRules(const rscpILoad_t &load, const Rule &rule) {
    rscpIconIter_t state;
    rscp__IterIconStart(&state, 0);
    uint32_t c;
    QOR_UC name[2];
    unsigned char code[12];
    uint32_t count = 0;
    const uint32_t number = static_cast<uint32_t>(rule.number);
    // Icons come with the own characters, into a copy whose general rules
    // already decode the introducer (EF A3 BD is U+F8FD to the UTF-8 rule):
    // the icon rule replaces them, or icons written would not read back.
    rscpILoad_t input = load;
    input.inOverwrite = 1;
    while (rscp__IterIconNext(&state, &c, name)) {
        const int length = IconForm(rule.number, name, code);
        const rscpReturnCode_t rc = rscpIOutput(load) ? EnterOutRule(load, rule, c, number, 0, code, length)
                                                      : EnterInRule(input, number, 0, code, length);
        if (rc != 0)
            return rc;
        ++count;
    }
    rscpIRuleEntered(load, count);
    return 0;
}

// --- four-byte ranges ------------------------------------------------------------

constexpr uint32_t kRangeRuleMinimum = 100; // smaller ranges are entered as codes

// Reports the unreadable attributes with both lengths and texts. The precision in the format keeps
// the output within each text, which need not end in a zero.
rscpReturnCode_t RangeError(const Rule &rule) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "TCPSRULE&ATTR1/2&%d/%d&%*.*s,%*.*s&", rule.firstLength, rule.secondLength,
                 rule.firstLength, rule.firstLength, rule.first, rule.secondLength, rule.secondLength, rule.second);
    return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "range rule: bad attributes", "F5L", p3);
}

// The characters of the range that share the current code's first byte,
// after the one just yielded.
uint32_t RangeLeadRest(const rscpRangeIter_t &state) {
    uint32_t rest = 0;
    uint32_t weight = 1;
    for (int i = state.length - 1; i >= 1; --i) {
        rest += static_cast<uint32_t>(state.maxV[i] - state.bytes[i]) * weight;
        weight *= static_cast<uint32_t>(state.maxV[i] - state.minV[i] + 1);
    }
    return rest;
}

// The noncharacters of the first plane.  The tables of UTF-8, UTF-16 and
// UTF-32 hold none of them, so a range writes none either: a code written
// for one could not be read back into those forms.
bool Noncharacter(uint32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFFE || c == 0xFFFF; }
// Takes the first character of a block. The two blocks concerned start at U+FD80, which holds
// U+FDD0 to U+FDEF, and at U+FF80, which holds U+FFFE and U+FFFF.
bool BlockHoldsNoncharacter(uint32_t first) {
    return first == (0xFDD0 & ~(kBlock - 1)) || first == 0xFFFF - (kBlock - 1);
}

// Walks characters and codes of the range side by side. A large range is entered as rule 68 with
// its record number as parameter, a small one as explicit codes.
rscpReturnCode_t ApplyRange(const rscpILoad_t &load, const Rule &rule) {
    rscpRange_t range;
    if (!rscpgra__getRangeAttr(rule.first, rule.firstLength, rule.second, rule.secondLength, &range))
        return RangeError(rule);
    int number = 0;
    // The record is found by its attribute texts, so the output and the input load of the same
    // rule arrive at the same number.
    prepareXMLRule(rule.first, rule.firstLength, rule.second, rule.secondLength, range, &number);
    // A range of exactly 100 characters still goes in as codes; 101 make it a rule.
    const bool asRule = range.highest - range.lowest + 1 > kRangeRuleMinimum;
    const uint32_t parameter = static_cast<uint32_t>(number);
    rscpRangeIter_t state;
    rscp__IterXMLRangeStart(&state, range.lowest, range.highest, range.length, range.firstCode, range.minV, range.maxV);
    // The input entry to compare with in InRuleDecided: kind, record number from bit 13 and rule
    // 68.
    const uint32_t ruleEntry = RSCP_T1_RULE | static_cast<uint32_t>(number) << 13 | 68u;
    uint32_t c;
    unsigned char bytes[4];
    uint32_t count = 0;
    for (;;) {
        const bool fast = asRule && !h_rscp_walk_each_character;
        // Besides the block start, the whole block has to lie within the range and hold no
        // noncharacter; blocks with one are walked singly so that the test below can leave it out.
        if (fast && rscpIOutput(load) && (state.next & (kBlock - 1)) == 0 && state.next + kBlock - 1 <= state.highest &&
            !BlockHoldsNoncharacter(state.next)) {
            const rscpReturnCode_t rc =
                rscpeorb__enter_out_rule_block(load.t2, state.next, 68, parameter, load.copyMode);
            if (rc == 0) {
                count += kBlock;
                rscp__IterXMLRangeSkip(&state, kBlock);
                continue;
            }
            if (rc != RSCPENOOBJ)
                return TraceFailure(rule, rc);
        }
        if (!rscp__IterXMLRangeNext(&state, &c, bytes))
            break;
        // Passed over before the count is raised, on output only; input still reads the codes that
        // belong to these characters.
        if (rscpIOutput(load) && Noncharacter(c))
            continue;
        ++count;
        rscpReturnCode_t rc;
        if (rscpIOutput(load)) {
            rc = asRule ? EnterOutRule(load, rule, c, 68, parameter, bytes, range.length)
                        : EnterOutCode(load, c, bytes, range.length, load.outOverwrite);
        } else if (!asRule) {
            rc = rscpei6__enter_in_126code(load.root, kTable, c, load.copyMode, range.length, bytes, load.inOverwrite,
                                           -1);
        } else if (fast && InRuleDecided(load, ruleEntry, bytes[0])) {
            const uint32_t rest = RangeLeadRest(state);
            const uint32_t left = state.highest - c;
            // The lead byte may have more codes left than the range has characters, so the smaller
            // number is skipped; skipping by rest alone could run past the highest character.
            const uint32_t skip = rest < left ? rest : left;
            count += skip;
            rscp__IterXMLRangeSkip(&state, skip);
            rc = 0;
        } else {
            rc = EnterInRule(load, 68, parameter, bytes, range.length);
        }
        // An entry that is present already and kept does not end the range. The character was
        // counted above, just as the skipped ones are.
        if (rc == RSCPENOOBJ || rc == RSCPEUNIQ)
            rc = 0;
        if (rc != 0)
            return rc;
    }
    rscpIRuleEntered(load, count);
    return 0;
}

// --- right-to-left marks -----------------------------------------------------------

rscpReturnCode_t ApplyMarks(const rscpILoad_t &load, const Rule &rule) {
    // The marks exist for output alone; an input load has nothing to enter and succeeds.
    if (!rscpIOutput(load))
        return 0;
    char first[6] = {'0', '0', '0', '0', '0', '0'};
    char last[6] = {'0', '0', '0', '0', '0', '0'};
    // Right-aligns the text among zeros, since the conversion wants six digits: "200F" becomes
    // "00200F". Of a longer text the first six characters are taken.
    std::memcpy(first + 6 - (rule.firstLength < 6 ? rule.firstLength : 6), rule.first,
                static_cast<std::size_t>(rule.firstLength < 6 ? rule.firstLength : 6));
    std::memcpy(last + 6 - (rule.secondLength < 6 ? rule.secondLength : 6), rule.second,
                static_cast<std::size_t>(rule.secondLength < 6 ? rule.secondLength : 6));
    uint32_t count = 0;
    for (uint32_t c = rscph6tb__hex6_to_bin(first); c <= rscph6tb__hex6_to_bin(last); ++c) {
        if (!rscpIInSelectorRange(load.selector, c))
            continue;
        // Any result but 0 ends the walk without failing the rule; the marks entered up to there
        // are still counted.
        if (rscpeor__enter_out_rule(load.t2, kTable, c, 72, 0, 0, load.copyMode) != 0)
            break;
        ++count;
    }
    // A longest code of 0 leaves the slot's value as it is, whereas the other rules set it through
    // rscpIRuleEntered.
    rscpIEntered(load, count, 0);
    return 0;
}

// --- ISO-2022 designations ---------------------------------------------------------

rscpReturnCode_t DesignationError(const char *text, const char *p3) {
    return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, text, "F5L", p3);
}

// Output: rule base + i with the code as parameter; input: the code in
// group i + 1.
rscpReturnCode_t EnterDesignated(const rscpILoad_t &load, int index, uint32_t c, uint32_t outRule,
                                 const unsigned char *code, int length, uint32_t *count) {
    // A character the selector does not admit is neither entered nor counted, and the caller goes
    // on with the next one.
    if (!rscpIInSelectorRange(load.selector, c))
        return 0;
    if (rscpIOutput(load)) {
        // The code itself is the parameter: 30 21 becomes 0x3021. Index 2 turns base 58 into rule
        // 60 for two bytes and base 73 into rule 75 for one.
        const uint32_t parameter = length == 1 ? code[0] : code[0] * 256u + code[1];
        const rscpReturnCode_t rc = rscpeor__enter_out_rule(
            load.t2, "ISO-2022", c, outRule + static_cast<uint32_t>(index), parameter, 0, load.copyMode);
        if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ)
            return DesignationError("rscpeor__enter_out_rule problem", nullptr);
    } else {
        rscpReturnCode_t rc = rscpei6__enter_in_126code(load.root, "ISO-2022", c, load.copyMode, length, code,
                                                        load.inOverwrite, index + 1);
        // A text starts in its single-byte set, and the library's own JIS
        // writers put the return sequence before single bytes: group 0 reads
        // them too, where it holds nothing else for their bytes.
        if (length == 1 && (rc == 0 || rc == RSCPENOOBJ || rc == RSCPEUNIQ))
            rc = rscpei6__enter_in_126code(load.root, "ISO-2022", c, load.copyMode, length, code, 0, 0);
        if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ)
            return rc;
    }
    ++*count;
    return 0;
}

// The shift sequences of every designation in use: STRT switches to its
// group, BACK to group 0, from group 0 and from each designated group.
rscpReturnCode_t EnterShifts(const rscpILoad_t &load) {
    const uint16_t set = load.record->designations & 0x3FF;
    for (int j = 0; j < RSCP_ISO2022_PAIRS; ++j) {
        int strtLength = 0;
        int backLength = 0;
        const unsigned char *strt = nullptr;
        const unsigned char *back = nullptr;
        if ((set >> j & 1) == 0 || !get2022ByIx(j, &strtLength, &strt, &backLength, &back))
            continue;
        // Group 0 always takes part, group g only when designation g - 1 is in use. With
        // designations 0 and 2, the groups 0, 1 and 3 each get both STRT and both BACK sequences.
        for (int g = 0; g <= RSCP_ISO2022_PAIRS; ++g) {
            if (g > 0 && (set >> (g - 1) & 1) == 0)
                continue;
            // The attribute names the group to switch to: j + 1 for STRT, 0 for BACK.
            const uint32_t attribute = static_cast<uint32_t>(j + 1);
            if (const rscpReturnCode_t rc = rscpeir__enter_in_rule(load.root, "ISO-2022", load.copyMode, 71, attribute,
                                                                   strtLength, strt, 0, 0, g))
                return rc;
            if (const rscpReturnCode_t rc =
                    rscpeir__enter_in_rule(load.root, "ISO-2022", load.copyMode, 71, 0, backLength, back, 0, 0, g))
                return rc;
        }
    }
    return 0;
}

// The plain group's codes of the bytes 00..20 (those entered before the
// first designation) in the designated groups.
rscpReturnCode_t EnterPlainControls(const rscpILoad_t &load) {
    // Entry 0 of the group root links to the plain table. Where it is no link there is no group 0
    // to copy from, and nothing is done.
    const uint32_t link = rscpT1(load.root)[0];
    if ((link & RSCP_T1_KIND) != RSCP_T1_LINK)
        return 0;
    const uint32_t *plain = rscpT1(link & RSCP_T1_VALUE);
    for (unsigned char b = 0; b <= 0x20; ++b)
        if ((plain[b] & RSCP_T1_KIND) == RSCP_T1_CHAR)
            if (const rscpReturnCode_t rc = rscpIEnterInDesignatedGroups(load, plain[b] & RSCP_T1_VALUE, b))
                return rc;
    return 0;
}

// A byte of a 94-character set.
bool InGraphicSet(unsigned char code) { return code >= 0x21 && code <= 0x7E; }

// Registers the shift pair, then enters the map segment's codes under it. Output gets rules that
// carry the code; input gets a group of its own, the plain control bytes and the shift sequences.
rscpReturnCode_t ApplyDesignation(const rscpILoad_t &load, const Rule &rule) {
    rscpIso2022Attr_t attr;
    if (const rscpReturnCode_t rc = rscppia__parse_iso2022_attr(load.record, rule.first, rule.firstLength, rule.second,
                                                                rule.secondLength, &attr))
        return rc;
    int index = get2022IxBy2022(attr.strtLength, attr.strt, attr.backLength, attr.back);
    if (index < 0) {
        if (const rscpReturnCode_t rc = add2022WithoutSema(attr.strtLength, attr.strt, attr.backLength, attr.back))
            return rc;
        // A new pair goes to the end of the list, so its index is the count less one.
        index = rscpmp->noof_iso2022_p - 1;
    }
    // Has to be read before the bit is set in the next statement; afterwards no designation would
    // look like the first.
    const bool first = (load.record->designations & 0x3FF) == 0;
    load.record->designations = static_cast<uint16_t>(load.record->designations | 1u << index);
    const F5Seg_t *segment = h_rscp_segment_lookup(attr.segment);
    if (segment == nullptr || (segment->kind & 3) != 1) {
        rscppt__pop_tabs(load.record, "get TCPSPTS");
        return 0;
    }
    // The code page's plain table becomes group 0 below a group root.
    if (!rscpIOutput(load) && first) {
        const uint32_t moved = rscpp1__prepend_t1(load.root);
        if (moved == 0)
            return RSCPETOOLONG;
        if (load.copyMode == 1)
            rscpct1__copied_t1_table(moved);
    }
    const F5Spt_t &map = *static_cast<const F5Spt_t *>(segment->content);
    uint32_t count = 0;
    for (uint32_t i = 0; i < map.count1; ++i) {
        // One word holds both: the code in the top byte, the character in the low bits, so
        // 0x5C0000A5 is code 5C for U+00A5.
        const uint32_t c = map.spt1[i] & RSCP_T1_VALUE;
        const unsigned char code = static_cast<unsigned char>(map.spt1[i] >> 24);
        // Unshifting is defined for two-byte codes, so a single one-byte entry in such a map fails
        // the rule.
        if (attr.unshift != RSCP_UNSHIFT_NONE) {
            char p3[kParamText];
            sprintf_sRFB(p3, sizeof p3, "TCPSPTS&MBLEN&%*.*s&%06lX&", 5, 5, attr.segment,
                         static_cast<unsigned long>(c));
            return DesignationError("rscpeor__enter_out_rule unshift only 2 bytes", p3);
        }
        // Control bytes and blanks of the map are not taken from here; the designated groups get
        // them from the plain table through EnterPlainControls.
        if (!InGraphicSet(code))
            continue;
        if (const rscpReturnCode_t rc = EnterDesignated(load, index, c, 73, &code, 1, &count))
            return rc;
    }
    for (uint32_t i = 0; i < map.count2; ++i) {
        unsigned char code[2] = {static_cast<unsigned char>(map.spt2[i].word >> 24), map.spt2[i].second};
        if (attr.unshift == RSCP_UNSHIFT_SJIS) {
            // Lead byte EF already reaches the last JIS rows, 7D and 7E; higher ones would fall
            // outside the 94 rows and are passed over.
            if (code[0] > 0xEF)
                continue;
            // Converts both bytes in place: 88 9F becomes 30 21.
            nls_sjis_jis(&code[0], &code[1]);
        } else if (attr.unshift == RSCP_UNSHIFT_EUC) {
            // B0 A1 becomes 30 21, the same JIS code that the Shift-JIS branch yields for that
            // character.
            code[0] = static_cast<unsigned char>(code[0] - 0x80);
            code[1] = static_cast<unsigned char>(code[1] - 0x80);
        }
        if (const rscpReturnCode_t rc =
                EnterDesignated(load, index, map.spt2[i].word & RSCP_T1_VALUE, 58, code, 2, &count))
            return rc;
    }
    rscpIRuleEntered(load, count);
    if (rscpIOutput(load))
        return 0;
    // Comes after the map because it fills only bytes for which the group holds nothing; the codes
    // of the map keep their places.
    if (const rscpReturnCode_t rc = EnterPlainControls(load))
        return rc;
    return EnterShifts(load);
}

} // namespace

rscpReturnCode_t rscpIEnterInDesignatedGroups(const rscpILoad_t &load, uint32_t character, unsigned char code) {
    const uint16_t set = load.record->designations & 0x3FF;
    // With no designation in use there are no groups, so the call does nothing for other code
    // pages. ESC must stay free, as a character entry there would stand in the way of the shift
    // sequences.
    if (code > 0x20 || code == 0x1B || set == 0)
        return 0;
    for (int j = 0; j < RSCP_ISO2022_PAIRS; ++j) {
        if ((set >> j & 1) == 0)
            continue;
        // Designation j reads in group j + 1. Overwrite 0 keeps what the group has, and the
        // results for a present entry are no failure.
        const rscpReturnCode_t rc =
            rscpei6__enter_in_126code(load.root, "ISO-2022", character, load.copyMode, 1, &code, 0, j + 1);
        if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ)
            return rc;
    }
    return 0;
}

rscpReturnCode_t rscpIApplyRule(const rscpILoad_t &load, const F5Rule_t &segment) {
    // Three bytes, lowest first: 7 bits rule number, then 5 bits for each text length. The bytes
    // 44 99 00 make 0x9944, which is rule 68 with texts of 18 and 9 characters.
    const uint32_t bits = segment.bits[0] | segment.bits[1] << 8 | segment.bits[2] << 16;
    const int firstLength = static_cast<int>(bits >> 7 & 0x1F);
    const int secondLength = static_cast<int>(bits >> 12 & 0x1F);
    // Five bits can say up to 31, but a text has at most 20 characters, so larger lengths are cut
    // to 20.
    const Rule rule{static_cast<int>(bits & 0x7F), segment.first, firstLength < kAttr ? firstLength : kAttr,
                    segment.second, secondLength < kAttr ? secondLength : kAttr};
    // A variant with own characters is a copy that holds the encodings
    // already; one without them takes no icons.
    const bool ownOn = (load.kind & 8) != 0;
    const bool ownOff = (load.kind & 4) != 0;
    switch (rule.number) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
        return ownOn ? 0 : ApplyUnicode(load, rule);
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
        return ownOff ? 0 : ApplyIconCodes(load, rule);
    case 53:
    case 54:
    case 55:
    case 56:
    case 57:
        return ownOff ? 0 : ApplyIconRules(load, rule);
    case 68:
        return ownOn ? 0 : ApplyRange(load, rule);
    case 72:
        return ApplyMarks(load, rule);
    // The three numbers are treated alike; the output rule, from base 58 or 73, follows from the
    // length of each code and not from the number given here.
    case 2:
    case 58:
    case 73:
        return ApplyDesignation(load, rule);
    default:
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "Illegal TCPSRULE rule number", "CPN");
    }
}

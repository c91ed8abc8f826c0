// rscpdl.cpp - the segment interpreter: build and map segments, the
// attributes of ISO-2022 and range rules, and the shared rule records.
#include "rscp/rscpdl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rscp/rscpdl_internal.h"
#include "rscp/rscperr.h"
#include "rscp/rscpicon.h"
#include "rscp/rscpml.h"
#include "text/hexdigit.h"
#include "text/rfbfmt.h"
#include "text/sbconv.h"

namespace {

// Loads code page segments into the conversion tables of a record and interprets the attribute
// texts of rules. rscplus5__load_unicode_seg_F5 finds a segment by its id and branches on its
// kind: a map enters its rows, a build loads its members through the same function, and a rule
// goes to rscpIApplyRule. The rscpILoad_t passed along carries the tables, the direction and the
// selector that decides which characters take part. The attribute parsers run apart from this
// recursion, and prepareXMLRule stores a parsed range in the shared rule records behind rscpmp.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpdl.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr uint32_t kOwnCharacters = 0x110000;
constexpr int kSegId = 5;
constexpr int kAttr = 20;
constexpr int kKindMask = 3;
constexpr int kMapKind = 1;
constexpr int kRuleKind = 2;
constexpr int kBuildKind = 3;
constexpr uint32_t kLastRuleRecord = RSCP_RULE_RECORDS - 2; // the table holds 29 records

const F5Seg_t *BuiltInSegment(const char id[5]) { return rscpf5gsr_get_f5_segment_raw(id); }

// A member of the other selector is left to the other variants.
bool Skipped(int memberSelector, int selector) {
    // Only the low two bits count. A load of 1 leaves out members of 2 and the reverse, while 0 or
    // 3 on either side excludes nothing.
    const int member = memberSelector & 3;
    const int load = selector & 3;
    return (member == 2 && load == 1) || (member == 1 && load == 2);
}

// Bit 7 of the sequence byte (lowest), bits 0 and 1 of the flags (highest)
// give 2, 3 or 4 for a control-code member.  The members of a control-code
// member carry control codes as well, whatever their own rows say, so that
// a nested build ("CTSC") stays out of the plain slots.
int MemberSelector(const F5Build_t &row, int enclosing) {
    if (enclosing == 2)
        return 2;
    // Sequence 0x80 with flags 1 gives 3 and therefore selector 2. Flags 3 gives 6 or 7, which
    // lies outside the range and falls back to 1.
    const int value = (row.sequence >> 7 & 1) | (row.flags & 3) << 1;
    return value >= 2 && value <= 4 ? 2 : 1;
}

// Hands the error code back unchanged, so callers can clean up the record's tables and return in
// one statement.
rscpReturnCode_t Fail(rscpCPInfo *record, rscpReturnCode_t rc, const char *reason) {
    rscppt__pop_tabs(record, reason);
    return rc;
}

rscpReturnCode_t Report(rscpReturnCode_t code, int line, const char *text, const char *id, const char *p3) {
    return rscpIReport(kIdent, code, kAllMask, 0, line, text, id, p3);
}

// --- maps ------------------------------------------------------------------------

struct Row {
    uint32_t character;
    int length;
    const unsigned char *bytes;
    bool longForm;
};

void SetBlank(rscpCPInfo *record, const Row &row) {
    // Only a short-form row for U+0020 defines the blank, and a later one replaces it. EnterRow
    // calls this before its selector test, so the blank is recorded even when the row itself is
    // then left out.
    if (row.character != 0x20 || row.longForm)
        return;
    std::memcpy(record->blank, row.bytes, static_cast<std::size_t>(row.length));
    record->blankLength = static_cast<uint32_t>(row.length);
}

rscpReturnCode_t EnterRow(const rscpILoad_t &load, const Row &row) {
    rscpICountTableRead(row.longForm ? RSCP_KIND_TCPSPTL : RSCP_KIND_TCPSPTS);
    SetBlank(load.record, row);
    // A code without a character belongs to the plain slot, and to input.
    const bool none = row.character == RSCP_NO_CHARACTER;
    // Character 0 is tested in place of the marker, which puts a code without a character among
    // those below kOwnCharacters.
    if (!rscpIInSelectorRange(load.selector, none ? 0 : row.character) || (none && rscpIOutput(load)))
        return 0;
    const char *table = row.longForm ? "TCPSPTL" : "TCPSPTS";
    rscpReturnCode_t rc;
    if (rscpIOutput(load)) {
        const unsigned char *b = row.bytes;
        // The short form passes its bytes singly and fills the missing ones with 0, so bytes
        // beyond the row's length are not read.
        rc = row.longForm ? rscpeo6__enter_out_126code(load.t2, table, row.character, row.length, b, load.outOverwrite,
                                                       load.copyMode)
                          : rscpeo4__enter_out_4code(load.t2, table, row.character, row.length, b[0],
                                                     row.length > 1 ? b[1] : 0, row.length > 2 ? b[2] : 0,
                                                     row.length > 3 ? b[3] : 0, load.outOverwrite, load.copyMode);
        // The two mild results differ here: RSCPENOOBJ drops the row without counting it, while
        // RSCPEUNIQ is taken as success and the row is counted below. On input both leave the row
        // uncounted.
        if (rc == RSCPENOOBJ)
            return 0;
        if (rc == RSCPEUNIQ)
            rc = 0;
    } else {
        // Any of the low ten designation bits selects group 0; without one the row is entered with
        // -1, and the extra step for designated groups is skipped.
        const int group = (load.record->designations & 0x3FF) != 0 ? 0 : -1;
        // The variant with own characters is a copy whose general decoding
        // rules already cover their bytes (EF A3 BF is U+F8FF to the UTF-8
        // rule); the own character replaces the rule, or what the output
        // writes for it would not read back.  A code that reads as a
        // character of the page keeps it: the frames of the IBM PC pages
        // are written as the box-drawing bytes, which still read as those.
        const int overwrite = (load.kind & 8) != 0 && row.character >= kOwnCharacters && load.inOverwrite != 1
                                  ? kInRuleOverwrite
                                  : load.inOverwrite;
        rc = rscpei6__enter_in_126code(load.root, table, row.character, load.copyMode, row.length, row.bytes, overwrite,
                                       group);
        // Single-byte codes are also entered in the designated groups, but only after the main
        // entry succeeded.
        if (rc == 0 && group == 0 && row.length == 1)
            rc = rscpIEnterInDesignatedGroups(load, row.character, row.bytes[0]);
        if (rc == RSCPENOOBJ || rc == RSCPEUNIQ)
            return 0;
    }
    if (rc != 0)
        return Fail(load.record, rc, row.longForm ? "enter_._126code" : "enter_._4code");
    rscpIEntered(load, 1, static_cast<uint32_t>(row.length));
    return 0;
}

rscpReturnCode_t ApplyMap(const rscpILoad_t &load, const F5Spt_t &map) {
    for (uint32_t i = 0; i < map.count1; ++i) {
        // The top byte of the word is the code and the masked rest is the character: 0x41000041
        // yields the byte 41 for U+0041.
        const unsigned char code = static_cast<unsigned char>(map.spt1[i] >> 24);
        if (const rscpReturnCode_t rc = EnterRow(load, {map.spt1[i] & RSCP_T1_VALUE, 1, &code, false}))
            return rc;
    }
    for (uint32_t i = 0; i < map.count2; ++i) {
        // The second byte has a field of its own because the word has room for just one code byte
        // beside the character.
        const unsigned char code[2] = {static_cast<unsigned char>(map.spt2[i].word >> 24), map.spt2[i].second};
        if (const rscpReturnCode_t rc = EnterRow(load, {map.spt2[i].word & RSCP_T1_VALUE, 2, code, false}))
            return rc;
    }
    for (uint32_t i = 0; i < map.countS; ++i) {
        // Here the top byte holds the length, not a code byte, and only its low five bits are
        // used. The long rows below use all eight.
        const int length = static_cast<int>(map.spts[i].word >> 24 & 0x1F);
        if (const rscpReturnCode_t rc =
                EnterRow(load, {map.spts[i].word & RSCP_T1_VALUE, length, map.spts[i].code, false}))
            return rc;
    }
    for (uint32_t i = 0; i < map.countL; ++i) {
        const int length = static_cast<int>(map.sptl[i].word >> 24);
        if (const rscpReturnCode_t rc =
                EnterRow(load, {map.sptl[i].word & RSCP_T1_VALUE, length, map.sptl[i].code, true}))
            return rc;
    }
    return 0;
}

// --- build segments ----------------------------------------------------------------

rscpReturnCode_t ApplyBuild(const rscpILoad_t &load, const F5Seg_t &segment, int memberSelector, int depth) {
    const F5Build_t *members = static_cast<const F5Build_t *>(segment.content);
    int count = 0;
    // The member list carries no count; a row whose id begins with a blank ends it.
    while (members[count].id[0] != ' ')
        ++count;
    // The limit is checked before the copy, since rows has a fixed size.
    if (count > RSCP_BUILD_ROWS)
        return Fail(load.record, Report(RSCPEINTERN, __LINE__, "Too many rows in TCPSBUILD", "CPN", nullptr),
                    "get segment recursively (without Syslog)");
    F5Build_t rows[RSCP_BUILD_ROWS];
    for (int i = 0; i < count; ++i) {
        rscpICountTableRead(RSCP_KIND_TCPSBUILD);
        rows[i] = members[i];
    }
    // The segment's content is constant, so a copy is sorted. The order matters because members
    // load one after another into the same tables, each with its own overwrite flags.
    std::qsort(rows, static_cast<std::size_t>(count), sizeof rows[0], F5_TCPSBUILD_by_seq);
    for (int i = 0; i < count; ++i) {
        const F5Build_t &row = rows[i];
        if ((row.flags & F5_BUILD_OUTPUT_ONLY) != 0 && !rscpIOutput(load))
            continue;
        // Bits 2 and 3 of the member's flags become its output and input overwrite settings, so
        // flags 4 gives 1 and 0. They replace those of the enclosing build instead of adding to
        // them.
        const rscpReturnCode_t rc = rscplus5__load_unicode_seg_F5(
            load.kind, load.record, row.id, load.root, load.t2, load.selector, MemberSelector(row, memberSelector),
            row.flags >> 2 & 1, row.flags >> 3 & 1, depth - 1, load.copyMode);
        if (rc != 0)
            return Fail(load.record, rc, "get segment recursively (without Syslog)");
    }
    return 0;
}

// --- attributes ------------------------------------------------------------------

// Pairs of hexadecimal digits from text[0..length) into at most room bytes;
// the number of bytes, or -1 for a character that is no digit, an odd
// count or more than room bytes.
int HexPairs(const char *text, int length, unsigned char *bytes, int room) {
    // An empty text passes this test and yields 0, so callers that need at least one byte must ask
    // for a result above 0.
    if (length % 2 != 0 || length / 2 > room)
        return -1;
    for (int i = 0; i < length; i += 2) {
        const int high = QorHexDigitValue(text[i]);
        const int low = QorHexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return -1;
        bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return length / 2;
}

// Up to six hexadecimal digits at text[*at..length); false when none.
bool HexNumber(const char *text, int length, int *at, uint32_t *value) {
    int digits = 0;
    *value = 0;
    // Reading stops after six digits even if more follow. With "1234567," the next character is
    // then the digit 7, and a caller that expects a separator refuses the text.
    while (*at < length && digits < 6 && QorHexDigitValue(text[*at]) >= 0) {
        *value = *value * 16 + static_cast<uint32_t>(QorHexDigitValue(text[(*at)++]));
        ++digits;
    }
    return digits > 0;
}

bool Separator(char c) { return c == ',' || c == ';'; }

bool IsUnshift(const char *word, int length, int *unshift) {
    // The length must match exactly, and only the all-lower and all-upper spellings are known;
    // mixed case is read as an ordinary word.
    const auto is = [&](const char *text) {
        return static_cast<int>(std::strlen(text)) == length && std::memcmp(word, text, std::strlen(text)) == 0;
    };
    if (is("unsj") || is("UNSJ"))
        *unshift = RSCP_UNSHIFT_SJIS;
    else if (is("uneuc") || is("UNEUC"))
        *unshift = RSCP_UNSHIFT_EUC;
    else
        return false;
    return true;
}

bool SameAttributes(const rscpRuleInfo_t &r, const char *first, int firstLength, const char *second, int secondLength) {
    // The attributes are compared by length and bytes because they are not NUL-terminated; equal
    // lengths also bound both memcmp calls.
    return r.attr1Length == firstLength && r.attr2Length == secondLength &&
           std::memcmp(r.attr1, first, static_cast<std::size_t>(firstLength)) == 0 &&
           std::memcmp(r.attr2, second, static_cast<std::size_t>(secondLength)) == 0;
}

} // namespace

// Segment lookup goes through this pointer so that another source can be put in its place. A
// replacement must return NULL for an unknown id, which the loader reports.
const F5Seg_t *(*h_rscp_segment_lookup)(const char id[5]) = BuiltInSegment;

bool rscpIInSelectorRange(int selector, uint32_t character) {
    // Bit 8 alone admits only characters from 0x110000 up, bit 4 alone only those below; neither
    // or both admit everything.
    switch (selector & 12) {
    case 8:
        return character >= kOwnCharacters;
    case 4:
        return character < kOwnCharacters;
    default:
        return true;
    }
}

void rscpIEntered(const rscpILoad_t &load, uint32_t count, uint32_t longest) {
    const int slot = rscpISlotOfKind(load.kind);
    // Both references must name the same slot and direction, because the count and the longest
    // code are kept separately for input and output.
    uint32_t &chars = rscpIOutput(load) ? load.record->out[slot].chars : load.record->in[slot].chars;
    uint32_t &longestCode = rscpIOutput(load) ? load.record->out[slot].longest : load.record->in[slot].longest;
    chars += count;
    if (longest > longestCode)
        longestCode = longest;
}

void rscpIRuleEntered(const rscpILoad_t &load, uint32_t count) {
    const int slot = rscpISlotOfKind(load.kind);
    // The length 0 leaves the longest code alone, and the next statement then sets it to 127.
    // Shorter map codes entered later do not lower it again.
    rscpIEntered(load, count, 0);
    (rscpIOutput(load) ? load.record->out[slot].longest : load.record->in[slot].longest) = 127;
}

rscpReturnCode_t rscplus5__load_unicode_seg_F5(int kind, rscpCPInfo *record, const char segment[5], uint32_t root,
                                               uint32_t t2, int selector, int memberSelector, int outOverwrite,
                                               int inOverwrite, int depth, int copyMode) {
    char id[kSegId];
    // The id is five characters without a terminator, which is why the messages below print it
    // with an explicit width and precision.
    UcnToA7n(id, reinterpret_cast<const QOR_UC *>(segment), kSegId);
    const F5Seg_t *found = h_rscp_segment_lookup(id);
    if (found == nullptr) {
        char text[RSCP_ERR_TEXT + 1];
        char p3[kParamText];
        sprintf_sRFB(text, sizeof text, "in segment \"%*.*s\"not in F5 memory", kSegId, kSegId, id);
        sprintf_sRFB(p3, sizeof p3, "%*.*s&%04ld/%02ld/%02ld&", kSegId, kSegId, id, 2014L, 9L, 30L);
        return Report(RSCPENOCONV, __LINE__, text, "CPD", p3);
    }
    rscpICountTableRead(RSCP_KIND_TCPSEG);
    const rscpILoad_t load{kind, record, root, t2, selector, outOverwrite, inOverwrite, copyMode};
    switch (found->kind & kKindMask) {
    case kMapKind:
        // A skipped segment counts as success, so the enclosing build goes on with its next
        // member.
        return Skipped(memberSelector, selector) ? 0 : ApplyMap(load, *static_cast<const F5Spt_t *>(found->content));
    case kBuildKind:
        // Each nested build passes depth - 1, so a build that contains itself ends in this report
        // instead of recursing without limit. Maps and rules do not look at the depth.
        if (depth <= 0)
            return Fail(record, Report(RSCPEINTERN, __LINE__, "TCPSBUILD nested too deeply", "CPN", nullptr),
                        "get segment recursively (without Syslog)");
        // Builds are not filtered by Skipped; the member selector is handed down and applied where
        // a map or rule is reached.
        return ApplyBuild(load, *found, memberSelector, depth);
    case kRuleKind:
        if (Skipped(memberSelector, selector))
            return 0;
        rscpICountTableRead(RSCP_KIND_TCPSRULE);
        return rscpIApplyRule(load, *static_cast<const F5Rule_t *>(found->content));
    default:
        return Report(RSCPEINTERN, __LINE__, "Illegal TCPSEG-KIND in F5", "CPN", nullptr);
    }
}

rscpReturnCode_t ApplyMapFromF5(int kind, rscpCPInfo *record, const F5Spt_t *map, uint32_t root, uint32_t t2,
                                int selector, int outOverwrite, int inOverwrite, int copyMode) {
    // The map comes directly from the caller, so there is no lookup, no member selector and no
    // count of a segment read.
    return ApplyMap({kind, record, root, t2, selector, outOverwrite, inOverwrite, copyMode}, *map);
}

rscpReturnCode_t rscppia__parse_iso2022_attr(const rscpCPInfo *record, const char *first, int firstLength,
                                             const char *second, int secondLength, rscpIso2022Attr_t *attr) {
    (void)record;
    *attr = rscpIso2022Attr_t{};
    // Blanks pad a segment name shorter than five characters, since the name is copied without a
    // terminator.
    std::memset(attr->segment, ' ', sizeof attr->segment);
    char text[2 * kAttr + 2];
    int n = 0;
    std::memcpy(text, first, static_cast<std::size_t>(firstLength));
    n = firstLength;
    const auto joins = [](char c) { return c == ' ' || c == ','; };
    // A first field that fills all 20 characters runs straight on into the second, so a word split
    // at the border is joined again. A shorter one gets a blank unless a separator is already
    // there: "AB12" and "0F" become "AB12 0F". Neither length may exceed 20, or text would
    // overflow.
    if (firstLength < kAttr && !(firstLength > 0 && joins(first[firstLength - 1])) &&
        !(secondLength > 0 && joins(second[0])))
        text[n++] = ' ';
    std::memcpy(text + n, second, static_cast<std::size_t>(secondLength));
    n += secondLength;

    const char *problem = nullptr;
    int words = 0;
    for (int at = 0; at < n && problem == nullptr;) {
        if (joins(text[at])) {
            ++at;
            continue;
        }
        const int start = at;
        while (at < n && !joins(text[at]))
            ++at;
        const char *word = text + start;
        const int length = at - start;
        int unshift = 0;
        // The first word is always the segment name, even if it looks like an un-shift word or a
        // sequence.
        if (words == 0) {
            if (length > kSegId)
                problem = "STRT-BACK-rule: segment name too long";
            else
                std::memcpy(attr->segment, word, static_cast<std::size_t>(length));
            ++words;
        } else if (IsUnshift(word, length, &unshift) && words < 3) {
            // Repeating the same un-shift word is accepted; only two different ones conflict.
            // These words do not advance the count, so one may stand before or between the
            // sequences.
            if (attr->unshift != RSCP_UNSHIFT_NONE && attr->unshift != unshift)
                problem = "STRT-BACK-rule: Don't un-shift twice";
            attr->unshift = unshift;
        } else if (words < 3) {
            unsigned char *bytes = words == 1 ? attr->strt : attr->back;
            // Word 1 is the STRT sequence and word 2 the BACK sequence. On an error the length
            // becomes -1, so attr may be used only when the function returns 0.
            const int got = HexPairs(word, length, bytes, RSCP_ISO2022_SEQ);
            if (got < 0)
                problem = length / 2 > RSCP_ISO2022_SEQ ? "STRT-BACK-rule: sequence too long"
                                                        : "STRT-BACK-rule: too many words";
            (words == 1 ? attr->strtLength : attr->backLength) = got;
            ++words;
        } else {
            problem = "STRT-BACK-rule: too many words";
        }
    }
    if (problem == nullptr)
        return 0;
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "TCPSRULE&ATTR1/2&%d/%d&%*.*s,%*.*s&", firstLength, secondLength, firstLength,
                 firstLength, first, secondLength, secondLength, second);
    return Report(RSCPENOCONV, __LINE__, problem, "F5L", p3);
}

int rscpgra2__getRangeAttr2(const char *text, int length, unsigned char low[4], unsigned char high[4]) {
    int at = 0;
    while (at < length && !Separator(text[at]))
        ++at;
    const int lowLength = HexPairs(text, at, low, 4);
    // Without a separator the upper bound counts as -1 and the result is 0. For "8140,9FFC" both
    // halves give two bytes, low is 81 40, high is 9F FC and the result is 2.
    const int highLength = at < length ? HexPairs(text + at + 1, length - at - 1, high, 4) : -1;
    return lowLength > 0 && lowLength == highLength ? lowLength : 0;
}

int rscpgra__getRangeAttr(const char *first, int firstLength, const char *second, int secondLength,
                          rscpRange_t *range) {
    *range = rscpRange_t{};
    int at = 0;
    // The increment steps over the separator only after both tests before it have passed.
    // "4E00,4E7F;8140" gives lowest 4E00, highest 4E7F and the first code 81 40.
    if (!HexNumber(first, firstLength, &at, &range->lowest) || at >= firstLength || !Separator(first[at++]) ||
        !HexNumber(first, firstLength, &at, &range->highest))
        return 0;
    // This separator may be missing only when the highest character has six digits, because a
    // shorter number would swallow the digits of the code.
    if (at < firstLength && Separator(first[at]))
        ++at;
    range->length = HexPairs(first + at, firstLength - at, range->firstCode, 4);
    // The code and both bounds must have the same number of bytes, since prepareXMLRule walks them
    // position by position. On a 0 result the range may be partly filled.
    return range->length > 0 && range->lowest <= range->highest &&
           rscpgra2__getRangeAttr2(second, secondLength, range->minV, range->maxV) == range->length;
}

rscpRuleInfo_t *prepareXMLRule(const char *first, int firstLength, const char *second, int secondLength,
                               const rscpRange_t &range, int *number) {
    // The caller must make sure that rscpmp is set and that shared memory may be written, as
    // neither is tested here.
    rscpCCC_t &area = *rscpmp;
    const uint32_t used = area.ruleInfo_count < kLastRuleRecord + 1 ? area.ruleInfo_count : kLastRuleRecord + 1;
    uint32_t index = 0;
    // A rule with the same two attribute texts gets its existing record again, so repeated loads
    // do not use up the table.
    while (index < used && !SameAttributes(area.rules[index], first, firstLength, second, secondLength))
        ++index;
    if (index == used) {
        if (used > kLastRuleRecord) {
            std::fprintf(stderr, "rscpdl.c: prepareXMLRule: ruleInfo_count overfow !\n");
            area.ruleInfo_count = kLastRuleRecord + 1;
            index = kLastRuleRecord;
        } else {
            index = area.ruleInfo_count++;
        }
    }
    rscpRuleInfo_t &r = area.rules[index];
    // The two id bytes belong to the record and not to the rule, so they are saved across the
    // reset.
    const char id[2] = {r.id[0], r.id[1]};
    r = rscpRuleInfo_t{};
    std::memcpy(r.id, id, sizeof id);
    std::memcpy(r.attr1, first, static_cast<std::size_t>(firstLength));
    std::memcpy(r.attr2, second, static_cast<std::size_t>(secondLength));
    r.attr1Length = static_cast<uint8_t>(firstLength);
    r.attr2Length = static_cast<uint8_t>(secondLength);
    r.lowest = range.lowest;
    r.highest = range.highest;
    r.seqLg = range.length;
    int32_t weight = 1;
    // Runs from the last byte to the first so that each weight is the product of the widths behind
    // it. With bounds 81 40 and 9F FC the last byte has width 189 and weight 1, the first has
    // width 31 and weight 189.
    for (int i = range.length - 1; i >= 0; --i) {
        r.pos[i].byteOf1 = range.firstCode[i];
        r.pos[i].minV = range.minV[i];
        r.pos[i].maxV = range.maxV[i];
        r.pos[i].byteWidth = range.maxV[i] - range.minV[i] + 1;
        r.pos[i].weight = weight;
        weight *= r.pos[i].byteWidth;
    }
    // Signed: a range may begin below the value of its first code.
    int32_t offset = 0;
    // The offset is the distance of the first code from the lowest code the bounds allow. With
    // bounds from 81 40, first code 81 50 and lowest 4E00 it is 16, so uidFirst becomes 4DF0.
    for (int i = 0; i < range.length; ++i)
        offset += (r.pos[i].byteOf1 - r.pos[i].minV) * r.pos[i].weight;
    r.uidFirst = static_cast<int32_t>(range.lowest) - offset;
    *number = static_cast<int>(index);
    return &r;
}

uint32_t rscph6tb__hex6_to_bin(const char text[6]) {
    char digits[6];
    std::memcpy(digits, text, sizeof digits);
    // Text in U+ notation has its first two characters replaced by zeros, so "U+00A4" is read as
    // 0000A4.
    if (digits[0] == 'U') {
        std::fprintf(stderr, "rscpdl,%d  [%-6.6s]\n", __LINE__, text);
        digits[0] = digits[1] = '0';
    }
    uint32_t value = 0;
    // A character that is no hexadecimal digit counts as 0 and keeps its place value; the caller
    // gets no sign of it.
    for (char c : digits)
        value = value * 16 + static_cast<uint32_t>(QorHexDigitValue(c) < 0 ? 0 : QorHexDigitValue(c));
    return value;
}

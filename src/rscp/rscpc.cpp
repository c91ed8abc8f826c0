// rscpc.cpp - the conversion engine: the frame of rscpCConvert, its common
// exits, the T1 walk of one input character, and the methods direct,
// tab/l_tab, tab_mbtunnel, tab_mbcopy and 1B_to_1B.
#include <cstdint>
#include <cstring>

#include "rscp/rscpc_internal.h"
#include "rscp/rscpcact.h"
#include "rscp/rscpcmemo.h"
#include "rscp/rscpcnam.h"
#include "rscp/rscpcp.h"
#include "rscp/rscpcrul.h"
#include "rscp/rscperr.h"
#include "rscp/rscpicon.h"
#include "rscp/rscpmblen.h"
#include "text/rfbfmt.h"
#include "text/rfbstr.h"

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpc.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr int32_t kInPlaceBuffer = 512;
constexpr int kParamText = RSCP_ERR_PARAM;
constexpr uint32_t kEndEntry = 256;

// Methods with a loop here.
constexpr uint32_t kDirect = 2;
constexpr uint32_t kTab = 4;
constexpr uint32_t kLTab = 5;
constexpr uint32_t kMbtunnel = 10;
constexpr uint32_t kMbcopy = 11;
constexpr uint32_t kF1 = 12;
constexpr uint32_t k2022Tab = 41;
constexpr uint32_t kMbconv2022 = 42;

// The NLS major of UTF-16LE.
constexpr uint32_t kUtf16Little = 16;

const unsigned char *Area() { return reinterpret_cast<const unsigned char *>(rscpmp); }
const uint32_t *T1(uint32_t number) { return reinterpret_cast<const uint32_t *>(Area() + number * RSCP_T1_SIZE); }

void ClearLast2022(rscpCObj_t &o) {
    if (o.broken != 2)
        rscpCSet2022(&o, false, rscpCIn2022Set(&o), 0);
}

// Both caller positions advance by the counts given.
rscpReturnCode_t Leave(rscpConvCall_t &c, int32_t consumed, int32_t written, rscpReturnCode_t rc) {
    ClearLast2022(*c.object);
    *c.outPosition += written;
    *c.inPosition += consumed;
    return rc;
}

rscpReturnCode_t Report(rscpReturnCode_t code, int location, int line, const char *text, const char *id,
                        const char *p3 = nullptr, const char *p4 = nullptr) {
    return rscpIReport(kIdent, code, kAllMask, location, line, text, id, p3, p4);
}

rscpReturnCode_t Overflow(rscpConvCall_t &c, bool noSpace) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "inlen&%d&outlen&%d&", c.inLength, c.outLength);
    return noSpace ? Report(RSCPETOOLONG, 232, __LINE__, "convert output buffer overflow and no space", "F39", p3)
                   : Report(RSCPETOOLONG, 20, __LINE__, "convert output buffer overflow", "F39", p3);
}

// The rest of the input from the character start is whole blanks of the
// input code page.
bool RestIsBlanks(const rscpConvCall_t &c, int length) {
    const unsigned char *blank = c.object->in_space.bytes;
    const long rest = c.inEnd - c.charStart;
    if (rest % length != 0)
        return false;
    for (const unsigned char *p = c.charStart; p < c.inEnd; p += length)
        if (std::memcmp(p, blank, static_cast<std::size_t>(length)) != 0)
            return false;
    return true;
}

// Fills [out, end) with the output blank; false when whole blanks do not
// fit (nothing filled).
bool FillBlanks(const rscpCObj_t &o, unsigned char *out, const unsigned char *end) {
    const int length = o.out_space.length;
    const long rest = end - out;
    if (rest % length != 0)
        return false;
    for (; out < end; out += length)
        std::memcpy(out, o.out_space.bytes, static_cast<std::size_t>(length));
    return true;
}

rscpReturnCode_t LengthRefused(const char *side, long length) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "%s&%ld&", side, length);
    return Report(RSCPEINVAL, 141, __LINE__, "buffer length out of range", "CP9", p3);
}

// --- the T1 walk -------------------------------------------------------------------

// Bytes an input rule takes from the character start; 0 for a number that
// is no rule (the entry is then a character).
int RuleBytes(uint32_t rule) {
    switch (rule) {
    case 12:
        return 1;
    case 10:
    case 14:
    case 50:
        return 2;
    case 51:
        return 3;
    case 11:
    case 13:
    case 15:
    case 16:
    case 52:
        return 4;
    case 55:
        return 5;
    case 53:
    case 54:
        return 6;
    case 56:
    case 57:
        return 12;
    default:
        return 0;
    }
}

bool Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A UTF-8 sequence of n bytes that the rules may take: continuation bytes,
// and the shortest form of a scalar (no surrogate, nothing above U+10FFFF).
bool Utf8Scalar(const unsigned char *b, int n, uint32_t *code) {
    static const uint32_t kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t v = b[0] & kLeadMask[n];
    for (int i = 1; i < n; ++i) {
        if (!Continuation(b[i]))
            return false;
        v = (v << 6) | (b[i] & 0x3Fu);
    }
    if (v < kSmallest[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return false;
    *code = v;
    return true;
}

// A UTF-16 surrogate pair; broken when only one half is a surrogate of its kind.
bool Utf16Pair(unsigned char h0, unsigned char h1, unsigned char l0, unsigned char l1, uint32_t *code) {
    if (((h0 & 0xFC) == 0xD8) != ((l0 & 0xFC) == 0xDC))
        return false;
    *code = ((h0 & 3u) << 18) + (static_cast<uint32_t>(h1) << 10) + ((l0 & 3u) << 8) + l1 + 0x10000;
    return true;
}

bool Icon(unsigned char c0, unsigned char c1, uint32_t *code) {
    *code = rscp__GetIcon_AA_i(static_cast<QOR_UC>(c0), static_cast<QOR_UC>(c1));
    return *code != 0;
}

int IconUnit(uint32_t rule) { return rule <= 54 ? 2 : rule == 55 ? 3 : 4; }

// The icon of a UTF-16 or UTF-32 rule: the two units after the introducer's
// name it, each with the name's character in its low byte and zeros in the
// others; any other units (U+F8FD U+0141 U+0142) name none.
bool IconOfUnits(const unsigned char *b, int unit, bool big, uint32_t *code) {
    unsigned char name[2];
    for (int i = 0; i < 2; ++i) {
        const unsigned char *u = b + unit * (i + 1);
        const int low = big ? unit - 1 : 0;
        for (int k = 0; k < unit; ++k)
            if (k != low && u[k] != 0)
                return false;
        name[i] = u[low];
    }
    return Icon(name[0], name[1], code);
}

// The rule of an input that shares its lead bytes with other characters.
// UTF-16LE shares each lead byte between the units of the first plane
// (rule 14) and the surrogate pairs (rule 16), and its table holds rule 14
// there: a high surrogate of a UTF-16LE input begins a pair, read by rule
// 16 as rule 13 reads a big-endian one.  UCS-2 keeps rule 14 throughout.
// UTF-32LE holds its icon rule (57) below the introducer's low bytes, FD F8
// by default, which U+1F8FD .. U+10F8FD begin with too: the introducer only
// where the two high bytes are 0, else the character of rule 15.
uint32_t SharedLeadRule(const rscpCObj_t *object, uint32_t rule, const unsigned char *start, const unsigned char *end) {
    const long available = end - start;
    if (rule == 14 && available >= 2 && (start[1] & 0xFC) == 0xD8 && object->in_major == kUtf16Little)
        return 16;
    if (rule == 57 && available >= 4 && (start[2] | start[3]) != 0)
        return 15;
    return rule;
}

rscpCharRead_t Broken(const unsigned char *read, int unit = 0) { return {rscpReadKind_t::Broken, 0, 0, unit, 0, read}; }

rscpCharRead_t InputRule(rscpCObj_t *object, uint32_t entry, const unsigned char *start, const unsigned char *read,
                         const unsigned char *end) {
    const uint32_t rule = SharedLeadRule(object, entry & 0x1FFF, start, end);
    const uint32_t attribute = (entry >> 13) & 0x3F;
    if (rule == 71) {
        rscpCSet2022(object, false, rscpCIn2022Set(object), attribute & 0xF);
        return {rscpReadKind_t::None, 0, 0, 0, 0, read};
    }
    const rscpRuleInfo_t *record = nullptr;
    int n = RuleBytes(rule);
    if (rule == 68) {
        if (attribute >= RSCP_RULE_RECORDS || attribute >= rscpmp->ruleInfo_count)
            return Broken(read);
        record = &rscpmp->rules[attribute];
        n = record->seqLg;
        if (n < 1 || n > 4)
            return Broken(read);
    } else if (n == 0) {
        const unsigned char *at = read;
        if (!rscpIApplyLength(entry, start, &at, end))
            return {rscpReadKind_t::EndsInside, 0, 0, 0, 0, read};
        return {rscpReadKind_t::Code, entry & RSCP_T1_VALUE, 0, 0, 0, at};
    }
    if (end - start < n)
        return {rscpReadKind_t::EndsInside, 0, 0, 0, 0, read};
    const unsigned char *b = start;
    uint32_t code = 0;
    bool ok = true;
    switch (rule) {
    case 10:
        code = static_cast<uint32_t>(b[0]) << 8 | b[1];
        break;
    case 14:
        code = static_cast<uint32_t>(b[1]) << 8 | b[0];
        break;
    case 11:
        code = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
               static_cast<uint32_t>(b[2]) << 8 | b[3];
        break;
    case 15:
        code = static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[1]) << 8 | b[0];
        break;
    case 12:
        code = b[0] & 127u;
        break;
    case 13:
        ok = Utf16Pair(b[0], b[1], b[2], b[3], &code);
        break;
    case 16:
        ok = Utf16Pair(b[1], b[0], b[3], b[2], &code);
        break;
    case 50:
    case 51:
    case 52:
        ok = Utf8Scalar(b, n, &code);
        break;
    case 53:
    case 54:
        ok = IconOfUnits(b, 2, rule == 53, &code);
        break;
    case 55:
        ok = Icon(b[3], b[4], &code);
        break;
    case 56:
    case 57:
        ok = IconOfUnits(b, 4, rule == 56, &code);
        break;
    default: // 68
        ok = XMLRuleIn(record, &code, b) == 0;
        break;
    }
    if (!ok)
        return Broken(read, rule >= 53 && rule <= 57 ? IconUnit(rule) : 0);
    return {rscpReadKind_t::Code, code, 0, 0, 0, start + n};
}

// --- methods -------------------------------------------------------------------------

rscpReturnCode_t Direct(rscpConvCall_t &c) {
    const int32_t n = c.outLength < c.inLength ? c.outLength : c.inLength;
    if (n > 0)
        std::memcpy(c.outStart, c.inStart, static_cast<std::size_t>(n));
    c.out = c.outStart + n;
    c.charStart = c.inStart + n;
    return c.outLength >= c.inLength ? rscpIExitSuccess(c, false) : rscpIExitFull(c);
}

rscpReturnCode_t OneByteToOneByte(rscpConvCall_t &c, const unsigned char *callerIn) {
    if (rscpmp == nullptr)
        return Report(RSCPENOCONV, 180, __LINE__, "CCC not proper initialized", "F34");
    const unsigned char *table = Area() + c.object->ccci_f1_in_7;
    const int32_t n = c.outLength < c.inLength ? c.outLength : c.inLength;
    for (int32_t i = 0; i < n; ++i)
        c.outStart[i] = table[c.inStart[i]];
    rscpIAddByteCounts(n, n);
    if (c.inLength == c.outLength)
        return rscpIExitResult(c, 0, n, n);
    char p3[kParamText];
    char p4[kParamText];
    sprintf_sRFB(p3, sizeof p3, "%ld <> %ld", static_cast<long>(c.inLength), static_cast<long>(c.outLength));
    sprintf_sRFB(p4, sizeof p4, "&%p..%p", static_cast<const void *>(callerIn),
                 static_cast<const void *>(callerIn + c.inLength));
    return rscpIExitResult(c, Report(RSCPEINVAL, 180, __LINE__, "F1 requires equal sizes", "CP7", p3, p4), n, n);
}

// The language check of the l_ methods: a changed language or front code
// page makes the preamble look the tables up again.
void CheckLanguage(rscpCObj_t &o) {
    if (!o.ccci_explicit_langu) {
        QOR_UC key = o.ccci_langu;
        rscpHook_GetUserUsingLang(&key);
        if (key != o.ccci_langu)
            o.timestamp = 0;
    }
    if (o.ccci_ambig_langu) {
        QOR_UC front[4];
        std::memcpy(front, o.ccci_3rdCP, 4);
        rscpHook_GetUserFrontCodePage(front);
        if (std::memcmp(front, o.ccci_3rdCP, 4) != 0)
            o.timestamp = 0;
    }
}

// n bytes from the character start copied unchanged; false without room.
bool CopyInput(rscpConvCall_t &c, long n) {
    if (c.outEnd - c.out < n)
        return false;
    std::memcpy(c.out, c.charStart, static_cast<std::size_t>(n));
    c.out += n;
    return true;
}

// The substitute for the first byte of the character, which the next
// character follows; false when the call left by an exit.
bool SubstituteFirstByte(rscpConvCall_t &c, rscpReturnCode_t *result) {
    rscpCObj_t *o = c.object;
    c.read = c.charStart + 1;
    rscpReturnCode_t rc = rscpieu__InitEncodeU4(o);
    if (rc == 0)
        rc = rscpeu__EncodeU4(o, &c.out, c.outEnd, o->subst_code_U4);
    if (rc == 0)
        return true;
    *result = rc == RSCPETOOLONG ? rscpIExitFull(c) : rscpIExitError(c, rc);
    return false;
}

// Broken input of tab_mbtunnel: a whole multi-byte character of the input
// code page passes unchanged, measured with the free output as its bound.
bool TunnelBroken(rscpConvCall_t &c, rscpReturnCode_t *result) {
    rscpCObj_t *o = c.object;
    const long free = c.outEnd - c.out;
    const long left = c.inEnd - c.charStart;
    int32_t n = rscpFastLengthOf1stChar(c.charStart, static_cast<int32_t>(free), o->in_major);
    if (o->use_c_subst) {
        ++o->noof_subst;
        if (free >= n && n > 1) {
            if (n > left) {
                *result = rscpIExitEndsInside(c);
                return false;
            }
            CopyInput(c, n);
            c.read = c.charStart + n;
            return true;
        }
        return SubstituteFirstByte(c, result);
    }
    if (o->use_1_copy) {
        if (free < 1) {
            *result = rscpIExitFull(c);
            return false;
        }
        if (free < n || n < 1)
            n = 1;
        if (n > left) {
            *result = rscpIExitEndsInside(c);
            return false;
        }
        ++o->noof_subst;
        CopyInput(c, n);
        c.read = c.charStart + n;
        return true;
    }
    *result = rscpIExitNotConvertable(c);
    return false;
}

// Broken input of tab_mbcopy: a multi-byte character of the input code page
// is copied unchanged; a single byte is substituted or copied.
bool CopyBroken(rscpConvCall_t &c, rscpReturnCode_t *result) {
    rscpCObj_t *o = c.object;
    const long left = c.inEnd - c.charStart;
    const int32_t n = rscpFastLengthOf1stChar(c.charStart, static_cast<int32_t>(left), o->in_major);
    if (left < n) {
        *result = rscpIExitEndsInside(c);
        return false;
    }
    if (c.outEnd - c.out < n) {
        *result = rscpIExitFull(c);
        return false;
    }
    if (n >= 2) {
        CopyInput(c, n);
        c.read = c.charStart + n;
        return true;
    }
    if (o->use_c_subst) {
        ++o->noof_subst;
        return SubstituteFirstByte(c, result);
    }
    if (o->use_1_copy) {
        if (!CopyInput(c, 1)) {
            *result = rscpIExitFull(c);
            return false;
        }
        c.read = c.charStart + 1;
        return true;
    }
    *result = rscpIExitNotConvertable(c);
    return false;
}

// The output step for a code read up to `read`: true to go on, else the
// call's result (an exit was taken).
bool OutputStep(rscpConvCall_t &c, const uint16_t *t2, uint32_t code, const unsigned char *read,
                rscpReturnCode_t *result) {
    rscpReturnCode_t rc = 0;
    const rscpOutcome_t outcome =
        rscpIOutputStep(c.object, t2, c.outStart, &c.out, c.outEnd, code, c.charStart, read, &rc);
    return rscpIFollowOutcome(c, outcome, rc, read, read, result);
}

// Only tab, l_tab and 2022_tab take the end entry of a T1 table; the
// multi-byte methods end a cut character as broken off at the end.
bool UsesEndEntry(uint32_t method) { return method == kTab || method == kLTab || method == k2022Tab; }

// The input ends inside the character: its table's end entry may still
// name a character when broken characters are substituted.
bool EndInside(rscpConvCall_t &c, const uint16_t *t2, const rscpCharRead_t &r, rscpReturnCode_t *result) {
    rscpCObj_t *o = c.object;
    if (o->broken != 1) {
        c.read = r.read;
        *result = rscpIExitBroken(c);
        return false;
    }
    if (r.table != 0 && UsesEndEntry(o->method)) {
        const uint32_t entry = T1(r.table)[kEndEntry];
        const unsigned char *read = r.read;
        if ((entry & RSCP_T1_KIND) == RSCP_T1_CHAR && rscpIApplyLength(entry, c.charStart, &read, c.inEnd))
            return OutputStep(c, t2, entry & RSCP_T1_VALUE, read, result);
    }
    *result = rscpIExitEndsInside(c);
    return false;
}

// The output of a common character packed as its length (bits 24 to 31)
// and up to three bytes, first byte in bits 16 to 23: a T3 entry of one to
// three bytes, or the UTF-8 rules; 0 when the general step must decide.
// A four-byte UTF-8 character is packed as length 4 and its code, from
// which WritePacked forms the bytes.
inline uint32_t FastOutput(const unsigned char *area, const uint16_t *t2, uint32_t code) {
    const uint16_t t2Entry = t2[code >> 7];
    uint32_t rule;
    if ((t2Entry & 0x8000) != 0) {
        const uint32_t t3 = reinterpret_cast<const uint32_t *>(area + (t2Entry & 0x7FFFu) * RSCP_T3_SIZE)[code & 127];
        if ((t3 & RSCP_T3_RULE) == 0)
            return (t3 >> 24) >= 1 && (t3 >> 24) <= 3 ? t3 : 0;
        rule = t3 & 127u;
    } else if ((t2Entry >> 13) == 2) {
        rule = t2Entry & 127u;
    } else {
        return 0;
    }
    switch (rule) {
    case 12:
        return 1u << 24 | (code & 127) << 16;
    case 50:
        return 2u << 24 | (0xC0 + ((code >> 6) & 0x1F)) << 16 | (0x80 + (code & 0x3F)) << 8;
    case 51:
        return 3u << 24 | (0xE0 + ((code >> 12) & 0x0F)) << 16 | (0x80 + ((code >> 6) & 0x3F)) << 8 |
               (0x80 + (code & 0x3F));
    case 52:
        return code <= RSCP_T1_VALUE ? 4u << 24 | code : 0;
    default:
        return 0;
    }
}

// Writes a packed output when it fits; its length, else 0.
inline long WritePacked(uint32_t packed, unsigned char *out, const unsigned char *outEnd) {
    const long bytes = packed >> 24;
    if (outEnd - out < bytes)
        return 0;
    if (bytes == 4) {
        const uint32_t code = packed & RSCP_T1_VALUE;
        out[0] = static_cast<unsigned char>(0xF0 + ((code >> 18) & 0x07));
        out[1] = static_cast<unsigned char>(0x80 + ((code >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 + ((code >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 + (code & 0x3F));
        return 4;
    }
    out[0] = static_cast<unsigned char>(packed >> 16);
    if (bytes > 1)
        out[1] = static_cast<unsigned char>(packed >> 8);
    if (bytes > 2)
        out[2] = static_cast<unsigned char>(packed);
    return bytes;
}

// The packed output of a T1 entry that ends a character of `bytes` input
// bytes (its length field 0 or that number): bytes out, or a code with a
// fixed output; 0 for anything else.
inline uint32_t EntryOutput(const unsigned char *area, const uint16_t *t2, uint32_t highest, uint32_t entry,
                            uint32_t bytes) {
    const uint32_t length = (entry >> RSCP_T1_LENGTH_SHIFT) & RSCP_T1_LENGTH_MASK;
    if (length != 0 && length != bytes)
        return 0;
    switch (entry & RSCP_T1_KIND) {
    case RSCP_T1_ONE_OUT:
        return 1u << 24 | (entry & 0xFF) << 16;
    case RSCP_T1_TWO_OUT:
        return 2u << 24 | (entry & 0xFFFF) << 8;
    case RSCP_T1_CHAR: {
        const uint32_t code = entry & RSCP_T1_VALUE;
        return code <= highest ? FastOutput(area, t2, code) : 0;
    }
    default:
        return 0;
    }
}

bool IsRule(uint32_t entry, uint32_t rule) { return (entry & (RSCP_T1_KIND | 0x1FFF)) == (RSCP_T1_RULE | rule); }

// The packed output of a character of one input byte, as the root table
// gives it; 0 when the general step must decide.
inline uint32_t OneByteOutput(const unsigned char *area, const uint32_t *root, const uint16_t *t2, uint32_t highest,
                              unsigned char b) {
    const uint32_t entry = root[b];
    if (IsRule(entry, 12))
        return (b & 127u) <= highest ? FastOutput(area, t2, b & 127u) : 0;
    return EntryOutput(area, t2, highest, entry, 1);
}

// The packed output of a character whose code a range rule (a record of
// the area) forms from its first bytes at in; 0 when it is none.
inline uint32_t RangeRuleOutput(const unsigned char *area, const uint16_t *t2, uint32_t highest, uint32_t entry,
                                const unsigned char *in, long left, int *read) {
    const uint32_t attribute = (entry >> 13) & 0x3F;
    if (attribute >= RSCP_RULE_RECORDS || attribute >= rscpmp->ruleInfo_count)
        return 0;
    const rscpRuleInfo_t &record = rscpmp->rules[attribute];
    uint32_t code = 0;
    if (record.seqLg < 1 || record.seqLg > left || XMLRuleIn(&record, &code, in) != 0)
        return 0;
    *read = record.seqLg;
    return code <= highest ? FastOutput(area, t2, code) : 0;
}

// The packed output of a two-byte UTF-8 character at in, read as rule 50
// reads it; 0 for broken input and anything else.
inline uint32_t Utf8PairOutput(const unsigned char *area, const uint16_t *t2, uint32_t highest,
                               const unsigned char *in) {
    const uint32_t code = (in[0] & 0x1Fu) << 6 | (in[1] & 0x3Fu);
    if (!Continuation(in[1]) || code < 0x80)
        return 0;
    return code <= highest ? FastOutput(area, t2, code) : 0;
}

// The packed output of a character of two to four input bytes at in
// (inEnd - in at least 2), its length in *read: a two-byte UTF-8
// character, or a chain of links from the root whose last entry ends the
// character, is a range rule or, for the second byte, rule 50 again; 0
// for anything else.
inline uint32_t MultiByteOutput(const unsigned char *area, const uint32_t *root, uint32_t rootNo, const uint16_t *t2,
                                uint32_t highest, const unsigned char *in, const unsigned char *inEnd, int *read) {
    uint32_t entry = root[in[0]];
    if (IsRule(entry, 50)) {
        *read = 2;
        return Utf8PairOutput(area, t2, highest, in);
    }
    const long left = inEnd - in;
    for (int i = 1; i < 4 && i < left; ++i) {
        const uint32_t next = entry & RSCP_T1_VALUE;
        if ((entry & RSCP_T1_KIND) != RSCP_T1_LINK || next == 0 || next == rootNo)
            return 0;
        entry = T1(next)[in[i]];
        if ((entry & RSCP_T1_KIND) == RSCP_T1_LINK)
            continue;
        if (IsRule(entry, 68))
            return RangeRuleOutput(area, t2, highest, entry, in, left, read);
        *read = i + 1;
        if (IsRule(entry, 50))
            return i == 1 ? Utf8PairOutput(area, t2, highest, in) : 0;
        return EntryOutput(area, t2, highest, entry, static_cast<uint32_t>(i + 1));
    }
    return 0;
}

// Copies bytes 0x20..0x7F while both sides have room: 8-byte words, then
// single bytes up to the first other byte.
inline void CopyAsciiRun(const unsigned char **in, const unsigned char *inEnd, unsigned char **out,
                         const unsigned char *outEnd) {
    constexpr uint64_t kHigh = 0x8080808080808080u, kSpace = 0x2020202020202020u;
    const unsigned char *i = *in;
    unsigned char *o = *out;
    while (inEnd - i >= 8 && outEnd - o >= 8) {
        uint64_t word;
        std::memcpy(&word, i, 8);
        // A byte below 0x20 borrows into its high bit; one from 0x80 has it.
        if (((word - kSpace) | word) & kHigh)
            break;
        std::memcpy(o, &word, 8);
        i += 8;
        o += 8;
    }
    while (i < inEnd && o < outEnd && static_cast<unsigned char>(*i - 0x20) < 0x60)
        *o++ = *i++;
    *in = i;
    *out = o;
}

// The tables one call of the table method reads, and what this thread
// remembers of them (NULL: nothing, every character is looked up).
struct TabTables {
    const unsigned char *area;
    const uint32_t *root;
    uint32_t rootNo;
    const uint16_t *t2;
    uint32_t highest;
    rscpTabMemo_t *memo;
};

inline uint32_t OneByte(const TabTables &t, unsigned char b) {
    if (t.memo == nullptr)
        return OneByteOutput(t.area, t.root, t.t2, t.highest, b);
    uint32_t &known = t.memo->one[b];
    if (known == 0)
        known = OneByteOutput(t.area, t.root, t.t2, t.highest, b) | RSCP_MEMO_KNOWN;
    return known & ~RSCP_MEMO_KNOWN;
}

// MultiByteOutput through the rows of the memo: a character that its two
// bytes decide is looked up once.
inline uint32_t MultiByte(const TabTables &t, const unsigned char *in, const unsigned char *inEnd, int *read) {
    uint32_t *row = t.memo != nullptr ? rscpITabMemoRow(*t.memo, in[0]) : nullptr;
    if (row == nullptr)
        return MultiByteOutput(t.area, t.root, t.rootNo, t.t2, t.highest, in, inEnd, read);
    uint32_t &known = row[in[1]];
    if ((known & RSCP_MEMO_KNOWN) == 0) {
        const uint32_t packed = MultiByteOutput(t.area, t.root, t.rootNo, t.t2, t.highest, in, inEnd, read);
        known = packed != 0 && *read == 2 ? packed | RSCP_MEMO_KNOWN : RSCP_MEMO_KNOWN | RSCP_MEMO_AGAIN;
        return packed;
    }
    if ((known & RSCP_MEMO_AGAIN) != 0)
        return MultiByteOutput(t.area, t.root, t.rootNo, t.t2, t.highest, in, inEnd, read);
    *read = 2;
    return known & ~RSCP_MEMO_KNOWN;
}

// Inputs from this length on whose bytes all go out in bytes of one width
// are translated through a table of 256 outputs.
constexpr int32_t kWidthTableFrom = 4096;

// The width shared by the outputs of all 256 bytes as characters of one
// byte (1 or 2), their bytes in table; 0 when they differ or some byte
// needs the general step.
int FixedWidth(const TabTables &t, unsigned char table[256][2]) {
    int width = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        const uint32_t packed = OneByte(t, static_cast<unsigned char>(b));
        const int bytes = static_cast<int>(packed >> 24);
        if (bytes == 0 || bytes > 2 || (width != 0 && bytes != width))
            return 0;
        width = bytes;
        table[b][0] = static_cast<unsigned char>(packed >> 16);
        table[b][1] = static_cast<unsigned char>(packed >> 8);
    }
    return width;
}

// Translates as many input bytes as the output has room for.
template <int Width>
void Translate(const unsigned char **in, const unsigned char *inEnd, unsigned char **out, const unsigned char *outEnd,
               const unsigned char (*table)[2]) {
    const long room = (outEnd - *out) / Width;
    const long n = inEnd - *in < room ? inEnd - *in : room;
    const unsigned char *i = *in;
    unsigned char *o = *out;
    for (long k = 0; k < n; ++k)
        std::memcpy(o + Width * k, table[i[k]], Width);
    *in = i + n;
    *out = o + Width * n;
}

// Whether every byte 0x20..0x7F goes out as itself, so that a run of such
// bytes can be copied word by word; asked once per memo.
bool PrintableAsciiSame(const TabTables &t) {
    if (t.memo == nullptr)
        return false;
    if (t.memo->asciiSame < 0) {
        t.memo->asciiSame = 1;
        for (uint32_t b = 0x20; b <= 0x7F; ++b)
            if (OneByte(t, static_cast<unsigned char>(b)) != (1u << 24 | b << 16))
                t.memo->asciiSame = 0;
    }
    return t.memo->asciiSame == 1;
}

// Converts the common characters from c.charStart on while their outputs
// fit; stops before the first one the general step must decide.
void TabFastRun(rscpConvCall_t &c, const TabTables &t, bool asciiRuns) {
    // Locals, for the output bytes may alias anything in memory.
    const unsigned char *in = c.charStart;
    unsigned char *out = c.out;
    const unsigned char *const inEnd = c.inEnd;
    const unsigned char *const outEnd = c.outEnd;
    while (in < inEnd) {
        if (asciiRuns) {
            CopyAsciiRun(&in, inEnd, &out, outEnd);
            if (in >= inEnd)
                break;
        }
        uint32_t packed = OneByte(t, *in);
        int read = 1;
        if (packed == 0) {
            if (inEnd - in < 2)
                break;
            packed = MultiByte(t, in, inEnd, &read);
        }
        const long written = packed != 0 ? WritePacked(packed, out, outEnd) : 0;
        if (written == 0)
            break;
        out += written;
        in += read;
    }
    c.charStart = in;
    c.out = out;
}

rscpReturnCode_t Tab(rscpConvCall_t &c) {
    rscpCObj_t *o = c.object;
    const uint32_t root = o->in_no;
    const TabTables tables{
        Area(), T1(root), root, rscpT2(o->out_no), rscpmp->max_intern_uchar, rscpITabMemo(root, o->out_no)};
    if (c.inEnd - c.charStart >= kWidthTableFrom) {
        unsigned char table[256][2];
        const int width = FixedWidth(tables, table);
        if (width == 1)
            Translate<1>(&c.charStart, c.inEnd, &c.out, c.outEnd, table);
        else if (width == 2)
            Translate<2>(&c.charStart, c.inEnd, &c.out, c.outEnd, table);
    }
    const bool asciiRuns = PrintableAsciiSame(tables);
    rscpReturnCode_t result = 0;
    c.read = c.charStart;
    while (c.charStart < c.inEnd) {
        TabFastRun(c, tables, asciiRuns);
        if (c.charStart >= c.inEnd)
            break;
        if (!rscpIConvertChar(c, tables.t2, rscpIReadChar(o, root, c.charStart, c.inEnd), 0, &result))
            return result;
        c.charStart = c.read;
    }
    return rscpIExitSuccess(c, true);
}

bool IsLanguageMethod(uint32_t method) {
    return method == kLTab || method == 7 || method == 9 || method == 28 ||
           (method >= 34 && method <= 40 && method % 2 == 0);
}

// Where the multi-byte and ISO-2022 methods report an unusable cache.
int MbStateLocation(uint32_t method) {
    return method == k2022Tab ? 34 : method == kMbconv2022 ? 39 : 30 + static_cast<int>(method);
}

bool Is16BitMethod(uint32_t method) { return method == 27 || method == 28 || (method >= 33 && method <= 40); }

rscpReturnCode_t Dispatch(rscpConvCall_t &c, const unsigned char *callerIn) {
    rscpCObj_t &o = *c.object;
    if (IsLanguageMethod(o.method))
        CheckLanguage(o);
    if (o.method == kDirect)
        return Direct(c);
    if (o.method == kF1)
        return OneByteToOneByte(c, callerIn);
    if (o.method == kTab || o.method == kLTab || o.method == kMbtunnel || o.method == kMbcopy) {
        const int missing = o.method == kMbtunnel ? 91 : o.method == kMbcopy ? 162 : 67;
        const int state = o.method == kMbtunnel ? 86 : o.method == kMbcopy ? 163 : 34;
        if (const rscpReturnCode_t rc = rscpITablePreamble(c, missing, state))
            return rc;
        return Tab(c);
    }
    if ((o.method >= 13 && o.method <= 26) || (o.method >= 29 && o.method <= 32) || o.method == 48 || o.method == 49)
        return rscpIConvertUnicode(c);
    if ((o.method >= 6 && o.method <= 9) || o.method == k2022Tab || o.method == kMbconv2022) {
        if (const rscpReturnCode_t rc = rscpITablePreamble(c, 67, MbStateLocation(o.method)))
            return rc;
        return o.method == k2022Tab ? rscpIConvert2022(c) : rscpIConvertMb(c);
    }
    if (Is16BitMethod(o.method)) {
        if (const rscpReturnCode_t rc = rscpITablePreamble(c, 67, 35))
            return rc;
        return rscpIConvert16(c);
    }
    return rscpIExitUnsupported(c);
}

bool Overlapping(uintptr_t outStart, uintptr_t outEnd, uintptr_t inStart, uintptr_t inEnd) {
    return outStart == inStart || (outStart < inEnd && inStart < outEnd);
}

rscpReturnCode_t Convert(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd, const unsigned char **in,
                         const unsigned char *inEnd) {
    const long outLength = outEnd - *out;
    const long inLength = inEnd - *in;
    if (outLength < 0 || outLength > INT32_MAX)
        return LengthRefused("outlen", outLength);
    if (inLength < 0 || inLength > INT32_MAX)
        return LengthRefused("inlen", inLength);
    rscpConvCall_t c{
        object, out, in, *out, outEnd, *in, inEnd, static_cast<int32_t>(outLength), static_cast<int32_t>(inLength),
        *out,   *in, *in};
    alignas(8) unsigned char copy[kInPlaceBuffer];
    if (Overlapping(reinterpret_cast<uintptr_t>(*out), reinterpret_cast<uintptr_t>(outEnd),
                    reinterpret_cast<uintptr_t>(*in), reinterpret_cast<uintptr_t>(inEnd))) {
        if (inLength > kInPlaceBuffer) {
            char p3[kParamText];
            sprintf_sRFB(p3, sizeof p3, "rscpCConvert&%p&==&%p&", static_cast<void *>(*out),
                         static_cast<const void *>(*in));
            return Report(RSCPEINVAL, 140, __LINE__, "overlapping buffers", "CP9", p3);
        }
        memcpy_sRFB(copy, sizeof copy, *in, static_cast<std::size_t>(inLength));
        c.inStart = c.charStart = c.read = copy;
        c.inEnd = copy + inLength;
        char line[200];
        const int n = sprintf_sRFB(line, sizeof line, "rscpc/140/(%d): overlapping buffers at %p .", __LINE__,
                                   static_cast<void *>(*out));
        if (rscptf2__trace_function != nullptr && n > 0)
            rscptf2__trace_function(line, n);
    }
    if (object == nullptr)
        return Report(RSCPENOCONV, 18, __LINE__, "missing char code param", "F38");
    return Dispatch(c, *in);
}

} // namespace

void rscpIAddByteCounts(int64_t consumed, int64_t written) {
    h_rscp_thr_data_ptr->pending.convBytesIn += static_cast<uint64_t>(consumed);
    h_rscp_thr_data_ptr->pending.convBytesOut += static_cast<uint64_t>(written);
}

rscpReturnCode_t rscpIExitFull(rscpConvCall_t &c) {
    rscpCObj_t &o = *c.object;
    rscpReturnCode_t rc;
    if (o.fill_rest == 3 || o.fill_rest == 4) {
        const int length = o.in_space.length;
        if (length == 1 || length == 2 || length == 4) {
            if (RestIsBlanks(c, length))
                return Leave(c, c.inLength, rscpIWritten(c), 0);
            rc = Overflow(c, false);
        } else {
            rc = Overflow(c, true);
        }
    } else {
        rc = Overflow(c, false);
    }
    return rscpIExitError(c, rc);
}

rscpReturnCode_t rscpIExitSuccess(rscpConvCall_t &c, bool count) {
    rscpCObj_t &o = *c.object;
    const int32_t written = rscpIWritten(c);
    const int32_t consumed = rscpIConsumed(c);
    if (count)
        rscpIAddByteCounts(consumed, written);
    if (c.out >= c.outEnd)
        return Leave(c, consumed, written, 0);
    unsigned char *rest = c.out;
    const unsigned char *end = c.outEnd;
    if (o.fill_rest == 1) {
        std::memset(rest, 0, static_cast<std::size_t>(end - rest));
    } else if (o.fill_rest == 2 || o.fill_rest == 3) {
        const int length = o.out_space.length;
        if (length != 1 && length != 2 && length != 4)
            return Leave(c, consumed, written, 0);
        if (!FillBlanks(o, rest, end)) {
            char p3[kParamText];
            sprintf_sRFB(p3, sizeof p3, "%d", static_cast<int>(end - rest));
            const rscpReturnCode_t rc =
                Report(RSCPEUNIQ, length == 2 ? 234 : 235, __LINE__, "spaces don't fit into rest", "F39", p3);
            return Leave(c, consumed, written, rc);
        }
    } else {
        return Leave(c, consumed, written, 0);
    }
    return Leave(c, consumed, c.outLength, 0);
}

rscpReturnCode_t rscpIExitError(rscpConvCall_t &c, rscpReturnCode_t rc) {
    const int32_t written = rscpIWritten(c);
    const int32_t consumed = rscpIConsumed(c);
    rscpIAddByteCounts(consumed, written);
    return Leave(c, consumed, written, rc);
}

rscpReturnCode_t rscpIExitResult(rscpConvCall_t &c, rscpReturnCode_t rc, int32_t consumed, int32_t written) {
    if (rc == 0) {
        c.out = c.outStart + written;
        c.charStart = c.inStart + consumed;
        return rscpIExitSuccess(c, false);
    }
    return Leave(c, consumed, written, rc);
}

rscpReturnCode_t rscpIExitEndsInside(rscpConvCall_t &c) {
    rscpCObj_t *o = c.object;
    if (o->broken != 1) {
        c.read = c.inEnd;
        return rscpIExitBroken(c);
    }
    rscpReturnCode_t rc = rscpieu__InitEncodeU4(o);
    if (rc == 0)
        rc = rscpeu__EncodeU4(o, &c.out, c.outEnd, o->subst_code_U4);
    if (rc == RSCPETOOLONG)
        return rscpIExitFull(c);
    if (rc != 0)
        return rscpIExitError(c, rc);
    ++o->noof_subst;
    return Leave(c, c.inLength, rscpIWritten(c), 0);
}

rscpReturnCode_t rscpIExitNotConvertable(rscpConvCall_t &c) {
    const rscpCObj_t &o = *c.object;
    char p3[RSCP_SHOW_BYTES];
    show_bytes(p3, c.charStart, static_cast<int>(c.read - c.charStart));
    char p4[kParamText];
    sprintf_sRFB(p4, sizeof p4, "&%4.4s&%4.4s&", o.incode, o.outcode);
    return rscpIExitError(c, Report(RSCPENOCONV, 21, __LINE__, "character not convertable", "F40", p3, p4));
}

rscpReturnCode_t rscpIExitBroken(rscpConvCall_t &c) {
    const rscpCObj_t &o = *c.object;
    const unsigned char *end = c.read > c.charStart ? c.read : c.inEnd;
    char p3[RSCP_SHOW_BYTES];
    show_bytes(p3, c.charStart, static_cast<int>(end - c.charStart));
    char p4[kParamText];
    sprintf_sRFB(p4, sizeof p4, "&%d&%-*.*s&%-*.*s&", rscpIConsumed(c), 4, 4, o.incode, 4, 4, o.outcode);
    return rscpIExitError(c, Report(RSCPEUNIQ, 65, __LINE__, "input character broken", "F40", p3, p4));
}

rscpReturnCode_t rscpIExitUnsupported(rscpConvCall_t &c) {
    const rscpCObj_t &o = *c.object;
    char p4[kParamText];
    sprintf_sRFB(p4, sizeof p4, "&%*.*s->%*.*s&", 4, 4, o.incode, 4, 4, o.outcode);
    const rscpReturnCode_t rc = Report(RSCPENOCONV, 68, __LINE__, "unsupported table/NLS codepages pair", "F38",
                                       rscpnm__name_method(o.method), p4);
    return rscpIExitResult(c, rc, 0, 0);
}

rscpReturnCode_t rscpITablePreamble(rscpConvCall_t &c, int missingLocation, int stateLocation) {
    rscpCObj_t *o = c.object;
    if (o->in_no == 0 || o->out_no == 0) {
        char p3[kParamText];
        char p4[kParamText];
        sprintf_sRFB(p3, sizeof p3, "%ld", static_cast<long>(o->in_no));
        sprintf_sRFB(p4, sizeof p4, "%ld", static_cast<long>(o->out_no));
        return Report(RSCPENOCONV, missingLocation, __LINE__, "missing char code param", "F38", p3, p4);
    }
    if (rscpmp == nullptr || (h_ccc_state != RSCP_STATE_INITIALIZED && h_ccc_state != RSCP_STATE_WRONG_VERSION &&
                              h_ccc_state != RSCP_STATE_REINITIALIZE))
        return Report(RSCPENOCONV, stateLocation, __LINE__, "CCC not proper initialized", "F34");
    if (o->timestamp != rscpmp->reorg_version) {
        ++h_ccc_during_reorg;
        rscpReturnCode_t rc = rscpINeedReorgFramed(0, kAllMask);
        if (rc == 0)
            rc = lookup_convert_tables(o, 0, 1, 1, kAllMask);
        --h_ccc_during_reorg;
        if (rc != 0)
            return rc;
    }
    rscpIRefreshMbcCopy();
    return 0;
}

rscpCharRead_t rscpIReadChar(rscpCObj_t *object, uint32_t first, const unsigned char *start, const unsigned char *end) {
    uint32_t table = first;
    const unsigned char *p = start;
    for (;;) {
        if (p >= end)
            return {rscpReadKind_t::EndsInside, 0, 0, 0, table, p};
        const uint32_t entry = T1(table)[*p++];
        switch (entry & RSCP_T1_KIND) {
        case RSCP_T1_LINK: {
            const uint32_t next = entry & RSCP_T1_VALUE;
            if (next == 0)
                return Broken(p);
            if (next == first)
                return {rscpReadKind_t::None, 0, 0, 0, 0, p};
            table = next;
            continue;
        }
        case 0x80000000u:
        case 0xA0000000u: {
            if (!rscpIApplyLength(entry, start, &p, end))
                return {rscpReadKind_t::EndsInside, 0, 0, 0, 0, p};
            const bool two = (entry & RSCP_T1_KIND) == 0xA0000000u;
            return {rscpReadKind_t::Bytes, entry & (two ? 0xFFFFu : 0xFFu), two ? 2 : 1, 0, 0, p};
        }
        case RSCP_T1_CHAR:
            if (!rscpIApplyLength(entry, start, &p, end))
                return {rscpReadKind_t::EndsInside, 0, 0, 0, 0, p};
            return {rscpReadKind_t::Code, entry & RSCP_T1_VALUE, 0, 0, 0, p};
        case RSCP_T1_RULE:
            return InputRule(object, entry, start, p, end);
        default:
            return Broken(p);
        }
    }
}

bool rscpIConvertChar(rscpConvCall_t &c, const uint16_t *t2, const rscpCharRead_t &r, int unit,
                      rscpReturnCode_t *result) {
    rscpCObj_t *o = c.object;
    switch (r.kind) {
    case rscpReadKind_t::None:
        c.read = r.read;
        return true;
    case rscpReadKind_t::Bytes:
        if (c.outEnd - c.out < r.count) {
            *result = rscpIExitFull(c);
            return false;
        }
        if (r.count == 2)
            *c.out++ = static_cast<unsigned char>(r.value >> 8);
        *c.out++ = static_cast<unsigned char>(r.value);
        c.read = r.read;
        return true;
    case rscpReadKind_t::Code:
        return OutputStep(c, t2, r.value, r.read, result);
    case rscpReadKind_t::EndsInside:
        return EndInside(c, t2, r, result);
    case rscpReadKind_t::Broken:
        break;
    }
    if (o->method == kMbtunnel || o->method == kMbcopy) {
        c.read = r.read;
        return o->method == kMbtunnel ? TunnelBroken(c, result) : CopyBroken(c, result);
    }
    const unsigned char *next = r.read;
    rscpReturnCode_t rc = 0;
    const rscpOutcome_t outcome = rscpISkipBroken(o, &c.out, c.outEnd, c.charStart, r.read, c.inEnd,
                                                  r.unit != 0 ? r.unit
                                                  : unit != 0 ? unit
                                                              : o->in_space.length,
                                                  &next, &rc);
    return rscpIFollowOutcome(c, outcome, rc, next, r.read, result);
}

bool rscpIFollowOutcome(rscpConvCall_t &c, rscpOutcome_t outcome, rscpReturnCode_t rc, const unsigned char *next,
                        const unsigned char *read, rscpReturnCode_t *result) {
    switch (outcome) {
    case rscpOutcome_t::Written:
        c.read = next;
        return true;
    case rscpOutcome_t::Full:
        *result = rscpIExitFull(c);
        return false;
    case rscpOutcome_t::NotPossible:
        c.read = read;
        *result = rscpIExitNotConvertable(c);
        return false;
    default:
        *result = rscpIExitError(c, rc);
        return false;
    }
}

rscpReturnCode_t rscpCConvert(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                              const unsigned char **in, const unsigned char *inEnd) {
    return rscpICallTraced("rscpCConvert", [&] { return Convert(object, out, outEnd, in, inEnd); });
}

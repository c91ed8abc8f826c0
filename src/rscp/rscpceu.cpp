// rscpceu.cpp - the single-character encoders and the output step they
// share with the conversion engine.
#include "rscp/rscpceu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rscp/rscpc_internal.h"
#include "rscp/rscpcact.h"
#include "rscp/rscpcp.h"
#include "rscp/rscpcrul.h"
#include "rscp/rscperr.h"
#include "text/rfbfmt.h"

// Turns character numbers into the bytes of an output code page and decides what happens when a
// character has no image there. A public encoder checks the cache, has the output tables made
// ready, and then looks the character up in two steps: a T2 entry per block of 128 codes, then a
// T3 entry per character, either of which may name a rule that computes the bytes. The conversion
// engine's output step uses the same lookup but adds copying, substituting and skipping of broken
// input. Shared state is the cache area and this copy option, which is refreshed from the cache
// header before encoding.
int32_t h_mbc_copy = 2;

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpceu.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
// A code splits into a block number and a place in the block: 0x20AC gives block 0x41 (65) and
// place 0x2C (44). Shift and mask must match the 128 entries read from a T3 block.
constexpr uint32_t kBlockBits = 7;
constexpr uint32_t kBlockMask = 127;
// Compared with the top three bits of a T2 entry. The value 2 makes the entry a rule for the whole
// block; values from 4 up mean the top bit is set and the low 15 bits number a T3 block.
constexpr uint16_t kT2KindRule = 2;
constexpr uint32_t kT3Block = 0x7FFF;
constexpr uint32_t kCodeMask = 0xFFFFFF;
constexpr uint32_t kBlank = 0x20;
constexpr uint32_t kMbcopy = 11; // the method tab_mbcopy

const unsigned char *Area() { return reinterpret_cast<const unsigned char *>(rscpmp); }

// Never returns. RunRule relies on this, as it has no return statement after its last call.
[[noreturn]] void CorruptRule(int line, uint32_t rule) {
    std::fprintf(stderr, "%s(%d;2754): rule=%ld. abort()\n", kIdent, line, static_cast<long>(rule));
    std::fflush(stderr);
    std::abort();
}

// Bytes of a fixed rule for code c (rules 10-16 and 50-52); 0 for others.
int FixedRuleBytes(uint32_t rule, uint32_t c, unsigned char bytes[4]) {
    // Used only by the surrogate rules 13 and 16. For a code below 0x10000 the subtraction wraps
    // around, which does no harm because the other rules leave v alone.
    const uint32_t v = (c & kCodeMask) - 0x10000;
    switch (rule) {
    // Both rules write the low 16 bits, rule 10 with the high byte first and rule 14 with the low
    // byte first: 0x20AC becomes 20 AC or AC 20.
    case 10:
    case 14:
        bytes[rule == 10 ? 0 : 1] = static_cast<unsigned char>(c >> 8);
        bytes[rule == 10 ? 1 : 0] = static_cast<unsigned char>(c);
        return 2;
    // The leading byte is a fixed zero, so only the low 24 bits of the code reach the output. Rule
    // 15 is the same in reverse byte order.
    case 11:
        bytes[0] = 0;
        bytes[1] = static_cast<unsigned char>(c >> 16);
        bytes[2] = static_cast<unsigned char>(c >> 8);
        bytes[3] = static_cast<unsigned char>(c);
        return 4;
    case 15:
        bytes[0] = static_cast<unsigned char>(c);
        bytes[1] = static_cast<unsigned char>(c >> 8);
        bytes[2] = static_cast<unsigned char>(c >> 16);
        bytes[3] = 0;
        return 4;
    case 12:
        bytes[0] = static_cast<unsigned char>(c & 127);
        return 1;
    case 13:
    case 16: {
        // Ten bits of v go into each surrogate. For 0x1F600, v is 0xF600, the high half is D8 3D
        // and the low half DE 00. Rule 13 writes them in this order; rule 16 swaps the bytes
        // inside each half but keeps the high half first.
        const unsigned char high[2] = {static_cast<unsigned char>(0xD8 | ((v >> 18) & 3)),
                                       static_cast<unsigned char>(v >> 10)};
        const unsigned char low[2] = {static_cast<unsigned char>(0xDC | ((v >> 8) & 3)), static_cast<unsigned char>(v)};
        const bool big = rule == 13;
        bytes[0] = big ? high[0] : high[1];
        bytes[1] = big ? high[1] : high[0];
        bytes[2] = big ? low[0] : low[1];
        bytes[3] = big ? low[1] : low[0];
        return 4;
    }
    // Two-byte UTF-8: 0xE9 becomes C3 A9. The masks silently drop higher bits, so the tables must
    // assign this rule only to codes that fit, here below 0x800; the same holds for the longer
    // forms that follow.
    case 50:
        bytes[0] = static_cast<unsigned char>(0xC0 + ((c >> 6) & 0x1F));
        bytes[1] = static_cast<unsigned char>(0x80 + (c & 0x3F));
        return 2;
    case 51:
        // Three-byte UTF-8: 0x20AC becomes E2 82 AC.
        bytes[0] = static_cast<unsigned char>(0xE0 + ((c >> 12) & 0x0F));
        bytes[1] = static_cast<unsigned char>(0x80 + ((c >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 + (c & 0x3F));
        return 3;
    case 52:
        // Four-byte UTF-8: 0x1F600 becomes F0 9F 98 80.
        bytes[0] = static_cast<unsigned char>(0xF0 + ((c >> 18) & 0x07));
        bytes[1] = static_cast<unsigned char>(0x80 + ((c >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 + ((c >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 + (c & 0x3F));
        return 4;
    default:
        // Zero tells RunRule that the number is no fixed rule, and it goes on to the other groups.
        return 0;
    }
}

// Runs output rule `rule` with its parameter for code c.  wholeBlock: the
// rule came from a T2 entry (its room is reported in *need).
rscpOutcome_t RunRule(rscpCObj_t *object, unsigned char *outStart, unsigned char **position, const unsigned char *end,
                      uint32_t rule, uint32_t parameter, uint32_t c, bool wholeBlock, int *need, rscpReturnCode_t *rc) {
    const long free = end - *position;
    unsigned char bytes[4];
    if (const int n = FixedRuleBytes(rule, c, bytes); n > 0) {
        if (wholeBlock)
            *need = n;
        // The bytes are built in a local buffer and the room is tested before copying, so a
        // character is written whole or not at all.
        if (free < n)
            return rscpOutcome_t::Full;
        std::memcpy(*position, bytes, static_cast<std::size_t>(n));
        *position += n;
        return rscpOutcome_t::Written;
    }
    // These helpers receive the position itself rather than a copy. Any nonzero result is taken as
    // a full output; there is no other failure for this group or for the next two.
    if (rule >= 53 && rule <= 57) {
        int status = 0;
        Rulebased__t1e_icon__to__l_out(c & kCodeMask, rule, position, end, &status);
        return status != 0 ? rscpOutcome_t::Full : rscpOutcome_t::Written;
    }
    if (rule >= 58 && rule <= 67)
        return JIS__to__l_out(object, outStart, position, end, rule, static_cast<uint16_t>(parameter)) != 0
                   ? rscpOutcome_t::Full
                   : rscpOutcome_t::Written;
    if (rule >= 73 && rule <= 82)
        return S1B__to__l_out(object, outStart, position, end, rule, static_cast<unsigned char>(parameter)) != 0
                   ? rscpOutcome_t::Full
                   : rscpOutcome_t::Written;
    if (rule == 68) {
        // A record that does not exist, or a code outside its range, has
        // no conversion.
        if (parameter >= RSCP_RULE_RECORDS || parameter >= rscpmp->ruleInfo_count)
            return rscpOutcome_t::NoImage;
        const rscpRuleInfo_t &record = rscpmp->rules[parameter];
        if (wholeBlock)
            *need = record.seqLg;
        int count = 0;
        // The rule is offered at most four bytes of room. Result 1 means it did not fit, other
        // nonzero results mean the code has no image, and the position moves only on 0.
        const int result = XMLRuleOut(&record, c & kCodeMask, *position, &count, static_cast<int>(free < 4 ? free : 4));
        if (result == 1)
            return rscpOutcome_t::Full;
        if (result != 0)
            return rscpOutcome_t::NoImage;
        *position += count;
        return rscpOutcome_t::Written;
    }
    // The drop rule reports through a status of its own, translated here. Status 0 also covers a
    // character dropped without a trace, so Written does not guarantee that the position has
    // moved.
    if (rule == 72) {
        int status = 0;
        *rc = Rulebased__t1e_drop__to__l_out(object, position, end, &status);
        switch (status) {
        case 0:
            return rscpOutcome_t::Written;
        case 1:
            return rscpOutcome_t::NotPossible;
        case 2:
            return rscpOutcome_t::Full;
        default:
            return rscpOutcome_t::Failed;
        }
    }
    // T3 entries are filtered before they get here, so this is reached through a T2 entry with a
    // number that none of the branches handles.
    CorruptRule(__LINE__, rule);
}

rscpReturnCode_t OutOfRange(uint32_t code) {
    char p3[RSCP_ERR_PARAM];
    sprintf_sRFB(p3, sizeof p3, "UChar %08lx > %08lx (uchar_max)", static_cast<unsigned long>(code),
                 static_cast<unsigned long>(rscpmp->max_intern_uchar));
    return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "character number out of range", "F40", p3);
}

rscpReturnCode_t NotPossible(const rscpCObj_t &object, uint32_t code) {
    // The code page in the object has four characters and no terminating zero, so a terminated
    // copy is made for the message.
    const char p3[5] = {object.outcode[0], object.outcode[1], object.outcode[2], object.outcode[3], '\0'};
    char p4[RSCP_ERR_PARAM];
    sprintf_sRFB(p4, sizeof p4, "&%08lx&", static_cast<unsigned long>(code));
    return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "character not possible", "CPP", p3, p4);
}

// Callers tell a full output from other failures by comparing the result with RSCPETOOLONG.
rscpReturnCode_t OutputFull(int need, long free) {
    char p3[RSCP_ERR_PARAM];
    sprintf_sRFB(p3, sizeof p3, "want&%d&must&%d&", need, static_cast<int>(free));
    return rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 0, __LINE__, "char code longer than output buffer", "F42", p3);
}

// The substitute, once more for each further unit of the character when
// the copy option asks for it; the first failure ends the extra ones.
rscpReturnCode_t WriteSubstitutes(rscpCObj_t *object, unsigned char **position, const unsigned char *end, int extra) {
    // Comes before the first encoding because it may load or renew the output tables that the
    // encoder reads.
    if (const rscpReturnCode_t rc = rscpieu__InitEncodeU4(object))
        return rc;
    rscpReturnCode_t rc = rscpeu__EncodeU4(object, position, end, object->subst_code_U4);
    if (rc != 0)
        return rc;
    // One replaced character counts once, however many extra substitutes follow. If an extra one
    // fails, the earlier ones have already moved the position, so a caller that needs all or
    // nothing must pass a copy of it.
    ++object->noof_subst;
    for (int i = 0; i < extra && rc == 0; ++i)
        rc = rscpeu__EncodeU4(object, position, end, object->subst_code_U4);
    return rc;
}

bool CopyBytes(rscpCObj_t *object, unsigned char **position, const unsigned char *end, const unsigned char *start,
               long length) {
    // The input bytes go out whole or not at all, and a copy counts as a substitution just as a
    // written substitute does.
    if (end - *position < length)
        return false;
    std::memcpy(*position, start, static_cast<std::size_t>(length));
    *position += length;
    ++object->noof_subst;
    return true;
}

// The single-character status of an output outcome other than NoImage.
int OneCharStatus(rscpOutcome_t outcome) {
    switch (outcome) {
    case rscpOutcome_t::Written:
        return RSCP_ONE_DONE;
    case rscpOutcome_t::Full:
        return RSCP_ONE_FULL;
    case rscpOutcome_t::NotPossible:
        return RSCP_ONE_NOT_CONVERTIBLE;
    default:
        return RSCP_ONE_ERROR;
    }
}

} // namespace

void rscpIRefreshMbcCopy() {
    // Without an area the last known value stays in force, at first the 2 set above.
    if (rscpmp != nullptr)
        h_mbc_copy = rscpmp->mbc_copy;
}

rscpOutcome_t rscpIOutputCode(rscpCObj_t *object, const uint16_t *t2, unsigned char *outStart, unsigned char **position,
                              const unsigned char *end, uint32_t c, int *need, rscpReturnCode_t *rc) {
    *need = 0;
    // The T2 table covers the codes up to the highest one only; a wider
    // code (four-byte input) is no character of the cache at all.
    if (c > rscpmp->max_intern_uchar)
        return rscpOutcome_t::NoImage;
    // For 0x20AC this reads t2[65], and further down t3[44] of the block it names. The range test
    // before it keeps the index inside the table.
    const uint16_t t2Entry = t2[c >> kBlockBits];
    const uint16_t kind = t2Entry >> 13;
    if (kind == kT2KindRule)
        return RunRule(object, outStart, position, end, t2Entry & 127u, (t2Entry >> 7) & 63u, c, true, need, rc);
    if (kind < 4)
        return rscpOutcome_t::NoImage;
    // T3 blocks are numbered in units of 516 bytes from the start of the area, not from the first
    // T3 table. Blocks may move when the cache is rebuilt, so the pointer must not be kept beyond
    // this lookup.
    const uint32_t *t3 = reinterpret_cast<const uint32_t *>(Area() + (t2Entry & kT3Block) * RSCP_T3_SIZE);
    const uint32_t entry = t3[c & kBlockMask];
    if ((entry & RSCP_T3_RULE) != 0) {
        const uint32_t rule = entry & 127u;
        // Rejects just the numbers for which RunRule has no branch. A new rule must be admitted
        // here as well as handled there, or the process aborts on the first entry that uses it.
        if (rule < 10 || rule > 82 || (rule > 16 && rule < 50) || (rule > 68 && rule < 72))
            CorruptRule(__LINE__, rule);
        return RunRule(object, outStart, position, end, rule, (entry >> 8) & 0xFFFFu, c, false, need, rc);
    }
    // An ordinary entry has the code's length in its top byte. Zero means the character is not in
    // this code page.
    const int length = static_cast<int>(entry >> 24);
    if (length == 0)
        return rscpOutcome_t::NoImage;
    *need = length;
    if (end - *position < length)
        return rscpOutcome_t::Full;
    unsigned char *out = *position;
    // Up to three bytes lie in the entry itself, left-aligned below the length: with length 2 and
    // 0xA4E500 in the low 24 bits, A4 E5 is written. The last byte is then unused.
    if (length <= 3) {
        out[0] = static_cast<unsigned char>(entry >> 16);
        if (length > 1)
            out[1] = static_cast<unsigned char>(entry >> 8);
        if (length > 2)
            out[2] = static_cast<unsigned char>(entry);
    } else {
        // For longer codes the low 24 bits are a position in the area where the bytes are stored.
        std::memcpy(out, Area() + (entry & kCodeMask), static_cast<std::size_t>(length));
    }
    *position = out + length;
    return rscpOutcome_t::Written;
}

rscpOutcome_t rscpIOutputStep(rscpCObj_t *object, const uint16_t *t2, unsigned char *outStart, unsigned char **position,
                              const unsigned char *end, uint32_t c, const unsigned char *start,
                              const unsigned char *read, rscpReturnCode_t *rc) {
    int need = 0;
    const rscpOutcome_t outcome = rscpIOutputCode(object, t2, outStart, position, end, c, &need, rc);
    // Anything but a missing image is final. Only a missing image leads on to the copy and
    // substitution options below.
    if (outcome != rscpOutcome_t::NoImage)
        return outcome;
    const long length = read - start;
    // This method passes multi-byte characters without an image through as they were read, ahead
    // of the object's substitution options and without raising the substitution counter. Single
    // bytes still take the options.
    if (object->method == kMbcopy && length > 1) {
        if (end - *position < length)
            return rscpOutcome_t::Full;
        std::memcpy(*position, start, static_cast<std::size_t>(length));
        *position += length;
        return rscpOutcome_t::Written;
    }
    switch (write_subst_or_copy(object, position, end, read, start, rc)) {
    case 0:
        return rscpOutcome_t::Written;
    case 2:
        return rscpOutcome_t::Full;
    case 3:
        return rscpOutcome_t::NotPossible;
    default:
        return rscpOutcome_t::Failed;
    }
}

rscpReturnCode_t rscpieu__InitEncodeU4(rscpCObj_t *object) {
    rscpIRefreshMbcCopy();
    // The lookup settles the method for the pair of code pages and may overwrite the object's
    // current one. For the methods listed here the old value is put back, so encoding a single
    // character does not switch the object to another conversion.
    if (object->out_set == 0) {
        const uint32_t method = object->method;
        if (const rscpReturnCode_t rc = lookup_convert_tables(object, 0, 0, 1, kAllMask))
            return rc;
        if (method <= 3 || (method >= 12 && method <= 32) || method == 48 || method == 49)
            object->method = method;
    }
    // A different version means the cache was reorganised after the object's tables were resolved,
    // so its stored positions can no longer be relied on.
    if (rscpmp != nullptr && object->timestamp != rscpmp->reorg_version) {
        ++h_ccc_during_reorg;
        rscpReturnCode_t rc = rscpINeedReorgFramed(0, kAllMask);
        // Lowered before the result is examined, so the counter is balanced on the failure path
        // too.
        --h_ccc_during_reorg;
        // The output side is always loaded again, the input side only when the object had one.
        if (rc == 0)
            rc = lookup_convert_tables(object, 0, object->in_no != 0 ? 1 : 0, 1, kAllMask);
        if (rc != 0)
            return rc;
    }
    // Position 0 stands for a table that is not built. The encoder uses out_no without a test of
    // its own, so this must be caught here.
    if (object->out_no == 0)
        return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "missing char code param", "F38");
    return 0;
}

// Expects rscpieu__InitEncodeU4 to have succeeded on the object beforehand, since it reads the T2
// table at out_no directly.
rscpReturnCode_t rscpeu__EncodeU4(rscpCObj_t *object, unsigned char **position, const unsigned char *end,
                                  uint32_t code) {
    // Must precede the read of the T2 entry below, which would otherwise lie beyond the end of the
    // table.
    if (code > rscpmp->max_intern_uchar)
        return OutOfRange(code);
    // Measured before the lookup, so the message for a full output shows the room the character
    // actually had.
    const long free = end - *position;
    int need = 0;
    rscpReturnCode_t rc = 0;
    const uint16_t *t2 = rscpT2(object->out_no);
    // A whole block by the drop rule has no image for a single character:
    // only the output step of a conversion drops.
    const uint16_t t2Entry = t2[code >> kBlockBits];
    const bool dropBlock = t2Entry >> 13 == kT2KindRule && (t2Entry & 127u) == 72;
    switch (dropBlock ? rscpOutcome_t::NoImage
                      : rscpIOutputCode(object, t2, *position, position, end, code, &need, &rc)) {
    case rscpOutcome_t::Written:
        return 0;
    case rscpOutcome_t::Full:
        return OutputFull(need, free);
    case rscpOutcome_t::Failed:
        return rc;
    case rscpOutcome_t::NotPossible:
        return NotPossible(*object, code);
    case rscpOutcome_t::NoImage:
        break;
    }
    // The substitute stands in, unless it is the character that has no
    // image itself.
    if (object->use_c_subst && code != object->subst_code_U4) {
        rc = rscpeu__EncodeU4(object, position, end, object->subst_code_U4);
        ++object->noof_subst;
        return rc;
    }
    return NotPossible(*object, code);
}

// Returns 0 when something was written, 2 for a full output, 3 when neither option is set and
// nothing was done, and 1 for other failures. The substitute takes precedence over copying. The
// error code is stored only on the substitute path.
int write_subst_or_copy(rscpCObj_t *object, unsigned char **position, const unsigned char *end,
                        const unsigned char *charEnd, const unsigned char *start, rscpReturnCode_t *error) {
    if (!object->use_c_subst) {
        if (!object->use_1_copy)
            return 3;
        return CopyBytes(object, position, end, start, charEnd - start) ? 0 : 2;
    }
    // With copy option 3 a three-byte input character gets two extra substitutes, three in all,
    // while a single byte gets just one.
    const int extra = h_mbc_copy == 3 && charEnd - start > 1 ? static_cast<int>(charEnd - start - 1) : 0;
    const rscpReturnCode_t rc = WriteSubstitutes(object, position, end, extra);
    if (error != nullptr)
        *error = rc;
    return rc == 0 ? 0 : rc == RSCPETOOLONG ? 2 : 1;
}

rscpReturnCode_t Rulebased__t1e_drop__to__l_out(rscpCObj_t *object, unsigned char **position, const unsigned char *end,
                                                int *status) {
    uint32_t code;
    switch (object->on_drop) {
    case 0:
        *status = 1;
        return 0;
    case 1:
        code = object->subst_code_U4;
        break;
    // The character disappears: success is reported with the position unchanged, and the
    // substitution counter stays as it was.
    case 2:
        *status = 0;
        return 0;
    case 3:
        code = kBlank;
        break;
    default:
        *status = 2;
        return 0;
    }
    rscpReturnCode_t rc = rscpieu__InitEncodeU4(object);
    if (rc != 0) {
        *status = 3;
        return rc;
    }
    // Works on a copy, so the caller's position moves only after the replacement has been written
    // completely.
    unsigned char *at = *position;
    rc = rscpeu__EncodeU4(object, &at, end, code);
    if (rc == 0) {
        ++object->noof_subst;
        *position = at;
        *status = 0;
        return 0;
    }
    *status = rc == RSCPETOOLONG ? 2 : 3;
    // A full output is an ordinary outcome told through the status, so the return code is 0; other
    // failures keep their code.
    return rc == RSCPETOOLONG ? 0 : rc;
}

rscpOutcome_t rscpISkipBroken(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                              const unsigned char *start, const unsigned char *read, const unsigned char *inEnd,
                              int unit, const unsigned char **skipTo, rscpReturnCode_t *rc) {
    const long bytesRead = read - start;
    // A unit at least as long as what was read is skipped whole. Otherwise the last byte read is
    // left for the next character: with unit 1 and three bytes read, two are skipped and the third
    // is read again. The minimum of 1 below keeps the conversion from standing still.
    long skip = unit >= bytesRead ? unit : bytesRead - 1;
    if (skip < 1)
        skip = 1;
    // A unit longer than what is left skips the rest, never past the end.
    if (skip > inEnd - start)
        skip = inEnd - start;
    if (object->use_c_subst) {
        // A multi-byte unit gets one substitute per blank-sized part; an
        // input whose blank is not known gets only the one.
        const int blank = object->in_space.length;
        // A broken unit of 4 bytes with a one-byte blank gets 3 extra substitutes, 4 in all; with
        // a two-byte blank it gets 1 extra. The test for a positive blank length also prevents a
        // division by zero.
        const int extra = unit > 1 && (h_mbc_copy == 2 || h_mbc_copy == 3) && blank > 0 ? unit / blank - 1 : 0;
        // The output position is passed on only when all substitutes fitted, so after a full
        // output the whole step can be repeated with more room.
        unsigned char *at = *out;
        *rc = WriteSubstitutes(object, &at, outEnd, extra);
        if (*rc != 0)
            return *rc == RSCPETOOLONG ? rscpOutcome_t::Full : rscpOutcome_t::Failed;
        *out = at;
        *skipTo = start + skip;
        return rscpOutcome_t::Written;
    }
    if (object->use_1_copy) {
        // Copies exactly the bytes being skipped, so input and output advance by the same amount.
        if (!CopyBytes(object, out, outEnd, start, skip))
            return rscpOutcome_t::Full;
        *skipTo = start + skip;
        return rscpOutcome_t::Written;
    }
    // With neither option set, both positions are left alone and the caller has to stop at the
    // broken input.
    return rscpOutcome_t::NotPossible;
}

// Converts one input character. Both positions are committed together at the end, and each early
// return leaves them untouched, so the caller can try the same character again. Empty input counts
// as done.
void CONVERT_ONE_CHAR_FAILING_DBTABLE_EAST_LIB(rscpCObj_t *object, const unsigned char **in, const unsigned char *inEnd,
                                               unsigned char **outStart, unsigned char **out,
                                               const unsigned char *outEnd, uint32_t t1, int unit, const uint16_t *t2,
                                               int *status) {
    *status = RSCP_ONE_DONE;
    const unsigned char *start = *in;
    if (start >= inEnd)
        return;
    const rscpCharRead_t r = rscpIReadChar(object, t1, start, inEnd);
    unsigned char *at = *out;
    const unsigned char *next = r.read;
    rscpReturnCode_t rc = 0;
    switch (r.kind) {
    // The reader consumed input that yields no output, so only the input position advances.
    case rscpReadKind_t::None:
        break;
    // The character is cut off by the end of the input. Its beginning is not consumed, so the
    // caller can offer it again with the bytes that follow.
    case rscpReadKind_t::EndsInside:
        *status = RSCP_ONE_ENDS_INSIDE;
        return;
    case rscpReadKind_t::Bytes:
        // Tested for the full count before the first byte is stored, so a two-byte value, written
        // high byte first, is never split.
        if (outEnd - at < r.count) {
            *status = RSCP_ONE_FULL;
            return;
        }
        if (r.count == 2)
            *at++ = static_cast<unsigned char>(r.value >> 8);
        *at++ = static_cast<unsigned char>(r.value);
        break;
    // The reader's own unit length goes first; the caller's is used only when the reader gives 0.
    // The skip routine moves next, which may end up before the place where reading stopped.
    case rscpReadKind_t::Broken:
        *status = OneCharStatus(
            rscpISkipBroken(object, &at, outEnd, start, r.read, inEnd, r.unit != 0 ? r.unit : unit, &next, &rc));
        if (*status != RSCP_ONE_DONE)
            return;
        break;
    case rscpReadKind_t::Code:
        *status = OneCharStatus(rscpIOutputStep(object, t2, *outStart, &at, outEnd, r.value, start, r.read, &rc));
        if (*status != RSCP_ONE_DONE)
            return;
        break;
    }
    *in = next;
    *out = at;
}

rscpReturnCode_t rscpCEncodeQor(rscpCObj_t *object, unsigned char **position, const unsigned char *end,
                                uint16_t number) {
    if (object == nullptr)
        return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "missing char code param", "F38");
    // States 4 and 5 are accepted besides the initialised one. The area test must come before the
    // number is translated, because the map lies in the area.
    if (rscpmp == nullptr || (h_ccc_state != RSCP_STATE_INITIALIZED && h_ccc_state != RSCP_STATE_WRONG_VERSION &&
                              h_ccc_state != RSCP_STATE_REINITIALIZE))
        return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "CCC not proper initialized", "F34");
    const uint32_t scalar = QOR_to_U4(number);
    // The map holds 0 for a number without a character; the one number of
    // U+0000 is a character all the same.
    if (scalar == 0 && number != RSCP_QOR_U0000)
        return RSCPENOCONV;
    const unsigned char *before = *position;
    rscpReturnCode_t rc = rscpieu__InitEncodeU4(object);
    if (rc == 0)
        rc = rscpeu__EncodeU4(object, position, end, scalar);
    // Runs on failure as well and counts the bytes by how far the position moved, so substitutes
    // written before an error are included.
    rscpIAddByteCounts(1, *position - before);
    return rc;
}

rscpReturnCode_t rscpCEncodeU4(rscpCObj_t *object, unsigned char **position, const unsigned char *end, uint32_t code) {
    // The object is checked ahead of the cache, so a missing object is reported as such whatever
    // state the cache is in.
    if (object == nullptr)
        return rscpIReport(kIdent, RSCPEINVAL, kAllMask, 0, __LINE__, "missing converter object address", "F38", "0");
    if (const rscpReturnCode_t rc = rscpICccEntryCheck())
        return rc;
    const unsigned char *before = *position;
    rscpReturnCode_t rc = rscpieu__InitEncodeU4(object);
    if (rc == 0)
        rc = rscpeu__EncodeU4(object, position, end, code);
    rscpIAddByteCounts(1, *position - before);
    return rc;
}

// On entry *length is the room in the buffer, on return the number of bytes written. A failure
// shows only as 0; the error code is not passed on, and the buffer may already have been written
// to.
void rscpec_encode_char(unsigned char *buffer, int *length, uint16_t number, rscpCObj_t *object) {
    unsigned char *position = buffer;
    const rscpReturnCode_t rc = rscpCEncodeQor(object, &position, buffer + *length, number);
    *length = rc == 0 ? static_cast<int>(position - buffer) : 0;
}

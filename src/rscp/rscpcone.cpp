// rscpcone.cpp - single characters of a converter object, object keys and
// snapshots, and the shortcut type of a converter.
#include "rscp/rscpcone.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "rscp/rscpcact.h"
#include "rscp/rscpccc.h"
#include "rscp/rscpceu.h"
#include "rscp/rscpcnam.h"
#include "rscp/rscpcp.h"
#include "rscp/rscpcrul.h"
#include "rscp/rscperr.h"
#include "rscp/rscpmblen.h"
#include "rscp/rscpml.h"
#include "text/rfbfmt.h"

// Measures the first character of a text and converts text a character at a time by running the
// engine over spans that grow by base units. The length function and both conversions first bring
// the object to the cache's generation through rscpICObjCurrent. The conversions then take the
// length of each side's blank as its base unit and keep that blank in the object. Snapshots record
// the same generation, so they stop matching after a reload, while the shortcut type follows from
// code page kinds and options alone. The counters h_ccc_during_reorg and h_rscp_measured_bytes and
// the pending statistics are shared and changed without a lock here.
uint64_t h_rscp_measured_bytes = 0;

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpcone.cpp#1 $";
const char kModule[] = "rscpcone";

constexpr uint32_t kAllMask = ~0u;
constexpr uint16_t kSubstitute = 35; // '#'
constexpr uint32_t kStopRestartable = 2;
constexpr uint32_t kMethodTab = 4;
constexpr uint32_t kMethodNu16be = 33;
constexpr uint32_t kMethodNu16le = 35;
constexpr uint32_t kMethodA7ToU6 = 48;
constexpr uint32_t kMethodA7ToU6sw = 49;
constexpr int kKindEbcdic = 2;
constexpr int kKindAscii = 3;
constexpr int kKindBig = 5;
constexpr int kKindLittle = 6;

rscpReturnCode_t WithBytes(rscpReturnCode_t code, uint32_t mask, const char *text, const char *id,
                           const unsigned char *bytes, int32_t length) {
    char p3[RSCP_SHOW_BYTES];
    show_bytes(p3, bytes, length);
    return rscpIReport(kIdent, code, mask, 0, __LINE__, text, id, p3);
}

// The input families whose characters the input tables can measure.
bool MeasuredByTables(uint32_t major) {
    // A family outside this list skips the table walk and is measured by rscpFastLengthOf1stChar
    // instead.
    return major <= 7 || major == 25 || major == 29 || major == 30 || major == 34 || major == 35 || major == 36 ||
           major == 39;
}

// The walk of the first character through the input T1 tables: its
// length, 0 when the tables do not tell it, -1 when the text ends inside it.
int32_t LengthByTables(const unsigned char *text, int32_t length, uint32_t table) {
    // Each byte picks an entry, and a link entry names the table for the next byte. A link
    // followed by a character entry without a length of its own gives 2.
    int32_t walked = 0;
    for (;;) {
        // Tested before the read, so an empty text gives -1 without touching a byte.
        if (walked >= length)
            return -1;
        const uint32_t entry = rscpT1(table)[text[walked++]];
        const uint32_t kind = entry & RSCP_T1_KIND;
        if (kind == RSCP_T1_LINK) {
            table = entry & RSCP_T1_VALUE;
            continue;
        }
        if (kind != RSCP_T1_CHAR)
            return 0;
        // A length in the entry wins over the bytes walked and may be larger than the text: a
        // field of 3 at the first byte returns 3 even if one byte is left. The caller has to
        // compare the result with the text length.
        const int32_t field = static_cast<int32_t>((entry >> RSCP_T1_LENGTH_SHIFT) & RSCP_T1_LENGTH_MASK);
        return field != 0 ? field : walked;
    }
}

// A single-byte text in a locale of wider characters: 2 when its first two
// bytes are one character, -1 when the text ends inside one, else 0.
int32_t LengthByLocale(const unsigned char *text, int32_t length) {
    if (MB_CUR_MAX <= 1)
        return 0;
    // A fresh state for each call, so that no shift state carries over from an earlier text.
    std::mbstate_t state{};
    const std::size_t n = std::mbrlen(reinterpret_cast<const char *>(text), std::min<int32_t>(length, 2), &state);
    if (n == 2)
        return 2;
    // The value -2 is mbrlen's answer for an incomplete character. The other results, a one-byte
    // character among them, give 0 and leave the decision to the input tables.
    return n == static_cast<std::size_t>(-2) ? -1 : 0;
}

// The blank of one side, from its code page when the object has none yet.
rscpReturnCode_t SideBlank(rscpSpace_t *space, const char *codePage, const char *missing) {
    // Length 0 marks a blank not fetched yet. The packed value holds the bytes from the lowest
    // upwards and the length in bits 32 to 39: 0x200002000 becomes the bytes 00 20 00 00 with
    // length 2. A failed look-up leaves the length at 0, so it is reported below and tried again
    // at the next call.
    if (space->length == 0) {
        const uint64_t blank = getSpaceOfCP(codePage);
        for (int i = 0; i < 4; ++i)
            space->bytes[i] = static_cast<unsigned char>(blank >> (8 * i));
        space->length = static_cast<int32_t>(blank >> 32 & 0xFF);
    }
    if (space->length > 0)
        return 0;
    return rscpIReport(kIdent, RSCPEUNIQ, kAllMask, 0, __LINE__, missing, "CPX");
}

// When use_other_in is set the object works with used_incode, so the blank must come from that
// code page and not from incode.
rscpReturnCode_t InBlank(rscpCObj_t *o) {
    return SideBlank(&o->in_space, o->use_other_in ? o->used_incode : o->incode, "self->ccci_in_space.balg no set");
}
rscpReturnCode_t OutBlank(rscpCObj_t *o) {
    return SideBlank(&o->out_space, o->use_other_out ? o->used_outcode : o->outcode,
                     "self->ccci_out_space.balg no set");
}

// The engine over [inStart, inStop) into [outStart, outStop), both positions
// starting again at their starts.
rscpReturnCode_t Try(rscpCObj_t *object, unsigned char **out, unsigned char *outStart, const unsigned char *outStop,
                     const unsigned char **in, const unsigned char *inStart, const unsigned char *inStop) {
    *out = outStart;
    *in = inStart;
    // Output of an earlier, shorter attempt is overwritten, because every attempt begins again at
    // outStart.
    return rscpCConvert(object, out, outStop, in, inStop);
}

rscpReturnCode_t NoObject() {
    return rscpIReport(kIdent, RSCPEINVAL, kAllMask, 0, __LINE__, "missing converter object address", "F38", "0");
}

rscpReturnCode_t NotEnoughForAChar() {
    return rscpIReport(kIdent, RSCPEUNIQ, kAllMask, 0, __LINE__, "Not enough bytes for a single char", "CPW");
}

rscpReturnCode_t OneChar(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd, const unsigned char **in,
                         const unsigned char *inEnd) {
    if (const rscpReturnCode_t rc = rscpICObjCurrent(object, false, kAllMask))
        return rc;
    if (const rscpReturnCode_t rc = InBlank(object))
        return rc;
    if (const rscpReturnCode_t rc = OutBlank(object))
        return rc;
    // The blank is one character of its code page, so its length serves as the base unit by which
    // the spans grow.
    const long inUnit = object->in_space.length;
    const long outUnit = object->out_space.length;
    unsigned char *const outStart = *out;
    const unsigned char *const inStart = *in;
    // From here on the first input span lies wholly inside the caller's text.
    if (inEnd - inStart < inUnit)
        return NotEnoughForAChar();
    const unsigned char *inStop = inStart + inUnit;
    // The first output span is one unit, cut to the room there is. With 1 byte left and a unit of
    // 2 it is 1 byte long, and the growing loop below then has no room to run.
    const unsigned char *outStop = outStart + std::min(outUnit, static_cast<long>(outEnd - outStart));
    // The input span grows until it holds a whole character.
    rscpReturnCode_t rc;
    // RSCPEUNIQ with the input position unmoved means that the span ends inside the character. For
    // a surrogate pair in UTF-16 the span goes from 2 to 4 bytes.
    while ((rc = Try(object, out, outStart, outStop, in, inStart, inStop)) == RSCPEUNIQ) {
        // Input was consumed before the engine stopped, so a character is done and the rest
        // belongs to the next call.
        if (*in != inStart)
            return 0;
        // The span cannot grow by a whole unit any more, so the text ends inside the character.
        if (inEnd - inStop < inUnit)
            return NotEnoughForAChar();
        inStop += inUnit;
    }
    // A full output span is no error once the input has moved, since the character itself was
    // written before the room ran out.
    if (rc == 0 || (rc == RSCPETOOLONG && *in != inStart))
        return 0;
    if (rc != RSCPETOOLONG)
        return rc;
    // Then the output span, until the character fits.
    while (outEnd - outStop >= outUnit) {
        // The input span stays as found and the output gains one unit per attempt. With a unit of
        // 1, a character of three bytes is tried with 1, 2 and 3 bytes; if outEnd leaves room for
        // 2, the loop ends after the second attempt.
        outStop += outUnit;
        rc = Try(object, out, outStart, outStop, in, inStart, inStop);
        if (rc == 0 || *in != inStart)
            return 0;
        if (rc != RSCPETOOLONG)
            return rc;
    }
    *out = outStart;
    *in = inStart;
    // Both positions are back at their starts, so the caller can repeat the call with a larger
    // buffer.
    return RSCPETOOLONG;
}

rscpReturnCode_t BaseChars(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                           const unsigned char **in, const unsigned char *inEnd) {
    if (const rscpReturnCode_t rc = rscpICObjCurrent(object, false, kAllMask))
        return rc;
    if (const rscpReturnCode_t rc = InBlank(object))
        return rc;
    const long unit = object->in_space.length;
    // The upper limit for a growing span. Without it a broken sequence would draw in further units
    // up to the end of the input.
    const long longest = std::max<long>({unit, object->in_maxln, NLS_max_length_of_char(object->in_major)});
    // An empty input also ends here with an error, not with 0.
    if (inEnd - *in < unit)
        return rscpIReport(kIdent, RSCPEUNIQ, kAllMask, 0, __LINE__, "less than one char", "CPW");
    while (inEnd - *in >= unit) {
        // Remembered to tell whether the engine made progress, which decides below between going
        // on and writing a substitute.
        const unsigned char *const charStart = *in;
        const unsigned char *stop = charStart + unit;
        rscpReturnCode_t rc = rscpCConvert(object, out, outEnd, in, stop);
        // A character of several units (a surrogate pair, a multi-byte
        // sequence) ends inside its first unit: the span takes further
        // units up to the longest character, so that it converts whole.
        while (rc == RSCPEUNIQ && *in == charStart && stop - charStart < longest && inEnd - stop >= unit) {
            // The engine is called again with the longer span; the loop condition has made sure
            // that a whole unit is left.
            stop += unit;
            rc = rscpCConvert(object, out, outEnd, in, stop);
        }
        // Errors such as a full output go back to the caller, with the positions where the engine
        // left them. The two codes let through here are those that a substitute can answer.
        if (rc != 0 && rc != RSCPENOCONV && rc != RSCPEUNIQ)
            return rc;
        if (rc == 0 && *in == charStart)
            *in = stop; // nothing to write for the span (kept from a hang)
        // When the input moved, the characters before the troublesome one are converted. The next
        // round starts at that one, so it gets its own span and its own substitute.
        if (rc == 0 || *in != charStart)
            continue; // the next round starts where this one stopped
        // The input position moves on after the substitute is written, so a full output leaves it
        // at the unconverted character. An unknown character is then skipped with its whole span,
        // three bytes for a three-byte sequence, giving one '#'. A broken one is skipped by a
        // single unit, so that the text behind it is looked at again.
        if (const rscpReturnCode_t written = rscpCEncodeQor(object, out, outEnd, kSubstitute))
            return written;
        *in = rc == RSCPENOCONV ? stop : charStart + unit;
    }
    // Fewer bytes than a unit remain. With a unit of 2 and 5 bytes of input, the first 4 are
    // converted before this error is returned.
    if (*in != inEnd)
        return rscpIReport(kIdent, RSCPEUNIQ, kAllMask, 0, __LINE__, "half of base character unit?", "CPW");
    return 0;
}

// The table shortcuts between single-byte or double-byte pages and UTF-16 hold for this one set of
// options. The UTF-16 pairs and the methods 48 and 49 are decided without it.
bool ShortcutOptions(const rscpCObj_t *o) { return o->ctrlcodes == 1 && o->ownCh == 0 && o->on_drop == 1; }

// The order of the tests matters, since the first one that fails is the one traced. The names are
// fetched in advance for those trace lines, and the precision 4 prints just the four code page
// characters.
int ShortCutType(const rscpCObj_t *o) {
    const int inKind = rscpKindiOfCP(o->incode);
    const int outKind = rscpKindiOfCP(o->outcode);
    const char *in = o->incode;
    const char *out = o->outcode;
    const char *ctrl = rscpncc__name_CtrlCodeCv(o->ctrlcodes);
    const char *own = rscpnoc__name_QOROwnChCv(o->ownCh);
    const char *meth = rscpnm__name_method(o->method);
    const char *drop = rscpnd__name_drop(o->on_drop);
    if (inKind == kKindEbcdic || inKind == kKindAscii) {
        // These two methods settle the type by themselves, before options, output kind and
        // character length are looked at.
        if (o->method == kMethodA7ToU6 || o->method == kMethodA7ToU6sw)
            return RSCP_SC_SBCS_TO_UTF16;
        if (o->method != kMethodTab || !ShortcutOptions(o)) {
            rscpITracef(1, "rscpNoShortCutConversion (%.*s->%.*s): ctrl: %s, own: %s, meth: %s, drop: %s  in  [%s:%d]",
                        4, in, 4, out, ctrl, own, meth, drop, kModule, __LINE__);
        } else if (outKind != kKindBig && outKind != kKindLittle) {
            rscpITracef(1, "rscpNoShortCutConversion (%.*s->%.*s): out_cp_kind = %s in  [%s:%d]", 4, in, 4, out,
                        rscpICPKindName(outKind), kModule, __LINE__);
        } else if (o->in_maxln == 1 || o->in_maxln == 2) {
            // The longest input character selects the table: 1 byte gives the single-byte type, 2
            // bytes the double-byte type, and other lengths are traced as not fitting.
            return o->in_maxln == 1 ? RSCP_SC_SBCS_TO_UTF16 : RSCP_SC_DBCS_TO_UTF16;
        } else {
            rscpITracef(1, "rscpNoShortCutConversion (%.*s->%.*s): in_maxln = %d in  [%s:%d]", 4, in, 4, out,
                        o->in_maxln, kModule, __LINE__);
        }
        return RSCP_SC_NONE;
    }
    if (inKind == kKindBig || inKind == kKindLittle) {
        // Between two UTF-16 pages the byte order alone decides: kinds 5 and 6 give the swapped
        // type, 5 and 5 the same type. Method and options play no part.
        if (outKind == kKindBig || outKind == kKindLittle)
            return inKind == outKind ? RSCP_SC_UTF16_SAME : RSCP_SC_UTF16_SWAPPED;
        if ((o->method != kMethodNu16be && o->method != kMethodNu16le) || !ShortcutOptions(o)) {
            rscpITracef(1, "rscpNoShortCutConversion (%.*s->%.*s): ctrl: %s, own: %s, meth: %s, drop: %s in  [%s:%d]",
                        4, in, 4, out, ctrl, own, meth, drop, kModule, __LINE__);
        } else if (outKind != kKindEbcdic && outKind != kKindAscii) {
            rscpITracef(1, "rscpNoShortCutConversion (%.*s->%.*s): out_cp_kind = %s in  [%s:%d]", 4, in, 4, out,
                        rscpICPKindName(outKind), kModule, __LINE__);
        } else if (o->out_maxln == 1 || o->out_maxln == 2) {
            // The mirror of the other direction: here the longest output character chooses the
            // table.
            return o->out_maxln == 1 ? RSCP_SC_UTF16_TO_SBCS : RSCP_SC_UTF16_TO_DBCS;
        } else {
            rscpITracef(1, "rscpNoShortCutConversion (%.*s->%.*s): out_maxln = %d in  [%s:%d]", 4, in, 4, out,
                        o->out_maxln, kModule, __LINE__);
        }
        return RSCP_SC_NONE;
    }
    // Input kinds such as Utf8 or the 4-byte ones end here, whatever the output is.
    rscpITracef(1, "rscpNoShortCutConversion (%.*s->%.*s ): in_cp_kind = %s in  [%s:%d]", 4, in, 4, out,
                rscpICPKindName(inKind), kModule, __LINE__);
    return RSCP_SC_NONE;
}

} // namespace

bool rscpICccUsable() {
    return rscpmp != nullptr && (h_ccc_state == RSCP_STATE_INITIALIZED || h_ccc_state == RSCP_STATE_WRONG_VERSION ||
                                 h_ccc_state == RSCP_STATE_REINITIALIZE);
}

rscpReturnCode_t rscpICObjCurrent(rscpCObj_t *object, bool inputOnly, uint32_t errorMask) {
    if (rscpmp == nullptr)
        return rscpIReport(kIdent, RSCPENOCONV, errorMask, 0, __LINE__, "CCC not proper initialized", "F34");
    // The usual case: equal generations mean that the object's tables are still valid, and nothing
    // is reloaded.
    if (object->timestamp == rscpmp->reorg_version)
        return 0;
    // The counter must go down again on every path, which is why the error is held in rc and not
    // returned at once.
    ++h_ccc_during_reorg;
    rscpReturnCode_t rc = rscpINeedReorgFramed(0, errorMask);
    if (rc == 0)
        rc = lookup_convert_tables(object, 0, 1, inputOnly ? 0 : 1, errorMask);
    --h_ccc_during_reorg;
    return rc;
}

rscpReturnCode_t rscplfc_length_of_1st_char(const unsigned char *text, int32_t length, rscpCObj_t *object,
                                            int32_t *charLength, uint32_t errorMask) {
    return rscpICallTraced("rscplfc_length_of_1st_char", [&]() -> rscpReturnCode_t {
        *charLength = 0;
        if (object == nullptr)
            return rscpIReport(kIdent, RSCPENOCONV, errorMask, 0, __LINE__, "missing char code param", "F38");
        if (!rscpICccUsable())
            return rscpIReport(kIdent, RSCPENOCONV, errorMask, 0, __LINE__, "CCC not proper initialized", "F34");
        const uint32_t method = object->method;
        // An object without output tables is refreshed on its input side alone. Its method is
        // saved first and put back afterwards, so the refresh cannot change it.
        const bool inputOnly = object->out_no == 0;
        if (const rscpReturnCode_t rc = rscpICObjCurrent(object, inputOnly, errorMask))
            return rc;
        if (inputOnly)
            object->method = method;
        // The input side may not have been loaded yet, and the measuring below depends on in_major
        // and in_no.
        if (object->in_set == 0) {
            if (const rscpReturnCode_t rc = lookup_convert_tables(object, 0, 1, 0, errorMask))
                return rc;
        }
        // A negative length counts as an empty text.
        const int32_t bytes = std::max(length, 0);
        int32_t found = 0;
        // The measures run from the most specific to the most general, and a later one is asked
        // while found is still 0. A result of -1 from the locale therefore skips the tables.
        if (object->in_major == 0 && rscpmp->mbc_in_sbcs != 0)
            found = LengthByLocale(text, bytes);
        if (found == 0 && MeasuredByTables(object->in_major)) {
            if (object->in_no == 0)
                return rscpIReport(kIdent, RSCPENOCONV, errorMask, 0, __LINE__, "missing char code param", "F38");
            found = LengthByTables(text, bytes, object->in_no);
            if (found > 0)
                h_rscp_measured_bytes += static_cast<uint64_t>(found);
        }
        if (found < 0)
            return WithBytes(RSCPEUNIQ, errorMask, "input character broken", "F40", text, bytes);
        if (found == 0)
            found = rscpFastLengthOf1stChar(text, bytes, object->in_major);
        // A length taken from a table entry can reach beyond the text: 3 found with 1 byte left is
        // a cut character. The caller's length stays 0, as set at the start.
        if (found > bytes)
            return WithBytes(RSCPEUNIQ, errorMask, "input character broken", "F40", text, bytes);
        if (found < 1)
            return WithBytes(RSCPENOCONV, errorMask, "character unknown", "F40", text, bytes);
        *charLength = found;
        return 0;
    });
}

rscpReturnCode_t rscpCConvOneChar(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                  const unsigned char **in, const unsigned char *inEnd) {
    return rscpICallTraced("rscpCConvOneChar", [&]() -> rscpReturnCode_t {
        if (object == nullptr)
            return NoObject();
        if (object->fill_rest == 3 || object->fill_rest == 4)
            return rscpIReport(kIdent, RSCPECALL, kAllMask, 0, __LINE__, "cannot count characters in trunc mode",
                               "CQS");
        // Broken input must stop the engine where it is, so that the span
        // can grow; the caller's choice comes back on every exit.
        const uint32_t broken = object->broken;
        // The values 0 and 2 stay as they are; any other is replaced by 2 for the duration of the
        // call.
        if (broken != 0 && broken != kStopRestartable)
            object->broken = kStopRestartable;
        const rscpReturnCode_t rc = OneChar(object, out, outEnd, in, inEnd);
        object->broken = broken;
        return rc;
    });
}

rscpReturnCode_t rscpCConvBaseChars(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                    const unsigned char **in, const unsigned char *inEnd) {
    // Unlike rscpCConvOneChar, this runs with the caller's own setting for broken input.
    return rscpICallTraced("rscpCConvBaseChars",
                           [&] { return object == nullptr ? NoObject() : BaseChars(object, out, outEnd, in, inEnd); });
}

int rscpCmpCObjKey(const unsigned char a[RSCP_COBJ_KEY], const unsigned char b[RSCP_COBJ_KEY]) {
    // The halves are read in the machine's byte order, so the order can differ from memcmp. On a
    // little-endian machine the bytes 02 00 count as 2 and 01 01 as 257, which makes the first key
    // the smaller. Equality does not depend on this.
    for (int half = 0; half < 2; ++half) {
        uint64_t x, y;
        std::memcpy(&x, a + 8 * half, 8);
        std::memcpy(&y, b + 8 * half, 8);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

void rscpIncObjCacheCnt(void * /*ignored*/, uint32_t n) { h_rscp_thr_data_ptr->pending.clone[0] += n; }

constexpr uint32_t kStateBits = 0x0FFFFFFF;

// The second word is read before it is written, so the caller must have set it. With 0xA0000005 in
// it and a state of 3 it becomes 0xA0000003.
void rscpCTakeSnapshot(const rscpCObj_t *object, uint32_t snapshot[2]) {
    snapshot[0] = object->timestamp;
    snapshot[1] = (snapshot[1] & ~kStateBits) | (object->iso2022 & kStateBits);
}

// The top 4 bits are masked on both sides, so 0xA0000003 matches a state of 3. A new generation
// breaks the match even if the state is unchanged.
uint8_t rscpCCmpSnapshot(const rscpCObj_t *object, const uint32_t snapshot[2]) {
    return snapshot[0] == object->timestamp && (snapshot[1] & kStateBits) == (object->iso2022 & kStateBits);
}

// A null object gives the type for none without a trace line.
int rscpCGetShortCutType(const rscpCObj_t *object) {
    return rscpICallTraced("rscpCGetShortCutType",
                           [&] { return object == nullptr ? RSCP_SC_NONE : ShortCutType(object); });
}

const char *rscpICPKindName(int kind) {
    // The position in the list is the kind number returned by rscpKindiOfCP, 0 to 8, so the order
    // must not change.
    static const char *const kNames[] = {"Unknown",  "Strange",     "EBCDIC",   "ASCII",      "Utf8",
                                         "2ByteBig", "2ByteLittle", "4ByteBig", "4ByteLittle"};
    return kind >= 0 && kind < static_cast<int>(std::size(kNames)) ? kNames[kind] : "<strange value>";
}

// rscpcuni.cpp - the engine's methods without tables: UTF-8 to and from
// UCS-2, UCS-4 and UTF-16 in either byte order through the text runtime's
// converters, the byte-order swaps, 7-bit ASCII widened to UTF-16, and the
// brute widening and narrowing between single bytes and UCS-2.
#include <cstdint>
#include <cstring>

#include "rscp/rscpc_internal.h"
#include "rscp/rscperr.h"
#include "text/rfbfmt.h"
#include "text/ucsconv.h"
#include "text/utf16conv.h"

namespace {

// Converts between Unicode forms by calculation, with no cache tables. rscpIConvertUnicode picks
// the work by the converter's method: UTF-8 conversions run in ToUtf8 or FromUtf8 behind a step
// that provides aligned storage, the others in Swap, Ascii7ToUtf16 or Brute. All of them share the
// rscpConvCall_t, where charStart is the input position and out the output position. Both must be
// up to date before a method leaves through one of the rscpIExit functions, which produce the
// result for the caller.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpcuni.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
// The largest misaligned buffer, in bytes, that is copied through the stack; longer ones are
// refused with the alignment report.
constexpr int32_t kScratch = 1024;

template <typename Unit>
using ToUtf8Fn = rscpReturnCode_t (*)(const Unit **, const Unit *, unsigned char **, const unsigned char *);
template <typename Unit>
using FromUtf8Fn = rscpReturnCode_t (*)(const unsigned char **, const unsigned char *, Unit **, const Unit *,
                                        const uint32_t *, uint32_t *);

// A conversion between UTF-8 and a form of fixed units: the converter taken
// with control codes, the one without, and the method's report places.
template <typename Fn> struct Form {
    Fn withControls;
    Fn withoutControls;
    int misaligned; // location of the alignment report
    int other;      // location of another converter result
    const char *otherText;
};

const Form<ToUtf8Fn<QOR_UTF16>> kU2ToUtf8 = {U2nToUtf8n, U2nToUtf8nNoCC, 136, 187,
                                             "other error in UCS-2 to UTF-8 conversion"};
const Form<ToUtf8Fn<QOR_UTF16>> kU2SwToUtf8 = {U2nSwToUtf8n, U2nSwToUtf8nNoCC, 138, 191,
                                               "other error in UCS-2 to UTF-8 conversion"};
const Form<ToUtf8Fn<uint32_t>> kU4ToUtf8 = {U4nToUtf8n, U4nToUtf8nNoCC, 156, 203,
                                            "other error in UCS-4 to UTF-8 conversion"};
const Form<ToUtf8Fn<uint32_t>> kU4SwToUtf8 = {U4nSwToUtf8n, U4nSwToUtf8nNoCC, 160, 207,
                                              "other error in UCS-4 to UTF-8 conversion"};
const Form<ToUtf8Fn<QOR_UTF16>> kU6ToUtf8 = {Utf16nToUtf8n, Utf16nToUtf8nNoCC, 157, 219,
                                             "other error in UTF-16 to UTF-8 conversion"};
const Form<ToUtf8Fn<QOR_UTF16>> kU6SwToUtf8 = {Utf16nSwToUtf8n, Utf16nSwToUtf8nNoCC, 161, 223,
                                               "other error in UTF-16 to UTF-8 conversion"};
const Form<FromUtf8Fn<QOR_UTF16>> kUtf8ToU2 = {Utf8nToU2nSubst, Utf8nToU2nNoCCSubst, 137, 195,
                                               "other error in UTF-8 to UCS-2 conversion"};
const Form<FromUtf8Fn<QOR_UTF16>> kUtf8ToU2Sw = {Utf8nToU2nSwSubst, Utf8nToU2nSwNoCCSubst, 231, 199,
                                                 "other error in UTF-8 to UCS-2 conversion"};
const Form<FromUtf8Fn<uint32_t>> kUtf8ToU4 = {Utf8nToU4nSubst, Utf8nToU4nNoCCSubst, 158, 211,
                                              "other error in UTF-8 to UCS-4 conversion"};
const Form<FromUtf8Fn<uint32_t>> kUtf8ToU4Sw = {Utf8nToU4nSwSubst, Utf8nToU4nSwNoCCSubst, 241, 215,
                                                "other error in UTF-8 to UCS-4 conversion"};
const Form<FromUtf8Fn<QOR_UTF16>> kUtf8ToU6 = {Utf8nToUtf16nSubst, Utf8nToUtf16nNoCCSubst, 159, 183,
                                               "other error in UTF-8 to UTF-16 conversion"};
const Form<FromUtf8Fn<QOR_UTF16>> kUtf8ToU6Sw = {Utf8nToUtf16nSwSubst, Utf8nToUtf16nSwNoCCSubst, 242, 227,
                                                 "other error in UTF-8 to UTF-16 conversion"};

// unit is the size in bytes, 2 or 4 here. The UTF-8 side of a conversion is read and written by
// bytes and is not tested.
bool Aligned(const void *p, std::size_t unit) { return reinterpret_cast<uintptr_t>(p) % unit == 0; }

rscpReturnCode_t Misaligned(const void *p, int location) {
    char p3[RSCP_ERR_PARAM];
    sprintf_sRFB(p3, sizeof p3, "%p&", p);
    return rscpIReport(kIdent, RSCPEINVAL, kAllMask, location, __LINE__, "Unicode requires aligned addresses", "CP7",
                       p3);
}

// The substitute for what the converter refused, and the input skipped by
// `skip` bytes; false when the call left by an exit (*rc).
bool Substitute(rscpConvCall_t &c, long skip, rscpReturnCode_t *rc) {
    rscpCObj_t *o = c.object;
    // The encoder is set up before the substitute is written. The input position moves only after
    // both steps succeeded, so a full output leaves the refused character unread and uncounted,
    // and a later call can begin with it.
    rscpReturnCode_t result = rscpieu__InitEncodeU4(o);
    if (result == 0)
        result = rscpeu__EncodeU4(o, &c.out, c.outEnd, o->subst_code_U4);
    if (result != 0) {
        *rc = result == RSCPETOOLONG ? rscpIExitFull(c) : rscpIExitError(c, result);
        return false;
    }
    c.charStart += skip;
    ++o->noof_subst;
    return true;
}

// Where a converter's result leads, for the results both directions share;
// false for 2048, which the caller handles.
bool CommonResult(rscpConvCall_t &c, rscpReturnCode_t result, int location, const char *text, rscpReturnCode_t *rc) {
    // A return of true means that *rc holds the final result and the caller must return it.
    // RSCPENOCONV alone gives false, because what follows depends on use_c_subst and on how many
    // bytes are to be skipped.
    switch (result) {
    case 512:
        *rc = rscpIExitEndsInside(c);
        return true;
    case RSCPETOOLONG:
        *rc = rscpIExitFull(c);
        return true;
    case RSCPENOCONV:
        return false;
    default:
        *rc = rscpIExitError(c, rscpIReport(kIdent, result, kAllMask, location, __LINE__, text, nullptr));
        return true;
    }
}

template <typename Unit> rscpReturnCode_t ToUtf8(rscpConvCall_t &c, const Form<ToUtf8Fn<Unit>> &form) {
    const ToUtf8Fn<Unit> convert = c.object->ctrlcodes != 0 ? form.withControls : form.withoutControls;
    // The converter sees whole units only: of 7 input bytes in UCS-2 it gets 6. The byte left over
    // is found afterwards by comparing with inEnd.
    const unsigned char *wholeEnd = c.inStart + c.inLength / sizeof(Unit) * sizeof(Unit);
    rscpReturnCode_t rc = 0;
    for (;;) {
        const Unit *src = reinterpret_cast<const Unit *>(c.charStart);
        const rscpReturnCode_t result = convert(&src, reinterpret_cast<const Unit *>(wholeEnd), &c.out, c.outEnd);
        // The converter moves src up to where it stopped. This must be stored before any exit or
        // substitution, as both work from charStart.
        c.charStart = reinterpret_cast<const unsigned char *>(src);
        // The converter is content with the whole units, but bytes of a broken last unit may
        // remain between wholeEnd and inEnd; then the input ends inside a character.
        if (result == 0)
            return c.charStart == c.inEnd ? rscpIExitSuccess(c, true) : rscpIExitEndsInside(c);
        if (CommonResult(c, result, form.other, form.otherText, &rc))
            return rc;
        if (!c.object->use_c_subst) {
            // read is set behind the refused unit while charStart stays on it, so the exit has
            // both ends of the character.
            c.read = c.charStart + sizeof(Unit);
            return rscpIExitNotConvertable(c);
        }
        if (!Substitute(c, sizeof(Unit), &rc))
            return rc;
        // After a substitute for the last unit the work is done. Otherwise the loop calls the
        // converter again behind the skipped unit.
        if (c.charStart == c.inEnd)
            return rscpIExitSuccess(c, true);
    }
}

template <typename Unit> rscpReturnCode_t FromUtf8(rscpConvCall_t &c, const Form<FromUtf8Fn<Unit>> &form) {
    rscpCObj_t *o = c.object;
    const FromUtf8Fn<Unit> convert = o->ctrlcodes == 1 ? form.withControls : form.withoutControls;
    // The output end is rounded down to whole units, so 10 bytes of room for UCS-4 count as 8 and
    // no partial unit is written.
    const Unit *wholeEnd = reinterpret_cast<const Unit *>(c.outStart + c.outLength / sizeof(Unit) * sizeof(Unit));
    // With substitution on, the converter gets the replacement and the counter and can substitute
    // by itself. A null pointer tells it that substitution is off.
    const uint32_t *replacement = o->use_c_subst ? &o->subst_code_U4 : nullptr;
    rscpReturnCode_t rc = 0;
    for (;;) {
        Unit *dst = reinterpret_cast<Unit *>(c.out);
        const rscpReturnCode_t result = convert(&c.charStart, c.inEnd, &dst, wholeEnd, replacement, &o->noof_subst);
        c.out = reinterpret_cast<unsigned char *>(dst);
        if (result == 0)
            return rscpIExitSuccess(c, true);
        if (CommonResult(c, result, form.other, form.otherText, &rc))
            return rc;
        if (!o->use_c_subst) {
            c.read = c.charStart + 1;
            return rscpIExitNotConvertable(c);
        }
        // What the converter still refuses is replaced here, one input byte at a time, since UTF-8
        // input has no fixed unit to skip.
        if (!Substitute(c, 1, &rc))
            return rc;
        if (c.charStart >= c.inEnd)
            return rscpIExitSuccess(c, true);
    }
}

// Runs a method on an input copied into aligned storage when the caller's
// is not aligned; the exits count from the copy and move the caller's
// positions.
template <typename Method>
rscpReturnCode_t AlignedInput(rscpConvCall_t &c, std::size_t unit, int location, Method method) {
    if (Aligned(c.inStart, unit))
        return method(c);
    if (c.inLength > kScratch)
        return Misaligned(c.inStart, location);
    // Alignment to 8 covers both the 2-byte and the 4-byte units.
    alignas(8) unsigned char scratch[kScratch];
    std::memcpy(scratch, c.inStart, static_cast<std::size_t>(c.inLength));
    // inStart moves together with the positions, so that distances from it stay right. The method
    // has to finish its exit before this function returns: afterwards these pointers refer to
    // storage that is gone.
    c.inStart = c.charStart = c.read = scratch;
    c.inEnd = scratch + c.inLength;
    return method(c);
}

// The same with the output written into aligned storage and copied to the
// caller's output afterwards.
template <typename Method>
rscpReturnCode_t AlignedOutput(rscpConvCall_t &c, std::size_t unit, int location, Method method) {
    if (Aligned(c.outStart, unit))
        return method(c);
    if (c.outLength > kScratch)
        return Misaligned(c.outStart, location);
    alignas(8) unsigned char scratch[kScratch];
    // The caller's address is kept, because c.outStart points to the scratch buffer from here on
    // and the copy back needs it.
    unsigned char *callerOut = c.outStart;
    c.outStart = c.out = scratch;
    c.outEnd = scratch + c.outLength;
    const rscpReturnCode_t rc = method(c);
    // The exit has moved the caller's output position by the bytes produced, so the distance from
    // callerOut is the length to copy. This is done whatever rc is: what was converted before an
    // error reaches the caller too.
    std::memcpy(callerOut, scratch, static_cast<std::size_t>(*c.outPosition - callerOut));
    return rc;
}

rscpReturnCode_t Swap(rscpConvCall_t &c, int unit) {
    const int32_t shorter = c.inLength < c.outLength ? c.inLength : c.outLength;
    // n is the largest number of whole units that fits both sides: 10 bytes in and 7 out with unit
    // 2 give 6.
    const int32_t n = shorter / unit * unit;
    // Bytes are moved singly, so neither side needs alignment. Input and output must not be the
    // same storage, as the first byte written would destroy one that is still to be read.
    for (int32_t i = 0; i < n; i += unit)
        for (int k = 0; k < unit; ++k)
            c.outStart[i + k] = c.inStart[i + unit - 1 - k];
    c.out = c.outStart + n;
    c.charStart = c.inStart + n;
    // A whole unit left over means that the output was too short. This is tested before the odd
    // bytes, which matter only when the whole units are done: 10 bytes with unit 4 and enough room
    // convert 8 and report the last 2.
    if (c.inLength - n >= unit)
        return rscpIExitFull(c);
    if (c.inLength == n)
        return rscpIExitSuccess(c, true);
    const rscpReturnCode_t rc =
        rscpIReport(kIdent, RSCPEUNIQ, kAllMask, unit == 2 ? 98 : 99, __LINE__, "Unicode and odd bytes", "F40");
    return rscpIExitResult(c, rc, n, n);
}

// A byte of 7-bit ASCII as a unit: itself, or the substitute for a byte
// above 0x7F; false when neither (reported at location).
bool Ascii7(rscpConvCall_t &c, unsigned char b, int location, uint16_t *unit, rscpReturnCode_t *rc) {
    rscpCObj_t *o = c.object;
    if (b < 0x80) {
        *unit = b;
        return true;
    }
    // A substituted byte counts in noof_subst and conversion goes on. Without substitution the
    // report shows the byte, such as 0xE4, and *rc holds the result of the exit.
    if (o->use_c_subst) {
        *unit = static_cast<uint16_t>(o->subst_code_U4);
        ++o->noof_subst;
        return true;
    }
    char p3[RSCP_ERR_PARAM];
    sprintf_sRFB(p3, sizeof p3, "0x%02X", b);
    *rc = rscpIExitError(
        c, rscpIReport(kIdent, RSCPENOCONV, kAllMask, location, __LINE__, "Input is not 7-bit", "F40", p3));
    return false;
}

// A7_to_U6 (swapped: A7_to_U6sw, high byte first).
rscpReturnCode_t Ascii7ToUtf16(rscpConvCall_t &c, bool swapped, int location) {
    rscpReturnCode_t rc = 0;
    while (c.charStart < c.inEnd) {
        // Room for a whole unit is tested before the byte is looked at, so a full output neither
        // reads nor counts a substitute for it.
        if (c.outEnd - c.out < 2)
            return rscpIExitFull(c);
        // Only the place named in the report depends on this. Without swapping, an input that
        // cannot fit the output reports 312: 10 bytes need 20, so with 12 bytes of room 10 > 6
        // holds.
        const int place = swapped || c.inLength <= c.outLength / 2 ? location : 312;
        uint16_t unit = 0;
        if (!Ascii7(c, *c.charStart, place, &unit, &rc))
            return rc;
        if (swapped) {
            c.out[0] = static_cast<unsigned char>(unit >> 8);
            c.out[1] = static_cast<unsigned char>(unit);
        } else {
            // The unit is stored in the host's own byte order, whereas the swapped form above
            // writes the high byte first on any host.
            std::memcpy(c.out, &unit, 2);
        }
        c.out += 2;
        // The position moves only after the unit is written, so an exit from Ascii7 still finds
        // charStart on the refused byte.
        ++c.charStart;
    }
    return rscpIExitSuccess(c, true);
}

// Brute widening (a byte as the unit 00 b) and narrowing (a unit's low
// byte): no checks; the positions tell how far it got.
rscpReturnCode_t Brute(rscpConvCall_t &c, uint32_t method) {
    // 29 and 30 widen, 31 and 32 narrow; the odd numbers have the high byte first. Byte 41 becomes
    // 00 41 with 29 and 41 00 with 30.
    const bool widen = method == 29 || method == 30;
    const bool big = method == 29 || method == 31;
    // The shorter side decides, counted in units: widening 10 bytes into 7 bytes of room takes 3
    // steps and writes 6 bytes.
    const int32_t steps = widen ? (c.inLength < c.outLength / 2 ? c.inLength : c.outLength / 2)
                                : (c.inLength / 2 < c.outLength ? c.inLength / 2 : c.outLength);
    for (int32_t i = 0; i < steps; ++i) {
        if (widen) {
            c.outStart[2 * i + (big ? 0 : 1)] = 0;
            c.outStart[2 * i + (big ? 1 : 0)] = c.inStart[i];
        } else {
            // The high byte is dropped without a test, so 20 AC narrows to AC.
            c.outStart[i] = c.inStart[2 * i + (big ? 1 : 0)];
        }
    }
    c.out = c.outStart + (widen ? 2 * steps : steps);
    c.charStart = c.inStart + (widen ? steps : 2 * steps);
    // This exit is taken even when input is left over, so the caller has to compare the positions
    // to see whether all was converted.
    return rscpIExitSuccess(c, false);
}

} // namespace

rscpReturnCode_t rscpIConvertUnicode(rscpConvCall_t &c) {
    // The unit belongs to the side that is not UTF-8. That is the input here, while the lambda
    // below aligns the output instead.
    const auto to = [&c](const auto &form, std::size_t unit) {
        return AlignedInput(c, unit, form.misaligned, [&form](rscpConvCall_t &call) { return ToUtf8(call, form); });
    };
    const auto from = [&c](const auto &form, std::size_t unit) {
        return AlignedOutput(c, unit, form.misaligned, [&form](rscpConvCall_t &call) { return FromUtf8(call, form); });
    };
    switch (c.object->method) {
    case 13:
        return to(kU2ToUtf8, 2);
    case 14:
        return to(kU2SwToUtf8, 2);
    case 15:
        return from(kUtf8ToU2, 2);
    case 16:
        return from(kUtf8ToU2Sw, 2);
    case 17:
        return to(kU4ToUtf8, 4);
    case 18:
        return to(kU4SwToUtf8, 4);
    case 19:
        return from(kUtf8ToU4, 4);
    case 20:
        return from(kUtf8ToU4Sw, 4);
    case 21:
        return to(kU6ToUtf8, 2);
    case 22:
        return to(kU6SwToUtf8, 2);
    case 23:
        return from(kUtf8ToU6, 2);
    case 24:
        return from(kUtf8ToU6Sw, 2);
    case 25:
        return Swap(c, 2);
    case 26:
        return Swap(c, 4);
    case 48:
        // Both branches do the same conversion and differ in the place reported for a byte above
        // 0x7F: 309 when the output goes through the scratch buffer, 311 when it is written
        // directly. A misaligned output above 1024 bytes takes the second branch and is refused
        // there with 310.
        if (!Aligned(c.outStart, 2) && c.outLength <= kScratch)
            return AlignedOutput(c, 2, 310, [](rscpConvCall_t &call) { return Ascii7ToUtf16(call, false, 309); });
        return AlignedOutput(c, 2, 310, [](rscpConvCall_t &call) { return Ascii7ToUtf16(call, false, 311); });
    case 49:
        // The swapped form writes byte by byte, so it needs no aligned output and goes without
        // AlignedOutput.
        return Ascii7ToUtf16(c, true, 313);
    default: // 29 to 32
        // Brute takes any number other than 29 to 31 as narrowing with the low byte first, so a
        // new method needs its own case above.
        return Brute(c, c.object->method);
    }
}

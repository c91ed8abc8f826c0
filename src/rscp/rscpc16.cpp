// rscpc16.cpp - the engine's methods that read 16-bit units and write each
// character through the single-character encoders: UTF-16 input
// (nu16be_get_tab, nu16le_get_tab, ncu16get_tab, su16get_tab and their l_
// twins) and the library's internal 16-bit numbers (mbs16_tab).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rscp/rscpc_internal.h"
#include "rscp/rscperr.h"
#include "rscp/rscpicon.h"

namespace {

// Walks the input in 16-bit units from c.charStart, turns a unit, a surrogate pair or an icon
// sequence into one scalar or number, and has an encoder write it at c.out. rscpIConvert16 derives
// byte order and control-code mode from the method and hands the call to Utf16 or Mbs16.
// c.charStart advances only once a character is done, so an exit reports the position before the
// character that stopped the call. A helper that returns false has already left by an exit; its
// caller must return the result at once.
constexpr uint32_t kUtf16Big = 13;
constexpr uint32_t kUtf16Little = 16;

enum class Mode {
    Plain,   // control codes convert like any character
    NoCtrl,  // control codes are not converted
    OwnChars // the library's own characters; control codes by the object
};

// Reads two bytes without a length test, so the caller must have checked that they are there. The
// bytes 30 42 give 0x3042 in big order and 0x4230 in little order.
uint32_t Unit(const unsigned char *p, bool big) {
    return big ? static_cast<uint32_t>(p[0]) << 8 | p[1] : static_cast<uint32_t>(p[1]) << 8 | p[0];
}

bool HighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool LowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool ControlCode(uint32_t u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); }

// A control code that is not converted: the substitute (twice for a
// one-byte input blank when the copy option asks), or its two bytes.
bool Unconverted(rscpConvCall_t &c, rscpReturnCode_t *rc) {
    rscpCObj_t *o = c.object;
    // Substitution is tested before copying, so an object with both options set substitutes.
    if (o->use_c_subst) {
        if (!rscpIEncode(c, o->subst_code_U4, true, rc))
            return false;
        ++o->noof_subst;
        if ((h_mbc_copy == 2 || h_mbc_copy == 3) && o->in_space.length == 1 &&
            !rscpIEncode(c, o->subst_code_U4, true, rc))
            return false;
        return true;
    }
    if (o->use_1_copy) {
        // Both bytes fit or neither is written; half a unit never reaches the output.
        if (c.outEnd - c.out < 2) {
            *rc = rscpIExitFull(c);
            return false;
        }
        std::memcpy(c.out, c.charStart, 2);
        c.out += 2;
        ++o->noof_subst;
        return true;
    }
    // The report covers the bytes from charStart up to read, so read must be put behind this unit
    // first.
    c.read = c.charStart + 2;
    *rc = rscpIExitNotConvertable(c);
    return false;
}

// A private-use character of the library through its input tables; false
// when the call left by an exit.
bool PrivateUse(rscpConvCall_t &c, long length, rscpReturnCode_t *rc) {
    rscpCObj_t *o = c.object;
    const unsigned char *read = c.charStart;
    int status = 0;
    CONVERT_ONE_CHAR_FAILING_DBTABLE_EAST_LIB(o, &read, c.inEnd, &c.outStart, &c.out, c.outEnd, o->in_no,
                                              o->in_space.length, rscpT2(o->out_no), &status);
    switch (status) {
    case RSCP_ONE_FULL:
        *rc = rscpIExitFull(c);
        return false;
    case RSCP_ONE_ENDS_INSIDE:
        *rc = rscpIExitEndsInside(c);
        return false;
    case RSCP_ONE_ERROR:
        *rc = rscpIExitError(c, rscpeFinalErrorCode(rscple_last_error()));
        return false;
    case RSCP_ONE_NOT_CONVERTIBLE:
        c.read = c.charStart + length;
        *rc = rscpIExitNotConvertable(c);
        return false;
    default:
        // When the table walk left read where it was, the length found by the caller is used
        // instead; without that the loop in Utf16 would meet the same character forever.
        c.read = read > c.charStart ? read : c.charStart + length;
        return true;
    }
}

rscpReturnCode_t Utf16(rscpConvCall_t &c, Mode mode, bool big) {
    rscpCObj_t *o = c.object;
    if (mode == Mode::Plain) {
        // Plain sets the encoder up once for the whole call; the other modes pass prepare and have
        // it set up before each character they encode.
        if (const rscpReturnCode_t rc = rscpieu__InitEncodeU4(o))
            return rscpIExitError(c, rc);
    } else if (o->in_major != kUtf16Big && o->in_major != kUtf16Little) {
        rscpIMultiByteProblem(*o, __LINE__);
    }
    const bool prepare = mode != Mode::Plain;
    rscpReturnCode_t rc = 0;
    for (;;) {
        const long left = c.inEnd - c.charStart;
        if (left < 2)
            return left == 1 ? rscpIExitEndsInside(c) : rscpIExitSuccess(c, true);
        const uint32_t u = Unit(c.charStart, big);
        // The length test comes first because the low half may lie behind the input's end.
        const bool pair = HighSurrogate(u) && left >= 4 && LowSurrogate(Unit(c.charStart + 2, big));
        if (mode == Mode::OwnChars) {
            if (u == rscpIcon2Intro) {
                long length = 2;
                const uint32_t scalar = rscpIIconScalar(c.charStart, left, big, &length);
                if (!rscpIEncode(c, scalar, true, &rc))
                    return rc;
                c.charStart += length;
                continue;
            }
            // High surrogates from 0xDB80 on lead to U+F0000 and above, the private planes.
            // Without a low half such a unit falls through to the general rules.
            if ((u >= 0xE000 && u <= 0xF8FF) || (u >= 0xDB80 && u <= 0xDBFF && pair)) {
                if (!PrivateUse(c, pair ? 4 : 2, &rc))
                    return rc;
                c.charStart = c.read;
                continue;
            }
        }
        if (HighSurrogate(u) && left < 4)
            return rscpIExitEndsInside(c);
        // The units D83D DE00 give 0x10000 + 61 * 1024 + 0x200 = 0x1F600. A surrogate with no
        // partner goes to the encoder as its own value.
        const uint32_t scalar = pair ? 0x10000 + (u - 0xD800) * 1024 + (Unit(c.charStart + 2, big) - 0xDC00) : u;
        const long length = pair ? 4 : 2;
        const bool skipControl = mode == Mode::NoCtrl || (mode == Mode::OwnChars && o->ctrlcodes != 1);
        if (skipControl && ControlCode(scalar)) {
            if (!Unconverted(c, &rc))
                return rc;
            c.charStart += 2;
            continue;
        }
        if (!rscpIEncode(c, scalar, prepare, &rc))
            return rc;
        c.charStart += length;
    }
}

rscpReturnCode_t Mbs16(rscpConvCall_t &c) {
    // Numbers are read high byte first whatever the input family; one byte left over counts as an
    // input that ends inside a character.
    while (c.inEnd - c.charStart >= 2) {
        const uint16_t number = static_cast<uint16_t>(Unit(c.charStart, true));
        if (const rscpReturnCode_t rc = rscpCEncodeQor(c.object, &c.out, c.outEnd, number))
            return rscpIExitError(c, rc);
        c.charStart += 2;
    }
    return c.charStart < c.inEnd ? rscpIExitEndsInside(c) : rscpIExitSuccess(c, true);
}

} // namespace

bool rscpIEncode(rscpConvCall_t &c, uint32_t scalar, bool prepare, rscpReturnCode_t *rc) {
    rscpReturnCode_t result = prepare ? rscpieu__InitEncodeU4(c.object) : 0;
    if (result == 0)
        result = rscpeu__EncodeU4(c.object, &c.out, c.outEnd, scalar);
    // A full output takes its own exit, which applies the trailing-blank rule; other failures take
    // the error exit.
    if (result == 0)
        return true;
    *rc = result == RSCPETOOLONG ? rscpIExitFull(c) : rscpIExitError(c, result);
    return false;
}

void rscpIMultiByteProblem(const rscpCObj_t &o, int line) {
    std::fprintf(stderr, "rscpc: multi-byte problem. Line %d\n", line);
    std::fprintf(stderr, "rscpc: ccci_langu_dep_in_major = %d\n", static_cast<int>(o.langu_dep_in_major));
    std::fflush(stderr);
    std::abort();
}

uint32_t rscpIIconScalar(const unsigned char *p, long left, bool big, long *length) {
    *length = 2;
    const uint32_t u = Unit(p, big);
    // The introducer and two name units need six bytes; with fewer the introducer stands alone.
    if (left <= 5)
        return u;
    const uint32_t a = Unit(p + 2, big);
    const uint32_t b = Unit(p + 4, big);
    // Both name units must be below 0x100, since the icon lookup takes them as single bytes.
    if ((a >> 8) != 0 || (b >> 8) != 0)
        return u;
    const uint32_t icon = rscp__GetIcon_AA_i(static_cast<QOR_UC>(a), static_cast<QOR_UC>(b));
    if (icon == 0)
        return u;
    *length = 6;
    return icon;
}

rscpReturnCode_t rscpIConvert16(rscpConvCall_t &c) {
    const rscpCObj_t &o = *c.object;
    // Methods 33 to 36 fix the byte order by their number; 37 to 40 serve both orders and need it
    // from the input family.
    const bool bigByMajor = o.in_major == kUtf16Big;
    switch (o.method) {
    case 27:
    case 28:
        return Mbs16(c);
    case 33:
    case 34:
        return Utf16(c, Mode::Plain, true);
    case 35:
    case 36:
        return Utf16(c, Mode::Plain, false);
    case 37:
    case 38:
        return Utf16(c, Mode::NoCtrl, bigByMajor);
    default:
        return Utf16(c, Mode::OwnChars, bigByMajor);
    }
}

// Buffer converters between UTF-8 and UCS-2 or UCS-4, and UCS-4 and UTF-16.
#include "text/ucsconv.h"

#include "text/utfcodec_internal.h"

using utf::Err;
using utf::OwnSites;
using utf::Reporter;

namespace {

// Module idents: UCS-4 and UTF-16, UCS-2 and UCS-4 converters in the
// machine's byte order and swapped.
[[gnu::used]] const char kIdent46r[] = "@(#) $Id: //qor/text/rscpu46r.cpp#1 $";
// Each ident does two jobs: it marks the module in the binary, kept there by gnu::used, and it is
// the first argument of OwnSites for that module's converters.
[[gnu::used]] const char kIdent82r[] = "@(#) $Id: //qor/text/rscpu82r.cpp#1 $";
[[gnu::used]] const char kIdent82w[] = "@(#) $Id: //qor/text/rscpu82w.cpp#1 $";
[[gnu::used]] const char kIdent84r[] = "@(#) $Id: //qor/text/rscpu84r.cpp#1 $";
[[gnu::used]] const char kIdent84w[] = "@(#) $Id: //qor/text/rscpu84w.cpp#1 $";

using U2 = utf::Units<QOR_UTF16, false>;
using U2Sw = utf::Units<QOR_UTF16, true>;
using U4 = utf::Units<uint32_t, false>;
using U4Sw = utf::Units<uint32_t, true>;

// In supplies the unit type and its byte order, so one body serves the native and the swapped
// encoders. ReplaceWide matters only to UCS-4, since a 16-bit unit cannot have bit 31 set.
template <class In, bool NoCC, bool ReplaceWide>
rscpReturnCode_t Encode(const typename In::Unit **src, const typename In::Unit *srcEnd, unsigned char **dst,
                        const unsigned char *dstEnd, const Reporter &rep) {
    // An empty source succeeds before the destination is looked at, so a full or zero-length
    // destination is no failure here. The test is for equality, so the cursor must not start
    // behind srcEnd.
    if (*src == srcEnd)
        return 0;
    return utf::EncodeUnits<In, NoCC, ReplaceWide>(src, srcEnd, dst, dstEnd, rep);
}

// Validating decoders: mode 1, or mode 2 with NoCC; no surrogate check.
template <class T, bool NoCC>
rscpReturnCode_t Decode(const unsigned char **src, const unsigned char *srcEnd, typename T::Unit **dst,
                        const typename T::Unit *dstEnd, const uint32_t *replacement, uint32_t *counter,
                        const Reporter &rep, Err beyond) {
    if (*src == srcEnd)
        return 0;
    // The options hold the address of rep, so they must not outlive this call. The false is the
    // strict flag: surrogate code points are accepted as ordinary values.
    const utf::DecodeOptions o{&rep, replacement, counter, false, beyond};
    // Of the modes, only 1 and 2 are used here. Substitution therefore depends on the caller
    // passing a replacement, and a sequence cut by the source end is reported, not replaced.
    return utf::DecodeValidating < T, NoCC ? 2 : 1 > (src, srcEnd, dst, dstEnd, o);
}

// Takes no replacement and no counter: T alone decides what is stored for a value too large for
// its unit, and such a value is not counted.
template <class T>
rscpReturnCode_t DecodeUnchecked(const unsigned char **src, const unsigned char *srcEnd, typename T::Unit **dst,
                                 const typename T::Unit *dstEnd, const Reporter &rep) {
    if (*src == srcEnd)
        return 0;
    return utf::DecodeLoose<T>(src, srcEnd, dst, dstEnd, rep);
}

// The index separates the converters that share one ident. A new converter needs an index not yet
// used with its ident, or its reports cannot be told from another's.
constexpr Reporter kU4ToUtf16 = OwnSites(kIdent46r, 0);
constexpr Reporter kUtf16ToU4 = OwnSites(kIdent46r, 1);

} // namespace

// ---- Encoders to UTF-8 ------------------------------------------------------------

#define QOR_ENCODER(name, unit, in, noCC, replaceWide, rep)                                                            \
    rscpReturnCode_t name(const unit **src, const unit *srcEnd, unsigned char **dst, const unsigned char *dstEnd) {    \
        return Encode<in, noCC, replaceWide>(src, srcEnd, dst, dstEnd, rep);                                           \
    }

// The two flags are noCC and replaceWide, in that order. U4nSwToUtf8nNoCC sets both, so it writes
// U+FFFD for a value with the top bit set, while its native counterpart U4nToUtf8nNoCC refuses
// that value.
QOR_ENCODER(U2nToUtf8n, QOR_UTF16, U2, false, false, OwnSites(kIdent82r, 0))
QOR_ENCODER(U2nToUtf8nNoCC, QOR_UTF16, U2, true, false, OwnSites(kIdent82r, 1))
QOR_ENCODER(U2nSwToUtf8n, QOR_UTF16, U2Sw, false, false, OwnSites(kIdent82w, 0))
QOR_ENCODER(U2nSwToUtf8nNoCC, QOR_UTF16, U2Sw, true, false, OwnSites(kIdent82w, 1))
QOR_ENCODER(U4nToUtf8n, uint32_t, U4, false, false, OwnSites(kIdent84r, 0))
QOR_ENCODER(U4nToUtf8nNoCC, uint32_t, U4, true, false, OwnSites(kIdent84r, 1))
QOR_ENCODER(U4nToUtf8nGD, uint32_t, U4, false, true, OwnSites(kIdent84r, 2))
QOR_ENCODER(U4nSwToUtf8n, uint32_t, U4Sw, false, false, OwnSites(kIdent84w, 0))
QOR_ENCODER(U4nSwToUtf8nNoCC, uint32_t, U4Sw, true, true, OwnSites(kIdent84w, 1))
QOR_ENCODER(U4nSwToUtf8nGD, uint32_t, U4Sw, false, true, OwnSites(kIdent84w, 2))
#undef QOR_ENCODER

// ---- Decoders from UTF-8 ------------------------------------------------------------

#define QOR_DECODER(name, unit, target, noCC, rep, beyond)                                                             \
    rscpReturnCode_t name(const unsigned char **src, const unsigned char *srcEnd, unit **dst, const unit *dstEnd,      \
                          const uint32_t *replacement, uint32_t *counter) {                                            \
        return Decode<target, noCC>(src, srcEnd, dst, dstEnd, replacement, counter, rep, beyond);                      \
    }

QOR_DECODER(Utf8nToU2nSubst, QOR_UTF16, utf::Ucs2Target<false>, false, OwnSites(kIdent82r, 2), Err::BejondUcs2)
QOR_DECODER(Utf8nToU2nNoCCSubst, QOR_UTF16, utf::Ucs2Target<false>, true, OwnSites(kIdent82r, 3), Err::BejondUcs2)
QOR_DECODER(Utf8nToU2nSwSubst, QOR_UTF16, utf::Ucs2Target<true>, false, OwnSites(kIdent82w, 2), Err::BejondUcs2)
QOR_DECODER(Utf8nToU2nSwNoCCSubst, QOR_UTF16, utf::Ucs2Target<true>, true, OwnSites(kIdent82w, 3), Err::BejondUcs2)
QOR_DECODER(Utf8nToU4nSubst, uint32_t, utf::Ucs4Target<false>, false, OwnSites(kIdent84r, 3), Err::BejondUcs4)
QOR_DECODER(Utf8nToU4nNoCCSubst, uint32_t, utf::Ucs4Target<false>, true, OwnSites(kIdent84r, 4), Err::BejondUcs4)
QOR_DECODER(Utf8nToU4nSwSubst, uint32_t, utf::Ucs4Target<true>, false, OwnSites(kIdent84w, 3), Err::BejondUcs4)
QOR_DECODER(Utf8nToU4nSwNoCCSubst, uint32_t, utf::Ucs4Target<true>, true, OwnSites(kIdent84w, 4), Err::BejondUcs4)
#undef QOR_DECODER

#define QOR_LOOSE_DECODER(name, unit, target, rep)                                                                     \
    rscpReturnCode_t name(const unsigned char **src, const unsigned char *srcEnd, unit **dst, const unit *dstEnd) {    \
        return DecodeUnchecked<target>(src, srcEnd, dst, dstEnd, rep);                                                 \
    }

QOR_LOOSE_DECODER(Utf8nToU2nGD, QOR_UTF16, utf::Ucs2Target<false>, OwnSites(kIdent82r, 4))
QOR_LOOSE_DECODER(Utf8nToU2nSwGD, QOR_UTF16, utf::Ucs2Target<true>, OwnSites(kIdent82w, 4))
QOR_LOOSE_DECODER(Utf8nToU4nGD, uint32_t, utf::Ucs4Target<false>, OwnSites(kIdent84r, 5))
QOR_LOOSE_DECODER(Utf8nToU4nSwGD, uint32_t, utf::Ucs4Target<true>, OwnSites(kIdent84w, 5))
#undef QOR_LOOSE_DECODER

// ---- UCS-4 and UTF-16 ----------------------------------------------------------------

rscpReturnCode_t U4nToUtf16n(const uint32_t **src, const uint32_t *srcEnd, QOR_UTF16 **dst, const QOR_UTF16 *dstEnd) {
    const uint32_t *s = *src;
    QOR_UTF16 *d = *dst;
    // Captures by reference, so it stores the cursors as they stand at the failure. The source
    // cursor has not yet moved past the current value, and the caller can resume on it.
    auto fail = [&](Err kind) {
        *src = s;
        *dst = d;
        return utf::Report(kU4ToUtf16, kind);
    };
    if (s == srcEnd)
        return 0;
    // Room for one unit is checked here and again at the loop's end, so each pass starts with at
    // least one free unit.
    if (d >= dstEnd)
        return fail(Err::Overflow);
    // The source end is tested before the destination end. Two BMP values into a two-unit buffer
    // thus return 0, because the loop stops before it would find the buffer full.
    for (;;) {
        const uint32_t v = *s;
        // Replacing before the value is stored keeps the target within the range that a pair can
        // express: 0x110000 becomes U+FFFD. Surrogate values are not caught, so 0xD83D followed by
        // 0xDE00 gives the same units as 0x1F600 and reads back as one character.
        const uint32_t unitValue = v > utf::kMaximumUTF16 ? utf::kReplacement : v;
        // With one unit known to be free, NoRoom means that a pair did not fit. For example,
        // 0x10000 with a single unit left ends here, with the source cursor still on that value.
        if (utf::Utf16Target<false>::Value(d, dstEnd, unitValue, false) == utf::Put::NoRoom)
            return fail(Err::OverflowPair);
        if (++s == srcEnd)
            break;
        if (d >= dstEnd)
            return fail(Err::Overflow);
    }
    *src = s;
    *dst = d;
    return 0;
}

rscpReturnCode_t Utf16nToU4n(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, uint32_t **dst, const uint32_t *dstEnd) {
    const QOR_UTF16 *s = *src;
    uint32_t *d = *dst;
    auto fail = [&](Err kind) {
        *src = s;
        *dst = d;
        return utf::Report(kUtf16ToU4, kind);
    };
    // An empty source skips the loop and returns 0 without a look at the destination.
    while (s < srcEnd) {
        uint32_t v = *s;
        unsigned used = 1;
        if (v >= 0xD800 && v <= 0xDBFF) {
            // This must come before s[1] is read, which would otherwise lie past the end. It also
            // comes before the room check, so a final high surrogate is reported as such even when
            // the destination is full.
            if (s + 1 == srcEnd)
                return fail(Err::HalfAtEndLower);
            const uint32_t next = s[1];
            // If the next unit is no low surrogate, v stays as it is and used stays 1: the lone
            // high surrogate is stored as a value, and the next unit is examined on its own in the
            // next pass.
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each half carries ten bits, above an offset of 0x10000. For D83D DE00 this is
                // 0x3D << 10 = 0xF400, plus 0x200, plus 0x10000, giving 0x1F600.
                v = ((v - 0xD800) << 10) + (next - 0xDC00) + 0x10000;
                used = 2;
            }
        }
        // Checked before s moves, so on overflow the cursor stays on the first unit of a pair and
        // never between its halves.
        if (d >= dstEnd)
            return fail(Err::Overflow);
        *d++ = v;
        s += used;
    }
    *src = s;
    *dst = d;
    return 0;
}

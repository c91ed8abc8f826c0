// Buffer converters between UTF-8 and UTF-16.
#include "text/utf16conv.h"

#include "text/utfcodec_internal.h"

using utf::Err;
using utf::Reporter;
using utf::Site;
using utf::SiteTable;

// A const at namespace scope would be local to this file. The extern declaration in the header
// gives it external linkage, so the header must stay included above.
const uint32_t rscpReplacementCharacter = utf::kReplacement;

namespace {

// Module idents: converters in the machine's byte order, and swapped ones.
[[gnu::used]] const char kIdent86r[] = "@(#) $Id: //qor/text/rscpu86r.cpp#1 $";
[[gnu::used]] const char kIdent86w[] = "@(#) $Id: //qor/text/rscpu86w.cpp#1 $";

// Builds a table indexed by the numeric value of the error kind, so the order of the list does not
// matter. If a kind is listed twice, the later entry wins.
constexpr SiteTable SitesOf(std::initializer_list<std::pair<Err, Site>> list) {
    // The braces zero all entries, so a kind missing from the list has a site of zeros and not an
    // indeterminate one.
    SiteTable t{};
    for (const auto &[kind, site] : list)
        t[static_cast<unsigned>(kind)] = site;
    return t;
}

// The message numbers and source lines of the two core converters.
constexpr SiteTable kEncodeSites = SitesOf({
    {Err::HalfAtEnd, {12, 204}},
    {Err::Overflow, {13, 238}},
    {Err::HalfInMiddle, {14, 196}},
    {Err::HalfLowInMiddle, {15, 212}},
    {Err::ControlCode, {16, 219}},
});
// Only the Beyond32 kind has an entry here, not Bejond32. A converter that reports through
// kDecodeBase must therefore pass Err::Beyond32 as its range error.
constexpr SiteTable kDecodeSites = SitesOf({
    {Err::Overflow, {51, 822}},
    {Err::ControlNearEnd, {52, 834}},
    {Err::IllegalStartNearEnd, {53, 844}},
    {Err::Exhausted, {54, 853}},
    {Err::ControlByte, {55, 865}},
    {Err::IllegalStart, {56, 878}},
    {Err::ControlC2, {57, 927}},
    {Err::IllegalFollow, {58, 948}},
    {Err::Overlong, {59, 961}},
    {Err::Surrogate, {60, 975}},
    {Err::Beyond32, {61, 990}},
    {Err::OverflowPair, {62, 996}},
});
// The reporter keeps a pointer into the table, not a copy. The table needs static storage, which
// also lets its address be used in a constexpr object.
constexpr Reporter kEncodeBase{kIdent86r, kEncodeSites.data(), 0, 0};
constexpr Reporter kDecodeBase{kIdent86r, kDecodeSites.data(), 0, 0};

// The older and the swapped members report from numbers of their own.
constexpr Reporter kEncodeOld[4] = {utf::OwnSites(kIdent86r, 0), utf::OwnSites(kIdent86r, 1),
                                    utf::OwnSites(kIdent86r, 2), utf::OwnSites(kIdent86r, 3)};
// The swapped encoders take indexes 0 to 2 of the second ident, in the order of modes 0 to 2.
constexpr Reporter kEncodeSw[3] = {utf::OwnSites(kIdent86w, 0), utf::OwnSites(kIdent86w, 1),
                                   utf::OwnSites(kIdent86w, 2)};
// Indexes go on at 4 because the older encoders use 0 to 3 of the same ident. Entries 0 to 2
// belong to the validating members for modes 1 to 3, and entry 3 to the unchecked
// Utf8nToUtf16nGDOld.
constexpr Reporter kDecodeOld[4] = {utf::OwnSites(kIdent86r, 4), utf::OwnSites(kIdent86r, 5),
                                    utf::OwnSites(kIdent86r, 6), utf::OwnSites(kIdent86r, 7)};
// These follow the three swapped encoders in the same way, with the last entry for the unchecked
// Utf8nToUtf16nSwGD.
constexpr Reporter kDecodeSw[3] = {utf::OwnSites(kIdent86w, 3), utf::OwnSites(kIdent86w, 4),
                                   utf::OwnSites(kIdent86w, 5)};

// Turns the run-time mode into a template argument, so each mode has its own instance of the
// conversion. The replacement is handed on in every mode, though only mode 3 replaces lone
// surrogates.
template <bool Swap>
rscpReturnCode_t Encode(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                        const unsigned char *dstEnd, uint32_t replacement, int mode, const Reporter &rep) {
    // Nothing to convert is success, whatever the mode and even if the destination has no room.
    if (*src == srcEnd)
        return 0;
    switch (mode) {
    case 1:
        return utf::EncodeUtf16<Swap, 1>(src, srcEnd, dst, dstEnd, replacement, rep);
    case 2:
        return utf::EncodeUtf16<Swap, 2>(src, srcEnd, dst, dstEnd, replacement, rep);
    case 3:
        return utf::EncodeUtf16<Swap, 3>(src, srcEnd, dst, dstEnd, replacement, rep);
    // A mode such as 7 or -1 ends here and refuses lone surrogates, so a wrong number cannot let
    // them through.
    default: // 0, and the strict mode for anything unknown
        return utf::EncodeUtf16<Swap, 0>(src, srcEnd, dst, dstEnd, replacement, rep);
    }
}

// The decoding counterpart of Encode: the mode becomes a template argument, while strict, the
// replacement and the kind for a value out of range travel in the options. T fixes the byte order
// of the units written.
template <bool Swap>
rscpReturnCode_t Decode(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                        const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter, int mode, bool strict,
                        const Reporter &rep, Err beyond) {
    using T = utf::Utf16Target<Swap>;
    if (*src == srcEnd)
        return 0;
    // The members are filled by position, so their order must match the declaration of
    // DecodeOptions. The reporter goes in by address and has to live until the conversion returns.
    const utf::DecodeOptions o{&rep, replacement, counter, strict, beyond};
    switch (mode) {
    case 0:
        return utf::DecodeValidating<T, 0>(src, srcEnd, dst, dstEnd, o);
    case 2:
        return utf::DecodeValidating<T, 2>(src, srcEnd, dst, dstEnd, o);
    case 3:
        return utf::DecodeValidating<T, 3>(src, srcEnd, dst, dstEnd, o);
    // The fallback differs from Encode: an unknown mode is treated as 1, not 0. The unvalidated
    // mode 0 is thus reached only when it is asked for by number.
    default: // 1, and the validating mode for anything unknown
        return utf::DecodeValidating<T, 1>(src, srcEnd, dst, dstEnd, o);
    }
}

// Uses a separate routine, not mode 0 of Decode. Here a byte that cannot start a character becomes
// a unit of its own, and there are no options for replacing or counting.
template <bool Swap>
rscpReturnCode_t DecodeUnchecked(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                 const QOR_UTF16 *dstEnd, const Reporter &rep) {
    if (*src == srcEnd)
        return 0;
    return utf::DecodeLoose<utf::Utf16Target<Swap>>(src, srcEnd, dst, dstEnd, rep);
}

} // namespace

// The mode is the caller's choice at run time. Source units are in the machine's byte order;
// swapped sources are served only by the fixed-mode Sw members.
rscpReturnCode_t Utf16nToUtf8nBase(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                   const unsigned char *dstEnd, uint32_t replacement, int mode) {
    return Encode<false>(src, srcEnd, dst, dstEnd, replacement, mode, kEncodeBase);
}

rscpReturnCode_t Utf8nToUtf16nBase(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                   const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter, int mode,
                                   unsigned char strict) {
    // Any nonzero strict byte turns the surrogate check on. The range error has to be Beyond32,
    // the kind that kDecodeSites lists.
    return Decode<false>(src, srcEnd, dst, dstEnd, replacement, counter, mode, strict != 0, kDecodeBase, Err::Beyond32);
}

// ---- UTF-16 to UTF-8 ------------------------------------------------------------

#define QOR_ENCODER(name, swap, mode, replacement, rep)                                                                \
    rscpReturnCode_t name(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,                         \
                          const unsigned char *dstEnd) {                                                               \
        return Encode<swap>(src, srcEnd, dst, dstEnd, replacement, mode, rep);                                         \
    }

// Columns are swap, mode, replacement and reporter. An Old member converts exactly like its
// counterpart without the suffix and differs only in the reporter, whose index equals the mode. No
// swapped member has mode 3.
QOR_ENCODER(Utf16nToUtf8n, false, 0, utf::kReplacement, kEncodeBase)
QOR_ENCODER(Utf16nToUtf8nGD, false, 1, utf::kReplacement, kEncodeBase)
QOR_ENCODER(Utf16nToUtf8nNoCC, false, 2, utf::kReplacement, kEncodeBase)
QOR_ENCODER(Utf16nToUtf8nSubstAll, false, 3, utf::kReplacement, kEncodeBase)
QOR_ENCODER(Utf16nToUtf8nOld, false, 0, utf::kReplacement, kEncodeOld[0])
QOR_ENCODER(Utf16nToUtf8nGDOld, false, 1, utf::kReplacement, kEncodeOld[1])
QOR_ENCODER(Utf16nToUtf8nNoCCOld, false, 2, utf::kReplacement, kEncodeOld[2])
QOR_ENCODER(Utf16nToUtf8nSubstAllOld, false, 3, utf::kReplacement, kEncodeOld[3])
QOR_ENCODER(Utf16nSwToUtf8n, true, 0, utf::kReplacement, kEncodeSw[0])
QOR_ENCODER(Utf16nSwToUtf8nGD, true, 1, utf::kReplacement, kEncodeSw[1])
QOR_ENCODER(Utf16nSwToUtf8nNoCC, true, 2, utf::kReplacement, kEncodeSw[2])
#undef QOR_ENCODER

rscpReturnCode_t Utf16nToUtf8nSubst(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                    const unsigned char *dstEnd, uint32_t replacement) {
    // Same path as Utf16nToUtf8nSubstAll, but with the caller's replacement in place of U+FFFD.
    return Encode<false>(src, srcEnd, dst, dstEnd, replacement, 3, kEncodeBase);
}

rscpReturnCode_t Utf16nToUtf8nSubstOld(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                       const unsigned char *dstEnd, uint32_t replacement) {
    // Shares its reporter with Utf16nToUtf8nSubstAllOld, so the reports of the two cannot be told
    // apart.
    return Encode<false>(src, srcEnd, dst, dstEnd, replacement, 3, kEncodeOld[3]);
}

// ---- UTF-8 to UTF-16 ------------------------------------------------------------

#define QOR_DECODER(name, swap, mode, strict, rep, beyond)                                                             \
    rscpReturnCode_t name(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,                     \
                          const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter) {                   \
        return Decode<swap>(src, srcEnd, dst, dstEnd, replacement, counter, mode, strict, rep, beyond);                \
    }

// Columns are swap, mode, strict, reporter and range error. Rows with kDecodeBase pass Beyond32 to
// match its table; the Old and Sw rows pass Bejond32, which has its own wording. When a row is
// added, these last two must be chosen together.
QOR_DECODER(Utf8nToUtf16nSubst, false, 1, false, kDecodeBase, Err::Beyond32)
QOR_DECODER(Utf8nToUtf16nNoCCSubst, false, 2, false, kDecodeBase, Err::Beyond32)
QOR_DECODER(Utf8nToUtf16nSubstAll, false, 3, false, kDecodeBase, Err::Beyond32)
QOR_DECODER(Utf8nToUtf16nSubstStrict, false, 1, true, kDecodeBase, Err::Beyond32)
QOR_DECODER(Utf8nToUtf16nSubstOld, false, 1, false, kDecodeOld[0], Err::Bejond32)
QOR_DECODER(Utf8nToUtf16nNoCCSubstOld, false, 2, false, kDecodeOld[1], Err::Bejond32)
QOR_DECODER(Utf8nToUtf16nSubstAllOld, false, 3, false, kDecodeOld[2], Err::Bejond32)
QOR_DECODER(Utf8nToUtf16nSwSubst, true, 1, false, kDecodeSw[0], Err::Bejond32)
QOR_DECODER(Utf8nToUtf16nSwNoCCSubst, true, 2, false, kDecodeSw[1], Err::Bejond32)
#undef QOR_DECODER

rscpReturnCode_t Utf8nToUtf16nGD(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                 const QOR_UTF16 *dstEnd) {
    // Runs mode 0 of the shared decoder, without a replacement or counter. The Old and swapped GD
    // members go through DecodeUnchecked instead, so a change to one path does not reach the
    // other.
    return Decode<false>(src, srcEnd, dst, dstEnd, nullptr, nullptr, 0, false, kDecodeBase, Err::Beyond32);
}

rscpReturnCode_t Utf8nToUtf16nGDOld(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                    const QOR_UTF16 *dstEnd) {
    return DecodeUnchecked<false>(src, srcEnd, dst, dstEnd, kDecodeOld[3]);
}

rscpReturnCode_t Utf8nToUtf16nSwGD(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                   const QOR_UTF16 *dstEnd) {
    // Same routine as Utf8nToUtf16nGDOld; only the byte order of the units written and the
    // reporter differ.
    return DecodeUnchecked<true>(src, srcEnd, dst, dstEnd, kDecodeSw[2]);
}

// Shared machinery of the Unicode buffer converters: the UTF-8 tables, unit
// access in either byte order, failure reporting, and the decoding and
// encoding loops that every converter instantiates with its own target,
// policy and report sites.
//
// Loop contract (all of them): convert from *src up to srcEnd into *dst up
// to dstEnd; return 0 when the whole source is done, else the hook's result
// for the one failure met.  Both cursors are always written back; on a
// failure they stand before the failing character unless noted.
#ifndef TEXT_UTFCODEC_INTERNAL_H
#define TEXT_UTFCODEC_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/convhook.h"
#include "text/qortypes.h"

namespace utf {

constexpr uint32_t kMaximumUCS2 = 0xFFFF;
constexpr uint32_t kMaximumUTF16 = 0x10FFFF;
constexpr uint32_t kMaximumUCS4 = 0x7FFFFFFF;
constexpr uint32_t kReplacement = 0xFFFD;

// Failure kinds; each has one code and text (see Report).
enum class Err : uint8_t {
    Overflow,            // no room for the next character
    OverflowPair,        // no room for a surrogate pair
    HalfAtEnd,           // high surrogate as the last unit
    HalfInMiddle,        // high surrogate without a low one
    HalfLowInMiddle,     // low surrogate without a high one
    ControlCode,         // control code refused on encoding
    ControlNearEnd,      // control byte refused, fewer than 8 bytes left
    IllegalStartNearEnd, // byte that cannot start a character, fewer than 7 left
    Exhausted,           // sequence cut by the source end
    ControlByte,         // control byte refused
    IllegalStart,        // byte that cannot start a character
    ControlC2,           // two-byte control code refused
    IllegalFollow,       // follow byte not of the form 10xxxxxx
    Overlong,            // value below the least one of its length
    Surrogate,           // surrogate code point refused by strict decoding
    Beyond32,            // value above 0x10FFFF
    Bejond32,            // the same in the older members' words
    BejondUcs2,          // value above 0xFFFF for a UCS-2 target
    BejondUcs4,          // value with the top bit set for a UCS-4 target
    Only31,              // UCS-4 value with the top bit set
    ExhaustedPlain,      // sequence cut by the source end, non-validating
    HalfAtEndLower,      // high surrogate as the last unit, UCS-4 target
};
constexpr unsigned kErrKinds = 22;

struct Site {
    int32_t number;
    int32_t line;
};
using SiteTable = std::array<Site, kErrKinds>;

// Where a converter reports from: its module's ident text and either a site
// per failure kind or a block of message numbers and lines of its own.
struct Reporter {
    const char *ident;
    const Site *sites;
    int32_t firstNumber;
    int32_t firstLine;

    constexpr Site Computed(unsigned kind) const {
        return {firstNumber + static_cast<int32_t>(kind), firstLine + 4 * static_cast<int32_t>(kind)};
    }
};

// A member with numbers of its own: block `index` of its module.
constexpr Reporter OwnSites(const char *ident, int index) {
    return {ident, nullptr, 100 + 30 * index, 1100 + 100 * index};
}

// Calls the converter error hook for one failure; returns its result.
rscpReturnCode_t Report(const Reporter &rep, Err kind);

// ---- UTF-8 tables ----------------------------------------------------------

constexpr uint8_t kNotLead = 6; // a byte that cannot start a character
constexpr uint8_t kControl = 7; // a control byte, where they are refused

constexpr std::array<uint8_t, 256> MakeBytesFromUtf8(bool noControls) {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        t[b] = b < 0x80   ? 0
               : b < 0xC0 ? kNotLead
               : b < 0xE0 ? 1
               : b < 0xF0 ? 2
               : b < 0xF8 ? 3
               : b < 0xFC ? 4
               : b < 0xFE ? 5
                          : kNotLead;
        if (noControls && (b < 0x20 || b == 0x7F))
            t[b] = kControl;
    }
    return t;
}

inline constexpr std::array<uint8_t, 256> bytesFromUTF8 = MakeBytesFromUtf8(false);
inline constexpr std::array<uint8_t, 256> bytesFromUTF8NoCC = MakeBytesFromUtf8(true);

// Lead-byte marker by the total length of a sequence.
inline constexpr uint8_t firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// The marker bits that adding up a sequence with n follow bytes brings in.
constexpr std::array<uint32_t, 8> MakeOffsetsFromUtf8() {
    std::array<uint32_t, 8> t{};
    for (unsigned n = 1; n <= 5; ++n) {
        uint64_t sum = static_cast<uint64_t>(firstByteMark[n + 1]) << (6 * n);
        for (unsigned k = 0; k < n; ++k)
            sum += uint64_t{0x80} << (6 * k);
        t[n] = static_cast<uint32_t>(sum);
    }
    return t;
}

inline constexpr std::array<uint32_t, 8> offsetsFromUTF8 = MakeOffsetsFromUtf8();
// Least value of a sequence with n follow bytes; below it the form is overlong.
inline constexpr uint32_t minValForLength[8] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000, 0, 0};

static_assert(offsetsFromUTF8[1] == 0x3080);

inline bool IsControl(uint32_t v) { return v < 0x20 || (v >= 0x7F && v <= 0x9F); }
inline bool IsFollow(uint8_t b) { return (b & 0xC0) == 0x80; }

// ---- Units in the machine's or the exchanged byte order --------------------

template <typename U, bool Swap> struct Units {
    using Unit = U;
    static uint32_t Get(const U *p) {
        if constexpr (!Swap)
            return *p;
        else if constexpr (sizeof(U) == 2)
            return __builtin_bswap16(*p);
        else
            return __builtin_bswap32(*p);
    }
    static void Put(U *p, uint32_t v) {
        const U u = static_cast<U>(v);
        if constexpr (!Swap)
            *p = u;
        else if constexpr (sizeof(U) == 2)
            *p = static_cast<U>(__builtin_bswap16(u));
        else
            *p = static_cast<U>(__builtin_bswap32(u));
    }
};

// ---- Decoding targets --------------------------------------------------------

enum class Put : uint8_t { Done, NoRoom, OutOfRange };

// UTF-16: one unit, or a surrogate pair that needs two.  `lenient` lets a
// value above 0x10FFFF through as a pair of its low bits (the unvalidated
// policy does so); otherwise it is out of range.
template <bool Swap> struct Utf16Target : Units<QOR_UTF16, Swap> {
    using Base = Units<QOR_UTF16, Swap>;
    static Put Value(QOR_UTF16 *&d, const QOR_UTF16 *de, uint32_t v, bool lenient) {
        if (v <= kMaximumUCS2) {
            Base::Put(d++, v);
            return Put::Done;
        }
        if (v > kMaximumUTF16 && !lenient)
            return Put::OutOfRange;
        if (de - d < 2)
            return Put::NoRoom;
        v -= 0x10000;
        Base::Put(d++, 0xD800 + (v >> 10));
        Base::Put(d++, 0xDC00 + (v & 0x3FF));
        return Put::Done;
    }
    static Put Loose(QOR_UTF16 *&d, const QOR_UTF16 *de, uint32_t v) { return Value(d, de, v, true); }
};

// A target of fixed-width units whose range ends at Max: beyond it a value
// is out of range, or U+FFFD for the unvalidated policy.
template <typename U, bool Swap, uint32_t Max> struct FixedTarget : Units<U, Swap> {
    using Base = Units<U, Swap>;
    static Put Value(U *&d, const U *, uint32_t v, bool) {
        if (v > Max)
            return Put::OutOfRange;
        Base::Put(d++, v);
        return Put::Done;
    }
    static Put Loose(U *&d, const U *, uint32_t v) {
        Base::Put(d++, v > Max ? kReplacement : v);
        return Put::Done;
    }
};

template <bool Swap> using Ucs2Target = FixedTarget<QOR_UTF16, Swap, kMaximumUCS2>;
template <bool Swap> using Ucs4Target = FixedTarget<uint32_t, Swap, kMaximumUCS4>;

// Copies the run of 7-bit bytes at s while both areas have room, eight at a
// time where it can.
template <class T>
inline void CopyAscii(const uint8_t *&s, const uint8_t *se, typename T::Unit *&d, const typename T::Unit *de) {
    const std::size_t srcLeft = static_cast<std::size_t>(se - s);
    const std::size_t dstLeft = static_cast<std::size_t>(de - d);
    const uint8_t *stop = s + (srcLeft < dstLeft ? srcLeft : dstLeft);
    while (stop - s >= 8) {
        uint64_t w;
        std::memcpy(&w, s, sizeof w);
        if (w & 0x8080808080808080ull)
            break;
        for (int i = 0; i < 8; ++i)
            T::Put(d + i, s[i]);
        s += 8;
        d += 8;
    }
    while (s < stop && *s < 0x80)
        T::Put(d++, *s++);
}

// ---- The validating decoder ---------------------------------------------------

struct DecodeOptions {
    const Reporter *rep;
    const uint32_t *replacement; // substitution on when given (always in mode 3)
    uint32_t *counter;           // counts substitutes when given
    bool strict;                 // refuse surrogate code points
    Err beyond;                  // failure for a value beyond the target's range
};

// Mode 0 checks only start bytes and the source end; modes 1 to 3 also
// check follow bytes, overlong forms and the target's range; mode 2 refuses
// control codes; mode 3 always substitutes.
template <class T, int Mode>
rscpReturnCode_t DecodeValidating(const uint8_t **src, const uint8_t *se, typename T::Unit **dst,
                                  const typename T::Unit *de, const DecodeOptions &o) {
    const uint8_t *s = *src;
    typename T::Unit *d = *dst;
    const bool substituting = o.replacement != nullptr || Mode == 3;
    const uint32_t replacement = o.replacement != nullptr ? *o.replacement : kReplacement;
    const auto &follows = Mode == 2 ? bytesFromUTF8NoCC : bytesFromUTF8;

    auto fail = [&](const uint8_t *at, Err kind) {
        *src = at;
        *dst = d;
        return Report(*o.rep, kind);
    };
    auto substitute = [&] {
        T::Put(d++, replacement);
        if (o.counter != nullptr)
            ++*o.counter;
    };

    while (s < se) {
        if (d >= de)
            return fail(s, Err::Overflow);
        if constexpr (Mode != 2) {
            if (*s < 0x80) {
                CopyAscii<T>(s, se, d, de);
                continue;
            }
        }
        const uint8_t lead = *s;
        const unsigned n = follows[lead];
        const std::size_t left = static_cast<std::size_t>(se - s);
        if constexpr (Mode == 1 || Mode == 3) {
            // The common case first: a well-formed two- or three-byte sequence.
            if (n == 1 && left > 1 && lead >= 0xC2 && IsFollow(s[1])) {
                T::Put(d++, ((lead & 0x1Fu) << 6) | (s[1] & 0x3Fu));
                s += 2;
                continue;
            }
            if (n == 2 && left > 2 && IsFollow(s[1]) && IsFollow(s[2])) {
                const uint32_t v = ((lead & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
                if (v >= 0x800 && !(o.strict && v >= 0xD800 && v <= 0xDFFF)) {
                    T::Put(d++, v);
                    s += 3;
                    continue;
                }
            }
        }
        if (n == 0) {
            T::Put(d++, lead);
            ++s;
            continue;
        }
        if (n == kControl) {
            if (!substituting)
                return fail(s, left < 8 ? Err::ControlNearEnd : Err::ControlByte);
            substitute();
            ++s;
            continue;
        }
        if (n == kNotLead && (Mode != 0 || left > kNotLead)) {
            if (!substituting)
                return fail(s, Mode != 0 && left <= kNotLead ? Err::IllegalStartNearEnd : Err::IllegalStart);
            substitute();
            ++s;
            continue;
        }
        if (left <= n) {
            if constexpr (Mode != 3)
                return fail(s, Err::Exhausted);
            // A sequence cut by the source end is one bad character: replace it
            // with its follow bytes and go on, so no later character is lost.
            substitute();
            for (++s; s < se && IsFollow(*s); ++s) {
            }
            continue;
        }

        // Add up the sequence and note any follow byte not of the form 10xxxxxx.
        uint32_t v = lead;
        unsigned notFollow = 0;
        for (unsigned k = 1; k <= n; ++k) {
            v = (v << 6) + s[k];
            notFollow |= (s[k] & 0xC0u) ^ 0x80u;
        }
        v -= offsetsFromUTF8[n];

        if constexpr (Mode != 0) {
            if (Mode == 2 && lead == 0xC2 && s[1] >= 0x81 && s[1] <= 0x9F) {
                if (!substituting)
                    return fail(s, Err::ControlC2);
                substitute();
                s += 2;
                continue;
            }
            if (notFollow != 0) {
                // Only the lead byte is taken: the others are read again on their own.
                if (!substituting)
                    return fail(s, Err::IllegalFollow);
                substitute();
                ++s;
                continue;
            }
            if (v < minValForLength[n]) {
                if (!substituting)
                    return fail(s, Err::Overlong);
                substitute();
                s += n + 1;
                continue;
            }
        }
        if (o.strict && v >= 0xD800 && v <= 0xDFFF) {
            if (!substituting)
                return fail(s, Err::Surrogate);
            substitute();
            s += n + 1;
            continue;
        }
        switch (T::Value(d, de, v, Mode == 0)) {
        case Put::Done:
            break;
        case Put::NoRoom:
            return fail(s, Err::OverflowPair);
        case Put::OutOfRange:
            if (!substituting)
                return fail(s + n, o.beyond);
            substitute();
            break;
        }
        s += n + 1;
    }
    *src = s;
    *dst = d;
    return 0;
}

// ---- The non-validating decoder -------------------------------------------------

// Adds up sequences without looking at their follow bytes; a byte that cannot
// start a character is a value of its own.
template <class T>
rscpReturnCode_t DecodeLoose(const uint8_t **src, const uint8_t *se, typename T::Unit **dst, const typename T::Unit *de,
                             const Reporter &rep) {
    const uint8_t *s = *src;
    typename T::Unit *d = *dst;
    auto fail = [&](Err kind) {
        *src = s;
        *dst = d;
        return Report(rep, kind);
    };
    while (s < se) {
        if (*s < 0x80 && d < de) {
            CopyAscii<T>(s, se, d, de);
            continue;
        }
        const uint8_t lead = *s;
        const unsigned n = bytesFromUTF8[lead];
        if (static_cast<std::size_t>(se - s) <= n)
            return fail(Err::ExhaustedPlain);
        uint32_t v = lead;
        unsigned length = 1;
        if (n != kNotLead) {
            for (unsigned k = 1; k <= n; ++k)
                v = (v << 6) + s[k];
            v -= offsetsFromUTF8[n];
            length = n + 1;
        }
        if (d >= de)
            return fail(Err::Overflow);
        if (T::Loose(d, de, v) == Put::NoRoom)
            return fail(Err::OverflowPair);
        s += length;
    }
    *src = s;
    *dst = d;
    return 0;
}

// ---- Encoding to UTF-8 ------------------------------------------------------------

inline unsigned Utf8Length(uint32_t v) {
    return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : 6;
}

// Writes v (at most 0x7FFFFFFF) at d and advances d; false, with nothing
// written, when fewer bytes are free than its length.
inline bool PutUtf8(uint8_t *&d, const uint8_t *de, uint32_t v) {
    const unsigned length = Utf8Length(v);
    if (static_cast<std::size_t>(de - d) < length)
        return false;
    for (unsigned i = length - 1; i > 0; --i) {
        d[i] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    d[0] = static_cast<uint8_t>(firstByteMark[length] | v);
    d += length;
    return true;
}

// Copies the run of units below 0x80 (and, with NoCC, not control codes)
// while both areas have room.
template <class In, bool NoCC>
inline void CopyAsciiUnits(const typename In::Unit *&s, const typename In::Unit *se, uint8_t *&d, const uint8_t *de) {
    while (s < se && d < de) {
        const uint32_t u = In::Get(s);
        if (u >= 0x80 || (NoCC && IsControl(u)))
            return;
        *d++ = static_cast<uint8_t>(u);
        ++s;
    }
}

// UTF-16 to UTF-8.  Mode 0 refuses lone surrogates; 1 passes them as values
// of their own; 2 refuses them and control codes; 3 replaces them.
template <bool Swap, int Mode>
rscpReturnCode_t EncodeUtf16(const QOR_UTF16 **src, const QOR_UTF16 *se, uint8_t **dst, const uint8_t *de,
                             uint32_t replacement, const Reporter &rep) {
    using In = Units<QOR_UTF16, Swap>;
    const QOR_UTF16 *s = *src;
    uint8_t *d = *dst;
    auto fail = [&](Err kind) {
        *src = s;
        *dst = d;
        return Report(rep, kind);
    };
    // Beyond the 31 bits of UTF-8 a caller's replacement cannot be written.
    if (replacement > kMaximumUCS4)
        replacement = kReplacement;

    while (s < se) {
        CopyAsciiUnits<In, Mode == 2>(s, se, d, de);
        if (s == se)
            break;
        const uint32_t u = In::Get(s);
        uint32_t v = u;
        unsigned used = 1;
        if (u >= 0xD800 && u <= 0xDBFF) {
            const uint32_t next = s + 1 < se ? In::Get(s + 1) : 0;
            if (s + 1 == se) {
                if (Mode != 3)
                    return fail(Err::HalfAtEnd);
                v = replacement;
            } else if (next >= 0xDC00 && next <= 0xDFFF) {
                v = ((u - 0xD800) << 10) + (next - 0xDC00) + 0x10000;
                used = 2;
            } else if (Mode == 0 || Mode == 2) {
                return fail(Err::HalfInMiddle);
            } else if (Mode == 3) {
                v = replacement;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            if (Mode == 0 || Mode == 2)
                return fail(Err::HalfLowInMiddle);
            if (Mode == 3)
                v = replacement;
        } else if (Mode == 2 && IsControl(u)) {
            return fail(Err::ControlCode);
        }
        if (!PutUtf8(d, de, v))
            return fail(Err::Overflow);
        s += used;
    }
    *src = s;
    *dst = d;
    return 0;
}

// UCS-2 or UCS-4 to UTF-8, one character per unit.  A value with the top bit
// set is refused, or written as U+FFFD with ReplaceWide; NoCC refuses
// control codes.
template <class In, bool NoCC, bool ReplaceWide>
rscpReturnCode_t EncodeUnits(const typename In::Unit **src, const typename In::Unit *se, uint8_t **dst,
                             const uint8_t *de, const Reporter &rep) {
    const typename In::Unit *s = *src;
    uint8_t *d = *dst;
    auto fail = [&](Err kind) {
        *src = s;
        *dst = d;
        return Report(rep, kind);
    };
    while (s < se) {
        CopyAsciiUnits<In, NoCC>(s, se, d, de);
        if (s == se)
            break;
        uint32_t v = In::Get(s);
        if (v > kMaximumUCS4) {
            if (!ReplaceWide)
                return fail(Err::Only31);
            v = kReplacement;
        }
        if (NoCC && IsControl(v))
            return fail(Err::ControlCode);
        if (!PutUtf8(d, de, v))
            return fail(Err::Overflow);
        ++s;
    }
    *src = s;
    *dst = d;
    return 0;
}

} // namespace utf

#endif

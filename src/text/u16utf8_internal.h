// One character of UTF-8 to or from 16-bit text, as the 16-bit runtime
// reads and writes it (internal to the text runtime): no check of overlong
// forms or surrogates; a unit is encoded by itself in one to three bytes.
#ifndef TEXT_U16UTF8_INTERNAL_H
#define TEXT_U16UTF8_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace u16utf8 {

constexpr int kInvalid = -1;
constexpr std::size_t kUnbounded = 4; // a terminated source: its NUL stops a sequence

// Decodes the character at s, of which avail bytes may be read; stores its
// value and returns its length, or kInvalid.  On kInvalid, *bad (when given)
// receives the number of bytes of the sequence up to and with the offending
// one (1 to 4; at most avail).
inline int Decode(const unsigned char *s, std::size_t avail, uint32_t *v, int *bad = nullptr) {
    const unsigned char lead = s[0];
    int follow;
    uint32_t value;
    if (lead < 0x80) {
        *v = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        follow = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        follow = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        follow = 3;
        value = lead & 0x07;
    } else {
        if (bad != nullptr)
            *bad = 1;
        return kInvalid;
    }
    for (int k = 1; k <= follow; ++k) {
        if (static_cast<std::size_t>(k) >= avail || (s[k] & 0xC0) != 0x80) {
            if (bad != nullptr)
                *bad = static_cast<std::size_t>(k) >= avail ? k : k + 1;
            return kInvalid;
        }
        value = (value << 6) | (s[k] & 0x3F);
    }
    if (value > 0x10FFFF) {
        if (bad != nullptr)
            *bad = follow + 1;
        return kInvalid;
    }
    *v = value;
    return follow + 1;
}

inline std::size_t EncodedLength(uint32_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// Writes one unit's bytes; returns their number.
inline std::size_t Encode(unsigned char *d, uint32_t unit) {
    if (unit < 0x80) {
        d[0] = static_cast<unsigned char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        d[0] = static_cast<unsigned char>(0xC0 | unit >> 6);
        d[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        return 2;
    }
    d[0] = static_cast<unsigned char>(0xE0 | unit >> 12);
    d[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    return 3;
}

} // namespace u16utf8

#endif

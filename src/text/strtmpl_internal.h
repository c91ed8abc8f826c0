// Algorithms of the bounded string functions written once for 8-bit and
// 16-bit text (internal to the text runtime).  Each takes the length scan of
// its character width: Scan (s, max) returns the units before the first 0
// among the first max units of s, or max, and never reads s[max].
#ifndef TEXT_STRTMPL_INTERNAL_H
#define TEXT_STRTMPL_INTERNAL_H

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace strtmpl {

// Appends the first min(n, length of src) units of src and a terminator.
// With room = size - length of dst, the limit min(n, room) reaches room only
// when both n and the length of src do, i.e. exactly when the appended text
// would not fit; that is decided before a unit is written.
template <typename Ch, typename Scan>
int AppendBounded(Ch *dst, std::size_t size, const Ch *src, std::size_t n, Scan scan) {
    const std::size_t used = scan(dst, size);
    if (used == size)
        return ERANGE;
    const std::size_t room = size - used;
    const std::size_t len = scan(src, n < room ? n : room);
    if (len == room) {
        dst[0] = 0;
        return ERANGE;
    }
    std::memcpy(dst + used, src, len * sizeof(Ch));
    dst[used + len] = 0;
    return 0;
}

// The reentrant tokeniser: Span (p, delims) counts the leading units of p
// that are in delims, Break (p, delims) those that are not.
template <typename Ch, typename Span, typename Break>
Ch *Tokenize(Ch *str, const Ch *delims, Ch **save, Span span, Break brk) {
    Ch *p = str != nullptr ? str : *save;
    if (p == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    p += span(p, delims);
    if (*p == 0) {
        *save = nullptr;
        return nullptr;
    }
    Ch *const token = p;
    p += brk(p, delims);
    if (*p == 0) {
        *save = nullptr;
    } else {
        *p = 0;
        *save = p + 1;
    }
    return token;
}

} // namespace strtmpl

#endif

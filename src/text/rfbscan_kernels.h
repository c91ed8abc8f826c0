// The block algorithm of the bounded length and copy, written once for any
// block width (internal; included only by the per-width kernel files).
//
// The bytes up to the first block boundary are taken from the aligned block
// that holds the start (when that boundary lies within the bound, else byte
// by byte); then aligned blocks that lie wholly inside the first max bytes,
// each tested for a 0 before the next is loaded; then the last bytes singly.
// So no byte at or beyond offset max is read, and no block behind the one
// that holds the terminator: that block may hold bytes behind the
// terminator, but being aligned it cannot cross into a page the string does
// not reach, and so cannot fault.  The address and thread sanitizers would
// report those bytes for a string shorter than max (the thread sanitizer
// where they lie in freed memory), so the block load alone is exempt from
// their checks.
//
// Block supplies: kBytes, Type, Load (aligned), Store (unaligned) and
// ZeroMask (bit i set when byte i is 0).
#ifndef TEXT_RFBSCAN_KERNELS_H
#define TEXT_RFBSCAN_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Bytes from s up to the next block boundary, when that boundary lies
// within the bound; 0 when s is aligned or the bound ends first.
template <typename Block> inline std::size_t HeadBytes(const unsigned char *s, std::size_t max) {
    const std::size_t head = (Block::kBytes - reinterpret_cast<std::uintptr_t>(s) % Block::kBytes) % Block::kBytes;
    return head <= max ? head : 0;
}

// Zero mask of the head bytes, read with the aligned block that holds s.
// The bytes of that block before s are read but ignored: they share the
// block, and so the page, with s.
template <typename Block> inline std::uint64_t HeadZeroMask(const unsigned char *s, std::size_t head) {
    const std::size_t skip = Block::kBytes - head;
    return Block::ZeroMask(Block::Load(s - skip)) >> skip;
}

inline std::size_t FirstZero(std::uint64_t mask) { return static_cast<std::size_t>(__builtin_ctzll(mask)); }

template <typename Block> std::size_t BlockLength(const unsigned char *s, std::size_t max) {
    std::size_t i = HeadBytes<Block>(s, max);
    if (i != 0) {
        if (const std::uint64_t mask = HeadZeroMask<Block>(s, i))
            return FirstZero(mask);
    }
    // Unrolled, so that four blocks share one test of the loop; each block
    // still has its own test for a 0 before the next is loaded.
#pragma GCC unroll 4
    for (; max - i >= Block::kBytes; i += Block::kBytes) {
        if (const std::uint64_t mask = Block::ZeroMask(Block::Load(s + i)))
            return i + FirstZero(mask);
    }
    for (; i < max; ++i)
        if (s[i] == 0)
            return i;
    return max;
}

// Whole blocks without a 0 are stored at once; of the block that holds the
// terminator only the bytes up to and including it are written, so nothing
// behind the terminator is touched.
template <typename Block> std::size_t BlockCopy(unsigned char *dst, const unsigned char *src, std::size_t max) {
    std::size_t i = HeadBytes<Block>(src, max);
    if (i != 0) {
        if (const std::uint64_t mask = HeadZeroMask<Block>(src, i)) {
            std::memcpy(dst, src, FirstZero(mask) + 1);
            return FirstZero(mask);
        }
        std::memcpy(dst, src, i);
    }
#pragma GCC unroll 4
    for (; max - i >= Block::kBytes; i += Block::kBytes) {
        const auto block = Block::Load(src + i);
        if (const std::uint64_t mask = Block::ZeroMask(block)) {
            std::memcpy(dst + i, src + i, FirstZero(mask) + 1);
            return i + FirstZero(mask);
        }
        Block::Store(dst + i, block);
    }
    for (; i < max; ++i)
        if ((dst[i] = src[i]) == 0)
            return i;
    return max;
}

} // namespace

#endif

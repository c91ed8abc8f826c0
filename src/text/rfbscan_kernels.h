// The block algorithm of the bounded length and copy, written once for any
// block width (internal; included only by the per-width kernel files).
//
// The bytes up to the first block boundary are taken from the aligned block
// that holds the start (when that boundary lies within the bound, else byte
// by byte); then aligned blocks that lie wholly inside the first max bytes,
// four at a time and then singly; then the last bytes singly.  So no byte at
// or beyond offset max is read.  A block may hold bytes behind the terminator: being
// aligned it cannot cross a page and so cannot fault, but the address
// sanitizer would report those bytes for a string shorter than max, so the
// block load alone is exempt from its checks.
//
// Block supplies: kBytes, Type, Load (aligned), Store (unaligned), Min
// (bytewise unsigned), and ZeroMask (bit i set when byte i is 0).
#ifndef TEXT_RFBSCAN_KERNELS_H
#define TEXT_RFBSCAN_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kBlocksPerStride = 4;

// Four consecutive aligned blocks, loaded once, tested for a 0 at once.
template <typename Block> struct Stride {
    static constexpr std::size_t kBytes = kBlocksPerStride * Block::kBytes;

    explicit Stride(const unsigned char *p) {
        for (std::size_t b = 0; b < kBlocksPerStride; ++b)
            m_blocks[b] = Block::Load(p + b * Block::kBytes);
    }

    bool HasZero() const {
        auto low = Block::Min(m_blocks[0], m_blocks[1]);
        auto high = Block::Min(m_blocks[2], m_blocks[3]);
        return Block::ZeroMask(Block::Min(low, high)) != 0;
    }

    void Store(unsigned char *p) const {
        for (std::size_t b = 0; b < kBlocksPerStride; ++b)
            Block::Store(p + b * Block::kBytes, m_blocks[b]);
    }

    typename Block::Type m_blocks[kBlocksPerStride];
};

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
    if (i != 0)
        if (const std::uint64_t mask = HeadZeroMask<Block>(s, i))
            return FirstZero(mask);
    // A stride that holds the terminator is left to the single blocks.
    for (; max - i >= Stride<Block>::kBytes && !Stride<Block>(s + i).HasZero(); i += Stride<Block>::kBytes) {
    }
    for (; max - i >= Block::kBytes; i += Block::kBytes)
        if (const std::uint64_t mask = Block::ZeroMask(Block::Load(s + i)))
            return i + FirstZero(mask);
    for (; i < max; ++i)
        if (s[i] == 0)
            return i;
    return max;
}

// Whole strides and blocks without a 0 are stored at once; of the block
// that holds the terminator only the bytes up to and including it are
// written, so nothing behind the terminator is touched.
template <typename Block> std::size_t BlockCopy(unsigned char *dst, const unsigned char *src, std::size_t max) {
    std::size_t i = HeadBytes<Block>(src, max);
    if (i != 0) {
        if (const std::uint64_t mask = HeadZeroMask<Block>(src, i)) {
            std::memcpy(dst, src, FirstZero(mask) + 1);
            return FirstZero(mask);
        }
        std::memcpy(dst, src, i);
    }
    for (; max - i >= Stride<Block>::kBytes; i += Stride<Block>::kBytes) {
        const Stride<Block> stride(src + i);
        if (stride.HasZero())
            break;
        stride.Store(dst + i);
    }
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

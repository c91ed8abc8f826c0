// LZH compressor, Huffman tree builder (internal): code lengths limited to
// a maximum and canonical codes from a block's symbol frequencies, the
// static trees, and the run-length coding of a tree's code lengths.
#ifndef CS_LZHTREE_H
#define CS_LZHTREE_H

#include <array>
#include <cstdint>

#include "cs/lzhcompr_internal.h"

namespace lzh_compr {

constexpr int STATIC_L_CODES = LZH_FIXED_LIT_CODES; // 288

// Canonical codes (RFC 1951): codes of one length consecutive in symbol
// order, each stored bit-reversed since the stream sends the first bit first.
constexpr void GenCodes(CtData *tree, int maxCode, const std::uint16_t *blCount) {
    std::array<unsigned, MAX_BITS + 1> nextCode{};
    unsigned code = 0;
    for (int bits = 1; bits <= MAX_BITS; ++bits) {
        code = (code + blCount[bits - 1]) << 1;
        nextCode[bits] = code;
    }
    for (int n = 0; n <= maxCode; ++n) {
        int len = tree[n].dl;
        if (len != 0) {
            tree[n].fc = static_cast<std::uint16_t>(LzhBitReverse(nextCode[len]++, len));
        }
    }
}

constexpr std::array<CtData, STATIC_L_CODES> MakeStaticLTree() {
    std::array<CtData, STATIC_L_CODES> tree{};
    std::array<std::uint16_t, MAX_BITS + 1> blCount{};
    for (int n = 0; n < STATIC_L_CODES; ++n) {
        int len = LzhFixedLitLength(n);
        tree[n].dl = static_cast<std::uint16_t>(len);
        ++blCount[len];
    }
    GenCodes(tree.data(), STATIC_L_CODES - 1, blCount.data());
    return tree;
}

constexpr std::array<CtData, D_CODES> MakeStaticDTree() {
    std::array<CtData, D_CODES> tree{};
    for (int n = 0; n < D_CODES; ++n) {
        tree[n] = {static_cast<std::uint16_t>(LzhBitReverse(n, LZH_FIXED_DIST_BITS)), LZH_FIXED_DIST_BITS};
    }
    return tree;
}

inline constexpr std::array<CtData, STATIC_L_CODES> STATIC_LTREE = MakeStaticLTree();
inline constexpr std::array<CtData, D_CODES> STATIC_DTREE = MakeStaticDTree();

// What the tree builder needs to know about one of the three dynamic trees.
struct TreeShape {
    const CtData *stree;       // static counterpart, or null
    const std::uint8_t *extra; // extra bits of codes from extraBase on
    int extraBase;
    int elems;
    int maxLength;
};

inline constexpr TreeShape L_SHAPE{STATIC_LTREE.data(), LZH_LEN_EXTRA, LITERALS + 1, L_CODES, MAX_BITS};
inline constexpr TreeShape D_SHAPE{STATIC_DTREE.data(), LZH_DIST_EXTRA, 0, D_CODES, MAX_BITS};
inline constexpr TreeShape BL_SHAPE{nullptr, LZH_CLEN_RUN_EXTRA, LZH_CLEN_REPEAT, BL_CODES, LZH_MAX_CLEN_BITS};

// Builds the Huffman tree of one alphabet from the frequencies in tree[].fc;
// sets its code lengths and codes, adds the block's bits to s.dynCost and
// s.staticCost, and returns the largest code in use.
int BuildTree(LzhComprState &s, CtData *tree, const TreeShape &shape);

// Builds the code-length tree of the block's two dynamic trees; returns the
// index in LZH_CLEN_ORDER of the last code-length code to send (at least 3).
int BuildBlTree(LzhComprState &s);

constexpr int SEND_TREE_GUARD = 0xFFFF; // "length" past the last code

// Run-length coding of a tree's code lengths (RFC 1951 codes 16, 17, 18).
// Calls emit(code, extraValue, extraBits) for every code-length code.
template <class Emit> void RunLengths(const CtData *tree, int maxCode, Emit emit) {
    int prevLen = -1;
    int nextLen = tree[0].dl;
    int count = 0;
    int maxCount = nextLen == 0 ? 138 : 7;
    int minCount = nextLen == 0 ? 3 : 4;
    for (int n = 0; n <= maxCode; ++n) {
        int curLen = nextLen;
        nextLen = n < maxCode ? tree[n + 1].dl : SEND_TREE_GUARD;
        if (++count < maxCount && curLen == nextLen) {
            continue;
        }
        if (count < minCount) {
            for (; count > 0; --count) {
                emit(curLen, 0, 0);
            }
        } else if (curLen != 0) {
            if (curLen != prevLen) {
                emit(curLen, 0, 0);
                --count;
            }
            emit(LZH_CLEN_REPEAT, count - 3, 2);
        } else if (count <= 10) {
            emit(LZH_CLEN_ZEROS_SHORT, count - 3, 3);
        } else {
            emit(LZH_CLEN_ZEROS_LONG, count - 11, 7);
        }
        count = 0;
        prevLen = curLen;
        if (nextLen == 0) {
            maxCount = 138;
            minCount = 3;
        } else if (curLen == nextLen) {
            maxCount = 6;
            minCount = 3;
        } else {
            maxCount = 7;
            minCount = 4;
        }
    }
}

} // namespace lzh_compr

#endif

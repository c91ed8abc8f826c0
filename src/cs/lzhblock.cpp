// LZH compressor, block writer.
#include "cs/lzhblock.h"

#include <algorithm>

#include "cs/lzhtree.h"

namespace lzh_compr {

namespace {

constexpr int STATIC_TREES = 1;
constexpr int DYN_TREES = 2;
constexpr int BLOCK_COST_ROUND = 10; // 3 header bits + 7 for rounding up

void SendTree(LzhComprState &s, BitWriter &w, const CtData *tree, int maxCode) {
    RunLengths(tree, maxCode, [&s, &w](int code, int extra, int extraBits) {
        w.SendCode(code, s.blTree);
        if (extraBits != 0) {
            w.Put(static_cast<std::uint32_t>(extra), extraBits);
        }
    });
}

// A code followed by its extra bits, as one value for BitWriter::Put (at
// most 15 + 13 bits); extra is 0 for codes without extra bits, which is why
// code 28 has 258 as its first length.
inline void PutWithExtra(BitWriter &w, const CtData &code, unsigned extra, int extraBits) {
    w.Put(code.fc | (extra << code.dl), code.dl + extraBits);
}

void CompressBlock(const LzhComprState &s, BitWriter &out, const CtData *ltree, const CtData *dtree) {
    // Local copies stay in registers: the byte stores through w.p could
    // otherwise alias the writer and the state.
    BitWriter w = out;
    const std::uint8_t *litBuf = s.litBuf;
    const std::uint16_t *distBuf = s.distBuf;
    const int count = s.lastLit;
    for (int i = 0; i < count; ++i) {
        unsigned lc = litBuf[i];
        unsigned dist = distBuf[i];
        if (dist == 0) {
            w.SendCode(static_cast<int>(lc), ltree);
            continue;
        }
        unsigned code = TABLES.lengthCode[lc];
        PutWithExtra(w, ltree[code + LITERALS + 1], lc - TABLES.baseLength[code], LZH_LEN_EXTRA[code]);
        --dist;
        code = DistCode(dist);
        PutWithExtra(w, dtree[code], dist - TABLES.baseDist[code], LZH_DIST_EXTRA[code]);
    }
    w.SendCode(END_BLOCK, ltree);
    out = w;
}

} // namespace

void InitBlock(LzhComprState &s) {
    for (CtData &c : s.dynLTree) {
        c.fc = 0;
    }
    for (CtData &c : s.dynDTree) {
        c.fc = 0;
    }
    for (CtData &c : s.blTree) {
        c.fc = 0;
    }
    s.dynLTree[END_BLOCK].fc = 1;
    s.dynCost = 0;
    s.staticCost = 0;
    s.lastLit = 0;
    s.lastDist = 0;
}

bool EarlyFlushDue(const LzhComprState &s, unsigned pos) {
    long outLength = static_cast<long>(s.lastLit) * 8;
    long inLength = static_cast<long>(pos) - s.blockStart;
    for (int d = 0; d < D_CODES; ++d) {
        outLength += static_cast<long>(s.dynDTree[d].fc) * (5 + LZH_DIST_EXTRA[d]);
    }
    outLength >>= 3;
    return s.lastDist < s.lastLit / 2 && outLength < inLength / 2;
}

void DeliverOverflow(LzhComprState &s) {
    int n = std::min(s.ovfLen, s.outLen - s.outPos);
    std::memcpy(s.out + s.outPos, s.ovf, n);
    std::memmove(s.ovf, s.ovf + n, s.ovfLen - n);
    s.outPos += n;
    s.ovfLen -= n;
}

// Dynamic or static trees, whichever is shorter (static on a tie).
void FlushBlock(LzhComprState &s, bool final) {
    s.lMaxCode = BuildTree(s, s.dynLTree, L_SHAPE);
    s.dMaxCode = BuildTree(s, s.dynDTree, D_SHAPE);
    int maxBlIndex = BuildBlTree(s);

    // Blocks are staged in the overflow area, which is empty at every flush.
    BitWriter w{s.bitBuf, s.bitCount, s.ovf + s.ovfLen};
    int finalBit = final ? 1 : 0;
    if ((s.dynCost + BLOCK_COST_ROUND) / 8 < (s.staticCost + BLOCK_COST_ROUND) / 8) {
        w.Put((DYN_TREES << 1) + finalBit, 3);
        w.Put(s.lMaxCode + 1 - (LITERALS + 1), 5);
        w.Put(s.dMaxCode, 5);
        w.Put(maxBlIndex + 1 - 4, 4);
        for (int rank = 0; rank <= maxBlIndex; ++rank) {
            w.Put(s.blTree[LZH_CLEN_ORDER[rank]].dl, 3);
        }
        SendTree(s, w, s.dynLTree, s.lMaxCode);
        SendTree(s, w, s.dynDTree, s.dMaxCode);
        CompressBlock(s, w, s.dynLTree, s.dynDTree);
    } else {
        w.Put((STATIC_TREES << 1) + finalBit, 3);
        CompressBlock(s, w, STATIC_LTREE.data(), STATIC_DTREE.data());
    }
    InitBlock(s);
    if (final) {
        w.Windup();
        w.PutByte(0);
    } else {
        w.EmitWords();
    }
    s.bitBuf = w.buf;
    s.bitCount = w.count;
    s.ovfLen = static_cast<int>(w.p - s.ovf);
    DeliverOverflow(s);
}

} // namespace lzh_compr

// LZH compressor, Huffman tree builder.
#include "cs/lzhtree.h"

#include <algorithm>
#include <iterator>

namespace lzh_compr {

namespace {

// A queue entry packs a node's weight, its frequency and then its depth,
// above the node number, so that one shift yields what entries are ordered
// by.  The depth wraps at 8 bits, as a byte would hold it.
using HeapEntry = std::uint64_t;
constexpr int NODE_BITS = 16;
constexpr int DEPTH_BITS = 8;
constexpr unsigned DEPTH_MASK = (1u << DEPTH_BITS) - 1;

constexpr HeapEntry MakeEntry(unsigned freq, unsigned depth, int node) {
    return ((static_cast<HeapEntry>(freq) << DEPTH_BITS | (depth & DEPTH_MASK)) << NODE_BITS) |
           static_cast<unsigned>(node);
}

constexpr int NodeOf(HeapEntry e) { return static_cast<int>(e & ((1u << NODE_BITS) - 1)); }

constexpr unsigned DepthOf(HeapEntry e) { return static_cast<unsigned>(e >> NODE_BITS) & DEPTH_MASK; }

constexpr unsigned FreqOf(HeapEntry e) { return static_cast<unsigned>(e >> (NODE_BITS + DEPTH_BITS)); }

// Lower frequency first, then lower depth; equal weights count as smaller.
constexpr bool Smaller(HeapEntry a, HeapEntry b) { return (a >> NODE_BITS) <= (b >> NODE_BITS); }

// Restores the heap property below k: an entry sinks past smaller children.
void PqDownHeap(HeapEntry *heap, int len, int k) {
    HeapEntry v = heap[k];
    int j = k << 1;
    while (j <= len) {
        if (j < len) {
            j += Smaller(heap[j + 1], heap[j]) ? 1 : 0; // the right child on a tie; no branch
        }
        if (Smaller(v, heap[j])) {
            break;
        }
        heap[k] = heap[j];
        k = j;
        j <<= 1;
    }
    heap[k] = v;
}

// Code lengths from the tree in the heap, limited to shape.maxLength; adds
// the block's bits to both costs.
void GenBitlen(LzhComprState &s, CtData *tree, const TreeShape &shape, int maxCode) {
    std::fill(std::begin(s.blCount), std::end(s.blCount), 0);
    tree[s.heap[s.heapMax]].dl = 0; // the root
    int overflow = 0;
    int h = s.heapMax + 1;
    for (; h < HEAP_SIZE; ++h) {
        int n = s.heap[h];
        int bits = tree[tree[n].dl].dl + 1;
        if (bits > shape.maxLength) {
            bits = shape.maxLength;
            ++overflow;
        }
        tree[n].dl = static_cast<std::uint16_t>(bits);
        if (n > maxCode) {
            continue; // not a leaf
        }
        ++s.blCount[bits];
        int xbits = n >= shape.extraBase ? shape.extra[n - shape.extraBase] : 0;
        long f = tree[n].fc;
        s.dynCost += f * (bits + xbits);
        if (shape.stree != nullptr) {
            s.staticCost += f * (shape.stree[n].dl + xbits);
        }
    }
    if (overflow == 0) {
        return;
    }
    // Move codes that grew too long up: a leaf of the longest length below
    // the maximum becomes a node with two leaves, which frees a slot.
    do {
        int bits = shape.maxLength - 1;
        while (s.blCount[bits] == 0) {
            --bits;
        }
        --s.blCount[bits];
        s.blCount[bits + 1] += 2;
        --s.blCount[shape.maxLength];
        overflow -= 2;
    } while (overflow > 0);
    // Hand the lengths out again, longest first, to the leaves in heap order.
    for (int bits = shape.maxLength; bits != 0; --bits) {
        int n = s.blCount[bits];
        while (n != 0) {
            int m = s.heap[--h];
            if (m > maxCode) {
                continue;
            }
            if (tree[m].dl != bits) {
                s.dynCost += (static_cast<long>(bits) - tree[m].dl) * tree[m].fc;
                tree[m].dl = static_cast<std::uint16_t>(bits);
            }
            --n;
        }
    }
}

} // namespace

int BuildTree(LzhComprState &s, CtData *tree, const TreeShape &shape) {
    HeapEntry *pq = s.pq;
    int len = 0;
    int maxCode = -1;
    s.heapMax = HEAP_SIZE;
    for (int n = 0; n < shape.elems; ++n) {
        if (tree[n].fc != 0) {
            pq[++len] = MakeEntry(tree[n].fc, 0, n);
            maxCode = n;
        } else {
            tree[n].dl = 0;
        }
    }
    // A code needs at least two symbols: add ones of frequency 1.
    while (len < 2) {
        int added = maxCode < 2 ? ++maxCode : 0;
        pq[++len] = MakeEntry(1, 0, added);
        tree[added].fc = 1;
        --s.dynCost;
        if (shape.stree != nullptr) {
            s.staticCost -= shape.stree[added].dl;
        }
    }
    for (int n = len / 2; n >= 1; --n) {
        PqDownHeap(pq, len, n);
    }
    int node = shape.elems;
    do {
        HeapEntry least = pq[1];
        pq[1] = pq[len--];
        PqDownHeap(pq, len, 1);
        HeapEntry next = pq[1];
        int n = NodeOf(least);
        int m = NodeOf(next);
        s.heap[--s.heapMax] = n;
        s.heap[--s.heapMax] = m;
        auto freq = static_cast<std::uint16_t>(FreqOf(least) + FreqOf(next));
        tree[node].fc = freq;
        tree[n].dl = tree[m].dl = static_cast<std::uint16_t>(node);
        pq[1] = MakeEntry(freq, std::max(DepthOf(least), DepthOf(next)) + 1, node++);
        PqDownHeap(pq, len, 1);
    } while (len >= 2);
    s.heap[--s.heapMax] = NodeOf(pq[1]);
    GenBitlen(s, tree, shape, maxCode);
    GenCodes(tree, maxCode, s.blCount);
    return maxCode;
}

namespace {

void ScanTree(LzhComprState &s, const CtData *tree, int maxCode) {
    RunLengths(tree, maxCode, [&s](int code, int, int) { ++s.blTree[code].fc; });
}

} // namespace

int BuildBlTree(LzhComprState &s) {
    constexpr int MIN_BL_INDEX = 3;
    constexpr int HEADER_COUNT_BITS = 5 + 5 + 4;
    constexpr int BL_LEN_BITS = 3;
    ScanTree(s, s.dynLTree, s.lMaxCode);
    ScanTree(s, s.dynDTree, s.dMaxCode);
    s.blMaxCode = BuildTree(s, s.blTree, BL_SHAPE);
    int maxIndex = BL_CODES - 1;
    while (maxIndex >= MIN_BL_INDEX && s.blTree[LZH_CLEN_ORDER[maxIndex]].dl == 0) {
        --maxIndex;
    }
    s.dynCost += BL_LEN_BITS * (maxIndex + 1) + HEADER_COUNT_BITS;
    return maxIndex;
}

} // namespace lzh_compr

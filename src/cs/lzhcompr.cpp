// LZH compressor: lazy LZ77 over a 16 KiB history, RFC 1951 Huffman blocks.
#include "cs/lzhcompr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "cs/cshdr.h"
#include "cs/threadrand.h"

namespace {

// ------------------------------------------------------------------ constants
constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 258;
constexpr unsigned WSIZE = 16384;                           // history
constexpr unsigned WINDOW_SIZE = 2 * WSIZE;                 // history and lookahead
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;        // farthest candidate searched
constexpr unsigned TOO_FAR = 4096;                          // a 3-byte match farther is dropped
// At the end of a stream the match search reads up to MAX_MATCH bytes past
// the last valid one (in 8-byte steps); the padding keeps those reads inside
// the window once it is full.
constexpr unsigned WINDOW_PAD = 512;
static_assert(WINDOW_PAD >= MAX_MATCH);

constexpr unsigned HASH_SHIFT = 5;
constexpr unsigned HASH_SIZE = 16384;
constexpr unsigned HASH_MASK = HASH_SIZE - 1;
constexpr unsigned CHAIN_MASK = WSIZE - 1;

constexpr int LIT_BUFSIZE = 16384;
constexpr int MAX_TALLY = LIT_BUFSIZE - 1;      // entries per block
constexpr int MAX_DISTANCES = LIT_BUFSIZE;      // matches per block
constexpr int TALLY_CHECK_MASK = 0xFFF;         // levels above 2 weigh a flush every 4096 entries
constexpr int TALLY_CHECK_MIN_LEVEL = 3;

constexpr int LITERALS = 256;
constexpr int END_BLOCK = 256;
constexpr int LENGTH_CODES = 29;
constexpr int L_CODES = LITERALS + 1 + LENGTH_CODES;   // 286
constexpr int STATIC_L_CODES = L_CODES + 2;             // 288
constexpr int D_CODES = 30;
constexpr int BL_CODES = 19;
constexpr int HEAP_SIZE = 2 * L_CODES + 1;              // 573
constexpr int MAX_BITS = 15;
constexpr int MAX_BL_BITS = 7;
constexpr int REP_3_6 = 16;
constexpr int REPZ_3_10 = 17;
constexpr int REPZ_11_138 = 18;
constexpr int SEND_TREE_GUARD = 0xFFFF;                 // "length" past the last code

constexpr int STATIC_TREES = 1;
constexpr int DYN_TREES = 2;
constexpr int BLOCK_COST_ROUND = 10;                    // 3 header bits + 7 for rounding up

constexpr int OVERFLOW_SIZE = 0x1E000;                  // holds the largest block
constexpr int DEFAULT_LEVEL = 2;
constexpr int MAX_LEVEL = 9;
constexpr int PREFIX_COUNT_BITS = 2;

constexpr std::array<std::uint8_t, LENGTH_CODES> EXTRA_LBITS = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, D_CODES> EXTRA_DBITS = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, BL_CODES> EXTRA_BLBITS = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::array<std::uint8_t, BL_CODES> BL_ORDER = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LevelConfig {
    unsigned good;    // previous match this long: search a quarter of the chain
    unsigned lazy;    // search only while the previous match is shorter
    unsigned chain;   // candidates examined per search
};

constexpr std::array<LevelConfig, MAX_LEVEL + 1> CONFIG_TAB = {{
    {0, 0, 0},                                             // unused
    {4, 4, 16}, {6, 8, 16}, {8, 16, 32}, {8, 32, 64}, {8, 64, 128},
    {8, 128, 256}, {8, 128, 512}, {32, 258, 1024}, {32, 258, 4096},
}};

// ------------------------------------------------------------- code tables
struct CodeTables {
    std::array<std::uint8_t, 256> lengthCode{};    // match length - 3 -> length code
    std::array<std::uint8_t, 512> distCode{};      // see DistCode
    std::array<int, LENGTH_CODES> baseLength{};    // first length - 3 of each code
    std::array<int, D_CODES> baseDist{};           // first distance - 1 of each code
};

constexpr CodeTables MakeCodeTables()
{
    CodeTables t;
    int length = 0;
    int code = 0;
    for (; code < LENGTH_CODES - 1; ++code) {
        t.baseLength[code] = length;
        for (int n = 0; n < (1 << EXTRA_LBITS[code]); ++n) {
            t.lengthCode[length++] = static_cast<std::uint8_t>(code);
        }
    }
    // Length 258 could also be coded as 257 + 31 extra; RFC 1951 gives it code 28.
    t.lengthCode[length - 1] = static_cast<std::uint8_t>(code);
    t.baseLength[code] = length - 1;
    int dist = 0;
    for (code = 0; code < 16; ++code) {
        t.baseDist[code] = dist;
        for (int n = 0; n < (1 << EXTRA_DBITS[code]); ++n) {
            t.distCode[dist++] = static_cast<std::uint8_t>(code);
        }
    }
    dist >>= 7;
    for (; code < D_CODES; ++code) {
        t.baseDist[code] = dist << 7;
        for (int n = 0; n < (1 << (EXTRA_DBITS[code] - 7)); ++n) {
            t.distCode[256 + dist++] = static_cast<std::uint8_t>(code);
        }
    }
    return t;
}

constexpr CodeTables TABLES = MakeCodeTables();

// Distance code of (distance - 1): small distances directly, larger ones
// by their value >> 7 in the upper half of the table.
inline unsigned DistCode(unsigned dist)
{
    return dist < 256 ? TABLES.distCode[dist] : TABLES.distCode[256 + (dist >> 7)];
}

// ------------------------------------------------------------------- trees
// A tree node: frequency, replaced by the code once the tree is built; and
// the parent node while building, replaced by the code length.
struct CtData {
    std::uint16_t fc;
    std::uint16_t dl;
};

constexpr unsigned BitReverse(unsigned code, int len)
{
    unsigned res = 0;
    for (int i = 0; i < len; ++i) {
        res = (res << 1) | (code & 1);
        code >>= 1;
    }
    return res;
}

// Canonical codes (RFC 1951): codes of one length consecutive in symbol
// order, each stored bit-reversed since the stream sends the first bit first.
constexpr void GenCodes(CtData *tree, int maxCode, const std::uint16_t *blCount)
{
    std::array<unsigned, MAX_BITS + 1> nextCode{};
    unsigned code = 0;
    for (int bits = 1; bits <= MAX_BITS; ++bits) {
        code = (code + blCount[bits - 1]) << 1;
        nextCode[bits] = code;
    }
    for (int n = 0; n <= maxCode; ++n) {
        int len = tree[n].dl;
        if (len != 0) {
            tree[n].fc = static_cast<std::uint16_t>(BitReverse(nextCode[len]++, len));
        }
    }
}

constexpr std::array<CtData, STATIC_L_CODES> MakeStaticLTree()
{
    std::array<CtData, STATIC_L_CODES> tree{};
    std::array<std::uint16_t, MAX_BITS + 1> blCount{};
    for (int n = 0; n < STATIC_L_CODES; ++n) {
        int len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        tree[n].dl = static_cast<std::uint16_t>(len);
        ++blCount[len];
    }
    GenCodes(tree.data(), STATIC_L_CODES - 1, blCount.data());
    return tree;
}

constexpr std::array<CtData, D_CODES> MakeStaticDTree()
{
    constexpr int STATIC_D_BITS = 5;
    std::array<CtData, D_CODES> tree{};
    for (int n = 0; n < D_CODES; ++n) {
        tree[n] = {static_cast<std::uint16_t>(BitReverse(n, STATIC_D_BITS)), STATIC_D_BITS};
    }
    return tree;
}

constexpr std::array<CtData, STATIC_L_CODES> STATIC_LTREE = MakeStaticLTree();
constexpr std::array<CtData, D_CODES> STATIC_DTREE = MakeStaticDTree();

// What the tree builder needs to know about one of the three dynamic trees.
struct TreeShape {
    const CtData *stree;          // static counterpart, or null
    const std::uint8_t *extra;    // extra bits of codes from extraBase on
    int extraBase;
    int elems;
    int maxLength;
};

constexpr TreeShape L_SHAPE{STATIC_LTREE.data(), EXTRA_LBITS.data(), LITERALS + 1, L_CODES, MAX_BITS};
constexpr TreeShape D_SHAPE{STATIC_DTREE.data(), EXTRA_DBITS.data(), 0, D_CODES, MAX_BITS};
constexpr TreeShape BL_SHAPE{nullptr, EXTRA_BLBITS.data(), 0, BL_CODES, MAX_BL_BITS};

// ---------------------------------------------------------------- the state
// Where the match search stands.  The main loop works on a copy in locals,
// which the compiler can keep in registers (the byte stores of the tallies
// could alias the state), and writes it back before anything else reads it.
struct Cursor {
    unsigned pos;            // current position
    unsigned look;           // valid bytes from pos on
    unsigned matchStart;
    unsigned matchLen;
    unsigned prevLen;
    unsigned hash;
    bool pending;            // the byte before pos waits to be tallied
};

struct LzhComprState {
    // Stream and call bookkeeping.
    int streamLen;
    int consumed;            // bytes consumed in earlier calls
    int inPos;               // bytes consumed in this call
    int outPos;              // output position in the caller's output
    int ovfLen;              // bytes waiting in the overflow area
    bool hashPrimed;         // the running hash holds the stream's first two bytes
    bool endOfInput;         // all stream bytes consumed
    bool inputNeeded;        // this call's input is used up
    bool finalDone;          // the final block has been produced
    int level;
    LevelConfig config;
    const unsigned char *in;
    int inLen;
    unsigned char *out;
    int outLen;

    // Window and match state.
    Cursor cur;
    long blockStart;         // where the block's input began (negative after slides)

    // Tallies of the open block: a literal or (length - 3), and the match
    // distance (0 for a literal).
    int lastLit;
    int lastDist;
    std::uint8_t litBuf[LIT_BUFSIZE];
    std::uint16_t distBuf[LIT_BUFSIZE];

    // Trees and their builder's scratch.
    CtData dynLTree[HEAP_SIZE];
    CtData dynDTree[2 * D_CODES + 1];
    CtData blTree[2 * BL_CODES + 1];
    int lMaxCode;
    int dMaxCode;
    int blMaxCode;
    std::uint64_t pq[L_CODES + 1];    // the builder's priority queue, from index 1
    int heap[HEAP_SIZE];              // the nodes from heapMax on, as the builder took them
    int heapMax;
    std::uint16_t blCount[MAX_BITS + 1];
    long dynCost;            // bits of the open block with dynamic trees
    long staticCost;         // bits of the open block with the static trees

    // Bits not yet written: fewer than 16 between blocks.
    std::uint64_t bitBuf;
    int bitCount;

    std::uint16_t head[HASH_SIZE];
    std::uint16_t chain[WSIZE];
    unsigned char window[WINDOW_SIZE + WINDOW_PAD];
    unsigned char ovf[OVERFLOW_SIZE];
};

// ------------------------------------------------------------------- bits
// LSB-first bit writer into a byte buffer; v must fit in n bits, n <= 32.
struct BitWriter {
    std::uint64_t buf;
    int count;
    unsigned char *p;

    void Put(std::uint32_t v, int n)
    {
        buf |= static_cast<std::uint64_t>(v) << count;
        count += n;
        if (count >= 32) {
            auto word = static_cast<std::uint32_t>(buf);
            unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                      static_cast<unsigned char>(word >> 16),
                                      static_cast<unsigned char>(word >> 24)};
            std::memcpy(p, bytes, sizeof bytes);
            p += 4;
            buf >>= 32;
            count -= 32;
        }
    }

    void PutByte(unsigned b)
    {
        *p++ = static_cast<unsigned char>(b);
    }

    // Writes whole 16-bit units, so that fewer than 16 bits stay behind.
    void EmitWords()
    {
        while (count >= 16) {
            PutByte(static_cast<unsigned>(buf));
            PutByte(static_cast<unsigned>(buf >> 8));
            buf >>= 16;
            count -= 16;
        }
    }

    // Pads the bits to a whole byte and writes them.
    void Windup()
    {
        EmitWords();
        for (; count > 0; count -= 8) {
            PutByte(static_cast<unsigned>(buf));
            buf >>= 8;
        }
        count = 0;
        buf = 0;
    }

    void SendCode(int c, const CtData *tree)
    {
        Put(tree[c].fc, tree[c].dl);
    }
};

// --------------------------------------------------------- tree building
// A queue entry packs a node's weight, its frequency and then its depth,
// above the node number, so that one shift yields what entries are ordered
// by.  The depth wraps at 8 bits, as a byte would hold it.
using HeapEntry = std::uint64_t;
constexpr int NODE_BITS = 16;
constexpr int DEPTH_BITS = 8;
constexpr unsigned DEPTH_MASK = (1u << DEPTH_BITS) - 1;

constexpr HeapEntry MakeEntry(unsigned freq, unsigned depth, int node)
{
    return ((static_cast<HeapEntry>(freq) << DEPTH_BITS | (depth & DEPTH_MASK)) << NODE_BITS) |
           static_cast<unsigned>(node);
}

constexpr int NodeOf(HeapEntry e)
{
    return static_cast<int>(e & ((1u << NODE_BITS) - 1));
}

constexpr unsigned DepthOf(HeapEntry e)
{
    return static_cast<unsigned>(e >> NODE_BITS) & DEPTH_MASK;
}

constexpr unsigned FreqOf(HeapEntry e)
{
    return static_cast<unsigned>(e >> (NODE_BITS + DEPTH_BITS));
}

// Lower frequency first, then lower depth; equal weights count as smaller.
constexpr bool Smaller(HeapEntry a, HeapEntry b)
{
    return (a >> NODE_BITS) <= (b >> NODE_BITS);
}

// Restores the heap property below k: an entry sinks past smaller children.
void PqDownHeap(HeapEntry *heap, int len, int k)
{
    HeapEntry v = heap[k];
    int j = k << 1;
    while (j <= len) {
        if (j < len) {
            j += Smaller(heap[j + 1], heap[j]) ? 1 : 0;    // the right child on a tie; no branch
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
void GenBitlen(LzhComprState &s, CtData *tree, const TreeShape &shape, int maxCode)
{
    std::fill(std::begin(s.blCount), std::end(s.blCount), 0);
    tree[s.heap[s.heapMax]].dl = 0;    // the root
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
            continue;    // not a leaf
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

// Builds the Huffman tree of one alphabet from its frequencies; sets its
// code lengths and codes and returns the largest code in use.
int BuildTree(LzhComprState &s, CtData *tree, const TreeShape &shape)
{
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

// Run-length coding of a tree's code lengths (RFC 1951 codes 16, 17, 18).
// Calls emit(code, extraValue, extraBits) for every code-length code.
template <class Emit>
void RunLengths(const CtData *tree, int maxCode, Emit emit)
{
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
            emit(REP_3_6, count - 3, 2);
        } else if (count <= 10) {
            emit(REPZ_3_10, count - 3, 3);
        } else {
            emit(REPZ_11_138, count - 11, 7);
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

void ScanTree(LzhComprState &s, const CtData *tree, int maxCode)
{
    RunLengths(tree, maxCode, [&s](int code, int, int) { ++s.blTree[code].fc; });
}

void SendTree(LzhComprState &s, BitWriter &w, const CtData *tree, int maxCode)
{
    RunLengths(tree, maxCode, [&s, &w](int code, int extra, int extraBits) {
        w.SendCode(code, s.blTree);
        if (extraBits != 0) {
            w.Put(static_cast<std::uint32_t>(extra), extraBits);
        }
    });
}

// Builds the bit-length tree; returns the index in BL_ORDER of the last
// code-length code to send (at least 3, so that 4 or more are sent).
int BuildBlTree(LzhComprState &s)
{
    constexpr int MIN_BL_INDEX = 3;
    constexpr int HEADER_COUNT_BITS = 5 + 5 + 4;
    constexpr int BL_LEN_BITS = 3;
    ScanTree(s, s.dynLTree, s.lMaxCode);
    ScanTree(s, s.dynDTree, s.dMaxCode);
    s.blMaxCode = BuildTree(s, s.blTree, BL_SHAPE);
    int maxIndex = BL_CODES - 1;
    while (maxIndex >= MIN_BL_INDEX && s.blTree[BL_ORDER[maxIndex]].dl == 0) {
        --maxIndex;
    }
    s.dynCost += BL_LEN_BITS * (maxIndex + 1) + HEADER_COUNT_BITS;
    return maxIndex;
}

void InitBlock(LzhComprState &s)
{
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

// ------------------------------------------------------------------ tally
// Levels above 2 end a block early, every 4096 entries, when it is mostly
// literals and its estimated coding is under half its input.
bool EarlyFlushDue(const LzhComprState &s, unsigned pos)
{
    long outLength = static_cast<long>(s.lastLit) * 8;
    long inLength = static_cast<long>(pos) - s.blockStart;
    for (int d = 0; d < D_CODES; ++d) {
        outLength += static_cast<long>(s.dynDTree[d].fc) * (5 + EXTRA_DBITS[d]);
    }
    outLength >>= 3;
    return s.lastDist < s.lastLit / 2 && outLength < inLength / 2;
}

// True when the block should be flushed after this entry, made at pos.
inline bool TallyFlushDue(const LzhComprState &s, unsigned pos)
{
    if (s.level >= TALLY_CHECK_MIN_LEVEL && (s.lastLit & TALLY_CHECK_MASK) == 0 && EarlyFlushDue(s, pos)) {
        return true;
    }
    return s.lastLit == MAX_TALLY || s.lastDist == MAX_DISTANCES;
}

inline bool TallyLiteral(LzhComprState &s, unsigned pos, unsigned c)
{
    s.litBuf[s.lastLit] = static_cast<std::uint8_t>(c);
    s.distBuf[s.lastLit++] = 0;
    ++s.dynLTree[c].fc;
    return TallyFlushDue(s, pos);
}

inline bool TallyMatch(LzhComprState &s, unsigned pos, unsigned dist, unsigned lc)
{
    s.litBuf[s.lastLit] = static_cast<std::uint8_t>(lc);
    s.distBuf[s.lastLit++] = static_cast<std::uint16_t>(dist);
    ++s.dynLTree[TABLES.lengthCode[lc] + LITERALS + 1].fc;
    ++s.dynDTree[DistCode(dist - 1)].fc;
    ++s.lastDist;
    return TallyFlushDue(s, pos);
}

// ------------------------------------------------------------- flushing
// A code followed by its extra bits, as one value for BitWriter::Put (at
// most 15 + 13 bits); extra is 0 for codes without extra bits, which is why
// code 28 has 258 as its first length.
inline void PutWithExtra(BitWriter &w, const CtData &code, unsigned extra, int extraBits)
{
    w.Put(code.fc | (extra << code.dl), code.dl + extraBits);
}

void CompressBlock(const LzhComprState &s, BitWriter &out, const CtData *ltree, const CtData *dtree)
{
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
        PutWithExtra(w, ltree[code + LITERALS + 1], lc - TABLES.baseLength[code], EXTRA_LBITS[code]);
        --dist;
        code = DistCode(dist);
        PutWithExtra(w, dtree[code], dist - TABLES.baseDist[code], EXTRA_DBITS[code]);
    }
    w.SendCode(END_BLOCK, ltree);
    out = w;
}

// Hands the bytes of the overflow area to the caller's output while it has
// room; the rest stays at the front of the area.
void DeliverOverflow(LzhComprState &s)
{
    int n = std::min(s.ovfLen, s.outLen - s.outPos);
    std::memcpy(s.out + s.outPos, s.ovf, n);
    std::memmove(s.ovf, s.ovf + n, s.ovfLen - n);
    s.outPos += n;
    s.ovfLen -= n;
}

// Sends the open block with dynamic or static trees, whichever is
// shorter (static on a tie); the final block is padded and followed by 0x00.
void FlushBlock(LzhComprState &s, bool final)
{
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
            w.Put(s.blTree[BL_ORDER[rank]].dl, 3);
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

// ------------------------------------------------------------- the window
// Moves the upper half of the window down and rebases the hash tables;
// positions that fall out of the history become 0 (none).
void SlideWindow(LzhComprState &s)
{
    std::memcpy(s.window, s.window + WSIZE, WSIZE);
    s.cur.matchStart -= WSIZE;
    s.blockStart -= WSIZE;
    s.cur.pos -= WSIZE;
    for (std::uint16_t &v : s.head) {
        v = static_cast<std::uint16_t>(v >= WSIZE ? v - WSIZE : 0);
    }
    for (std::uint16_t &v : s.chain) {
        v = static_cast<std::uint16_t>(v >= WSIZE ? v - WSIZE : 0);
    }
}

void FillWindow(LzhComprState &s)
{
    s.inputNeeded = false;
    unsigned end = s.cur.pos + s.cur.look;
    if (end >= WINDOW_SIZE) {
        SlideWindow(s);
        end -= WSIZE;
    }
    if (s.consumed + s.inPos == s.streamLen) {
        s.endOfInput = true;
        return;
    }
    if (s.inPos == s.inLen) {
        s.inputNeeded = true;
        return;
    }
    unsigned n = std::min(WINDOW_SIZE - end, static_cast<unsigned>(s.inLen - s.inPos));
    std::memcpy(s.window + end, s.in + s.inPos, n);
    s.inPos += static_cast<int>(n);
    s.cur.look += n;
}

// Fills the window up to the minimum lookahead; false when this call's
// input ran out first (the call must return and wait for more).
inline bool FillLookahead(LzhComprState &s)
{
    while (s.cur.look < MIN_LOOKAHEAD && !s.endOfInput) {
        FillWindow(s);
        if (s.inputNeeded) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------- match finding
inline std::uint16_t Load16(const unsigned char *p)
{
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t Load64(const unsigned char *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Number of equal bytes at a and b, at most MAX_MATCH - 2.
inline unsigned CommonLength(const unsigned char *a, const unsigned char *b)
{
    static_assert(std::endian::native == std::endian::little, "byte order of the word compare");
    constexpr unsigned LIMIT = MAX_MATCH - 2;
    for (unsigned n = 0; n < LIMIT; n += 8) {
        std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
        if (diff != 0) {
            return n + (static_cast<unsigned>(std::countr_zero(diff)) >> 3);
        }
    }
    return LIMIT;
}

struct Match {
    unsigned len;
    unsigned start;
};

// Longest match for c.pos along the hash chain from cur, longer than
// c.prevLen; without one, c.prevLen and c.matchStart.  A candidate is
// compared only when its bytes at best and best - 1 and its first byte
// agree; byte 1 needs no test, since equal 14-bit hashes and equal bytes 0
// and 2 imply an equal byte 1.
inline Match LongestMatch(const LzhComprState &s, const Cursor &c, unsigned cur)
{
    const unsigned char *win = s.window;
    const unsigned pos = c.pos;
    unsigned best = c.prevLen;
    unsigned start = c.matchStart;
    unsigned chainLen = s.config.chain;
    if (best >= s.config.good) {
        chainLen >>= 2;
    }
    const unsigned limit = pos > MAX_DIST ? pos - MAX_DIST : 0;
    const unsigned char *scan = win + pos;
    const unsigned char scan0 = scan[0];
    std::uint16_t scanEnd = Load16(scan + best - 1);
    do {
        const unsigned char *match = win + cur;
        if (Load16(match + best - 1) != scanEnd || match[0] != scan0) {
            continue;
        }
        unsigned len = 2 + CommonLength(scan + 2, match + 2);
        if (len > best) {
            start = cur;
            best = len;
            if (len >= MAX_MATCH) {
                break;
            }
            scanEnd = Load16(scan + best - 1);
        }
    } while ((cur = s.chain[cur & CHAIN_MASK]) > limit && --chainLen != 0);
    return {best, start};
}

// Inserts the string at pos into the hash chains, updating the running
// hash; returns the previous head of its chain (0 = none).
inline unsigned InsertString(LzhComprState &s, unsigned &hash, unsigned pos)
{
    hash = ((hash << HASH_SHIFT) ^ s.window[pos + 2]) & HASH_MASK;
    unsigned head = s.head[hash];
    s.chain[pos & CHAIN_MASK] = static_cast<std::uint16_t>(head);
    s.head[hash] = static_cast<std::uint16_t>(pos);
    return head;
}

// ---------------------------------------------------------- the main loop
// Flushes a non-final block when a tally at pos asked for it; true when the
// flush left bytes waiting, so the call must return.
bool FlushIfDue(LzhComprState &s, bool due, unsigned pos)
{
    if (!due) {
        return false;
    }
    FlushBlock(s, false);
    s.blockStart = pos;
    return s.ovfLen > 0;
}

// One step of lazy evaluation at c.pos: a match found at pos is held back
// for one position and taken only when the match at the next position is
// not longer.  True when a tally asked for a flush.
inline bool DeflateStep(LzhComprState &s, Cursor &c)
{
    unsigned hashHead = InsertString(s, c.hash, c.pos);
    c.prevLen = c.matchLen;
    unsigned prevMatch = c.matchStart;
    c.matchLen = MIN_MATCH - 1;
    if (hashHead != 0 && c.prevLen < s.config.lazy && c.pos - hashHead <= MAX_DIST) {
        Match m = LongestMatch(s, c, hashHead);
        c.matchStart = m.start;
        c.matchLen = std::min(m.len, c.look);
        if (c.matchLen == MIN_MATCH && c.pos - c.matchStart > TOO_FAR) {
            c.matchLen = MIN_MATCH - 1;
        }
    }
    if (c.prevLen >= MIN_MATCH && c.matchLen <= c.prevLen) {
        bool due = TallyMatch(s, c.pos, c.pos - 1 - prevMatch, c.prevLen - MIN_MATCH);
        c.look -= c.prevLen - 1;
        for (unsigned k = c.prevLen - 2; k != 0; --k) {
            ++c.pos;
            InsertString(s, c.hash, c.pos);
        }
        c.pending = false;
        c.matchLen = MIN_MATCH - 1;
        c.prevLen = 0;
        return due;
    }
    --c.look;
    if (c.pending) {
        return TallyLiteral(s, c.pos, s.window[c.pos - 1]);
    }
    c.pending = true;
    return false;
}

void Deflate(LzhComprState &s)
{
    if (!FillLookahead(s)) {
        return;
    }
    if (!s.hashPrimed) {
        s.cur.hash = (static_cast<unsigned>(s.window[0]) << HASH_SHIFT) ^ s.window[1];
        s.hashPrimed = true;
    }
    Cursor c = s.cur;
    while (c.look > 0) {
        bool due = DeflateStep(s, c);
        bool mustReturn = FlushIfDue(s, due, c.pos);
        ++c.pos;
        if (mustReturn) {
            s.cur = c;
            return;
        }
        if (c.look < MIN_LOOKAHEAD && !s.endOfInput) {
            s.cur = c;
            if (!FillLookahead(s)) {
                return;
            }
            c = s.cur;
        }
    }
    if (c.pending) {
        TallyLiteral(s, c.pos, s.window[c.pos - 1]);
        c.pending = false;
    }
    s.cur = c;
    FlushBlock(s, true);
    s.finalDone = true;
}

// ------------------------------------------------------------ stream start
// The stream opens with 2 to 5 bits that carry nothing: a 2-bit count n and
// n random bits; with the debug switch set, two 0 bits.
void SendPrefix(LzhComprState &s)
{
    BitWriter w{0, 0, nullptr};
    if (g_cs_debug == 0) {
        int n = CsThreadRand() & 3;
        w.Put(static_cast<std::uint32_t>(n), PREFIX_COUNT_BITS);
        if (n != 0) {
            w.Put(static_cast<std::uint32_t>(CsThreadRand() & ((1 << n) - 1)), n);
        }
    } else {
        w.Put(0, PREFIX_COUNT_BITS);
    }
    s.bitBuf = w.buf;
    s.bitCount = w.count;
}

int LevelOf(CsOption option)
{
    int level = option >> CS_OPT_LEVEL_SHIFT;
    return level >= 1 && level <= MAX_LEVEL ? level : DEFAULT_LEVEL;
}

// The match search reads past the stream's last byte only near the end.
// Before a slide, those reads land on window bytes no fill reaches, which
// are cleared here; after one (the stream fills the whole window), they
// land on bytes of this stream or on the padding, also cleared here.  So
// the output depends on this stream alone, as with a wholly cleared window.
void ClearReadsPastEnd(LzhComprState &s)
{
    unsigned end = std::min(static_cast<unsigned>(s.streamLen), WINDOW_SIZE);
    std::memset(s.window + end, 0, MAX_MATCH);
    std::memset(s.window + WINDOW_SIZE, 0, WINDOW_PAD);
}

// Sets up a new stream and writes its header; 0 or a negative result.
int StartStream(LzhComprState &s, int streamLen, CsOption option)
{
    if (s.outLen < CS_HEAD_SIZE) {
        return CS_RC_OUTPUT_TOO_SMALL;
    }
    if (streamLen < 0) {
        return CS_RC_BAD_STREAM_LENGTH;
    }
    s.level = LevelOf(option);
    s.config = CONFIG_TAB[s.level];
    auto versionAlgo = static_cast<unsigned char>((option & CS_OPT_BLOCK_CRC) | CS_HEAD_LZH);
    CsRSetHead(s.out, streamLen, versionAlgo, static_cast<unsigned char>(s.level));
    s.streamLen = streamLen;
    s.outPos = CS_HEAD_SIZE;
    s.ovfLen = 0;
    SendPrefix(s);
    InitBlock(s);
    std::fill(std::begin(s.head), std::end(s.head), 0);
    ClearReadsPastEnd(s);
    s.cur = {};
    s.cur.matchLen = MIN_MATCH - 1;
    s.blockStart = 0;
    s.endOfInput = false;
    s.inputNeeded = false;
    s.finalDone = false;
    s.hashPrimed = false;
    return 0;
}

CsReturnCode FinishCall(LzhComprState &s, int *read, int *written)
{
    *read = s.inPos;
    *written = s.outPos;
    s.consumed += s.inPos;
    if (s.ovfLen > 0) {
        return CS_RC_OUTPUT_FULL;
    }
    return s.consumed < s.streamLen ? CS_RC_NEED_INPUT : CS_RC_END_OF_STREAM;
}

}  // namespace

CsReturnCode CsRComprLZH(CsWorkArea *wa, int streamLen, const unsigned char *in, int inLen,
                         unsigned char *out, int outLen, CsOption option, int *read,
                         int *written)
{
    LzhComprState &s = *CsAlgoState<LzhComprState>(wa);
    // Negative lengths are taken as no input and no output space.
    s.in = in;
    s.out = out;
    s.outLen = std::max(outLen, 0);
    s.inPos = 0;
    s.outPos = 0;
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        s.consumed = 0;
        int rc = StartStream(s, streamLen, option);
        if (rc < 0) {
            *read = 0;
            *written = 0;
            return rc;
        }
    }
    s.inLen = std::clamp(inLen, 0, s.streamLen - s.consumed);
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        if (outLen == CS_HEAD_SIZE) {    // header only
            *read = 0;
            *written = CS_HEAD_SIZE;
            return CS_RC_OUTPUT_FULL;
        }
    } else if (s.ovfLen > 0) {
        // Waiting bytes go first; when they fill the output, nothing else runs.
        bool fills = s.ovfLen >= s.outLen;
        DeliverOverflow(s);
        if (fills) {
            *read = 0;
            *written = s.outPos;
            return CS_RC_OUTPUT_FULL;
        }
    }
    if (!s.finalDone) {
        Deflate(s);
    }
    return FinishCall(s, read, written);
}

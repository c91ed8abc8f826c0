// LZH compressor internals: constants and the state shared by its stages.
//
// The match finder (lzhmatch.cpp) runs lazy LZ77 over a 16 KiB history and
// tallies literals and matches into the open block.  The block writer
// (lzhblock.cpp) has the tree builder (lzhtree.cpp) make the block's Huffman
// codes and sends the block in the bit format of RFC 1951 through the
// overflow area to the caller's output.  lzhcompr.cpp starts streams and
// runs the calls.  All state lives in the handle's work area.
#ifndef CS_LZHCOMPR_INTERNAL_H
#define CS_LZHCOMPR_INTERNAL_H

#include <cstdint>

#include "cs/lzhcodes.h"

namespace lzh_compr {

// ------------------------------------------------------------------ constants
constexpr unsigned MIN_MATCH = LZH_MIN_MATCH;
constexpr unsigned MAX_MATCH = LZH_MAX_MATCH;
constexpr unsigned WSIZE = 16384;           // history
constexpr unsigned WINDOW_SIZE = 2 * WSIZE; // history and lookahead
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD; // farthest candidate searched
// At the end of a stream the match search reads up to MAX_MATCH bytes past
// the last valid one (in 8-byte steps); the padding keeps those reads inside
// the window once it is full.
constexpr unsigned WINDOW_PAD = 512;
static_assert(WINDOW_PAD >= MAX_MATCH);

constexpr unsigned HASH_SIZE = 16384;

constexpr int LIT_BUFSIZE = 16384;

constexpr int LITERALS = LZH_LITERALS;
constexpr int END_BLOCK = LZH_END_BLOCK;
constexpr int LENGTH_CODES = LZH_LENGTH_CODES;
constexpr int L_CODES = LZH_LIT_CODES_MAX; // 286
constexpr int D_CODES = LZH_DIST_CODES_MAX;
constexpr int BL_CODES = LZH_CLEN_CODES;
constexpr int HEAP_SIZE = 2 * L_CODES + 1; // 573
constexpr int MAX_BITS = LZH_MAX_BITS;

constexpr int OVERFLOW_SIZE = 0x1E000; // holds the largest block

struct LevelConfig {
    unsigned good;  // previous match this long: search a quarter of the chain
    unsigned lazy;  // search only while the previous match is shorter
    unsigned chain; // candidates examined per search
};

// A tree node: frequency, replaced by the code once the tree is built; and
// the parent node while building, replaced by the code length.
struct CtData {
    std::uint16_t fc;
    std::uint16_t dl;
};

// ---------------------------------------------------------------- the state
// Where the match search stands.  The main loop works on a copy in locals,
// which the compiler can keep in registers (the byte stores of the tallies
// could alias the state), and writes it back before anything else reads it.
struct Cursor {
    unsigned pos;  // current position
    unsigned look; // valid bytes from pos on
    unsigned matchStart;
    unsigned matchLen;
    unsigned prevLen;
    unsigned hash;
    bool pending; // the byte before pos waits to be tallied
};

struct LzhComprState {
    // Stream and call bookkeeping.
    int streamLen;
    int consumed;     // bytes consumed in earlier calls
    int inPos;        // bytes consumed in this call
    int outPos;       // output position in the caller's output
    int ovfLen;       // bytes waiting in the overflow area
    bool hashPrimed;  // the running hash holds the stream's first two bytes
    bool endOfInput;  // all stream bytes consumed
    bool inputNeeded; // this call's input is used up
    bool finalDone;   // the final block has been produced
    int level;
    LevelConfig config;
    const unsigned char *in;
    int inLen;
    unsigned char *out;
    int outLen;

    // Window and match state.
    Cursor cur;
    long blockStart; // where the block's input began (negative after slides)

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
    std::uint64_t pq[L_CODES + 1]; // the builder's priority queue, from index 1
    int heap[HEAP_SIZE];           // the nodes from heapMax on, as the builder took them
    int heapMax;
    std::uint16_t blCount[MAX_BITS + 1];
    long dynCost;    // bits of the open block with dynamic trees
    long staticCost; // bits of the open block with the static trees

    // Bits not yet written: fewer than 16 between blocks.
    std::uint64_t bitBuf;
    int bitCount;

    std::uint16_t head[HASH_SIZE];
    std::uint16_t chain[WSIZE];
    unsigned char window[WINDOW_SIZE + WINDOW_PAD];
    unsigned char ovf[OVERFLOW_SIZE];
};

} // namespace lzh_compr

#endif

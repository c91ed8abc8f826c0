// LZH compressor, match finder.
#include "cs/lzhmatch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "cs/lzhblock.h"

namespace lzh_compr {

namespace {

constexpr unsigned TOO_FAR = 4096; // a 3-byte match farther is dropped
constexpr unsigned HASH_SHIFT = 5;
constexpr unsigned HASH_MASK = HASH_SIZE - 1;
constexpr unsigned CHAIN_MASK = WSIZE - 1;

// ------------------------------------------------------------- the window
// Moves the upper half of the window down and rebases the hash tables;
// positions that fall out of the history become 0 (none).
void SlideWindow(LzhComprState &s) {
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

void FillWindow(LzhComprState &s) {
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
inline bool FillLookahead(LzhComprState &s) {
    while (s.cur.look < MIN_LOOKAHEAD && !s.endOfInput) {
        FillWindow(s);
        if (s.inputNeeded) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------- match finding
inline std::uint16_t Load16(const unsigned char *p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t Load64(const unsigned char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Number of equal bytes at a and b, at most MAX_MATCH - 2.
inline unsigned CommonLength(const unsigned char *a, const unsigned char *b) {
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
inline Match LongestMatch(const LzhComprState &s, const Cursor &c, unsigned cur) {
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
inline unsigned InsertString(LzhComprState &s, unsigned &hash, unsigned pos) {
    hash = ((hash << HASH_SHIFT) ^ s.window[pos + 2]) & HASH_MASK;
    unsigned head = s.head[hash];
    s.chain[pos & CHAIN_MASK] = static_cast<std::uint16_t>(head);
    s.head[hash] = static_cast<std::uint16_t>(pos);
    return head;
}

// ---------------------------------------------------------- the main loop
// Flushes a non-final block when a tally at pos asked for it; true when the
// flush left bytes waiting, so the call must return.
bool FlushIfDue(LzhComprState &s, bool due, unsigned pos) {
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
inline bool DeflateStep(LzhComprState &s, Cursor &c) {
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

// The match search reads past the stream's last byte only near the end.
// Before a slide, those reads land on window bytes no fill reaches, which
// are cleared here; after one (the stream fills the whole window), they
// land on bytes of this stream or on the padding, also cleared here.  So
// the output depends on this stream alone, as with a wholly cleared window.
void ClearReadsPastEnd(LzhComprState &s) {
    unsigned end = std::min(static_cast<unsigned>(s.streamLen), WINDOW_SIZE);
    std::memset(s.window + end, 0, MAX_MATCH);
    std::memset(s.window + WINDOW_SIZE, 0, WINDOW_PAD);
}

} // namespace

void ResetMatcher(LzhComprState &s) {
    std::fill(std::begin(s.head), std::end(s.head), 0);
    ClearReadsPastEnd(s);
    s.cur = {};
    s.cur.matchLen = MIN_MATCH - 1;
    s.blockStart = 0;
    s.endOfInput = false;
    s.inputNeeded = false;
    s.finalDone = false;
    s.hashPrimed = false;
}

void Deflate(LzhComprState &s) {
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

} // namespace lzh_compr

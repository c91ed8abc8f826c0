// LZH compressor, block writer (internal): tallies the literals and matches
// of the match finder into the open block and sends a block, with dynamic or
// static codes, whichever is shorter, as LSB-first bits through the
// overflow area into the caller's output.
#ifndef CS_LZHBLOCK_H
#define CS_LZHBLOCK_H

#include <array>
#include <cstdint>
#include <cstring>

#include "cs/lzhcompr_internal.h"

namespace lzh_compr {

constexpr int MAX_TALLY = LIT_BUFSIZE - 1; // entries per block
constexpr int MAX_DISTANCES = LIT_BUFSIZE; // matches per block
constexpr int TALLY_CHECK_MASK = 0xFFF;    // levels above 2 weigh a flush every 4096 entries
constexpr int TALLY_CHECK_MIN_LEVEL = 3;

// ------------------------------------------------------------- code tables
struct CodeTables {
    std::array<std::uint8_t, 256> lengthCode{}; // match length - 3 -> length code
    std::array<std::uint8_t, 512> distCode{};   // see DistCode
    std::array<int, LENGTH_CODES> baseLength{}; // first length - 3 of each code
    std::array<int, D_CODES> baseDist{};        // first distance - 1 of each code
};

constexpr CodeTables MakeCodeTables() {
    CodeTables t;
    for (int code = 0; code < LENGTH_CODES; ++code) {
        t.baseLength[code] = LZH_LEN_BASE[code] - static_cast<int>(MIN_MATCH);
        for (int n = 0; n < (1 << LZH_LEN_EXTRA[code]); ++n) {
            // Length 258 could also be coded as 227 + 31; code 28, the
            // last one written, takes it.
            t.lengthCode[t.baseLength[code] + n] = static_cast<std::uint8_t>(code);
        }
    }
    for (int code = 0; code < D_CODES; ++code) {
        t.baseDist[code] = LZH_DIST_BASE[code] - 1;
        for (int n = 0; n < (1 << LZH_DIST_EXTRA[code]); ++n) {
            int dist = t.baseDist[code] + n;
            t.distCode[dist < 256 ? dist : 256 + (dist >> 7)] = static_cast<std::uint8_t>(code);
        }
    }
    return t;
}

inline constexpr CodeTables TABLES = MakeCodeTables();

// Distance code of (distance - 1): small distances directly, larger ones
// by their value >> 7 in the upper half of the table.
inline unsigned DistCode(unsigned dist) {
    return dist < 256 ? TABLES.distCode[dist] : TABLES.distCode[256 + (dist >> 7)];
}

// ------------------------------------------------------------------- bits
// LSB-first bit writer into a byte buffer; v must fit in n bits, n <= 32.
struct BitWriter {
    std::uint64_t buf;
    int count;
    unsigned char *p;

    void Put(std::uint32_t v, int n) {
        buf |= static_cast<std::uint64_t>(v) << count;
        count += n;
        if (count >= 32) {
            auto word = static_cast<std::uint32_t>(buf);
            unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                      static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
            std::memcpy(p, bytes, sizeof bytes);
            p += 4;
            buf >>= 32;
            count -= 32;
        }
    }

    void PutByte(unsigned b) { *p++ = static_cast<unsigned char>(b); }

    // Writes whole 16-bit units, so that fewer than 16 bits stay behind.
    void EmitWords() {
        while (count >= 16) {
            PutByte(static_cast<unsigned>(buf));
            PutByte(static_cast<unsigned>(buf >> 8));
            buf >>= 16;
            count -= 16;
        }
    }

    // Pads the bits to a whole byte and writes them.
    void Windup() {
        EmitWords();
        for (; count > 0; count -= 8) {
            PutByte(static_cast<unsigned>(buf));
            buf >>= 8;
        }
        count = 0;
        buf = 0;
    }

    void SendCode(int c, const CtData *tree) { Put(tree[c].fc, tree[c].dl); }
};

// ------------------------------------------------------------------ tally
// Empties the open block: no tallies, frequencies and costs 0.
void InitBlock(LzhComprState &s);

// Levels above 2 end a block early, every 4096 entries, when it is mostly
// literals and its estimated coding is under half its input.
bool EarlyFlushDue(const LzhComprState &s, unsigned pos);

// True when the block should be flushed after this entry, made at pos.
inline bool TallyFlushDue(const LzhComprState &s, unsigned pos) {
    if (s.level >= TALLY_CHECK_MIN_LEVEL && (s.lastLit & TALLY_CHECK_MASK) == 0 && EarlyFlushDue(s, pos)) {
        return true;
    }
    return s.lastLit == MAX_TALLY || s.lastDist == MAX_DISTANCES;
}

inline bool TallyLiteral(LzhComprState &s, unsigned pos, unsigned c) {
    s.litBuf[s.lastLit] = static_cast<std::uint8_t>(c);
    s.distBuf[s.lastLit++] = 0;
    ++s.dynLTree[c].fc;
    return TallyFlushDue(s, pos);
}

inline bool TallyMatch(LzhComprState &s, unsigned pos, unsigned dist, unsigned lc) {
    s.litBuf[s.lastLit] = static_cast<std::uint8_t>(lc);
    s.distBuf[s.lastLit++] = static_cast<std::uint16_t>(dist);
    ++s.dynLTree[TABLES.lengthCode[lc] + LITERALS + 1].fc;
    ++s.dynDTree[DistCode(dist - 1)].fc;
    ++s.lastDist;
    return TallyFlushDue(s, pos);
}

// ------------------------------------------------------------- flushing
// Sends the open block (the final one padded to a byte and followed by
// 0x00), empties it and delivers what fits of it to the caller's output.
void FlushBlock(LzhComprState &s, bool final);

// Hands the bytes of the overflow area to the caller's output while it has
// room; the rest stays at the front of the area.
void DeliverOverflow(LzhComprState &s);

} // namespace lzh_compr

#endif

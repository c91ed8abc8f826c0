// Huffman decoding tables of the LZH decoder.
//
// A table decodes the canonical prefix code given by a list of code lengths
// (RFC 1951, codes sent from their first bit on, that is bit-reversed).  The
// first lookup takes `rootBits` bits of the stream; codes longer than that
// continue in sub-tables that the root entry links to.  An entry says what
// the code stands for: a literal byte, the end of a block, a base length or
// distance with its count of extra bits, or an invalid code.
//
// BuildHufTree refuses unusable lengths with -52 (a length above 16, all
// lengths 0, an over-subscribed set, an incomplete set the rule does not
// allow, a symbol beyond the base tables) and -53 when the entries do not fit
// the table's capacity.
#ifndef CS_LZHTABLE_H
#define CS_LZHTABLE_H

#include <cstdint>

#include "cs/lzhcodes.h"

// Entry kinds.  Values up to HUF_OP_EXTRA_MAX are a base value followed by
// that many extra bits; a sub-table link carries its index width in the low
// four bits.
constexpr std::uint8_t HUF_OP_EXTRA_MAX = 13;
constexpr std::uint8_t HUF_OP_SUB = 0x10;
constexpr std::uint8_t HUF_OP_SUB_WIDTH = 0x0F;
constexpr std::uint8_t HUF_OP_END = 0x20;
constexpr std::uint8_t HUF_OP_LIT = 0x40;
constexpr std::uint8_t HUF_OP_BAD = 0x80;

struct HufEntry {
    std::uint8_t op;   // kind, see HUF_OP_*
    std::uint8_t bits; // stream bits the entry consumes at its level
    std::uint16_t val; // literal, base value, or offset of the sub-table
};

// Which incomplete code sets a table accepts.
enum class HufRule {
    Complete,         // none: every code space must be filled
    CompleteOrSingle, // also a set of exactly one used code (RFC 1951 distances)
    Any,              // every set (the fixed distance code has 30 of 32 codes)
};

// The symbols of an alphabet: below `plain` a symbol is a literal byte (or,
// from 256 on, the end of a block); symbol plain + i has base[i] and extra[i].
struct HufAlphabet {
    int plain;
    const std::uint16_t *base;
    const std::uint8_t *extra;
    int count;
};

// Largest tables needed: a complete literal/length code (root 9, codes up to
// 15 bits) needs at most 852 entries, a distance code (root 6) 592, and the
// code-length code (root 7, codes up to 7 bits) 128.
constexpr int HUF_LIT_CAPACITY = 1024;
constexpr int HUF_DIST_CAPACITY = 1024;
constexpr int HUF_CLEN_CAPACITY = 128;

template <int Capacity> struct HufTable {
    std::uint8_t rootBits; // width of the first lookup
    std::uint8_t needBits; // bits a decoder waits for before a first lookup
    HufEntry e[Capacity];
};

using HufLitTable = HufTable<HUF_LIT_CAPACITY>;
using HufDistTable = HufTable<HUF_DIST_CAPACITY>;
using HufClenTable = HufTable<HUF_CLEN_CAPACITY>;

// Builds a table for n code lengths.  rootBits is the wanted first-lookup
// width; it is narrowed to the longest and widened to the shortest length in
// use.  needBits of the result is that width.  0 on success, else -52/-53.
int BuildHufTree(const std::uint8_t *lens, int n, const HufAlphabet &alpha, int rootBits, HufRule rule, HufEntry *table,
                 int capacity, std::uint8_t &rootOut);

// The LZH alphabets with their RFC 1951 base and extra-bits tables.
int BuildLitLenTable(const std::uint8_t *lens, int n, HufLitTable &t);
int BuildDistTable(const std::uint8_t *lens, int n, HufDistTable &t);
int BuildClenTable(const std::uint8_t *lens, HufClenTable &t);

// Tables of the fixed codes, built once.  The literal/length table decodes
// every code with one 9-bit lookup but waits for 7 bits only, as wide as
// its shortest code.
const HufLitTable &FixedLitTable();
const HufDistTable &FixedDistTable();

#endif

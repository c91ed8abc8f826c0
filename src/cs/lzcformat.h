// Code format of LZC streams, shared by compressor and decoder (internal).
//
// After the 8-byte stream header (whose byte 7 holds the maximum code width
// in bits 0-4 and the block-mode flag 0x80) come LZW codes packed low bits
// first in groups of w bytes, eight codes of w bits each.  Codes 0-255 are
// bytes, 256 clears the table in block mode, new strings start at 257.
#ifndef CS_LZCFORMAT_H
#define CS_LZCFORMAT_H

constexpr int LZC_INIT_BITS = 9;
constexpr int LZC_MAX_BITS = 14;   // widest code the decoder takes
constexpr int LZC_COMPR_BITS = 13; // the width the compressor writes
constexpr int LZC_CLEAR = 256;
constexpr int LZC_FIRST = 257;
constexpr int LZC_GROUP_CODES = 8; // codes per group: a group is w bytes
constexpr unsigned char LZC_BLOCK_MODE = 0x80;
constexpr unsigned char LZC_WIDTH_MASK = 0x1F;

// Largest code of width w.
constexpr int LzcMaxCode(int w) { return (1 << w) - 1; }

#endif

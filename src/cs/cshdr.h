// Byte layout of the 8-byte stream header (internal; shared by both directions).
//
// Bytes 0-3: uncompressed length, little-endian, written from a non-negative
// int (a length with bit 31 set reads back negative and is refused).  Byte 4:
// version in the high nibble, algorithm bits in the low nibble.  Bytes 5-6:
// the magic.  Byte 7: LZH level, or LZC code width and block-mode flag.
// The public accessors (CsRGetLen, CsRSetHead, ...) are declared in cslib.h.
#ifndef CS_CSHDR_H
#define CS_CSHDR_H

constexpr int CS_HEAD_VERSION_ALGO = 4;
constexpr int CS_HEAD_MAGIC_0 = 5;
constexpr int CS_HEAD_MAGIC_1 = 6;
constexpr int CS_HEAD_LEVEL = 7;

constexpr unsigned char CS_MAGIC_0 = 0x1F;
constexpr unsigned char CS_MAGIC_1 = 0x9D;

// Byte 4 as the compressors write it (before the block-CRC bit is added).
constexpr unsigned char CS_HEAD_LZH = (1 << 4) | 2;
constexpr unsigned char CS_HEAD_LZC = (1 << 4) | 1;

// True when bytes 5 and 6 hold the magic.
bool CsHeadMagicOk(const unsigned char *head);

#endif

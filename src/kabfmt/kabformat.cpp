// The byte layout of format version 2: tags, integers and the entry header.
#include "kabfmt/kabformat.h"

// Turns tags, integers and entry headers into archive bytes and back. Encoding and decoding go
// through the same offset constants and the same pair of integer helpers, so a field's width must
// change in both at once. Lengths are not checked here: the caller provides two bytes for a tag
// and kEntryHeaderSize bytes for a header.
bool IsTag(const unsigned char *raw, const char *tag) { return raw[0] == tag[0] && raw[1] == tag[1]; }

bool IsBlockTag(const unsigned char *raw) {
    return IsTag(raw, kTagCompressed) || IsTag(raw, kTagCompressedLast) || IsTag(raw, kTagStored) ||
           IsTag(raw, kTagStoredLast);
}

bool IsLastBlockTag(const unsigned char *raw) { return IsTag(raw, kTagCompressedLast) || IsTag(raw, kTagStoredLast); }

bool IsCompressedBlockTag(const unsigned char *raw) {
    return IsTag(raw, kTagCompressed) || IsTag(raw, kTagCompressedLast);
}

const char *BlockTag(bool compressed, bool last) {
    if (compressed)
        return last ? kTagCompressedLast : kTagCompressed;
    return last ? kTagStoredLast : kTagStored;
}

// Writes the lowest byte first and drops what lies above `bytes`: 0x0102 in two bytes becomes 02
// 01. `bytes` may be at most 8, as a shift by 64 bits is undefined.
void PutLittleEndian(unsigned char *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLittleEndian(const unsigned char *in, int bytes) {
    uint64_t value = 0;
    // Starts at the highest byte, so that each shift makes room for the next lower one: 02 01
    // gives 0x01, then 0x0102.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

double EntryHeader::SizeAsDouble() const {
    // A highSize of 1 with a size of 5 gives 4294967301.
    return static_cast<double>(highSize) * 4294967296.0 + static_cast<double>(size);
}

int64_t EntryHeader::TotalSize() const {
    const double total = SizeAsDouble();
    // A hostile high word can push the sum past what a signed 64-bit count
    // holds; such an entry reads until the archive ends, so saturate rather
    // than convert out of range.
    if (total >= 9223372036854775808.0)
        return INT64_MAX;
    // A negative sum passes the test above and is returned negative.
    return static_cast<int64_t>(total);
}

// Fields go out as they stand, so nameLength must already hold its on-disk meaning; `spare` is
// left out.
void EncodeEntryHeader(const EntryHeader &header, unsigned char *raw) {
    raw[0] = static_cast<unsigned char>(header.tag[0]);
    raw[1] = static_cast<unsigned char>(header.tag[1]);
    PutLittleEndian(raw + kOffsetMode, header.mode, 4);
    PutLittleEndian(raw + kOffsetSize, static_cast<uint64_t>(header.size), 8);
    PutLittleEndian(raw + kOffsetHighSize, header.highSize, 4);
    PutLittleEndian(raw + kOffsetMtime, static_cast<uint64_t>(header.mtime), 8);
    PutLittleEndian(raw + kOffsetReserved, header.reserved, 4);
    PutLittleEndian(raw + kOffsetAccessLength, header.accessLength, 2);
    PutLittleEndian(raw + kOffsetNameLength, header.nameLength, 2);
}

// Fills the fields without judging them; `spare` keeps the value it had.
void DecodeEntryHeader(const unsigned char *raw, EntryHeader &header) {
    header.tag[0] = static_cast<char>(raw[0]);
    header.tag[1] = static_cast<char>(raw[1]);
    header.mode = static_cast<uint32_t>(GetLittleEndian(raw + kOffsetMode, 4));
    // The cast keeps the bit pattern, so a size written as negative comes back negative.
    header.size = static_cast<int64_t>(GetLittleEndian(raw + kOffsetSize, 8));
    header.highSize = static_cast<uint32_t>(GetLittleEndian(raw + kOffsetHighSize, 4));
    header.mtime = static_cast<int64_t>(GetLittleEndian(raw + kOffsetMtime, 8));
    header.reserved = static_cast<uint32_t>(GetLittleEndian(raw + kOffsetReserved, 4));
    header.accessLength = static_cast<uint16_t>(GetLittleEndian(raw + kOffsetAccessLength, 2));
    header.nameLength = static_cast<uint16_t>(GetLittleEndian(raw + kOffsetNameLength, 2));
}

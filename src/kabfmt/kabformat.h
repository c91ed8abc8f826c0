// The bytes of an archive of format version 2, in one place.
//
// An archive is the 8-byte header (magic "KAB ", version "2.01"; "2.00" is
// read too) followed by entries.  An entry is a 34-byte header, the UTF-8
// name with its NUL, the access information and, for a file, data blocks:
// a 2-byte tag, a 4-byte payload length and the payload, the last block
// followed by the CRC-32 of the raw data.  Every integer is little-endian
// and is assembled byte by byte, whatever the host's byte order.
#pragma once
#include <cstddef>
#include <cstdint>

// Archive header.
inline constexpr std::size_t kArchiveHeaderSize = 8;
inline constexpr std::size_t kMagicSize = 4;
inline constexpr std::size_t kVersionSize = 4;
inline constexpr char kArchiveMagic[kMagicSize] = {'K', 'A', 'B', ' '};
// The magic of backup archives of another platform: recognised, refused.
inline constexpr char kBackupMagic[kMagicSize] = {'K', 'A', 'B', '\0'};
inline constexpr char kVersion200[kVersionSize] = {'2', '.', '0', '0'};
inline constexpr char kVersion201[kVersionSize] = {'2', '.', '0', '1'};

// Two-character tags: entries, then data blocks.
inline constexpr char kTagFile[] = "RG";
inline constexpr char kTagDirectory[] = "DR";
inline constexpr char kTagLink[] = "LK";
inline constexpr char kTagOldLink[] = "SC";  // read as a link
inline constexpr char kTagManifest[] = "SM"; // read as a file
inline constexpr char kTagCompressed[] = "DA";
inline constexpr char kTagCompressedLast[] = "ED";
inline constexpr char kTagStored[] = "UD";
inline constexpr char kTagStoredLast[] = "UE";
inline constexpr std::size_t kTagSize = 2;

bool IsTag(const unsigned char *raw, const char *tag);
bool IsBlockTag(const unsigned char *raw);
// "ED" and "UE": the block is followed by the entry's CRC.
bool IsLastBlockTag(const unsigned char *raw);
bool IsCompressedBlockTag(const unsigned char *raw);
// The tag of a block: compressed or stored, last or not.
const char *BlockTag(bool compressed, bool last);

// Entry header: field offsets within its 34 bytes.
inline constexpr std::size_t kEntryHeaderSize = 34;
inline constexpr std::size_t kOffsetMode = 2;
inline constexpr std::size_t kOffsetSize = 6;
inline constexpr std::size_t kOffsetHighSize = 14;
inline constexpr std::size_t kOffsetMtime = 18;
inline constexpr std::size_t kOffsetReserved = 26;
inline constexpr std::size_t kOffsetAccessLength = 30;
inline constexpr std::size_t kOffsetNameLength = 32;
// The longest name field a reader takes, its NUL included.
inline constexpr std::size_t kMaxEntryName = 4352;

// Data blocks: tag and length, the CRC behind the last one, raw bytes per
// block ("2.01"), raw bytes per stream ("2.00"), largest payload read.
inline constexpr std::size_t kBlockLengthSize = 4;
inline constexpr std::size_t kBlockHeaderSize = kTagSize + kBlockLengthSize;
inline constexpr std::size_t kCrcSize = 4;
inline constexpr int kBlockSize = 0x10000;
inline constexpr uint32_t kStreamSpan200 = 0x40000000;
inline constexpr int kReadLimit = 0x20000;

// Mode bits (the POSIX st_mode layout).
inline constexpr uint32_t kModeTypeMask = 0xF000;
inline constexpr uint32_t kModeRegular = 0x8000;
inline constexpr uint32_t kModeDirectory = 0x4000;
inline constexpr uint32_t kModeLink = 0xA000;
inline constexpr uint32_t kModePermissions = 07777;

struct EntryHeader {
    char tag[2] = {0, 0};
    uint32_t mode = 0;
    int64_t size = 0;
    uint32_t highSize = 0; // units of 2^32 bytes added to size
    int64_t mtime = 0;     // seconds since 1970 UTC
    uint32_t spare = 0;    // not stored in the archive
    uint32_t reserved = 0; // stored, written as 0, read and ignored
    uint16_t accessLength = 0;
    // Writing: the length of the stored name in the process code page;
    // on disk: the UTF-8 length with its NUL.
    uint16_t nameLength = 0;

    bool IsDirectory() const { return (mode & kModeTypeMask) == kModeDirectory; }
    bool IsLink() const { return (mode & kModeTypeMask) == kModeLink; }
    bool HasTag(const char *two) const { return tag[0] == two[0] && tag[1] == two[1]; }
    // high × 2^32 + size, the way every reader computes it: in double
    // precision (exact below 2^53).
    double SizeAsDouble() const;
    // The same truncated to a signed 64-bit count, saturating.
    int64_t TotalSize() const;
    void SetTag(const char *two) {
        tag[0] = two[0];
        tag[1] = two[1];
    }
};

void PutLittleEndian(unsigned char *out, uint64_t value, int bytes);
uint64_t GetLittleEndian(const unsigned char *in, int bytes);

// The 34 header bytes, and back.
void EncodeEntryHeader(const EntryHeader &header, unsigned char *raw);
void DecodeEntryHeader(const unsigned char *raw, EntryHeader &header);

// An independent reader and writer of QORKAB archives of format version 2,
// for the tests only: whole-program tests check the program's archives with
// ParseArchive and build good and hostile archives with ArchiveWriter.  It is
// written from the archive's byte layout alone; zlib decodes and encodes the
// LZH payloads (a raw deflate body behind an 8-byte stream header and 2 to 5
// prefix bits, closed by one 0x00 byte).
//
// Byte strings are std::string throughout, as ScratchDir reads and writes them.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kabfmt {

inline constexpr std::string_view kVersion200 = "2.00";
inline constexpr std::string_view kVersion201 = "2.01";
inline constexpr std::size_t kPieceSize = 65536;          // raw bytes per block in "2.01"
inline constexpr std::uint64_t kStreamSpan200 = 1u << 30; // raw bytes per stream in "2.00"
inline constexpr std::size_t kMaxPayload = 131072;        // largest block payload a reader takes
inline constexpr std::size_t kMaxNameLength = 4352;       // largest name field, its NUL included
inline constexpr std::int64_t kDefaultMtime = 1765202700; // 2025-12-08 14:05:00 UTC

// The archive's CRC-32: reflected polynomial 0xEDB88320, register starting
// at 0, no final complement ("123456789" gives 0x2DFD2D88).
std::uint32_t ArchiveCrc(std::string_view data);

// `size` bytes of numbered text lines, which compress well.
std::string Compressible(std::size_t size);

// One data block: "DA"/"ED" compressed, "UD"/"UE" stored; "ED"/"UE" last.
struct Block {
    std::string tag;
    std::string payload;
};

// One entry, as read or as it will be written.  The writer writes every
// field as it stands, so a test can set any of them to a hostile value.
struct Entry {
    std::string tag;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    std::uint32_t high = 0; // count of 2^32-byte units added to size
    std::int64_t mtime = 0;
    std::uint32_t reserved = 0;
    std::string access; // access information bytes
    std::string name;   // without its NUL; a link's is "path|target"
    std::vector<Block> blocks;
    std::optional<std::uint32_t> crc; // the CRC stored behind the last block
    std::string data;                 // the entry's raw data
    // Writer only: leave out the name's NUL, or write these length fields
    // instead of the true lengths.
    bool nameNul = true;
    std::optional<std::uint16_t> nameLength;
    std::optional<std::uint16_t> accessLength;

    bool CrcMatches() const { return !crc || *crc == ArchiveCrc(data); }
    std::string LinkPath() const { return name.substr(0, name.find('|')); }
    std::string LinkTarget() const;
};

struct Archive {
    std::string version;
    std::vector<Entry> entries;
};

struct ParseResult {
    Archive archive;
    // Empty when the whole archive is sound; else the first fault, naming
    // where it is ("entry 2 \"d/e\": name is not terminated by a NUL").  The
    // last entry is then the one at fault, filled as far as it was read.
    std::string error;
    bool ok() const { return error.empty(); }
};

// Reads a whole archive strictly: besides what every reader refuses, any
// departure from what the program writes is a fault: data sections that
// do not match the size (blocks of 65,536 raw bytes in "2.01", one stream
// or one stored block per 2^30 bytes in "2.00"), blocks where none belong,
// a stored CRC (even 0) that differs from the data's, a stream whose header
// is not that of LZH level 1-9, whose length is not its piece's, whose
// deflate body holds a stored block (the LZH decoder refuses those), or that
// does not end with exactly one 0x00 byte at the end of a block.  Never
// throws on any input.
ParseResult ParseArchive(std::string_view bytes);

// The ignored prefix that opens an LZH body: a 2-bit count, then that many
// bits of any value.
struct LzhPrefix {
    unsigned count = 0; // 0 to 3
    unsigned value = 0; // below 2^count
};

// A complete LZH stream of the data: header (length, 0x12, 0x1F 0x9D, level
// 2), the prefix, zlib's raw deflate with a 16 KiB window, one 0x00 byte.
// Empty when zlib's body is not one the LZH decoder takes (it chose a stored
// deflate block: the data hardly compress).
std::optional<std::string> LzhCompress(std::string_view data, LzhPrefix prefix = {});

struct Decoded {
    std::string data;
    std::string error; // empty when the stream is sound
};

// Decodes one complete stream as ParseArchive checks a block's payload.
Decoded LzhDecompress(std::string_view stream);

enum class Storage {
    Auto,       // compressed where the stream is usable (in "2.01": and fits 65,536 bytes), else stored
    Compressed, // always compressed; throws std::invalid_argument where zlib's stream is unusable
    Stored,     // always stored
};

struct FileOptions {
    Storage storage = Storage::Auto;
    LzhPrefix prefix;
    // "2.00": payload bytes per block that a stream is cut into (at least
    // 16; the last block keeps at least 2 so the closing 0x00 is not alone).
    std::size_t chunk = kPieceSize;
};

// Builds an archive byte by byte.  The file layout follows the version in
// force when the file is added: "2.00" gives one stream per 2^30 bytes cut
// into blocks of `chunk` bytes, any other version one block per 65,536
// bytes.  The returned entries stay valid; change them at will before
// Serialize.
struct ArchiveWriter {
    std::string magic = "KAB ";
    std::string version{kVersion201};
    std::deque<Entry> entries;

    // "RG", mode 0100644, size and CRC of the data; no blocks when empty.
    Entry &AddFile(std::string name, std::string data, const FileOptions &options = {});
    // "DR", mode 040755, size 4096, no data.
    Entry &AddDirectory(std::string name);
    // "LK", mode 0120777, size 0, name "path|target".
    Entry &AddLink(const std::string &path, const std::string &target);
    // The signed-manifest entry as the signing writer stores it: "RG", mode
    // 0x4180 (the directory type bits with 0600), name "SIGNATURE.SMF",
    // the text as data.
    Entry &AddSignedManifest(std::string text);

    std::string Serialize() const;
};

} // namespace kabfmt

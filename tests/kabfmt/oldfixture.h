// A writer of archives in the older text-header format, for tests only (the
// program never writes them): comment lines, one line per entry, a "#" line,
// then each entry's stored stream.  Streams default to zlib's deflate in the
// LZH layout (tests/support/kabfmt); a test may hand in any stored bytes,
// made by our compressor, by the LZC encoder, or damaged on purpose.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/kabfmt.h"

namespace oldfixture {

inline constexpr int64_t kTime = 1765202700; // 2025-12-08 14:05:00 UTC

struct Entry {
    char type = 'F';
    std::string name;
    unsigned mode = 0644;
    std::string data;
    int64_t time = kTime;
    // The stored stream; by default zlib's LZH stream of data (nothing for
    // a directory or empty data).
    std::optional<std::string> stored;
    // Written as they stand when set: a size or CRC that lies.
    std::optional<uint64_t> size;
    std::optional<uint64_t> crc;
    bool withCrc = true; // false: six fields, no CRC
};

inline Entry File(std::string name, std::string data, unsigned mode = 0644) {
    Entry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.mode = mode;
    return entry;
}

inline Entry Dir(std::string name, unsigned mode = 0755) {
    Entry entry;
    entry.type = 'D';
    entry.name = std::move(name);
    entry.mode = mode;
    return entry;
}

inline std::string LzhStream(const std::string &data) {
    const auto stream = kabfmt::LzhCompress(data);
    if (!stream)
        throw std::invalid_argument("zlib stored these data: use compressible ones");
    return *stream;
}

inline std::string StoredBytes(const Entry &entry) {
    if (entry.stored)
        return *entry.stored;
    return entry.type == 'D' || entry.data.empty() ? std::string() : LzhStream(entry.data);
}

// The old -K option: in pieces of 8192 bytes from stream position 8, every
// byte at a multiple of 10 after the piece's first position is complemented.
inline std::string Protect(std::string stored) {
    constexpr std::size_t kPiece = 8192;
    for (std::size_t start = 8; start < stored.size(); start += kPiece)
        for (std::size_t pos = start + 1; pos < start + kPiece && pos < stored.size(); ++pos)
            if (pos % 10 == 0)
                stored[pos] = static_cast<char>(~stored[pos]);
    return stored;
}

inline std::string EntryLine(const Entry &entry, std::size_t storedSize) {
    char line[8192];
    const unsigned long size = entry.size ? *entry.size : entry.data.size();
    const unsigned long crc = entry.crc ? *entry.crc : kabfmt::ArchiveCrc(entry.data);
    int n = std::snprintf(line, sizeof line, "%c %s %5o %10lu %9lu %10ld", entry.type, entry.name.c_str(), entry.mode,
                          size, static_cast<unsigned long>(storedSize), static_cast<long>(entry.time));
    if (entry.withCrc)
        n += std::snprintf(line + n, sizeof line - n, " %10lu", crc);
    return std::string(line, static_cast<std::size_t>(n)) + "\n";
}

// The whole archive; protect applies the -K complement to every stream.
inline std::string Build(const std::vector<Entry> &entries, bool protect = false) {
    std::string header = "# archive of the old format\n";
    std::string data;
    for (const Entry &entry : entries) {
        const std::string stored = StoredBytes(entry);
        header += EntryLine(entry, stored.size());
        data += protect ? Protect(stored) : stored;
    }
    return header + "# end of header\n" + data;
}

} // namespace oldfixture

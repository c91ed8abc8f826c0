// CRC-32 handles of the compression library.
//
// The reflected CRC-32 of ISO 3309 / ITU-T V.42 (polynomial 0xEDB88320).
// A handle keeps the register (starting at 0xFFFFFFFF, never inverted while
// running), the position inside the current segment, the segment length and
// the count of all bytes fed.  Segments let a caller stop feeding at fixed
// boundaries.  A null handle (allocation failed) is accepted and ignored.
#ifndef CS_CSCRC32_H
#define CS_CSCRC32_H

#include <array>
#include <cstdint>

struct CsCrc32Handle {
    std::uint32_t crc;    // running register
    std::uint32_t pos;    // position inside the current segment
    std::uint32_t segLen; // segment length
    std::uint32_t count;  // bytes fed in all
};

constexpr std::uint32_t CRC32_INIT = 0xFFFFFFFFu;
constexpr std::uint32_t CRC32_DEFAULT_SEGMENT = 65536;

constexpr std::uint32_t CRC32_POLY = 0xEDB88320u;

// crc32_tab[n]: the register after shifting byte n through eight steps.
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> tab{};
    for (std::uint32_t n = 0; n < tab.size(); ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? CRC32_POLY ^ (c >> 1) : c >> 1;
        }
        tab[n] = c;
    }
    return tab;
}

// Eight tables for updating the register by eight bytes at a time:
// crc32_slices[k][n] is byte n shifted through 8 * (k + 1) steps.
constexpr int CRC32_SLICES = 8;
constexpr std::array<std::array<std::uint32_t, 256>, CRC32_SLICES> MakeCrc32Slices() {
    std::array<std::array<std::uint32_t, 256>, CRC32_SLICES> slices{};
    slices[0] = MakeCrc32Table();
    for (int k = 1; k < CRC32_SLICES; ++k) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = slices[k - 1][n];
            slices[k][n] = (c >> 8) ^ slices[0][c & 0xFF];
        }
    }
    return slices;
}

inline constexpr std::array<std::array<std::uint32_t, 256>, CRC32_SLICES> crc32_slices = MakeCrc32Slices();
inline constexpr const std::array<std::uint32_t, 256> &crc32_tab = crc32_slices[0];

// New handle; a segment length of 0 means 65,536.  Null when memory is short.
CsCrc32Handle *CRC32NewHandle(std::uint32_t segLen);
// Feeds up to len bytes; with stopAtSegment only those that fit before the
// end of the current segment.  Returns the number fed (0 for a null handle).
std::uint32_t CRC32HBuffer(CsCrc32Handle *h, const unsigned char *buf, std::uint32_t len, int stopAtSegment);
// The register updated over the bytes, without inversion at either end;
// the hot path of every archive entry.  Runs the folding kernel when the
// processor has carry-less multiplication, else the table kernel.
std::uint32_t CRC32Buf(std::uint32_t crc, const unsigned char *buf, std::uint32_t len);
// The two kernels behind CRC32Buf, same contract.  The table kernel runs
// anywhere, eight bytes a step; the folding kernel only where
// CRC32FoldSupported() says so.
std::uint32_t CRC32BufTable(std::uint32_t crc, const unsigned char *buf, std::uint32_t len);
std::uint32_t CRC32BufFold(std::uint32_t crc, const unsigned char *buf, std::uint32_t len);
bool CRC32FoldSupported();
// The register over A then B, from the register over A (`crc1`) and the
// register over B from 0 (`crc2`) and B's length: the register is linear,
// so crc1 is carried over len2 zero bytes and crc2 added.  Costs a few
// dozen 32-bit products, whatever the length.
std::uint32_t CRC32Combine(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t len2);
// Frees the handle and returns the finished (inverted) CRC; 0 for null.
std::uint32_t CRC32FreeHandle(CsCrc32Handle *h);

#endif

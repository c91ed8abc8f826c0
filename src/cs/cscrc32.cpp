// CRC-32 handles: reflected CRC-32, polynomial 0xEDB88320, byte-wise table.
#include "cs/cscrc32.h"

#include <algorithm>
#include <cstdlib>

std::uint32_t CRC32Buf(std::uint32_t crc, const unsigned char *buf, std::uint32_t len)
{
    for (std::uint32_t i = 0; i < len; ++i) {
        crc = (crc >> 8) ^ crc32_tab[(crc ^ buf[i]) & 0xFF];
    }
    return crc;
}

CsCrc32Handle *CRC32NewHandle(std::uint32_t segLen)
{
    auto *h = static_cast<CsCrc32Handle *>(std::malloc(sizeof(CsCrc32Handle)));
    if (h != nullptr) {
        *h = CsCrc32Handle{CRC32_INIT, 0, segLen == 0 ? CRC32_DEFAULT_SEGMENT : segLen, 0};
    }
    return h;
}

std::uint32_t CRC32HBuffer(CsCrc32Handle *h, const unsigned char *buf, std::uint32_t len,
                           int stopAtSegment)
{
    if (h == nullptr) {
        return 0;
    }
    if (stopAtSegment != 0) {
        len = std::min(len, h->segLen - h->pos);
    }
    h->crc = CRC32Buf(h->crc, buf, len);
    h->pos = static_cast<std::uint32_t>((static_cast<std::uint64_t>(h->pos) + len) % h->segLen);
    h->count += len;
    return len;
}

std::uint32_t CRC32FreeHandle(CsCrc32Handle *h)
{
    if (h == nullptr) {
        return 0;
    }
    std::uint32_t crc = ~h->crc;
    std::free(h);
    return crc;
}

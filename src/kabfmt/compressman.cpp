// Block buffers and the archive CRC.
#include "kabfmt/compressman.h"

CCompressMan::CCompressMan()
    : m_pBlockBuffer(new unsigned char[kBlockSize + kBlockHeaderSize]),
      m_pDataBuffer(new unsigned char[2 * kBlockSize]) {}

uint32_t CCompressMan::UpdateCrc(uint32_t crc, const unsigned char *data, std::size_t length) {
    // The library takes 32-bit lengths; blocks are far smaller, but a
    // caller's length is not cut short.
    constexpr std::size_t kStep = UINT32_MAX;
    for (; length > kStep; length -= kStep, data += kStep)
        crc = CRC32Buf(crc, data, static_cast<uint32_t>(kStep));
    return CRC32Buf(crc, data, static_cast<uint32_t>(length));
}

// Block buffers and the archive CRC.
#include "kab/compressman.h"

// Both buffers start with indeterminate contents.
CCompressMan::CCompressMan()
    : m_pBlockBuffer(new unsigned char[kBlockSize + kBlockHeaderSize]),
      m_pDataBuffer(new unsigned char[2 * kBlockSize]) {}

// Applies no initial or final inversion, so passing the result back as crc continues the sum over
// the next bytes.
uint32_t CCompressMan::UpdateCrc(uint32_t crc, const unsigned char *data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<uint32_t>(crc_32_tab[(crc ^ data[i]) & 0xFF]) ^ (crc >> 8);
    return crc;
}

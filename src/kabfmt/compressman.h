// The buffers and the CRC shared by writing and reading data blocks.
//
// One CCompressMan lives for a command that writes or reads blocks and is
// reached through CDirEntry::m_pTheCompressor.  Writing: the block buffer
// holds the outgoing block (6 header bytes, then the payload), the data
// buffer the raw piece read from the file.  Reading: the data buffer takes a
// block's payload, the block buffer the decompressed output.
//
// A command that runs on several threads also hangs its helpers here for
// its duration: the writing pipeline of create and append, and the decoder
// ahead of test and extract (none when the command runs on one thread).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cs/cscrc32.h"
#include "kabfmt/kabformat.h"

class CBlockPrefetch;
class CWritePipeline;

class CCompressMan {
  public:
    static constexpr int kBlockSize = ::kBlockSize;             // raw bytes per block
    static constexpr int kReadLimit = ::kReadLimit;             // largest payload a reader takes
    static constexpr int kBlockHeaderSize = ::kBlockHeaderSize; // tag and 4-byte length

    CCompressMan();
    CCompressMan(const CCompressMan &) = delete;
    CCompressMan &operator=(const CCompressMan &) = delete;

    unsigned char *GetBlockBuffer() const { return m_pBlockBuffer.get(); }
    unsigned char *GetDataBuffer() const { return m_pDataBuffer.get(); }
    int GetReadLimit() const { return m_iReadLimit; }
    CBlockPrefetch *GetPrefetch() const { return m_pPrefetch; }
    void SetPrefetch(CBlockPrefetch *prefetch) { m_pPrefetch = prefetch; }
    CWritePipeline *GetWritePipeline() const { return m_pWritePipeline; }
    void SetWritePipeline(CWritePipeline *pipeline) { m_pWritePipeline = pipeline; }

    // The archive CRC: reflected polynomial 0xEDB88320, no complement; start
    // from 0 and carry the result over the data in file order.
    static uint32_t UpdateCrc(uint32_t crc, const unsigned char *data, std::size_t length);

    // The standard reflected CRC-32 table, shared with the compression library.
    static constexpr const std::array<uint32_t, 256> &crc_32_tab = crc32_tab;

  private:
    int m_iReadLimit = kReadLimit;
    std::unique_ptr<unsigned char[]> m_pBlockBuffer;
    std::unique_ptr<unsigned char[]> m_pDataBuffer;
    CBlockPrefetch *m_pPrefetch = nullptr;
    CWritePipeline *m_pWritePipeline = nullptr;
};

// Compression strategies: how a file's data section is written.
//
// The create command sets one strategy for its run (CDirEntry::
// m_pCompressStrategy) and names each object with SetDirectoryEntry before
// AddToArchive.  execute reads the entry's stream in pieces of at most
// 65,536 bytes, never beyond the size its header records, writes one block
// per piece (compressed into one complete LZH stream, or stored where
// compression does not fit 65,536 bytes) and the CRC, and
// counts the bytes stored in the entry's byte count.  Failures throw:
// CReadExcept (entry), CWriteExcept (archive), CDecompExcept (compressor).
#pragma once
#include <cstdint>
#include <string>

class CArchive;
class CDirEntry;
class CWritePipeline;

class ICompressStrategy {
  public:
    virtual ~ICompressStrategy() = default;
    virtual bool execute(CArchive *archive) = 0;
    virtual void SetDirectoryEntry(CDirEntry *entry) = 0;
};

class CNormalCompress : public ICompressStrategy {
  public:
    bool execute(CArchive *archive) override;
    void SetDirectoryEntry(CDirEntry *entry) override { m_pEntry = entry; }
    // Writes the block for the piece of `length` bytes in the data buffer
    // and reads the next piece into it (length := its size); true when the
    // block written was the last.
    bool compress(CArchive *archive, unsigned char *data, unsigned char *block, uint32_t &crc, int64_t &length);

  protected:
    // Reads the next piece, at most the bytes the header still allows,
    // into `data`, which has room for one byte more (the look beyond the
    // recorded size).
    virtual int64_t ReadPiece(unsigned char *data);
    // The bytes the next ReadPiece reads at most.
    int64_t PieceSize() const;
    // Writes the CRC behind the entry's last block.
    void WriteCrc(CArchive *archive, uint32_t crc);
    virtual int CompressOption() const;
    // Feeds the manifest digest with the piece.
    virtual void Digest(const unsigned char *data, int64_t length);

    CDirEntry *m_pEntry = nullptr;
};

// Backup mode of other platforms: reads through the backup operations of
// the stream, which always fail here.
class CBackupCompress : public CNormalCompress {
  public:
    bool execute(CArchive *archive) override;

  protected:
    int64_t ReadPiece(unsigned char *data) override;
    int CompressOption() const override;
    void Digest(const unsigned char *, int64_t) override {}
};

// The normal strategy on several threads: the walk reads each piece and
// feeds CRC and digest as above, and hands the piece to the writing
// pipeline, which compresses it on a worker and writes the block in order.
class CParallelCompress : public CNormalCompress {
  public:
    explicit CParallelCompress(CWritePipeline &pipeline) : m_oPipeline(pipeline) {}
    bool execute(CArchive *archive) override;

  private:
    CWritePipeline &m_oPipeline;
};

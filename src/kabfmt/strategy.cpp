// Compression strategies: one block per piece of at most 65,536 raw bytes,
// each compressed into a stream of its own or stored, then the CRC.
#include "kabfmt/strategy.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "cs/cslib.h"
#include "kabfmt/archive.h"
#include "kabfmt/compressman.h"
#include "kabfmt/direntry.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/writepipe.h"
#include "smf/sntxxmft.h"

namespace {

// The source name the compression library's trace shows for our calls.
constexpr const char kTraceFile[] = "iaxxcmpmn";
// Backup mode: new stream, LZH, default level.
constexpr int kBackupOption = CS_OPT_NEW_STREAM | CS_OPT_LZH;

} // namespace

bool CNormalCompress::execute(CArchive *archive) {
    CCompressMan &man = *CDirEntry::m_pTheCompressor;
    uint32_t crc = 0;
    int64_t length = ReadPiece(man.GetDataBuffer());
    // A file that is empty by now gets no data section; the entry's header
    // is corrected to the bytes stored.
    if (length == 0)
        return true;
    while (!compress(archive, man.GetDataBuffer(), man.GetBlockBuffer(), crc, length)) {
    }
    WriteCrc(archive, crc);
    return true;
}

void CNormalCompress::WriteCrc(CArchive *archive, uint32_t crc) {
    unsigned char bytes[kCrcSize];
    PutLittleEndian(bytes, crc, kCrcSize);
    m_pEntry->WriteToArchive(archive, bytes, kCrcSize);
}

bool CNormalCompress::compress(CArchive *archive, unsigned char *data, unsigned char *block, uint32_t &crc,
                               int64_t &length) {
    const int blockSize = CCompressMan::kBlockSize;
    const int64_t n = length;
    crc = CCompressMan::UpdateCrc(crc, data, static_cast<std::size_t>(std::max<int64_t>(n, 0)));
    Digest(data, n);

    int read = 0;
    int written = 0;
    CsReturnCode rc = -1;
    if (data && block && n >= 0)
        rc = _CsComprEx(static_cast<int>(std::min<int64_t>(n, blockSize)), data, static_cast<int>(n),
                        block + CCompressMan::kBlockHeaderSize, blockSize, CompressOption(), &read, &written,
                        kTraceFile, __LINE__);
    if (rc < 0)
        throw CDecompExcept(m_pEntry->GetName() + " (cslib error " + std::to_string(rc) + ")");

    // A stream that did not end within the block's room does not pay: the
    // piece is stored as it is.
    const bool compressed = rc == CS_RC_END_OF_STREAM;
    uint32_t payload = static_cast<uint32_t>(written);
    if (!compressed) {
        std::memcpy(block + CCompressMan::kBlockHeaderSize, data, static_cast<std::size_t>(n));
        payload = static_cast<uint32_t>(n);
    }
    length = ReadPiece(data);
    const bool last = length == 0;
    const char *tag = BlockTag(compressed, last);
    block[0] = static_cast<unsigned char>(tag[0]);
    block[1] = static_cast<unsigned char>(tag[1]);
    PutLittleEndian(block + kTagSize, payload, kBlockLengthSize);
    m_pEntry->WriteToArchive(archive, block, CCompressMan::kBlockHeaderSize + uint64_t{payload});
    return last;
}

int64_t CNormalCompress::ReadPiece(unsigned char *data) {
    CheckInterrupt();
    // Never beyond the size the header records: a file that grows while it
    // is read must not push data behind the entry that no reader expects.
    // A piece is filled until it is full or a read gives nothing: only the
    // last piece of an entry may be shorter.  The piece that reaches the
    // recorded size asks for one byte more (its room holds it): a regular
    // file gives what it holds up to the count, so a byte beyond tells that
    // the file grew without a read of its own.
    const int64_t stored = m_pEntry->GetByteCount();
    const uint64_t want = static_cast<uint64_t>(PieceSize());
    const bool reachesSize = want > 0 && stored + static_cast<int64_t>(want) == m_pEntry->GetHeader().TotalSize();
    const uint64_t ask = reachesSize ? want + 1 : want;
    uint64_t got = 0;
    while (got < want) {
        uint64_t more = 0;
        if (!m_pEntry->GetStream()->Read(data + got, ask - got, &more))
            throw CReadExcept(m_pEntry->GetName(), m_pEntry->GetStream()->GetLastError());
        if (more == 0)
            break;
        got += more;
    }
    if (reachesSize)
        m_pEntry->NoteByteBeyond(got > want);
    got = std::min(got, want);
    m_pEntry->SetByteCount(stored + static_cast<int64_t>(got));
    return static_cast<int64_t>(got);
}

int64_t CNormalCompress::PieceSize() const {
    // A piece that came out short met the end of the file: its block is the
    // last, even if the file, cut and grown again, holds more by now.
    const int64_t stored = m_pEntry->GetByteCount();
    if (stored % CCompressMan::kBlockSize != 0)
        return 0;
    return std::clamp<int64_t>(m_pEntry->GetHeader().TotalSize() - stored, 0, CCompressMan::kBlockSize);
}

int CNormalCompress::CompressOption() const { return CS_OPT_ARCHIVE_BLOCK; }

void CNormalCompress::Digest(const unsigned char *data, int64_t length) {
    // The result is not looked at: closing the record reports a failed digest.
    if (m_pEntry->DoManifestAPI() && length > 0)
        ManifestUpdateFile(m_pEntry->GetManifestEntry(), data, static_cast<uint64_t>(length));
}

bool CBackupCompress::execute(CArchive *archive) {
    CNormalCompress::execute(archive);
    if (!m_pEntry->GetStream()->BckpDone())
        throw std::runtime_error("backup read not completed");
    m_pEntry->WriteFileSize(archive);
    return true;
}

int64_t CBackupCompress::ReadPiece(unsigned char *data) {
    uint64_t got = 0;
    if (!m_pEntry->GetStream()->BckpRead(data, CCompressMan::kBlockSize, &got))
        throw CReadExcept(m_pEntry->GetName());
    m_pEntry->SetByteCount(m_pEntry->GetByteCount() + static_cast<int64_t>(got));
    return static_cast<int64_t>(got);
}

int CBackupCompress::CompressOption() const { return kBackupOption; }

bool CParallelCompress::execute(CArchive *archive) {
    CWritePipeline::CPiece *piece = m_oPipeline.TakePiece(PieceSize());
    int64_t length = ReadPiece(CWritePipeline::Data(piece));
    if (length == 0) {
        m_oPipeline.GiveBack(piece);
        return true;
    }
    uint32_t crc = 0;
    for (;;) {
        const unsigned char *data = CWritePipeline::Data(piece);
        crc = CCompressMan::UpdateCrc(crc, data, static_cast<std::size_t>(length));
        Digest(data, length);
        // The next piece is taken first: handing this one in must not wait
        // for a block that is not sealed.
        CWritePipeline::CPiece *next = m_oPipeline.TakePiece(PieceSize());
        m_oPipeline.Compress(piece, length, m_pEntry->GetName(), CompressOption());
        // As on one thread, the read of the next piece tells whether this
        // block is the last.
        length = ReadPiece(CWritePipeline::Data(next));
        m_oPipeline.Seal(piece, length == 0);
        if (length == 0) {
            m_oPipeline.GiveBack(next);
            break;
        }
        piece = next;
    }
    WriteCrc(archive, crc);
    return true;
}

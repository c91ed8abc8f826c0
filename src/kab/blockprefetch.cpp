// Decoding ahead: the walk, the slots in flight and the reader's side.
#include "kab/blockprefetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "cs/cslib.h"
#include "kab/kabformat.h"
#include "kab/workers.h"

namespace {

// Blocks in flight per worker: one being decoded, one waiting for it.
constexpr int kSlotsPerWorker = 2;

// Reads exactly count bytes at offset; false when the file ends or fails.
bool ReadAt(int fd, void *buffer, std::size_t count, int64_t offset) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (count > 0) {
        const ssize_t got = pread(fd, bytes, count, offset);
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

} // namespace

// One compressed block on its way through a worker.
class CBlockPrefetch::CSlot : public CWorkerJob {
  public:
    void Run(int handle) override {
        // Only the plain decoder of the archive's own streams runs here: it
        // writes no trace line, so the worker's call has no effect beyond
        // its result.  Anything else is left to the reader.
        m_bUsable = m_uLength >= CS_HEAD_SIZE && g_cs_debug == 0 && CsRGetAlgorithm(m_aInput.get()) == CS_ALGO_LZH;
        if (!m_bUsable)
            return;
        m_oCall.result = CsRDecompress(handle, m_aInput.get(), static_cast<int>(m_uLength), m_aOutput.get(), kBlockSize,
                                       CS_OPT_NEW_STREAM, &m_oCall.read, &m_oCall.written);
        m_oCall.output = m_aOutput.get();
    }

    int64_t m_lOffset = 0;
    uint32_t m_uLength = 0;
    bool m_bUsable = false;
    CFirstCall m_oCall;
    std::unique_ptr<unsigned char[]> m_aInput{new unsigned char[kReadLimit]};
    std::unique_ptr<unsigned char[]> m_aOutput{new unsigned char[kBlockSize]};
};

CBlockPrefetch::CBlockPrefetch(CWorkerTeam &team, int fd) : m_oTeam(team), m_iFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    const int slots = kSlotsPerWorker * team.Size();
    for (int i = 0; i < slots; ++i) {
        m_vSlots.push_back(std::make_unique<CSlot>());
        m_vFree.push_back(m_vSlots.back().get());
    }
    // Only archives of this version hold streams of one block each.
    char header[kArchiveHeaderSize];
    if (m_iFd >= 0 && ReadAt(m_iFd, header, sizeof header, 0) && std::memcmp(header, kArchiveMagic, kMagicSize) == 0 &&
        std::memcmp(header + kMagicSize, kVersion201, kVersionSize) == 0)
        m_lPosition = kArchiveHeaderSize;
}

CBlockPrefetch::~CBlockPrefetch() {
    if (m_pHeld)
        Release(m_pHeld);
    for (CSlot *slot : m_qAhead)
        Release(slot);
    if (m_iFd >= 0)
        close(m_iFd);
}

void CBlockPrefetch::Release(CSlot *slot) {
    slot->WaitDone();
    m_vFree.push_back(slot);
}

void CBlockPrefetch::Walk() {
    // By lengths alone: wherever the walk goes astray, the reader finds no
    // block of its own there and decodes itself.
    while (m_lPosition >= 0 && !m_vFree.empty()) {
        unsigned char head[kEntryHeaderSize];
        if (!ReadAt(m_iFd, head, kBlockHeaderSize, m_lPosition)) {
            m_lPosition = -1;
            return;
        }
        if (!IsBlockTag(head)) {
            if (!ReadAt(m_iFd, head + kBlockHeaderSize, kEntryHeaderSize - kBlockHeaderSize,
                        m_lPosition + static_cast<int64_t>(kBlockHeaderSize))) {
                m_lPosition = -1;
                return;
            }
            m_lPosition += static_cast<int64_t>(kEntryHeaderSize + GetLittleEndian(head + kOffsetNameLength, 2) +
                                                GetLittleEndian(head + kOffsetAccessLength, 2));
            continue;
        }
        const uint32_t length = static_cast<uint32_t>(GetLittleEndian(head + kTagSize, kBlockLengthSize));
        const int64_t offset = m_lPosition;
        m_lPosition += static_cast<int64_t>(kBlockHeaderSize + length + (IsLastBlockTag(head) ? kCrcSize : 0));
        if (!IsCompressedBlockTag(head))
            continue;
        CSlot *slot = m_vFree.back();
        if (length > static_cast<uint32_t>(kReadLimit) ||
            !ReadAt(m_iFd, slot->m_aInput.get(), length, offset + static_cast<int64_t>(kBlockHeaderSize))) {
            m_lPosition = -1;
            return;
        }
        m_vFree.pop_back();
        slot->m_lOffset = offset;
        slot->m_uLength = length;
        m_oTeam.Submit(slot);
        m_qAhead.push_back(slot);
    }
}

bool CBlockPrefetch::Take(int64_t offset, int64_t end, const unsigned char *payload, uint32_t length,
                          CFirstCall &call) {
    if (m_pHeld) {
        Release(m_pHeld);
        m_pHeld = nullptr;
    }
    while (!m_qAhead.empty() && m_qAhead.front()->m_lOffset < offset) {
        Release(m_qAhead.front());
        m_qAhead.pop_front();
    }
    CSlot *slot = nullptr;
    if (!m_qAhead.empty() && m_qAhead.front()->m_lOffset == offset) {
        slot = m_qAhead.front();
        m_qAhead.pop_front();
    } else if (m_qAhead.empty() && m_lPosition >= 0 && m_lPosition < end) {
        // The reader skipped ahead of the walk (entries it did not select).
        m_lPosition = end;
    }
    Walk();
    if (!slot)
        return false;
    slot->WaitDone();
    m_pHeld = slot;
    const CFirstCall &done = slot->m_oCall;
    // A stream that goes on (output full, input wanted) needs the handle's
    // state for its next call: the reader runs the whole stream itself.
    const bool final = done.result == CS_RC_END_OF_STREAM || done.result < 0;
    if (!slot->m_bUsable || !final || slot->m_uLength != length ||
        std::memcmp(slot->m_aInput.get(), payload, length) != 0)
        return false;
    call = done;
    return true;
}

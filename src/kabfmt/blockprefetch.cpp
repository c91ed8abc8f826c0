// Decoding ahead: the window the reader and the walk share, the jobs in
// flight and the reader's side.
#include "kabfmt/blockprefetch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "cs/cslib.h"
#include "kabfmt/compressman.h"
#include "kabfmt/kabformat.h"
#include "kabfmt/workers.h"

namespace {

// Jobs in flight per worker: one being decoded, one waiting for it.
constexpr int kJobsPerWorker = 2;
// What one job gathers at most: blocks, compressed input and expected
// output.  Small blocks share a hand-off; 64 KiB blocks go two at a time.
constexpr std::size_t kBlocksPerJob = 32;
constexpr std::size_t kJobInput = 128 * 1024;
constexpr std::size_t kJobOutput = 128 * 1024;
// The window holds this much of the archive; it moves on when the reader
// passes its middle, so the walk has at least half of it ahead.  It is a
// ring (the byte at offset p is at p modulo its size), so that moving on
// moves no bytes: the reader of incompressible data, which gives the walk
// nothing to do, copies its bytes no more often than on one thread.
constexpr std::size_t kWindow = 2 * 1024 * 1024;
static_assert((kWindow & (kWindow - 1)) == 0, "the ring's offsets wrap by a mask");
constexpr int64_t kSlideAt = static_cast<int64_t>(kWindow / 2);
// The most the walk looks at in one piece: an entry header or a payload.
constexpr std::size_t kPeekLimit = std::max<std::size_t>(kReadLimit, kEntryHeaderSize);

// Reads up to count bytes at offset, less only where the file ends; the
// bytes read, or -1 with errno.
int64_t ReadFully(int fd, unsigned char *buffer, std::size_t count, int64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, buffer + done, count - done, offset + static_cast<int64_t>(done));
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR)
            return -1;
        if (got > 0)
            done += static_cast<std::size_t>(got);
    }
    return static_cast<int64_t>(done);
}

} // namespace

void CBlockPrefetch::CRing::Unmap::operator()(unsigned char *bytes) const { munmap(bytes, kWindow); }

CBlockPrefetch::CRing::CRing() {
    // Mapped with its pages in place: touched one by one as the first reads
    // fill it, each would cost a page fault of its own.
    void *bytes = mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (bytes == MAP_FAILED)
        throw std::bad_alloc();
    m_pBytes.reset(static_cast<unsigned char *>(bytes));
}

// Compressed blocks on their way through a worker, in archive order, each
// decoded into the output behind the one before.
class CBlockPrefetch::CJob : public CWorkerJob {
  public:
    struct Block {
        int64_t offset;
        std::size_t input; // of the payload in the job's input
        uint32_t length;
        bool usable;
        CFirstCall call;
    };

    void Run(int handle) override {
        std::size_t used = 0;
        std::size_t finished = 0;
        for (Block &block : m_vBlocks) {
            // A block the reader has claimed is its own to decode.
            if (Claim(block))
                Decode(block, handle, used);
            // The reader may take this block while the rest are decoded.
            m_uFinished.store(++finished, std::memory_order_release);
        }
    }

    // Claims the block's first call for the caller; false when the worker or
    // the reader has claimed it before.
    bool Claim(const Block &block) {
        return !m_aClaimed[static_cast<std::size_t>(&block - m_vBlocks.data())].exchange(true,
                                                                                         std::memory_order_acq_rel);
    }

    // Whether the block's first call is made (by a worker that may still
    // run the job's later blocks).
    bool Finished(const Block &block) const {
        return static_cast<std::size_t>(&block - m_vBlocks.data()) < m_uFinished.load(std::memory_order_acquire);
    }
    bool Empty() const { return m_vBlocks.empty(); }
    // Whether a block of `length` bytes that should give `output` bytes
    // joins this job; an empty job takes any block.
    bool Fits(uint32_t length, std::size_t output) const {
        return Empty() ||
               (m_vBlocks.size() < kBlocksPerJob && m_uInput + length <= kJobInput && m_uOutput + output <= kJobOutput);
    }
    void Add(int64_t offset, const unsigned char *payload, uint32_t length, std::size_t output) {
        std::memcpy(m_aInput.get() + m_uInput, payload, length);
        m_aClaimed[m_vBlocks.size()].store(false, std::memory_order_relaxed);
        m_vBlocks.push_back({offset, m_uInput, length, false, {}});
        m_uInput += length;
        m_uOutput += output;
    }
    void Clear() {
        m_vBlocks.clear();
        m_uInput = 0;
        m_uOutput = 0;
        m_uFinished.store(0, std::memory_order_relaxed);
    }
    int64_t LastOffset() const { return m_vBlocks.back().offset; }
    const Block *Find(int64_t offset) const {
        const auto at = std::lower_bound(m_vBlocks.begin(), m_vBlocks.end(), offset,
                                         [](const Block &block, int64_t value) { return block.offset < value; });
        return at != m_vBlocks.end() && at->offset == offset ? &*at : nullptr;
    }

  private:
    // Makes the block's first call into the output behind the blocks before.
    void Decode(Block &block, int handle, std::size_t &used) {
        const unsigned char *input = m_aInput.get() + block.input;
        // Only the plain decoder of the archive's own streams runs here: it
        // writes no trace line, so the call has no effect beyond its result.
        // Anything else, and a block without the room the reader would give
        // it, is left to the reader.
        block.usable = block.length >= CS_HEAD_SIZE && g_cs_debug == 0 && CsRGetAlgorithm(input) == CS_ALGO_LZH &&
                       kOutputRoom - used >= kBlockSize;
        if (!block.usable)
            return;
        CFirstCall &call = block.call;
        call.output = m_aOutput.get() + used;
        call.result = CsRDecompress(handle, input, static_cast<int>(block.length), m_aOutput.get() + used, kBlockSize,
                                    CS_OPT_NEW_STREAM, &call.read, &call.written);
        if (call.result >= 0 && call.written > 0)
            call.crc = CCompressMan::UpdateCrc(0, call.output, static_cast<std::size_t>(call.written));
        if (call.result >= 0 && call.written > 0 && call.written <= kBlockSize)
            used += static_cast<std::size_t>(call.written);
    }

    // Every block that starts within the planned output has the reader's
    // full room.
    static constexpr std::size_t kOutputRoom = kJobOutput + kBlockSize;

    std::vector<Block> m_vBlocks;
    std::size_t m_uInput = 0;
    std::size_t m_uOutput = 0;
    // Blocks whose first call is made, in order.
    std::atomic<std::size_t> m_uFinished{0};
    // Whether the worker or the reader has taken on each block.
    std::unique_ptr<std::atomic<bool>[]> m_aClaimed { new std::atomic<bool>[ kBlocksPerJob ] };
    // Not zero-filled: only what a job is given or writes is ever read.
    std::unique_ptr<unsigned char[]> m_aInput{new unsigned char[kJobInput + kReadLimit]};
    std::unique_ptr<unsigned char[]> m_aOutput{new unsigned char[kOutputRoom]};
};

CBlockPrefetch::CBlockPrefetch(CWorkerTeam &team, CFileStream &archive, bool walk)
    : m_oTeam(team), m_oArchive(archive), m_iFd(archive.GetDescriptor()), m_bWalk(walk) {}

CBlockPrefetch::~CBlockPrefetch() {
    for (CJob *job : m_qAhead)
        job->WaitDone();
    for (CJob *job : m_vPassed)
        job->WaitDone();
    if (m_iHandle >= 0)
        CsRCloseHandle(m_iHandle);
    if (m_oWindow)
        m_oArchive.ReadThrough(nullptr);
}

void CBlockPrefetch::Start() {
    m_bStarted = true;
    int64_t position = 0;
    // The window reads at offsets: an archive read in order (a pipe) is read
    // by the reader alone, as on one thread.
    if (!m_bWalk || m_oArchive.IsSequential() || !m_oArchive.GetPos(&position))
        return;
    m_oWindow.emplace();
    m_aSpill.reset(new unsigned char[kPeekLimit]);
    if (!m_oArchive.ReadThrough(this)) {
        m_oWindow.reset();
        return;
    }
    m_lWindowStart = position;
    if (CsRGetHandle(&m_iHandle) != 0)
        m_iHandle = -1;
    const int jobs = kJobsPerWorker * m_oTeam.Size();
    for (int i = 0; i < jobs; ++i) {
        m_vJobs.push_back(std::make_unique<CJob>());
        m_vFree.push_back(m_vJobs.back().get());
    }
    if (m_iHandle >= 0)
        m_lPosition = std::max<int64_t>(position, kArchiveHeaderSize);
}

int64_t CBlockPrefetch::ReadAt(int64_t offset, void *buffer, uint64_t count) {
    // A reader that goes back reads the file again: results of the bytes
    // read before would not be those of its bytes.
    if (offset < m_lWindowStart) {
        StopWalk();
        m_lWindowStart = offset;
        m_uWindowLength = 0;
        m_bAtEnd = false;
    }
    const bool beyond = offset + static_cast<int64_t>(count) > WindowEnd() && !m_bAtEnd;
    if ((beyond || offset - m_lWindowStart >= kSlideAt) && !Slide(offset))
        return -1;
    auto *bytes = static_cast<unsigned char *>(buffer);
    const std::size_t held = static_cast<std::size_t>(std::clamp<int64_t>(WindowEnd() - offset, 0, count));
    CopyOut(offset, bytes, held);
    if (held == count || m_bAtEnd)
        return static_cast<int64_t>(held);
    // More than the window holds: the rest straight from the file, and the
    // window starts again behind it without the walk.
    const int64_t rest = ReadFully(m_iFd, bytes + held, count - held, offset + static_cast<int64_t>(held));
    if (rest < 0)
        return -1;
    StopWalk();
    m_lWindowStart = offset + static_cast<int64_t>(held) + rest;
    m_uWindowLength = 0;
    return static_cast<int64_t>(held) + rest;
}

bool CBlockPrefetch::Slide(int64_t keep) {
    if (keep >= WindowEnd()) {
        m_uWindowLength = 0;
        m_bAtEnd = false;
    } else {
        m_uWindowLength -= static_cast<std::size_t>(keep - m_lWindowStart);
    }
    m_lWindowStart = keep;
    return m_bAtEnd || ReadMore();
}

bool CBlockPrefetch::ReadMore() {
    // The free part of the ring: behind the window's end, up to the ring's
    // end first, then from its start.
    const std::size_t free = kWindow - m_uWindowLength;
    const std::size_t at = RingIndex(WindowEnd());
    const std::size_t first = std::min(free, kWindow - at);
    int64_t got = ReadFully(m_iFd, m_oWindow->Bytes() + at, first, WindowEnd());
    if (got == static_cast<int64_t>(first) && first < free) {
        const int64_t more = ReadFully(m_iFd, m_oWindow->Bytes(), free - first, WindowEnd() + got);
        got = more < 0 ? -1 : got + more;
    }
    if (got < 0)
        return false;
    m_uWindowLength += static_cast<std::size_t>(got);
    m_bAtEnd = m_uWindowLength < kWindow;
    return true;
}

std::size_t CBlockPrefetch::RingIndex(int64_t at) { return static_cast<std::size_t>(at) & (kWindow - 1); }

void CBlockPrefetch::CopyOut(int64_t at, unsigned char *buffer, std::size_t count) const {
    const std::size_t index = RingIndex(at);
    const std::size_t first = std::min(count, kWindow - index);
    std::memcpy(buffer, m_oWindow->Bytes() + index, first);
    std::memcpy(buffer + first, m_oWindow->Bytes(), count - first);
}

const unsigned char *CBlockPrefetch::Peek(int64_t at, std::size_t count) {
    const int64_t end = at + static_cast<int64_t>(count);
    if (end > WindowEnd() && !m_bAtEnd && m_uWindowLength < kWindow && !ReadMore())
        return nullptr;
    if (at < m_lWindowStart || end > WindowEnd() || count > kPeekLimit)
        return nullptr;
    const std::size_t index = RingIndex(at);
    if (index + count <= kWindow)
        return m_oWindow->Bytes() + index;
    // Across the ring's end: the bytes in one piece, until the next Peek.
    CopyOut(at, m_aSpill.get(), count);
    return m_aSpill.get();
}

void CBlockPrefetch::StopWalk() {
    m_lPosition = -1;
    for (CJob *job : m_qAhead)
        Release(job);
    m_qAhead.clear();
}

void CBlockPrefetch::Release(CJob *job) { m_vPassed.push_back(job); }

void CBlockPrefetch::Reclaim() {
    const auto done =
        std::stable_partition(m_vPassed.begin(), m_vPassed.end(), [](CJob *job) { return !job->IsDone(); });
    for (auto at = done; at != m_vPassed.end(); ++at) {
        (*at)->Clear();
        m_vFree.push_back(*at);
    }
    m_vPassed.erase(done, m_vPassed.end());
}

void CBlockPrefetch::HandIn() {
    if (m_pOpen->Empty()) {
        m_vFree.push_back(m_pOpen);
    } else {
        m_oTeam.Submit(m_pOpen);
        m_qAhead.push_back(m_pOpen);
    }
    m_pOpen = nullptr;
}

void CBlockPrefetch::Walk() {
    Reclaim();
    while (WalkItem()) {
    }
    // The walk would wait for a job to come free: what it gathered goes
    // to the workers now.
    if (m_pOpen)
        HandIn();
}

bool CBlockPrefetch::WalkItem() {
    // By lengths alone: wherever the walk goes astray, the reader finds no
    // block of its own there and decodes itself.
    if (m_lPosition < 0)
        return false;
    if (!m_pOpen) {
        if (m_vFree.empty())
            return false;
        m_pOpen = m_vFree.back();
        m_vFree.pop_back();
    }
    const unsigned char *head = Peek(m_lPosition, kBlockHeaderSize);
    if (!head)
        return Missing();
    if (!IsBlockTag(head)) {
        head = Peek(m_lPosition, kEntryHeaderSize);
        if (!head)
            return Missing();
        EntryHeader header;
        DecodeEntryHeader(head, header);
        m_lEntryLeft = header.TotalSize();
        m_lPosition += static_cast<int64_t>(kEntryHeaderSize + GetLittleEndian(head + kOffsetNameLength, 2) +
                                            GetLittleEndian(head + kOffsetAccessLength, 2));
        return true;
    }
    const uint32_t length = static_cast<uint32_t>(GetLittleEndian(head + kTagSize, kBlockLengthSize));
    if (length > static_cast<uint32_t>(kReadLimit)) {
        m_lPosition = -1;
        return false;
    }
    // What the walk needs of the header is taken before the payload's Peek,
    // which may give its bytes where the header's Peek gave them.
    const bool last = IsLastBlockTag(head);
    const bool compressed = IsCompressedBlockTag(head);
    const unsigned char *payload = Peek(m_lPosition + static_cast<int64_t>(kBlockHeaderSize), length);
    if (!payload)
        return Missing();
    const int64_t offset = m_lPosition;
    const std::size_t output = static_cast<std::size_t>(std::clamp<int64_t>(m_lEntryLeft, 0, kBlockSize));
    // A walk behind the reader only follows the entries' sizes.
    const bool ahead = compressed && offset > m_lReaderAt;
    if (ahead && !m_pOpen->Fits(length, output)) {
        // Full: handed in, and the block starts the next job.
        HandIn();
        return true;
    }
    m_lPosition += static_cast<int64_t>(kBlockHeaderSize + length + (last ? kCrcSize : 0));
    m_lEntryLeft -= compressed ? static_cast<int64_t>(output) : static_cast<int64_t>(length);
    if (ahead)
        m_pOpen->Add(offset, payload, length, output);
    return true;
}

bool CBlockPrefetch::Missing() {
    // Behind the window (the reader skipped past it) the walk waits for the
    // reader to take it along.
    if (m_bAtEnd && m_lPosition >= m_lWindowStart)
        m_lPosition = -1;
    return false;
}

bool CBlockPrefetch::Take(int64_t offset, int64_t end, uint32_t length, CFirstCall &call) {
    // The first compressed block starts the window and the walk behind it;
    // no job holds it yet, so the reader decodes it itself.
    if (!m_bStarted)
        Start();
    // Jobs wholly behind the block are given up, the one whose output the
    // reader held included.
    while (!m_qAhead.empty() && m_qAhead.front()->LastOffset() < offset) {
        Release(m_qAhead.front());
        m_qAhead.pop_front();
    }
    CJob *job = m_qAhead.empty() ? nullptr : m_qAhead.front();
    const CJob::Block *block = job ? job->Find(offset) : nullptr;
    m_lReaderAt = offset;
    if (m_lPosition >= 0 && m_lPosition < m_lWindowStart) {
        // The reader skipped past the walk's bytes (entries it did not
        // select): the walk goes on behind its block, without the size of
        // the entry there.
        m_lPosition = end;
        m_lEntryLeft = kEntryLeftUnknown;
    }
    Walk();
    if (!block || block->length != length)
        return false;
    // No worker has started it: the reader decodes the job at once rather
    // than wait for a thread to wake.  One that a worker still runs is not
    // waited for: the reader takes the block when the worker is past it and
    // decodes it itself otherwise.
    if (!m_oTeam.TryComplete(job, m_iHandle) && !job->Finished(*block)) {
        // The worker passes over the block unless it has begun it: it is
        // decoded once, here.
        job->Claim(*block);
        return false;
    }
    const CFirstCall &done = block->call;
    // A stream that goes on (output full, input wanted) needs the handle's
    // state for its next call: the reader runs the whole stream itself.
    const bool final = done.result == CS_RC_END_OF_STREAM || done.result < 0;
    if (!block->usable || !final)
        return false;
    call = done;
    return true;
}

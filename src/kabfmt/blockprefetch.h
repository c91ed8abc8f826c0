// Decoding ahead for test and extract: compressed blocks of an archive
// decompressed on worker threads before the reader reaches them.
//
// The archive is read once.  While the prefetcher lives, the reader's stream
// reads through the prefetcher's window (CReadSource), and the prefetcher
// walks the same bytes ahead of the reader (by the lengths in the entry and
// block headers alone), gathering the compressed blocks it meets into jobs
// of many blocks, so that a tree of small files costs one hand-off per job,
// not per file.  The window reads the file in large pieces and moves on as
// the reader passes its middle, so the walk always has bytes ahead.  The
// workers make the first decompression call of each block's stream on their
// own handles; a job that no worker has started when the reader reaches it
// is run on the reader's thread instead of waiting for a wake-up, a block
// that a worker has already decoded is taken while it decodes the rest of
// its job, and a block it has not reached yet the reader decodes itself
// (the worker then passes over it, so that no block is decoded twice once
// the reader has caught up): the reader never waits for a worker.
//
// The reader still parses and checks everything itself: Take gives it a
// result only for a block at the offset of its own, of its length, and the
// bytes the worker decoded are the bytes the reader read there, from the
// same read of the file, so what the walk made of them never decides
// anything.  A result is handed out only when it is what the reader's own
// call would have given and nothing else would have happened (no trace line,
// no stream that goes on): an ended stream or a failure of the plain decoder.
// A reader that goes back gets its bytes read again and no results from then
// on.
//
// Nothing of this starts before the reader meets its first compressed block:
// until then, and for good in an archive of stored blocks alone, the reader
// reads the file itself, as on one thread, and no window or job is made
// (going through the window would cost every byte one more copy, and the
// walk would find nothing to do).  An archive that is not a regular file (a
// pipe, a FIFO) is read by the reader alone throughout: the window reads at
// offsets, which such a file does not have.
//
// Memory stays bounded: the window, and a fixed number of jobs per worker in
// flight, each with bounded input and output.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "kabfmt/filestream.h"

class CWorkerTeam;

// The first call of a block's stream: its result, the bytes it read and
// wrote, the output (valid until the next Take) and the CRC of the output
// from 0, taken on the worker, so that the reader has the entry's CRC
// without going over the bytes once more (CRC32Combine).
struct CFirstCall {
    int result = 0;
    int read = 0;
    int written = 0;
    const unsigned char *output = nullptr;
    uint32_t crc = 0;
};

class CBlockPrefetch : public CReadSource {
  public:
    // Reads `archive` from the end of the first compressed block on, until
    // destroyed; `walk`: the archive's streams are one block each (version
    // 2.01), so that blocks can be decoded ahead; without it the reader
    // reads the file itself.
    CBlockPrefetch(CWorkerTeam &team, CFileStream &archive, bool walk);
    // Gives the stream its own reads back.
    ~CBlockPrefetch() override;
    CBlockPrefetch(const CBlockPrefetch &) = delete;
    CBlockPrefetch &operator=(const CBlockPrefetch &) = delete;

    int64_t ReadAt(int64_t offset, void *buffer, uint64_t count) override;

    // The reader is about to decompress the block whose header starts at
    // `offset` in the archive and whose payload of `length` bytes it read;
    // the next item starts at `end`.  True with the first call's outcome
    // when a worker has it; false: decode it yourself.  Blocks before the
    // offset are given up, and a walk that lags behind goes on at `end`.
    bool Take(int64_t offset, int64_t end, uint32_t length, CFirstCall &call);

  private:
    class CJob;
    // Reads through the window from the stream's position on, and walks
    // from there (unless the archive's blocks cannot be decoded ahead).
    void Start();
    // The window's memory, mapped at once.
    class CRing {
      public:
        CRing();
        unsigned char *Bytes() const { return m_pBytes.get(); }

      private:
        struct Unmap {
            void operator()(unsigned char *bytes) const;
        };
        std::unique_ptr<unsigned char, Unmap> m_pBytes;
    };
    // Walks ahead, gathering compressed blocks into jobs while jobs are
    // free; the last job, full or not, is handed in when the walk stops.
    void Walk();
    // One step of the walk: the item at the position; false when the walk
    // must stop (no free job, no bytes read yet, or the archive ends or goes
    // astray).
    bool WalkItem();
    // The walk found no bytes at its position: it waits for the window to
    // move on or for the reader, or stops for good where the file ends
    // before them; false.
    bool Missing();
    void HandIn();
    // Gives up a job the reader has passed: free once it is done.
    void Release(CJob *job);
    // Frees the jobs given up that are done by now.
    void Reclaim();
    // Stops the walk for good and gives up every job ahead.
    void StopWalk();
    // `count` bytes of the archive at `at` in the window, read on where
    // the window has room; null where they are not there (yet).  Valid
    // until the next Peek or read.
    const unsigned char *Peek(int64_t at, std::size_t count);
    // Copies `count` bytes of the window from `at` on into `buffer`.
    void CopyOut(int64_t at, unsigned char *buffer, std::size_t count) const;
    // Keeps the window's bytes from `keep` on and reads behind them as far
    // as the window holds; false when reading fails.
    bool Slide(int64_t keep);
    bool ReadMore();
    int64_t WindowEnd() const { return m_lWindowStart + static_cast<int64_t>(m_uWindowLength); }
    static std::size_t RingIndex(int64_t at);

    CWorkerTeam &m_oTeam;
    CFileStream &m_oArchive;
    int m_iFd;
    const bool m_bWalk;
    bool m_bStarted = false;
    // The reader thread's compression handle, for jobs it runs itself.
    int m_iHandle = -1;
    std::vector<std::unique_ptr<CJob>> m_vJobs;
    std::vector<CJob *> m_vFree;
    // Given up while a worker still ran them.
    std::vector<CJob *> m_vPassed;
    // Jobs handed to the workers, in archive order, and the one the walk
    // is filling.
    std::deque<CJob *> m_qAhead;
    CJob *m_pOpen = nullptr;
    // Where the walk goes on; -1 once it has stopped for good.
    int64_t m_lPosition = -1;
    // Raw bytes the walk still expects of the current entry: the output a
    // job must have room for.  Unknown, every block gets a whole block's room.
    static constexpr int64_t kEntryLeftUnknown = INT64_MAX;
    int64_t m_lEntryLeft = kEntryLeftUnknown;
    // The offset of the block the reader is at.
    int64_t m_lReaderAt = -1;
    // The archive's bytes from m_lWindowStart on, as read, in a ring;
    // m_bAtEnd once a read found the end of the file behind them.
    std::optional<CRing> m_oWindow;
    // What Peek gives of bytes across the ring's end.
    std::unique_ptr<unsigned char[]> m_aSpill;
    int64_t m_lWindowStart = 0;
    std::size_t m_uWindowLength = 0;
    bool m_bAtEnd = false;
};

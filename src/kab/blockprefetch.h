// Decoding ahead for test and extract: compressed blocks of an archive
// decompressed on worker threads before the reader reaches them.
//
// Each time the reader asks for a block, the prefetcher walks the archive
// further ahead through a descriptor of its own (by the lengths in the
// entry and block headers alone, reading a large window at a time) and
// gathers the compressed blocks it meets into jobs of many blocks, so that
// a tree of small files costs one hand-off per job, not per file.  The
// workers make the first decompression call of each block's stream on their
// own handles; a job that no worker has started when the reader reaches it
// is run on the reader's thread instead of waiting for a wake-up, and a
// block whose job a worker is still running is decoded by the reader
// itself: the reader never waits for a worker.  The
// reader still reads and checks everything itself: Take gives it a result
// only for a block at the same offset with the same payload, byte for byte,
// so what the walk saw never decides anything.  A result is handed out only
// when it is what the reader's own call would have given and nothing else
// would have happened (no trace line, no stream that goes on): an ended
// stream or a failure of the plain decoder.
//
// Memory stays bounded: a fixed number of jobs per worker is in flight, each
// with bounded input and output.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class CWorkerTeam;

// The first call of a block's stream: its result, the bytes it read and
// wrote, and the output (valid until the next Take).
struct CFirstCall {
    int result = 0;
    int read = 0;
    int written = 0;
    const unsigned char *output = nullptr;
};

class CBlockPrefetch {
  public:
    // fd: the archive (a copy of the descriptor is kept).
    CBlockPrefetch(CWorkerTeam &team, int fd);
    ~CBlockPrefetch();
    CBlockPrefetch(const CBlockPrefetch &) = delete;
    CBlockPrefetch &operator=(const CBlockPrefetch &) = delete;

    // The reader is about to decompress the block whose header starts at
    // `offset` in the archive and whose payload it read; the next item
    // starts at `end`.  True with the first call's outcome when a worker has
    // it; false: decode it yourself.  Blocks before the offset are given up,
    // and a walk that lags behind goes on at `end`.
    bool Take(int64_t offset, int64_t end, const unsigned char *payload, uint32_t length, CFirstCall &call);

  private:
    class CJob;
    // Walks ahead, gathering compressed blocks into jobs while jobs are
    // free; the last job, full or not, is handed in when the walk stops.
    void Walk();
    // One step of the walk: the item at the position; false when the walk
    // must stop (no free job, or the archive ends or goes astray).
    bool WalkItem();
    void HandIn();
    // Gives up a job the reader has passed: free once it is done.
    void Release(CJob *job);
    // Frees the jobs given up that are done by now.
    void Reclaim();
    // `count` bytes of the archive at `at`, through the window; null where
    // the file ends or fails.
    const unsigned char *Peek(int64_t at, std::size_t count);

    CWorkerTeam &m_oTeam;
    int m_iFd;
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
    // job must have room for.
    int64_t m_lEntryLeft = 0;
    std::unique_ptr<unsigned char[]> m_aWindow;
    int64_t m_lWindowStart = 0;
    std::size_t m_uWindowLength = 0;
};

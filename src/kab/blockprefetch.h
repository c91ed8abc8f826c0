// Decoding ahead for test and extract: compressed blocks of an archive
// decompressed on worker threads before the reader reaches them.
//
// Each time the reader asks for a block, the prefetcher walks the archive
// further ahead through a descriptor of its own (pread, by the lengths in
// the entry and block headers alone) and hands the compressed blocks it
// meets to the workers, which make the first decompression call of each
// block's stream on their own handles.  The reader still reads and checks
// everything itself: Take gives it a worker's result only for a block at
// the same offset with the same payload, byte for byte, so what the walk
// saw never decides anything.  A result is handed out only when it is what
// the reader's own call would have given and nothing else would have
// happened (no trace line, no stream that goes on): an ended stream or a
// failure of the plain decoder.
//
// Memory stays bounded: a fixed number of blocks per worker is in flight.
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
    class CSlot;
    // Walks ahead, handing compressed blocks to the workers while slots
    // are free.
    void Walk();
    // Waits for the slot's job and gives the slot back.
    void Release(CSlot *slot);

    CWorkerTeam &m_oTeam;
    int m_iFd;
    std::vector<std::unique_ptr<CSlot>> m_vSlots;
    std::vector<CSlot *> m_vFree;
    // Blocks handed to the workers, in archive order.
    std::deque<CSlot *> m_qAhead;
    // Where the walk goes on; -1 once it has stopped for good.
    int64_t m_lPosition = -1;
    // The slot whose output the reader holds.
    CSlot *m_pHeld = nullptr;
};

// The writing pipeline of create and append on several threads.
//
// The main thread walks, stats and reads the files in archive order as on
// one thread; what it would write goes into an ordered queue instead: entry
// headers and CRCs as bytes, data blocks as pieces that workers compress
// meanwhile, the size patch of a file that shrank, and every message that
// the walk prints (the run's messages are diverted into the queue while
// the pipeline lives).  The queue is written in order as its blocks are ready,
// so the archive and the output are those of a run on one thread, byte for
// byte: the random prefix bits of each block's stream are drawn on the main
// thread in block order, as the compressor would draw them there, and a
// worker compresses with its own generator set to give the same bits.
//
// Pieces go to the workers in batches (up to 16 pieces or 128 KiB of raw
// data), handed in when full or when the walk would wait for one of them,
// so that a tree of small files costs one hand-off per batch, not per file.
// A file of one piece (up to 64 KiB) is handed over whole once the walk has
// opened it: a worker reads it (a byte beyond its size tells that it grew),
// closes it, takes its CRC and compresses it, and its block, CRC, size
// patch and changed-size message are written in order as one thread would
// have written them.  A file found empty by then has no block, so one
// thread would have drawn no stream prefix for it: when the queue reaches
// it, the blocks behind take their prefixes one step back, those whose
// prefix changed are compressed again, and the prefix left over goes to
// the next block, so that the archive stays byte for byte that of one
// thread (a file emptied between the walk's look and its read is rare).
//
// Failures surface in order too: a write that fails, a file that could not
// be read, or a compression error, is thrown when the queue reaches it, and
// nothing queued behind it comes out, then or later: the messages of a
// failed run are those of one thread, which never got further.  Memory
// stays bounded: a fixed number of pieces and of raw bytes is in flight
// (four batches' worth per worker, at most 6 MiB of rooms, the room of each
// piece taken to its size), and the queue is written out when it grows.
#pragma once
#include <climits>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "kabfmt/batches.h"
#include "kabfmt/cutils.h"
#include "kabfmt/roompool.h"
#include "kabfmt/run.h"

class CArchive;
class CWorkerTeam;

class CWritePipeline : public IMessageQueue {
  public:
    class CPiece;
    // The bits that open a compressed stream: a 2-bit count and that many
    // random bits, drawn from the thread's rand.
    struct Prefix {
        int count = 0;
        int bits = 0;
        bool operator==(const Prefix &) const = default;
    };

    // Writes to the archive's stream; diverts the run's messages into the
    // queue until it is destroyed.
    CWritePipeline(CArchive &archive, CWorkerTeam &team, IKabRun &run);
    // Gives the run its log sink back and waits for the workers' jobs; writes
    // nothing more.
    ~CWritePipeline() override;
    CWritePipeline(const CWritePipeline &) = delete;
    CWritePipeline &operator=(const CWritePipeline &) = delete;

    // A free piece with room for `size` raw bytes (at most 65,536); writes
    // what is ready, and waits, while the pieces or bytes that may be in
    // flight are.
    CPiece *TakePiece(int64_t size);
    static unsigned char *Data(CPiece *piece);
    // Queues a block for `length` raw bytes in the piece and hands it to a
    // worker; `name` is the entry's, for a compression error.  The block is
    // not written before Seal tells whether it is the entry's last.
    void Compress(CPiece *piece, int64_t length, const std::string &name, int option);
    void Seal(CPiece *piece, bool last);
    // Gives back a piece that was not queued.
    void GiveBack(CPiece *piece);

    // Whether a file of `size` bytes is handed over whole.
    static bool TakesWholeFile(int64_t size);
    // After an open that failed: when the descriptors ran out (errno),
    // writes everything queued, which gives back those of the files in
    // flight, and tells to try once more.
    bool FreeDescriptors();
    // Opens a file of the walk for reading as CUtils::OpenRecorded does;
    // when the descriptors run out, frees those in flight and tries once
    // more.
    int OpenFile(const std::string &path, const ExaminedFile &examined);
    // Opens such a file for reading into a piece; null when it cannot be
    // opened as the file examined, with the open's result in `failed` (-1
    // with errno, or CUtils::kReplaced), which the walk takes as its own:
    // a file is opened once, and a wait past a lease on it is not repeated.
    CPiece *OpenWholeFile(const std::string &path, const ExaminedFile &examined, int64_t size, int *failed);
    // Queues the data section of the file opened into the piece, whose
    // header was queued last; `sizeField`: the offset of the size in the
    // header, patched when the file shrank; `name` for the messages.
    void CompressWholeFile(CPiece *piece, const std::string &name, std::size_t sizeField);
    // Writes everything queued, waiting for the workers (and closing the
    // files they still held); throws what writing throws.
    void Drain() override;

    // Queues archive bytes (copied).
    void Write(const void *bytes, uint64_t count);
    // The next bytes queued begin an entry's header.
    void BeginEntry();
    // Queues a rewrite of `count` bytes at `offset` of the current entry's
    // header, behind everything queued before.
    void PatchEntry(std::size_t offset, const unsigned char *bytes, std::size_t count);
    void Print(const std::string &text) override;
    void PrintListing(const std::string &text) override;
    void Log(int index, const std::string &text) override;

    // Writes everything queued.  After a failure of the walk (`failed`) a
    // block that was never sealed is not written: its next piece could not
    // be read; after one that writing threw, nothing more is.  Throws what
    // writing throws.
    void Finish(bool failed);

  private:
    struct Item;
    class CBatch;
    // Hands the open batch to the workers.
    void HandIn();
    // Waits until the piece is compressed, handing its batch in first.
    void WaitFor(CPiece &piece);
    // How far WriteReady writes: while the blocks at the head are done,
    // until one more piece is free, or everything (it stops at a block that
    // is not sealed in every case).  Once writing has thrown, it throws
    // that failure again and writes nothing.
    enum class Wait { No, ForPiece, All };
    void WriteReady(Wait wait);
    void WriteItem(Item &item);
    void WriteBlock(CPiece &piece);
    // The block, CRC, size patch and message of a file handed over whole.
    void WriteWholeFile(CPiece &piece);
    // The block of a piece (its header filled in here).
    void EmitBlock(CPiece &piece);
    void WriteBytes(const void *bytes, std::size_t count);
    // Rewrites bytes at `offset` of the current entry's header.
    void WritePatch(std::size_t offset, const std::string &bytes);
    // Queues a piece for a worker, in block order, with the next stream
    // prefix; `bytes`: its raw size as far as known.
    void Queue(CPiece *piece, int64_t bytes);
    // Hands a piece to a worker in the batch being filled.
    void Submit(CPiece *piece, int64_t bytes);
    // The prefix of a block that is not written: the blocks queued behind
    // take theirs one step back (compressed again where it changed), and
    // the last goes to the next block queued.
    void GiveBackPrefix(Prefix prefix);
    // Frees the piece of a block taken off the queue.
    void Retire(CPiece &piece);
    // Throws the compression error of a piece.
    static void CheckCompressed(const CPiece &piece);
    void Push(Item item);

    CArchive &m_oArchive;
    CWorkerTeam &m_oTeam;
    IKabRun &m_oRun;
    // The run's log sink before the diversion (null when it had none).
    CLogSink *m_pOutput;
    std::unique_ptr<CLogSink> m_pStandIn;
    // Every piece and the free ones, and the rooms of their data.
    std::vector<std::unique_ptr<CPiece>> m_vPieces;
    std::vector<CPiece *> m_vFree;
    CRoomPool m_oRooms;
    // The one being filled, those handed in, and the free ones.
    CBatches<CBatch> m_oBatches;
    std::deque<Item> m_qItems;
    // What writing threw: the run ends there, and what was queued behind it
    // is dropped.
    std::exception_ptr m_pFailure;
    // Prefixes drawn and given back, for the next blocks queued.
    std::deque<Prefix> m_qSparePrefixes;
    std::size_t m_uQueuedBytes = 0;
    // Bytes written so far, and how many of them came before the current
    // entry's header.
    int64_t m_lWritten = 0;
    int64_t m_lEntryStart = 0;
    // Files handed over whole and not written yet, and how many may be.
    int m_iFilesHeld = 0;
    int m_iFileBudget = INT_MAX;
};

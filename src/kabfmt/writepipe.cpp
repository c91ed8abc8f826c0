// The writing pipeline: pieces in flight, the ordered queue and the log
// manager that queues the walk's messages.
#include "kabfmt/writepipe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

#include "cs/cslib.h"
#include "kabfmt/archive.h"
#include "kabfmt/compressman.h"
#include "kabfmt/cutils.h"
#include "kabfmt/direntry.h"
#include "kabfmt/except.h"
#include "kabfmt/kabformat.h"
#include "kabfmt/workers.h"

namespace {

// Pieces in flight per worker: four batches' worth.
constexpr int kPiecesPerWorker = 64;
// Pieces the walk holds itself: the one it reads into, the one it seals.
constexpr int kPiecesOfTheWalk = 2;
// Room for raw bytes per worker, whatever the size of the pieces, and for
// all of them: enough that the workers go on with later batches while the
// oldest one is still being compressed (its worker may be kept off its CPU
// by another program), within a bound on any number of threads.
constexpr int64_t kRoomPerWorker = 1024 * 1024;
constexpr int64_t kMaxRoom = 6 * 1024 * 1024;
// A batch is handed in with this many pieces or raw bytes.
constexpr std::size_t kPiecesPerBatch = 16;
constexpr int64_t kBatchBytes = 128 * 1024;
// A piece's room: the block's header, the raw bytes and one more (the read
// of a file's last piece that shows it grew).
constexpr std::size_t RoomFor(int64_t raw) { return kBlockHeaderSize + static_cast<std::size_t>(raw) + 1; }
static_assert(RoomFor(kBlockSize) <= CRoomPool::kMaxBytes);
// Small files in flight hold at most this share of the descriptors the
// process may open.
constexpr rlim_t kFileBudgetShare = 4;
// Batches in flight per worker, and the one being filled.
constexpr int kBatchesPerWorker = 4;
// The queue is written out when it holds more than this.
constexpr std::size_t kMaxQueuedItems = 4096;
constexpr std::size_t kMaxQueuedBytes = 1 << 20;

// The compressor draws a stream's prefix from its thread's rand, the count
// from one draw and the bits from a second one when the count is not 0.
using Prefix = CWritePipeline::Prefix;
constexpr int kPrefixCountMask = 3;
constexpr int kPrefixKinds = 15; // 1 + 2 + 4 + 8

int PrefixIndex(Prefix prefix) { return (1 << prefix.count) - 1 + prefix.bits; }

// Draws the prefix of the next stream as the compressor would on this thread.
Prefix DrawPrefix() {
    const int count = rand() & kPrefixCountMask;
    return {count, count != 0 ? rand() & ((1 << count) - 1) : 0};
}

// A seed after which a thread's first draws give the prefix.
unsigned SeedFor(Prefix prefix) {
    static const std::array<unsigned, kPrefixKinds> seeds = [] {
        std::array<unsigned, kPrefixKinds> found{};
        int missing = kPrefixKinds;
        for (unsigned seed = 1; missing > 0; ++seed) {
            unsigned state = seed;
            const int count = rand_r(&state) & kPrefixCountMask;
            const int bits = count != 0 ? rand_r(&state) & ((1 << count) - 1) : 0;
            unsigned &slot = found[static_cast<std::size_t>(PrefixIndex({count, bits}))];
            if (slot == 0) {
                slot = seed;
                --missing;
            }
        }
        return found;
    }();
    return seeds[static_cast<std::size_t>(PrefixIndex(prefix))];
}

// Where a worker compresses a block before it is copied into its piece:
// the block's room is that of a run on one thread, whatever the piece's size.
unsigned char *CompressionRoom() {
    thread_local std::unique_ptr<unsigned char[]> room(new unsigned char[kBlockHeaderSize + kBlockSize]);
    return room.get();
}

} // namespace

// One block's raw piece and its outgoing block, in one room: the block's
// header, then the raw bytes, which the block's payload replaces.
class CWritePipeline::CPiece {
  public:
    unsigned char *Data() const { return m_aRoom.get() + kBlockHeaderSize; }

    // Runs on a worker: reads a file handed over whole, or takes back the
    // raw bytes of a block to compress again, then compresses.
    void Work(int handle) {
        if (m_iFd >= 0)
            ReadWhole();
        if (m_bRedo)
            Restore(handle);
        if (m_iReadError == 0 && m_iResult >= 0 && m_lLength > 0)
            Compress(handle);
        m_bDone.store(true, std::memory_order_release);
    }

    // As the walk reads a file on one thread: up to the size its header
    // records, and whether it grew.  Each read asks for one byte more than
    // is still wanted: a regular file gives what it holds up to the count,
    // so a byte beyond the size shows growth without a probe of its own.
    void ReadWhole() {
        unsigned char *data = Data();
        int64_t got = 0;
        while (got < m_lWanted) {
            const ssize_t n = read(m_iFd, data + got, static_cast<std::size_t>(m_lWanted + 1 - got));
            if (n == 0)
                break;
            if (n < 0 && errno != EINTR) {
                m_iReadError = errno;
                break;
            }
            got += n > 0 ? n : 0;
        }
        m_bGrew = got > m_lWanted;
        got = std::min(got, m_lWanted);
        close(m_iFd);
        m_iFd = -1;
        m_lLength = got;
        m_uCrc = CCompressMan::UpdateCrc(0, data, static_cast<std::size_t>(got));
    }

    // The raw bytes of a block compressed before, back in place: the stream
    // decoded (it came whole from this program a moment ago), or the piece
    // as it lies when it was stored.
    void Restore(int handle) {
        m_bRedo = false;
        if (!m_bCompressed)
            return;
        unsigned char *raw = CompressionRoom() + kBlockHeaderSize;
        int read = 0;
        int written = 0;
        const int result = CsRDecompress(handle, Block() + kBlockHeaderSize, static_cast<int>(m_uPayload), raw,
                                         kBlockSize, CS_OPT_NEW_STREAM, &read, &written);
        if (result != CS_RC_END_OF_STREAM || written != m_lLength) {
            m_iResult = result < 0 ? result : CS_RC_BAD_INPUT_LENGTH;
            return;
        }
        std::memcpy(Data(), raw, static_cast<std::size_t>(written));
        std::vector<unsigned char>().swap(m_vLongBlock);
    }

    void Compress(int handle) {
        srand(SeedFor(m_oPrefix));
        int read = 0;
        int written = 0;
        unsigned char *block = CompressionRoom();
        m_iResult =
            CsRCompress(handle, static_cast<int>(std::min<int64_t>(m_lLength, kBlockSize)), Data(),
                        static_cast<int>(m_lLength), block + kBlockHeaderSize, kBlockSize, m_iOption, &read, &written);
        // A stream that did not end within the block's room does not pay:
        // the piece is stored as it is, where it lies.
        m_bCompressed = m_iResult == CS_RC_END_OF_STREAM;
        m_uPayload = m_bCompressed ? static_cast<uint32_t>(written) : static_cast<uint32_t>(m_lLength);
        if (!m_bCompressed)
            return;
        // The raw bytes are read and their CRC taken: the stream takes their
        // place, or a block of its own when it came out longer than the room.
        if (kBlockHeaderSize + m_uPayload > m_uRoomSize) {
            m_vLongBlock.assign(block, block + kBlockHeaderSize + m_uPayload);
            return;
        }
        std::memcpy(Data(), block + kBlockHeaderSize, m_uPayload);
    }

    // The block, its header to be filled in.
    unsigned char *Block() { return m_vLongBlock.empty() ? m_aRoom.get() : m_vLongBlock.data(); }

    // The room, the bytes it was taken for and those it holds.
    std::unique_ptr<unsigned char[]> m_aRoom;
    std::size_t m_uRoomBytes = 0;
    std::size_t m_uRoomSize = 0;
    // A compressed block longer than the room.
    std::vector<unsigned char> m_vLongBlock;
    int64_t m_lLength = 0;
    int m_iOption = 0;
    // The prefix of its stream, and whether its block must be made again
    // with another one.
    Prefix m_oPrefix;
    bool m_bRedo = false;
    std::string m_sName;
    int m_iResult = 0;
    uint32_t m_uPayload = 0;
    bool m_bCompressed = false;
    bool m_bQueued = false;
    bool m_bSealed = false;
    bool m_bLast = false;
    // A file handed over whole: its descriptor until a worker has read it,
    // the size its header records, and what the read found.
    bool m_bWhole = false;
    int m_iFd = -1;
    int64_t m_lWanted = 0;
    std::size_t m_uSizeField = 0;
    int m_iReadError = 0;
    bool m_bGrew = false;
    uint32_t m_uCrc = 0;
    std::atomic<bool> m_bDone{true};
    // The batch that compresses it, while it is not done.
    CBatch *m_pBatch = nullptr;
};

// Pieces compressed one after another on one worker.
class CWritePipeline::CBatch : public CBatchOf<CPiece> {
  public:
    CBatch() : CBatchOf(kPiecesPerBatch, kBatchBytes) {}
    void Run(int handle) override {
        for (CPiece *piece : Pieces())
            piece->Work(handle);
    }
};

struct CWritePipeline::Item {
    enum class Kind { Bytes, Block, Entry, Patch, Print, Listing, Log };
    Kind kind;
    std::string text; // the bytes, the patch's bytes or the message
    CPiece *piece = nullptr;
    std::size_t offset = 0; // of a patch in the header
    int index = 0;          // of a log file
};

CWritePipeline::CWritePipeline(CArchive &archive, CWorkerTeam &team, IKabRun &run)
    : m_oArchive(archive), m_oTeam(team), m_oRun(run), m_pOutput(run.Log()),
      m_pStandIn(std::make_unique<CQueueLogSink>(*this, m_pOutput)),
      m_oRooms(std::min(kRoomPerWorker * team.Size(), kMaxRoom)),
      m_oBatches(kBatchesPerWorker * team.Size() + 1, [] { return std::make_unique<CBatch>(); }) {
    for (int i = 0; i < kPiecesPerWorker * team.Size() + kPiecesOfTheWalk; ++i) {
        m_vPieces.push_back(std::make_unique<CPiece>());
        m_vFree.push_back(m_vPieces.back().get());
    }
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        m_iFileBudget = static_cast<int>(std::min<rlim_t>(files.rlim_cur / kFileBudgetShare, INT_MAX));
    run.DivertLog(m_pStandIn.get());
}

CWritePipeline::~CWritePipeline() {
    // The run's messages go to its own sink again.
    m_oRun.DivertLog(nullptr);
    // A batch never handed in has nothing running.
    m_oBatches.Recall();
    // Files a run that failed opened and no worker read.
    for (const auto &piece : m_vPieces)
        if (piece->m_iFd >= 0)
            close(piece->m_iFd);
}

CWritePipeline::CPiece *CWritePipeline::TakePiece(int64_t size) {
    WriteReady(Wait::No);
    // Every block queued is sealed here: writing goes on until a piece and
    // room of those in flight come free.  With nothing queued the walk's
    // own pieces may go beyond the budget.
    const std::size_t bytes = RoomFor(size);
    std::unique_ptr<unsigned char[]> room;
    while (m_vFree.empty() || !(room = m_oRooms.Take(bytes, m_qItems.empty())))
        WriteReady(Wait::ForPiece);
    CPiece *piece = m_vFree.back();
    m_vFree.pop_back();
    piece->m_aRoom = std::move(room);
    piece->m_uRoomBytes = bytes;
    piece->m_uRoomSize = CRoomPool::SizeFor(bytes);
    return piece;
}

unsigned char *CWritePipeline::Data(CPiece *piece) { return piece->Data(); }

void CWritePipeline::Compress(CPiece *piece, int64_t length, const std::string &name, int option) {
    piece->m_lLength = length;
    piece->m_bWhole = false;
    piece->m_iOption = option;
    piece->m_sName = name;
    Queue(piece, length);
}

bool CWritePipeline::TakesWholeFile(int64_t size) { return size > 0 && size <= kBlockSize; }

bool CWritePipeline::FreeDescriptors() {
    // The descriptors of the files in flight are ours to give back: the
    // walk must not find a file inaccessible for want of them.
    if (errno != EMFILE && errno != ENFILE)
        return false;
    Drain();
    return true;
}

int CWritePipeline::OpenFile(const std::string &path, const ExaminedFile &examined) {
    const int fd = CUtils::OpenRecorded(examined, path);
    return fd == -1 && FreeDescriptors() ? CUtils::OpenRecorded(examined, path) : fd;
}

CWritePipeline::CPiece *CWritePipeline::OpenWholeFile(const std::string &path, const ExaminedFile &examined,
                                                      int64_t size, int *failed) {
    CPiece *piece = TakePiece(size);
    // The files in flight leave most of the process's descriptors to the
    // rest of the run.
    while (m_iFilesHeld >= m_iFileBudget && !m_qItems.empty())
        WriteReady(Wait::ForPiece);
    const int fd = OpenFile(path, examined);
    if (fd < 0) {
        const int error = errno;
        GiveBack(piece);
        errno = error;
        *failed = fd;
        return nullptr;
    }
    piece->m_iFd = fd;
    piece->m_lWanted = size;
    ++m_iFilesHeld;
    return piece;
}

void CWritePipeline::CompressWholeFile(CPiece *piece, const std::string &name, std::size_t sizeField) {
    piece->m_bWhole = true;
    piece->m_lLength = 0;
    piece->m_uSizeField = sizeField;
    piece->m_iOption = CS_OPT_ARCHIVE_BLOCK;
    piece->m_sName = name;
    Queue(piece, piece->m_lWanted);
    // Its one block is its last.
    Seal(piece, true);
}

void CWritePipeline::Drain() {
    HandIn();
    WriteReady(Wait::All);
}

void CWritePipeline::Queue(CPiece *piece, int64_t bytes) {
    // Drawn here, in block order, as the compressor draws on one thread;
    // one given back comes first.
    if (m_qSparePrefixes.empty()) {
        piece->m_oPrefix = DrawPrefix();
    } else {
        piece->m_oPrefix = m_qSparePrefixes.front();
        m_qSparePrefixes.pop_front();
    }
    piece->m_iResult = 0;
    piece->m_iReadError = 0;
    piece->m_bGrew = false;
    piece->m_bRedo = false;
    piece->m_bQueued = true;
    piece->m_bSealed = false;
    Submit(piece, bytes);
    Item item{Item::Kind::Block, std::string()};
    item.piece = piece;
    Push(std::move(item));
}

void CWritePipeline::Submit(CPiece *piece, int64_t bytes) {
    piece->m_bDone.store(false, std::memory_order_relaxed);
    CBatch &batch = m_oBatches.Open([](CBatch &done) { done.WaitDone(); });
    piece->m_pBatch = &batch;
    batch.Add(piece, bytes);
    if (batch.Full())
        HandIn();
}

void CWritePipeline::GiveBackPrefix(Prefix prefix) {
    // Each block queued takes the prefix of the one before it; a block
    // whose prefix changed is compressed again from its raw bytes.  Its
    // worker may be reading the prefix: the field is written only once the
    // worker is done, and an equal one is left as it is.
    for (Item &item : m_qItems) {
        if (item.kind != Item::Kind::Block)
            continue;
        CPiece &later = *item.piece;
        if (prefix == later.m_oPrefix)
            continue;
        WaitFor(later);
        std::swap(prefix, later.m_oPrefix);
        if (later.m_iReadError != 0 || later.m_iResult < 0 || later.m_lLength == 0)
            continue;
        later.m_bRedo = true;
        Submit(&later, later.m_lLength);
    }
    HandIn();
    // The last one drawn goes to the next block queued.
    m_qSparePrefixes.push_front(prefix);
}

void CWritePipeline::HandIn() { m_oBatches.HandIn(&m_oTeam); }

void CWritePipeline::WaitFor(CPiece &piece) {
    if (piece.m_bDone.load(std::memory_order_acquire))
        return;
    // The walk would wait for a piece of the batch it fills: the batch goes
    // to the workers now.
    if (piece.m_pBatch == m_oBatches.Filling())
        HandIn();
    piece.m_pBatch->WaitDone();
}

void CWritePipeline::Seal(CPiece *piece, bool last) {
    piece->m_bLast = last;
    piece->m_bSealed = true;
}

void CWritePipeline::GiveBack(CPiece *piece) {
    m_oRooms.GiveBack(std::move(piece->m_aRoom), piece->m_uRoomBytes);
    std::vector<unsigned char>().swap(piece->m_vLongBlock);
    m_vFree.push_back(piece);
}

void CWritePipeline::Write(const void *bytes, uint64_t count) {
    Push({Item::Kind::Bytes, std::string(static_cast<const char *>(bytes), count)});
}

void CWritePipeline::BeginEntry() { Push({Item::Kind::Entry, std::string()}); }

void CWritePipeline::PatchEntry(std::size_t offset, const unsigned char *bytes, std::size_t count) {
    Item item{Item::Kind::Patch, std::string(reinterpret_cast<const char *>(bytes), count)};
    item.offset = offset;
    Push(std::move(item));
}

void CWritePipeline::Print(const std::string &text) { Push({Item::Kind::Print, text}); }

void CWritePipeline::PrintListing(const std::string &text) { Push({Item::Kind::Listing, text}); }

void CWritePipeline::Log(int index, const std::string &text) {
    Item item{Item::Kind::Log, text};
    item.index = index;
    Push(std::move(item));
}

void CWritePipeline::Push(Item item) {
    // Behind a failure: a message of the walk's unwinding, say.
    if (m_pFailure)
        return;
    m_uQueuedBytes += item.text.size();
    m_qItems.push_back(std::move(item));
    if (m_qItems.size() <= kMaxQueuedItems && m_uQueuedBytes <= kMaxQueuedBytes)
        return;
    WriteReady(Wait::No);
    if (m_qItems.size() > kMaxQueuedItems || m_uQueuedBytes > kMaxQueuedBytes)
        WriteReady(Wait::All);
}

void CWritePipeline::WriteReady(Wait wait) {
    if (m_pFailure)
        std::rethrow_exception(m_pFailure);
    while (!m_qItems.empty()) {
        Item &item = m_qItems.front();
        const bool block = item.kind == Item::Kind::Block;
        if (block) {
            CPiece &piece = *item.piece;
            if (!piece.m_bSealed || (wait == Wait::No && !piece.m_bDone.load(std::memory_order_acquire)))
                return;
            WaitFor(piece);
        }
        // Taken off first: a write that throws leaves nothing half done in
        // the queue.
        Item head = std::move(item);
        m_qItems.pop_front();
        m_uQueuedBytes -= head.text.size();
        try {
            WriteItem(head);
        } catch (...) {
            m_pFailure = std::current_exception();
            throw;
        }
        if (block && wait == Wait::ForPiece)
            return;
    }
}

void CWritePipeline::WriteItem(Item &item) {
    switch (item.kind) {
    case Item::Kind::Block:
        WriteBlock(*item.piece);
        return;
    case Item::Kind::Bytes:
        WriteBytes(item.text.data(), item.text.size());
        return;
    case Item::Kind::Entry:
        m_lEntryStart = m_lWritten;
        return;
    case Item::Kind::Patch:
        WritePatch(item.offset, item.text);
        return;
    case Item::Kind::Print:
        if (m_pOutput)
            m_pOutput->PrintString(item.text);
        return;
    case Item::Kind::Listing:
        if (m_pOutput)
            m_pOutput->PrintListing(item.text);
        return;
    case Item::Kind::Log:
        if (m_pOutput)
            m_pOutput->WriteToLog(item.index, item.text);
        return;
    }
}

void CWritePipeline::Retire(CPiece &piece) {
    // Its worker has closed the file by now.
    if (piece.m_bWhole)
        --m_iFilesHeld;
    piece.m_bQueued = false;
    GiveBack(&piece);
}

void CWritePipeline::CheckCompressed(const CPiece &piece) {
    if (piece.m_iResult < 0)
        throw CDecompExcept(piece.m_sName + " (cslib error " + std::to_string(piece.m_iResult) + ")");
}

void CWritePipeline::WriteBytes(const void *bytes, std::size_t count) {
    if (!m_oArchive.GetStream().Write(bytes, count, nullptr))
        throw CWriteExcept(m_oArchive.GetName());
    m_lWritten += static_cast<int64_t>(count);
}

void CWritePipeline::WritePatch(std::size_t offset, const std::string &bytes) {
    CFileStream &stream = m_oArchive.GetStream();
    // As on one thread: the header lies as many bytes back as the entry has
    // written.
    int64_t current = 0;
    if (!stream.GetPos(&current))
        throw CWriteExcept(m_oArchive.GetName());
    const int64_t header = current - (m_lWritten - m_lEntryStart);
    if (!stream.SetPos(header + static_cast<int64_t>(offset)) || !stream.Write(bytes.data(), bytes.size(), nullptr) ||
        !stream.SetPos(current))
        throw CWriteExcept(m_oArchive.GetName());
}

void CWritePipeline::WriteWholeFile(CPiece &piece) {
    // A read that failed ends the run where the walk would have read.
    if (piece.m_iReadError != 0)
        throw CReadExcept(piece.m_sName, piece.m_iReadError);
    if (piece.m_lLength > 0) {
        EmitBlock(piece);
        unsigned char crc[kCrcSize];
        PutLittleEndian(crc, piece.m_uCrc, kCrcSize);
        WriteBytes(crc, sizeof crc);
    } else {
        // Empty by the time it was read: one thread would have drawn no
        // prefix for it.
        GiveBackPrefix(piece.m_oPrefix);
    }
    // The header must record the bytes stored, and the user learn that the
    // file changed.
    const bool shrank = piece.m_lLength < piece.m_lWanted;
    if (shrank) {
        unsigned char size[8];
        CArchive::UllongToBytes(piece.m_lLength, size);
        WritePatch(piece.m_uSizeField, std::string(reinterpret_cast<const char *>(size), sizeof size));
    }
    if ((shrank || piece.m_bGrew) && m_pOutput)
        m_pOutput->PrintString(CDirEntry::ChangedSizeText(piece.m_sName, piece.m_lLength));
}

void CWritePipeline::WriteBlock(CPiece &piece) {
    // The piece comes free once its block is out or its failure thrown.
    try {
        CheckCompressed(piece);
        if (piece.m_bWhole)
            WriteWholeFile(piece);
        else
            EmitBlock(piece);
    } catch (...) {
        Retire(piece);
        throw;
    }
    Retire(piece);
}

void CWritePipeline::EmitBlock(CPiece &piece) {
    unsigned char *block = piece.Block();
    const char *tag = BlockTag(piece.m_bCompressed, piece.m_bLast);
    block[0] = static_cast<unsigned char>(tag[0]);
    block[1] = static_cast<unsigned char>(tag[1]);
    PutLittleEndian(block + kTagSize, piece.m_uPayload, kBlockLengthSize);
    WriteBytes(block, kBlockHeaderSize + std::size_t{piece.m_uPayload});
}

void CWritePipeline::Finish(bool failed) {
    // The walk ended on what writing threw: one thread would have stopped
    // there, and nothing queued behind it comes out.
    if (failed && m_pFailure) {
        m_qItems.clear();
        return;
    }
    HandIn();
    WriteReady(Wait::All);
    if (!failed || m_qItems.empty())
        return;
    // The walk failed reading the piece behind this block: on one thread the
    // block was compressed, and a compression error came first, but it was
    // never written.
    CPiece &piece = *m_qItems.front().piece;
    WaitFor(piece);
    m_qItems.clear();
    Retire(piece);
    CheckCompressed(piece);
}

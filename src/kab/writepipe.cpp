// The writing pipeline: pieces in flight, the ordered queue and the log
// manager that queues the walk's messages.
#include "kab/writepipe.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "cs/cslib.h"
#include "kab/archive.h"
#include "kab/except.h"
#include "kab/kabformat.h"
#include "kab/processor.h"
#include "kab/workers.h"

namespace {

// Pieces in flight per worker: one being compressed, one waiting for it.
constexpr int kPiecesPerWorker = 2;
// Pieces the walk holds itself: the one it reads into, the one it seals.
constexpr int kPiecesOfTheWalk = 2;
// The queue is written out when it holds more than this.
constexpr std::size_t kMaxQueuedItems = 4096;
constexpr std::size_t kMaxQueuedBytes = 1 << 20;

// The bits that open a compressed stream: a 2-bit count and that many
// random bits.  The compressor draws them from its thread's rand, the count
// from one draw and the bits from a second one when the count is not 0.
struct Prefix {
    int count;
    int bits;
};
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

} // namespace

// One block's raw piece and its outgoing block.
class CWritePipeline::CPiece : public CWorkerJob {
  public:
    void Run(int handle) override {
        srand(m_uSeed);
        int read = 0;
        int written = 0;
        m_iResult = CsRCompress(handle, static_cast<int>(std::min<int64_t>(m_lLength, kBlockSize)), m_aData,
                                static_cast<int>(m_lLength), m_aBlock + kBlockHeaderSize, kBlockSize, m_iOption, &read,
                                &written);
        // A stream that did not end within the block's room does not pay:
        // the piece is stored as it is.
        m_bCompressed = m_iResult == CS_RC_END_OF_STREAM;
        m_uPayload = m_bCompressed ? static_cast<uint32_t>(written) : static_cast<uint32_t>(m_lLength);
        if (!m_bCompressed && m_iResult >= 0)
            std::memcpy(m_aBlock + kBlockHeaderSize, m_aData, static_cast<std::size_t>(m_lLength));
    }

    unsigned char m_aData[kBlockSize];
    unsigned char m_aBlock[kBlockHeaderSize + kBlockSize];
    int64_t m_lLength = 0;
    int m_iOption = 0;
    unsigned m_uSeed = 1;
    std::string m_sName;
    int m_iResult = 0;
    uint32_t m_uPayload = 0;
    bool m_bCompressed = false;
    bool m_bQueued = false;
    bool m_bSealed = false;
    bool m_bLast = false;
};

struct CWritePipeline::Item {
    enum class Kind { Bytes, Block, Entry, Patch, Print, Log };
    Kind kind;
    std::string text; // the bytes, the patch's bytes or the message
    CPiece *piece = nullptr;
    std::size_t offset = 0; // of a patch in the header
    int index = 0;          // of a log file
};

namespace {

// Stands in for the processor's log manager while the pipeline lives:
// messages join the queue, log files are opened at once.
class CQueueLogMan : public CLogMan {
  public:
    CQueueLogMan(CWritePipeline &pipeline, std::unique_ptr<CLogMan> &output)
        : m_oPipeline(pipeline), m_pOutput(output) {}
    void PrintString(const std::string &text) override { m_oPipeline.Print(text); }
    void PrintInfo(const CUserInfo &info) override { m_oPipeline.Print(info.GetInfoText()); }
    int OpenLogFile(const std::string &name) override { return m_pOutput ? m_pOutput->OpenLogFile(name) : -1; }
    bool WriteToLog(int index, const std::string &text) override {
        m_oPipeline.Log(index, text);
        return index >= 0;
    }
    bool DeleteLogFile(int index) override { return m_pOutput && m_pOutput->DeleteLogFile(index); }

  private:
    CWritePipeline &m_oPipeline;
    std::unique_ptr<CLogMan> &m_pOutput;
};

} // namespace

CWritePipeline::CWritePipeline(CArchive &archive, CWorkerTeam &team, CProcessor &processor)
    : m_oArchive(archive), m_oTeam(team), m_oProcessor(processor) {
    const int pieces = kPiecesPerWorker * team.Size() + kPiecesOfTheWalk;
    for (int i = 0; i < pieces; ++i) {
        // Not zero-filled: only what a piece is given is ever read, and untouched
        // room costs no memory.
        m_vPieces.push_back(std::unique_ptr<CPiece>(new CPiece));
        m_vFree.push_back(m_vPieces.back().get());
    }
    m_pOutput.reset(processor.ReleaseLogMan());
    processor.SetLogMan(new CQueueLogMan(*this, m_pOutput));
}

CWritePipeline::~CWritePipeline() {
    // The queue's stand-in goes with this.
    m_oProcessor.SetLogMan(m_pOutput.release());
    for (auto &piece : m_vPieces)
        if (piece->m_bQueued)
            piece->WaitDone();
}

CWritePipeline::CPiece *CWritePipeline::TakePiece() {
    WriteReady(Wait::No);
    // Every block queued is sealed here: writing goes on until a piece of
    // one of them comes free.
    while (m_vFree.empty() && !m_qItems.empty())
        WriteReady(Wait::ForPiece);
    CPiece *piece = m_vFree.back();
    m_vFree.pop_back();
    return piece;
}

unsigned char *CWritePipeline::Data(CPiece *piece) { return piece->m_aData; }

void CWritePipeline::Compress(CPiece *piece, int64_t length, const std::string &name, int option) {
    piece->m_lLength = length;
    piece->m_iOption = option;
    piece->m_uSeed = SeedFor(DrawPrefix());
    piece->m_sName = name;
    piece->m_bQueued = true;
    piece->m_bSealed = false;
    m_oTeam.Submit(piece);
    Item item{Item::Kind::Block, std::string()};
    item.piece = piece;
    Push(std::move(item));
}

void CWritePipeline::Seal(CPiece *piece, bool last) {
    piece->m_bLast = last;
    piece->m_bSealed = true;
}

void CWritePipeline::GiveBack(CPiece *piece) { m_vFree.push_back(piece); }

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

void CWritePipeline::Log(int index, const std::string &text) {
    Item item{Item::Kind::Log, text};
    item.index = index;
    Push(std::move(item));
}

void CWritePipeline::Push(Item item) {
    m_uQueuedBytes += item.text.size();
    m_qItems.push_back(std::move(item));
    if (m_qItems.size() <= kMaxQueuedItems && m_uQueuedBytes <= kMaxQueuedBytes)
        return;
    WriteReady(Wait::No);
    if (m_qItems.size() > kMaxQueuedItems || m_uQueuedBytes > kMaxQueuedBytes)
        WriteReady(Wait::All);
}

void CWritePipeline::WriteReady(Wait wait) {
    while (!m_qItems.empty()) {
        Item &item = m_qItems.front();
        const bool block = item.kind == Item::Kind::Block;
        if (block) {
            CPiece &piece = *item.piece;
            if (!piece.m_bSealed || (wait == Wait::No && !piece.IsDone()))
                return;
            piece.WaitDone();
        }
        // Taken off first: a write that throws leaves nothing half done in
        // the queue.
        Item head = std::move(item);
        m_qItems.pop_front();
        m_uQueuedBytes -= head.text.size();
        WriteItem(head);
        if (block && wait == Wait::ForPiece)
            return;
    }
}

void CWritePipeline::WriteItem(Item &item) {
    CFileStream &stream = m_oArchive.GetStream();
    switch (item.kind) {
    case Item::Kind::Block:
        WriteBlock(*item.piece);
        return;
    case Item::Kind::Bytes:
        if (!stream.Write(item.text.data(), item.text.size(), nullptr))
            throw CWriteExcept(m_oArchive.GetName());
        m_lWritten += static_cast<int64_t>(item.text.size());
        return;
    case Item::Kind::Entry:
        m_lEntryStart = m_lWritten;
        return;
    case Item::Kind::Patch: {
        // As on one thread: the header lies as many bytes back as the entry
        // has written.
        int64_t current = 0;
        if (!stream.GetPos(&current))
            throw CWriteExcept(m_oArchive.GetName());
        const int64_t header = current - (m_lWritten - m_lEntryStart);
        if (!stream.SetPos(header + static_cast<int64_t>(item.offset)) ||
            !stream.Write(item.text.data(), item.text.size(), nullptr) || !stream.SetPos(current))
            throw CWriteExcept(m_oArchive.GetName());
        return;
    }
    case Item::Kind::Print:
        if (m_pOutput)
            m_pOutput->PrintString(item.text);
        return;
    case Item::Kind::Log:
        if (m_pOutput)
            m_pOutput->WriteToLog(item.index, item.text);
        return;
    }
}

void CWritePipeline::Retire(CPiece &piece) {
    piece.m_bQueued = false;
    m_vFree.push_back(&piece);
    if (piece.m_iResult < 0)
        throw CDecompExcept(piece.m_sName + " (cslib error " + std::to_string(piece.m_iResult) + ")");
}

void CWritePipeline::WriteBlock(CPiece &piece) {
    Retire(piece);
    const char *tag = BlockTag(piece.m_bCompressed, piece.m_bLast);
    piece.m_aBlock[0] = static_cast<unsigned char>(tag[0]);
    piece.m_aBlock[1] = static_cast<unsigned char>(tag[1]);
    PutLittleEndian(piece.m_aBlock + kTagSize, piece.m_uPayload, kBlockLengthSize);
    const uint64_t count = kBlockHeaderSize + uint64_t{piece.m_uPayload};
    if (!m_oArchive.GetStream().Write(piece.m_aBlock, count, nullptr))
        throw CWriteExcept(m_oArchive.GetName());
    m_lWritten += static_cast<int64_t>(count);
}

void CWritePipeline::Finish(bool failed) {
    WriteReady(Wait::All);
    if (!failed || m_qItems.empty())
        return;
    // The walk failed reading the piece behind this block: on one thread the
    // block was compressed, and a compression error came first, but it was
    // never written.
    CPiece &piece = *m_qItems.front().piece;
    piece.WaitDone();
    m_qItems.clear();
    Retire(piece);
}

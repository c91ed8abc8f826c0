// The extraction's writers: files in flight, their batches, and the ordered
// queue of files and messages.
#include "kabfmt/extractpipe.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/ux/uxfile.h"
#include "kabfmt/except.h"
#include "kabfmt/kabformat.h"
#include "kabfmt/safepath.h"
#include "kabfmt/status.h"
#include "kabfmt/workers.h"

namespace {

// Files of up to this size go to the writers.
constexpr int64_t kMaxFileBytes = 64 * 1024;
// Files in flight per worker: two batches' worth.
constexpr int kFilesPerWorker = 64;
// A batch is handed in with this many files or bytes.
constexpr std::size_t kFilesPerBatch = 32;
constexpr int64_t kBatchBytes = 256 * 1024;
constexpr int kBatchesPerWorker = 2;
// Data of the files in flight, at most.
constexpr int64_t kMaxBytesQueued = 2 * 1024 * 1024;
// A file's room beyond this is given back once it is written.
constexpr std::size_t kKeptRoom = 4 * 1024;
// The mode of a file while it is written, unless it is created with its own.
constexpr uint32_t kModeWhileWritten = 0600;
// The queue is put out when it holds more items than this.
constexpr std::size_t kMaxQueuedItems = 4096;

// The decoded data of one file, in memory.
class CFileData : public CFileStream {
  public:
    bool Write(const void *buffer, uint64_t count, uint64_t *written) override {
        const auto *bytes = static_cast<const unsigned char *>(buffer);
        m_vBytes.insert(m_vBytes.end(), bytes, bytes + count);
        if (written != nullptr)
            *written = count;
        return true;
    }
    void Open(const std::string &, uint32_t, uint32_t) override {}
    bool Open() override { return true; }

    void Reset(int64_t size) {
        m_vBytes.clear();
        m_vBytes.reserve(static_cast<std::size_t>(size));
    }
    void GiveBackRoom() {
        if (m_vBytes.capacity() > kKeptRoom)
            std::vector<unsigned char>().swap(m_vBytes);
    }
    const std::vector<unsigned char> &Bytes() const { return m_vBytes; }

  private:
    std::vector<unsigned char> m_vBytes;
};

} // namespace

// One file: its data and target, and what its worker did.
class CExtractPipeline::CFileJob {
  public:
    // Where the file stands.  Written: complete under its temporary name,
    // waiting for the files before it to become final.  Named: final, in
    // order or ahead of the files before it (m_bNamedAhead).  Failed: a step
    // failed (m_eFailed); Stuck: the simple rename failed; the main thread
    // finishes either as one thread would.  Redo: undone after another
    // file failed, to be written again by the main thread.
    enum State { kQueued, kWritten, kFailed, kStuck, kNamed, kRedo };
    // The step that failed, in the order one thread takes them.
    enum class Step { None, Create, Write, Mode, Times, Close };

    // Runs on a worker: the file, written and closed, under its own name
    // where nothing holds it, else under a temporary one.
    void Work() {
        m_eFailed = Step::None;
        m_bNamedAhead = false;
        // Directories were removed behind a failure: the main thread walks
        // to this file's directory again before it writes the file.
        if (m_bWalkAgain) {
            m_iState.store(kRedo, std::memory_order_release);
            return;
        }
        const uint32_t mode = m_bModeAtCreation ? m_uMode : kModeWhileWritten;
        int fd = m_bMayNameAhead ? m_pTarget->CreateNew(mode) : -1;
        std::string madeName = m_pTarget->Name();
        // Whatever keeps the name from being made (something holds it, the
        // directory refuses) the temporary file meets as one thread would.
        if (fd < 0)
            fd = m_pTarget->CreateUnique(madeName, mode);
        else
            m_bNamedAhead = true;
        if (fd < 0) {
            Fail(Step::Create);
        } else {
            m_pTemp = std::make_unique<CTargetPath>(madeName, m_pTarget->Root(), m_pTarget->FollowsLinks());
            m_pTemp->ShareParent(*m_pTarget);
            WriteAndClose(fd);
        }
        int state = kFailed;
        if (m_eFailed == Step::None)
            state = m_bNamedAhead || TakeFreeName() ? kNamed : kWritten;
        m_iState.store(state, std::memory_order_release);
    }

    // Gives a written file its name; false (Stuck) when the plain rename
    // fails: what then has to happen is the main thread's.
    bool Name() {
        const bool named = m_pTemp->RenameTo(*m_pTarget);
        m_iState.store(named ? kNamed : kStuck, std::memory_order_release);
        return named;
    }

    int State() const { return m_iState.load(std::memory_order_acquire); }

    // Removes the file made, unless it has become final.
    void RemoveTemporary() {
        if (m_pTemp && State() != kNamed)
            m_pTemp->Remove();
        m_pTemp.reset();
    }

    // Removes the file a second time when it took its name ahead of the
    // files before it: a name nothing held, so nothing is lost.
    void UndoNamedAhead() {
        if (m_bNamedAhead && State() == kNamed)
            m_pTarget->Remove();
        m_bNamedAhead = false;
    }

    // Lets the descriptor of its directory go: the file is written only
    // after a new walk to the directory (WalkAgain).
    void ForgetParent() {
        m_pTarget = std::make_unique<CTargetPath>(m_pTarget->Name(), m_pTarget->Root(), m_pTarget->FollowsLinks());
        m_bWalkAgain = true;
    }

    // Walks to its directory made again, on the main thread; false, the
    // file failed to be created, when that directory cannot be reached.
    bool WalkAgain() {
        if (!m_bWalkAgain)
            return true;
        m_bWalkAgain = false;
        bool reached = false;
        try {
            reached = m_pTarget->OpenParent(false);
        } catch (const CExcept &) {
            // A link put in the way meanwhile.
            errno = ELOOP;
        }
        if (!reached) {
            m_eFailed = Step::None;
            Fail(Step::Create);
            m_iState.store(kFailed, std::memory_order_release);
        }
        return reached;
    }

    CFileData m_oData;
    std::unique_ptr<CTargetPath> m_pTarget;
    uint32_t m_uMode = 0;
    // The file is created with its mode, which then needs no call of its own.
    bool m_bModeAtCreation = false;
    int64_t m_lMtime = 0;
    // The file made, under a temporary name or its own, until it is final
    // or removed.
    std::unique_ptr<CTargetPath> m_pTemp;
    Step m_eFailed = Step::None;
    int m_iError = 0;
    // Written again by the main thread after a failure on a worker.
    bool m_bRedone = false;
    // Its place in the order of names.
    int64_t m_lPlace = 0;
    // No file before it in the queue has its name: it may take the name
    // ahead of them, and did.
    bool m_bMayNameAhead = true;
    bool m_bNamedAhead = false;
    // It needs a new walk to its directory (WalkAgain) before it is
    // written.
    bool m_bWalkAgain = false;
    std::atomic<int> m_iState{kNamed};
    // The batch that writes it, while it is queued.
    CBatch *m_pBatch = nullptr;

  private:
    // A name that nothing holds is taken at once, whichever files before
    // it are still being written: the file is made under it, or renamed to
    // it when it was made under a temporary name.  Should one of those
    // files fail, this one is removed again (UndoNamedAhead) and the tree
    // is the one a single thread leaves.  Renames then run on every writer.  A name that is
    // held, or that a file queued before takes, waits for the files before
    // it and replaces what holds it in archive order.
    bool TakeFreeName() {
        m_bNamedAhead = m_bMayNameAhead && m_pTemp->RenameToFreeName(*m_pTarget);
        return m_bNamedAhead;
    }

    void Fail(Step step) {
        if (m_eFailed != Step::None)
            return;
        m_eFailed = step;
        m_iError = errno;
    }

    // The data, then mode and time through the descriptor, as one thread
    // gives them before the file gets its name.
    void WriteAndClose(int fd) {
        const std::vector<unsigned char> &bytes = m_oData.Bytes();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                Fail(Step::Write);
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (m_eFailed == Step::None && !m_bModeAtCreation && !CTargetPath::ChangeMode(fd, m_uMode))
            Fail(Step::Mode);
        if (m_eFailed == Step::None && !CTargetPath::ChangeTimes(fd, m_lMtime))
            Fail(Step::Times);
        if (close(fd) != 0)
            Fail(Step::Close);
    }
};

// Files written one after another on one worker; each takes its name as
// soon as the files before it have theirs.
class CExtractPipeline::CBatch : public CBatchOf<CFileJob> {
  public:
    explicit CBatch(CExtractPipeline &pipeline) : CBatchOf(kFilesPerBatch, kBatchBytes), m_oPipeline(pipeline) {}
    void Run(int) override {
        for (CFileJob *file : Pieces()) {
            file->Work();
            m_oPipeline.TryNaming();
        }
    }

  private:
    CExtractPipeline &m_oPipeline;
};

// A message, a log line, a file or a directory made, in archive order.
struct CExtractPipeline::Item {
    enum class Kind { Print, Listing, Log, File, Directory };
    Kind kind;
    std::string text;
    int index = 0;
    CFileJob *file = nullptr;
    // A directory removed behind a failed file, to be made again here.
    bool makeAgain = false;
    // A directory's stored mode.
    uint32_t mode = 0;
};

CExtractPipeline::CExtractPipeline(CWorkerTeam *team, IKabRun &run)
    : m_pTeam(team), m_oRun(run), m_pOutput(run.Log()), m_pStandIn(std::make_unique<CQueueLogSink>(*this, m_pOutput)),
      m_oBatches(kBatchesPerWorker * (team ? team->Size() : 0) + 1,
                 [this] { return std::make_unique<CBatch>(*this); }) {
    const int workers = team ? team->Size() : 0;
    for (int i = 0; i < kFilesPerWorker * workers + 1; ++i) {
        m_vFiles.push_back(std::make_unique<CFileJob>());
        m_vFree.push_back(m_vFiles.back().get());
    }
    m_vOrder.resize(m_vFiles.size());
    m_uUmask = QorProcessUmask();
    run.DivertLog(m_pStandIn.get());
    CDirEntry::m_pTargetGuard = this;
}

CExtractPipeline::~CExtractPipeline() {
    Abandon();
    CDirEntry::m_pTargetGuard = nullptr;
    m_oRun.DivertLog(nullptr);
}

bool CExtractPipeline::TakesFile(int64_t size) { return size >= 0 && size <= kMaxFileBytes; }

bool CExtractPipeline::ModeAtCreation(uint32_t mode) const {
    // A mode that the umask leaves whole, and that lets nobody but the owner
    // write or gain privileges while the file is incomplete.
    constexpr uint32_t kSafeWhileWritten = 0755;
    const uint32_t permissions = mode & kModePermissions;
    return (permissions & ~kSafeWhileWritten) == 0 && (permissions & m_uUmask) == 0;
}

CFileStream &CExtractPipeline::NextFile(int64_t size) {
    // A file taken before and not queued: its entry failed and was passed.
    if (m_pCurrent)
        m_vFree.push_back(m_pCurrent);
    m_pCurrent = nullptr;
    FinishReady(Wait::No);
    while (m_iFilesQueued > 0 && (m_vFree.empty() || m_lBytesQueued + size > kMaxBytesQueued))
        FinishReady(Wait::OneFile);
    m_pCurrent = m_vFree.back();
    m_vFree.pop_back();
    m_pCurrent->m_oData.Reset(size);
    return m_pCurrent->m_oData;
}

void CExtractPipeline::WriteFile(std::unique_ptr<CTargetPath> target, uint32_t mode, int64_t mtime) {
    CFileJob &file = *m_pCurrent;
    m_pCurrent = nullptr;
    file.m_pTarget = std::move(target);
    file.m_uMode = mode;
    file.m_bModeAtCreation = ModeAtCreation(mode);
    file.m_lMtime = mtime;
    file.m_iState.store(CFileJob::kQueued, std::memory_order_relaxed);
    file.m_bRedone = false;
    const auto bytes = static_cast<int64_t>(file.m_oData.Bytes().size());
    // A file queued before it under the same name must take the name
    // first, so that the later entry wins as on one thread.
    file.m_bMayNameAhead = Count(file.m_pTarget->Name(), 1) == 0;
    m_lBytesQueued += bytes;
    ++m_iFilesQueued;
    // Its place in the order of names, for the workers to see: no more
    // files are queued than there are places.
    const int64_t place = m_lQueued.load(std::memory_order_relaxed);
    file.m_lPlace = place;
    m_vOrder[static_cast<std::size_t>(place) % m_vOrder.size()] = &file;
    m_lQueued.store(place + 1, std::memory_order_release);
    CBatch &batch = m_oBatches.Open([this](CBatch &done) { m_pTeam->Complete(&done, -1); });
    file.m_pBatch = &batch;
    batch.Add(&file, bytes);
    if (batch.Full())
        HandIn();
    Item item{Item::Kind::File, std::string()};
    item.file = &file;
    Push(std::move(item));
    // Alone, the file is finished before the next entry.
    if (!m_pTeam)
        Drain();
}

void CExtractPipeline::NameWritten() {
    for (int64_t next = m_lNamed.load(std::memory_order_relaxed); next < m_lQueued.load(std::memory_order_acquire);
         ++next) {
        CFileJob &file = *m_vOrder[static_cast<std::size_t>(next) % m_vOrder.size()];
        const int state = file.State();
        if (state != CFileJob::kNamed && (state != CFileJob::kWritten || !file.Name()))
            return;
        m_lNamed.store(next + 1, std::memory_order_release);
    }
}

void CExtractPipeline::TryNaming() {
    // Whoever holds the lock names what is written.  A worker that finds it
    // held leaves its request behind, and the holder names once more when
    // requests came while it named: every file written is seen by someone.
    m_iNamingRequests.fetch_add(1, std::memory_order_acq_rel);
    for (;;) {
        std::unique_lock<std::mutex> held(m_oNaming, std::try_to_lock);
        if (!held.owns_lock())
            return;
        int seen = m_iNamingRequests.load(std::memory_order_acquire);
        NameWritten();
        held.unlock();
        if (m_iNamingRequests.compare_exchange_strong(seen, 0, std::memory_order_acq_rel))
            return;
    }
}

void CExtractPipeline::Drain() {
    HandIn();
    FinishReady(Wait::All);
}

void CExtractPipeline::BeforeChanging(const std::string &target, bool deferred) {
    if (m_iFilesQueued == 0)
        return;
    // A file of the name, or a directory with a file queued below it, must
    // be as one thread left it; a file queued under a name on the way must
    // stop the walk as it would have.  A deferred file's own name may be
    // queued: the files take their names in order.
    bool meets = !deferred && (m_mNames.count(target) != 0 || m_mDirs.count(target) != 0);
    for (std::size_t slash = target.find('/'); !meets && slash != std::string::npos;
         slash = target.find('/', slash + 1))
        meets = slash > 0 && m_mNames.count(target.substr(0, slash)) != 0;
    if (meets)
        Drain();
}

void CExtractPipeline::BeforeMaking() {
    if (m_iFilesQueued > 0)
        Drain();
}

void CExtractPipeline::MadeDirectory(const std::string &target, uint32_t mode) {
    Push({Item::Kind::Directory, target, 0, nullptr, false, mode});
}

void CExtractPipeline::Print(const std::string &text) { Push({Item::Kind::Print, text}); }

void CExtractPipeline::PrintListing(const std::string &text) { Push({Item::Kind::Listing, text}); }

void CExtractPipeline::Log(int index, const std::string &text) {
    Item item{Item::Kind::Log, text};
    item.index = index;
    Push(std::move(item));
}

void CExtractPipeline::Push(Item item) {
    // Nothing queued ahead: a message goes out at once.
    if (m_qItems.empty() && item.kind != Item::Kind::File) {
        FinishItem(item);
        return;
    }
    m_qItems.push_back(std::move(item));
    if (m_qItems.size() > kMaxQueuedItems) {
        HandIn();
        FinishReady(Wait::No);
        if (m_qItems.size() > kMaxQueuedItems)
            FinishReady(Wait::All);
    }
}

void CExtractPipeline::HandIn() { m_oBatches.HandIn(m_pTeam); }

void CExtractPipeline::WaitFor(CFileJob &file) {
    if (file.State() == CFileJob::kQueued) {
        // The main thread would wait for a file of the batch it fills: the
        // batch goes to the workers now, and one that no worker has started
        // yet is run here.
        if (file.m_pBatch == m_oBatches.Filling())
            HandIn();
        if (file.State() == CFileJob::kQueued)
            m_pTeam->Complete(file.m_pBatch, -1);
    }
    // Every file before it has its name: if no worker has given it its
    // own yet, this thread does.
    if (file.State() == CFileJob::kWritten) {
        std::lock_guard<std::mutex> held(m_oNaming);
        NameWritten();
    }
}

void CExtractPipeline::FinishReady(Wait wait) {
    while (!m_qItems.empty()) {
        Item &head = m_qItems.front();
        const bool file = head.kind == Item::Kind::File;
        if (file) {
            // A file being named belongs to the naming thread for now.
            const int state = head.file->State();
            if (wait == Wait::No && (state == CFileJob::kQueued || state == CFileJob::kWritten))
                return;
            WaitFor(*head.file);
        }
        // Taken off first: a failure leaves nothing half done in the queue.
        Item item = std::move(head);
        m_qItems.pop_front();
        FinishItem(item);
        if (file && wait == Wait::OneFile)
            return;
    }
}

void CExtractPipeline::FinishItem(Item &item) {
    switch (item.kind) {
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
    case Item::Kind::Directory:
        // Every file before it became final: so does the directory.
        if (item.makeAgain)
            MakeAgain(item.text, item.mode);
        return;
    case Item::Kind::File:
        break;
    }
    CFileJob &file = *item.file;
    // A failure on a worker may come from the work beside it (the space the
    // files behind it took): the file is written again here, with that work
    // undone, and fails, if it does, as on one thread.
    if (file.State() == CFileJob::kFailed && !file.m_bRedone)
        UndoBehind(file);
    if (file.State() == CFileJob::kFailed || file.State() == CFileJob::kRedo)
        Redo(file);
    if (file.State() != CFileJob::kNamed) {
        try {
            Commit(file);
        } catch (...) {
            Retire(file);
            Abandon();
            throw;
        }
        file.m_iState.store(CFileJob::kNamed, std::memory_order_release);
    }
    // The chain of names passes the file, which may have been named ahead
    // or here, before its place in the order is taken by another.
    if (m_lNamed.load(std::memory_order_acquire) <= file.m_lPlace) {
        std::lock_guard<std::mutex> held(m_oNaming);
        NameWritten();
    }
    Retire(file);
}

void CExtractPipeline::Commit(CFileJob &file) {
    const std::string &name = file.m_pTarget->Name();
    using Step = CFileJob::Step;
    if (file.m_eFailed == Step::Create) {
        errno = file.m_iError;
        throw CExcept("QORKAB: could not create a temporary file for " + name, kStatusTarget, true);
    }
    // The temporary file is this function's from here on: named or removed.
    const std::unique_ptr<CTargetPath> temp = std::move(file.m_pTemp);
    int error = file.m_iError;
    if (file.m_eFailed == Step::None) {
        // Whatever stopped the plain rename (a directory of the name) is
        // met here as on one thread.
        if (temp->MoveOnto(*file.m_pTarget))
            return;
        error = errno;
    }
    const bool removed = temp->Remove() || errno == ENOENT;
    errno = error;
    switch (file.m_eFailed) {
    case Step::None:
        throw CExcept("QORKAB: could not rename " + temp->Name() + " to " + name, kStatusTarget, true);
    case Step::Write:
        if (!removed)
            throw CExcept("QORKAB: could not delete " + temp->Name(), kStatusWrite, true);
        throw CWriteExcept(name);
    case Step::Mode:
        throw CChgModExcept(temp->Name());
    case Step::Times:
        throw CChgDateExcept(temp->Name());
    case Step::Create:
    case Step::Close:
        break;
    }
    throw CWriteExcept(name);
}

void CExtractPipeline::UndoBehind(CFileJob &failed) {
    for (CBatch *batch : m_oBatches.HandedIn())
        batch->WaitDone();
    // The chain of names stops at the failed file: nothing behind it has
    // its name but one that nothing held, which it gives back.  Files of
    // the batch being filled never ran.
    for (Item &item : m_qItems) {
        if (!item.file || item.file->State() == CFileJob::kQueued)
            continue;
        item.file->UndoNamedAhead();
        item.file->RemoveTemporary();
        item.file->m_iState.store(CFileJob::kRedo, std::memory_order_relaxed);
    }
    if (!RemoveDirectoriesBehind())
        return;
    // A removal forgets the directories every walk shares: each file walks
    // again before it is written, and holds the descriptors of its own
    // walk alone, as on one thread.
    failed.ForgetParent();
    for (Item &item : m_qItems)
        if (item.file)
            item.file->ForgetParent();
}

bool CExtractPipeline::RemoveDirectoriesBehind() {
    // Each is empty by its turn: the last goes first, and nothing but the
    // files undone above was made in them.
    bool removed = false;
    for (auto item = m_qItems.rbegin(); item != m_qItems.rend(); ++item) {
        if (item->kind != Item::Kind::Directory || item->makeAgain || !RemoveDirectory(item->text))
            continue;
        item->makeAgain = true;
        removed = true;
    }
    return removed;
}

void CExtractPipeline::MakeAgain(const std::string &name, uint32_t mode) {
    try {
        CTargetPath dir = ExtractionTarget(m_oRun, name);
        if (dir.OpenParent(false) && (dir.MakeDirToFill(mode) || errno == EEXIST))
            return;
        throw CCreateDirExcept(name);
    } catch (...) {
        Abandon();
        throw;
    }
}

void CExtractPipeline::Redo(CFileJob &file) {
    file.RemoveTemporary();
    file.m_bRedone = true;
    if (!file.WalkAgain())
        return;
    file.Work();
    if (file.State() != CFileJob::kWritten)
        return;
    std::lock_guard<std::mutex> held(m_oNaming);
    NameWritten();
}

void CExtractPipeline::Retire(CFileJob &file) {
    // A file that never took its name leaves nothing behind.
    file.RemoveTemporary();
    Count(file.m_pTarget->Name(), -1);
    m_lBytesQueued -= static_cast<int64_t>(file.m_oData.Bytes().size());
    --m_iFilesQueued;
    file.m_pTarget.reset();
    file.m_oData.GiveBackRoom();
    m_vFree.push_back(&file);
}

void CExtractPipeline::Abandon() {
    m_oBatches.Recall();
    // What is queued lies behind a failure: one thread would not have
    // written it nor made its directories.  The last goes first, so that
    // each directory is empty by its turn.
    for (auto item = m_qItems.rbegin(); item != m_qItems.rend(); ++item) {
        if (item->file) {
            item->file->UndoNamedAhead();
            Retire(*item->file);
        } else if (item->kind == Item::Kind::Directory) {
            RemoveDirectory(item->text);
        }
    }
    m_qItems.clear();
    m_lNamed.store(m_lQueued.load());
}

bool CExtractPipeline::RemoveDirectory(const std::string &name) {
    // A directory that cannot be reached or removed any more (someone put
    // something in it) stays.
    try {
        CTargetPath dir = ExtractionTarget(m_oRun, name);
        return dir.OpenParent(false) && dir.Remove();
    } catch (const CExcept &) {
        return false;
    }
}

int CExtractPipeline::Count(const std::string &name, int delta) {
    // Alone, every file is finished before the next entry: no name is ever
    // queued when another is changed.
    if (!m_pTeam)
        return 0;
    const auto add = [delta](std::unordered_map<std::string, int> &counts, std::string key) {
        int &count = counts[key];
        const int before = count;
        count += delta;
        if (count == 0)
            counts.erase(key);
        return before;
    };
    const int before = add(m_mNames, name);
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        if (slash > 0)
            add(m_mDirs, name.substr(0, slash));
    return before;
}

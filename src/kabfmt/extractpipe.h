// The writers of extraction: small regular files written on worker threads
// (or inline on a run of one thread), everything else kept in archive order.
//
// The main thread reads, checks and decodes every entry as on one thread.
// The data of a small regular file go into memory (CDirEntry::DeferFile)
// instead of a temporary file of its own; a writer then creates the file,
// writes it, gives it its time (and its mode, unless it was created with
// it) through its descriptor and closes it.  A file takes a name that
// nothing holds at once: it is created under it, exclusively (one change
// of the directory, where a temporary file and its rename make two), and
// removed again should it or a file before it fail.  Any other file is
// written under a temporary name beside its own, and replaces what holds
// the name only once the files before it are final, whichever worker
// finishes first.  So the tree, after a failure too, is the one a single
// thread leaves, and no file a failed run leaves is incomplete.
//
// Every message of the run joins an ordered queue while the writers live,
// between the files, so the output is that of one thread.  A file that
// failed on a worker is written once more on the main thread, after the
// files behind it were undone (their space, for one, is free again), and a
// failure there is thrown when the queue reaches it, in the words and with
// the status one thread would have used; its file is removed and nothing
// queued behind it is put out or left on disk.
//
// Directories, links and larger files stay on the main thread.  Before it
// changes a name in the file system (ITargetGuard), it finishes the files
// queued that the change could meet: one of that name, one on its way, or
// one below it; so every entry meets the tree one thread would have left.
// Before it makes what it could not take back (a file of its own, a link,
// a directory on an entry's way) it finishes every file queued, so a
// failure among them leaves none of it.  A directory it makes where
// nothing was joins the queue instead, and is removed again should a file
// before it fail.  It is removed, too, before a file in front of it that
// failed on a worker is written again (it may have taken that file's inode,
// block or descriptor), and made again when the queue reaches it.
// Files go to the workers in batches, handed in when full or when the main
// thread would wait for one of them; a batch no worker has started is then
// run on the main thread.  Memory stays bounded: a fixed number of files
// and bytes in flight.  The destructor waits for the workers and removes
// every file that did not become final.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kabfmt/batches.h"
#include "kabfmt/direntry.h"
#include "kabfmt/run.h"

class CTargetPath;
class CWorkerTeam;

class CExtractPipeline : public ITargetGuard, public IMessageQueue {
  public:
    // Diverts the run's messages into the queue and guards the entries'
    // targets until destroyed.  Without a team (a run on one thread) each
    // file is written and named on this thread as soon as it is queued.
    CExtractPipeline(CWorkerTeam *team, IKabRun &run);
    ~CExtractPipeline() override;
    CExtractPipeline(const CExtractPipeline &) = delete;
    CExtractPipeline &operator=(const CExtractPipeline &) = delete;

    // Whether a file of `size` bytes goes through the workers.
    static bool TakesFile(int64_t size);
    // The stream that takes the data of the next such file; finishes queued
    // files while all room is taken.
    CFileStream &NextFile(int64_t size);
    // Queues the file whose data went into the last stream NextFile gave:
    // written to a temporary file beside `target` (its parent open) with the
    // mode and modification time, then moved to the target's name.
    void WriteFile(std::unique_ptr<CTargetPath> target, uint32_t mode, int64_t mtime);
    // Finishes everything queued, in order; throws the first failure.
    void Drain() override;

    void BeforeChanging(const std::string &target, bool deferred) override;
    void BeforeMaking() override;
    void MadeDirectory(const std::string &target, uint32_t mode) override;
    void Print(const std::string &text) override;
    void PrintListing(const std::string &text) override;
    void Log(int index, const std::string &text) override;

  private:
    class CFileJob;
    class CBatch;
    struct Item;

    // How far FinishReady goes: while the files at the head are done, until
    // one more file is finished, or through the whole queue.
    enum class Wait { No, OneFile, All };

    // Whether a file of this mode is created with it.
    bool ModeAtCreation(uint32_t mode) const;
    // Hands the batch being filled to the workers, or runs it here alone.
    void HandIn();
    // Waits until the file is written, and named unless that failed.
    void WaitFor(CFileJob &file);
    // Names the written files that follow the last named one (held: the
    // naming lock).
    void NameWritten();
    // On a worker: names what is written, unless another thread is at it.
    void TryNaming();
    void FinishReady(Wait wait);
    void FinishItem(Item &item);
    // Finishes a file that failed or could not simply be named, as one
    // thread would: moves it to its name or throws the failure.
    void Commit(CFileJob &file);
    // After a failure on a worker: waits for the workers and undoes what
    // they did behind the failed file, which the main thread redoes.
    void UndoBehind(CFileJob &failed);
    // The directories made behind the failed file hold what one thread
    // would still have had free for it (an inode, a block, a descriptor):
    // they are removed before it is written again.  Whether any was.
    bool RemoveDirectoriesBehind();
    // Makes a directory removed behind a failed file again, with the mode
    // it was made with, where one thread makes it; throws as one thread
    // when it cannot be made.
    void MakeAgain(const std::string &name, uint32_t mode);
    // Writes the file on this thread, and names it when that succeeds.
    void Redo(CFileJob &file);
    // Removes a temporary file still left; the file's room is free again.
    void Retire(CFileJob &file);
    // After a failure: waits for the workers, removes every temporary file
    // left and every directory made behind the failure, and drops the queue.
    void Abandon();
    // Removes a directory made while work was in flight; false when it
    // cannot be reached or removed.
    bool RemoveDirectory(const std::string &name);
    void Push(Item item);
    // The counts of names queued and of the directories they lie in; the
    // files of the name that were queued before.
    int Count(const std::string &name, int delta);

    CWorkerTeam *m_pTeam;
    IKabRun &m_oRun;
    CLogSink *m_pOutput;
    std::unique_ptr<CLogSink> m_pStandIn;
    uint32_t m_uUmask = 0;
    std::vector<std::unique_ptr<CFileJob>> m_vFiles;
    std::vector<CFileJob *> m_vFree;
    CFileJob *m_pCurrent = nullptr;
    CBatches<CBatch> m_oBatches;
    std::deque<Item> m_qItems;
    int64_t m_lBytesQueued = 0;
    int m_iFilesQueued = 0;
    std::unordered_map<std::string, int> m_mNames;
    std::unordered_map<std::string, int> m_mDirs;
    // The files queued in the order of their names (a ring as large as
    // the files in flight), how many were queued and how many named.
    std::vector<CFileJob *> m_vOrder;
    std::atomic<int64_t> m_lQueued{0};
    std::atomic<int64_t> m_lNamed{0};
    std::mutex m_oNaming;
    // Workers that found the naming lock held since its holder looked.
    std::atomic<int> m_iNamingRequests{0};
};

// The extract and test commands: archives, entry selection, and what only
// the command can finish (modes, times, final names, directories).
#include "kab/extract.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "kab/cmdline.h"
#include "kab/extractold.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kab/readarchive.h"
#include "kab/selection.h"
#include "kabfmt/archive.h"
#include "kabfmt/blockprefetch.h"
#include "kabfmt/compressman.h"
#include "kabfmt/cutils.h"
#include "kabfmt/direntry.h"
#include "kabfmt/entries.h"
#include "kabfmt/except.h"
#include "kabfmt/extractpipe.h"
#include "kabfmt/prefetchinstall.h"
#include "kabfmt/safepath.h"
#include "kabfmt/signedmanifest.h"
#include "kabfmt/status.h"
#include "kabfmt/workers.h"

namespace {

constexpr const char *kSignatureEntry = "SIGNATURE.SMF";

// Runs `step` on the temporary file of `path`; when it fails the temporary
// file is removed, errno is kept for the message, and false is returned.
template <typename Step> bool StepOrRemove(CTargetPath &path, bool temporary, Step step) {
    if (step())
        return true;
    const int saved = errno;
    if (temporary)
        path.Remove();
    errno = saved;
    return false;
}

// One directory whose time and mode wait for the end of its archive.
struct Info {
    std::string name;
    int64_t mtime;
    uint32_t mode;
    bool applyMode;
};

// The state of one Execute: counts and selection across archives.
class CExtractRun {
  public:
    // team: the workers that decode ahead, or null for a run on one thread.
    explicit CExtractRun(CWorkerTeam *team);
    void Archive(const std::string &name, CArchiveNaming naming);

  private:
    void ReadEntries(CArchive &archive);
    bool IsSelected(const CDirEntry &entry);
    void Entry(CArchive &archive, std::unique_ptr<CDirEntry, EntryDestroyer> entry);
    // Whether the entry's file goes to the writers.
    bool Defers(const CDirEntry &entry) const;
    // Queues a deferred file for its writer.
    void HandOver(const CDirEntry &entry);
    // Mode, access information, time and final name of an extracted entry.
    void Finish(std::unique_ptr<CDirEntry, EntryDestroyer> entry, bool applyMode);
    void MoveToFinalName(CTargetPath &temp, const std::string &name);
    // The mode to apply: under verification without the setuid and setgid
    // bits, with a warning line.
    uint32_t VouchedMode(const std::string &name, uint32_t mode);
    // The directories' times and modes, each applied only where a
    // directory still holds the name.
    void ApplyDirectories();
    const char *Verb() const { return m_bExtract ? "extracted" : "tested"; }

    CProcessor &m_oProcessor;
    CCmdLine &m_oCmd;
    bool m_bExtract;
    bool m_bVerify;
    unsigned m_uTotal = 0;
    unsigned m_uArchiveCount = 0;
    unsigned m_uDigestFailures = 0;
    CEntrySelection m_oSelection;
    bool m_bSummary = true;
    std::vector<Info> m_vDirectories;
    CWorkerTeam *m_pTeam;
    // The writers of small files while an archive is extracted.
    std::optional<CExtractPipeline> m_oWriters;
};

CExtractRun::CExtractRun(CWorkerTeam *team)
    : m_oProcessor(*CProcessor::GetTheProcessor()), m_oCmd(*m_oProcessor.GetCmdLine()),
      m_bExtract(m_oCmd.m_iCommand == kCmdExtract), m_bVerify(m_oCmd.VerifiesArchive()), m_oSelection(m_oCmd.m_lFiles),
      m_pTeam(team) {}

void CExtractRun::Archive(const std::string &name, CArchiveNaming naming) {
    try {
        ReadEntries(*OpenForReading(name, naming, m_bVerify));
    } catch (const COpenExcept &failure) {
        m_oProcessor.GetLogMan()->PrintInfo(failure);
    } catch (const CArchivePassedOver &failure) {
        m_oProcessor.GetLogMan()->PrintInfo(failure);
    } catch (const CInvalExcept &) {
        CExtractOld(name, naming).Execute();
        m_bSummary = false;
    }
    if (m_bSummary) {
        char count[16];
        std::snprintf(count, sizeof count, "%u", m_uTotal);
        m_oProcessor.GetLogMan()->PrintString(std::string("QORKAB: ") + count + " file(s) " + Verb());
    }
}

void CExtractRun::ReadEntries(CArchive &archive) {
    std::optional<CBlockPrefetch> prefetch;
    if (m_pTeam)
        prefetch.emplace(*m_pTeam, archive.GetStream(),
                         std::memcmp(archive.getVersion(), kVersion201, kVersionSize) == 0);
    CPrefetchInstall install(prefetch ? &*prefetch : nullptr);
    m_uArchiveCount = 0;
    CManifestCoverage coverage(archive, m_bVerify);
    // Small files go through the writers, on the workers when there are
    // any; under verification, and with names taken as they stand, every
    // entry writes its own file.
    struct Writers {
        std::optional<CExtractPipeline> &writers;
        ~Writers() { writers.reset(); }
    } writers{m_oWriters};
    if (m_bExtract && !m_bVerify && !m_oCmd.m_bNoPathValidation)
        m_oWriters.emplace(m_pTeam, m_oProcessor);
    try {
        for (CDirEntry *next = archive.First(); next; next = archive.Next()) {
            std::unique_ptr<CDirEntry, EntryDestroyer> entry(next);
            coverage.Note(*entry);
            if (IsSelected(*entry))
                Entry(archive, std::move(entry));
        }
        if (m_oWriters)
            m_oWriters->Drain();
    } catch (...) {
        // On one thread the files before the failure were finished; a
        // failure among them comes first.
        if (m_oWriters)
            m_oWriters->Drain();
        throw;
    }
    m_oWriters.reset();
    if (m_bVerify) {
        CSignedManifest::CheckErrors(&archive, nullptr, &m_uDigestFailures);
        coverage.CheckComplete();
        CSignedManifest::PrintMessage(&archive, &m_oProcessor);
    }
    if (m_bExtract)
        ApplyDirectories();
    const auto &files = m_oCmd.m_lFiles;
    if (!files.empty() && m_uArchiveCount < files.size()) {
        m_oProcessor.SetErrorCode(kStatusNotAllFiles);
        m_oProcessor.GetLogMan()->PrintString(std::string("QORKAB: not all files could be ") + Verb());
    }
}

// The common selection, except that the signed-manifest entry is taken only
// when -manifest asks for it: by itself with no names, or when verifying
// and it is named.
bool CExtractRun::IsSelected(const CDirEntry &entry) {
    const bool manifestWanted = m_oCmd.m_pManifest != nullptr;
    if (entry.IsSignedManifest()) {
        if (!manifestWanted)
            return m_oSelection.IsBelowSelectedDir(entry.GetName());
        if (m_oSelection.NoNames() || m_oSelection.IsNamed(entry))
            return true;
        const auto &files = m_oCmd.m_lFiles;
        if (m_bVerify && std::find(files.begin(), files.end(), kSignatureEntry) != files.end())
            return true;
        return m_oSelection.IsBelowSelectedDir(entry.GetName());
    }
    return m_oSelection.IsSelected(entry);
}

void CExtractRun::Entry(CArchive &archive, std::unique_ptr<CDirEntry, EntryDestroyer> entry) {
    // -h and -j keep the permissions of directories that exist already.
    bool applyMode = m_oCmd.m_bSetDirPerms;
    const bool deferred = Defers(*entry);
    if (deferred)
        entry->DeferFile(m_oWriters->NextFile(entry->GetHeader().TotalSize()));
    try {
        entry->AddToDir(&archive);
    } catch (const CLinkInPathExcept &refused) {
        // The entry would have been written through a link: nothing of it
        // was created, the others go on.
        m_oProcessor.GetLogMan()->PrintInfo(refused);
        return;
    }
    if (!entry->ExistedBefore()) {
        applyMode = true;
        if (entry->DoManifestAPI() && !entry->IsEntrySigned()) {
            ++m_uDigestFailures;
            if (m_bExtract) {
                CTargetPath temp = ExtractionTarget(m_oProcessor, entry->GetTempName());
                if (temp.OpenParent(false))
                    temp.Remove();
            }
            return;
        }
    }
    ++m_uTotal;
    ++m_uArchiveCount;
    if (deferred)
        HandOver(*entry);
    else if (m_bExtract)
        Finish(std::move(entry), applyMode);
}

bool CExtractRun::Defers(const CDirEntry &entry) const {
    const EntryHeader &header = entry.GetHeader();
    return m_oWriters && dynamic_cast<const CFile *>(&entry) != nullptr && !entry.IsSignedManifest() &&
           !entry.DoManifestAPI() && header.accessLength == 0 && CExtractPipeline::TakesFile(header.TotalSize());
}

void CExtractRun::HandOver(const CDirEntry &entry) {
    const std::string &name = entry.GetName();
    std::unique_ptr<CTargetPath> target(new CTargetPath(ExtractionTarget(m_oProcessor, name)));
    // The entry has just reached this directory: the walk is the one it
    // took, and opens nothing.
    if (!target->OpenParent(false))
        throw CChgModExcept(name);
    m_oWriters->WriteFile(std::move(target), VouchedMode(name, entry.GetHeader().mode), entry.GetHeader().mtime);
}

void CExtractRun::Finish(std::unique_ptr<CDirEntry, EntryDestroyer> entry, bool applyMode) {
    const std::string name = entry->GetName();
    const std::string tempName = entry->GetTempName();
    EntryHeader header = entry->GetHeader();
    const bool directory = entry->IsDirectory();
    // The kind decides, not the type bits of a (possibly damaged) mode.
    const bool link = dynamic_cast<const CLink *>(entry.get()) != nullptr;
    if (!link)
        header.mode = VouchedMode(name, header.mode);
    std::unique_ptr<char[]> access;
    if (header.accessLength != 0 && entry->GetAccessInfo() != nullptr) {
        access = std::make_unique<char[]>(header.accessLength);
        std::copy_n(entry->GetAccessInfo(), header.accessLength, access.get());
    }

    CTargetPath temp = ExtractionTarget(m_oProcessor, tempName);
    const bool temporary = tempName != name;
    // A file gets its mode and time through the descriptor it was written
    // through, before it gets its name: nothing another user puts under a
    // name meanwhile can take the change.
    CFileStream &file = *entry->GetStream();
    const int fd = directory || link ? -1 : file.GetDescriptor();
    const auto setMode = [&] {
        return temp.OpenParent(false) &&
               (fd >= 0 ? CTargetPath::ChangeMode(fd, header.mode) : temp.SetMode(header.mode));
    };
    if (!directory && !link && !StepOrRemove(temp, temporary, setMode))
        throw CChgModExcept(tempName);
    if (access) {
        std::string text;
        if (!CUtils::SetSecurityInfoForEntry(tempName, access.get(), text))
            m_oProcessor.GetLogMan()->PrintString(text);
    }
    if (directory) {
        m_vDirectories.push_back({name, header.mtime, header.mode, applyMode});
        return;
    }
    if (link)
        return;
    const auto setTimes = [&] {
        return fd >= 0 ? CTargetPath::ChangeTimes(fd, header.mtime) : temp.SetTimes(header.mtime);
    };
    if (!StepOrRemove(temp, temporary, setTimes))
        throw CChgDateExcept(tempName);
    // Everything was flushed after the data: a failing close is still a
    // failed write of this file.
    if (!StepOrRemove(temp, temporary, [&] { return file.Close(); })) {
        errno = file.GetLastError();
        throw CWriteExcept(name);
    }
    entry.reset();
    if (temporary)
        MoveToFinalName(temp, name);
}

// A signature covers names and data, not modes: a verified archive must
// not hand out privileges that someone could have added behind it.
uint32_t CExtractRun::VouchedMode(const std::string &name, uint32_t mode) {
    constexpr uint32_t kPrivilegeBits = S_ISUID | S_ISGID;
    if (!m_bVerify || (mode & kPrivilegeBits) == 0)
        return mode;
    m_oProcessor.GetLogMan()->PrintString("QORKAB: setuid and setgid bits of " + name +
                                          " not applied: the signature does not cover modes");
    return mode & ~kPrivilegeBits;
}

void CExtractRun::MoveToFinalName(CTargetPath &temp, const std::string &name) {
    CTargetPath target = ExtractionTarget(m_oProcessor, name);
    const bool moved = StepOrRemove(temp, true, [&] { return target.OpenParent(false) && temp.MoveOnto(target); });
    if (!moved)
        throw CExcept("QORKAB: could not rename " + temp.Name() + " to " + name, kStatusTarget, true);
}

void CExtractRun::ApplyDirectories() {
    for (const Info &info : m_vDirectories) {
        CTargetPath dir = ExtractionTarget(m_oProcessor, info.name);
        const bool reached = dir.OpenParent(false);
        // A later entry's file took the place of the (empty) directory: the
        // directory's time and mode are not the file's.
        struct stat st;
        if (reached && dir.Stat(st) && !S_ISDIR(st.st_mode)) {
            CDirModeJournal::Forget(info.name);
            continue;
        }
        if (!reached || !dir.SetTimes(info.mtime))
            throw CChgDateExcept(info.name);
        if (info.applyMode && !dir.SetMode(info.mode))
            throw CChgModExcept(info.name);
        CDirModeJournal::Forget(info.name);
    }
    m_vDirectories.clear();
    CDirModeJournal::Clear();
}

// Gives the directories still opened to 0700 their modes back, whichever
// way the command ends (after a complete archive there are none).
class JournalGuard {
  public:
    JournalGuard() = default;
    ~JournalGuard() { CDirModeJournal::RestoreAll(); }
    JournalGuard(const JournalGuard &) = delete;
    JournalGuard &operator=(const JournalGuard &) = delete;
};

} // namespace

void CExtract::Execute() {
    CCompressMan compressor;
    CCompressInstall install(&compressor);
    JournalGuard journal;
    CTargetPath::CWalkCache walks;
    // The reader decodes what no worker has taken and never waits for one:
    // it is busy all along, so the workers take the other CPUs only, and
    // none takes the reader's CPU from it.
    const int threads = WorkerThreadCount();
    std::optional<CWorkerTeam> team;
    if (threads > 1)
        team.emplace(threads - 1);
    CExtractRun run(team && team->Size() > 0 ? &*team : nullptr);
    CCmdLine &cmd = *CProcessor::GetTheProcessor()->GetCmdLine();
    ForEachArchiveOfRun(cmd,
                        [&run](const CCmdLine::ArchiveOfRun &archive) { run.Archive(archive.name, archive.naming); });
}

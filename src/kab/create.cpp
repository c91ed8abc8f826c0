// The create, append and sign command: the walk through the file system.
#include "kab/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "base/ux/uxfile.h"
#include "base/ux/uxrunfiles.h"
#include "cs/cslib.h"
#include "kab/cmdline.h"
#include "kab/processor.h"
#include "kabfmt/archive.h"
#include "kabfmt/compressman.h"
#include "kabfmt/cutils.h"
#include "kabfmt/entries.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/signedmanifest.h"
#include "kabfmt/workers.h"
#include "kabfmt/writepipe.h"

namespace {

// Closes a directory scan however its walk ends.
struct FindCloser {
    void operator()(DIR *handle) const { CUtils::FileFindClose(handle); }
};
using ScanHandle = std::unique_ptr<DIR, FindCloser>;

// Runs `work` with dir (none: the current directory) as the current
// directory, then goes back, also when work raises.  Raises CChgDirExcept
// when dir cannot be entered, CGetCwdExcept when the way back fails.
// Without a way back (the current directory cannot be held open) nothing
// is run: the change after the opening reports a bad -C, and signing
// judges its signer itself.
template <class Work> void InDirectory(const char *dir, Work work) {
    if (dir == nullptr) {
        work();
        return;
    }
    const int start = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0)
        return;
    if (chdir(dir) != 0) {
        QorCloseKeepingErrno(start);
        throw CChgDirExcept(dir);
    }
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool back = fchdir(start) == 0;
    close(start);
    // The failure of work is the run's, whether or not the way back works.
    if (failure)
        std::rethrow_exception(failure);
    if (!back)
        throw CGetCwdExcept();
}

// Adds an object the walk archives, and where links are followed the file
// a link leads to, which the walk reads in its place.
void AddArchived(const strFileData &data, bool followLinks) {
    QorRunFilesAddArchived(data.status.st_dev, data.status.st_ino);
    struct stat target {};
    if (followLinks && S_ISLNK(data.status.st_mode) && stat(data.examined.c_str(), &target) == 0)
        QorRunFilesAddArchived(target.st_dev, target.st_ino);
}

// Adds each object that a name of the file list matches in its directory,
// as the walk's scan matches it (wildcards expanded).  A match that cannot
// be examined (gone since its directory was read) is the walk's to report:
// this look ahead changes neither the run's status nor its messages, and
// goes on with the next match.
void AddArchivedFiles(const CCmdLine &cmd) {
    for (const std::string &name : cmd.m_lFiles)
        CUtils::FileFindEach(name, [&cmd](const strFileData &data) { AddArchived(data, cmd.m_bResolveLinks); });
}

// While it lives, the openers of the run's own files (a trace, which the
// signatures start before the walk) know what the walk archives
// (base/ux/uxrunfiles.h): they never write over it.  The names are taken
// from the working directory, the -C directory where there is one, and
// only when an opener asks.
class CArchivedFiles {
  public:
    explicit CArchivedFiles(const CCmdLine &cmd) {
        QorRunFilesArchivedBy([&cmd] { AddArchivedFiles(cmd); });
    }
    ~CArchivedFiles() { QorRunFilesArchivedBy(nullptr); }
    CArchivedFiles(const CArchivedFiles &) = delete;
    CArchivedFiles &operator=(const CArchivedFiles &) = delete;
};

} // namespace

CCreate::CCreate(CProcessor *processor)
    : m_pProcessor(processor), m_pDirBuffer(EntryBuffer<CDirectory>()), m_pFileBuffer(EntryBuffer<CFile>()),
      m_pLinkBuffer(EntryBuffer<CLink>()) {}

CCreate::~CCreate() = default;

void CCreate::Execute() {
    const CCmdLine &cmd = *m_pProcessor->GetCmdLine();
    const int command = cmd.m_iCommand;
    const bool signature = cmd.HandlesSignatures();
    uint32_t openMode = CArchive::kOpenCreate;
    if (command == kCmdSign || (command == kCmdAppend && signature))
        openMode = CArchive::kOpenUpdate;
    else if (command == kCmdAppend)
        openMode = CArchive::kOpenAppend;

    // A -C directory that cannot be entered must fail before the archive
    // is opened: opening it for create empties an existing file.  So must
    // whatever signing would refuse without asking the authority, judged in
    // the -C directory, where the key store is named and the signing's
    // trace is written, the trace knowing what the walk archives; the
    // signer's key store stays open for the signature.  Append and sign
    // judge it as they sign: a failure gives their archive back as it was.
    CProbedSigner signer;
    InDirectory(cmd.m_pCDir, [&] {
        if (command == kCmdCreate && signature) {
            const CArchivedFiles archived(cmd);
            signer = CSignedManifest::ProbeSigner(m_pProcessor);
        }
    });
    // Opened before any -C change: a relative archive name is taken from
    // the directory the program started in.
    auto archive = std::make_unique<CArchive>(*m_pProcessor, m_pProcessor->GetArchiveName(), openMode, CNameTransform{},
                                              cmd.ArchiveNaming());
    // A failed run removes the archive it created or gives the user's
    // archive back as it was, under the archive's lock.
    m_pProcessor->HoldArchive(archive->DuplicateLock(), archive->GetFormerLength(), archive->Place());
    if (cmd.m_pCDir && chdir(cmd.m_pCDir) != 0)
        throw CChgDirExcept(cmd.m_pCDir);
    const CArchivedFiles archived(cmd);

    // Files are compressed on several threads where the process may run on
    // several CPUs; the backup strategy, signatures and the compression
    // library's debug traces keep to one.
    const int threads = cmd.m_bBackup || signature || g_cs_debug != 0 ? 1 : WorkerThreadCount();
    std::optional<CWorkerTeam> team;
    if (threads > 1)
        team.emplace(threads);
    std::optional<CWritePipeline> pipeline;
    if (team && team->Size() > 0)
        pipeline.emplace(*archive, *team, *m_pProcessor);
    if (cmd.m_bBackup)
        m_pStrategy = std::make_unique<CBackupCompress>();
    else if (pipeline)
        m_pStrategy = std::make_unique<CParallelCompress>(*pipeline);
    else
        m_pStrategy = std::make_unique<CNormalCompress>();
    auto compressor = std::make_unique<CCompressMan>();
    m_pPipeline = pipeline ? &*pipeline : nullptr;
    compressor->SetWritePipeline(m_pPipeline);
    CCompressInstall install(compressor.get(), m_pStrategy.get());

    if (command == kCmdCreate)
        archive->WriteHeader();
    if (signature)
        CSignedManifest::VerifyArchiveSignature(true, archive.get(), m_pProcessor);
    unsigned digestFailures = 0;
    try {
        for (const std::string &name : cmd.m_lFiles)
            ProcessName(name, archive.get(), digestFailures);
    } catch (...) {
        // What the walk queued before it failed is written, as a run on one
        // thread would have written it before the failure.
        if (pipeline)
            pipeline->Finish(true);
        throw;
    }
    if (pipeline)
        pipeline->Finish(false);
    // A file that could not be read, without -i, has failed the run (44):
    // its archive goes, signed or not, so it is not signed.
    const bool failed = m_pProcessor->FilesInaccessible() && !cmd.m_bIgnoreInaccessible;
    if (signature && !failed) {
        CSignedManifest::CheckErrors(archive.get(), nullptr, &digestFailures);
        CSignedManifest::CreateArchiveSignature(archive.get(), m_pProcessor, m_pStrategy.get(), openMode);
    }
    // The key is needed no longer.
    signer = CProbedSigner();
    // The last bytes reach the file only now: a failure here is a failed
    // write like any other.
    CheckInterrupt();
    archive->Close();
    // The archive is complete: a signal that came up to here undoes it like
    // any failure, a later one changes nothing.
    CommitRun();
}

void CCreate::ProcessName(const std::string &name, CArchive *archive, unsigned &digestFailures) {
    if (CUtils::HasWildcardInLastName(name)) {
        ProcessDirectory(name, archive);
        return;
    }
    auto data = std::make_unique<strFileData>();
    ScanHandle handle(OpenScan(name, *data));
    if (!handle) {
        m_pProcessor->FileNotAvail(name);
        return;
    }
    const int kind = CUtils::DetermineFlType(*data);
    switch (kind) {
    case CUtils::kKindDirectory:
        if (name != "." && name != "..")
            StoreObject(name, data.get(), kind, archive);
        ProcessDirectory(name + "/*", archive);
        break;
    case CUtils::kKindRegular:
        if (StoreObject(name, data.get(), kind, archive))
            ++digestFailures;
        break;
    case CUtils::kKindLink:
    case CUtils::kKindNoName:
        StoreObject(name, data.get(), kind, archive);
        break;
    default:
        m_pProcessor->FileNotAvail(name);
        break;
    }
}

void CCreate::ProcessDirectory(const std::string &pattern, CArchive *archive) {
    const std::size_t slash = pattern.rfind('/');
    std::string prefix;
    if (slash == 0)
        prefix = "/";
    else if (slash != std::string::npos)
        prefix = pattern.substr(0, slash);

    // A directory that contains itself (a bind mount, say) is walked once.
    struct stat64 st;
    std::pair<dev_t, ino_t> id{};
    if (stat64(prefix.empty() ? "." : prefix.c_str(), &st) == 0) {
        id = {st.st_dev, st.st_ino};
        if (!m_oWalking.insert(id).second)
            return;
    }
    struct Leave {
        std::set<std::pair<dev_t, ino_t>> &walking;
        std::pair<dev_t, ino_t> id;
        ~Leave() { walking.erase(id); }
    } leave{m_oWalking, id};

    auto data = std::make_unique<strFileData>();
    ScanHandle handle(OpenScan(pattern, *data));
    if (!handle) {
        m_pProcessor->FileNotAvail(pattern);
        return;
    }
    do {
        if (CUtils::WalkPassesOver(data->pattern, data->name))
            continue;
        std::string path = data->name;
        if (!prefix.empty()) {
            const bool joined = prefix.back() == '/' || data->name[0] == '/';
            path = prefix + (joined ? "" : "/") + data->name;
        }
        const int kind = CUtils::DetermineFlType(*data);
        switch (kind) {
        case CUtils::kKindDirectory:
            StoreObject(path, data.get(), kind, archive);
            ProcessDirectory(path + "/*", archive);
            break;
        case CUtils::kKindLink:
            // A link to a device, FIFO or socket is passed over like the
            // object itself.
            if (m_pProcessor->GetCmdLine()->m_bResolveLinks && CUtils::TargetFileType(path) == CUtils::kKindOther)
                break;
            StoreObject(path, data.get(), kind, archive);
            break;
        case CUtils::kKindRegular:
        case CUtils::kKindNoName:
            StoreObject(path, data.get(), kind, archive);
            break;
        default:
            // Devices, FIFOs and sockets inside a directory are passed over.
            break;
        }
    } while (CUtils::FileFindNext(handle.get(), *data));
    if (CUtils::LastError() != CUtils::kNoMoreFiles)
        throw CExcept("QORKAB: error in CCreate::ProcessDirectory");
}

DIR *CCreate::OpenScan(const std::string &pattern, strFileData &data) {
    errno = 0;
    DIR *dir = CUtils::FileFindFirst(pattern, data);
    if (dir == nullptr && m_pPipeline != nullptr && m_pPipeline->FreeDescriptors())
        dir = CUtils::FileFindFirst(pattern, data);
    return dir;
}

bool CCreate::StoreObject(const std::string &path, strFileData *data, int kind, CArchive *archive) {
    CDirEntry *built = nullptr;
    if (kind == CUtils::kKindDirectory) {
        built = new (m_pDirBuffer.get()) CDirectory(path, data);
    } else if (kind == CUtils::kKindRegular || kind == CUtils::kKindNoName) {
        // The archive is never stored into itself, under whatever name the
        // walk meets it (a followed link to it included, below).  A name
        // gone since its directory was read is not looked at again: its
        // entry reports it where, and as, a file gone at its open is.
        const struct stat64 *status = CUtils::RecordedStatus(data, path, true);
        if (kind == CUtils::kKindRegular && (status ? archive->IsArchiveFile(*status) : archive->IsArchiveFile(path)))
            return false;
        built = new (m_pFileBuffer.get()) CFile(path, data, CFile::DigestWanted(m_pProcessor->Options()));
    } else if (!m_pProcessor->GetCmdLine()->m_bResolveLinks) {
        built = new (m_pLinkBuffer.get()) CLink(path, data);
    } else if (!archive->IsArchiveFile(path)) {
        built = CreateFileObject(path, data);
    }
    if (!built)
        return false;
    std::unique_ptr<CDirEntry, EntryDestroyer> entry(built);
    m_pStrategy->SetDirectoryEntry(entry.get());
    // A file passed over (one it could not read, under -i) is no digest
    // that failed: the run reported it and signs what it stored.
    return entry->AddToArchive(archive) && entry->DoManifestAPI() && !entry->IsEntrySigned();
}

CDirEntry *CCreate::CreateFileObject(const std::string &path, strFileData *data) {
    switch (CUtils::TargetFileType(path)) {
    case CUtils::kKindDirectory:
        return new (m_pDirBuffer.get()) CDirectory(path, data);
    case CUtils::kKindRegular:
        return new (m_pFileBuffer.get()) CFile(path, data, CFile::DigestWanted(m_pProcessor->Options()));
    case CUtils::kKindDanglingLink:
        if (errno == ELOOP)
            throw CStatExcept(path);
        // The file entry reports the broken link when it is stored.
        return new (m_pFileBuffer.get()) CFile(path, data, CFile::DigestWanted(m_pProcessor->Options()));
    default:
        throw CExcept("QORKAB: error creating file object for " + path);
    }
}

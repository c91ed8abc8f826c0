// The command processor: the run's steps, the dispatch table and the exit
// status rules for create and append.
#include "kab/processor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/ux/uxfile.h"
#include "kab/cmdline.h"
#include "kab/command.h"
#include "kab/commands.h"
#include "kab/entry.h"
#include "kab/logman.h"
#include "kab/ownoutputs.h"
#include "kab/statistics.h"
#include "kab/usage.h"
#include "kabfmt/cutils.h"
#include "kabfmt/direntry.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/status.h"
#include "smf/sntxxmft.h"

namespace {

// Why a created archive stays: its name holds another file, or the
// archive has a name elsewhere and the directory it was made in is no
// longer found.
const char kNameTakenOver[] = "another file has taken its name";
const char kMovedAway[] = "moved away from its name";
// Standard output in the report of its failure, where -e did not put it
// on a file.
const char kStandardOutput[] = "standard output";
constexpr mode_t kRedirectFileMode = 0666;

// Whether the file open as fd holds `bytes` at offset, compared a piece at
// a time; false where it cannot be read.
bool HoldsAt(int fd, const std::vector<unsigned char> &bytes, int64_t offset) {
    constexpr std::size_t kPiece = 64 * 1024;
    std::vector<unsigned char> piece(std::min(kPiece, bytes.size()));
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t count = std::min(kPiece, bytes.size() - done);
        if (pread64(fd, piece.data(), count, offset + static_cast<int64_t>(done)) != static_cast<ssize_t>(count) ||
            !std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count), bytes.begin() + done))
            return false;
        done += count;
    }
    return true;
}

// Standard output onto the file `name`, created or emptied as a regular
// file of one name: a symbolic link or a FIFO of that name (an extracted
// archive can leave one) is refused, never written through or waited on.
bool RedirectStdout(const char *name) {
    const int fd = QorOpenRegularForWriting(name, false, kRedirectFileMode);
    // A lease on the file held the open until the run ended.
    if (fd < 0 && errno == EINTR)
        CheckInterrupt();
    if (fd < 0)
        return false;
    std::fflush(stdout);
    std::clearerr(stdout);
    // The new descriptor is standard output itself when that was closed.
    const bool moved = fd == STDOUT_FILENO ? fcntl(fd, F_SETFD, 0) == 0 : dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
    if (fd != STDOUT_FILENO)
        close(fd);
    return moved;
}

// Standard output flushed, and a copy of its descriptor closed: a file
// system may report a lost write only at a close, and the descriptor
// itself closes at exit, too late to report.  The errno of the first
// failure, `written` (what the console's own writes met) before the
// others; 0 when everything reached its place.
int CloseStdout(int written) {
    const auto note = [&written](bool failed) {
        if (failed && written == 0)
            written = errno;
    };
    note(std::fflush(stdout) != 0);
    const int copy = dup(STDOUT_FILENO);
    note(copy >= 0 && close(copy) != 0);
    return written;
}

// The report of an output that did not get all its text, as a failed write
// with the reason `error` (none for 0); building it stores no status.
std::string UnwrittenText(const std::string &name, int error) {
    const CExitStatusHold hold;
    errno = error;
    return CWriteExcept(name).GetInfoText();
}

// Command objects by command code; code 0 names no command.
using CommandFactory = std::unique_ptr<CCommand> (*)(CProcessor *);
const CommandFactory kCommands[10] = {
    nullptr,
    [](CProcessor *p) -> std::unique_ptr<CCommand> { return std::make_unique<CCreate>(p); }, // create
    [](CProcessor *) -> std::unique_ptr<CCommand> { return std::make_unique<CExtract>(); },  // test
    [](CProcessor *) -> std::unique_ptr<CCommand> { return std::make_unique<CExtract>(); },  // extract
    [](CProcessor *) -> std::unique_ptr<CCommand> { return std::make_unique<CType>(); },     // list
    [](CProcessor *p) -> std::unique_ptr<CCommand> { return std::make_unique<CCreate>(p); }, // append
    [](CProcessor *) -> std::unique_ptr<CCommand> { return std::make_unique<CMerge>(); },    // merge
    [](CProcessor *) -> std::unique_ptr<CCommand> { return std::make_unique<CScan>(); },     // scan
    [](CProcessor *p) -> std::unique_ptr<CCommand> { return std::make_unique<CCreate>(p); }, // sign
    [](CProcessor *) -> std::unique_ptr<CCommand> { return std::make_unique<CSignatureVerify>(); },
};

// The log manager while the run's messages are diverted: everything goes to
// the stand-in.
class CDivertedLogMan : public CLogMan {
  public:
    explicit CDivertedLogMan(CLogSink &standIn) : m_oStandIn(standIn) {}
    void PrintString(const std::string &text) override { m_oStandIn.PrintString(text); }
    void PrintInfo(const CUserInfo &info) override { m_oStandIn.PrintInfo(info); }
    void PrintListing(const std::string &text) override { m_oStandIn.PrintListing(text); }
    int OpenLogFile(const std::string &name) override { return m_oStandIn.OpenLogFile(name); }
    bool WriteToLog(int index, const std::string &text) override { return m_oStandIn.WriteToLog(index, text); }
    bool DeleteLogFile(int index) override { return m_oStandIn.DeleteLogFile(index); }

  private:
    CLogSink &m_oStandIn;
};

} // namespace

CProcessor *CProcessor::m_pProc = nullptr;

CProcessor *CProcessor::GetTheProcessor() {
    if (!m_pProc) {
        CCmdLine *cmdLine = CCmdLine::GetTheCmdLine();
        m_pProc = new CProcessor(cmdLine);
    }
    return m_pProc;
}

// Creating the processor here, during static initialisation, also creates the
// command line: both exist before main runs.
CProcessor *CDirEntry::m_pTheProcessor = CProcessor::GetTheProcessor();

CProcessor::CProcessor(CCmdLine *cmdLine) : m_pCmdLine(cmdLine), m_pStatistics(std::make_unique<CStatistics>()) {
    // Through the singleton, not this: see the destructor.
    InstallExitStatusSink([](int code) { GetTheProcessor()->SetErrorCode(code); });
}

CProcessor::~CProcessor() {
    ReleaseArchive();
    ManifestCleanup();
    m_pStatistics.reset();
    m_sArchiveName.clear();
    m_pLogMan.reset();
    m_pDivertedLogMan.reset();
    m_pCmdLine.reset();
    // Not left dangling: an exception built after the processor is gone
    // (from a static destructor, say) gets a fresh processor, not freed memory.
    if (m_pProc == this)
        m_pProc = nullptr;
    if (CDirEntry::m_pTheProcessor == this)
        CDirEntry::m_pTheProcessor = nullptr;
}

void CProcessor::SetLogMan(CLogMan *logMan) { m_pLogMan.reset(logMan); }

CLogSink *CProcessor::Log() const { return m_pLogMan.get(); }

void CProcessor::DivertLog(CLogSink *standIn) {
    if (standIn) {
        m_pDivertedLogMan = std::move(m_pLogMan);
        m_pLogMan = std::make_unique<CDivertedLogMan>(*standIn);
    } else {
        m_pLogMan = std::move(m_pDivertedLogMan);
    }
}

const KabOptions &CProcessor::Options() const { return *m_pCmdLine; }

void CProcessor::CountEntry() { m_pStatistics->AddEntry(); }

void CProcessor::Run() {
    time_t start = time(nullptr);
    // Messages that quote the system error text must quote the failure they
    // report, not whatever an earlier, harmless call left in errno.
    // Before anything is written: the redirection below would write there.
    GuardRunInputs(*m_pCmdLine);
    errno = 0;
    PrepareExecution();
    errno = 0;
    CheckUserOptions();
    errno = 0;
    m_pCmdLine->FormatFilenames();

    if (m_pCmdLine->m_bPrivileges) {
        std::string text;
        if (!CUtils::AddPrivileges(text))
            throw CAddPrivilegeExcept(text);
    }

    errno = 0;
    Dispatch();

    if (m_pCmdLine->m_bStatistics) {
        m_pStatistics->SetSecondsElapsed(time(nullptr) - start);
        m_pLogMan->PrintInfo(*m_pStatistics);
    }
}

void CProcessor::PrepareExecution() {
    if (m_pCmdLine->m_bRedirect) {
        m_bStdoutRedirected = RedirectStdout(kRedirectOutput.name);
        // What the console met before belongs to it, not to the file.
        if (m_bStdoutRedirected)
            m_pLogMan->ConsoleIntoFile();
        else
            m_pLogMan->PrintString("QORKAB: could not redirect stdout to file qorkab_output");
    }
    m_pCmdLine->MergeFileLists();
    m_pCmdLine->ProcessRenameList();
}

void CProcessor::CloseOutputs() {
    bool unwritten = false;
    for (const CLogMan::CUnwrittenLog &log : m_pLogMan->CloseLogFiles()) {
        m_pLogMan->PrintString(UnwrittenText(log.name, log.error));
        unwritten = true;
    }
    const int error = CloseStdout(m_pLogMan->TakeConsoleError());
    // Standard output cannot take its own report.
    if ((error != 0 || std::ferror(stdout)) && !ReaderGoneEndsRun(error)) {
        const char *name = m_bStdoutRedirected ? kRedirectOutput.name : kStandardOutput;
        std::fputs((UnwrittenText(name, error) + "\n").c_str(), stderr);
        unwritten = true;
    }
    if (unwritten && m_iErrorCode == 0)
        m_iErrorCode = kStatusWrite;
}

void CProcessor::CheckUserOptions() {
    CUsageChecker().Check();
    // The -f value whole: splitting it into several archives serves only the
    // commands that read archives.
    m_sArchiveName = m_pCmdLine->WholeArchiveName();
}

void CProcessor::Dispatch() {
    m_iCommand = m_pCmdLine->m_iCommand;
    if (m_iCommand <= kCmdNone || m_iCommand > kCmdVerifyManifest)
        throw CExcept("QORKAB: no valid command given", kStatusNoCommand, false);

    // Only an archive that this run took over is removed or cut back:
    // create, append and sign hold theirs from the moment they opened it,
    // so an append or a sign refused before that leaves the file as it was.
    const auto discard = [&] {
        if (m_bArchiveHeld)
            deleteArchive();
    };
    // -i keeps the archive, but never one whose old signature entry was
    // written over.
    const auto keepOnFailure = [&] { return m_pCmdLine->m_bIgnoreInaccessible && m_lTailOffset < 0; };
    // The archive's lock goes only after its clean-up, however the run ends.
    struct ArchiveRelease {
        CProcessor *processor;
        ~ArchiveRelease() { processor->ReleaseArchive(); }
    } release{this};
    try {
        // The command object goes out of scope, closing its archive, before
        // a handler below removes that archive.
        std::unique_ptr<CCommand> command = kCommands[m_iCommand](this);
        command->Execute();
    } catch (const CInvalManifestExcept &) {
        if (!keepOnFailure())
            UndoAfterFailure(*this, discard);
        throw;
    } catch (const CInvalSignatureExcept &) {
        if (!keepOnFailure())
            UndoAfterFailure(*this, discard);
        throw;
    } catch (...) {
        // Whatever ended the run (a failed write or read, an interruption,
        // a name the walk could not examine, exhausted memory): a partial
        // archive must not stay as if it were complete.
        UndoAfterFailure(*this, discard);
        throw;
    }

    // A file that create or append could not read fails the run.
    if ((m_iCommand == kCmdCreate || m_iCommand == kCmdAppend) && m_bFilesInaccessible) {
        if (m_pCmdLine->m_bRedirect)
            m_pLogMan->PrintString("QORKAB: some files could not be accessed (see QORKAB.log for details)");
        m_iErrorCode = kStatusInaccessible;
        if (!m_pCmdLine->m_bIgnoreInaccessible)
            discard();
    }
}

void CProcessor::HoldArchive(int lockDescriptor, int64_t restoreLength, CFilePlace place) {
    ReleaseArchive();
    m_iArchiveLock = lockDescriptor;
    m_lRestoreLength = restoreLength;
    m_oArchivePlace = std::move(place);
    m_bArchiveHeld = true;
}

void CProcessor::HoldArchiveTail(int64_t offset, std::vector<unsigned char> bytes) {
    m_lTailOffset = offset;
    m_vTail = std::move(bytes);
}

template <class Repair> bool CProcessor::RepairHeldArchive(Repair repair) const {
    const int fd = m_iArchiveLock >= 0 ? m_iArchiveLock : OpenAtPlace(m_oArchivePlace);
    const bool repaired = fd >= 0 && repair(fd);
    if (fd >= 0 && fd != m_iArchiveLock)
        close(fd);
    return repaired;
}

bool CProcessor::CutBack() const {
    return RepairHeldArchive([&](int fd) { return QorTruncateTo(fd, m_lRestoreLength) == 0; });
}

bool CProcessor::RestoreTail() const {
    if (m_lTailOffset < 0)
        return true;
    return RepairHeldArchive([&](int fd) {
        // Nothing written over it (the run failed before its bytes left
        // the buffer), the tail is there already: no write can fail.
        if (HoldsAt(fd, m_vTail, m_lTailOffset))
            return true;
        std::size_t done = 0;
        while (done < m_vTail.size()) {
            const ssize_t n =
                pwrite64(fd, m_vTail.data() + done, m_vTail.size() - done, m_lTailOffset + static_cast<int64_t>(done));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    });
}

void CProcessor::ReleaseArchive() {
    if (m_iArchiveLock >= 0)
        close(m_iArchiveLock);
    m_iArchiveLock = -1;
    m_bArchiveHeld = false;
}

void CProcessor::deleteArchive() {
    // Only the archive that was opened, found where it was opened: through
    // the directory that held it, wherever that went since (a rename, -C);
    // through a symbolic link, the target, which holds what this run wrote,
    // while the link stays.  An archive moved to another name or directory
    // stays, and so does a file that took its name.
    if (m_sArchiveName.empty())
        return;
    if (m_lRestoreLength >= 0) {
        // Both steps are tried; either failing leaves the archive torn, and
        // the message names the one that failed (neither calls the system
        // where the archive holds what it should already).
        const bool tail = RestoreTail();
        const int tailError = errno;
        if (!CutBack())
            throw CCutBackExcept(m_sArchiveName);
        errno = tailError;
        if (!tail)
            throw CWriteBackExcept(m_sArchiveName);
        return;
    }
    switch (RemoveFromPlace(m_oArchivePlace, m_iArchiveLock)) {
    case PlaceRemoval::Removed:
        return;
    case PlaceRemoval::OtherFile:
        throw CRemoveExcept(m_sArchiveName, kNameTakenOver);
    case PlaceRemoval::Moved:
        throw CRemoveExcept(m_sArchiveName, kMovedAway);
    case PlaceRemoval::Failed:
        break;
    }
    throw CRemoveExcept(m_sArchiveName);
}

void CProcessor::FileNotAvail(const std::string &name, const std::string &detail) {
    if (!m_bRedirectKnown) {
        m_bLogRedirect = m_pCmdLine->m_bRedirect;
        m_bRedirectKnown = true;
    }
    m_bFilesInaccessible = true;

    if (m_bLogHeaderPending && m_bLogRedirect) {
        m_iInaccessibleLog = m_pLogMan->OpenLogFile(kInaccessibleLog.name);
        if (m_iInaccessibleLog < 0)
            throw COpenRefusedExcept(kInaccessibleLog.name, QorRegularFileErrorText(errno));
        m_bLogHeaderPending = false;
        m_pLogMan->WriteToLog(m_iInaccessibleLog, "# List of inaccessible files");
        m_pLogMan->WriteToLog(m_iInaccessibleLog, "# ==========================");
    }

    if (m_bLogRedirect) {
        m_pLogMan->WriteToLog(m_iInaccessibleLog, name);
    } else {
        std::string msg = "QORKAB: file '" + name + "' is inaccessible";
        if (!detail.empty())
            msg += " (" + detail + ")";
        m_pLogMan->PrintString(msg);
    }

    if (!m_pCmdLine->m_bIgnoreInaccessible)
        CDirEntry::m_bScanOnly = true;
}

void CProcessor::FindNewName(const std::string &name, std::string &newName) const {
    m_pCmdLine->FindNewName(name, newName);
}

bool CProcessor::ExcludeThis(const std::string &name) const {
    const auto &excl = m_pCmdLine->m_lExclude;
    return std::find(excl.begin(), excl.end(), name) != excl.end();
}

// The command processor: one pass per process from the parsed command line
// to the command object, and the owner of the exit status.  It is the run
// that the archive code sees (kabfmt/run.h), over the command line, the log
// manager and the statistics it owns.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kabfmt/fileplace.h"
#include "kabfmt/run.h"

class CCmdLine;
class CLogMan;
class CStatistics;

class CProcessor : public IKabRun {
  public:
    // The singleton; the first call creates the command line and the processor.
    static CProcessor *GetTheProcessor();
    explicit CProcessor(CCmdLine *cmdLine);
    // Manifest clean-up, then statistics, archive name, log manager and
    // command line are destroyed in that order.
    ~CProcessor();
    CProcessor(const CProcessor &) = delete;
    CProcessor &operator=(const CProcessor &) = delete;

    // One run: prepare, check the options, dispatch the command.  Failures
    // leave as exceptions.
    void Run();
    // -e redirection and the -A, -X, -T list files.
    void PrepareExecution();
    // The usage rules, then the archive name.
    void CheckUserOptions();
    // After the run: closes its outputs, the log files, and flushes
    // standard output (on "qorkab_output" where -e put it, or where the
    // run found it), and reports each that did not get all its text (a
    // write, flush or close failed) as a failed write, "error writing to
    // NAME (error 4). <reason>": a log file's through the log manager (on
    // standard error where standard output took no more), standard
    // output's on standard error, named "standard output" or
    // "qorkab_output".  A reader of standard output that went away while
    // the run ends on SIGPIPE is no failure to report: the signal tells.
    // The exit status becomes 4 then, unless the run ends with another
    // already.
    void CloseOutputs();

    // A file that cannot be archived: listed in "qorkab.log" with -e, else
    // printed; without -i the rest of the run only scans.
    void FileNotAvail(const std::string &name, const std::string &detail) override;
    void FileNotAvail(const std::string &name) { FileNotAvail(name, std::string()); }
    // True when name equals an entry of the exclude list.
    bool ExcludeThis(const std::string &name) const override;
    void FindNewName(const std::string &name, std::string &newName) const override;
    // Removes the archive being written from its place, or gives an
    // archive held with its former length back as it was.  Raises
    // CCutBackExcept when it keeps another length, CWriteBackExcept when
    // its old signature entry cannot be written back, or CRemoveExcept
    // when the removal fails, also when the file created is still linked
    // but its place no longer holds it.
    void deleteArchive();
    // The archive being written: a descriptor that keeps its lock (taken
    // over, closed when the run's clean-up is done, so no other writer gets
    // between a failure and its repair; -1 for none), its length before
    // the command, to which a failed append or sign cuts it back (-1 when
    // the command created it or emptied it), and its place.
    void HoldArchive(int lockDescriptor, int64_t restoreLength, CFilePlace place);
    // An append or a sign that writes over the old signature entry of the
    // held archive (its last entry, at offset): a failed run writes the
    // bytes back before it cuts the archive to its former length, also with
    // -i, which would otherwise keep an archive with the rest of the old
    // entry behind the new ones.
    void HoldArchiveTail(int64_t offset, std::vector<unsigned char> bytes) override;

    // Takes ownership of the log manager (the previous one is destroyed).
    void SetLogMan(CLogMan *logMan);
    // Hands the log manager over to the caller, leaving none installed.
    CLogMan *ReleaseLogMan() { return m_pLogMan.release(); }
    CLogMan *GetLogMan() const { return m_pLogMan.get(); }
    CLogSink *Log() const override;
    // While diverted, the log manager is a stand-in that forwards to standIn
    // and the former one waits to be given back.
    void DivertLog(CLogSink *standIn) override;
    const KabOptions &Options() const override;
    void CountEntry() override;
    CCmdLine *GetCmdLine() const { return m_pCmdLine.get(); }
    CStatistics *GetStatistics() const { return m_pStatistics.get(); }
    int GetCommand() const { return m_iCommand; }
    // The archive named with -f (at most 4351 characters) or "DEFAULT.ZUL";
    // empty before CheckUserOptions.
    const std::string &GetArchiveName() const override { return m_sArchiveName; }
    bool FilesInaccessible() const { return m_bFilesInaccessible; }

    // The exit status: whatever was stored last, 0 until then.
    int GetErrorCode() const override { return m_iErrorCode; }
    void SetErrorCode(int code) override { m_iErrorCode = code; }

  private:
    void Dispatch();
    void ReleaseArchive();
    // Calls repair(fd) with the held archive's descriptor, or without one
    // with the archive opened at its place for the call: false when it
    // cannot be opened or repair fails.
    template <class Repair> bool RepairHeldArchive(Repair repair) const;
    // Writes the held tail back; false when that failed.
    bool RestoreTail() const;
    // Cuts the held archive to its former length; false when that failed.
    bool CutBack() const;

    std::unique_ptr<CLogMan> m_pLogMan;
    std::unique_ptr<CLogMan> m_pDivertedLogMan;
    std::unique_ptr<CCmdLine> m_pCmdLine;
    int m_iCommand = 0;
    std::string m_sArchiveName;
    std::unique_ptr<CStatistics> m_pStatistics;
    bool m_bFilesInaccessible = false;
    int m_iInaccessibleLog = -1;
    int m_iErrorCode = 0;
    int64_t m_lRestoreLength = -1;
    int64_t m_lTailOffset = -1;
    std::vector<unsigned char> m_vTail;
    int m_iArchiveLock = -1;
    CFilePlace m_oArchivePlace;
    bool m_bArchiveHeld = false;
    // FileNotAvail's state for the run: the -e flag as it was on its first
    // call, and whether the header of "qorkab.log" is still to be written.
    bool m_bRedirectKnown = false;
    bool m_bLogRedirect = false;
    bool m_bLogHeaderPending = true;
    // Whether -e put standard output on "qorkab_output".
    bool m_bStdoutRedirected = false;

    static CProcessor *m_pProc;
};

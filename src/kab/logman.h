// Log managers: where every message of the archive tool goes.
//
// The processor owns one CLogMan.  It prints texts and printable objects, and
// keeps named log files ("qorkab.log", "files.log") that stay open until
// CloseLogFiles or until the log manager is destroyed.  A log file is
// created or emptied only as a regular file of one name: a symbolic link or
// a FIFO of that name (an extracted archive can leave one) is refused, never
// written through or waited on.  A log file is an output the user asked
// for: the first write, flush or close of it that fails is kept, so that the
// run can tell that the file did not get all its lines.
#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kabfmt/logsink.h"

// Whether a write that failed with `error` met a reader that went away
// while the run ends on SIGPIPE for it: no failure to report, nor a text to
// send elsewhere, since the signal tells.
bool ReaderGoneEndsRun(int error);

// The log sink of the program, with its log files kept in files.
class CLogMan : public CLogSink {
  public:
    // A log file that did not get all its lines: its name and the errno of
    // its first write, flush or close that failed.
    struct CUnwrittenLog {
        std::string name;
        int error;
    };

    int OpenLogFile(const std::string &name) override;
    // After a failed write, flush or close nothing more is written to the
    // file: a later line would make a list with a gap in it look whole.
    bool WriteToLog(int index, const std::string &text) override;
    bool DeleteLogFile(int index) override;
    // Closes every log file still open (a deleted one is not looked at
    // again) and returns those that did not get all their lines, in the
    // order they were opened.  Later writes write nothing.
    std::vector<CUnwrittenLog> CloseLogFiles();
    // The errno of the first write or flush of standard output that failed
    // since the last call, 0 when none did; the record starts again.
    virtual int TakeConsoleError() { return 0; }
    // Standard output goes into a file of the run's own now (-e): it is
    // written again, and the record of its failures starts again.
    virtual void ConsoleIntoFile() {}

  private:
    struct CloseStream {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    struct LogFile {
        // None once the file is deleted or closed.
        std::unique_ptr<std::FILE, CloseStream> stream;
        std::string name;
        std::optional<int> failure;
    };
    int m_iNumLogFiles = 0;
    std::vector<LogFile> m_vLogFiles;
};

// Prints to standard output (the console, or the file of -e).  From the
// first text that standard output does not take on, nothing more is
// written there (a later line would make what it got look whole): that
// message and every later one go to standard error, so that no report is
// lost with it, and the lines of a listing are dropped; the run reports
// the failure once, when it is done.
//
// One flush rule for every line of every reader and writer, message or
// listing, at a terminal, into a pipe or into a file: a line is written
// whole and flushed as soon as it is complete.  So a listing read through
// a pipe (`| tee log`) shows each line before the work it names is done, a
// run killed where it stands leaves a log that names what it did so far,
// a reader that went away is met (and its SIGPIPE taken) while the run
// goes on, and lines keep their order against what the run writes to
// standard error.
class CConsoleLogMan : public CLogMan {
  public:
    // Writes the text up to its first NUL, one line break, and flushes.
    void PrintString(const std::string &text) override;
    void PrintInfo(const CUserInfo &info) override;
    void PrintListing(const std::string &text) override;
    int TakeConsoleError() override;
    void ConsoleIntoFile() override;

  private:
    // Writes the text on standard output; false where it failed, now or
    // before.
    bool WriteToStdout(const std::string &text);

    bool m_bStdoutFailed = false;
    int m_iConsoleError = 0;
};

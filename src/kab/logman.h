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
    // The errno of the first write or flush of the console that failed
    // since the last call, 0 when none did; the record starts again.
    virtual int TakeConsoleError() { return 0; }
    // Standard output goes into a file of the run's own now (-e): the
    // record of the console's failures starts again, and from the first
    // text the file does not take on, nothing more is written there (a
    // later line would make the file look whole): that text and every
    // later one go to standard error, so that no report is lost with the
    // file.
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

// Prints to standard output.
class CConsoleLogMan : public CLogMan {
  public:
    // Writes the text up to its first NUL, one line break, and flushes: on
    // standard output, or on standard error once the file standard output
    // went into stopped (ConsoleIntoFile).
    void PrintString(const std::string &text) override;
    void PrintInfo(const CUserInfo &info) override;
    int TakeConsoleError() override;
    void ConsoleIntoFile() override;

  private:
    // Where standard output goes: the console, a file, or that file no
    // more after a write to it failed.
    enum class Output { Console, File, FileStopped };
    Output m_eOutput = Output::Console;
    int m_iConsoleError = 0;
};

// Log managers: where every message of the archive tool goes.
//
// The processor owns one CLogMan.  It prints texts and printable objects, and
// keeps named log files ("qorkab.log", "files.log") that stay open until the
// log manager is destroyed.  A log file is created or emptied only as a
// regular file of one name: a symbolic link or a FIFO of that name (an
// extracted archive can leave one) is refused, never written through or
// waited on.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kabfmt/logsink.h"

// The log sink of the program, with its log files kept in files.
class CLogMan : public CLogSink {
  public:
    int OpenLogFile(const std::string &name) override;
    bool WriteToLog(int index, const std::string &text) override;
    bool DeleteLogFile(int index) override;

  private:
    struct CloseStream {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    int m_iNumLogFiles = 0;
    // A deleted log keeps its place with no stream.
    std::vector<std::pair<std::unique_ptr<std::FILE, CloseStream>, std::string>> m_vLogFiles;
};

// Prints to standard output.
class CConsoleLogMan : public CLogMan {
  public:
    // Writes the text up to its first NUL, one line break, and flushes.
    void PrintString(const std::string &text) override;
    void PrintInfo(const CUserInfo &info) override;
};

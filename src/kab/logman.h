// Log managers: where every message of the archive tool goes.
//
// The processor owns one CLogMan.  It prints texts and printable objects, and
// keeps named log files ("qorkab.log", "files.log") that stay open until the
// log manager is destroyed.
#pragma once
#include <fstream>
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
    int m_iNumLogFiles = 0;
    std::vector<std::pair<std::unique_ptr<std::ofstream>, std::string>> m_vLogFiles;
};

// Prints to standard output.
class CConsoleLogMan : public CLogMan {
  public:
    // Writes the text up to its first NUL, one line break, and flushes.
    void PrintString(const std::string &text) override;
    void PrintInfo(const CUserInfo &info) override;
};

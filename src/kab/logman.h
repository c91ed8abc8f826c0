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

#include "kab/userinfo.h"

// A name as it may reach a terminal: every byte below 0x20 and 0x7F becomes
// a backslash and three octal digits, so a hostile name cannot move the
// cursor or rewrite what is shown.  The file keeps its real name.
std::string PrintableName(const std::string &name);

class CLogMan {
  public:
    virtual ~CLogMan() = default;
    virtual void PrintString(const std::string &text) = 0;
    virtual void PrintInfo(const CUserInfo &info) = 0;

    // Opens (truncating) a log file; its index, counted from 0, or -1 when it
    // cannot be opened (no index is used up then).
    virtual int OpenLogFile(const std::string &name);
    // Writes the text whole and a line break, and flushes; false for an
    // index that was never handed out.
    virtual bool WriteToLog(int index, const std::string &text);
    // Closes the file and removes it; the index stays taken, and later
    // writes to it write nothing.  False for a bad index or a failed removal.
    virtual bool DeleteLogFile(int index);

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

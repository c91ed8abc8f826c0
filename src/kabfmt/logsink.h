// Where the archive code sends its messages: the log sink.
//
// The program implements it (its log managers); the archive code prints
// texts and printable objects through it and writes named log files
// ("qorkab.log", "files.log") that stay open until the sink is destroyed.
#pragma once
#include <string>

#include "kabfmt/userinfo.h"

// A name as it may reach a terminal: every byte below 0x20 and 0x7F becomes
// a backslash and three octal digits, so a hostile name cannot move the
// cursor or rewrite what is shown.  The file keeps its real name.
std::string PrintableName(const std::string &name);

class CLogSink {
  public:
    virtual ~CLogSink() = default;
    virtual void PrintString(const std::string &text) = 0;
    virtual void PrintInfo(const CUserInfo &info) = 0;

    // Opens (truncating) a log file; its index, counted from 0, or -1 when it
    // cannot be opened (no index is used up then).
    virtual int OpenLogFile(const std::string &name) = 0;
    // Writes the text whole and a line break, and flushes; false for an
    // index that was never handed out.
    virtual bool WriteToLog(int index, const std::string &text) = 0;
    // Closes the file and removes it; the index stays taken, and later
    // writes to it write nothing.  False for a bad index or a failed removal.
    virtual bool DeleteLogFile(int index) = 0;
};

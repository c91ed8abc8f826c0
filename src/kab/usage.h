// The usage rules of the command line and the usage text.
//
// CUsageChecker::Check runs just before a command: it raises CExcept with
// the message and code of the first rule that the command line breaks, and
// for a create with -T and without -A it first takes the rename file's old
// names as the names to archive.  CUsage is the printable usage text.
#pragma once
#include <string>

#include "kabfmt/userinfo.h"

class CCmdLine;

class CUsageChecker {
  public:
    // Checks the process-wide command line.
    void Check() const;
    // Checks the given command line (the process-wide one, or a test's).
    void Check(CCmdLine &cmdLine) const;
};

class CUsage : public CUserInfo {
  public:
    // The whole usage text, ending with two line breaks.
    std::string GetInfoText() const override;
};

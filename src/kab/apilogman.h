// The log manager of the embedding interface: collects every message in a
// string instead of printing it, each text followed by one "\n".
#pragma once
#include <string>

#include "kab/logman.h"

class CAPILogMan : public CLogMan {
  public:
    // Appends the whole text (NUL bytes included) and a line break.
    void PrintString(const std::string &text) override;
    void PrintInfo(const CUserInfo &info) override;

    // Everything collected so far.
    const std::string &GetOutput() const { return m_sOutput; }

  private:
    std::string m_sOutput;
};

// Printable message objects: anything the log manager can print as a text.
#pragma once
#include <string>

// The usage text, listing lines, reports and every exception of the archive
// tool are CUserInfo objects; CLogMan::PrintInfo prints their text.
class CUserInfo {
  public:
    virtual ~CUserInfo() = default;
    // The object's text, newly built on every call.
    virtual std::string GetInfoText() const = 0;
};

// The listing line of one entry: mode letters, size, date and name.
//
// "-rw-r--r--        1234    08 Dec 2025 14:05 name": ten mode characters,
// the size right-aligned in 12, a blank, the local date ("%d %b %Y %H:%M")
// right-aligned in 20, a blank and the name; no line break.
#pragma once
#include <string>

#include "kabfmt/direntry.h"
#include "kabfmt/userinfo.h"

class CEntryInfo : public CUserInfo {
  public:
    // digest: the entry's digest was verified ('s' in front).
    CEntryInfo(const EntryHeader &header, const std::string &name, bool digest);
    std::string GetInfoText() const override;

  private:
    std::string m_sName;
    std::string m_sMode = "----------";
    EntryHeader m_sHeader;
    bool m_bDigest;
};

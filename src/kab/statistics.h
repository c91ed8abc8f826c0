// The two reports of the archive tool that are printed as objects.
//
// CStatistics is the -n report: the processor owns one, the entry code and
// the list command count entries with AddEntry, and the processor stores the
// elapsed seconds with SetSecondsElapsed before it prints the report.
//
// CSpaceInfo is the free-space report of the list command: AddInfo records
// what extracting each entry would need, grouped per file system; the report
// compares the groups with the free space and sets exit status 30 when
// space is missing.
#pragma once
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kabfmt/userinfo.h"

class CStatistics : public CUserInfo {
  public:
    // Three lines without a final line break: the title, "time elapsed:
    // hh:mm:ss (hh:mm:ss)" and "Files processed: N".
    std::string GetInfoText() const override;

    void AddEntry() { ++m_ulEntries; }
    void SetSecondsElapsed(time_t seconds) { m_tSeconds = seconds; }

  private:
    uint64_t m_ulEntries = 0;
    time_t m_tSeconds = 0;
};

class CSpaceInfo : public CUserInfo {
  public:
    // A directory path and the bytes its file system must supply; negative
    // (the shortfall) once a comparison found the space missing.
    using Group = std::pair<std::string, double>;

    // Records the space the entry `name` needs below the -R directory, less
    // the size of a file it would overwrite.  The flag has no effect.
    // Always 1.
    int AddInfo(const std::string &name, double bytes, bool flag);
    // The longest existing directory above `path` (the path itself is not
    // tested): "/" for an absolute path, "." for a relative one, when none
    // exists.  0 and `result` untouched for an empty path, else 1.
    static int GetAccessiblePath(const std::string &path, std::string &result);
    // True when every group fits into its free space; a group that does not
    // is left holding its shortfall.
    bool CmpSpcReqAvail() const;
    // A tab, the kilobytes right-aligned in 15 places, " KB in ", the path.
    void PrintSpaceInfo(std::ostringstream &out, const Group &group) const;
    // The report; sets the exit status 30 when space is missing.
    std::string GetInfoText() const override;

  private:
    // The group the accessible directory `dir` belongs to, or null.
    Group *FindGroup(const std::string &dir);

    // Comparing with the free space rewrites the bytes of short groups.
    mutable std::vector<Group> m_vGroups;
};

// The -n statistics and the free-space report of the list command.
#include "kab/statistics.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>

#include "kab/cmdline.h"
#include "kab/processor.h"
#include "kabfmt/cutils.h"
#include "kabfmt/status.h"

namespace {

constexpr time_t kSecondsPerHour = 3600;
constexpr time_t kSecondsPerMinute = 60;
constexpr double kBytesPerKilobyte = 1024.0;
constexpr int kKilobyteWidth = 15;
constexpr double kMinimumSpare = 1.0; // less than a byte left counts as short

const char *const kNoSpaceNeeded = "The extraction does not require free disk space (maybe\n"
                                   "the extraction will only overwrite existing files of\n"
                                   "greater or equal size or the uncompressed size of each\n"
                                   "file in the archive is zero).";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The -R directory in "/" form, or "." without -R.
std::string BaseDirectory() {
    const char *rdir = CCmdLine::GetTheCmdLine()->m_pRDir;
    std::string base = rdir != nullptr ? rdir : ".";
    ToSlashes(base);
    return base;
}

// How the report names a group: "." is spelt out as the working directory.
std::string DisplayPath(const std::string &path) {
    if (path != ".")
        return path;
    char cwd[kPathBufferSize];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return "the current directory";
    std::string text = cwd;
    ToSlashes(text);
    return text;
}

} // namespace

std::string CStatistics::GetInfoText() const {
    const long long elapsed = m_tSeconds;
    char line[96];
    std::snprintf(line, sizeof line, "time elapsed: %02lld:%02lld:%02lld (hh:mm:ss)", elapsed / kSecondsPerHour,
                  elapsed % kSecondsPerHour / kSecondsPerMinute, elapsed % kSecondsPerMinute);
    return std::string("Printing program statistics for QORKAB...\n") + line +
           "\nFiles processed: " + std::to_string(m_ulEntries);
}

int CSpaceInfo::AddInfo(const std::string &name, double bytes, bool /*flag*/) {
    std::string path = name;
    if (!name.empty() && name[0] != '/') {
        const std::string base = BaseDirectory();
        path = base + (base.back() == '/' ? "" : "/") + name;
    }
    std::string dir;
    GetAccessiblePath(path, dir);

    // Extraction overwrites an existing file: only the growth counts.
    double existing = 0.0;
    if (CUtils::GetSizeOfFile(path, existing))
        bytes -= existing;
    if (bytes <= 0.0)
        return 1;

    if (Group *group = FindGroup(dir))
        group->second += bytes;
    else
        m_vGroups.emplace_back(dir, bytes);
    return 1;
}

CSpaceInfo::Group *CSpaceInfo::FindGroup(const std::string &dir) {
    if (dir.empty())
        return nullptr;
    for (Group &group : m_vGroups) {
        const std::string &known = group.first;
        if (known.empty())
            continue;
        if (known == dir)
            return &group;
        // Nested paths share a group when they share a file system.
        const bool nested = known.find(dir) != std::string::npos || dir.find(known) != std::string::npos;
        if (nested && CUtils::CmpFS(known, dir))
            return &group;
    }
    return nullptr;
}

int CSpaceInfo::GetAccessiblePath(const std::string &path, std::string &result) {
    if (path.empty())
        return 0;
    for (std::size_t cut = path.size() - 1; cut >= 1; --cut) {
        if (!IsSeparator(path[cut]))
            continue;
        const std::string prefix = path.substr(0, cut);
        if (access(prefix.c_str(), F_OK) == 0) {
            result = prefix;
            return 1;
        }
    }
    // Nothing above the path exists yet: it would be created below the root
    // or, for a relative path, below the current directory.
    result = IsSeparator(path[0]) ? "/" : ".";
    return 1;
}

bool CSpaceInfo::CmpSpcReqAvail() const {
    bool enough = true;
    for (Group &group : m_vGroups) {
        // A group already found short keeps its shortfall: comparing again
        // would subtract a negative need and call it satisfied.
        if (group.second < 0.0) {
            enough = false;
            continue;
        }
        const double spare = CUtils::GetDiskFreeSpace(group.first) - group.second;
        if (spare < kMinimumSpare) {
            group.second = spare;
            enough = false;
        }
    }
    return enough;
}

void CSpaceInfo::PrintSpaceInfo(std::ostringstream &out, const Group &group) const {
    out << '\t' << std::fixed << std::setprecision(0) << std::setw(kKilobyteWidth)
        << std::fabs(group.second) / kBytesPerKilobyte << " KB in " << DisplayPath(group.first);
}

std::string CSpaceInfo::GetInfoText() const {
    std::ostringstream out;
    out << '\n';
    if (m_vGroups.empty()) {
        out << kNoSpaceNeeded;
    } else if (CmpSpcReqAvail()) {
        out << "The extraction requires approximately...\n";
        for (const Group &group : m_vGroups)
            PrintSpaceInfo(out, group);
    } else {
        CProcessor::GetTheProcessor()->SetErrorCode(kStatusSpaceMissing);
        out << "There is free space missing... \n";
        for (const Group &group : m_vGroups) {
            if (group.second < 0.0)
                PrintSpaceInfo(out, group);
        }
    }
    return out.str();
}

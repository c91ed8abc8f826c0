// File-system operations of the archive tool: directory scans, file kinds,
// attributes, modes and times, directories, free space and links.
#include "kabfmt/cutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "base/ending/ending.h"
#include "base/ux/uxfile.h"
#include "kabfmt/except.h"

namespace {

constexpr mode_t kNewDirMode = 0755;
constexpr uint32_t kPermissionBits = 0xFFF; // rwx for all, set-id and sticky

bool IsLinkMode(uint32_t mode) { return (mode & CUtils::kTypeMask) == CUtils::kTypeLink; }

// Splits the argument of FileFindFirst into the directory to open and the
// name pattern to select its entries with.
void SplitScanPath(const std::string &path, std::string &directory, std::string &pattern) {
    if (path == "*" || path == ".") {
        directory = ".";
        pattern = "*";
        return;
    }
    if (path == "/" || path == "..") {
        directory = path;
        pattern = "*";
        return;
    }
    const std::size_t slash = path.rfind('/');
    const bool noSlash = slash == std::string::npos;
    pattern = (noSlash || path.size() < 2) ? path : path.substr(slash + 1);
    if (noSlash)
        directory = path;
    else if (slash <= 1)
        directory = path.substr(0, 1);
    else
        directory = path.substr(0, slash);
    if (path == pattern || path == directory)
        directory = ".";
}

// Selects an entry the way the scan promises: the directory text followed by
// the pattern, matched against the directory text followed by the name.
bool EntryMatches(const std::string &directory, const std::string &pattern, const char *name) {
    return CUtils::StringMatch((directory + name).c_str(), (directory + pattern).c_str());
}

// Reads entries up to the next one that matches; null at the end of the
// directory or on a read error (errno tells which).
const dirent64 *NextMatch(DIR *dir, const std::string &directory, const std::string &pattern) {
    while (const dirent64 *entry = readdir64(dir)) {
        if (EntryMatches(directory, pattern, entry->d_name))
            return entry;
    }
    return nullptr;
}

void CopyName(const char *name, strFileData &data) {
    std::strncpy(data.name, name, kMaxPathLen);
    data.name[kMaxPathLen] = '\0';
}

// Fills `data` with the match `entry` of `dir` at `entryPath`: its status
// and its name.  False with errno where it cannot be examined.
bool TakeMatch(DIR *dir, const dirent64 &entry, const std::string &entryPath, strFileData &data) {
    if (!CUtils::SetFlAttr(dirfd(dir), entry.d_name, entryPath, data))
        return false;
    CopyName(entry.d_name, data);
    return true;
}

struct ScanCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

// Closes a scan the caller never sees, keeping the errno of the call that
// ended it.
void CloseUnseenScan(DIR *dir) {
    const int error = errno;
    closedir(dir);
    errno = error;
}

// Opens the directory of the scan of `path`; null where it cannot be
// opened.  `directory` ends in "/" then.
DIR *OpenScanDirectory(const std::string &path, std::string &directory, std::string &pattern) {
    SplitScanPath(path, directory, pattern);
    DIR *dir = opendir(directory.c_str());
    if (dir == nullptr)
        return nullptr;
    rewinddir(dir);
    if (directory.back() != '/')
        directory += '/';
    return dir;
}

// Fills `data` with the next match of its scan; false at the end of the
// directory or on a read error (errno tells which).  A match that cannot be
// examined is taken as the scan's purpose says (ScanPurpose); errno is
// cleared of a match gone.  `checkLength` refuses first a path too long to
// handle further (CExcept "name too long"), as lstat would fail on it with
// a less telling error.
bool TakeNextMatch(DIR *dir, strFileData &data, bool checkLength) {
    const std::string &directory = data.directory;
    const bool walk = data.purpose == ScanPurpose::kWalk;
    while (const dirent64 *entry = NextMatch(dir, directory, data.pattern)) {
        const std::string entryPath = directory + entry->d_name;
        if (checkLength && entryPath.size() > kMaxPathLen)
            throw CExcept("QORKAB: name too long " + entryPath);
        if (TakeMatch(dir, *entry, entryPath, data))
            return true;
        if (errno != ENOENT) {
            if (walk)
                throw CStatExcept(entryPath);
            return false;
        }
        errno = 0;
        if (walk) {
            data.gone = true;
            CopyName(entry->d_name, data);
            return true;
        }
    }
    return false;
}

} // namespace

FindHandle CUtils::FileFindFirst(const std::string &path, strFileData &data, ScanPurpose purpose) {
    std::string directory;
    std::string pattern;
    DIR *dir = OpenScanDirectory(path, directory, pattern);
    if (dir == nullptr)
        return nullptr;
    data.directory = directory;
    data.pattern = pattern;
    data.purpose = purpose;
    try {
        if (TakeNextMatch(dir, data, false))
            return dir;
    } catch (const CExcept &) {
        // The exception's code is the failing call's errno.
        CloseUnseenScan(dir);
        throw;
    }
    // Without a match, errno tells whether the scan failed.
    CloseUnseenScan(dir);
    return nullptr;
}

bool CUtils::FileFindNext(FindHandle handle, strFileData &data) {
    errno = 0;
    return TakeNextMatch(handle, data, true);
}

bool CUtils::FileFindClose(FindHandle handle) { return closedir(handle) == 0; }

bool CUtils::WalkPassesOver(const std::string &pattern, const char *name) {
    const std::string_view entry(name);
    return (entry == "." || entry == "..") && entry != pattern;
}

void CUtils::FileFindEach(const std::string &path, const std::function<void(const strFileData &)> &visit) {
    std::string directory;
    std::string pattern;
    const std::unique_ptr<DIR, ScanCloser> dir(OpenScanDirectory(path, directory, pattern));
    if (dir == nullptr)
        return;
    auto data = std::make_unique<strFileData>();
    data->directory = directory;
    data->pattern = pattern;
    while (const dirent64 *entry = NextMatch(dir.get(), directory, pattern)) {
        if (!WalkPassesOver(pattern, entry->d_name) && TakeMatch(dir.get(), *entry, directory + entry->d_name, *data))
            visit(*data);
    }
}

int CUtils::LastError() { return errno == 0 ? kNoMoreFiles : errno; }

bool CUtils::ExistsFile(const std::string &name) {
    struct stat64 st;
    return stat64(name.c_str(), &st) == 0;
}

CUtils::WholeFile CUtils::ReadWholeFile(const std::string &name, uint64_t limit, CHeapBytes &bytes) {
    // The name is the user's or a manifest's: a FIFO or a device in its
    // place is refused instead of waited on, and the read ends with the run.
    const int fd = QorOpenRegularForReading(name.c_str());
    if (fd < 0)
        return WholeFile::kUnreadable;
    struct stat64 st;
    WholeFile outcome = fstat64(fd, &st) == 0 && st.st_size >= 0 ? WholeFile::kRead : WholeFile::kUnreadable;
    if (outcome == WholeFile::kRead && static_cast<uint64_t>(st.st_size) > limit)
        outcome = WholeFile::kTooLarge;
    if (outcome == WholeFile::kRead) {
        // Read straight into a block whose pages are touched only as the
        // pieces arrive, one byte more for a terminator.
        const auto size = static_cast<std::size_t>(st.st_size);
        if (!bytes.Reserve(size + 1) || QorReadUntilEnding(fd, bytes.Data(), size) != size)
            outcome = WholeFile::kUnreadable;
        else
            bytes.SetSize(size);
    }
    close(fd);
    return outcome;
}

bool CUtils::DeleteFile(const std::string &name) { return std::remove(name.c_str()) == 0; }

bool CUtils::GetSizeOfFile(const std::string &name, double &size) {
    struct stat64 st;
    if (stat64(name.c_str(), &st) != 0)
        return false;
    size = static_cast<double>(st.st_size);
    return true;
}

int CUtils::DetermineFlType(const strFileData &data) {
    if (data.attributes & kAttrDirectory)
        return kKindDirectory;
    switch (data.attributes & kTypeMask) {
    case kTypeLink:
        return kKindLink;
    case kTypeRegular:
        return kKindRegular;
    default:
        return data.gone ? kKindNoName : kKindOther;
    }
}

bool CUtils::SetFlAttr(int dir, const char *entry, const std::string &name, strFileData &data) {
    data.attributes = 0;
    data.gone = false;
    data.examined.clear();
    data.directoryFd = -1;
    struct stat64 &st = data.status;
    // A path too long for the system fails as its lstat fails, though the
    // entry itself could be reached.
    const bool whole = name.size() >= PATH_MAX;
    if (fstatat64(whole ? AT_FDCWD : dir, whole ? name.c_str() : entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    data.examined = name;
    data.directoryFd = whole ? -1 : dir;
    if (S_ISDIR(st.st_mode))
        data.attributes = kAttrDirectory;
    else if (S_ISREG(st.st_mode))
        data.attributes = kTypeRegular;
    else if (S_ISLNK(st.st_mode))
        data.attributes = kTypeLink;
    return true;
}

const struct stat64 *CUtils::RecordedStatus(const strFileData *data, const std::string &name, bool follow) {
    if (data == nullptr || data->examined.empty())
        return nullptr;
    // A scan of "." examines "./name" for the path "name".
    const std::string &path = data->examined;
    const bool same = path == name || (path.size() == name.size() + 2 && path.compare(0, 2, "./") == 0 &&
                                       path.compare(2, std::string::npos, name) == 0);
    // Only a link's own status differs from what it points to.
    if (!same || (follow && S_ISLNK(data->status.st_mode)))
        return nullptr;
    return &data->status;
}

int CUtils::OpenRecorded(const ExaminedFile &examined, const std::string &name) {
    const strFileData *data = examined.data;
    const bool recorded = data != nullptr && data->directoryFd >= 0 && RecordedStatus(data, name, false) != nullptr;
    // The walk saw the file itself, not a link to it: a link put in its
    // place is not followed.
    const bool itself = !examined.followed || RecordedStatus(data, name, true) != nullptr;
    const int fd = QorOpenPastLeases(recorded ? data->name : name.c_str(),
                                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (itself ? O_NOFOLLOW : 0),
                                     recorded ? data->directoryFd : AT_FDCWD);
    if (fd < 0)
        return itself && errno == ELOOP ? kReplaced : -1;
    struct stat64 st;
    int error = fstat64(fd, &st) != 0 ? errno : 0;
    // A FIFO or device put where the walk examined a file is refused, not
    // waited on.
    if (error == 0 && !S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error == 0 && st.st_dev == examined.device && st.st_ino == examined.inode)
        return fd;
    close(fd);
    errno = error;
    return error != 0 ? -1 : kReplaced;
}

bool CUtils::GetFileInformation(const strFileData *data, const std::string &name, uint32_t &mode, int64_t &size,
                                uint32_t &highSize, int64_t &mtime, uint32_t & /*spare*/, uint32_t &reserved,
                                bool follow, ExaminedFile *examined) {
    struct stat64 asked;
    const struct stat64 *recorded = RecordedStatus(data, name, follow);
    if (recorded == nullptr && data != nullptr && data->gone) {
        errno = ENOENT;
        return false;
    }
    if (recorded == nullptr && (follow ? stat64(name.c_str(), &asked) : lstat64(name.c_str(), &asked)) != 0)
        return false;
    const struct stat64 &st = recorded ? *recorded : asked;
    mode = st.st_mode;
    size = st.st_size;
    highSize = 0;
    mtime = st.st_mtime;
    reserved = 0;
    if (examined != nullptr)
        *examined = {data, st.st_dev, st.st_ino, follow};
    return true;
}

void CUtils::SetFileDateWrapper(const std::string &name, uint32_t mode, int64_t mtime, uint32_t /*spare*/) {
    if (IsLinkMode(mode))
        return;
    const utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    if (utime(name.c_str(), &times) != 0)
        throw CChgDateExcept(name);
}

void CUtils::SetFileMode(const std::string &name, uint32_t mode) {
    if (IsLinkMode(mode))
        return;
    if (chmod(name.c_str(), mode & kPermissionBits) != 0)
        throw CChgModExcept(name);
}

bool CUtils::CreateDir(const std::string &name) { return mkdir(name.c_str(), kNewDirMode) == 0 || errno == EEXIST; }

double CUtils::GetDiskFreeSpace(const std::string &path) {
    struct statvfs64 fs;
    if (statvfs64(path.c_str(), &fs) != 0)
        return -1.0;
    return static_cast<double>(static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize));
}

bool CUtils::CmpFS(const std::string &a, const std::string &b) {
    struct statvfs64 fsA;
    struct statvfs64 fsB;
    if (statvfs64(a.c_str(), &fsA) != 0)
        throw CExcept("QORKAB: statvfs returned error for " + a);
    if (statvfs64(b.c_str(), &fsB) != 0)
        throw CExcept("QORKAB: statvfs returned error for " + b);
    return fsA.f_fsid == fsB.f_fsid;
}

bool CUtils::IsLink(const std::string &name) {
    if (name.empty())
        return false;
    struct stat64 st;
    if (lstat64(name.c_str(), &st) != 0)
        throw CAccessExcept(name);
    return S_ISLNK(st.st_mode);
}

int CUtils::TargetFileType(const std::string &name) {
    struct stat64 st;
    if (stat64(name.c_str(), &st) != 0)
        return IsLink(name) ? kKindDanglingLink : kKindNoName;
    if (S_ISREG(st.st_mode))
        return kKindRegular;
    if (S_ISDIR(st.st_mode))
        return kKindDirectory;
    if (S_ISLNK(st.st_mode))
        return kKindLink;
    return kKindOther;
}

std::string CUtils::GetErrorText() { return errno == 0 ? std::string() : std::strerror(errno); }

bool CUtils::GetSecurityInfoForEntry(const std::string &, char *&, uint32_t &, std::string &) { return false; }

bool CUtils::SetSecurityInfoForEntry(const std::string &, const char *, std::string &) { return false; }

bool CUtils::GetFileInformationWithLongFileName(const strFileData *, const std::string &, uint32_t &, int64_t &,
                                                uint32_t &, int64_t &, uint32_t &, bool) {
    return false;
}

void CUtils::SetMode(const std::string &, uint32_t &, uint32_t) {}

bool CUtils::EnablePrivilege(int, const std::string &) { return false; }

bool CUtils::AddPrivileges(std::string &) { return false; }

void ToSlashes(std::string &path) { std::replace(path.begin(), path.end(), '\\', '/'); }

void CPathFormatter::ReplaceDelimiter() { std::replace(m_sPath.begin(), m_sPath.end(), '/', '\\'); }

const std::string &CPathFormatter::ToAbsWinFormatLongName(const std::string & /*unused*/) {
    ReplaceDelimiter();
    return m_sPath;
}

// Extraction targets reached without following symbolic links: the walk
// from the root, the operations on the last component, the mode a stored
// directory is made with, and the journal of directories opened to 0700.
#include "kabfmt/safepath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>

#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"
#include "kabfmt/cutils.h"
#include "kabfmt/kabformat.h"

namespace {

constexpr mode_t kNewDirMode = 0755;
constexpr mode_t kNewFileMode = 0666;
constexpr char kSeparator = '/';

// The bits of a mode that say who may do what.
constexpr mode_t kAccessBits = 0777;
// The bits of a stored mode that a directory is made with: who may do
// what, and the sticky bit, which mkdir keeps, so that in a directory that
// others may write to none of them renames or removes what the run wrote.
constexpr mode_t kMadeDirBits = kAccessBits | S_ISVTX;

// The six characters that make a name unique (QorMakeUniqueAt).
constexpr std::size_t kUniqueChars = 6;
// The longest name of one directory entry.
constexpr std::size_t kMaxNameLength = NAME_MAX;

// O_PATH: a directory on the way needs search permission only, not read.
constexpr int kDirOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Directory components of `path` from `from` to the last separator, each
// with the offset where it ends; empty components are skipped.
void SplitDirs(const std::string &path, std::size_t from, std::size_t to, std::vector<std::string> &dirs,
               std::vector<std::size_t> &ends) {
    while (from < to) {
        const std::size_t end = std::min(path.find(kSeparator, from), to);
        if (end > from) {
            dirs.push_back(path.substr(from, end - from));
            ends.push_back(end);
        }
        from = end + 1;
    }
}

} // namespace

// The system text names the reason: the errno is set before the base
// constructor reads it.
CLinkInPathExcept::CLinkInPathExcept(const std::string &dir) : CCreateDirExcept((errno = ELOOP, dir)) {}

CTargetPath::CTargetPath(const std::string &name, const std::string &root, bool followLinks)
    : m_sName(name), m_bFollow(followLinks) {
    if (!root.empty()) {
        m_sRoot = root.back() == kSeparator ? root : root + kSeparator;
        if (name.compare(0, m_sRoot.size(), m_sRoot) != 0)
            m_sRoot.clear();
    }
    Split(m_sRoot.size());
}

class CDirHandle {
  public:
    explicit CDirHandle(int fd) : m_iFd(fd) {}
    ~CDirHandle() { QorCloseKeepingErrno(m_iFd); }
    CDirHandle(const CDirHandle &) = delete;
    CDirHandle &operator=(const CDirHandle &) = delete;
    int Fd() const { return m_iFd; }

  private:
    int m_iFd;
};

void CTargetPath::SetParent(std::shared_ptr<const CDirHandle> parent) {
    m_pParent = std::move(parent);
    m_iParent = m_pParent ? m_pParent->Fd() : -1;
}

namespace {

std::shared_ptr<const CDirHandle> HoldDir(int fd) { return fd < 0 ? nullptr : std::make_shared<const CDirHandle>(fd); }

// The directories the last walk opened, while a CWalkCache lives: the root
// and the chain below it.  A walk that uses one of them holds it too, so
// forgetting the chain never closes a descriptor still in use.
struct WalkCache {
    bool active = false;
    std::string rootKey; // root text, how it starts, link policy
    std::shared_ptr<const CDirHandle> root;
    std::vector<std::string> dirs;
    std::vector<std::shared_ptr<const CDirHandle>> handles;

    // Keeps the first `keep` directories of the chain.
    void Truncate(std::size_t keep) {
        dirs.resize(std::min(keep, dirs.size()));
        handles.resize(dirs.size());
    }
    void Forget() {
        Truncate(0);
        root.reset();
        rootKey.clear();
    }
};

WalkCache &Walks() {
    static WalkCache cache;
    return cache;
}

} // namespace

CTargetPath::CWalkCache::CWalkCache() {
    Walks().Forget();
    Walks().active = true;
}

CTargetPath::CWalkCache::~CWalkCache() {
    Walks().Forget();
    Walks().active = false;
}

void CTargetPath::Split(std::size_t below) {
    const std::size_t last = m_sName.rfind(kSeparator);
    if (last == std::string::npos || last < below) {
        m_sLeaf = m_sName.substr(below);
        return;
    }
    SplitDirs(m_sName, below, last, m_vDirs, m_vEnds);
    m_sLeaf = m_sName.substr(last + 1);
}

int CTargetPath::OpenRoot(bool create) const {
    const bool absolute = !m_sName.empty() && m_sName[0] == kSeparator;
    int fd = open(absolute && m_sRoot.empty() ? "/" : ".", kDirOpenFlags);
    if (m_sRoot.empty() || fd < 0)
        return fd;
    if (m_sRoot[0] == kSeparator) {
        QorCloseKeepingErrno(fd);
        fd = open("/", kDirOpenFlags);
    }
    std::vector<std::string> dirs;
    std::vector<std::size_t> ends;
    SplitDirs(m_sRoot, 0, m_sRoot.size(), dirs, ends);
    for (std::size_t i = 0; i < dirs.size() && fd >= 0; ++i) {
        const int next = OpenStep(fd, dirs[i], create, false, ends[i]);
        QorCloseKeepingErrno(fd);
        fd = next;
    }
    return fd;
}

int CTargetPath::OpenStep(int at, const std::string &component, bool create, bool refuseLinks, std::size_t end) const {
    const int flags = kDirOpenFlags | (refuseLinks ? O_NOFOLLOW : 0);
    int fd = openat(at, component.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (mkdirat(at, component.c_str(), kNewDirMode) != 0 && errno != EEXIST)
            return -1;
        fd = openat(at, component.c_str(), flags);
    }
    if (fd < 0 && refuseLinks && (errno == ELOOP || errno == ENOTDIR)) {
        const int saved = errno;
        struct stat st;
        if (fstatat(at, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            throw CLinkInPathExcept(m_sName.substr(0, end));
        errno = saved;
    }
    return fd;
}

bool CTargetPath::OpenParent(bool create) {
    SetParent(nullptr);
    if (Walks().active)
        return OpenParentShared(create);
    int fd = OpenRoot(create);
    for (std::size_t i = 0; i < m_vDirs.size() && fd >= 0; ++i) {
        const int next = OpenStep(fd, m_vDirs[i], create, !m_bFollow, m_vEnds[i]);
        QorCloseKeepingErrno(fd);
        fd = next;
    }
    SetParent(HoldDir(fd));
    return fd >= 0;
}

bool CTargetPath::OpenParentShared(bool create) {
    WalkCache &walks = Walks();
    const bool absolute = !m_sName.empty() && m_sName[0] == kSeparator;
    const std::string key = m_sRoot + '\0' + (absolute ? "/" : ".") + (m_bFollow ? "f" : "n");
    if (!walks.root || walks.rootKey != key) {
        walks.Forget();
        walks.root = HoldDir(OpenRoot(create));
        if (!walks.root)
            return false;
        walks.rootKey = key;
    }
    std::size_t keep = 0;
    while (keep < walks.dirs.size() && keep < m_vDirs.size() && walks.dirs[keep] == m_vDirs[keep])
        ++keep;
    walks.Truncate(keep);
    std::shared_ptr<const CDirHandle> at = keep == 0 ? walks.root : walks.handles[keep - 1];
    for (std::size_t i = keep; i < m_vDirs.size(); ++i) {
        auto next = HoldDir(OpenStep(at->Fd(), m_vDirs[i], create, !m_bFollow, m_vEnds[i]));
        if (!next)
            return false;
        walks.dirs.push_back(m_vDirs[i]);
        walks.handles.push_back(next);
        at = std::move(next);
    }
    SetParent(std::move(at));
    return true;
}

int CTargetPath::AtFlags() const { return m_bFollow ? 0 : AT_SYMLINK_NOFOLLOW; }

bool CTargetPath::Stat(struct stat &st) const { return fstatat(m_iParent, m_sLeaf.c_str(), &st, AtFlags()) == 0; }

bool CTargetPath::Exists() const {
    struct stat st;
    return Stat(st);
}

namespace {

// The umask of the running extraction, read at the first directory it
// makes and kept until the journal is emptied at its end: one look at
// /proc per run, not one per directory.
std::optional<mode_t> &RunUmask() {
    static std::optional<mode_t> umask;
    return umask;
}

mode_t UmaskOfRun() {
    if (!RunUmask())
        RunUmask() = QorProcessUmask();
    return *RunUmask();
}

} // namespace

bool CTargetPath::MakeDirToFill(uint32_t storedMode) const {
    // One mkdir: the kernel takes the umask off, or lets the parent's
    // default access list take its place, as for every object the
    // extraction makes.
    const mode_t filled = (storedMode & kMadeDirBits) | S_IRWXU;
    if (mkdirat(m_iParent, m_sLeaf.c_str(), filled) != 0)
        return false;
    const mode_t umask = UmaskOfRun();
    if ((umask & S_IRWXU) == 0)
        return true;
    // The set-group-ID bit the directory took from its parent stays, so
    // that what is written into it takes the parent's group as mkdir meant.
    return SetModeKeeping((filled & ~umask) | S_IRWXU, S_ISGID);
}

bool CTargetPath::MakeLink(const std::string &target) const {
    return symlinkat(target.c_str(), m_iParent, m_sLeaf.c_str()) == 0;
}

int CTargetPath::CreateUnique(std::string &tempName, uint32_t mode) const {
    // The leaf is shortened where it and the suffix would exceed the
    // longest name a directory takes: a file of a long name must still get
    // a temporary one beside it.
    std::string leaf = m_sLeaf.substr(0, kMaxNameLength - kUniqueChars) + "XXXXXX";
    const int fd = QorMakeUniqueAt(m_iParent, leaf.data(), 0, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0)
        tempName = m_sName.substr(0, m_sName.size() - m_sLeaf.size()) + leaf;
    return fd;
}

int CTargetPath::CreateNew(uint32_t mode) const {
    return openat(m_iParent, m_sLeaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int CTargetPath::OpenForWriting() const {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (m_bFollow ? 0 : O_NOFOLLOW);
    return openat(m_iParent, m_sLeaf.c_str(), flags, kNewFileMode);
}

bool CTargetPath::Remove() {
    // A removed directory may stand in the shared chain: forget the chain;
    // the walks that hold one of its directories keep it open.
    Walks().Forget();
    // As remove(): a file or link first, an empty directory otherwise.
    if (unlinkat(m_iParent, m_sLeaf.c_str(), 0) == 0)
        return true;
    return errno == EISDIR && unlinkat(m_iParent, m_sLeaf.c_str(), AT_REMOVEDIR) == 0;
}

namespace {

// How a descriptor was opened: with O_PATH it cannot be changed itself, and
// when that is known the change that must fail is not tried.
enum class Opened { Unknown, PathOnly };

// Changes the object that fd stands for.  A descriptor opened with O_PATH
// (which needs no permission on the object) cannot be changed itself: the
// object is then reached through its /proc entry, which names exactly that
// object, or, without /proc, a directory through "." below it.
template <typename ByDescriptor, typename ByPath>
bool ChangeThrough(int fd, Opened opened, ByDescriptor byDescriptor, ByPath byPath) {
    if (opened == Opened::Unknown) {
        if (byDescriptor(fd))
            return true;
        if (errno != EBADF)
            return false;
    }
    const std::string proc = QorDescriptorLink(fd);
    if (byPath(proc.c_str()))
        return true;
    const int dir = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool changed = byDescriptor(dir);
    QorCloseKeepingErrno(dir);
    return changed;
}

bool ChangeModeOf(int fd, uint32_t mode, Opened opened) {
    const mode_t bits = mode & kModePermissions;
    return ChangeThrough(
        fd, opened, [&](int at) { return fchmod(at, bits) == 0; },
        [&](const char *path) { return chmod(path, bits) == 0; });
}

bool ChangeTimesOf(int fd, int64_t mtime, Opened opened) {
    const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    return ChangeThrough(
        fd, opened, [&](int at) { return futimens(at, times) == 0; },
        [&](const char *path) { return utimensat(AT_FDCWD, path, times, 0) == 0; });
}

} // namespace

bool CTargetPath::ChangeMode(int fd, uint32_t mode) { return ChangeModeOf(fd, mode, Opened::Unknown); }

bool CTargetPath::ChangeTimes(int fd, int64_t mtime) { return ChangeTimesOf(fd, mtime, Opened::Unknown); }

int CTargetPath::OpenObject(struct stat &st) const {
    const int fd = openat(m_iParent, m_sLeaf.c_str(), O_PATH | O_CLOEXEC | (m_bFollow ? 0 : O_NOFOLLOW));
    if (fd >= 0 && fstat(fd, &st) != 0) {
        QorCloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

bool CTargetPath::SetMode(uint32_t mode) const { return SetModeKeeping(mode, 0); }

bool CTargetPath::SetModeKeeping(uint32_t mode, mode_t kept) const {
    // Through a descriptor of the object itself: between a check of the
    // name and a change by name, another user could put a link there.
    struct stat st;
    const int fd = OpenObject(st);
    if (fd < 0)
        return false;
    bool changed = false;
    if (S_ISLNK(st.st_mode))
        errno = ELOOP;
    else
        changed = ChangeModeOf(fd, mode | (st.st_mode & kept), Opened::PathOnly);
    QorCloseKeepingErrno(fd);
    return changed;
}

bool CTargetPath::SetTimes(int64_t mtime) const {
    struct stat st;
    const int fd = OpenObject(st);
    if (fd < 0)
        return false;
    bool changed = false;
    if (S_ISLNK(st.st_mode)) {
        // The link's own times: the call itself never follows it.
        const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        changed = utimensat(m_iParent, m_sLeaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    } else {
        changed = ChangeTimesOf(fd, mtime, Opened::PathOnly);
    }
    QorCloseKeepingErrno(fd);
    return changed;
}

bool CTargetPath::RenameTo(const CTargetPath &to) const {
    return renameat(m_iParent, m_sLeaf.c_str(), to.m_iParent, to.m_sLeaf.c_str()) == 0;
}

bool CTargetPath::RenameToFreeName(const CTargetPath &to) const {
    return renameat2(m_iParent, m_sLeaf.c_str(), to.m_iParent, to.m_sLeaf.c_str(), RENAME_NOREPLACE) == 0;
}

bool CTargetPath::MoveOnto(CTargetPath &to) const {
    if (RenameTo(to))
        return true;
    struct stat st;
    if (errno != EISDIR || !to.Stat(st) || !S_ISDIR(st.st_mode))
        return false;
    to.Remove();
    return RenameTo(to);
}

void CTargetPath::ShareParent(const CTargetPath &other) { SetParent(other.m_pParent); }

namespace {

// A directory opened to 0700: how to reach it again, and its former mode.
struct JournalEntry {
    std::string root;
    bool follow;
    uint32_t mode;
};

// Directory name -> its entry.
std::map<std::string, JournalEntry> &Journal() {
    static std::map<std::string, JournalEntry> journal;
    return journal;
}

} // namespace

void CDirModeJournal::Record(const CTargetPath &dir, uint32_t mode) {
    Journal().emplace(dir.Name(), JournalEntry{dir.Root(), dir.FollowsLinks(), mode});
}

void CDirModeJournal::Forget(const std::string &name) { Journal().erase(name); }

void CDirModeJournal::RestoreAll() {
    // The exit status belongs to the failure on its way, not to a refusal
    // met here.
    CExitStatusHold status;
    for (const auto &[name, entry] : Journal()) {
        try {
            CTargetPath dir(name, entry.root, entry.follow);
            if (dir.OpenParent(false))
                dir.SetMode(entry.mode);
        } catch (const CExcept &) {
            // A link now stands where the directory was: nothing to restore.
        }
    }
    Clear();
}

void CDirModeJournal::Clear() {
    Journal().clear();
    RunUmask().reset();
}

// uxfile.cpp - files under unique names, closing every descriptor above a
// number, regular files opened for writing without following links, opens
// past other processes' leases, regular files opened for reading without
// waiting on another kind of file, reads of a file whole and waits for a
// file's lock that end with the run, the umask, and a file's access against
// a new one's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/ending/ending.h"
#include "base/ux/uxacl.h"
#include "base/ux/ux_internal.h"
#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"
#include "base/ux/uxport.h"

namespace {

constexpr const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned kBase = sizeof kAlphabet - 1;
constexpr size_t kPlaceholders = 6;
constexpr long kTries = 238328; // 62 cubed

// The sequences of unique names: QOR_mkstemps, QOR_mkstempsR and Replace
// each keep their own, the other makers share one.  Atomic: threads make
// names at once (the extraction's writers).
std::atomic<unsigned long long> counterPlain{0};
std::atomic<unsigned long long> counterReentrant{0};
std::atomic<unsigned long long> counterReady{0};
std::atomic<unsigned long long> counterShared{0};

// Where the six X of a template stand, before a suffix of suffixLength
// bytes; false for a template without them there.
bool PlaceholdersAt(const char *pathTemplate, int suffixLength, size_t &at) {
    if (pathTemplate == nullptr || suffixLength < 0)
        return false;
    const size_t length = std::strlen(pathTemplate);
    const size_t suffix = static_cast<size_t>(suffixLength);
    if (length < suffix + kPlaceholders)
        return false;
    at = length - suffix - kPlaceholders;
    return std::memcmp(pathTemplate + at, "XXXXXX", kPlaceholders) == 0;
}

// QorMakeUniqueAt with the names of the sequence `counter`.
int MakeTempAt(int dir, char *pathTemplate, int suffixLength, std::atomic<unsigned long long> *counter, int flags,
               mode_t mode) {
    size_t at = 0;
    if (!PlaceholdersAt(pathTemplate, suffixLength, at)) {
        errno = EINVAL;
        return -1;
    }
    char *x = pathTemplate + at;
    struct timeval now;
    gettimeofday(&now, nullptr);
    const unsigned long long start =
        static_cast<unsigned long long>(getpid()) ^
        ((static_cast<unsigned long long>(now.tv_usec) << 16) ^ static_cast<unsigned long long>(now.tv_sec));
    // The sequence moves on by each name taken from it in one step, so
    // that two threads never try the same one.
    unsigned long long v = counter->fetch_add(start) + start;
    for (long attempt = 0; attempt < kTries; ++attempt) {
        unsigned long long digits = v;
        for (size_t i = 0; i < kPlaceholders; ++i) {
            x[i] = kAlphabet[digits % kBase];
            digits /= kBase;
        }
        const int fd = openat(dir, pathTemplate, flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        v = counter->fetch_add(1) + 1;
    }
    pathTemplate[0] = '\0';
    errno = EEXIST;
    return -1;
}

bool IsNumber(const char *name) {
    if (*name == '\0')
        return false;
    for (const char *p = name; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Closes the listed descriptors from lowest on; false when the listing
// cannot be read.
bool CloseListed(int lowest) {
    char path[64];
    std::snprintf(path, sizeof path, UxISources()->fdDirFormat, static_cast<int>(getpid()));
    DIR *dir = opendir(path);
    if (dir == nullptr)
        return false;
    int own = dirfd(dir);
    // readdir64: the thread library's, whose entry belongs to the calling thread
    while (const dirent64 *entry = readdir64(dir)) {
        if (!IsNumber(entry->d_name))
            continue;
        long fd = std::strtol(entry->d_name, nullptr, 10);
        if (fd >= lowest && fd != own && fd <= INT_MAX)
            close(static_cast<int>(fd));
    }
    closedir(dir);
    return true;
}

// Looking at a name that keeps changing gives up after this many turns.
constexpr int kNameAttempts = 8;

// Clears O_NONBLOCK; false with errno when it cannot.
bool MakeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Closes fd keeping errno; -1.
int CloseFailed(int fd) {
    QorCloseKeepingErrno(fd);
    return -1;
}

// Waits a pause before a call that another process holds up is tried
// again: false, with errno EINTR, when the program is ending instead.
// `turn` counts the pauses of one wait: the first are short, so that a
// hold given up soon costs little time, and they grow to a tenth of a
// second, so that a long wait costs little processor time while a signal
// still ends the run within that tenth (a signal caught on this thread
// cuts the pause short).
bool PauseUnlessEnding(int &turn) {
    constexpr long kFirstPauseNs = 10 * 1000 * 1000;
    constexpr long kLongestPauseNs = 100 * 1000 * 1000;
    if (QorEndingSignal() != 0) {
        errno = EINTR;
        return false;
    }
    const int doublings = std::min(turn++, 4);
    const timespec pause = {0, std::min(kFirstPauseNs << doublings, kLongestPauseNs)};
    nanosleep(&pause, nullptr);
    return true;
}

// How long a file's leases may hold an open up, counted from the first
// break: the kernel's lease-break time, after which it breaks a lease that
// its holder does not give up, and a second more for the turn that finds
// it broken.  A holder that gives its lease up and takes it again at every
// break would hold the open for ever.
class LeaseWait {
  public:
    // Whether the leases met so far have held the open longer than that;
    // the first call starts the count.
    bool Outlasted() {
        const auto now = std::chrono::steady_clock::now();
        if (!m_oDeadline)
            m_oDeadline = now + std::chrono::seconds(BreakSeconds() + kGraceSeconds);
        return now >= *m_oDeadline;
    }

  private:
    static constexpr long kDefaultBreakSeconds = 45;
    static constexpr long kGraceSeconds = 1;
    static long BreakSeconds() {
        unsigned long seconds = 0;
        return procfs_get_ulong(UxISources()->leaseBreakTime, &seconds) == 0 && seconds <= INT_MAX
                   ? static_cast<long>(seconds)
                   : kDefaultBreakSeconds;
    }
    std::optional<std::chrono::steady_clock::time_point> m_oDeadline;
};

// Whether a non-blocking open of path failed with `error` on another
// process's lease: only a regular file carries one, where a device may
// refuse such an open with the same error for good.
bool HeldByLease(int error, const char *path, int flags, int directory) {
    struct stat st {};
    return error == EWOULDBLOCK &&
           fstatat(directory, path, &st, (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
           S_ISREG(st.st_mode);
}

// Opens path with flags (O_WRONLY and the caller's) where it is, never
// through a link nor waiting on a FIFO, and keeps the descriptor only for a
// regular file of one name that the name still holds after the checks of
// the descriptor (a file linked in under the name may have been opened and
// the name unlinked again before its names were counted); else -1 with
// errno.  Past another process's lease; the descriptor is left
// non-blocking.
int OpenChecked(const char *path, int flags, mode_t mode) {
    const int fd = QorOpenPastLeases(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, AT_FDCWD, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    struct stat named {};
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (st.st_nlink != 1)
        error = EMLINK;
    else if (lstat(path, &named) != 0 || !QorSameFile(st, named))
        error = ELOOP;
    else if (named.st_nlink != 1)
        error = EMLINK;
    if (error == 0)
        return fd;
    close(fd);
    errno = error;
    return -1;
}

// The directory that holds path's last name, so that every step of a whole
// write acts on one directory however the names leading to it change: the
// working directory (AT_FDCWD) for a name without a slash, else opened as a
// path (which needs no permission); that last name through `last`.
int OpenHoldingDirectory(const char *path, const char **last) {
    const auto [parent, name] = QorSplitPath(path);
    *last = path + std::strlen(path) - name.size();
    if (name.empty()) {
        errno = EISDIR;
        return -1;
    }
    if (*last == path)
        return AT_FDCWD;
    return open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The status of the directory that holds path's last name, into `place`:
// false where it cannot be looked at.
bool StatHoldingDirectory(const char *path, struct stat &place) {
    const char *name = nullptr;
    const int dir = OpenHoldingDirectory(path, &name);
    const bool known = dir != -1 && (dir == AT_FDCWD ? stat(".", &place) : fstat(dir, &place)) == 0;
    if (dir >= 0)
        close(dir);
    return known;
}

// Whether a user other than the running one (root aside) may add, remove
// or rename names in the directory of status `dir`: one of another user,
// or one whose group or others may write.  A directory's access list
// shows in its group bits (the mask), so a write granted there counts too.
bool OthersMayChangeNames(const struct stat &dir) {
    const uid_t user = geteuid();
    return (dir.st_uid != user && dir.st_uid != 0) || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether no one but the running user (and root) can change what the name
// holds: a file of the user's own in a directory of the user's or root's
// that no other user may write, or that is sticky (there no one else may
// remove or rename another's file).
bool NameKeptByUser(const struct stat &dir, const struct stat &file) {
    const uid_t user = geteuid();
    return file.st_uid == user && (dir.st_uid == user || dir.st_uid == 0) &&
           (!OthersMayChangeNames(dir) || (dir.st_mode & S_ISVTX) != 0);
}

// Whether `file` is the user's own, in the directory dir that the user may
// not write: the file cannot be made anew there, and the checks of the
// open where it stands keep out a file that whoever may write the
// directory links in under the name.
bool OwnFileInClosedDirectory(int dir, const struct stat &file) {
    return file.st_uid == geteuid() && faccessat(dir, ".", W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// The file `former` under name in dir, opened where it stands (mode, owner,
// access list and the file itself kept) and emptied once the descriptor
// shows that file, still of one name and still under the name; -1 with
// errno, ESTALE when the name changed meanwhile.  A file the user may not
// write is refused with the system's reason.  Past another process's
// lease.
int EmptyInPlace(int dir, const char *name, const struct stat &former) {
    const int fd = QorOpenPastLeases(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, dir);
    if (fd < 0)
        return -1;
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) != 0)
        return CloseFailed(fd);
    if (!QorSameFile(held, former) || held.st_nlink != 1 || fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !QorSameFile(held, named) || named.st_nlink != 1) {
        errno = ESTALE;
        return CloseFailed(fd);
    }
    if (ftruncate(fd, 0) != 0 || !MakeBlocking(fd))
        return CloseFailed(fd);
    return fd;
}

// Reads the access of the file `former` under name in dir as it is now;
// false with errno where it cannot be read, ESTALE where the name no
// longer holds the file.
bool ReadAccess(int dir, const char *name, const struct stat &former, QorFileAccess &access) {
    const int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            errno = ESTALE;
        return false;
    }
    struct stat held {};
    bool known = fstat(fd, &held) == 0;
    if (known && !QorSameFile(held, former)) {
        errno = ESTALE;
        known = false;
    }
    known = known && QorReadAccessList(fd, access.list);
    access.mode = held.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    access.group = held.st_gid;
    QorCloseKeepingErrno(fd);
    return known;
}

// Gives the new file open as fd, still its owner's alone, the access
// `former` of the file it replaces, its group first: the members of that
// group would otherwise count as others, and others may be granted more.
// Root may always give it, a user where he is a member of it; where it is
// refused, the group's part is dropped and others get no more than that
// group had (QorWithoutOwningGroup).  False with errno where the access
// does not take; the file then keeps no more access than it had.
bool GiveFormerAccess(int fd, QorFileAccess former) {
    struct stat made {};
    if (fstat(fd, &made) != 0)
        return false;
    if (made.st_gid != former.group && fchown(fd, static_cast<uid_t>(-1), former.group) != 0)
        QorWithoutOwningGroup(former);
    return QorGiveAccess(fd, former.list, former.mode);
}

// Where no file can be made beside the file `former` under name in dir
// (no free inode or block, or the user's quota spent: the reason in
// errno), the user's own file is emptied where it stands, its access kept
// as it is: nothing is removed, so nothing is lost and no one else can
// take the name meanwhile.  Another user's file is kept and the reason
// stands: removed first, it would be lost where the new file then cannot
// be made (his file frees nothing in the user's quota), and the name
// left to whoever takes it first.  A name that no longer holds the file
// is not looked at again: -1 with the reason.
int EmptyOwnWithoutRoom(int dir, const char *name, const struct stat &former) {
    const int noRoom = errno;
    if (former.st_uid != geteuid())
        return -1;
    const int fd = EmptyInPlace(dir, name, former);
    if (fd < 0 && (errno == ESTALE || errno == ENOENT))
        errno = noRoom;
    return fd;
}

// A new file under name in dir in place of the file `former`, with exactly
// its access (GiveFormerAccess), also where the directory's default access
// list would give a file made there more.  It is made exclusively under a
// name of its own in dir, so that no file that someone links in is ever
// written, given that access there before anything is written, and only
// then renamed over the name; where there is no room for a second file,
// only the user's own file is written, emptied where it stands
// (EmptyOwnWithoutRoom).  A file the user may not write is not replaced.
// -1 with errno (EACCES for a file the user may not write, ESTALE when
// the file left the name before the new one was tried, the system's
// reason where there is no room), the former file then kept.
int Replace(int dir, const char *name, const struct stat &former) {
    // A file the user may not write is not replaced either; one gone
    // meanwhile is looked at again.
    if (faccessat(dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            errno = ESTALE;
        return -1;
    }
    QorFileAccess access;
    if (!ReadAccess(dir, name, former, access))
        return -1;
    char ready[] = ".qor-new-XXXXXX";
    const int fd = MakeTempAt(dir, ready, 0, &counterReady, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, access.mode & S_IRWXU);
    if (fd < 0)
        return errno == ENOSPC || errno == EDQUOT ? EmptyOwnWithoutRoom(dir, name, former) : -1;
    if (!GiveFormerAccess(fd, access) || renameat(dir, ready, dir, name) != 0) {
        const int error = errno;
        unlinkat(dir, ready, 0);
        errno = error;
        return CloseFailed(fd);
    }
    return fd;
}

// Why a name that holds no regular file is refused: the open that refuses
// it gives the reason (a link, a FIFO that no one reads, a directory).  A
// regular file that took its place meanwhile is not written here: ESTALE.
int RefuseOtherKind(int dir, const char *name) {
    const int fd = QorOpenPastLeases(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, dir);
    if (fd < 0)
        return -1;
    struct stat st {};
    errno = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ESTALE : EINVAL;
    return CloseFailed(fd);
}

// Opens name in dir to be written whole, by the rules of
// QorOpenRegularForWriting without append.
int OpenWhole(int dir, const char *name, mode_t mode) {
    struct stat place {};
    if ((dir == AT_FDCWD ? stat(".", &place) : fstat(dir, &place)) != 0)
        return -1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        struct stat st {};
        int fd = -1;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return -1;
            fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } else if (!S_ISREG(st.st_mode)) {
            fd = RefuseOtherKind(dir, name);
        } else if (st.st_nlink != 1) {
            errno = EMLINK;
            return -1;
        } else if (NameKeptByUser(place, st) || OwnFileInClosedDirectory(dir, st)) {
            fd = EmptyInPlace(dir, name, st);
        } else {
            fd = Replace(dir, name, st);
        }
        // The name changed between the look and the open: look again.
        if (fd >= 0 || (errno != EEXIST && errno != ENOENT && errno != ESTALE))
            return fd;
    }
    if (errno == ESTALE)
        errno = EEXIST;
    return -1;
}

} // namespace

int QorMakeUniqueAt(int dir, char *pathTemplate, int suffixLength, int flags, mode_t mode) {
    return MakeTempAt(dir, pathTemplate, suffixLength, &counterShared, flags, mode);
}

bool QorIsUniqueName(const char *name, const char *pathTemplate, int suffixLength) {
    size_t at = 0;
    if (name == nullptr || !PlaceholdersAt(pathTemplate, suffixLength, at) ||
        std::strlen(name) != std::strlen(pathTemplate))
        return false;
    const size_t after = at + kPlaceholders;
    for (size_t i = at; i < after; ++i)
        if (std::strchr(kAlphabet, name[i]) == nullptr)
            return false;
    return std::memcmp(name, pathTemplate, at) == 0 && std::strcmp(name + after, pathTemplate + after) == 0;
}

int QOR_mkstemps(char *pathTemplate, int suffixLength) {
    return MakeTempAt(AT_FDCWD, pathTemplate, suffixLength, &counterPlain, O_RDWR, 0600);
}

int QOR_mkstempsR(char *pathTemplate, int suffixLength) {
    return MakeTempAt(AT_FDCWD, pathTemplate, suffixLength, &counterReentrant, O_RDWR, 0600);
}

void QorClosefrom(int lowest) {
    if (lowest < 0)
        lowest = 0;
    if (UxISources()->closeRange(static_cast<unsigned>(lowest), UINT_MAX) == 0)
        return;
    if (CloseListed(lowest))
        return;
    for (int fd = getdtablesize(); fd >= lowest; --fd)
        close(fd);
}

void QorCloseKeepingErrno(int fd) {
    if (fd < 0)
        return;
    const int error = errno;
    close(fd);
    errno = error;
}

std::FILE *QorStreamOnDescriptor(int fd, const char *mode) {
    if (fd < 0)
        return nullptr;
    std::FILE *stream = fdopen(fd, mode);
    if (stream == nullptr)
        QorCloseKeepingErrno(fd);
    return stream;
}

int QorOpenRegularForWriting(const char *path, bool append, mode_t mode) {
    if (append) {
        const int fd = OpenChecked(path, O_CREAT | O_APPEND, mode);
        return fd < 0 || MakeBlocking(fd) ? fd : CloseFailed(fd);
    }
    const char *name = nullptr;
    const int dir = OpenHoldingDirectory(path, &name);
    if (dir == -1)
        return -1;
    const int fd = OpenWhole(dir, name, mode);
    if (dir != AT_FDCWD)
        QorCloseKeepingErrno(dir);
    return fd;
}

bool QorOthersMayChangeNamesBeside(const char *path) {
    struct stat place {};
    return !StatHoldingDirectory(path, place) || OthersMayChangeNames(place);
}

mode_t QorProcessUmask() {
    unsigned mask = 0;
    bool found = false;
    if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
    }
    if (found)
        return static_cast<mode_t>(mask) & 0777;
    const mode_t set = umask(0);
    umask(set);
    return set;
}

bool QorNoMoreOpenThanNewFileBeside(int fd, const char *path) {
    const int dir = open(QorSplitPath(path).first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QorFileAccess made;
    const bool narrower =
        dir >= 0 && QorNewFileAccess(dir, 0666, QorProcessUmask(), made) && QorNoMoreOpenThan(fd, made);
    QorCloseKeepingErrno(dir);
    return narrower;
}

int QorOpenPastLeases(const char *path, int flags, int directory, mode_t mode) {
    // A lease waited out leaves errno as it was: messages quote errno after
    // calls that set none.
    const int before = errno;
    LeaseWait leases;
    for (int turn = 0;;) {
        const int fd = openat(directory, path, flags | O_NONBLOCK, mode);
        if (fd >= 0 && ((flags & O_NONBLOCK) != 0 || MakeBlocking(fd))) {
            errno = before;
            return fd;
        }
        if (fd >= 0)
            return CloseFailed(fd);
        const int error = errno;
        if (error != EINTR && (!HeldByLease(error, path, flags, directory) || leases.Outlasted())) {
            errno = error;
            return -1;
        }
        if (!PauseUnlessEnding(turn))
            return -1;
    }
}

int QorOpenRegularForReading(const char *path, int directory) {
    const int fd = QorOpenPastLeases(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, directory);
    if (fd < 0)
        return -1;
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    const bool regular = known && S_ISREG(st.st_mode);
    const int flags = regular ? fcntl(fd, F_GETFL) : -1;
    if (!regular || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = !known || regular ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::FILE *QorOpenRegularStream(const char *path) {
    const int fd = QorOpenRegularForReading(path);
    if (fd < 0)
        return nullptr;
    return QorStreamOnDescriptor(fd, "rb");
}

size_t QorReadUntilEnding(int fd, void *buffer, size_t size) {
    constexpr size_t kPiece = 1 << 20;
    auto *bytes = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < size && QorEndingSignal() == 0) {
        const ssize_t n = read(fd, bytes + done, std::min(size - done, kPiece));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int QorLockUntilEnding(int fd) {
    for (int turn = 0; flock(fd, LOCK_EX | LOCK_NB) != 0;) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (!PauseUnlessEnding(turn))
            return -1;
    }
    return 0;
}

int QorTruncateTo(int fd, off_t length) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size == length)
        return 0;
    return ftruncate(fd, length);
}

const char *QorRegularFileErrorText(int error) {
    if (error == EINVAL)
        return "not a regular file";
    return error == EMLINK ? "a file with other names (a hard link)" : std::strerror(error);
}

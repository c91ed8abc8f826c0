// uxfile.cpp - unique temporary files, closing every descriptor above a
// number, regular files opened for writing without following links, and
// regular files opened for reading without waiting on another kind of file,
// reads of a file whole and waits for a file's lock that end with the run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/ending/ending.h"
#include "base/ux/ux_internal.h"
#include "base/ux/uxport.h"

namespace {

constexpr const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned kBase = sizeof kAlphabet - 1;
constexpr int kPlaceholders = 6;
constexpr long kTries = 238328; // 62 cubed
constexpr int kMaxOtherErrors = 999;

unsigned long long counterPlain = 0;
unsigned long long counterReentrant = 0;

int MakeTemp(char *pathTemplate, int suffixLength, unsigned long long *counter) {
    if (pathTemplate == nullptr || suffixLength < 0) {
        errno = EINVAL;
        return -1;
    }
    size_t length = std::strlen(pathTemplate);
    size_t suffix = static_cast<size_t>(suffixLength);
    if (length <= suffix + kPlaceholders - 1) {
        errno = EINVAL;
        return -1;
    }
    char *x = pathTemplate + length - suffix - kPlaceholders;
    if (std::memcmp(x, "XXXXXX", kPlaceholders) != 0) {
        errno = EINVAL;
        return -1;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    unsigned long long v =
        (static_cast<unsigned long long>(getpid()) ^
         ((static_cast<unsigned long long>(now.tv_usec) << 16) ^ static_cast<unsigned long long>(now.tv_sec))) +
        *counter;
    *counter = v;
    int otherErrors = 0;
    for (long attempt = 0; attempt < kTries; ++attempt) {
        unsigned long long digits = v;
        for (int i = 0; i < kPlaceholders; ++i) {
            x[i] = kAlphabet[digits % kBase];
            digits /= kBase;
        }
        int fd = open(pathTemplate, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            if (++otherErrors > kMaxOtherErrors)
                return -1;
        } else {
            otherErrors = 0;
        }
        v = *counter + 1;
        *counter = v;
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

// Removing a name that keeps coming back gives up after this many turns.
constexpr int kFreshAttempts = 8;

// Opens path with flags (O_WRONLY and the caller's) where it is, never
// through a link nor waiting on a FIFO, and keeps the descriptor only for a
// regular file of one name that the name still holds after the checks of
// the descriptor (a file linked in under the name may have been opened and
// the name unlinked again before its names were counted); else -1 with
// errno.  The descriptor is left non-blocking.
int OpenChecked(const char *path, int flags, mode_t mode) {
    const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, mode);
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

// A new file under path, made by this call (O_EXCL), so that no file that
// someone links in under the name is ever written: a regular file of one
// name there is removed first; one of several names, a name that cannot
// be removed and any other kind of file are refused with their reasons.
int FreshFile(const char *path, mode_t mode) {
    for (int attempt = 0; attempt < kFreshAttempts; ++attempt) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        struct stat st {};
        if (lstat(path, &st) != 0) {
            if (errno == ENOENT)
                continue;
            return -1;
        }
        if (S_ISREG(st.st_mode) && st.st_nlink != 1) {
            errno = EMLINK;
            return -1;
        }
        if (S_ISREG(st.st_mode)) {
            if (unlink(path) != 0 && errno != ENOENT)
                return -1;
            continue;
        }
        // Another kind of file: the open that refuses it gives the reason
        // (a FIFO that no one reads, say).  A regular file that took its
        // place meanwhile is not written here but removed on the next turn.
        const int other = OpenChecked(path, 0, 0);
        if (other < 0 && errno != ENOENT)
            return -1;
        if (other >= 0)
            close(other);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int QOR_mkstemps(char *pathTemplate, int suffixLength) { return MakeTemp(pathTemplate, suffixLength, &counterPlain); }

int QOR_mkstempsR(char *pathTemplate, int suffixLength) {
    return MakeTemp(pathTemplate, suffixLength, &counterReentrant);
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

int QorOpenRegularForWriting(const char *path, bool append, mode_t mode) {
    if (!append)
        return FreshFile(path, mode);
    const int fd = OpenChecked(path, O_CREAT | O_APPEND, mode);
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (fd >= 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int QorOpenRegularForReading(const char *path, int directory) {
    const int fd = openat(directory, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    std::FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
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
    // A pause short against the second within which a signal ends a run.
    constexpr long kLockPauseNs = 10 * 1000 * 1000;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (QorEndingSignal() != 0) {
            errno = EINTR;
            return -1;
        }
        const timespec pause = {0, kLockPauseNs};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

const char *QorRegularFileErrorText(int error) {
    if (error == EINVAL)
        return "not a regular file";
    return error == EMLINK ? "a file with other names (a hard link)" : std::strerror(error);
}

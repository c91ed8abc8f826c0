// The place of an open file: recorded through the kernel's path of a
// descriptor, found again by the identity of its directory.
#include "kabfmt/fileplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"

namespace {

// The path the kernel gives the file open as fd; empty with errno when it
// gives none that starts at the root (no /proc, a path longer than
// PATH_MAX: ENAMETOOLONG, a file out of reach of this root: ENOENT).  The
// path of a file that no name holds any more ends in " (deleted)".
std::string KernelPath(int fd) {
    const std::string link = QorDescriptorLink(fd);
    char buffer[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    if (length < 0)
        return {};
    if (static_cast<std::size_t>(length) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return {};
    }
    if (length == 0 || buffer[0] != '/') {
        errno = ENOENT;
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool IsPlaceDirectory(const CFilePlace &place, const struct stat64 &status) {
    return status.st_dev == place.directoryDevice && status.st_ino == place.directoryInode;
}

bool IsPlacedFile(const CFilePlace &place, const struct stat64 &status) {
    return status.st_dev == place.fileDevice && status.st_ino == place.fileInode;
}

// A path descriptor of the directory at path when it is the place's; -1
// with errno (ENOENT for another directory).
int OpenIfPlaceDirectory(const CFilePlace &place, const std::string &path) {
    const int dir = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    struct stat64 status;
    if (fstat64(dir, &status) == 0 && IsPlaceDirectory(place, status))
        return dir;
    close(dir);
    errno = ENOENT;
    return -1;
}

// A path descriptor of the place's directory, looked for in the directory
// of `now`, where the kernel now puts the file (empty: unknown), then where
// it was recorded; -1 with errno.
int OpenPlaceDirectory(const CFilePlace &place, const std::string &now) {
    if (place.directory.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (!now.empty()) {
        const int dir = OpenIfPlaceDirectory(place, QorSplitPath(now).first);
        if (dir >= 0)
            return dir;
    }
    const int dir = OpenIfPlaceDirectory(place, place.directory);
    // A relative name of a directory that the working directory no longer
    // leads to (after -C): the reason is the kernel's, which had no path.
    if (dir < 0 && errno == ENOENT && place.pathError != 0 && place.directory[0] != '/')
        errno = place.pathError;
    return dir;
}

// No name holds the file open as fd any more.
bool Unnamed(int fd) {
    struct stat64 status;
    return fd >= 0 && fstat64(fd, &status) == 0 && status.st_nlink == 0;
}

// The place of the file open as fd under leaf in the directory of status
// dir, found at `directory`; an empty place without a name or the file's
// status.
CFilePlace Recorded(std::string directory, std::string leaf, const struct stat64 &dir, int fd, int pathError) {
    CFilePlace place;
    struct stat64 file;
    if (leaf.empty() || fstat64(fd, &file) != 0)
        return place;
    place.directory = std::move(directory);
    place.leaf = std::move(leaf);
    place.directoryDevice = dir.st_dev;
    place.directoryInode = dir.st_ino;
    place.fileDevice = file.st_dev;
    place.fileInode = file.st_ino;
    place.pathError = pathError;
    return place;
}

} // namespace

CFilePlace FilePlaceOf(int fd, const std::string &name) {
    std::string path = KernelPath(fd);
    const int pathError = path.empty() ? errno : 0;
    if (path.empty())
        path = name;
    auto [directory, leaf] = QorSplitPath(path);
    struct stat64 dir;
    if (stat64(directory.c_str(), &dir) != 0)
        return CFilePlace();
    return Recorded(std::move(directory), std::move(leaf), dir, fd, pathError);
}

CFilePlace FilePlaceIn(int dir, const std::string &directory, const std::string &leaf, int fd) {
    std::string path = KernelPath(dir);
    const int pathError = path.empty() ? errno : 0;
    struct stat64 status;
    if (fstat64(dir, &status) != 0)
        return CFilePlace();
    return Recorded(path.empty() ? directory : std::move(path), leaf, status, fd, pathError);
}

PlaceRemoval RemoveFromPlace(const CFilePlace &place, int fd) {
    const std::string now = fd >= 0 ? KernelPath(fd) : std::string();
    const int dir = OpenPlaceDirectory(place, now);
    // The kernel puts the file in another directory, and the place's is
    // not found where it was either: the file was moved away.
    const bool moved = dir < 0 && errno == ENOENT && !now.empty();
    PlaceRemoval result = PlaceRemoval::Failed;
    if (dir >= 0) {
        struct stat64 named;
        if (fstatat64(dir, place.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            result = PlaceRemoval::Failed;
        else if (!IsPlacedFile(place, named))
            result = PlaceRemoval::OtherFile;
        else if (unlinkat(dir, place.leaf.c_str(), 0) == 0)
            result = PlaceRemoval::Removed;
        QorCloseKeepingErrno(dir);
    }
    // A file that someone else moved away and removed is gone as well.
    const int error = errno;
    if (result != PlaceRemoval::Removed && Unnamed(fd))
        return PlaceRemoval::Removed;
    errno = error;
    return moved ? PlaceRemoval::Moved : result;
}

int OpenAtPlace(const CFilePlace &place) {
    const int dir = OpenPlaceDirectory(place, std::string());
    if (dir < 0)
        return -1;
    const int fd = openat(dir, place.leaf.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    QorCloseKeepingErrno(dir);
    struct stat64 status;
    if (fd < 0 || (fstat64(fd, &status) == 0 && IsPlacedFile(place, status)))
        return fd;
    close(fd);
    errno = ENOENT;
    return -1;
}

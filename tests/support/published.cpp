#include "support/published.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

// The descriptor of folder's .in-use with a shared lock taken, or -1 where
// the folder is being removed (the file gone, or its lock held for that).
int HoldFolder(const std::string &folder) {
    const int fd = open((folder + "/.in-use").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat held {};
    if (flock(fd, LOCK_SH | LOCK_NB) == 0 && fstat(fd, &held) == 0 && held.st_nlink > 0)
        return fd;
    close(fd);
    return -1;
}

} // namespace

std::string HeldPublishedFolder(const std::string &place) {
    struct stat link {};
    if (lstat(place.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return place;
    // Each try that fails met a folder that a publish retired after the link
    // had left it: the link shows a newer one by then.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char resolved[PATH_MAX];
        if (realpath(place.c_str(), resolved) == nullptr)
            break;
        if (HoldFolder(resolved) >= 0) // held until the process ends
            return resolved;
    }
    throw std::runtime_error("no folder at " + place + " could be held");
}

} // namespace testsupport

// uxrunfiles.cpp - the run's files by device and inode.
#include "base/ux/uxrunfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "base/ux/uxfile.h"

namespace {

std::mutex runFilesLock;
// Guarded by runFilesLock.
std::set<std::pair<dev_t, ino_t>> runFiles;

} // namespace

void QorRunFilesReset() {
    const std::lock_guard<std::mutex> hold(runFilesLock);
    runFiles.clear();
}

void QorRunFilesAdd(dev_t device, ino_t inode) {
    const std::lock_guard<std::mutex> hold(runFilesLock);
    runFiles.emplace(device, inode);
}

bool QorRunFilesHold(const char *path) {
    struct stat status {};
    if (stat(path, &status) != 0)
        return false;
    const std::lock_guard<std::mutex> hold(runFilesLock);
    return runFiles.count({status.st_dev, status.st_ino}) != 0;
}

std::FILE *QorOpenRunTrace(const char *path, bool append, mode_t mode) {
    if (QorRunFilesHold(path)) {
        errno = EEXIST;
        return nullptr;
    }
    return QorStreamOnDescriptor(QorOpenRegularForWriting(path, append, mode), append ? "a" : "w");
}

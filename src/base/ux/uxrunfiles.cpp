// uxrunfiles.cpp - the run's files by device and inode, and the names it
// reads by their place.
#include "base/ux/uxrunfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"

namespace {

// A name's place: the directory that holds it, by device and inode, and
// the name in it; the same from any working directory.
using Place = std::tuple<dev_t, ino_t, std::string>;

std::mutex runFilesLock;
// Guarded by runFilesLock.
std::set<std::pair<dev_t, ino_t>> runFiles;
std::set<Place> runPlaces;

// The place path leads to; false where its directory cannot be examined.
bool PlaceOf(const char *path, Place &place) {
    struct stat holder {};
    std::string last;
    if (!QorHolderOfFinalName(path, holder, last))
        return false;
    place = Place(holder.st_dev, holder.st_ino, std::move(last));
    return true;
}

} // namespace

void QorRunFilesReset() {
    const std::lock_guard<std::mutex> hold(runFilesLock);
    runFiles.clear();
    runPlaces.clear();
}

void QorRunFilesAdd(dev_t device, ino_t inode) {
    const std::lock_guard<std::mutex> hold(runFilesLock);
    runFiles.emplace(device, inode);
}

void QorRunFilesAddName(const char *path) {
    struct stat status {};
    if (stat(path, &status) == 0)
        QorRunFilesAdd(status.st_dev, status.st_ino);
    Place place;
    if (!PlaceOf(path, place))
        return;
    const std::lock_guard<std::mutex> hold(runFilesLock);
    runPlaces.insert(std::move(place));
}

bool QorRunFilesHold(const char *path) {
    struct stat status {};
    const bool exists = stat(path, &status) == 0;
    Place place;
    const bool placed = PlaceOf(path, place);
    const std::lock_guard<std::mutex> hold(runFilesLock);
    return (exists && runFiles.count({status.st_dev, status.st_ino}) != 0) || (placed && runPlaces.count(place) != 0);
}

std::FILE *QorOpenRunTrace(const char *path, bool append, mode_t mode) {
    if (QorRunFilesHold(path)) {
        errno = EEXIST;
        return nullptr;
    }
    return QorStreamOnDescriptor(QorOpenRegularForWriting(path, append, mode), append ? "a" : "w");
}

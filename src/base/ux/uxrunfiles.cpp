// uxrunfiles.cpp - the run's files and the files it archives by device and
// inode, and the names it reads by their place.
#include "base/ux/uxrunfiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"

namespace {

// A name's place: the directory that holds it, by device and inode, and
// the name in it; the same from any working directory.
using Place = std::tuple<dev_t, ino_t, std::string>;

using FileId = std::pair<dev_t, ino_t>;

// Held while the files the run archives are added, so that a second
// thread that asks meanwhile waits for them; taken before runFilesLock.
std::mutex archivingLock;
std::function<void()> addArchived; // guarded by archivingLock

std::mutex runFilesLock;
// Guarded by runFilesLock.
std::set<FileId> runFiles;
std::set<FileId> archived;
std::set<Place> runPlaces;

// Adds the files the run archives where that was left until asked.
void AddArchivedOnce() {
    const std::lock_guard<std::mutex> hold(archivingLock);
    if (!addArchived)
        return;
    const std::function<void()> add = std::move(addArchived);
    addArchived = nullptr;
    add();
}

// The place path leads to; false where its directory cannot be examined.
bool PlaceOf(const char *path, Place &place) {
    struct stat holder {};
    std::string last;
    if (!QorHolderOfFinalName(path, holder, last))
        return false;
    place = Place(holder.st_dev, holder.st_ino, std::move(last));
    return true;
}

// The file at path and every directory above it on its way from the root,
// its links followed: the files whose walk would archive it.  Empty where
// no file stands there; only the file where its way cannot be told.
std::vector<FileId> FileAndDirectoriesAbove(const char *path) {
    struct stat status {};
    if (stat(path, &status) != 0)
        return {};
    std::vector<FileId> ids{{status.st_dev, status.st_ino}};
    char *real = realpath(path, nullptr);
    if (real == nullptr)
        return ids;
    std::string place = QorSplitPath(real).first;
    std::free(real);
    for (;;) {
        if (stat(place.c_str(), &status) == 0)
            ids.emplace_back(status.st_dev, status.st_ino);
        if (place == "/")
            return ids;
        place = QorSplitPath(place).first;
    }
}

} // namespace

void QorRunFilesReset() {
    QorRunFilesArchivedBy(nullptr);
    const std::lock_guard<std::mutex> hold(runFilesLock);
    runFiles.clear();
    archived.clear();
    runPlaces.clear();
}

void QorRunFilesAddArchived(dev_t device, ino_t inode) {
    const std::lock_guard<std::mutex> hold(runFilesLock);
    archived.emplace(device, inode);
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

void QorRunFilesArchivedBy(std::function<void()> add) {
    const std::lock_guard<std::mutex> hold(archivingLock);
    addArchived = std::move(add);
}

bool QorRunFilesHold(const char *path) {
    AddArchivedOnce();
    const std::vector<FileId> ways = FileAndDirectoriesAbove(path);
    Place place;
    const bool placed = PlaceOf(path, place);
    const std::lock_guard<std::mutex> hold(runFilesLock);
    const auto isArchived = [](const FileId &id) { return archived.count(id) != 0; };
    return (!ways.empty() && runFiles.count(ways.front()) != 0) || std::any_of(ways.begin(), ways.end(), isArchived) ||
           (placed && runPlaces.count(place) != 0);
}

std::FILE *QorOpenRunTrace(const char *path, bool append, mode_t mode) {
    if (QorRunFilesHold(path)) {
        errno = EEXIST;
        return nullptr;
    }
    return QorStreamOnDescriptor(QorOpenRegularForWriting(path, append, mode), append ? "a" : "w");
}

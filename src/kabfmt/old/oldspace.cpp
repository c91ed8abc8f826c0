// Free-space check of the old-format reader (-s): each entry's size, less
// that of an existing file it replaces, is charged to the nearest existing
// directory above it; locations on one file system share one account.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kabfmt/cutils.h"
#include "kabfmt/old/oldlog.h"
#include "kabfmt/old/oldpath.h"
#include "kabfmt/old/oldreader.h"

namespace {

constexpr int32_t kLocationStep = 20;
constexpr uint64_t kKiB = 1024;
constexpr int kPathSize = 4096;
// How many directories the search for an existing one climbs.
constexpr int kMaxClimb = 99;

char *Copy(const char *text) { return text ? strdup(text) : nullptr; }

// The location's path joined to the base, "" when it does not fit.
std::string FullPath(const char *base, const char *location) {
    char joined[kPathSize];
    return CreateFilename(base, TransformPath(location), joined, kPathSize) ? joined : "";
}

// The directory part of path, "." when it has none.
char *Parent(const char *path) {
    char *dir = nullptr;
    if (!SplitPath(path, &dir, nullptr))
        return nullptr;
    if (dir && *dir)
        return dir;
    std::free(dir);
    return Copy(".");
}

// The nearest existing directory above the entry, relative to the base;
// null when memory runs out.
char *FindLocation(const char *base, const char *name) {
    char *location = Parent(name);
    for (int attempt = 0; location && attempt < kMaxClimb; ++attempt) {
        if (std::strcmp(location, ".") == 0 || access(FullPath(base, location).c_str(), F_OK) == 0)
            break;
        char *up = Parent(location);
        std::free(location);
        location = up;
    }
    return location;
}

// What the entry adds to the disk: its size less an existing file's.
uint64_t Requirement(const FileInfo &entry) {
    double existing = 0;
    if (entry.outputPath && CUtils::GetSizeOfFile(entry.outputPath, existing) && existing > 0)
        return existing >= static_cast<double>(entry.size) ? 0 : entry.size - static_cast<uint64_t>(existing);
    return entry.size;
}

// Which known location takes the new one: an entry before with the same
// location path, else one on the same file system; -1 for none.
int32_t SharedLocation(const char *base, const char *location, const FileInfo *entries, const FileInfo *entry,
                       LocationInfo *required) {
    for (const FileInfo *earlier = entries; earlier && earlier != entry; earlier = earlier->next)
        if (earlier->locationPath && std::strcmp(earlier->locationPath, location) == 0)
            return earlier->locationIndex;
    const std::string full = FullPath(base, location);
    for (int32_t i = 0; i < required->count; ++i) {
        LocationEntry &known = required->entries[i];
        if (!CUtils::CmpFS(full, FullPath(base, known.path)))
            continue;
        if (std::strlen(location) < std::strlen(known.path)) {
            char *shorter = Copy(location);
            if (shorter) {
                std::free(known.path);
                known.path = shorter;
            }
        }
        return i;
    }
    return -1;
}

// Free bytes where the path is, or would be once extraction creates it: a
// directory still missing (the -R target, say) takes the space of the
// nearest existing one above it.  Negative when none can be examined.
double FreeBytes(std::string path) {
    for (;;) {
        errno = 0;
        const double bytes = CUtils::GetDiskFreeSpace(path.empty() ? "." : path);
        const std::size_t slash = path.find_last_of('/');
        if (bytes >= 0 || errno != ENOENT || path.empty() || path == "/")
            return bytes;
        path = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
    }
}

} // namespace

int InitLocationInfo(LocationInfo *info) {
    info->entries = static_cast<LocationEntry *>(std::calloc(kLocationStep, sizeof(LocationEntry)));
    info->count = 0;
    info->capacity = 0;
    if (!info->entries)
        return -1;
    info->capacity = kLocationStep;
    info->entries[0].path = Copy(".");
    if (!info->entries[0].path)
        return -1;
    info->count = 1;
    return 0;
}

LocationInfo *GetNewLocationInfo() {
    LocationInfo *info = static_cast<LocationInfo *>(std::calloc(1, sizeof(LocationInfo)));
    if (info && InitLocationInfo(info) != 0) {
        FreeLocationInfo(info);
        std::free(info);
        return nullptr;
    }
    return info;
}

int CheckLocationInfo(LocationInfo *info) {
    if (info->count + 1 < info->capacity)
        return 0;
    const int32_t capacity = info->capacity + kLocationStep;
    void *grown = std::realloc(info->entries, sizeof(LocationEntry) * static_cast<std::size_t>(capacity));
    if (!grown)
        return -1;
    info->entries = static_cast<LocationEntry *>(grown);
    std::memset(info->entries + info->capacity, 0, sizeof(LocationEntry) * kLocationStep);
    info->capacity = capacity;
    return 0;
}

void FreeLocationInfo(LocationInfo *info) {
    if (!info)
        return;
    for (int32_t i = 0; i < info->count; ++i)
        std::free(info->entries[i].path);
    std::free(info->entries);
    info->entries = nullptr;
    info->count = 0;
    info->capacity = 0;
}

void AddLocationBytes(LocationEntry &entry, uint64_t bytes) {
    const uint64_t sum = bytes + entry.rest;
    entry.kib += sum / kKiB;
    entry.rest = sum % kKiB;
}

char *PrintFreeSpaceReq(const LocationInfo *info, int missingForm) {
    if (!info || info->count <= 0)
        return nullptr;
    std::string report = missingForm ? "The extraction failed due to missing free space:\n"
                                     : "The extraction requires the following free space:\n";
    for (int32_t i = 0; i < info->count; ++i) {
        const LocationEntry &entry = info->entries[i];
        char line[kPathSize + 64];
        std::snprintf(line, sizeof line, "    %ld KBytes%s on %s\n", static_cast<long>(entry.kib),
                      missingForm ? " missing" : "", entry.path ? entry.path : "");
        report += line;
    }
    return Copy(report.c_str());
}

int AccountEntrySpace(const AppData *app, FileInfo *entry, FileInfo *entries, LocationInfo *required) {
    const char *base = EntryBase(app);
    const uint64_t bytes = Requirement(*entry);
    char *location = FindLocation(base, entry->name);
    if (!location)
        return kOldNoMemory;
    entry->locationPath = location;
    if (std::strcmp(location, ".") == 0) {
        entry->locationIndex = 0;
        AddLocationBytes(required->entries[0], bytes);
        return kOldOk;
    }
    int32_t index = SharedLocation(base, location, entries, entry, required);
    if (index < 0) {
        if (CheckLocationInfo(required) != 0)
            return kOldNoMemory;
        index = required->count;
        required->entries[index].path = Copy(location);
        if (!required->entries[index].path)
            return kOldNoMemory;
        ++required->count;
    }
    entry->locationIndex = index;
    AddLocationBytes(required->entries[index], bytes);
    return kOldOk;
}

int CheckFreeSpace(const AppData *app, const LocationInfo *required, LocationInfo *missing, int *code, char **text) {
    if (app->command == 't') {
        if (char *report = PrintFreeSpaceReq(required, 0)) {
            std::string text = report;
            std::free(report);
            text.pop_back(); // the line break that the log sink adds
            PrintOldReaderMessage(text);
        }
    }
    // Only the locations that lack space go into the list.
    FreeLocationInfo(missing);
    for (int32_t i = 0; i < required->count; ++i) {
        const std::string full = FullPath(EntryBase(app), required->entries[i].path);
        const double bytes = FreeBytes(full);
        // Space that cannot be read is not space that suffices.
        if (bytes < 0) {
            SetErrorMessage(code, text, kOldSystem, full.c_str());
            return 0;
        }
        const uint64_t freeKiB = static_cast<uint64_t>(bytes / kKiB);
        if (freeKiB == 0)
            break;
        if (freeKiB >= required->entries[i].kib)
            continue;
        if (CheckLocationInfo(missing) != 0 || !(missing->entries[missing->count].path = Copy(full.c_str()))) {
            SetErrorMessage(code, text, kOldNoMemory, nullptr);
            return 0;
        }
        missing->entries[missing->count++].kib = required->entries[i].kib - freeKiB;
    }
    if (missing->count == 0)
        return 1;
    char *report = PrintFreeSpaceReq(missing, 1);
    SetErrorMessage(code, text, kOldSpaceMissing, report);
    std::free(report);
    return 0;
}

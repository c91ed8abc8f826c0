// Test and extraction of the entries of an old-format archive.
//
// Entries are created below the target directory (-R, else the current
// one) through CTargetPath: names are cleaned as those of version-2
// archives are (no leading "/" or drive, ".." never above the target) and no
// directory on the way may be a symbolic link, so nothing is ever written
// outside the target.  -xnopvalid takes the joined names as they are and
// follows links.  A file is written under a temporary name beside its own
// and renamed once its data and CRC are sound: a failure removes it and
// leaves an existing file of the name as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/ux/uxpath.h"
#include "kabfmt/cutils.h"
#include "kabfmt/logsink.h"
#include "kabfmt/old/oldlog.h"
#include "kabfmt/old/oldpath.h"
#include "kabfmt/old/oldreader.h"
#include "kabfmt/safepath.h"

namespace {

constexpr uint32_t kDirectoryBit = 0x4000;
constexpr uint32_t kPermissionBits = 0777;
// Existing directories are opened to this mode until the last entry is
// written.
constexpr uint32_t kOpenedDirMode = 0700;

bool IsDirectory(const FileInfo &entry) { return (entry.mode & kDirectoryBit) != 0; }

// Where an entry is created.  An empty name stands for the target itself.
struct Target {
    std::string name;
    std::string root;
    bool follow = false;
};

Target TargetOf(const AppData &app, const FileInfo &entry) {
    if (app.noPathValidation)
        return {entry.outputPath ? entry.outputPath : "", "", true};
    Target target;
    target.root = app.targetDir ? app.targetDir : "";
    std::string relative = entry.name;
    CUtils::ValidateFilePath(relative);
    if (relative.empty() || target.root.empty())
        target.name = relative.empty() ? target.root : relative;
    else
        target.name = target.root + (target.root.back() == '/' ? "" : "/") + relative;
    return target;
}

bool IsTargetItself(const AppData &app, const FileInfo &entry) {
    if (app.noPathValidation)
        return false;
    std::string relative = entry.name;
    CUtils::ValidateFilePath(relative);
    return relative.empty();
}

// Opens the directory that holds the target, creating missing ones; a
// symbolic link on the way is refused (errno ELOOP).
bool ReachParent(CTargetPath &path, bool create) {
    try {
        return path.OpenParent(create);
    } catch (const CLinkInPathExcept &) {
        errno = ELOOP;
        return false;
    }
}

// Removes what a failed entry left under its temporary name.
void RemoveTemporary(const Target &target, const std::string &temporary) {
    const int saved = errno;
    CTargetPath path(temporary, target.root, target.follow);
    if (ReachParent(path, false))
        path.Remove();
    errno = saved;
}

// A directory this reader makes does not pass a setgid parent's group on
// while it is filled: what it holds gets the run's own group, as it always
// has from this reader, and the stored mode comes at the end.
bool TakeNoGroupFromTheParent(const CTargetPath &dir) {
    struct stat st;
    if (!dir.Stat(st))
        return false;
    return (st.st_mode & S_ISGID) == 0 || dir.SetMode(st.st_mode & ~S_ISGID);
}

int CreateDirectoryEntry(const AppData &app, const FileInfo &entry, int *code, char **text) {
    if (IsTargetItself(app, entry))
        return 1;
    const Target target = TargetOf(app, entry);
    CTargetPath dir(target.name, target.root, target.follow);
    if (!ReachParent(dir, true))
        return Failure(code, text, kOldMkdir, QorSplitPath(target.name).first.c_str());
    // A directory made here has its stored mode while it is filled, only
    // the owner's rwx added: a run that ends early leaves it so.  One that
    // exists is opened to 0700, and gets its own mode back then.
    struct stat st;
    const bool exists = dir.Stat(st);
    if (!exists && errno == ENOENT && dir.MakeDirToFill(entry.mode))
        return TakeNoGroupFromTheParent(dir) ? 1 : Failure(code, text, kOldMkdir, entry.name);
    if (!exists && (errno != EEXIST || !dir.Stat(st)))
        return Failure(code, text, kOldMkdir, entry.name);
    if (!S_ISDIR(st.st_mode)) {
        // Changing a link would change what it points to.
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return Failure(code, text, kOldMkdir, entry.name);
    }
    CDirModeJournal::Record(dir, st.st_mode);
    dir.SetMode(kOpenedDirMode);
    return 1;
}

// Mode, time and CRC of a written file, through its own descriptor.
int FinishFile(const AppData &app, const FileInfo &entry, FILE *out, uint64_t crc, int *code, char **text) {
    if (app.checksum == 'V' && entry.crc != 0 && entry.crc != crc)
        return Failure(code, text, kOldChecksum, entry.name);
    errno = 0;
    if (std::fflush(out) != 0)
        return Failure(code, text, kOldSystem, entry.name);
    if (!CTargetPath::ChangeTimes(fileno(out), entry.time))
        return Failure(code, text, kOldFileDate, entry.name);
    if (!CTargetPath::ChangeMode(fileno(out), entry.mode & kPermissionBits))
        return Failure(code, text, kOldFileMode, entry.name);
    return 1;
}

int ExtractFile(const AppData &app, const FileInfo &entry, uint64_t position, int *code, char **text) {
    const Target target = TargetOf(app, entry);
    CTargetPath file(target.name, target.root, target.follow);
    if (IsTargetItself(app, entry)) {
        errno = EISDIR;
        return Failure(code, text, kOldOpenWrite, entry.name);
    }
    if (!ReachParent(file, true))
        return Failure(code, text, kOldMkdir, QorSplitPath(target.name).first.c_str());
    std::string temporary;
    const int fd = file.CreateUnique(temporary);
    FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0) {
            close(fd);
            RemoveTemporary(target, temporary);
        }
        return Failure(code, text, kOldOpenWrite, target.name.c_str());
    }
    uint64_t crc = 0;
    int ok = Decompress(app, out, target.name.c_str(), position, entry.size, entry.storedSize, &crc, code, text);
    if (ok)
        ok = FinishFile(app, entry, out, crc, code, text);
    if (std::fclose(out) != 0 && ok)
        ok = Failure(code, text, kOldSystem, target.name.c_str());
    if (ok) {
        CTargetPath written(temporary, target.root, target.follow);
        if (!ReachParent(written, false) || !written.RenameTo(file))
            ok = Failure(code, text, kOldOpenWrite, target.name.c_str());
    }
    if (!ok)
        RemoveTemporary(target, temporary);
    return ok;
}

int TestOrExtractFile(const AppData &app, const FileInfo &entry, uint64_t position, int *code, char **text) {
    if (app.callback)
        app.callback(app.callbackArg, KABextractCallbackData{entry.outputPath, entry.size, entry.storedSize});
    if (app.command == 'x')
        return ExtractFile(app, entry, position, code, text);
    uint64_t crc = 0;
    if (!Decompress(app, nullptr, nullptr, position, entry.size, entry.storedSize, &crc, code, text))
        return 0;
    if (app.checksum == 'V' && entry.crc != 0 && entry.crc != crc)
        return Failure(code, text, kOldChecksum, entry.name);
    return 1;
}

bool IsSelected(const AppData &app, const FileInfo &entry) {
    return !app.include || (entry.outputPath && DoesFilenameMatch(app.include, entry.outputPath));
}

// Directories get their times and modes once every entry is written, so
// that a mode without write permission does not stop their members.
int FinishDirectories(const AppData &app, int *code, char **text) {
    for (const FileInfo *entry = app.entries; entry; entry = entry->next) {
        if (!IsDirectory(*entry) || !IsSelected(app, *entry) || IsTargetItself(app, *entry))
            continue;
        const Target target = TargetOf(app, *entry);
        CTargetPath dir(target.name, target.root, target.follow);
        if (!ReachParent(dir, false) || !dir.SetTimes(entry->time))
            return Failure(code, text, kOldDirDate, entry->name);
        if (!dir.SetMode(entry->mode & kPermissionBits))
            return Failure(code, text, kOldDirMode, entry->name);
        CDirModeJournal::Forget(target.name);
    }
    return 1;
}

int ProcessEntries(AppData &app, int *code, char **text) {
    uint64_t position = static_cast<uint64_t>(app.dataStart);
    for (const FileInfo *entry = app.entries; entry; position += entry->storedSize, entry = entry->next) {
        if (!IsSelected(app, *entry))
            continue;
        if (!GoOnUnlessInterrupted(code, text))
            return 0;
        if (app.verbose)
            PrintOldReaderListing(app.command + (" " + PrintableName(entry->name)));
        if (app.command == 'x' && !entry->outputPath)
            return Failure(code, text, kOldNullParameter, entry->name);
        if (IsDirectory(*entry)) {
            if (app.command == 'x' && !CreateDirectoryEntry(app, *entry, code, text))
                return 0;
            continue;
        }
        if (!TestOrExtractFile(app, *entry, position, code, text))
            return 0;
    }
    return app.command == 'x' ? FinishDirectories(app, code, text) : 1;
}

} // namespace

int ExtractArchiveFiles(AppData *app, int *code, char **text) {
    SetErrorMessage(code, text, kOldOk, nullptr);
    if (!app)
        return Failure(code, text, kOldNullParameter, nullptr);
    const int ok = ProcessEntries(*app, code, text);
    // Existing directories opened to 0700 for a run that failed get their
    // modes back.
    if (ok)
        CDirModeJournal::Clear();
    else
        CDirModeJournal::RestoreAll();
    return ok;
}

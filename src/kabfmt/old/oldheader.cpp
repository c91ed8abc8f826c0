// The header of an old-format archive: its entry lines, the listing line of
// the list command, and the free-space accounting while the lines are read.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "kabfmt/logsink.h"
#include "kabfmt/old/oldlog.h"
#include "kabfmt/old/oldpath.h"
#include "kabfmt/old/oldreader.h"

namespace {

// A line holds at most this many characters and its NUL.
constexpr int kLineSize = 4096;
constexpr uint32_t kDirectoryBit = 0x4000;
// Numbers after the name when the name is found from the line's end.
constexpr int kTrailingNumbers = 5;
// The name starts at this index and has at least two characters.
constexpr int kNameStart = 2;
constexpr int kMinNameEnd = 3;
// A listing line's mode, date and blanks; its size takes 9 places or more.
constexpr std::size_t kListingFixedSize = 29;
constexpr std::size_t kListingSizePlaces = 9;

struct EntryLine {
    char type = 0;
    char name[kLineSize] = {};
    unsigned int mode = 0;
    unsigned long size = 0;
    unsigned long storedSize = 0;
    long time = 0;
    unsigned long crc = 0;
};

// A name with blanks: the five numbers are taken from the end of the line,
// and the name is what stands between the type and them.
bool ParseFromEnd(const char *line, EntryLine &entry) {
    int i = static_cast<int>(std::strlen(line)) - 1;
    int groups = 0;
    bool inGroup = false;
    for (; i >= 0; --i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (std::isdigit(c)) {
            inGroup = true;
            continue;
        }
        if (!std::isspace(c))
            return false;
        if (inGroup && ++groups == kTrailingNumbers)
            break;
        inGroup = false;
    }
    if (groups < kTrailingNumbers)
        return false;
    while (i >= 0 && std::isspace(static_cast<unsigned char>(line[i])))
        --i;
    if (i < kMinNameEnd)
        return false;
    entry.type = line[0];
    const std::size_t nameLength = static_cast<std::size_t>(i - kNameStart + 1);
    std::memcpy(entry.name, line + kNameStart, nameLength);
    entry.name[nameLength] = '\0';
    return std::sscanf(line + i + 1, " %5o %10lu %9lu %10ld %10lu", &entry.mode, &entry.size, &entry.storedSize,
                       &entry.time, &entry.crc) == kTrailingNumbers;
}

bool ParseEntryLine(const char *line, EntryLine &entry) {
    const int fields = std::sscanf(line, "%c %s %5o %10lu %9lu %10ld %10lu", &entry.type, entry.name, &entry.mode,
                                   &entry.size, &entry.storedSize, &entry.time, &entry.crc);
    if (fields == 7)
        return true;
    if (fields == 6) {
        entry.crc = 0;
        return true;
    }
    entry = EntryLine();
    return ParseFromEnd(line, entry);
}

// "drwxr-xr-x": the set-id and sticky bits show "s" in place of the
// execute letter of their class.
const char *PermissionText(uint32_t mode) {
    static char text[11];
    static const struct {
        uint32_t bit;
        char letter;
    } kBits[] = {{0x100, 'r'}, {0x80, 'w'}, {0x40, 'x'}, {0x20, 'r'}, {0x10, 'w'},
                 {0x8, 'x'},   {0x4, 'r'},  {0x2, 'w'},  {0x1, 'x'}};
    std::memset(text, '-', 10);
    text[10] = '\0';
    if (mode & kDirectoryBit)
        text[0] = 'd';
    for (int i = 0; i < 9; ++i)
        if (mode & kBits[i].bit)
            text[i + 1] = kBits[i].letter;
    if (mode & 0x800)
        text[3] = 's';
    if (mode & 0x400)
        text[6] = 's';
    if (mode & 0x200)
        text[9] = 's';
    return text;
}

void PrintListingLine(const FileInfo &entry, const char *nameAsRead) {
    char date[13] = "";
    const time_t time = static_cast<time_t>(entry.time);
    struct tm local;
    if (localtime_r(&time, &local))
        std::strftime(date, sizeof date, "%b %d %H:%M", &local);
    // "%s  %9lu  %s   %s", put together without a format to parse.
    char size[24];
    const char *sizeEnd = std::to_chars(size, size + sizeof size, static_cast<unsigned long>(entry.size)).ptr;
    const std::size_t digits = static_cast<std::size_t>(sizeEnd - size);
    const std::string name = PrintableName(nameAsRead);
    // Room for the whole line at once: the sink takes one line at a time.
    std::string line;
    line.reserve(kListingFixedSize + std::max(digits, kListingSizePlaces) + name.size());
    line += PermissionText(entry.mode);
    line += "  ";
    line.append(digits < kListingSizePlaces ? kListingSizePlaces - digits : 0, ' ');
    line.append(size, digits);
    line += "  ";
    line += date;
    line += "   ";
    line += name;
    PrintOldReaderListing(line);
}

// Reads a line; false at the end of the file or on a read error, which
// *failed reports.
bool ReadLine(FILE *file, char *line, bool *failed) {
    errno = 0;
    if (std::fgets(line, kLineSize, file))
        return true;
    *failed = std::ferror(file) && errno != 0;
    return false;
}

// Owners of the records below while an exception may pass (the free-space
// check's file-system helpers raise).
struct FileInfoFree {
    void operator()(FileInfo *info) const { FreeFileInfo(info); }
};
void ReleaseLocations(LocationInfo *info) {
    FreeLocationInfo(info);
    std::free(info);
}
struct LocationsRelease {
    void operator()(LocationInfo *info) const { ReleaseLocations(info); }
};
using Locations = std::unique_ptr<LocationInfo, LocationsRelease>;
struct FileClose {
    void operator()(FILE *file) const { std::fclose(file); }
};

// Builds the record of one entry line and appends it; 0 or an OldError.
int AddEntry(AppData *app, const EntryLine &line, LocationInfo *required, FileInfo **&tail) {
    if (line.type == 'F' && line.storedSize == 0 && line.size != 0)
        return kOldHeaderFormat;
    std::unique_ptr<FileInfo, FileInfoFree> entry(InitFileInfo(line.name, EntryBase(app)));
    if (!entry)
        return kOldNoMemory;
    entry->mode = line.mode | (line.type == 'D' ? kDirectoryBit : 0);
    entry->time = line.time;
    entry->size = line.size;
    entry->storedSize = line.storedSize;
    entry->crc = line.crc;
    if (required) {
        const int error = AccountEntrySpace(app, entry.get(), app->entries, required);
        if (error != kOldOk)
            return error;
    }
    FileInfo *added = entry.release();
    tail = AppendFileInfo(tail, added);
    if (app->command == 't' && app->verbose && (!app->include || DoesFilenameMatch(app->include, added->outputPath)))
        PrintListingLine(*added, line.name);
    return kOldOk;
}

// Reads the entry lines after the comments; the line that ends the list
// (or the end of the file) gives the data start.
int ReadEntries(AppData *app, FILE *file, LocationInfo *required, int *code, char **text) {
    static char line[kLineSize];
    bool failed = false;
    bool more = ReadLine(file, line, &failed);
    while (more && line[0] == '#')
        more = ReadLine(file, line, &failed);
    FileInfo **tail = &app->entries;
    app->dataStart = std::ftell(file);
    while (more && line[0] != '#') {
        if (!GoOnUnlessInterrupted(code, text))
            return 0;
        EntryLine entry;
        if (!ParseEntryLine(line, entry)) {
            SetErrorMessage(code, text, kOldHeaderFormat, nullptr);
            return 0;
        }
        const int error = AddEntry(app, entry, required, tail);
        if (error != kOldOk) {
            SetErrorMessage(code, text, error, nullptr);
            return 0;
        }
        more = ReadLine(file, line, &failed);
        app->dataStart = std::ftell(file);
    }
    if (failed) {
        SetErrorMessage(code, text, kOldSystem, app->archive);
        return 0;
    }
    return 1;
}

} // namespace

int ReadHeader(AppData *app, LocationInfo *missing, int *code, char **text) {
    SetErrorMessage(code, text, kOldOk, nullptr);
    if (!app) {
        SetErrorMessage(code, text, kOldNullParameter, nullptr);
        return 0;
    }
    if (!app->archive) {
        SetErrorMessage(code, text, kOldSystem, nullptr);
        return 0;
    }
    std::unique_ptr<FILE, FileClose> file(OpenArchiveAgain(*app, code, text));
    if (!file)
        return 0;
    Locations required;
    Locations ownMissing;
    int ok = 1;
    if (app->space) {
        required.reset(GetNewLocationInfo());
        if (!missing) {
            ownMissing.reset(GetNewLocationInfo());
            missing = ownMissing.get();
        }
        if (!required || !missing) {
            SetErrorMessage(code, text, kOldNoMemory, nullptr);
            ok = 0;
        }
    }
    if (ok) {
        FreeFileInfoList(app->entries);
        app->entries = nullptr;
        ok = ReadEntries(app, file.get(), required.get(), code, text);
    }
    if (ok && required)
        ok = CheckFreeSpace(app, required.get(), missing, code, text);
    if (std::fclose(file.release()) != 0 && ok) {
        SetErrorMessage(code, text, kOldSystem, app->archive);
        ok = 0;
    }
    return ok;
}

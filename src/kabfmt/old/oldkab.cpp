// The C interface of the old-format reader: runs over one archive, the
// expansion of archive patterns, and the entry points for embedding; and
// the program's own run over one archive of its list.
#include "kabfmt/old/oldkab.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kabfmt/cutils.h"
#include "kabfmt/except.h"
#include "kabfmt/logsink.h"
#include "kabfmt/old/oldlog.h"
#include "kabfmt/old/oldoptions.h"
#include "kabfmt/old/oldpath.h"
#include "kabfmt/old/oldreader.h"
#include "kabfmt/old/oldrun.h"
#include "kabfmt/status.h"

namespace {

// Owners of what the C-style code allocates, so that an exception that
// passes through frees it too.
struct AppDataFree {
    void operator()(AppData *app) const { FreeAppData(app); }
};
using AppDataPtr = std::unique_ptr<AppData, AppDataFree>;
struct MallocFree {
    void operator()(char *text) const { std::free(text); }
};
using MallocText = std::unique_ptr<char, MallocFree>;
struct DirClose {
    void operator()(DIR *stream) const { closedir(stream); }
};

// Sets the code and a copy of message (null when none can be made) as the
// failure of a C function, releasing a message set before; 0.
int Report(int *code, char **text, int value, const char *message) noexcept {
    if (code)
        *code = value;
    if (text) {
        std::free(*text);
        *text = strdup(message);
    }
    return 0;
}

// Runs the body of a C function: nothing may unwind into C code, so every
// exception becomes the function's failure.  A failure of the archive
// tool's helpers keeps its exit status and message.
template <typename Body> int NoThrow(int *code, char **text, Body body) noexcept {
    // The message pointer holds a text of this call or null from here on.
    SetErrorMessage(code, text, kOldOk, nullptr);
    try {
        return body();
    } catch (const CExcept &failure) {
        return Report(code, text, failure.GetCode(), failure.GetMsg().c_str());
    } catch (const std::bad_alloc &) {
        return Report(code, text, kOldNoMemory, "can't allocate memory");
    } catch (...) {
        return Report(code, text, kStatusUnexpected, "QORKAB: unexpected exception thrown");
    }
}

// What the pre-scan of a command line finds for the pattern expansion.
struct PatternScan {
    const char *pattern = nullptr;
    bool extract = false;
    bool verbose = false;
    bool ignoreCase = false;
};

// Looks at argv[1] to argv[argc-2] (the last is never a letter group that
// matters: nothing could follow its f).
PatternScan ScanForPattern(int argc, char **argv) {
    PatternScan scan;
    for (int i = 1; i < argc - 1; ++i) {
        const char *arg = argv[i];
        bool takesValue = false;
        if (!arg || std::strcmp(arg, "-flat") == 0)
            continue;
        if (IsCurrentToolWordOption(arg, &takesValue)) {
            i += takesValue ? 1 : 0;
            continue;
        }
        if (arg[0] != '-')
            continue;
        for (const char *c = arg; *c; ++c) {
            if (*c == 'f')
                scan.pattern = argv[i + 1];
            scan.extract = scan.extract || *c == 'x';
            scan.verbose = scan.verbose || *c == 'v';
            scan.ignoreCase = scan.ignoreCase || *c == 'g';
        }
    }
    return scan;
}

std::string Upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One run over one archive for the commands in `commands`, with the missing
// space list for the header reader; `matched`: the archive's name is one a
// pattern matched.
int RunArchive(int argc, char **argv, KABextractCallback callback, void *arg, LocationInfo *missing,
               const char *archive, bool matched, const char *commands, int *code, char **text) {
    const AppDataPtr owner(InitAppData());
    AppData *app = owner.get();
    if (!app)
        return Failure(code, text, kOldNoMemory, nullptr);
    app->callback = callback;
    app->callbackArg = arg;
    int ok = GetOptions(argc, argv, app, code, text);
    if (ok && archive) {
        std::free(app->archive);
        app->archive = strdup(archive);
        if (!app->archive)
            ok = Failure(code, text, kOldNoMemory, nullptr);
        NormalizePath(app->archive);
        app->matchedArchive = matched ? 1 : 0;
    }
    const char command = app->command;
    if (ok && std::strchr(commands, command) && command) {
        if (command != 't' && app->includeFile)
            ok = DoAOption(app, app->includeFile, code, text);
        if (ok)
            ok = ReadHeader(app, missing, code, text);
        if (ok && command != 't')
            ok = ExtractArchiveFiles(app, code, text);
    }
    return ok;
}

// The names of `directory` that the pattern matches, in the order of their
// bytes (as a shell under LC_ALL=C gives them); the "." and ".." that a
// wildcard matches are no archives.
std::vector<std::string> MatchingNames(DIR *stream, const PatternScan &scan, const std::string &prefix,
                                       const char *file) {
    const std::string pattern = prefix + (scan.ignoreCase ? Upper(file) : std::string(file));
    std::vector<std::string> names;
    // readdir64: the thread library's, whose entry belongs to the calling thread
    while (const dirent64 *entry = readdir64(stream)) {
        if (CUtils::WalkPassesOver(file, entry->d_name))
            continue;
        const std::string name = entry->d_name;
        if (StringMatch((prefix + (scan.ignoreCase ? Upper(name) : name)).c_str(), pattern.c_str()))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The failure of a match passed over, kept while the others run: the run
// ends with it unless a later failure stops it.
class PassedOverMatch {
  public:
    PassedOverMatch() = default;
    PassedOverMatch(const PassedOverMatch &) = delete;
    PassedOverMatch &operator=(const PassedOverMatch &) = delete;
    ~PassedOverMatch() { std::free(m_pText); }
    // Takes the failure of the last run over: its code and its text.
    void Take(int code, char **text) {
        m_iCode = code;
        std::free(m_pText);
        m_pText = text ? std::exchange(*text, nullptr) : nullptr;
    }
    // 1 when no match was passed over, else 0 with its failure.
    int Result(int *code, char **text) {
        if (m_iCode == 0)
            return 1;
        if (code)
            *code = m_iCode;
        if (text)
            *text = std::exchange(m_pText, nullptr);
        return 0;
    }

  private:
    int m_iCode = 0;
    char *m_pText = nullptr;
};

// Runs every archive of one directory that matches `file`.  0 with the
// error when the directory cannot be opened, nothing matches, or a run
// fails; a match of a wildcard that opens no regular file (a directory, a
// FIFO) is reported as such and passed over, and the others run.
int ExpandWord(int argc, char **argv, KABextractCallback callback, void *arg, const PatternScan &scan, const char *dir,
               const char *file, const char *word, int *code, char **text) {
    // A pattern directly below "/" has an empty directory part.
    const std::string directory = dir ? (*dir ? dir : "/") : ".";
    const std::string prefix = dir ? (*dir ? directory + "/" : "/") : "";
    const std::unique_ptr<DIR, DirClose> stream(opendir(directory.c_str()));
    if (!stream)
        return Failure(code, text, kOldSystem, word);
    const std::vector<std::string> names = MatchingNames(stream.get(), scan, prefix, file);
    if (names.empty()) {
        errno = ENOENT;
        return Failure(code, text, kOldSystem, word);
    }
    // A name given without wildcards is read as it stands.
    const bool wildcard = CUtils::HasWildcardInLastName(word);
    // The code tells a match passed over from a failure that stops the
    // runs, also to a caller that asks for none.
    int ownCode = kOldOk;
    int *runCode = code ? code : &ownCode;
    PassedOverMatch passed;
    for (const std::string &name : names) {
        const std::string candidate = prefix + name;
        if (scan.verbose)
            PrintOldReaderListing("processing archive " + PrintableName(candidate) + "...");
        const int ok = NoThrow(runCode, text, [&] {
            return RunArchive(argc, argv, callback, arg, nullptr, candidate.c_str(), wildcard, "xdt", runCode, text);
        });
        if (ok == 1)
            continue;
        if (*runCode != kStatusOpen)
            return 0;
        passed.Take(*runCode, text);
    }
    return passed.Result(code, text);
}

int ExpandPattern(int argc, char **argv, KABextractCallback callback, void *arg, const PatternScan &scan, int *code,
                  char **text) {
    const MallocText words(strdup(scan.pattern));
    if (!words)
        return Failure(code, text, kOldNoMemory, nullptr);
    int ok = 1;
    char *save = nullptr;
    for (char *word = strtok_r(words.get(), " \t\n\r\f\v", &save); ok && word;
         word = strtok_r(nullptr, " \t\n\r\f\v", &save)) {
        eraseCommas(word);
        char *dir = nullptr;
        char *file = nullptr;
        const bool split = SplitPath(word, &dir, &file);
        const MallocText dirOwner(dir);
        const MallocText fileOwner(file);
        if (!split)
            ok = Failure(code, text, kOldNoMemory, nullptr);
        else
            ok = ExpandWord(argc, argv, callback, arg, scan, dir, file, word, code, text);
    }
    return ok;
}

} // namespace

int RunOldArchive(int argc, char **argv, const char *archive, CArchiveNaming naming, int *code, char **text) {
    const bool matched = naming == CArchiveNaming::Matched;
    return NoThrow(code, text, [&] {
        return RunArchive(argc, argv, nullptr, nullptr, nullptr, archive, matched, "xdt", code, text);
    });
}

extern "C" {

int iaxxkabl_KAB_Callback2(int argc, char **argv, KABextractCallback callback, void *arg, const char *archive,
                           int *code, char **text) {
    return NoThrow(code, text,
                   [&] { return RunArchive(argc, argv, callback, arg, nullptr, archive, false, "xdt", code, text); });
}

int iaxxkabl_KAB_Extract(int argc, char **argv, KABextractCallback callback, void *arg, LocationInfo *missing,
                         const char *archive, int *code, char **text) {
    return NoThrow(code, text,
                   [&] { return RunArchive(argc, argv, callback, arg, missing, archive, false, "x", code, text); });
}

int iaxxkabl_KAB_Callback(int argc, char **argv, KABextractCallback callback, void *arg, int *code, char **text) {
    if (argc < 3)
        return iaxxkabl_KAB_Callback2(argc, argv, callback, arg, nullptr, code, text);
    const PatternScan scan = ScanForPattern(argc, argv);
    if (!scan.pattern || !scan.extract)
        return iaxxkabl_KAB_Callback2(argc, argv, callback, arg, nullptr, code, text);
    return NoThrow(code, text, [&] { return ExpandPattern(argc, argv, callback, arg, scan, code, text); });
}

int iaxxkabl_KAB(int argc, char **argv, int *code, char **text) {
    return iaxxkabl_KAB_Callback(argc, argv, nullptr, nullptr, code, text);
}

int iaxxkabl_ExtractArchive(const char *archive, int caseFlag, int *code, char **text) {
    return NoThrow(code, text, [&] {
        char program[] = "KAB";
        char extract[] = "-x";
        char ignoreCase[] = "-g";
        char archiveOption[] = "-f";
        std::string path = archive ? archive : "";
        char *argv[6] = {program, extract};
        int argc = 2;
        if (caseFlag)
            argv[argc++] = ignoreCase;
        if (archive) {
            argv[argc++] = archiveOption;
            argv[argc++] = path.data();
        }
        return iaxxkabl_KAB_Callback(argc, argv, nullptr, nullptr, code, text);
    });
}

int iaxxkabl_UncomprArchiveBytes(const char *archive, uint64_t *total, int *code, char **text) {
    return NoThrow(code, text, [&] {
        const AppDataPtr app(InitAppData());
        if (!app)
            return Failure(code, text, kOldNoMemory, nullptr);
        app->archive = strdup(archive ? archive : "DEFAULT.KAB");
        const int ok =
            app->archive ? ReadHeader(app.get(), nullptr, code, text) : Failure(code, text, kOldNoMemory, nullptr);
        if (ok && total) {
            *total = 0;
            for (const FileInfo *entry = app->entries; entry; entry = entry->next)
                *total += entry->size;
        }
        return ok;
    });
}

void iaxxkabl_KABUsage(void) {}
}

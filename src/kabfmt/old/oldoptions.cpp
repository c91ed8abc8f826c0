// The old tool's option rules, its -A file and its wildcard matcher.
#include "kabfmt/old/oldoptions.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kabfmt/listfiles.h"
#include "kabfmt/old/oldlog.h"
#include "kabfmt/old/oldpath.h"

namespace {

constexpr std::size_t kCwdSize = 16384;
// Size of both the line and the word buffer of DoAOption, so a word scanned from a line fits with
// its NUL.
constexpr int kLineSize = 4096;
constexpr const char *kDefaultArchive = "DEFAULT.KAB";

enum class WordKind {
    Value,            // its value goes into a slot of AppData
    Warning,          // no effect on old archives
    ForeignValue,     // no effect, and the next argument is its value
    Checksum,         // -V
    Verbose,          // -v
    PermissionFlag,   // -P
    NoPathValidation, // -xnopvalid
};

// Only a Value row has a slot and a label. The slot is a pointer to member, so one table serves
// whichever AppData is being filled; the label names the option in error messages.
struct WordOption {
    const char *word;
    WordKind kind;
    char *AppData::*slot;
    const char *label;
};

// Compared as whole arguments, in this order.  The current tool's word
// options follow the old ones: read as letter groups they would turn into
// commands ("-xnopvalid" into x, v and d), and their values into names.
constexpr WordOption kWordOptions[] = {
    {"-flat", WordKind::Warning, nullptr, nullptr},
    {"-X", WordKind::Value, &AppData::excludeFile, "X-option"},
    {"-V", WordKind::Checksum, nullptr, nullptr},
    {"-v", WordKind::Verbose, nullptr, nullptr},
    {"-T", WordKind::Value, &AppData::renameFile, "T-option"},
    {"-P", WordKind::PermissionFlag, nullptr, nullptr},
    {"-p", WordKind::Value, &AppData::permission, "p-option"},
    {"-f", WordKind::Value, &AppData::archive, "f-option"},
    {"-C", WordKind::Value, &AppData::changeDir, "C-option"},
    {"-A", WordKind::Value, &AppData::includeFile, "A-option"},
    {"-K", WordKind::Value, &AppData::protection, "K-option"},
    {"-R", WordKind::Value, &AppData::targetDir, "R-option"},
    {"-xnopvalid", WordKind::NoPathValidation, nullptr, nullptr},
    {"-lower", WordKind::Warning, nullptr, nullptr},
    {"-backup", WordKind::Warning, nullptr, nullptr},
    {"-H", WordKind::ForeignValue, nullptr, nullptr},
    {"-key", WordKind::ForeignValue, nullptr, nullptr},
    {"-L", WordKind::ForeignValue, nullptr, nullptr},
    {"-pwd", WordKind::ForeignValue, nullptr, nullptr},
    {"-y", WordKind::ForeignValue, nullptr, nullptr},
    {"-manifest", WordKind::ForeignValue, nullptr, nullptr},
    {"-crl", WordKind::ForeignValue, nullptr, nullptr},
    {"-F", WordKind::ForeignValue, nullptr, nullptr},
    {"-tsaurl", WordKind::ForeignValue, nullptr, nullptr},
    {"-proxy", WordKind::ForeignValue, nullptr, nullptr},
};
// The first of the current tool's own word options in the table.
constexpr std::size_t kFirstCurrentToolWord = 12;

// The result points into the table itself, which lets IsCurrentToolWordOption tell old words from
// current ones by position.
const WordOption *FindWordOption(const char *arg) {
    for (const WordOption &option : kWordOptions)
        if (std::strcmp(arg, option.word) == 0)
            return &option;
    return nullptr;
}

// The letters of a group; false when an f letter could not take its value.
bool ParseLetterGroup(const char *group, int index, int argc, char **argv, AppData *app, bool *tookNext, int *code,
                      char **text) {
    // Starts behind the dash, so a lone "-" changes nothing. "-xvf" sets the command x, then
    // verbose, then takes the next argument as the archive.
    for (const char *letter = group + 1; *letter; ++letter) {
        switch (*letter) {
        case 'c':
        case 'x':
        case 't':
        case 'd':
            // The last command letter wins: "-xt" leaves t.
            app->command = *letter;
            break;
        case 'v':
            app->verbose = 'v';
            break;
        case 'g':
            app->caseSwitch = 'g';
            break;
        case 's':
            app->space = 's';
            break;
        case 'f':
            // The letters after f in the group still count.
            if (!SetOptionFilename(&app->archive, "f-option", index, argc, argv, code, text))
                return false;
            *tookNext = true;
            break;
        default:
            // Warns once for each unknown letter but names the whole group: "-xyz" sets x and
            // prints the same warning for y and for z.
            printIgnoredOptionWarning(group);
        }
    }
    return true;
}

// Applies a word option; false when its value could not be taken.
bool ApplyWordOption(const WordOption &option, int index, int argc, char **argv, AppData *app, int *code, char **text) {
    switch (option.kind) {
    case WordKind::Value:
        return SetOptionFilename(&(app->*option.slot), option.label, index, argc, argv, code, text) != 0;
    case WordKind::Warning:
    case WordKind::ForeignValue:
        // A foreign value is not looked at here; GetOptions steps over it because TakesValue is
        // true for its kind.
        printIgnoredOptionWarning(option.word);
        break;
    case WordKind::Checksum:
        app->checksum = 'V';
        break;
    case WordKind::Verbose:
        app->verbose = 'v';
        break;
    case WordKind::PermissionFlag:
        app->permissionFlag = 'P';
        break;
    case WordKind::NoPathValidation:
        app->noPathValidation = 1;
        break;
    }
    return true;
}

bool TakesValue(const WordOption &option) {
    return option.kind == WordKind::Value || option.kind == WordKind::ForeignValue;
}

// The combination of command and options; 0 when it passes, else the error.
int CheckCombination(const AppData *app) {
    // The order of the tests decides which error is reported when several apply. The -T branch,
    // the -X branch, and -C together with -X return early, so they never reach the test for
    // missing names at the end.
    const char command = app->command;
    if (!command)
        return kOldNoCommand;
    if (app->changeDir) {
        if (app->permissionFlag)
            return kOldCWithP;
        if (command != 'c')
            return kOldCNotCreate;
        if (app->excludeFile)
            return app->targetDir ? kOldRNotExtract : app->space ? kOldSNotExtract : kOldOk;
    } else if (app->renameFile) {
        if (command != 'c')
            return kOldTNotCreate;
        return app->targetDir ? kOldRNotExtract : app->space ? kOldSNotExtract : kOldOk;
    } else if (app->excludeFile) {
        if (command != 'c')
            return kOldXNotCreate;
        return app->targetDir ? kOldRNotExtract : app->space ? kOldSNotExtract : kOldOk;
    }
    // Without -R, -s goes with x and t. With -R this test is passed over and the next one demands
    // x, so t with both -R and -s fails as kOldRNotExtract.
    if (!app->targetDir && app->space && command != 'x' && command != 't')
        return kOldSNotExtract;
    if (app->targetDir && command != 'x')
        return kOldRNotExtract;
    // Creating needs names from the command line, from -A or from -T. The -T file can be set at
    // this point only together with -C, as -T alone has returned above.
    if (command == 'c' && !app->include && !app->includeFile && !app->renameFile)
        return kOldNoNames;
    return kOldOk;
}

// The names of the command line, joined to the same base as the entries
// they select.
bool AddNames(AppData *app, const std::vector<const char *> &names) {
    // A name that cannot be allocated does not stop the loop; the others are still appended in
    // command-line order, and the result is false.
    bool ok = true;
    FileInfo **tail = &app->include;
    for (const char *name : names) {
        FileInfo *info = InitFileInfo(name, EntryBase(app));
        if (info)
            tail = AppendFileInfo(tail, info);
        ok = ok && info;
    }
    return ok;
}

bool SetWorkingDirectory(AppData *app) {
    std::vector<char> cwd(kCwdSize);
    // A directory that getcwd cannot give, for instance one whose path does not fit the buffer, is
    // recorded as ".". Only a failed strdup counts as an error.
    app->workingDir = strdup(getcwd(cwd.data(), cwd.size()) ? cwd.data() : ".");
    return app->workingDir != nullptr;
}

// One element of a set "[...]": a character or a range; `at` moves past
// it.  -1 when the range has no upper end.
int MatchSetElement(const char *&at, char c) {
    // The caller makes sure that a character stands here. For "a-z]" the three characters of the
    // range are passed and `at` stops at the bracket; the ends may stand in either order, so "z-a"
    // matches the same characters.
    const char low = at[0];
    if (at[1] == '-') {
        const char high = at[2];
        if (high == '\0')
            return -1;
        at += 3;
        return (low <= c && c <= high) || (high <= c && c <= low);
    }
    ++at;
    return low == c;
}

// Text that stands in for the -A file, or null to read the file. Only the pointer is kept, so the
// string must outlive every DoAOption call that uses it.
const std::string *g_oldReaderListText = nullptr;

} // namespace

void InstallOldReaderListText(const std::string *text) { g_oldReaderListText = text; }

void printIgnoredOptionWarning(const char *option) {
    PrintOldReaderMessage(std::string("QORKAB: the option ") + option +
                          " has no effect when working with old archives.");
}

// Works in place: the write position never passes the read position, so "a,b,,c" becomes "abc"
// without a second buffer.
void eraseCommas(char *text) {
    char *out = text;
    for (const char *in = text; *in; ++in)
        if (*in != ',')
            *out++ = *in;
    *out = '\0';
}

bool IsCurrentToolWordOption(const char *arg, bool *takesValue) {
    // *takesValue is written only when the result is true; otherwise it keeps the caller's value.
    const WordOption *option = FindWordOption(arg);
    if (!option || option < kWordOptions + kFirstCurrentToolWord)
        return false;
    *takesValue = TakesValue(*option);
    return true;
}

int SetOptionFilename(char **slot, const char *label, int index, int argc, char **argv, int *code, char **text) {
    // A slot that is already filled is an error, not a replacement, so an option given twice stops
    // the parse.
    if (*slot)
        return Failure(code, text, kOldOptionTwice, label);
    if (index + 1 >= argc || !argv[index + 1])
        return Failure(code, text, kOldOptionNoValue, label);
    const char *value = argv[index + 1];
    // A value that begins with a dash is not stored, yet the call succeeds. The slot stays null,
    // which for -f leads GetOptions to the default archive name.
    if (value[0] == '-')
        return 1;
    *slot = strdup(value);
    if (!*slot)
        return Failure(code, text, kOldNoMemory, nullptr);
    // Only archive names lose their commas; the other values keep them.
    if (std::strcmp(label, "f-option") == 0)
        eraseCommas(*slot);
    NormalizePath(*slot);
    return 1;
}

int GetOptions(int argc, char **argv, AppData *app, int *code, char **text) {
    SetErrorMessage(code, text, kOldOk, nullptr);
    if (!app)
        return Failure(code, text, kOldNullParameter, nullptr);
    if (!SetWorkingDirectory(app))
        return Failure(code, text, kOldNoMemory, nullptr);
    // Names are held back until all arguments are read, so that an option after a name is already
    // in AppData when EntryBase is asked for the base.
    std::vector<const char *> names;
    for (int i = 1; i < argc;) {
        const char *arg = argv[i];
        bool tookNext = false;
        if (!arg) {
            // Nothing to parse.
        } else if (const WordOption *option = FindWordOption(arg)) {
            if (!ApplyWordOption(*option, i, argc, argv, app, code, text))
                return 0;
            tookNext = TakesValue(*option);
        } else if (arg[0] == '-') {
            // Reached only by arguments that are no word of the table: "-v" and "-f" alone are
            // handled as words, while "-x", "-g" and "-xvf" come here.
            if (!ParseLetterGroup(arg, i, argc, argv, app, &tookNext, code, text))
                return 0;
        } else {
            names.push_back(arg);
        }
        i += tookNext ? 2 : 1;
    }
    if (!AddNames(app, names))
        return Failure(code, text, kOldNoMemory, nullptr);
    if (const int error = CheckCombination(app))
        return Failure(code, text, error, nullptr);
    int ok = 1;
    // The number is only a check that the text starts with an octal digit sequence: "755" passes
    // and "rwx" fails. The option itself stays as text in AppData.
    unsigned int mode = 0;
    if (app->permission && std::sscanf(app->permission, "%o", &mode) != 1)
        ok = Failure(code, text, kOldPermission, nullptr);
    if (!app->archive) {
        app->defaultArchive = 1;
        if (!(app->archive = strdup(kDefaultArchive)))
            ok = Failure(code, text, kOldNoMemory, nullptr);
    }
    return ok;
}

int DoAOption(AppData *app, const char *file, int *code, char **text) {
    // Read as the command line's list files are: a FIFO never holds the run
    // past its end; the lines are then taken from the text as from the file.
    std::string content;
    bool read = true;
    // An installed text takes precedence; `file` then serves only to name the list in error
    // messages.
    if (g_oldReaderListText != nullptr)
        content = *g_oldReaderListText;
    else
        read = ReadListText(file, content) == ListRead::kRead;
    // The stream reads from the buffer of `content`, so the string must stay unchanged until the
    // stream is closed.
    FILE *list = read ? fmemopen(content.data(), content.size(), "r") : nullptr;
    if (!list)
        return Failure(code, text, kOldSystem, file);
    static char line[kLineSize];
    static char word[kLineSize];
    int ok = 1;
    FileInfo **tail = &app->include;
    // A line longer than the buffer arrives in pieces, and each piece is treated as a line of its
    // own.
    while (ok && std::fgets(line, kLineSize, list)) {
        if (line[0] == '#')
            continue;
        // Only the first word counts: "a.txt b.txt" selects a.txt. A blank line has no word and
        // ends the reading with a format error.
        if (std::sscanf(line, "%s", word) != 1) {
            ok = Failure(code, text, kOldIncludeFormat, file);
            break;
        }
        FileInfo *info = InitFileInfo(word, EntryBase(app));
        if (!info) {
            ok = Failure(code, text, kOldNoMemory, nullptr);
            break;
        }
        // Marks the entry as coming from the -A file rather than from the command line.
        info->origin = 'A';
        tail = AppendFileInfo(tail, info);
    }
    // The stream is closed on every way out of the loop, but a failure to close does not replace
    // an earlier error.
    if (std::fclose(list) != 0 && ok)
        ok = Failure(code, text, kOldSystem, file);
    return ok;
}

// The pattern must cover the whole text. No case steps past the text's NUL, since each one that
// consumes a character fails there first.
int StringMatch(const char *text, const char *pattern) {
    for (;; ++text, ++pattern) {
        switch (*pattern) {
        case '\0':
            return *text == '\0';
        case '*':
            if (pattern[1] == '\0')
                return 1;
            // Tries the rest of the pattern at every position, the empty end included. For
            // "ab.kab" and "*.kab" it fails at "ab.kab" and "b.kab" and matches at ".kab". A slash
            // is crossed like any other character.
            for (const char *rest = text;; ++rest) {
                if (StringMatch(rest, pattern + 1))
                    return 1;
                if (*rest == '\0')
                    return 0;
            }
        case '?':
            if (*text == '\0')
                return 0;
            break;
        case '\\':
            // The next pattern character is taken literally, so "\*" matches only a star; a
            // backslash at the very end matches nothing.
            if (pattern[1] == '\0' || *text != pattern[1])
                return 0;
            ++pattern;
            break;
        case '[': {
            // A set needs a character to test, and the empty set "[]" matches none. There is no
            // negation: "[!a]" matches "!" or "a".
            if (*text == '\0' || pattern[1] == ']')
                return 0;
            const char *at = pattern + 1;
            int matched = 0;
            while (!matched && *at && *at != ']') {
                matched = MatchSetElement(at, *text);
                if (matched < 0)
                    return 0;
            }
            if (!matched)
                return 0;
            // The search stops at the first element that matches, so the rest of the set is
            // skipped here.
            while (*at && *at != ']')
                ++at;
            // A set that is never closed ends the pattern, so the character just matched must be
            // the last: "[ab" matches "a" but not "ax".
            if (*at == '\0')
                return text[1] == '\0';
            // Left on the closing bracket, which the loop's own step then passes.
            pattern = at;
            break;
        }
        default:
            if (*text != *pattern)
                return 0;
        }
    }
}

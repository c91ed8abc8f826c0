// Records of the old-format reader and the messages of its error codes.
#include "kabfmt/old/oldrecords.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kabfmt/interrupt.h"

namespace {

struct ErrorText {
    int code;
    const char *text;
    bool systemText; // errno's text follows on a line of its own
};

// Code 4 is errno's text itself; codes without a row have no base text.
constexpr ErrorText kErrorTexts[] = {
    {1, "can't create directory", true},
    {2, "directory name is too long:", false},
    {3, "can't create filename for", false},
    {5, "can't allocate memory", false},
    {6, "needed parameter is null", false},
    {7, "can't use permission", false},
    {8, "format error in exclude-file (X-option)", false},
    {9, "format error in include-file (A-option)", false},
    {10, "format error in include-file (T-option)", false},
    {11, "can't compress", false},
    {12, "format error in header", false},
    {13, "can't decompress", false},
    {14, "checksum error", false},
    {15, "can't change permission of file", true},
    {16, "can't change date of file", true},
    {17, "can't change permission of directory", true},
    {18, "can't change date of directory", true},
    {19, "can't query current working directory", true},
    {20, "use option only once", false},
    {21, "option without filename specified", false},
    {22, "option unknown", false},
    {23, "first specify the command", false},
    {24, "don't use C-option together with P-option", false},
    {25, "use C-option only with create", false},
    {26, "use T-option only with create", false},
    {27, "use X-option only with create", false},
    {28, "p-options needs an octal value", false},
    {29, "can't open for writing:", true},
    {30, "no filename(s) specified", false},
    {31, "can't read archive because it is protected, use -K option", false},
    {33, "use R-option only with extract", false},
    {35, "use s-option only with extract or list content", false},
    {36, "file is larger than 2 GB", false},
    {37,
     "Archive seems to be corrupt (more bytes requested for decompress than are left in the archive); "
     "archive is",
     false},
};

// Takes the pointer by reference so that the owner's field itself becomes null; a second call on
// that field then only frees null, which does nothing.
void FreeText(char *&text) {
    std::free(text);
    text = nullptr;
}

} // namespace

// Any text already in *text is overwritten, not released, so a caller that reuses the variable
// frees the old message first. Example: value 29 with detail "a/b" and errno ENOENT gives "can't
// open for writing: a/b", then the system's reason on the next line.
void SetErrorMessage(int *code, char **text, int value, const char *detail) {
    // Saved before anything else, because the string building and malloc below may change errno.
    const int error = errno;
    if (code)
        *code = value;
    if (!text)
        return;
    *text = nullptr;
    std::string base;
    bool systemText = false;
    // Code 4 without errno would read "Success": the detail alone is then
    // the message.
    if (value == kOldSystem && error != 0)
        base = std::strerror(error);
    for (const ErrorText &row : kErrorTexts)
        if (row.code == value) {
            base = row.text;
            systemText = row.systemText;
        }
    std::string message = base;
    if (detail) {
        if (!message.empty())
            message += ' ';
        message += detail;
    }
    if (systemText) {
        if (!message.empty())
            message += '\n';
        message += std::strerror(error);
    }
    // A code with neither a row nor a detail leaves *text null, so callers must accept a failure
    // without a message; a failed malloc below ends the same way.
    if (message.empty())
        return;
    *text = static_cast<char *>(std::malloc(message.size() + 1));
    if (*text)
        std::memcpy(*text, message.c_str(), message.size() + 1);
}

int Failure(int *code, char **text, int value, const char *detail) {
    SetErrorMessage(code, text, value, detail);
    return 0;
}

int GoOnUnlessInterrupted(int *code, char **text) {
    // CInterrupt is built here only to turn the signal number into an exit status; it is not
    // thrown, since failures travel through return values.
    const int signal = InterruptSignal();
    return signal == 0 ? 1 : Failure(code, text, CInterrupt(signal).ExitStatus(), nullptr);
}

AppData *InitAppData() {
    // The zeroed memory means every switch is off and every pointer null, which FreeAppData relies
    // on when a run stops early.
    AppData *app = static_cast<AppData *>(std::calloc(1, sizeof(AppData)));
    if (app)
        app->checksum = 'V';
    return app;
}

// Frees one record without following or repairing links, so a record still in a list must be
// unlinked first. Partly filled records are fine, as their unset texts are null.
void FreeFileInfo(FileInfo *info) {
    if (!info)
        return;
    for (char *text : {info->name, info->outputPath, info->spare1, info->spare2, info->locationPath})
        std::free(text);
    std::free(info);
}

void FreeFileInfoList(FileInfo *list) {
    while (list) {
        // Read before the record is freed, as its next field is gone afterwards.
        FileInfo *next = list->next;
        FreeFileInfo(list);
        list = next;
    }
}

// Appending A through &list returns &A->next; passing that for B ends the loop at once. The
// returned pointer lives inside the record and dies with it.
FileInfo **AppendFileInfo(FileInfo **at, FileInfo *info) {
    while (*at)
        at = &(*at)->next;
    *at = info;
    return &info->next;
}

void FreeAppData(AppData *app) {
    if (!app)
        return;
    for (char **text : {&app->includeFile, &app->changeDir, &app->archive, &app->permission, &app->renameFile,
                        &app->excludeFile, &app->protection, &app->targetDir, &app->workingDir})
        FreeText(*text);
    // Both lists are freed in full, so no record may be in both.
    FreeFileInfoList(app->include);
    FreeFileInfoList(app->entries);
    std::free(app);
}

// The result still belongs to app and must not be freed. Only null falls through to workingDir: an
// empty targetDir is returned as it is.
const char *EntryBase(const AppData *app) { return app->targetDir ? app->targetDir : app->workingDir; }

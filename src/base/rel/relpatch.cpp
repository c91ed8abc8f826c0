// relpatch.cpp - which patches concern a program, its patch level, the patch
// lines of the version report, and the program-name tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/rel/rel_internal.h"
#include "text/rcase.h"
#include "text/rfbfmt.h"
#include "text/rfbstr.h"

namespace {

// Selects the patch rows that concern a program kind and database type, and derives the patch
// level and the report lines from them. PatchIsRelevant is the common test and rests on a database
// type that is settled at its first use. The lines live in static arrays that
// GetPatchTextsAndNumber refills, so a list holds until the next call and two threads must not
// build one at once. The remaining functions mostly look up program names in tables.
constexpr size_t kMaxPatchLines = 4999;
constexpr size_t kPatchLineSize = 100; // 99 characters and the terminator
constexpr int kPatchTitleMax = 70;
constexpr const char *kAllDatabases = "ALL";
constexpr const char *kDbTypeVariable = "dbms_type";
constexpr const char *kKernelVersionVariable = "QOR_IKVERS";

char patchLineText[kMaxPatchLines][kPatchLineSize];
// One pointer more than there are lines, for the closing null.
const char *patchLines[kMaxPatchLines + 1];

// Short forms of database types as users set them, and the names the patch
// table uses.
struct DbTypeAlias {
    const char *abbreviation;
    const char *canonical;
};
constexpr DbTypeAlias dbTypeAliases[] = {
    {"MEM", "MEMORY"},   {"FIL", "FILESTORE"}, {"RLS", "RELSTORE"},   {"COL", "COLSTORE"},
    {"KVS", "KEYVALUE"}, {"DOC", "DOCSTORE"},  {"GRA", "GRAPHSTORE"},
};

char dbType[REL_DB_NAME_LEN + 1];
bool dbTypeKnown = false;

// The database type decides which database-specific patches count; it is
// fixed for the life of the process.
const char *DatabaseType() {
    if (dbTypeKnown)
        return dbType;
    dbTypeKnown = true;
    // Nothing is copied when the variable is unset, and the static buffer then stays an empty
    // string.
    DbSlControl(0, dbType);
    const char *fromEnv = std::getenv(kDbTypeVariable);
    // Replaces the blank-padded copy with the plain value, because the comparison with the short
    // forms covers the whole string: MEM matches, MEM with 29 blanks would not.
    if (fromEnv != nullptr && fromEnv[0] != '\0')
        strncpy_sRFB(dbType, sizeof dbType, fromEnv, REL_DB_NAME_LEN);
    for (const DbTypeAlias &alias : dbTypeAliases)
        if (strcasecmpR(dbType, alias.abbreviation) == 0)
            strcpy_sRFB(dbType, sizeof dbType, alias.canonical);
    return dbType;
}

// Appends the patch lines of rows[0..count) to the list, newest row first.
void AddPatchLines(int kind, const PatchInfoRow *rows, size_t count, size_t *used, bool checkRelevance) {
    // Testing before the decrement lets the unsigned index stop at 0, and with a count of 0 a null
    // rows pointer is never read.
    for (size_t i = count; i-- > 0 && *used < kMaxPatchLines;) {
        const PatchInfoRow &row = rows[i];
        if (checkRelevance && !PatchIsRelevant(kind, &row))
            continue;
        char *line = patchLineText[*used];
        // Level 1, patch 7 and note 12345 give "( 1.007) title (note 12345)". Cutting the title at
        // 70 characters leaves room for the note number.
        snprintf_sRFB(line, kPatchLineSize, "(%2d.%03d) %-.*s (note %d)", static_cast<int>(row.updateLevel),
                      static_cast<int>(row.patchNumber), kPatchTitleMax, row.title, row.note);
        patchLines[(*used)++] = line;
    }
}

} // namespace

int PatchIsRelevant(int kind, const PatchInfoRow *row) {
    const char *type = DatabaseType();
    // Kind 16 accepts rows of kind 16 and 6 and rejects one of kind 5; asking for kind 6 accepts
    // rows of every kind.
    if (kind != REL_KIND_ALL && row->kind != REL_KIND_ALL && row->kind != static_cast<uint32_t>(kind))
        return 0;
    // With no known database type, no row is ruled out by its type.
    if (type[0] == '\0' || std::strcmp(row->dbType, kAllDatabases) == 0)
        return 1;
    // The row's type need only begin the actual one: a row with MEM fits MEMORY. Blanks at the end
    // of the actual type therefore do no harm.
    return std::strncmp(type, row->dbType, std::strlen(row->dbType)) == 0;
}

void GetPatchLevel(int kind, int *updateLevel, int *patchNumber) {
    *updateLevel = 0;
    *patchNumber = 0;
    // The loop runs to the end so that the last relevant row wins, which relies on the table being
    // ordered from oldest to newest. With no relevant row both results stay 0.
    for (size_t i = 0; i < patch_info_count; ++i) {
        if (PatchIsRelevant(kind, &patch_info[i])) {
            *updateLevel = static_cast<int>(patch_info[i].updateLevel);
            *patchNumber = static_cast<int>(patch_info[i].patchNumber);
        }
    }
}

void GetPatchLevel2(int kind, int *releaseNumber, int *updateLevel, int *patchNumber, int *kernelVersion) {
    static bool kernelVersionReported = false;
    if (releaseNumber != nullptr)
        *releaseNumber = qorrelease2int(rel_release);
    // GetPatchLevel writes through both pointers, so locals are needed to let patchNumber be null.
    // updateLevel must not be null.
    int update = 0;
    int patch = 0;
    GetPatchLevel(kind, &update, &patch);
    *updateLevel = update;
    if (patchNumber != nullptr)
        *patchNumber = patch;
    if (kernelVersion == nullptr)
        return;
    *kernelVersion = rel_internal_kernel_version;
    const char *fromEnv = std::getenv(kKernelVersionVariable);
    // Any value that is set replaces the built-in number, and text that is not a number gives 0.
    if (fromEnv != nullptr) {
        *kernelVersion = std::atoi(fromEnv);
        // The message appears once per process, however often the level is asked for.
        if (!kernelVersionReported) {
            kernelVersionReported = true;
            std::fprintf(stderr, "Got QOR_IKVERS=%d from environment\n", *kernelVersion);
        }
    }
}

const char *const *GetPatchTextsAndNumber(int kind, int *count) {
    size_t used = 0;
    AddPatchLines(kind, patch_info, patch_info_count, &used, true);
    // The count is taken between the two passes, so it covers the program's own rows and not those
    // of the database layer.
    if (count != nullptr)
        *count = static_cast<int>(used);
    const DbDescription *db = db_describe();
    // Rows of the database layer are added without the relevance test. db_describe reports none,
    // so this pass adds nothing.
    AddPatchLines(kind, db->patches, db->patchCount, &used, false);
    patchLines[used] = nullptr;
    return patchLines;
}

const char *const *GetPatchTexts(int kind) { return GetPatchTextsAndNumber(kind, nullptr); }

const char *GetExecutableName(int kind) {
    // The range test guards the array index, negative kinds included.
    return kind >= 0 && kind < REL_EXE_KINDS ? exe_names[kind].displayName : "executable";
}

const char *GetExecutableVersionCommand(int kind) {
    return kind >= 0 && kind < REL_EXE_KINDS ? exe_names[kind].versionCommand : "";
}

const char *GetPatchExecutableName(const char *shortName) {
    for (const PatchExeName *row = patch_exe_names; row->shortName[0] != '\0'; ++row)
        if (std::strcmp(row->shortName, shortName) == 0)
            return row->displayName;
    // An unknown name comes back as the caller's own pointer, so the result may live no longer
    // than the argument.
    return shortName;
}

const char *GetPatchArchiveName(const char *displayName) {
    // The reverse lookup still stops at the empty short name, and the first row wins if a display
    // name occurs twice.
    for (const PatchExeName *row = patch_exe_names; row->shortName[0] != '\0'; ++row)
        if (std::strcmp(row->displayName, displayName) == 0)
            return row->shortName;
    return displayName;
}

// Gathers the patch level and host name for a request whose result is ignored, and returns 0 in
// every case.
int NotifyPatchHistory(int kind) {
    constexpr int kHostNameSize = 256;
    constexpr int kReadPatchHistory = 1;
    int updateLevel = 0;
    int patchNumber = 0;
    char host[kHostNameSize];
    GetPatchLevel(kind, &updateLevel, &patchNumber);
    QorRelSetHostname(host, sizeof host);
    // The database layer refuses every request, so there is no history row
    // to read or to write.
    db_dsql2(kReadPatchHistory, host, updateLevel, patchNumber, db_describe()->patchCount);
    return 0;
}

// qorrel.h - release information of the program, the version report, and
// release utilities.
//
// The version report lists the release, the build, the supported
// environment and the relevant patches of a program kind (16 is this
// archive tool).  RelPrint2NoExit and RelPrintNewNoExit with a RelOutput hand
// the report to the caller piece by piece (raw text, line breaks included;
// the pieces joined are the report), so that a program can route it through
// its own output; without one they write to standard output.  RelPrint2 and
// RelPrintNew print to standard output and end the process with status 0.
//
// The database layer of this program is empty: every database detail of the
// report is empty, and the db_ stand-ins refuse every request.
#ifndef BASE_REL_QORREL_H
#define BASE_REL_QORREL_H

#include <cstddef>
#include <cstdint>
#include <functional>

// Receives the report piece by piece.
using RelOutput = std::function<void(const char *text)>;

constexpr int REL_KIND_QORKAB = 16;
constexpr int REL_KIND_ALL = 6;       // patch rows relevant to every program
constexpr int REL_KIND_NO_DB = 5;     // programs that never load database details
constexpr int REL_KIND_FROM_NAME = 3; // the program name decides the kind
constexpr int REL_KIND_VCHECK = 46;
constexpr int REL_EXE_KINDS = 63; // kinds 0..62 have a row in the program table

// Lists of RelCompare.
constexpr int REL_LIST_DB_RELEASES = 1;
constexpr int REL_LIST_OPSYS = 3;

constexpr size_t REL_DB_NAME_LEN = 32;

// One row of the patch table.
struct PatchInfoRow {
    uint32_t updateLevel;
    uint32_t patchNumber;
    uint32_t kind;      // REL_KIND_ALL or one program kind
    const char *dbType; // "ALL" or the beginning of a database type
    int32_t note;
    const char *title;
};

// What the database layer tells about itself.
struct DbDescription {
    char name[REL_DB_NAME_LEN + 1]; // blank-padded
    const char *clientLibrary;
    char release[4];
    const char *const *servers;
    const char *layerVersion;
    const PatchInfoRow *patches;
    size_t patchCount;
};

// Version requests.
int IsVersionRequested(int argc, const char *const *argv);
int IsLoadDbRequested(int argc, const char *const *argv, int kind);
int IsCompatibilitylevelRequested(int argc, const char *const *argv);
void RelPrintCompatibilitylevel();
int GetCompatibilitylevel();

// The report.  The NoExit forms return; RelPrintNewNoExit returns 1 when the
// arguments asked for the version and the report was given, else 0.
[[noreturn]] void RelPrint2(int loadDb, int kind);
void RelPrint2NoExit(int loadDb, int kind);
void RelPrint2NoExit(int loadDb, int kind, const RelOutput &out);
void RelPrintNew(int argc, const char *const *argv, int kind);
int RelPrintNewNoExit(int argc, const char *const *argv, int kind);
int RelPrintNewNoExit(int argc, const char *const *argv, int kind, const RelOutput &out);
void RelPrint(int argc, const char *const *argv);

// Release information: each out pointer that is not null is filled.
void RelInfo2(int kind, const char **release, const char **makeVariant, const char **clientLibrary,
              const char **buildPlatform, const char **compileTime, int *patchLevel, const char *const **dbReleases,
              const char *const **dbServers, const char *const **opsys, const char *const **patchLines,
              const char **layerVersion, int *kernelPatchCount);
void RelInfo(const char **release, const char **clientLibrary, const char **buildPlatform, const char **compileTime,
             int *patchLevel, const char *const **dbReleases, const char *const **dbServers, const char *const **opsys,
             const char *const **patchLines, const char **layerVersion);
int RelForCustomers();
int RelSrcProtect();
int CheckPatchExecutable();
int GetInternalKernelVersion();

// Patch information.
int PatchIsRelevant(int kind, const PatchInfoRow *row);
void GetPatchLevel(int kind, int *updateLevel, int *patchNumber);
void GetPatchLevel2(int kind, int *releaseNumber, int *updateLevel, int *patchNumber, int *kernelVersion);
// The list is rebuilt in static storage on every call and ends with NULL.
const char *const *GetPatchTextsAndNumber(int kind, int *count);
const char *const *GetPatchTexts(int kind);
const char *GetExecutableName(int kind);
const char *GetExecutableVersionCommand(int kind);
const char *GetPatchExecutableName(const char *shortName);
const char *GetPatchArchiveName(const char *displayName);
int NotifyPatchHistory(int kind);

// Release utilities.
int RelCompare(int listKind, const char *release, size_t length);
int qorrelease2int(const char *release);
int get_qorreleaseno();
int RunningCompatibly(const char *release);

// Database-layer stand-ins and the host name.
const DbDescription *db_describe();
// buffer: at least REL_DB_NAME_LEN + 1 bytes.
int DbSlControl(int request, char *buffer);
int db_dsql2(...);
int db_rtab0(...);
void QorRelSetHostname(char *buffer, int size);

#endif

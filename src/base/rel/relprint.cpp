// relprint.cpp - the version report and the tests by which a program decides
// whether it was asked for its version.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/rel/rel_internal.h"
#include "text/rcase.h"
#include "text/rfbfmt.h"
#include "text/rfbstr.h"

namespace {

// Decides from the command line whether a program was asked for its version, and writes the report
// as a stream of small text pieces. RelPrintNew is the usual way in: it tests the arguments,
// settles whether database details belong in the report, resolves the program kind and then lets
// RelPrint2NoExit gather the data through RelInfo2 and print it section by section. The report
// text goes through a RelOutput, so the same code can serve standard output or a caller's own
// sink. The NoExit variants return to the caller, while RelPrint2 and RelPrintNew end the process
// after a report.
constexpr size_t kArgumentKeep = 16;                                   // the first 15 characters decide
constexpr size_t kPieceSize = 512;                                     // longer than any formatted piece
constexpr const char *kValueColumn = "                              "; // 30 blanks
constexpr const char *kDbTableName = "QRELS";
constexpr const char *kDbLayerName = "QORDB";
constexpr const char *kVersionCheckName = "ZORVCHECK";
constexpr int kTokenCompatibilityLevel = 1200;

// Declared apart from its definition because GCC does not accept a trailing attribute on a
// definition. The attribute makes the compiler check each call's arguments against its format.
void Emit(const RelOutput &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void Emit(const RelOutput &out, const char *format, ...) {
    char piece[kPieceSize];
    va_list args;
    va_start(args, format);
    vsnprintf_sRFB(piece, sizeof piece, format, args);
    va_end(args);
    // The finished piece is passed on as plain text, so a percent sign in a printed value is not
    // interpreted again.
    out(piece);
}

void Line(const RelOutput &out, const char *text) {
    out(text);
    out("\n");
}

// The first argument, cut to 15 characters and upper-cased.
void UpperArgument(const char *arg, char (&upper)[kArgumentKeep]) {
    // A null argument becomes an empty text, which matches none of the option words.
    strncpy_sRFB(upper, sizeof upper, arg != nullptr ? arg : "", sizeof upper - 1);
    strtoupperR(upper);
}

// Reads argv[1], so callers test argc first. Case does not matter: "-v" and "-V" both match "-V".
// The whole word must match, so "-VERS" is not taken for "-VERSION".
bool FirstArgumentIs(const char *const *argv, const char *word) {
    char upper[kArgumentKeep];
    UpperArgument(argv[1], upper);
    return std::strcmp(upper, word) == 0;
}

// The program's base name, for programs whose name decides the kind.
int KindFromProgramName(int argc, const char *const *argv) {
    const char *base = "";
    if (argc > 0) {
        base = argv[0];
        const char *slash = std::strrchr(base, '/');
        const char *backslash = std::strrchr(base, '\\');
        const char *last = slash > backslash ? slash : backslash;
        // Without any separator the whole of argv[0] is the base name; "/usr/bin/zorvcheck" gives
        // "zorvcheck".
        if (last != nullptr)
            base = last + 1;
    }
    char name[kArgumentKeep];
    strcpy_sRFB(name, sizeof name, base); // a longer name leaves it empty
    strtoupperR(name);
    return std::strstr(name, kVersionCheckName) != nullptr ? REL_KIND_VCHECK : REL_KIND_FROM_NAME;
}

void StdoutOutput(const char *text) { std::fputs(text, stdout); }

// The dashes must start with a newline, since the closing rule is printed from the second
// character on.
void WriteHeading(const RelOutput &out, const char *dashes, const char *name, const char *what) {
    Line(out, dashes);
    Emit(out, "%s %s\n", name, what);
    Line(out, dashes + 1); // the closing rule without the opening one's empty line
}

void WritePatches(const RelOutput &out, const char *name, const char *const *lines, int kernelCount) {
    out("\n");
    if (lines[0] == nullptr)
        return;
    WriteHeading(out, "\n---------------------------", name, "patch information");
    for (int i = 0; lines[i] != nullptr; ++i) {
        if (i == kernelCount)
            WriteHeading(out, "\n----------------------", kDbLayerName, "patch information");
        Line(out, lines[i]);
    }
}

} // namespace

// A call without arguments counts as a version request too. An option followed by anything else
// does not: "-v x" gives 0.
int IsVersionRequested(int argc, const char *const *argv) {
    if (argc <= 1)
        return 1;
    return argc == 2 && (FirstArgumentIs(argv, "-V") || FirstArgumentIs(argv, "-VERSION"));
}

// "-V" and a call without arguments include the database details, "-VERSION" leaves them out. The
// argc test comes first so that argv[1] is read only when it exists.
int IsLoadDbRequested(int argc, const char *const *argv, int kind) {
    if (kind == REL_KIND_NO_DB)
        return 0;
    return argc <= 1 || !FirstArgumentIs(argv, "-VERSION");
}

// Compares the argument uncut: the option has 20 characters and would not survive the cut to 15
// that the version options go through.
int IsCompatibilitylevelRequested(int argc, const char *const *argv) {
    return argc == 2 && strcasecmpR(argv[1], "-compatibility_level") == 0;
}

void RelPrintCompatibilitylevel() { std::printf("%d\n", rel_compatibility_level); }

int GetCompatibilitylevel() { return rel_compatibility_level; }

void RelPrint2NoExit(int loadDb, int kind, const RelOutput &out) {
    const char *name = GetExecutableName(kind);
    const char *release = nullptr;
    const char *makeVariant = nullptr;
    const char *clientLibrary = nullptr;
    const char *buildPlatform = nullptr;
    const char *compileTime = nullptr;
    const char *layerVersion = nullptr;
    const char *const *dbReleases = nullptr;
    const char *const *servers = nullptr;
    const char *const *opsys = nullptr;
    const char *const *patches = nullptr;
    int patchLevel = 0;
    int kernelPatches = 0;
    // A null address tells RelInfo2 that a value is not wanted. The matching local then stays
    // null, and the sections below skip themselves by testing for that. The release and operating
    // system lists are requested in both cases and walked without a null test, so RelInfo2 has to
    // set them.
    RelInfo2(kind, &release, &makeVariant, loadDb ? &clientLibrary : nullptr, &buildPlatform, &compileTime, &patchLevel,
             &dbReleases, loadDb ? &servers : nullptr, &opsys, loadDb ? &patches : nullptr,
             loadDb ? &layerVersion : nullptr, &kernelPatches);

    WriteHeading(out, "\n--------------------", name, "information");
    Emit(out, "\nkernel release                %s\n", release);
    Emit(out, "\nkernel make variant           %s\n", makeVariant);
    // Both placeholder texts contain a trailing or single blank, and the comparison is exact, so
    // the blank matters.
    if (clientLibrary != nullptr && std::strcmp(clientLibrary, "none ") != 0 && std::strcmp(clientLibrary, " ") != 0)
        Emit(out, "\nDBMS client library           %s\n", clientLibrary);
    if (layerVersion != nullptr && layerVersion[0] != '\0')
        Emit(out, "\n%-30s%s\n", "database layer version", layerVersion);
    Emit(out, "\ncompiled on                   %s for %s\n", buildPlatform, rel_platform_name);
    Line(out, "\ncompiled for                  64 BIT");
    Line(out, "\ncompilation mode              Non-Unicode");
    Emit(out, "\ncompile time                  %s\n", compileTime);

    int updateLevel = 0;
    int patchNumber = 0;
    GetPatchLevel(kind, &updateLevel, &patchNumber);
    Emit(out, "\nupdate level                  %d\n", updateLevel);
    Emit(out, "\npatch number                  %d\n", patchNumber);
    // The level is padded to three digits: 20 prints as 0.020 and 100 as 0.100.
    Emit(out, "\nsource id                     %d.%03d\n", 0, patchLevel);
    Emit(out, "\nMZT compatibility level       %d\n", rel_compatibility_level);
    Emit(out, "\nPA_TOK compatibility level    %d\n", kTokenCompatibilityLevel);

    Line(out, "\n\n---------------------");
    Line(out, "supported environment");
    Line(out, "---------------------");
    // With the table name QRELS this label is exactly 30 characters wide, the width of
    // kValueColumn, so later releases line up under the first. A longer table name would shift the
    // first one.
    Emit(out, "\ndatabase (QOR, table %s)   ", kDbTableName);
    for (const char *const *r = dbReleases; *r != nullptr; ++r) {
        Emit(out, "%s\n", *r);
        // Indents for the next release. After the last one the blanks stay on the line, and the
        // newline that opens the next section ends it.
        out(kValueColumn);
    }
    if (servers != nullptr && servers[0] != nullptr) {
        Line(out, "\nDBMS server");
        for (const char *const *s = servers; *s != nullptr; ++s)
            Emit(out, "   %s\n", *s);
    }
    Line(out, "\noperating system");
    for (const char *const *os = opsys; *os != nullptr; ++os)
        Line(out, *os);
    if (patches != nullptr)
        WritePatches(out, name, patches, kernelPatches);
}

void RelPrint2NoExit(int loadDb, int kind) { RelPrint2NoExit(loadDb, kind, StdoutOutput); }

// Does not return; std::exit also flushes standard output.
void RelPrint2(int loadDb, int kind) {
    RelPrint2NoExit(loadDb, kind);
    std::exit(0);
}

// Returns 1 after printing a report and 0, with nothing written, when the program should carry on
// with its normal work.
int RelPrintNewNoExit(int argc, const char *const *argv, int kind, const RelOutput &out) {
    if (!IsVersionRequested(argc, argv))
        return 0;
    // Uses the kind as the caller passed it, before the program name can replace it.
    const int loadDb = IsLoadDbRequested(argc, argv, kind);
    if (kind == REL_KIND_FROM_NAME)
        kind = KindFromProgramName(argc, argv);
    RelPrint2NoExit(loadDb, kind, out);
    return 1;
}

int RelPrintNewNoExit(int argc, const char *const *argv, int kind) {
    return RelPrintNewNoExit(argc, argv, kind, StdoutOutput);
}

// Returns only when no version was requested, so a program can call it first and continue below.
void RelPrintNew(int argc, const char *const *argv, int kind) {
    if (RelPrintNewNoExit(argc, argv, kind))
        std::exit(0);
}

void RelPrint(int argc, const char *const *argv) { RelPrintNew(argc, argv, 0); }

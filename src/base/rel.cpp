// Release information and the version report.
//
// The report's frame: names, release, build and supported environment.  The
// patch table and the database-layer stand-ins grow here.
#include "base/rel.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Prints the version report from build constants, and ends the process after it when the command
// line asked for the version. RelPrintNew tests the arguments, derives the database flag and calls
// RelPrint2, which prints through RelPrint2NoExit and then exits. A caller that must go on running
// uses RelPrint2NoExit directly.
constexpr const char *kRelease = "201";
constexpr const char *kMakeVariant = "201_REL";
constexpr const char *kBuildPlatform = "Linux GNU SLES-15 x86_64 cc12.2.0 ";
constexpr const char *kPlatformName = "linuxx86_64";
constexpr int kPatchLevel = 0;
constexpr const char *const kDbReleases[] = {"201", "200", "130", "120", "110"};
constexpr int kProgramKindKab = 16;

const char *ExecutableName(int kind) { return kind == kProgramKindKab ? "QORKAB" : "executable"; }

// A call without arguments counts as a request, and so does a single -v or -version in either
// case; two or more arguments do not.
bool IsVersionRequested(int argc, char **argv) {
    if (argc <= 1)
        return true;
    if (argc != 2)
        return false;
    // The zeroed array keeps a terminator after at most 15 copied characters. A longer argument is
    // cut, but is still too long to equal either option.
    char upper[16] = {};
    std::strncpy(upper, argv[1], sizeof upper - 1);
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::strcmp(upper, "-V") == 0 || std::strcmp(upper, "-VERSION") == 0;
}

} // namespace

void RelPrint2NoExit(int dbFlag, int kind) {
    const char *name = ExecutableName(kind);
    std::printf("\n--------------------\n");
    std::printf("%s information\n", name);
    std::printf("--------------------\n");
    std::printf("\nkernel release                %s\n", kRelease);
    std::printf("\nkernel make variant           %s\n", kMakeVariant);
    if (dbFlag)
        std::printf("\nDBMS client library           %s\n", "");
    std::printf("\ncompiled on                   %s for %s\n", kBuildPlatform, kPlatformName);
    std::printf("\ncompiled for                  64 BIT\n");
    std::printf("\ncompilation mode              Non-Unicode\n");
    std::printf("\ncompile time                  %s %s\n", __DATE__, __TIME__);
    std::printf("\nupdate level                  %d\n", 0);
    std::printf("\npatch number                  %d\n", 0);
    std::printf("\nsource id                     %d.%03d\n", 0, kPatchLevel);
    std::printf("\nMZT compatibility level       %d\n", 1);
    std::printf("\nPA_TOK compatibility level    %d\n", 1200);
    std::printf("\n\n---------------------\n");
    std::printf("supported environment\n");
    std::printf("---------------------\n");
    std::printf("\ndatabase (QOR, table QORDB)   ");
    // The heading is 30 characters wide, so the 30 blanks after each line break put the next
    // release right under the first.
    for (const char *rel : kDbReleases)
        std::printf("%s\n%30s", rel, "");
    std::printf("\noperating system\n");
    std::printf("Linux\n");
    if (dbFlag)
        std::printf("\n");
    // Callers that go on running get the report out at once, ahead of anything they write by other
    // means.
    std::fflush(stdout);
}

void RelPrint2(int dbFlag, int kind) {
    RelPrint2NoExit(dbFlag, kind);
    std::exit(0);
}

void RelPrintNew(int argc, char **argv, int kind) {
    if (!IsVersionRequested(argc, argv))
        return;
    int dbFlag = 1;
    if (argc == 2) {
        char upper[16] = {};
        std::strncpy(upper, argv[1], sizeof upper - 1);
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The long option turns the database part off: -version leaves out the client library
        // line, while -v or no argument keeps it.
        dbFlag = std::strcmp(upper, "-VERSION") != 0;
    }
    RelPrint2(dbFlag, kind);
}

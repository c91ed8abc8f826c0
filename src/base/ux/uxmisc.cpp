// uxmisc.cpp - profiling set-up and the profiled fork, the unwinder check,
// and the 7-bit scratch copy.
#include <dlfcn.h>
#include <sys/gmon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ux/uxport.h"

namespace {

constexpr const char *kGmonVariable = "GMON_OUT_PREFIX";
// The read buffer has one zeroed byte more than this, so even a full read ends in a NUL.
constexpr size_t kCmdlineBytes = 512;
constexpr size_t kGmonValueMax = 255;
bool gmonInitialised = false;

// The program name from /proc/<pid>/cmdline: its first argument after the
// last '/', or "unknown".
void ProgramName(char *name, size_t size) {
    std::snprintf(name, size, "unknown");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(getpid()));
    FILE *file = std::fopen(path, "r");
    if (file == nullptr)
        return;
    char line[kCmdlineBytes + 1] = {};
    size_t got = std::fread(line, 1, kCmdlineBytes, file);
    std::fclose(file);
    if (got == 0 || line[0] == '\0')
        return;
    // Arguments in cmdline are separated by NUL bytes, so the search stays within the first:
    // "/opt/bin/tool", NUL, "-v" gives "tool".
    const char *slash = std::strrchr(line, '/');
    std::snprintf(name, size, "%s", slash != nullptr ? slash + 1 : line);
}

} // namespace

// Extends the variable to "<prefix>_<program>". The flag is set even where the variable is
// missing, and without it a second call would add the program name twice.
void Linux_initialize_gmon() {
    if (gmonInitialised)
        return;
    gmonInitialised = true;
    const char *prefix = std::getenv(kGmonVariable);
    if (prefix == nullptr)
        return;
    char name[kCmdlineBytes + 1];
    ProgramName(name, sizeof name);
    std::string value = std::string(prefix) + "_" + name;
    setenv(kGmonVariable, value.substr(0, kGmonValueMax).c_str(), 1);
}

// The parent, and a caller whose fork failed, return at once; only the child changes its
// environment and restarts profiling.
pid_t fork_Linux(const char *suffix) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    const char *prefix = std::getenv(kGmonVariable);
    // dlsym finds these only where the program exports them dynamically; otherwise the child runs
    // on without the new set-up.
    void *start = dlsym(RTLD_DEFAULT, "_start");
    void *end = dlsym(RTLD_DEFAULT, "etext");
    if (prefix != nullptr && start != nullptr && end != nullptr) {
        // With the prefix "out_tool" and the suffix "w1" the child's value is "out_tool-w1", apart
        // from its parent's; a null suffix leaves "out_tool-".
        std::string value = std::string(prefix) + "-" + (suffix != nullptr ? suffix : "");
        setenv(kGmonVariable, value.c_str(), 1);
        monstartup(reinterpret_cast<unsigned long>(start), reinterpret_cast<unsigned long>(end));
    }
    return pid;
}

// Looks only among symbols already loaded and loads no library itself.
int Lin_libgcc_ok() { return dlsym(RTLD_DEFAULT, "_Unwind_GetIPInfo") != nullptr ? 1 : 0; }

void UxportDummy() {}

// Lists (with the free-space check), tests (plain and with -K) and
// extracts arbitrary bytes as an archive of the older text-header format.
// Nothing may crash, hang or grow without bound, and extraction writes only
// below its own scratch directory, which is emptied after every input.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kabfmt/logsink.h"
#include "kabfmt/old/oldkab.h"
#include "kabfmt/old/oldlog.h"
#include "kabfmt/old/oldoptions.h"

namespace {

// Messages are not the subject here: they are dropped.
class CSilentLog : public CLogSink {
  public:
    void PrintString(const std::string &) override {}
    void PrintInfo(const CUserInfo &info) override { (void)info.GetInfoText(); }
    int OpenLogFile(const std::string &) override { return -1; }
    bool WriteToLog(int, const std::string &) override { return false; }
    bool DeleteLogFile(int) override { return false; }
};

std::string TempName(const char *pattern, bool directory) {
    std::string path = pattern;
    if (directory ? mkdtemp(path.data()) == nullptr : close(mkstemp(path.data())) != 0)
        std::abort();
    return path;
}

void WriteArchive(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
}

// Directories extracted with mode 0 must be opened again before their
// members can go.
int OpenUp(const char *path, const struct stat *, int type, FTW *) {
    if (type == FTW_D || type == FTW_DNR)
        chmod(path, 0700);
    return 0;
}

int RemoveOne(const char *path, const struct stat *, int, FTW *level) {
    if (level->level > 0)
        std::remove(path);
    return 0;
}

void Empty(const std::string &dir) {
    nftw(dir.c_str(), OpenUp, 16, FTW_PHYS);
    nftw(dir.c_str(), RemoveOne, 16, FTW_PHYS | FTW_DEPTH);
}

void RunReader(std::vector<std::string> args, const std::string &archive) {
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    int code = 0;
    char *text = nullptr;
    // No exception leaves the C interface: one that did would end the run.
    iaxxkabl_KAB_Callback2(static_cast<int>(argv.size()), argv.data(), nullptr, nullptr, archive.c_str(), &code, &text);
    std::free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string archive = TempName("/tmp/qor_fuzz_old_XXXXXX", false);
    static const std::string target = TempName("/tmp/qor_fuzz_old_out_XXXXXX", true);
    static const bool ready = [] {
        static CSilentLog log;
        InstallOldReaderLog(&log);
        // Listing lines go to standard output.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    if (!ready)
        std::abort();
    WriteArchive(archive, data, size);
    RunReader({"qorkab", "-tvsf", "a"}, archive);
    RunReader({"qorkab", "-df", "a"}, archive);
    RunReader({"qorkab", "-df", "a", "-K", "k"}, archive);
    RunReader({"qorkab", "-xf", "a", "-R", target}, archive);
    Empty(target);
    return 0;
}

// uxlimits.cpp - the report of resource limits and memory settings in three
// text buffers, physical memory and tmpfs figures, and the core-file size
// parameter.
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/thr/thr.h"
#include "base/ux/ux_internal.h"
#include "base/ux/uxport.h"

namespace {

// In bytes, as getrlimit counts the stack: 0x400000 is 4 MB.
constexpr unsigned long kStackMinimum = 0x400000;
constexpr unsigned long kOpenFilesMinimum = 32800;
// One below 20 * 1024, so swap a little short of 20 GB that rounds down to 20479 MB draws no
// warning, while 20478 does.
constexpr int kSwapWarnMB = 20479;
constexpr int kTmpfsMinimumMB = 8192;
constexpr long kTmpfsMagic = 0x01021994;
constexpr const char *kCoreParameter = "rdisp/core_file_size";

// The lock guards the text pointer and the bytes behind it. The text is null or a NUL-terminated
// heap string, because appending measures it with strlen and grows it with realloc.
struct ReportBuffer {
    THR_MTX lock;
    char *text;
};
// Indexes 0, 1 and 2 are the buffers that callers know as 1, 2 and 3. They are initialised
// statically, so tracing needs no set-up call.
ReportBuffer buffers[3] = {{{PTHREAD_MUTEX_INITIALIZER}, nullptr},
                           {{PTHREAD_MUTEX_INITIALIZER}, nullptr},
                           {{PTHREAD_MUTEX_INITIALIZER}, nullptr}};

struct MemoryFigures {
    int physicalMB;
    int swapMB;
    int tmpfsMB;
};
// A physicalMB of 0 means not yet measured; the three figures are stored together, and only after
// every query has succeeded.
MemoryFigures memory = {0, 0, 0};

// The lock is held across the whole append, since growing the text may move it while another
// thread appends or takes it. The append's result is dropped: where memory runs out, the new text
// is lost and the earlier text stays.
void AppendTo(int which, const char *format, va_list args) {
    ReportBuffer &b = buffers[which];
    ThrMtxLock(&b.lock);
    vsprintf_append_U(&b.text, format, args);
    ThrMtxUnlock(&b.lock);
}

void Append(int which, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Append(int which, const char *format, ...) {
    va_list args;
    va_start(args, format);
    AppendTo(which, format, args);
    va_end(args);
}

// Size in MB, or counts for a resource measured in counts.
unsigned long Shown(rlim_t value, bool inMB) { return static_cast<unsigned long>(inMB ? value >> 20 : value); }

// One limit's lines: hard and soft limit, and a warning below minimum.
int ReportLimit(const char *name, int resource, int warn, unsigned long minimum, bool inMB) {
    // The printed limits are scaled by inMB, but the comparison and the warnings use the raw
    // value. A soft stack limit of 2 MB is shown as "2 MB" and warned of as "2097152 < 4194304".
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0)
        return -1;
    const char *unit = inMB ? " MB" : "";
    if (limit.rlim_max == RLIM_INFINITY)
        LINTrace3("%s: hard-limit = %s\n", name, "UNLIMITED");
    else
        LINTrace3("%s: hard-limit = %lu%s\n", name, Shown(limit.rlim_max, inMB), unit);
    // An unlimited soft limit meets every minimum, so it returns before the warnings; below this
    // point rlim_cur is finite.
    if (limit.rlim_cur == RLIM_INFINITY) {
        LINTrace3("%s: soft-limit = %s\n", name, "UNLIMITED");
        return 0;
    }
    LINTrace3("%s: soft-limit = %lu%s\n", name, Shown(limit.rlim_cur, inMB), unit);
    if (!warn)
        return 0;
    if (minimum == RLIM_INFINITY)
        LINTrace1("*** WARNING: resource limit value for '%s' (%lu) should be 'unlimited'.\n", name,
                  static_cast<unsigned long>(limit.rlim_cur));
    else if (minimum > limit.rlim_cur)
        LINTrace1("*** WARNING: resource limit value for '%s' too low (%lu < %lu)\n", name,
                  static_cast<unsigned long>(limit.rlim_cur), minimum);
    return 0;
}

// Reads a core-file size value: false when it is not "default",
// "unlimited" or a decimal number.
bool CoreValue(const char *value, bool *keep, rlim_t *limit) {
    *keep = false;
    if (value == nullptr)
        return false;
    if (std::strcmp(value, "default") == 0) {
        *keep = true;
        return true;
    }
    if (std::strcmp(value, "unlimited") == 0) {
        *limit = RLIM_INFINITY;
        return true;
    }
    // Turns away an empty text, a leading blank and a sign; strtoull alone would take "-1" and
    // wrap it to a huge limit. The cast is needed because isdigit is undefined for negative char
    // values.
    if (!std::isdigit(static_cast<unsigned char>(value[0])))
        return false;
    *limit = static_cast<rlim_t>(std::strtoull(value, nullptr, 10));
    return true;
}

// Setting and testing share this path, so both refuse the same names and malformed values. Every
// failure, including an unreadable current limit, gives -2.
int CoreParameter(const char *name, const char *value, bool apply) {
    struct rlimit current;
    if (name == nullptr || std::strcmp(name, kCoreParameter) != 0 || getrlimit(RLIMIT_CORE, &current) != 0)
        return -2;
    bool keep = false;
    rlim_t limit = 0;
    if (!CoreValue(value, &keep, &limit))
        return -2;
    // "default" succeeds without touching the limit, and a test ends here once the value has been
    // parsed.
    if (keep || !apply)
        return 0;
    // Only the soft limit changes. setrlimit refuses a soft limit above the hard one, which comes
    // back as -2.
    current.rlim_cur = limit; // the hard limit is kept
    return setrlimit(RLIMIT_CORE, &current) == 0 ? 0 : -2;
}

} // namespace

void LINTrace1(const char *format, ...) {
    va_list args;
    va_start(args, format);
    AppendTo(0, format, args);
    va_end(args);
}

void LINTrace3(const char *format, ...) {
    va_list args;
    va_start(args, format);
    AppendTo(2, format, args);
    va_end(args);
}

void LINTrace2(int physicalMB, int swapMB, int tmpfsMB) {
    Append(1, "LinPhysMemMB = %d MB\nLinSwapMB = %d MB\nLinTmpfsMB = %d MB\n", physicalMB, swapMB, tmpfsMB);
}

// Each call hands over one text at most, so a caller repeats it until it returns 0 to collect
// everything. *text is written only when a buffer is handed out.
int LinVARETrace(char **text) {
    for (int i = 0; i < 3; ++i) {
        ReportBuffer &b = buffers[i];
        ThrMtxLock(&b.lock);
        // Ownership passes under the lock: with the pointer set to null, the next append allocates
        // a new text and never touches the one given away.
        char *taken = b.text != nullptr && b.text[0] != '\0' ? b.text : nullptr;
        if (taken != nullptr)
            b.text = nullptr;
        ThrMtxUnlock(&b.lock);
        if (taken != nullptr) {
            *text = taken;
            return i + 1;
        }
    }
    return 0;
}

int PrintResourceLimit_MB(const char *name, int resource, int warn, unsigned long minimum) {
    return ReportLimit(name, resource, warn, minimum, true);
}

int LINCheckMemorySettings() {
    // Results are OR-ed, so one failed query makes the return non-zero while the remaining queries
    // still run and report.
    int rc = 0;
    rc |= ReportLimit("virtual memory", RLIMIT_AS, 1, RLIM_INFINITY, true);
    rc |= ReportLimit("core size", RLIMIT_CORE, 0, 0, true);
    rc |= ReportLimit("data segment size", RLIMIT_DATA, 0, 0, true);
    rc |= ReportLimit("stack size", RLIMIT_STACK, 1, kStackMinimum, true);
    rc |= ReportLimit("max open files", RLIMIT_NOFILE, 1, kOpenFilesMinimum, false);
    unsigned long pageKB = static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) / 1024;
    LINTrace3("Page Size: %lu KB\n", pageKB);
    const UxSources *s = UxISources();
    unsigned long shmmax = 0, shmall = 0;
    rc |= procfs_get_ulong(s->shmmax, &shmmax);
    rc |= procfs_get_ulong(s->shmall, &shmall);
    LINTrace3("kernel.shmmax = %lu MB\n", shmmax >> 20);
    // shmall counts pages: 262144 pages of 4 KB are 1048576 KB, shown as 1024 MB.
    LINTrace3("kernel.shmall = %lu MB\n", (shmall * pageKB) >> 10);
    return rc;
}

int LinGetPhysMemMB(int *swapMB, int *tmpfsMB) {
    // Later calls answer from the stored figures, so the warnings and the figures are appended
    // once. A failed call stores nothing, leaves the outs unwritten, and the next call measures
    // again.
    if (memory.physicalMB == 0) {
        struct sysinfo info;
        if (sysinfo(&info) != 0 || info.mem_unit == 0) {
            std::fputs("ERROR: not a Linux 2.4 kernel\n\n", stderr);
            return 0;
        }
        // sysinfo counts in units of mem_unit bytes; the product is formed in 64 bits before the
        // shift to MB.
        int swap = static_cast<int>((static_cast<unsigned long long>(info.totalswap) * info.mem_unit) >> 20);
        if (swap < kSwapWarnMB)
            LINTrace1("Warning: Swap space is configured quite small with %d MB.\n"
                      " It should be configured with at least 20 GB on 64 bit systems.\n"
                      " See the installation guide of the system for the recommended sizes.\n\n",
                      swap);
        struct statfs shm;
        // statfs also succeeds on a plain directory of another file system, hence the check of the
        // type.
        if (statfs(UxISources()->shmDir, &shm) != 0 || static_cast<long>(shm.f_type) != kTmpfsMagic) {
            std::fputs("ERROR: TMPFS not mounted on /dev/shm\n\n", stderr);
            return 0;
        }
        // Block size in KB times blocks in 1024s gives MB: 4096-byte blocks, 2097152 of them, make
        // 4 * 2048 = 8192, which just meets the minimum.
        int tmpfs = static_cast<int>((static_cast<unsigned long long>(shm.f_bsize) / 1024) * (shm.f_blocks / 1024));
        if (tmpfs < kTmpfsMinimumMB)
            LINTrace1("Warning: tmpfs at /dev/shm is configured quite small with %d MB!\n Minimum value is %d MB.\n"
                      " Recommended size is 75 %% of RAM + swap.\n\n",
                      tmpfs, kTmpfsMinimumMB);
        memory = {static_cast<int>((static_cast<unsigned long long>(info.totalram) * info.mem_unit) >> 20), swap,
                  tmpfs};
        LINTrace2(memory.physicalMB, memory.swapMB, memory.tmpfsMB);
    }
    if (swapMB != nullptr)
        *swapMB = memory.swapMB;
    if (tmpfsMB != nullptr)
        *tmpfsMB = memory.tmpfsMB;
    return memory.physicalMB;
}

// Makes the next LinGetPhysMemMB measure afresh, which also appends its warnings and figures
// again.
void UxIForgetMemory() { memory = {0, 0, 0}; }

// On failure *value keeps what the caller put there, so callers set it beforehand.
int procfs_get_ulong(const char *path, unsigned long *value) {
    FILE *file = std::fopen(path, "r");
    if (file == nullptr)
        return -1;
    int got = std::fscanf(file, "%lu", value);
    std::fclose(file);
    return got == 1 ? 0 : -2;
}

int RlimitSetParam(const char *name, const char *value) { return CoreParameter(name, value, true); }

int RlimitTestParam(const char *name, const char *value) { return CoreParameter(name, value, false); }

// Formats twice, first to measure and then to write, so the first pass works on a copy of args;
// the second uses up the caller's. No argument may point into *buffer, which realloc may move.
int vsprintf_append_U(char **buffer, const char *format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return -1;
    size_t old = *buffer != nullptr ? std::strlen(*buffer) : 0;
    // The result goes to a separate pointer, so the old text stays valid and owned by the caller
    // when realloc fails.
    char *grown = static_cast<char *>(std::realloc(*buffer, old + static_cast<size_t>(length) + 1));
    if (grown == nullptr)
        return -1;
    // Zeroing the new tail keeps the text terminated at its old end should the second formatting
    // fail before writing.
    std::memset(grown + old, 0, static_cast<size_t>(length) + 1);
    std::vsnprintf(grown + old, static_cast<size_t>(length) + 1, format, args);
    *buffer = grown;
    return length;
}

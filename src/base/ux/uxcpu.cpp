// uxcpu.cpp - CPU facts (cores, sockets, usable cores, model, hypervisor)
// from sysconf, /proc/cpuinfo, CPUID and a hypervisor's guest library, and
// binding the process to CPUs.
#include <cpuid.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ux/ux_internal.h"
#include "base/ux/uxport.h"

namespace {

// One bit per CPU: CPU n sits in byte n / 8 at bit n % 8, so CPU 10 is bit 2 of byte 1.
// UsableCores tests the bits by hand and SetCPUAffinity sets them through CPU_SET_S, so both masks
// need this size.
constexpr size_t kMaskBytes = UX_MAX_CPUS / 8;
// A longer line reaches the readers in pieces, and a later piece without a colon is skipped by
// ParseProcfs.
constexpr size_t kLineMax = 1024;
constexpr unsigned kHypervisorBit = 1u << 31;
constexpr unsigned kHypervisorLeaf = 0x40000000;
constexpr unsigned kHypervisorLeafMax = 0x4000FFFF;
constexpr unsigned kSecondSignatureLeaf = 0x40000100;
constexpr const char *kGuestLibrary = "libvmGuestLib.so";

void SystemCpuid(unsigned leaf, unsigned regs[4]) { __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]); }

int SystemAffinity(unsigned char *mask, size_t bytes) {
    return sched_getaffinity(0, bytes, reinterpret_cast<cpu_set_t *>(mask));
}

// Called by number, with flags 0. A kernel that lacks the call makes it return -1, and
// QorClosefrom then goes on to the descriptor listing.
int SystemCloseRange(unsigned first, unsigned last) {
    return static_cast<int>(syscall(SYS_close_range, first, last, 0));
}

// One table for the whole process. UxISources hands out its address, so a changed entry takes
// effect at the next read, here and in uxfile.cpp. The fd path must keep exactly one %d, which
// QorClosefrom's listing fills with the process number.
UxSources sources = {"/proc/cpuinfo",           "/dev/shm/",   "/proc/sys/kernel/shmmax",
                     "/proc/sys/kernel/shmall", SystemCpuid,   SystemAffinity,
                     SystemCloseRange,          "/proc/%d/fd", "/proc/sys/fs/lease-break-time"};

// The 12-character vendor signature in EBX, ECX, EDX of a leaf.
void Signature(unsigned leaf, char text[13]) {
    unsigned regs[4] = {};
    sources.cpuid(leaf, regs);
    // regs[0] (EAX) holds the highest leaf rather than text, so the copy starts at regs[1].
    std::memcpy(text, &regs[1], 4);
    std::memcpy(text + 4, &regs[2], 4);
    std::memcpy(text + 8, &regs[3], 4);
    text[12] = '\0';
}

// The KVM signature has nine letters padded with zero bytes, hence the shorter comparison. The
// result is a literal that must not be freed, or null for a signature not listed here.
const char *NameOf(const char *signature) {
    if (std::strncmp(signature, "KVMKVMKVM", 9) == 0)
        return "KVM";
    if (std::strncmp(signature, "XenVMMXenVMM", 12) == 0)
        return "Xen";
    if (std::strncmp(signature, "VMwareVMware", 12) == 0)
        return "VMware";
    return nullptr;
}

struct ThreadRecord {
    unsigned physicalId;
    unsigned coreId;
    unsigned processor;
};

// Puts threads of one core side by side, and cores of one socket too, because the socket is the
// first key. Distinct compares neighbours only and would count too many on unsorted records.
bool ByCore(const ThreadRecord &a, const ThreadRecord &b) {
    return a.physicalId != b.physicalId ? a.physicalId < b.physicalId : a.coreId < b.coreId;
}

// 1 + the adjacent pairs of sorted records that differ in what `differ`
// compares (1 for fewer than two records).
template <typename Differ> int Distinct(const ThreadRecord *records, size_t count, Differ differ) {
    int n = 1;
    for (size_t i = 1; i < count; ++i)
        n += differ(records[i - 1], records[i]) ? 1 : 0;
    return n;
}

// Core ids may repeat from socket to socket, so a core is known only by the pair. Sorted records
// (0,0) (0,0) (0,1) (1,0) give three cores and two sockets.
bool DifferentCore(const ThreadRecord &a, const ThreadRecord &b) {
    return a.physicalId != b.physicalId || a.coreId != b.coreId;
}

bool DifferentSocket(const ThreadRecord &a, const ThreadRecord &b) { return a.physicalId != b.physicalId; }

// Splits "key : value" with blanks and tabs trimmed; false without ":".
bool ParseProcfs(char *line, char **key, char **value) {
    // The first colon splits the line, so a value may contain more of them. Key and value point
    // into the caller's line and are overwritten by its next fgets, which is why a kept value has
    // to be duplicated.
    char *colon = std::strchr(line, ':');
    if (colon == nullptr)
        return false;
    *colon = '\0';
    char *end = colon;
    while (end > line && (end[-1] == ' ' || end[-1] == '\t'))
        *--end = '\0';
    char *v = colon + 1;
    while (*v == ' ' || *v == '\t')
        ++v;
    char *vEnd = v + std::strlen(v);
    while (vEnd > v && std::strchr(" \t\n\r", vEnd[-1]) != nullptr)
        *--vEnd = '\0';
    *key = line;
    *value = v;
    return true;
}

size_t CountProcessors(FILE *file) {
    char line[kLineMax];
    size_t count = 0;
    char *key, *value;
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (ParseProcfs(line, &key, &value) && std::strcmp(key, "processor") == 0)
            ++count;
    return count;
}

// Fills the records from the file; the first model name replaces *model.
size_t ReadRecords(FILE *file, ThreadRecord *records, size_t capacity, char **model) {
    char line[kLineMax];
    size_t count = 0;
    char *key, *value;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (!ParseProcfs(line, &key, &value))
            continue;
        if (std::strcmp(key, "processor") == 0) {
            // The file is read a second time, and CPUs may have come online since the count; the
            // extra ones are left out rather than written past the array.
            if (count == capacity)
                break;
            // Until a "physical id" line says otherwise, the record's own index serves as its
            // socket. On a machine that prints no such lines, four processors therefore count as
            // four sockets and four cores instead of collapsing into one.
            records[count] = {static_cast<unsigned>(count), 0, static_cast<unsigned>(std::strtoul(value, nullptr, 10))};
            ++count;
        } else if (count == 0) {
            continue; // lines before the first processor
        } else if (std::strcmp(key, "model name") == 0 && count == 1) {
            std::free(*model);
            *model = strdup(value);
        } else if (std::strcmp(key, "physical id") == 0) {
            records[count - 1].physicalId = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (std::strcmp(key, "core id") == 0) {
            records[count - 1].coreId = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        }
    }
    return count;
}

// Usable cores among the records the process's CPU mask allows; 0 when the
// mask cannot be read or allows none of them.
int UsableCores(const ThreadRecord *records, size_t count) {
    unsigned char mask[kMaskBytes] = {};
    if (sources.affinity(mask, sizeof mask) != 0)
        return 0;
    // The extra element keeps the request above zero bytes, for which malloc may return null and
    // look like a failure.
    ThreadRecord *kept = static_cast<ThreadRecord *>(std::malloc(sizeof(ThreadRecord) * (count + 1)));
    if (kept == nullptr)
        return 0;
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned p = records[i].processor;
        if (p < UX_MAX_CPUS && (mask[p / 8] >> (p % 8)) & 1)
            kept[n++] = records[i];
    }
    // The filter keeps the sorted order that Distinct relies on. The check for n is needed because
    // Distinct returns 1 even for no records.
    int usable = n > 0 ? Distinct(kept, n, DifferentCore) : 0;
    std::free(kept);
    return usable;
}

typedef int (*GuestOpen)(void **handle);
typedef int (*GuestUse)(void *handle);
typedef int (*GuestMhz)(void *handle, unsigned *mhz);

// The CPU limit and host processor speed from the guest library, when it is
// there and answers; false otherwise.  Loaded with dlopen itself: most
// machines lack the library, and that is no error to trace or to record in
// the caller's error information, as the loader of base/dl would.
bool GuestCpuFigures(unsigned *limit, unsigned *speed) {
    void *library = dlopen(kGuestLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    void *fn[5] = {};
    const char *names[5] = {"VMGuestLib_OpenHandle", "VMGuestLib_CloseHandle", "VMGuestLib_UpdateInfo",
                            "VMGuestLib_GetCpuLimitMHz", "VMGuestLib_GetHostProcessorSpeed"};
    bool complete = true;
    // Stops at the first missing function. No function is called unless all five were found, so a
    // null pointer is never used.
    for (int i = 0; i < 5 && complete; ++i)
        complete = (fn[i] = dlsym(library, names[i])) != nullptr;
    bool answered = false;
    void *handle = nullptr;
    if (complete && reinterpret_cast<GuestOpen>(fn[0])(&handle) == 0) {
        // The update has to come first, since the two queries read the figures it fetched. Zero
        // means success for each call, and the first failure skips the rest.
        answered = reinterpret_cast<GuestUse>(fn[2])(handle) == 0 &&
                   reinterpret_cast<GuestMhz>(fn[3])(handle, limit) == 0 &&
                   reinterpret_cast<GuestMhz>(fn[4])(handle, speed) == 0;
        // Runs whether or not the figures were read, and before dlclose, which may unmap the
        // function being called.
        reinterpret_cast<GuestUse>(fn[1])(handle);
    }
    dlclose(library);
    return answered;
}

// The model and system texts are on the heap and pass to GetCPUInfo's caller or are freed by
// GiveText. The hypervisor and error texts point to literals and are never freed.
struct CpuFacts {
    int cores = 0;
    int usable = 0;
    double usableScaled = 0;
    int sockets = 0;
    char *model = nullptr;
    char *system = nullptr;
    const char *hypervisor = nullptr;
    const char *error = "";
};

char *SystemText() {
    struct utsname names;
    if (uname(&names) != 0)
        return strdup("Linux");
    // The 3 covers two blanks and the terminator: "Linux", "6.1.0" and "x86_64" need 5 + 5 + 6 + 3
    // = 19 bytes.
    size_t size = std::strlen(names.sysname) + std::strlen(names.release) + std::strlen(names.machine) + 3;
    char *text = static_cast<char *>(std::malloc(size));
    if (text != nullptr)
        std::snprintf(text, size, "%s %s %s", names.sysname, names.release, names.machine);
    return text;
}

// Sets the two heap texts before any step that can fail, so GetCPUInfo can hand them over or free
// them on either result. Each false return has set an error text first.
bool Gather(CpuFacts *f) {
    f->system = SystemText();
    f->model = strdup("x86_64");
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Under Xen the online count stands for both cores and usable cores, and /proc/cpuinfo is not
    // read: the socket count stays 0 and the model stays "x86_64".
    if (std::strcmp(GetVirtInfoFromCPUID(), "Xen") == 0) {
        f->cores = f->usable = static_cast<int>(online);
        f->usableScaled = static_cast<double>(online);
        f->hypervisor = "Xen";
        return true;
    }
    FILE *file = std::fopen(sources.cpuinfo, "r");
    if (file == nullptr) {
        f->error = "fopen /proc/cpuinfo failed";
        return false;
    }
    size_t capacity = CountProcessors(file);
    std::fclose(file);
    ThreadRecord *records = static_cast<ThreadRecord *>(std::malloc(sizeof(ThreadRecord) * (capacity + 1)));
    if (records == nullptr) {
        f->error = "malloc for threads failed";
        return false;
    }
    file = std::fopen(sources.cpuinfo, "r");
    if (file == nullptr) {
        std::free(records);
        f->error = "fopen /proc/cpuinfo failed";
        return false;
    }
    const char *second = GetVirtInfoFromCPUID();
    // Only these two names are taken from CPUID here. "Unknown" is dropped, and "VMware" is
    // reported only once the guest library has answered below.
    if (std::strcmp(second, "KVM") == 0 || std::strcmp(second, "HyperV") == 0)
        f->hypervisor = second;
    size_t count = ReadRecords(file, records, capacity, &f->model);
    std::fclose(file);
    std::sort(records, records + count, ByCore);
    f->cores = Distinct(records, count, DifferentCore);
    f->sockets = Distinct(records, count, DifferentSocket);
    f->usable = f->cores;
    int allowed = UsableCores(records, count);
    // Zero means the mask gave no answer, not that no core is usable, so the full core count
    // stands.
    if (allowed > 0)
        f->usable = allowed;
    f->usableScaled = f->usable;
    std::free(records);

    unsigned limit = 0, speed = 0;
    if (GuestCpuFigures(&limit, &speed) && speed != 0) {
        f->hypervisor = "VMware";
        // Limit over speed is the number of host cores' worth of time granted. With a limit of
        // 4000 MHz, a speed of 2000 MHz, 8 cores and 4 usable, the share is 2 and the scaled
        // figure is 4 * 2 / 8 = 1.0. A share of at least the core count changes nothing.
        double share = static_cast<double>(limit) / speed;
        if (f->cores > share)
            f->usableScaled *= share / f->cores;
    }
    return true;
}

template <typename T> void Give(T *out, T value) {
    if (out != nullptr)
        *out = value;
}

// Hands a heap text to the caller, or frees it when not asked for.
void GiveText(char **out, char *text) {
    if (out != nullptr)
        *out = text;
    else
        std::free(text);
}

} // namespace

UxSources *UxISources() { return &sources; }

// Returns a literal: empty without a hypervisor, "Unknown" for one whose signature is not
// recognised. The hypervisor bit is tested first, because the leaves after it mean something only
// when it is set.
const char *GetVirtInfoFromCPUID() {
    unsigned regs[4] = {};
    sources.cpuid(1, regs);
    if (!(regs[2] & kHypervisorBit))
        return "";
    sources.cpuid(kHypervisorLeaf, regs);
    if (regs[0] < kHypervisorLeaf || regs[0] > kHypervisorLeafMax)
        return "";
    char first[13];
    Signature(kHypervisorLeaf, first);
    // KVM and Xen can present Microsoft's signature to suit Windows guests and then show their own
    // at the second leaf, so that one decides. Without a KVM or Xen signature there, the answer is
    // "HyperV".
    if (std::strncmp(first, "Microsoft Hv", 12) == 0) {
        char second[13];
        Signature(kSecondSignatureLeaf, second);
        const char *name = NameOf(second);
        return name != nullptr && std::strcmp(name, "VMware") != 0 ? name : "HyperV";
    }
    const char *name = NameOf(first);
    return name != nullptr ? name : "Unknown";
}

// Any out pointer may be null. On failure the figures and `done` are left untouched, while
// `started`, the error text, model and system are still given and the hypervisor is set to null.
// The caller owns the model, system and hypervisor texts, but not the error text.
int GetCPUInfo(int *started, int *cores, int *coresUsable, double *coresUsableScaled, int *done, const char **errorText,
               char **model, char **system, char **hypervisor, int *sockets) {
    Give(started, 1);
    CpuFacts f;
    bool ok = Gather(&f);
    if (ok) {
        Give(cores, f.cores);
        Give(coresUsable, f.usable);
        Give(coresUsableScaled, f.usableScaled);
        Give(done, 1);
        Give(sockets, f.sockets);
    }
    Give(errorText, f.error);
    GiveText(model, f.model);
    GiveText(system, f.system);
    GiveText(hypervisor, ok ? strdup(f.hypervisor != nullptr ? f.hypervisor : "") : nullptr);
    return ok ? 1 : 0;
}

// Takes CPU numbers separated by blanks and returns 1 only when the kernel accepts the mask. "0 2
// 5" sets bits 0, 2 and 5, making the first byte 0x25.
int SetCPUAffinity(const char *cpus) {
    if (cpus == nullptr)
        return 0;
    unsigned char mask[kMaskBytes] = {};
    cpu_set_t *set = reinterpret_cast<cpu_set_t *>(mask);
    int named = 0;
    for (const char *p = cpus; *p != '\0';) {
        while (*p == ' ')
            ++p;
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            unsigned long cpu = std::strtoul(p, nullptr, 10);
            if (cpu < UX_MAX_CPUS + 1)
                ++named;
            if (cpu < UX_MAX_CPUS)
                CPU_SET_S(cpu, sizeof mask, set);
        }
        // Skips the rest of the word, whatever it holds: "3,4 6" selects CPUs 3 and 6, and a word
        // that does not begin with a digit selects none.
        while (*p != '\0' && *p != ' ')
            ++p;
    }
    // A list that names no CPU returns before the kernel is asked, leaving the current binding as
    // it was.
    if (named == 0)
        return 0;
    return sched_setaffinity(0, sizeof mask, set) == 0 ? 1 : 0;
}

// ux_internal.h - where the platform helpers read the machine, replaceable
// so that tests can feed fixture texts and register values.
#ifndef BASE_UX_UX_INTERNAL_H
#define BASE_UX_UX_INTERNAL_H

#include <cstddef>

// Registers eax, ebx, ecx, edx of CPUID for a leaf.
typedef void (*UxCpuidFunc)(unsigned leaf, unsigned regs[4]);
// The process's CPU mask (UX_MAX_CPUS bits): 0 on success.
typedef int (*UxAffinityFunc)(unsigned char *mask, size_t bytes);
// The close_range system call: 0 on success.
typedef int (*UxCloseRangeFunc)(unsigned first, unsigned last);

struct UxSources {
    const char *cpuinfo; // "/proc/cpuinfo"
    const char *shmDir;  // "/dev/shm/"
    const char *shmmax;  // "/proc/sys/kernel/shmmax"
    const char *shmall;  // "/proc/sys/kernel/shmall"
    UxCpuidFunc cpuid;
    UxAffinityFunc affinity;
    UxCloseRangeFunc closeRange;
    const char *fdDirFormat;    // "/proc/%d/fd" with the process id
    const char *leaseBreakTime; // "/proc/sys/fs/lease-break-time"
};

// The sources in use; tests replace fields and restore them.
UxSources *UxISources();
// The hypervisor named by CPUID: "Xen", "KVM", "VMware", "HyperV",
// "Unknown", or "" for none.
const char *GetVirtInfoFromCPUID();
// Forgets the cached memory figures.
void UxIForgetMemory();

#endif

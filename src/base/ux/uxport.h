// uxport.h - Linux platform helpers that other libraries call instead of
// reaching into the system themselves: CPU facts and binding, a report of
// resource limits and memory settings in three text buffers, the core-file
// size limit, profiling set-up and formatted appending to a growing buffer.
// The file helpers are in base/ux/uxfile.h.
#ifndef BASE_UX_UXPORT_H
#define BASE_UX_UXPORT_H

#include <cstdarg>
#include <sys/types.h>

constexpr int UX_MAX_CPUS = 4096; // bits of the affinity mask

// CPU facts; every out may be null.  Returns 1, or 0 with an error text.
// model, system and hypervisor are heap texts the caller frees.
int GetCPUInfo(int *started, int *cores, int *coresUsable, double *coresUsableScaled, int *done, const char **errorText,
               char **model, char **system, char **hypervisor, int *sockets);
// Binds the process to the CPUs named in the blank-separated text: 1, or 0.
int SetCPUAffinity(const char *cpus);

// Resource-limit report: warnings into buffer 1, memory figures into 2,
// limits and settings into 3.  0, or non-zero when a query failed.
int LINCheckMemorySettings();
// Hands out the first non-empty buffer (1, 2 or 3; the caller frees the
// text and the buffer becomes empty), or 0 when all are empty.
int LinVARETrace(char **text);
void LINTrace1(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LINTrace3(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LINTrace2(int physicalMB, int swapMB, int tmpfsMB);
// Physical memory in MB (0 on failure); swap and /dev/shm size through the
// outs.  Measured once per process.
int LinGetPhysMemMB(int *swapMB, int *tmpfsMB);
// One limit's report lines; warn asks for warnings below minimum (bytes, or
// RLIM_INFINITY).  0, or -1 when the limit cannot be read.
int PrintResourceLimit_MB(const char *name, int resource, int warn, unsigned long minimum);
// One unsigned number from a file: 0, -1 (cannot open) or -2 (no number).
int procfs_get_ulong(const char *path, unsigned long *value);

// The core-file size limit ("rdisp/core_file_size": "default", "unlimited"
// or a number of bytes): set, or only test.  0 or -2.
int RlimitSetParam(const char *name, const char *value);
int RlimitTestParam(const char *name, const char *value);

int Lin_libgcc_ok();
void Linux_initialize_gmon();
pid_t fork_Linux(const char *suffix);

// Appends formatted text to a heap buffer (null: a new one); the count
// formatted, or -1 when the buffer cannot grow (it is then unchanged).
int vsprintf_append_U(char **buffer, const char *format, va_list args);
void UxportDummy();

#endif

// uxport.h - Linux platform helpers that other libraries call instead of
// reaching into the system themselves: CPU facts and binding, a report of
// resource limits and memory settings in three text buffers, the core-file
// size limit, profiling set-up, unique temporary files, closing descriptors,
// whether two status records are of one file, files opened safely for
// writing and for reading and past other processes' leases, and formatted
// appending to a growing buffer.
#ifndef BASE_UX_UXPORT_H
#define BASE_UX_UXPORT_H

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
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

// A new file from a template whose six X stand before a suffix of the given
// length: its descriptor, or -1 with errno.
int QOR_mkstemps(char *pathTemplate, int suffixLength);
int QOR_mkstempsR(char *pathTemplate, int suffixLength);
// Closes every open descriptor from lowest on.
void QorClosefrom(int lowest);
// Closes fd (none where it is negative) keeping errno, so that a message
// quotes the failure before it.
void QorCloseKeepingErrno(int fd);
// Whether two status records (struct stat or stat64) are of one file: the
// same device and inode.
template <class Status> bool QorSameFile(const Status &a, const Status &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
// Opens path for writing only as a regular file of one name: never through
// a symbolic link, and without waiting on a FIFO or device put in its place.
// Without append the file is written whole.  Where no one but the user (and
// root) can change what the name holds (the user's own file in a directory
// of the user's or root's that no other user may write, or a sticky one),
// the file is emptied where it stands, keeping mode, owner and access list;
// one the user may not write is refused with the system's reason.
// Elsewhere the file is made anew, exclusively, so that no file linked in
// under the name is ever written: the one there is removed first, and the
// new one gets no more permission than it had.  A missing file is made
// anew with mode within the umask.  With append the file there is written
// at its end, opened non-blocking, checked and made blocking; the name
// must still hold it after the checks.  That narrows, but cannot close,
// the moment in which whoever may write the directory links another file
// in under the name and unlinks it again (where the kernel does not
// protect hard links): append only in a directory that no one else may
// write.  The descriptor, or -1 with errno (ELOOP for a link or a name that
// no longer holds the file opened, EISDIR for a directory, ENXIO for a FIFO
// that no one reads, EMLINK for a file of several names, EINVAL for any
// other kind of file, EEXIST for a name that kept changing, else the
// system's error of the open, the emptying or the removal).
int QorOpenRegularForWriting(const char *path, bool append, mode_t mode);
// Opens path with open(2)'s flags (without O_CREAT), the open itself
// non-blocking, so that it waits neither for a FIFO's peer nor for a lease
// that another process holds on the file (F_SETLEASE): the kernel holds a
// blocking open for the lease's holder up to its lease-break time (45 s by
// default), and no signal ends that wait.  While a lease holds the file
// the open is tried again in short pauses until the lease is given up or
// broken, or until the program's ending (QorEndingSignal).  The
// descriptor is made blocking unless flags ask for O_NONBLOCK; -1 with
// errno (EINTR when the program is ending, else the open's own).  A
// relative path is looked up from the open directory `directory`
// (AT_FDCWD: the working directory).
int QorOpenPastLeases(const char *path, int flags, int directory = AT_FDCWD);
// Opens path for reading only as a regular file (a link is followed),
// without waiting on a FIFO or device put in its place: opened past leases
// (QorOpenPastLeases) and never as the controlling terminal, anything else
// refused.  The descriptor, or -1 with errno (EISDIR for a directory,
// EINVAL for any other kind of file, EINTR when the program is ending).
// A relative path is looked up from `directory` as above.
int QorOpenRegularForReading(const char *path, int directory = AT_FDCWD);
// The same as a stream for reading, or null with errno.
std::FILE *QorOpenRegularStream(const char *path);
// Reads up to size bytes of fd into buffer, a MiB at a time, until the
// end of the file, an error or the program's ending (QorEndingSignal):
// the bytes read, size only when all came.  A file read whole thus ends
// with the run, however large it is.
size_t QorReadUntilEnding(int fd, void *buffer, size_t size);
// Takes the exclusive lock (flock) on fd, waiting in short pauses while
// another holds it, until the program's ending (QorEndingSignal): 0, or -1
// with errno (EINTR when the program is ending, else flock's own, such as
// ENOLCK where the file system has no locks).
int QorLockUntilEnding(int fd);
// The reason text for errno after a failed open of a regular file for
// reading or writing: "not a regular file" for the refusal of another kind
// of file (EINVAL), "a file with other names (a hard link)" for that of a
// file of several names (EMLINK), else the system's text.
const char *QorRegularFileErrorText(int error);

// Appends formatted text to a heap buffer (null: a new one); the count
// formatted, or -1 when the buffer cannot grow (it is then unchanged).
int vsprintf_append_U(char **buffer, const char *format, va_list args);
void UxportDummy();

#endif

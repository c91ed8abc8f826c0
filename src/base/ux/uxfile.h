// uxfile.h - files, safely: files under unique names, closing descriptors,
// whether two status records are of one file, regular files opened for
// writing without following links, opens past other processes' leases,
// regular files opened for reading without waiting on another kind of file,
// reads of a file whole and waits for a file's lock that end with the run,
// the umask, and whether a file is more open than a new one beside it.
#ifndef BASE_UX_UXFILE_H
#define BASE_UX_UXFILE_H

#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/types.h>

// A new file in dir (AT_FDCWD: the working directory) under a name of its
// own: pathTemplate, whose six X before a suffix of suffixLength bytes are
// replaced by letters and digits, opened with flags | O_CREAT | O_EXCL and
// mode; safe from any thread.  Its descriptor, or -1 with errno: EINVAL for
// a template without the six X there, EEXIST where every name tried was
// taken (the template's first byte then NUL), else the open's own error at
// the first try that gives one: a directory that refuses a new name for
// another reason (EACCES, EROFS, ENOSPC) refuses every other name alike.
int QorMakeUniqueAt(int dir, char *pathTemplate, int suffixLength, int flags, mode_t mode);
// Whether name is one that QorMakeUniqueAt makes from pathTemplate and
// suffixLength: the template with six of those letters and digits in
// place of its six X, and nothing more.
bool QorIsUniqueName(const char *name, const char *pathTemplate, int suffixLength);
// QorMakeUniqueAt in the working directory, opened for reading and
// writing, mode 0600; each keeps a sequence of names of its own.
int QOR_mkstemps(char *pathTemplate, int suffixLength);
int QOR_mkstempsR(char *pathTemplate, int suffixLength);
// Closes every open descriptor from lowest on.
void QorClosefrom(int lowest);
// Closes fd (none where it is negative) keeping errno, so that a message
// quotes the failure before it.
void QorCloseKeepingErrno(int fd);
// A stream of `mode` (fdopen) over fd, which it then owns; null with errno
// where fd is negative (errno as the failed open left it) or the stream
// cannot be made (fd then closed).
std::FILE *QorStreamOnDescriptor(int fd, const char *mode);
// Whether two status records (struct stat or stat64) are of one file: the
// same device and inode.
template <class Status> bool QorSameFile(const Status &a, const Status &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
// Opens path for writing only as a regular file of one name: never through
// a symbolic link, without waiting on a FIFO or device put in its place,
// and past another process's lease as QorOpenPastLeases.  Without append
// the file is written whole.  Where no one but the user (and root) can
// change what the name holds (the user's own file in a directory of the
// user's or root's that no other user may write, or a sticky one), or
// where the user's own file stands in a directory the user may not write,
// the file is emptied where it stands, keeping mode, owner and access
// list.  Elsewhere the file is made anew, exclusively, so that no file
// linked in under the name is ever written: made under a name of its own
// beside it, given exactly the access of the file there (its group, its
// mode and its access list, or no list where it had none; where the user
// may not give it that group, no owning group's permission, and others'
// within what that group had), and then renamed over the name, which
// keeps that file where any of it fails.  Where there is no room for a
// second file (ENOSPC, EDQUOT), the user's own file there is emptied
// where it stands, its access kept, and another user's file is kept and
// refused with that reason; nothing is removed, and a name that changed
// meanwhile is not looked at again.  A file the user may not write is
// refused with the system's reason wherever it stands.
// A missing file is made anew with mode within the umask.  With append
// the file there is written at its end, opened non-blocking, checked and
// made blocking; the name must still hold it after the checks.  That
// narrows, but cannot close, the moment in which whoever may write the
// directory links another file in under the name and unlinks it again
// (where the kernel does not protect hard links): append only in a
// directory that no one else may write.  The descriptor, or -1 with errno
// (ELOOP for a link or a name that no longer holds the file opened, EISDIR
// for a directory, ENXIO for a FIFO that no one reads, EMLINK for a file
// of several names, EINVAL for any other kind of file, EEXIST for a name
// that kept changing, EINTR when the program is ending, else the system's
// error of the open, the emptying, the access or the rename).
int QorOpenRegularForWriting(const char *path, bool append, mode_t mode);
// Opens path with open(2)'s flags (O_CREAT with `mode`), the open itself
// non-blocking, so that it waits neither for a FIFO's peer nor for a lease
// that another process holds on the file (F_SETLEASE): the kernel holds a
// blocking open for the lease's holder up to its lease-break time (45 s by
// default), and no signal ends that wait.  While a lease holds the file
// the open is tried again in pauses that grow to a tenth of a second,
// until the lease is given up or broken, or until the program's ending
// (QorEndingSignal); a holder that takes a lease again at every break
// holds it no longer than the kernel's lease-break time
// (/proc/sys/fs/lease-break-time) and a second from the first break, when
// the open fails with EWOULDBLOCK.  The descriptor is made blocking unless
// flags ask for O_NONBLOCK; -1 with errno (EINTR when the program is
// ending, else the open's own).  A relative path is looked up from the open directory
// `directory` (AT_FDCWD: the working directory).
int QorOpenPastLeases(const char *path, int flags, int directory = AT_FDCWD, mode_t mode = 0);
// Whether a user other than the running one (root aside) may add, remove
// or rename names in the directory that holds path's last name: one of
// another user, or one whose group or others may write (an access list's
// grants show in the group bits).  True where that directory cannot be
// looked at.
bool QorOthersMayChangeNamesBeside(const char *path);
// The process's umask as the kernel reports it (/proc/self/status), read
// without setting it, so that a thread making a file meanwhile keeps it.
// Where /proc cannot be read it is set and put back, which is exact while
// no other thread makes files.
mode_t QorProcessUmask();
// Whether the file open as fd is open to the users other than its owner
// no further than a file this process made beside path's last name would
// be (QorNoMoreOpenThan): one of mode 0666 as the kernel makes it there
// (QorNewFileAccess: under the directory's default access list where it
// has one that can be read, else less the umask), whose group is the
// directory's where that is set-group-ID, else the process's effective
// group.  False where the directory cannot be looked at.
bool QorNoMoreOpenThanNewFileBeside(int fd, const char *path);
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
// Takes the exclusive lock (flock) on fd, waiting in pauses as above while
// another holds it, until the program's ending (QorEndingSignal): 0, or -1
// with errno (EINTR when the program is ending, else flock's own, such as
// ENOLCK where the file system has no locks).
int QorLockUntilEnding(int fd);
// Gives the file open as fd the length `length` (ftruncate), with no call
// where it has that length already, so that a failure means the file
// keeps another length: 0, or -1 with errno.
int QorTruncateTo(int fd, off_t length);
// The reason text for errno after a failed open of a regular file for
// reading or writing: "not a regular file" for the refusal of another kind
// of file (EINVAL), "a file with other names (a hard link)" for that of a
// file of several names (EMLINK), else the system's text.
const char *QorRegularFileErrorText(int error);

#endif

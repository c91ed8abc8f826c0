// The place of an open file, for a later step of the run that holds no
// descriptor of the file's directory: the directory that holds the file's
// name and the name's last component, with the file and the directory each
// known by device and inode.
//
// The place is the kernel's path of a descriptor of the file
// (/proc/self/fd), or for a file just made, of the directory it was made
// in with the name it was made by: it leads through a symbolic link to the
// file itself and does not depend on the current directory.  A later step asks the kernel
// again through a descriptor of the file, whose path follows renames of the
// directories above, and trusts only a directory of the recorded identity:
// a file moved to another directory or another name is no longer in its
// place.  Where /proc tells nothing, the name as opened stands in, from the
// directory current at each step.
#pragma once
#include <sys/types.h>

#include <string>

struct CFilePlace {
    std::string directory; // its path; empty when nothing was recorded
    std::string leaf;      // the name in it
    dev_t directoryDevice = 0;
    ino_t directoryInode = 0;
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    // Why the kernel gave no path, where the name stands in (0: it gave
    // one).  A directory of a relative name is out of reach once the
    // working directory changed, and a later step says so with this reason.
    int pathError = 0;
};

// The place of the file open as fd, which was opened by `name`; an empty
// place when neither the kernel's path nor the name leads to a directory.
CFilePlace FilePlaceOf(int fd, const std::string &name);
// The place of the file open as fd that was just made under leaf in the
// directory open as dir (a descriptor of `directory`, the directory part of
// the name it was made by): where it was made, whatever took it elsewhere
// since; the kernel's path of dir, or `directory` where it gives none.
CFilePlace FilePlaceIn(int dir, const std::string &directory, const std::string &leaf, int fd);

// What became of the removal of a file from its place.
enum class PlaceRemoval {
    Removed,   // its name there is removed, or no name holds the file
    OtherFile, // another file stands under the file's name
    Moved,     // the file has a name elsewhere, and its place is not found
    Failed,    // the removal failed, or nothing stands under the name (errno)
};

// Removes the file's name from its place when the name still holds the
// file.  fd: a descriptor of the file, which finds the directory after a
// rename and tells whether any name still holds the file; -1 for none.
// The directory is looked for where the kernel now puts the file, then
// where it was recorded.
PlaceRemoval RemoveFromPlace(const CFilePlace &place, int fd);

// Opens the file at its place for writing, never through a symbolic link
// nor waiting on a FIFO: the descriptor (non-blocking, close-on-exec), or
// -1 with errno (ENOENT when the place no longer holds the file).
int OpenAtPlace(const CFilePlace &place);

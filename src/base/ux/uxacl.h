// uxacl.h - what a file's access list lets the users other than its owner
// do: the owning group's permission and whether any other user may write,
// each as the list's mask bounds it.
//
// The list is read from an open descriptor (a path descriptor as well), in
// the kernel's form of "system.posix_acl_access".  Where a file has a list
// with named users or groups, the mode's group bits show the list's mask,
// not the owning group's entry: the entry counts only under the mask.
#ifndef BASE_UX_UXACL_H
#define BASE_UX_UXACL_H

#include <sys/types.h>

// The owning group's permission of the file open as fd, as mode bits of the
// group (S_IRWXG at most): its list's group entry under the list's mask,
// or the mode's group bits where it has no list.  -1 with errno where the
// status or the list cannot be read.
int QorOwningGroupPermission(int fd);
// Whether a user other than the owner of the file open as fd may write it:
// others by the mode; the owning group, a named user or a named group by
// the list, under its mask (by the mode's group bits where it has no
// list).  True where the status or the list cannot be read.
bool QorOthersMayWriteFile(int fd);

#endif

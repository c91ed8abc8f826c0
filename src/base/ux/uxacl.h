// uxacl.h - what a file's access list lets the users other than its owner
// do: the owning group's permission, whether any other user may write, and
// whether it grants them no more than a newly made file would, each as the
// list's mask bounds it.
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
// Whether the file open as fd is open to the users other than its owner
// no further than a file newly made with the permission bits `mode` and
// the owning group `group` (and no list) would be: its group is `group`,
// its owning group's permission (under the mask) and others' bits are
// within mode's, and no named user but the owner, nor any named group,
// is granted more under the mask than mode gives that user (others' bits)
// or group (the group bits for `group`, else others' bits).  False where
// the status or the list cannot be read.
bool QorNoMoreOpenThan(int fd, mode_t mode, gid_t group);

#endif

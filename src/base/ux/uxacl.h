// uxacl.h - a file's access list: read from its descriptor, given whole to
// a file made in its place, and what it lets the users other than the
// file's owner do (whether any other user may write, and whether it grants
// them no more than a newly made file would, each as the list's mask
// bounds it).
//
// The list is read from an open descriptor (a path descriptor as well), in
// the kernel's form of "system.posix_acl_access".  Where a file has a list
// with named users or groups, the mode's group bits show the list's mask,
// not the owning group's entry: the entry counts only under the mask.
#ifndef BASE_UX_UXACL_H
#define BASE_UX_UXACL_H

#include <sys/types.h>

#include <vector>

// An access list in the kernel's form; empty for a file that has none.
using QorAccessList = std::vector<unsigned char>;

// Reads the access list of the file open as fd into `list` (empty where
// the file has none, or its file system keeps none).  False with errno
// where it cannot be read.
bool QorReadAccessList(int fd, QorAccessList &list);
// `list` with its owning group's entry granting nothing.
void QorDenyOwningGroup(QorAccessList &list);
// Gives the file open as fd for writing, the caller's own, exactly the
// access of a file with `list` and the permission bits of `mode`: the
// list's bytes where it has one (the mode's bits then follow the list),
// else no list at all (not the one it took from its directory's default
// list, removed before the mode is set, which would widen it) and `mode`.
// False with errno where that cannot be done; the file then keeps no more
// access than it had.
bool QorGiveAccess(int fd, const QorAccessList &list, mode_t mode);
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

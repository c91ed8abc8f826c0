// uxacl.h - a file's access list: read from its descriptor, given whole to
// a file made in its place, the access a file made in a directory gets
// (its default list), and what a list lets the users other than the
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
// A file's access: its access list (empty for none), its permission bits
// and its owning group.
struct QorFileAccess {
    QorAccessList list;
    mode_t mode = 0;
    gid_t group = 0;
};
// `access` for a file that cannot have its owning group: that group's
// entry (or bits) granting nothing, and others granted no more than that
// group was, so that its members, who then count as others, gain nothing.
void QorWithoutOwningGroup(QorFileAccess &access);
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
// The access of a file this process newly makes with the permission bits
// `mode` in the directory open as dir (a path descriptor as well), as the
// kernel gives it: where the directory has a default access list, that
// list under `mode` (the umask then not counted), else no list and `mode`
// less `umask`; the directory's group where it is set-group-ID, else the
// process's effective group; a default list that cannot be read counts
// as none.  False with errno where the directory's status cannot be read.
bool QorNewFileAccess(int dir, mode_t mode, mode_t umask, QorFileAccess &made);
// Whether the file open as fd is open to the users other than its owner
// no further than a file of the access `model` would be: its group is the
// model's, and others, its owning group, and each user and group that
// either names are granted no more (under the mask) than by the model.  A
// user or group that a file does not name is granted others' permission
// there, or the owning group's for that group; an entry naming the owner
// grants nobody else anything.  False where the status or the list cannot
// be read.
bool QorNoMoreOpenThan(int fd, const QorFileAccess &model);

#endif

// uxacl.cpp - a file's access list read from its descriptor: the owning
// group's permission and the other users' write, under the mask.
#include "base/ux/uxacl.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

#include "base/ux/uxpath.h"

namespace {

// The kernel's form: a 4-byte version, then per entry a 2-byte tag, a
// 2-byte permission (rwx as 4, 2, 1) and a 4-byte id, little-endian.
enum ListLayout : std::size_t { kHeaderBytes = 4, kEntryBytes = 8 };
enum EntryTag : unsigned { kNamedUserTag = 0x02, kOwningGroupTag = 0x04, kNamedGroupTag = 0x08, kMaskTag = 0x10 };
enum Permission : unsigned { kWrite = 02, kAll = 07 };
// Where a mode keeps its group's rwx.
constexpr int kGroupShift = 3;

// The group class of a file: its owning group's permission and the union
// of its named users' and groups' (rwx as 0-7), before the mask.
struct GroupClass {
    unsigned owningGroup = 0;
    unsigned named = 0;
    unsigned mask = kAll; // a list without a mask grants its entries whole
};

// The list's length, read into `list`; 0 where the file has none (or the
// file system keeps none), -1 with errno where it cannot be read.  A path
// descriptor has no attributes of its own to read: the kernel's name of it
// leads to the file.
ssize_t ReadList(int fd, unsigned char *list, std::size_t size) {
    ssize_t length = fgetxattr(fd, "system.posix_acl_access", list, size);
    if (length < 0 && errno == EBADF) {
        length = getxattr(QorDescriptorLink(fd).c_str(), "system.posix_acl_access", list, size);
    }
    if (length < 0 && (errno == ENODATA || errno == EOPNOTSUPP))
        return 0;
    return length;
}

// The group class of the file open as fd of status st: false with errno
// where the list cannot be read.
bool ReadGroupClass(int fd, const struct stat &st, GroupClass &found) {
    unsigned char list[4096];
    const ssize_t length = ReadList(fd, list, sizeof list);
    if (length < 0)
        return false;
    found = GroupClass{};
    if (length == 0) {
        found.owningGroup = (st.st_mode & S_IRWXG) >> kGroupShift;
        return true;
    }
    for (std::size_t at = kHeaderBytes; at + kEntryBytes <= static_cast<std::size_t>(length); at += kEntryBytes) {
        const unsigned tag = list[at] | list[at + 1] << 8;
        const unsigned permission = list[at + 2] & kAll;
        if (tag == kOwningGroupTag)
            found.owningGroup = permission;
        else if (tag == kNamedUserTag || tag == kNamedGroupTag)
            found.named |= permission;
        else if (tag == kMaskTag)
            found.mask = permission;
    }
    return true;
}

} // namespace

int QorOwningGroupPermission(int fd) {
    struct stat st {};
    GroupClass found;
    if (fstat(fd, &st) != 0 || !ReadGroupClass(fd, st, found))
        return -1;
    return static_cast<int>((found.owningGroup & found.mask) << kGroupShift);
}

bool QorOthersMayWriteFile(int fd) {
    struct stat st {};
    GroupClass found;
    if (fstat(fd, &st) != 0 || !ReadGroupClass(fd, st, found))
        return true;
    return (st.st_mode & S_IWOTH) != 0 || ((found.owningGroup | found.named) & found.mask & kWrite) != 0;
}

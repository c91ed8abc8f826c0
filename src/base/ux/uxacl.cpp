// uxacl.cpp - a file's access list read from its descriptor, given to
// another file, and the other users' write under its mask.
#include "base/ux/uxacl.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

#include "base/ux/uxpath.h"

namespace {

constexpr const char kAccessListName[] = "system.posix_acl_access";
// The kernel's form: a 4-byte version, then per entry a 2-byte tag, a
// 2-byte permission (rwx as 4, 2, 1) and a 4-byte id, little-endian.
enum ListLayout : std::size_t { kHeaderBytes = 4, kEntryBytes = 8, kTagBytes = 2, kPermissionBytes = 2 };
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

// Whether errno says that the file has no list: none set, or a file
// system that keeps none.
bool NoListThere() { return errno == ENODATA || errno == EOPNOTSUPP; }

// The list's bytes into buffer (its length with size 0), as getxattr.  A
// path descriptor has no attributes of its own to read: the kernel's name
// of it leads to the file.
ssize_t GetList(int fd, void *buffer, std::size_t size) {
    ssize_t length = fgetxattr(fd, kAccessListName, buffer, size);
    if (length < 0 && errno == EBADF)
        length = getxattr(QorDescriptorLink(fd).c_str(), kAccessListName, buffer, size);
    return length;
}

unsigned EntryTagAt(const QorAccessList &list, std::size_t at) { return list[at] | list[at + 1] << 8; }

// The group class of the file open as fd of status st: false with errno
// where the list cannot be read.
bool ReadGroupClass(int fd, const struct stat &st, GroupClass &found) {
    QorAccessList list;
    if (!QorReadAccessList(fd, list))
        return false;
    found = GroupClass{};
    if (list.empty()) {
        found.owningGroup = (st.st_mode & S_IRWXG) >> kGroupShift;
        return true;
    }
    for (std::size_t at = kHeaderBytes; at + kEntryBytes <= list.size(); at += kEntryBytes) {
        const unsigned tag = EntryTagAt(list, at);
        const unsigned permission = list[at + kTagBytes] & kAll;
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

bool QorReadAccessList(int fd, QorAccessList &list) {
    list.clear();
    for (;;) {
        const ssize_t size = GetList(fd, nullptr, 0);
        if (size < 0)
            return NoListThere();
        list.resize(static_cast<std::size_t>(size));
        const ssize_t length = GetList(fd, list.data(), list.size());
        if (length >= 0) {
            list.resize(static_cast<std::size_t>(length));
            return true;
        }
        list.clear();
        // A list that grew since its length was asked is asked again.
        if (errno != ERANGE)
            return NoListThere();
    }
}

void QorDenyOwningGroup(QorAccessList &list) {
    for (std::size_t at = kHeaderBytes; at + kEntryBytes <= list.size(); at += kEntryBytes)
        if (EntryTagAt(list, at) == kOwningGroupTag)
            for (std::size_t byte = 0; byte < kPermissionBytes; ++byte)
                list[at + kTagBytes + byte] = 0;
}

bool QorGiveAccess(int fd, const QorAccessList &list, mode_t mode) {
    if (!list.empty())
        return fsetxattr(fd, kAccessListName, list.data(), list.size(), 0) == 0;
    if (fremovexattr(fd, kAccessListName) != 0 && !NoListThere())
        return false;
    return fchmod(fd, mode & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
}

bool QorOthersMayWriteFile(int fd) {
    struct stat st {};
    GroupClass found;
    if (fstat(fd, &st) != 0 || !ReadGroupClass(fd, st, found))
        return true;
    return (st.st_mode & S_IWOTH) != 0 || ((found.owningGroup | found.named) & found.mask & kWrite) != 0;
}

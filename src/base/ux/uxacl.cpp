// uxacl.cpp - a file's access list read from its descriptor and given to
// another file; the other users' write under its mask, and the file's
// access against a newly made file's.
#include "base/ux/uxacl.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <vector>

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

// One entry of a list: its tag, permission (rwx as 0-7) and id.
struct ListEntry {
    unsigned tag;
    unsigned permission;
    unsigned id;
};

// A file's status and the entries of its list (none where it has none).
struct FileAccess {
    struct stat status {};
    std::vector<ListEntry> entries;
};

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

// The little-endian number of `count` bytes at `bytes`.
unsigned LittleEndian(const unsigned char *bytes, int count) {
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// The status and list of the file open as fd: false with errno where
// either cannot be read.
bool ReadAccess(int fd, FileAccess &access) {
    QorAccessList list;
    if (fstat(fd, &access.status) != 0 || !QorReadAccessList(fd, list))
        return false;
    for (std::size_t at = kHeaderBytes; at + kEntryBytes <= list.size(); at += kEntryBytes) {
        const unsigned char *entry = list.data() + at;
        access.entries.push_back({LittleEndian(entry, kTagBytes),
                                  LittleEndian(entry + kTagBytes, kPermissionBytes) & kAll,
                                  LittleEndian(entry + kTagBytes + kPermissionBytes, 4)});
    }
    return true;
}

// The group class of a file: by its list, or by its mode's group bits
// where it has none.
GroupClass GroupClassOf(const FileAccess &access) {
    GroupClass found;
    if (access.entries.empty())
        found.owningGroup = (access.status.st_mode & S_IRWXG) >> kGroupShift;
    for (const ListEntry &entry : access.entries) {
        if (entry.tag == kOwningGroupTag)
            found.owningGroup = entry.permission;
        else if (entry.tag == kNamedUserTag || entry.tag == kNamedGroupTag)
            found.named |= entry.permission;
        else if (entry.tag == kMaskTag)
            found.mask = entry.permission;
    }
    return found;
}

// Whether the named entries of a file grant no user other than its owner
// more than `others`, and its group `group` no more than `groups` (rwx as
// 0-7), under the list's mask.  An entry naming the owner is never
// consulted for the owner, so it grants nobody else anything.
bool NamedEntriesWithin(const FileAccess &access, unsigned mask, gid_t group, unsigned groups, unsigned others) {
    for (const ListEntry &entry : access.entries) {
        const bool otherUser = entry.tag == kNamedUserTag && entry.id != access.status.st_uid;
        const bool ownGroup = entry.tag == kNamedGroupTag && entry.id == group;
        const bool otherGroup = entry.tag == kNamedGroupTag && !ownGroup;
        if ((ownGroup && (entry.permission & mask & ~groups) != 0) ||
            ((otherUser || otherGroup) && (entry.permission & mask & ~others) != 0))
            return false;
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
        if (LittleEndian(list.data() + at, kTagBytes) == kOwningGroupTag)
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
    FileAccess access;
    if (!ReadAccess(fd, access))
        return true;
    const GroupClass found = GroupClassOf(access);
    return (access.status.st_mode & S_IWOTH) != 0 || ((found.owningGroup | found.named) & found.mask & kWrite) != 0;
}

bool QorNoMoreOpenThan(int fd, mode_t mode, gid_t group) {
    FileAccess access;
    if (!ReadAccess(fd, access))
        return false;
    const GroupClass found = GroupClassOf(access);
    const unsigned groups = (mode & S_IRWXG) >> kGroupShift;
    const unsigned others = mode & S_IRWXO;
    return access.status.st_gid == group && (found.owningGroup & found.mask & ~groups) == 0 &&
           (access.status.st_mode & S_IRWXO & ~others) == 0 &&
           NamedEntriesWithin(access, found.mask, group, groups, others);
}

// uxacl.cpp - a file's access list read from its descriptor and given to
// another file; the access a new file takes from its directory's default
// list; the other users' write under its mask, and the file's access
// against a newly made file's.
#include "base/ux/uxacl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <map>
#include <vector>

#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"

namespace {

constexpr const char kAccessListName[] = "system.posix_acl_access";
constexpr const char kDefaultListName[] = "system.posix_acl_default";
// The kernel's form: a 4-byte version, then per entry a 2-byte tag, a
// 2-byte permission (rwx as 4, 2, 1) and a 4-byte id, little-endian.
enum ListLayout : std::size_t { kHeaderBytes = 4, kEntryBytes = 8, kTagBytes = 2, kPermissionBytes = 2, kIdBytes = 4 };
enum EntryTag : unsigned {
    kOwnerTag = 0x01,
    kNamedUserTag = 0x02,
    kOwningGroupTag = 0x04,
    kNamedGroupTag = 0x08,
    kMaskTag = 0x10,
    kOthersTag = 0x20
};
enum Permission : unsigned { kWrite = 02, kAll = 07 };
// Where a mode keeps its owner's and its group's rwx.
constexpr int kOwnerShift = 6;
constexpr int kGroupShift = 3;

// One entry of a list: where it stands in the list's bytes, its tag,
// permission (rwx as 0-7) and id.
struct ListEntry {
    std::size_t at;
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

// What a file grants the users other than its owner (rwx as 0-7, under
// its mask): others, its owning group, and each user and group it names
// by id.
struct Grants {
    unsigned others = 0;
    unsigned owningGroup = 0;
    std::map<unsigned, unsigned> users;
    std::map<unsigned, unsigned> groups;
};

// Whether errno says that the file has no list: none set, or a file
// system that keeps none.
bool NoListThere() { return errno == ENODATA || errno == EOPNOTSUPP; }

// The bytes of the list `name` into buffer (its length with size 0), as
// getxattr.  A path descriptor has no attributes of its own to read: the
// kernel's name of it leads to the file, and where that name is missing
// (no /proc, as in a bare chroot) a directory is opened for reading from
// it, which needs no name.
ssize_t GetList(int fd, const char *name, void *buffer, std::size_t size) {
    ssize_t length = fgetxattr(fd, name, buffer, size);
    if (length >= 0 || errno != EBADF)
        return length;
    length = getxattr(QorDescriptorLink(fd).c_str(), name, buffer, size);
    if (length >= 0 || errno != ENOENT)
        return length;
    const int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (readable < 0) {
        // Any other file has no such way in: the missing name's error stands.
        if (errno == ENOTDIR)
            errno = ENOENT;
        return -1;
    }
    length = fgetxattr(readable, name, buffer, size);
    QorCloseKeepingErrno(readable);
    return length;
}

// Reads the list `name` of the file open as fd, as QorReadAccessList.
bool ReadList(int fd, const char *name, QorAccessList &list) {
    list.clear();
    for (;;) {
        const ssize_t size = GetList(fd, name, nullptr, 0);
        if (size < 0)
            return NoListThere();
        list.resize(static_cast<std::size_t>(size));
        const ssize_t length = GetList(fd, name, list.data(), list.size());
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

// The little-endian number of `count` bytes at `bytes`.
unsigned LittleEndian(const unsigned char *bytes, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

// The entries of a list in the kernel's form.
std::vector<ListEntry> EntriesOf(const QorAccessList &list) {
    std::vector<ListEntry> entries;
    for (std::size_t at = kHeaderBytes; at + kEntryBytes <= list.size(); at += kEntryBytes) {
        const unsigned char *entry = list.data() + at;
        entries.push_back({at, LittleEndian(entry, kTagBytes), LittleEndian(entry + kTagBytes, kPermissionBytes) & kAll,
                           LittleEndian(entry + kTagBytes + kPermissionBytes, kIdBytes)});
    }
    return entries;
}

// Sets the permission of `entry` in its list (rwx as 0-7).
void SetPermission(QorAccessList &list, const ListEntry &entry, unsigned permission) {
    for (std::size_t byte = 0; byte < kPermissionBytes; ++byte)
        list[entry.at + kTagBytes + byte] = static_cast<unsigned char>(permission >> (8 * byte));
}

// The status and list of the file open as fd: false with errno where
// either cannot be read.
bool ReadAccess(int fd, FileAccess &access) {
    QorAccessList list;
    if (fstat(fd, &access.status) != 0 || !QorReadAccessList(fd, list))
        return false;
    access.entries = EntriesOf(list);
    return true;
}

// The group class of a file of the list `entries` and the mode `mode`: by
// its list, or by its mode's group bits where it has none.
GroupClass GroupClassOf(const std::vector<ListEntry> &entries, mode_t mode) {
    GroupClass found;
    if (entries.empty())
        found.owningGroup = (mode & S_IRWXG) >> kGroupShift;
    for (const ListEntry &entry : entries) {
        if (entry.tag == kOwningGroupTag)
            found.owningGroup = entry.permission;
        else if (entry.tag == kNamedUserTag || entry.tag == kNamedGroupTag)
            found.named |= entry.permission;
        else if (entry.tag == kMaskTag)
            found.mask = entry.permission;
    }
    return found;
}

// What a file of the list `entries` and the mode `mode`, whose owner is
// `owner`, grants the other users.  An entry naming the owner is never
// consulted for the owner, so it grants nobody else anything.
Grants GrantsOf(const std::vector<ListEntry> &entries, mode_t mode, uid_t owner) {
    const GroupClass found = GroupClassOf(entries, mode);
    Grants grants;
    grants.others = mode & S_IRWXO;
    grants.owningGroup = found.owningGroup & found.mask;
    for (const ListEntry &entry : entries) {
        if (entry.tag == kNamedUserTag && entry.id != owner)
            grants.users[entry.id] = entry.permission & found.mask;
        else if (entry.tag == kNamedGroupTag)
            grants.groups[entry.id] = entry.permission & found.mask;
    }
    return grants;
}

// What `grants` gives the user `id`: his entry's permission, else others'.
unsigned UserGrant(const Grants &grants, unsigned id) {
    const auto named = grants.users.find(id);
    return named != grants.users.end() ? named->second : grants.others;
}

// What `grants` gives the members of the group `id`, of a file whose group
// is `group`: its entry's permission, with the owning group's for that
// group; else others'.
unsigned GroupGrant(const Grants &grants, unsigned id, gid_t group) {
    const auto named = grants.groups.find(id);
    const unsigned byName = named != grants.groups.end() ? named->second : 0;
    if (id == group)
        return grants.owningGroup | byName;
    return named != grants.groups.end() ? byName : grants.others;
}

// Whether `file` grants every user and group that it or `model` names, the
// owning group `group` and others no more than `model` does.
bool GrantsWithin(const Grants &file, const Grants &model, gid_t group) {
    const auto within = [](unsigned granted, unsigned allowed) { return (granted & ~allowed) == 0; };
    bool narrower =
        within(file.others, model.others) && within(GroupGrant(file, group, group), GroupGrant(model, group, group));
    for (const Grants *named : {&file, &model}) {
        for (const auto &user : named->users)
            narrower = narrower && within(UserGrant(file, user.first), UserGrant(model, user.first));
        for (const auto &member : named->groups)
            narrower =
                narrower && within(GroupGrant(file, member.first, group), GroupGrant(model, member.first, group));
    }
    return narrower;
}

// The permission bits a file made with `mode` gets where its directory has
// the default list `list`, which becomes its own list: as the kernel gives
// it, its owner's and others' entries within mode's, and its group class
// (the mask, else the owning group's entry) within mode's group bits.
mode_t InheritUnder(QorAccessList &list, mode_t mode) {
    const std::vector<ListEntry> entries = EntriesOf(list);
    const bool masked =
        std::any_of(entries.begin(), entries.end(), [](const ListEntry &e) { return e.tag == kMaskTag; });
    const unsigned groupClassTag = masked ? kMaskTag : kOwningGroupTag;
    mode_t made = 0;
    for (const ListEntry &entry : entries) {
        const int shift = entry.tag == kOwnerTag       ? kOwnerShift
                          : entry.tag == groupClassTag ? kGroupShift
                          : entry.tag == kOthersTag    ? 0
                                                       : -1;
        if (shift < 0)
            continue;
        const unsigned permission = entry.permission & (mode >> shift) & kAll;
        SetPermission(list, entry, permission);
        made |= static_cast<mode_t>(permission) << shift;
    }
    return made;
}

} // namespace

bool QorReadAccessList(int fd, QorAccessList &list) { return ReadList(fd, kAccessListName, list); }

void QorWithoutOwningGroup(QorFileAccess &access) {
    const std::vector<ListEntry> entries = EntriesOf(access.list);
    const GroupClass found = GroupClassOf(entries, access.mode);
    const unsigned group = found.owningGroup & found.mask;
    for (const ListEntry &entry : entries) {
        if (entry.tag == kOwningGroupTag)
            SetPermission(access.list, entry, 0);
        else if (entry.tag == kOthersTag)
            SetPermission(access.list, entry, entry.permission & group);
    }
    access.mode &= ~static_cast<mode_t>(S_IRWXO) | group;
    if (access.list.empty())
        access.mode &= ~static_cast<mode_t>(S_IRWXG);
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
    const GroupClass found = GroupClassOf(access.entries, access.status.st_mode);
    return (access.status.st_mode & S_IWOTH) != 0 || ((found.owningGroup | found.named) & found.mask & kWrite) != 0;
}

bool QorNewFileAccess(int dir, mode_t mode, mode_t umask, QorFileAccess &made) {
    struct stat place {};
    if (fstat(dir, &place) != 0)
        return false;
    // A default list that cannot be read (where there is no /proc, in a
    // directory the user may not read) counts as none: the umask then.
    if (!ReadList(dir, kDefaultListName, made.list))
        made.list.clear();
    made.group = (place.st_mode & S_ISGID) != 0 ? place.st_gid : getegid();
    mode &= S_IRWXU | S_IRWXG | S_IRWXO;
    made.mode = made.list.empty() ? mode & ~umask : InheritUnder(made.list, mode);
    return true;
}

bool QorNoMoreOpenThan(int fd, const QorFileAccess &model) {
    FileAccess access;
    if (!ReadAccess(fd, access))
        return false;
    const uid_t owner = access.status.st_uid;
    return access.status.st_gid == model.group &&
           GrantsWithin(GrantsOf(access.entries, access.status.st_mode, owner),
                        GrantsOf(EntriesOf(model.list), model.mode, owner), model.group);
}

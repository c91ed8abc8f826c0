// Access lists set in the kernel's form of "system.posix_acl_access" and
// "system.posix_acl_default", and read back by getfacl.
#include "support/acl.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <tuple>
#include <vector>

namespace testsupport {

namespace {

constexpr const char kAccessName[] = "system.posix_acl_access";
// The list's version, and the id of an entry that names no one.
enum ListWord : uint32_t { kListVersion = 2, kNoId = 0xffffffff };

// One entry: a tag, a permission (rwx as 4, 2, 1) and an id.
struct AclEntry {
    uint16_t tag;
    uint16_t permission;
    uint32_t id;
};

// The permission of an "rwx" text (each letter in its place or "-"), as
// 4, 2, 1; -1 where the text is none.
int ParsePermission(const std::string &text) {
    const char letters[] = "rwx";
    int permission = 0;
    if (text.size() != 3)
        return -1;
    for (int i = 0; i < 3; ++i) {
        if (text[i] != letters[i] && text[i] != '-')
            return -1;
        permission = permission << 1 | (text[i] == letters[i] ? 1 : 0);
    }
    return permission;
}

// The tags of the entries: of its owner, a named user, its owning group,
// a named group, the mask and others, by the kind of their text.
struct TagOfKind {
    uint16_t tag;
    char kind;
    bool named;
};
constexpr TagOfKind kTags[] = {{0x01, 'u', false}, {0x02, 'u', true},  {0x04, 'g', false},
                               {0x08, 'g', true},  {0x10, 'm', false}, {0x20, 'o', false}};

// The entry of one "kind:id:rwx" text; false where the text is none.
bool ParseAclEntry(const std::string &text, AclEntry &entry) {
    std::istringstream fields(text);
    std::string kind, id, permissionText;
    if (!std::getline(fields, kind, ':') || !std::getline(fields, id, ':') || !std::getline(fields, permissionText))
        return false;
    const int permission = ParsePermission(permissionText);
    const bool named = !id.empty();
    if (permission < 0 || kind.size() != 1 || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 10)
        return false;
    const auto *found = std::find_if(std::begin(kTags), std::end(kTags),
                                     [&](const TagOfKind &t) { return t.kind == kind[0] && t.named == named; });
    if (found == std::end(kTags))
        return false;
    entry.tag = found->tag;
    entry.id = named ? static_cast<uint32_t>(std::stoull(id)) : kNoId;
    entry.permission = static_cast<uint16_t>(permission);
    return true;
}

void PutLittleEndian(std::vector<unsigned char> &bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

} // namespace

AclSet SetAccessList(const std::string &path, const std::string &entries, std::string *why, AclKind kind) {
    std::vector<AclEntry> list;
    std::istringstream texts(entries);
    for (std::string text; std::getline(texts, text, ',');) {
        AclEntry entry{};
        if (!ParseAclEntry(text, entry)) {
            *why = "not an access-list entry: " + text;
            return AclSet::kRefused;
        }
        list.push_back(entry);
    }
    // The kernel takes the entries ordered by tag, then by id.
    std::sort(list.begin(), list.end(),
              [](const AclEntry &a, const AclEntry &b) { return std::tie(a.tag, a.id) < std::tie(b.tag, b.id); });
    std::vector<unsigned char> bytes;
    PutLittleEndian(bytes, kListVersion, 4);
    for (const AclEntry &entry : list) {
        PutLittleEndian(bytes, entry.tag, 2);
        PutLittleEndian(bytes, entry.permission, 2);
        PutLittleEndian(bytes, entry.id, 4);
    }
    const char *name = kind == AclKind::kAccess ? kAccessName : "system.posix_acl_default";
    if (setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) == 0)
        return AclSet::kSet;
    const bool notKept = errno == EOPNOTSUPP;
    *why = std::string(notKept ? "no access lists here: " : "the list " + entries + " is refused: ") +
           std::strerror(errno);
    return notKept ? AclSet::kNotKept : AclSet::kRefused;
}

AclSet SetAccessLists(const std::vector<AclToSet> &lists, std::string *why) {
    for (const AclToSet &list : lists) {
        const AclSet set = list.entries.empty() ? AclSet::kSet : SetAccessList(list.path, list.entries, why, list.kind);
        if (set != AclSet::kSet)
            return set;
    }
    return AclSet::kSet;
}

std::string AccessListText(const std::string &path) {
    // getfacl's words in the C locale; the path as one word of the shell.
    std::string quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = "LC_ALL=C getfacl --omit-header --numeric --absolute-names -- " + quoted + "' 2>&1";
    std::FILE *reader = popen(command.c_str(), "r");
    if (reader == nullptr)
        return std::string("unreadable: getfacl not started: ") + std::strerror(errno);
    std::string text;
    char piece[512];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, reader)) > 0;)
        text.append(piece, got);
    return pclose(reader) == 0 ? text : "unreadable: " + text;
}

} // namespace testsupport

// Access lists set in the kernel's form of "system.posix_acl_access".
#include "support/acl.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <tuple>
#include <vector>

namespace testsupport {

namespace {

// The list's version, and the id of an entry that names no one.
enum ListWord : uint32_t { kListVersion = 2, kNoId = 0xffffffff };

// One entry: a tag, a permission (rwx as 4, 2, 1) and an id.
struct AclEntry {
    uint16_t tag;
    uint16_t permission;
    uint32_t id;
};

// The entry of one "kind:id:rwx" text; false where the text is none.
bool ParseAclEntry(const std::string &text, AclEntry &entry) {
    std::istringstream fields(text);
    std::string kind, id, permission;
    if (!std::getline(fields, kind, ':') || !std::getline(fields, id, ':') || !std::getline(fields, permission) ||
        permission.size() != 3)
        return false;
    const bool named = !id.empty();
    if (kind == "u")
        entry.tag = named ? 0x02 : 0x01;
    else if (kind == "g")
        entry.tag = named ? 0x08 : 0x04;
    else if (kind == "m" && !named)
        entry.tag = 0x10;
    else if (kind == "o" && !named)
        entry.tag = 0x20;
    else
        return false;
    entry.id = named ? static_cast<uint32_t>(std::stoul(id)) : kNoId;
    entry.permission = static_cast<uint16_t>((permission[0] == 'r' ? 4 : 0) | (permission[1] == 'w' ? 2 : 0) |
                                             (permission[2] == 'x' ? 1 : 0));
    return true;
}

void PutLittleEndian(std::vector<unsigned char> &bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

} // namespace

bool SetAccessList(const std::string &path, const std::string &entries, std::string *why) {
    std::vector<AclEntry> list;
    std::istringstream texts(entries);
    for (std::string text; std::getline(texts, text, ',');) {
        AclEntry entry{};
        if (!ParseAclEntry(text, entry)) {
            *why = "not an access-list entry: " + text;
            return false;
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
    if (setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0)
        return true;
    *why = std::string("no access lists here: ") + std::strerror(errno);
    return false;
}

} // namespace testsupport

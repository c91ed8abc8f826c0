// Access lists for tests: a file's list set from its short text form, as
// the kernel keeps it, and read back in that form, so that no package of
// access-list tools is needed.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

// Which list: a file's access list, or a directory's default list, which
// the files made in it take.
enum class AclKind { kAccess, kDefault };
// How setting a list went: set, not kept by the file system (a test then
// skips), or refused for any other reason (a text that is no list, a list
// the kernel takes for none): a fault of the test, which fails it.
enum class AclSet { kSet, kNotKept, kRefused };

// Sets the list of `kind` of the file at path from entries of the short
// text form, separated by commas: "u::rw-,u:65533:r--,g::rw-,m::r--,o::---"
// (u, g, m, o; an id for a named user or group).  Where it is not set, why
// says why.
AclSet SetAccessList(const std::string &path, const std::string &entries, std::string *why,
                     AclKind kind = AclKind::kAccess);
// One list to set: its file, its entries (empty: none is set) and kind.
struct AclToSet {
    std::string path;
    std::string entries;
    AclKind kind = AclKind::kAccess;
};
// Sets each list in turn up to the first that is not set: how that went,
// kSet where all were set.
AclSet SetAccessLists(const std::vector<AclToSet> &lists, std::string *why);
// The access list of the file at path as the kernel keeps it, every byte
// shown: its version, then its entries in their order in the short text
// form ("version 2,u::rw-,u:65533:r--,g::---,m::r--,o::---"); empty where
// it has none; "unreadable: " and the reason where it cannot be read.
std::string AccessListText(const std::string &path);

} // namespace testsupport

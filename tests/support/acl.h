// Access lists for tests: a file's list set from its short text form, as
// the kernel keeps it, and read back by getfacl (package acl), a reader
// independent of the program's own.
#pragma once
#include <string>
#include <vector>

#include "support/needs.h"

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
// The access list of the file at path as getfacl shows it (LC_ALL=C, ids
// as numbers, no header): "user::rw-\nuser:65533:r--\ngroup::---\n
// mask::r--\nother::---\n", only the entries of its mode where it has
// none; "unreadable: " and getfacl's words where it cannot be read.  A
// test that reads lists starts with QOR_TEST_NEEDS_GETFACL.
std::string AccessListText(const std::string &path);

} // namespace testsupport

#define QOR_TEST_NEEDS_GETFACL() QOR_TEST_NEEDS_COMMAND("getfacl", "acl")

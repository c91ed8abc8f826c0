// Access lists for tests: a file's list set from its short text form, as
// the kernel keeps it, so that no package of access-list tools is needed.
#pragma once
#include <string>

namespace testsupport {

// Sets the access list of the file at path from entries of the short text
// form, separated by commas: "u::rw-,u:65533:r--,g::rw-,m::r--,o::---" (u,
// g, m, o; an id for a named user or group).  True when the list was set;
// otherwise why says why (the file system keeps no lists, say).
bool SetAccessList(const std::string &path, const std::string &entries, std::string *why);

} // namespace testsupport

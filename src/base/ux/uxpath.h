// uxpath.h - a path split into the directory that holds its last name and
// that name.
#ifndef BASE_UX_UXPATH_H
#define BASE_UX_UXPATH_H

#include <string>
#include <utility>

// The directory part of path and its last component: "." for a path
// without a slash, "/" for one directly below the root; the last component
// is empty where path ends in a slash.
std::pair<std::string, std::string> QorSplitPath(const std::string &path);

#endif

// uxpath.h - a path split into the directory that holds its last name and
// that name, and the name by which the kernel reaches an open descriptor.
#ifndef BASE_UX_UXPATH_H
#define BASE_UX_UXPATH_H

#include <string>
#include <utility>

// The directory part of path and its last component: "." for a path
// without a slash, "/" for one directly below the root; the last component
// is empty where path ends in a slash.
std::pair<std::string, std::string> QorSplitPath(const std::string &path);
// The name by which the kernel reaches the file open as fd
// ("/proc/self/fd/N"): a call given it acts on that file, also on one
// opened as a path, which calls on the descriptor itself refuse.
std::string QorDescriptorLink(int fd);

#endif

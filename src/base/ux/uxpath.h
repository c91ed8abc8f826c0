// uxpath.h - a path split into the directory that holds its last name and
// that name, the place a name leads to through symbolic links, and the
// name by which the kernel reaches an open descriptor.
#ifndef BASE_UX_UXPATH_H
#define BASE_UX_UXPATH_H

#include <sys/stat.h>

#include <string>
#include <utility>

// The directory part of path and its last component: "." for a path
// without a slash, "/" for one directly below the root; the last component
// is empty where path ends in a slash.
std::pair<std::string, std::string> QorSplitPath(const std::string &path);
// The place that path leads to, the symbolic links of its last name
// followed (as many as the kernel follows), also to a file not yet made:
// the status of the directory that holds the last name reached, and that
// name.  False when that directory cannot be examined.
bool QorHolderOfFinalName(std::string path, struct stat &holder, std::string &last);
// The name by which the kernel reaches the file open as fd
// ("/proc/self/fd/N"): a call given it acts on that file, also on one
// opened as a path, which calls on the descriptor itself refuse.
std::string QorDescriptorLink(int fd);

#endif

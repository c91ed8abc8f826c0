// uxpath.cpp - a path split into its directory and its last name, and the
// kernel's name of an open descriptor.
#include "base/ux/uxpath.h"

std::pair<std::string, std::string> QorSplitPath(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string QorDescriptorLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// uxpath.cpp - a path split into its directory and its last name.
#include "base/ux/uxpath.h"

std::pair<std::string, std::string> QorSplitPath(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

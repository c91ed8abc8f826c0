// uxpath.cpp - a path split into its directory and its last name, the
// place a name leads to, and the kernel's name of an open descriptor.
#include "base/ux/uxpath.h"

#include <unistd.h>

#include <climits>
#include <tuple>

namespace {

// As many links of a last name as the kernel follows.
constexpr int kMaxLinkHops = 40;

} // namespace

std::pair<std::string, std::string> QorSplitPath(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool QorHolderOfFinalName(std::string path, struct stat &holder, std::string &last) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) == sizeof target)
            break;
        const std::string to(target, static_cast<size_t>(length));
        path = to[0] == '/' ? to : QorSplitPath(path).first + "/" + to;
    }
    std::string directory;
    std::tie(directory, last) = QorSplitPath(path);
    return stat(directory.c_str(), &holder) == 0;
}

std::string QorDescriptorLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

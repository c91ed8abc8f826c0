/*
 * Turns relative paths into absolute ones by the running executable's directory, looked up once
 * per process.
 */
#include "support/treepath.h"

#include <filesystem>

namespace testsupport {

std::string TreePath(const std::string &relative) {
    static const std::filesystem::path executableDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    return (executableDir / relative).lexically_normal().string();
}

} // namespace testsupport

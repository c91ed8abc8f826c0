#include "support/needs.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace testsupport {

bool RaiseDescriptorLimit(rlim_t count, std::string *why) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        *why = "the descriptor limit cannot be read";
        return false;
    }
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < count) {
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < count) {
            std::ostringstream text;
            text << "needs " << count << " open descriptors; the hard limit is " << lim.rlim_max
                 << " (raise it, e.g. in /etc/security/limits.conf)";
            *why = text.str();
            return false;
        }
        lim.rlim_cur = count;
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            *why = "needs " + std::to_string(count) + " open descriptors; raising the soft limit failed";
            return false;
        }
    }
    return true;
}

bool HaveCommand(const std::string &command, const std::string &package, std::string *why) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + command).c_str(), X_OK) == 0)
            return true;
    *why = "needs the command " + command + " (package " + package + "), which is not installed";
    return false;
}

void SkipRow(const std::string &reason) { GTEST_SKIP() << reason; }

} // namespace testsupport

/*
 * Probes whether the machine offers what a test needs, and turns an unmet need into a skipped test
 * with a readable reason. The checks return true when the need is met; otherwise they return false
 * and write the reason to *why, which must not be null and stays untouched on success. The last
 * two functions hand such a reason to GoogleTest.
 */
#include "support/needs.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/scratch.h"

namespace testsupport {

bool RaiseDescriptorLimit(rlim_t count, std::string *why) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        *why = "the descriptor limit cannot be read";
        return false;
    }
    // Only the soft limit is raised, and never lowered: with soft 1024 and hard 4096, a count of
    // 2000 sets it to 2000, while 5000 fails.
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
    // Empty PATH elements, which a shell takes as the current directory, are skipped.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + command).c_str(), X_OK) == 0)
            return true;
    *why = "needs the command " + command + " (package " + package + "), which is not installed";
    return false;
}

bool OthersReachScratch(std::string *why) {
    std::error_code ec;
    // Resolving symbolic links first makes the walk test the real directories.
    const std::filesystem::path parent = std::filesystem::canonical(ScratchParent(), ec);
    if (ec) {
        *why = "the scratch directories' parent " + ScratchParent() + " cannot be resolved: " + ec.message();
        return false;
    }
    // The path walked from the root down: each directory on it must let
    // others search it for them to reach a name below.
    std::filesystem::path walked;
    // The parent itself is tested too, and the first directory that blocks ends the walk; a mode
    // of 0750 blocks, 0711 does not.
    for (const std::filesystem::path &part : parent) {
        walked /= part;
        struct stat st {};
        std::string blocks;
        if (stat(walked.c_str(), &st) != 0)
            blocks = "cannot be read";
        else if ((st.st_mode & S_IXOTH) == 0)
            blocks = "(mode " + Octal(st.st_mode & 07777) + ") lets no other user search it";
        if (!blocks.empty()) {
            *why =
                "needs another user to reach the scratch directories, but " + walked.string() + " above them " + blocks;
            return false;
        }
    }
    return true;
}

bool CanBindIpv6Loopback(std::string *why) {
    const int s = socket(AF_INET6, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one and a busy port cannot fail the probe.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool bound = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (s >= 0)
        close(s);
    if (!bound)
        *why = std::string("needs the IPv6 loopback address ::1, to which no socket can be bound here: ") +
               std::strerror(error);
    return bound;
}

// GTEST_SKIP returns from this function alone, so the caller must still leave the test itself.
void SkipRow(const std::string &reason) { GTEST_SKIP() << reason; }

// True means the skip is recorded and the caller should return at once.
bool SkippedUnlessOthersReachScratch(const std::string &row) {
    std::string why;
    if (OthersReachScratch(&why))
        return false;
    SkipRow(why + ": " + row);
    return true;
}

} // namespace testsupport

// What a test needs from the machine beyond the build: more open
// descriptors than an ordinary user's default soft limit, a command of an
// optional package, scratch directories that another user can reach, or
// the IPv6 loopback address.
// Each macro is a statement at the top of a test body; when the need
// cannot be met the test is skipped with a message that names it, so that
// a newcomer without root sees what to install or raise instead of a
// failure.
#pragma once
#include <sys/resource.h>

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Raises this process's soft limit of open descriptors to `count` when it
// is lower, up to the hard limit (never lowers it).  True when the process
// may now hold `count` descriptors; otherwise why says what the limits are.
bool RaiseDescriptorLimit(rlim_t count, std::string *why);

// True when `command` is found on PATH; otherwise why names the command
// and the Debian package that brings it.
bool HaveCommand(const std::string &command, const std::string &package, std::string *why);

// True when another user can reach what a test puts in a scratch directory
// that it opens to him: every directory above the scratch directories lets
// others search it.  Where one does not (a per-user $TMPDIR of mode 0700),
// why names it.
bool OthersReachScratch(std::string *why);

// True when a socket can be bound to ::1, where a peer of a test listens;
// otherwise why says that the machine has no IPv6 loopback address.
bool CanBindIpv6Loopback(std::string *why);

// Skips one row of a table test whose need cannot be met, with the reason,
// and returns: the test goes on with its other rows, and GoogleTest reports
// it skipped, with each skipped row's reason, where none of them fails.
void SkipRow(const std::string &reason);

// True, the row `row` skipped with the reason, where another user cannot
// reach a scratch directory (OthersReachScratch).
bool SkippedUnlessOthersReachScratch(const std::string &row);

} // namespace testsupport

#define QOR_TEST_SKIP_UNLESS_(check)                                                                                   \
    if (std::string qor_need_; !(check))                                                                               \
    GTEST_SKIP() << qor_need_
#define QOR_TEST_NEEDS_DESCRIPTORS(count) QOR_TEST_SKIP_UNLESS_(testsupport::RaiseDescriptorLimit(count, &qor_need_))
#define QOR_TEST_NEEDS_COMMAND(command, package)                                                                       \
    QOR_TEST_SKIP_UNLESS_(testsupport::HaveCommand(command, package, &qor_need_))
#define QOR_TEST_NEEDS_OTHERS_TO_REACH_SCRATCH() QOR_TEST_SKIP_UNLESS_(testsupport::OthersReachScratch(&qor_need_))
#define QOR_TEST_NEEDS_IPV6_LOOPBACK() QOR_TEST_SKIP_UNLESS_(testsupport::CanBindIpv6Loopback(&qor_need_))

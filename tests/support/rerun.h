// Runs the current test again in a child process of the same program, for
// tests that the rest of the process would disturb or that must reach
// nothing beyond this machine:
// - QOR_TEST_IN_FRESH_PROCESS(): a new process, which has loaded nothing
//   and set nothing that earlier tests of this one did;
// - QOR_TEST_IN_LOOPBACK_NETWORK(): besides, a network namespace of its own
//   whose only interface is the loopback, up, with the multicast range
//   routed to it, and host names looked up in /etc/hosts alone: a lookup
//   that must fail asks no resolver, and a multicast group is joined on the
//   loopback. Making the namespaces takes root; elsewhere the test is
//   skipped with a message;
// - QOR_TEST_IN_LOOPBACK_NETWORK_WITH_HOSTS(lines): the same, with the
//   lines of /etc/hosts format added to the machine's /etc/hosts in the
//   child's namespace alone, for names that only the test gives a meaning.
// Either macro is the first statement of a test body: the rest of the body
// runs only in the child, and the child's failure is the test's.
#pragma once
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

enum class Rerun { kFreshProcess, kLoopbackNetwork };

// True in the child: the caller goes on with its checks. False in the
// calling process once the child has run (its failure recorded) or when no
// such child could be made (why says so).
// hosts: lines added to /etc/hosts in a loopback network's child.
bool InRerunChild(Rerun how, std::string *why, const std::string &hosts);

} // namespace testsupport

#define QOR_RERUN_TEST_(how, hosts)                                                                                    \
    if (std::string qor_why_; !testsupport::InRerunChild(how, &qor_why_, hosts)) {                                     \
        if (!qor_why_.empty())                                                                                         \
            GTEST_SKIP() << qor_why_;                                                                                  \
        return;                                                                                                        \
    }
#define QOR_TEST_IN_FRESH_PROCESS() QOR_RERUN_TEST_(testsupport::Rerun::kFreshProcess, "")
#define QOR_TEST_IN_LOOPBACK_NETWORK() QOR_RERUN_TEST_(testsupport::Rerun::kLoopbackNetwork, "")
#define QOR_TEST_IN_LOOPBACK_NETWORK_WITH_HOSTS(lines) QOR_RERUN_TEST_(testsupport::Rerun::kLoopbackNetwork, lines)

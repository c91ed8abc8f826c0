// The check that a test executable ends however its peers fall silent:
// its tests run again in child processes with every peer a silent stand-in
// (kSilentPeersVariable), and each test that waits on a peer must fail, and
// end soon after a wait on its peer ran out, the executable going on to its
// next test and to its end.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// How long a test may go on once its peer fell silent: with the full wait,
// one whose peer falls silent at once ends within 70 s.  A test that waited
// for its peer once more would go on for the whole wait again.
inline constexpr int kSilentPeerMarginSeconds = 10;

// Runs every test of this executable outside the running test's suite,
// dealt out to `shards` runs at once, with silent stand-ins for their peers
// and a wait of `waitSeconds` (below kPeerWaitSeconds), their scratch
// folders in a scratch folder of the caller's, `environment` (NAME=value)
// added.  The test fails unless each run ends by itself, without a signal,
// with GoogleTest's summary line, each test that started ended, and each
// that waited on a peer failed, within kSilentPeerMarginSeconds of its
// peer falling silent where it did; the wait must be longer than that
// margin.  A guard stops runs that would never end.
void ExpectEachTestFailsOnceItsPeerFellSilent(int shards, int waitSeconds, const std::vector<std::string> &environment);

} // namespace testsupport

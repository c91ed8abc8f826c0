// Bounded waits of a test's peers.  What a peer waits for (a connection, a
// run's close of one) comes within kPeerWaitSeconds or the wait fails, so
// that a run or peer program that failed before it got there fails its
// test at once instead of holding it to the executable's time limit.
#pragma once

namespace testsupport {

// Long enough for a busy machine to start a program and have it connect.
inline constexpr int kPeerWaitSeconds = 60;

// A connection taken from the listening socket `listener` (close-on-exec)
// once one comes within kPeerWaitSeconds; -1 when none came.
int AcceptWithin(int listener);

} // namespace testsupport

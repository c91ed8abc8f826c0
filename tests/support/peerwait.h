// Bounded waits of a test's peers.  What a peer waits for (a connection, a
// run's close of one) comes within kPeerWaitSeconds or the wait fails, so
// that a run or peer program that failed before it got there fails its
// test at once instead of holding it to the executable's time limit.  The
// same holds for a test that waits on a peer: a connection to it on which
// nothing moves for as long is shut down, and the test fails.
#pragma once

namespace testsupport {

// Long enough for a busy machine to start a program and have it connect.
inline constexpr int kPeerWaitSeconds = 60;

// A connection taken from the listening socket `listener` (close-on-exec)
// once one comes within kPeerWaitSeconds; -1 when none came.
int AcceptWithin(int listener);

// Watches `fd`, a connected TCP socket of a test to its peer, and returns
// it (one below 0 as it is).  Once no byte has moved on the connection
// either way for kPeerWaitSeconds, it is shut down and the test fails with
// a line that names it and holds kSilentPeerFailure.  The shutdown ends a
// wait on the socket however it waits: a read meets the end of the stream,
// a write fails, a poll returns.  Send and receive time-outs would not do,
// since code that polls before it reads or writes waits past them.  The
// socket is watched until its descriptor is closed or names another socket;
// a process made by fork watches only what it is given itself.
int WatchPeerConnection(int fd);

inline constexpr char kSilentPeerFailure[] = "fell silent";

} // namespace testsupport

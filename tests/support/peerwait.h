// Bounded waits of a test's peers.  What a peer waits for (a connection, a
// run's close of one) comes within kPeerWaitSeconds or the wait fails, so
// that a run or peer program that failed before it got there fails its
// test at once instead of holding it to the executable's time limit.  The
// same holds for a test that waits on a peer: a connection to it on which
// nothing moves for as long is shut down, and the test fails.
//
// Once a wait of a test on its peer has run out, the test's peer fell
// silent and the test ends: every later wait of the test on a peer gives
// up at once, however many it makes, and so do those of the processes it
// made by fork; its watched connections are shut down.  The state lasts
// until the test has ended (a test suite's set-up counts with the suite's
// first test).
#pragma once

#include <string>

namespace testsupport {

// Long enough for a busy machine to start a program and have it connect.
inline constexpr int kPeerWaitSeconds = 60;

// Set in a test's environment (to anything), it has every peer program
// replaced by a stand-in that takes connections and never answers
// (peerprogram.h), so that a test shows how it ends when its peer falls
// silent.  Each test's end then prints a line of kPeerReportPrefix.
inline constexpr char kSilentPeersVariable[] = "QOR_TEST_SILENT_PEERS";

// With kSilentPeersVariable, a number of seconds below kPeerWaitSeconds
// that is the wait instead, so that every test of an executable can be
// run that way in a short time; without it, it is not read.
inline constexpr char kSilentPeerWaitVariable[] = "QOR_TEST_SILENT_PEER_WAIT";

bool SilentPeers();

// How long a wait on a peer lasts: kPeerWaitSeconds, or the shorter wait
// of kSilentPeerWaitVariable.
int PeerWaitSeconds();

// Notes that the running test waits on a peer: it starts a peer program or
// takes a connection to one.  Where the peers are silent stand-ins, such a
// test must fail.
void NotePeer();

// Whether a wait of the running test on its peer has run out; then this
// process starts to ignore SIGPIPE for the rest of the test (a write to a
// peer or to a child of the test that ended gives EPIPE instead of ending
// the whole run), and its watched connections are shut down.
bool PeerFellSilent();

// Fails the running test with a line that holds kSilentPeerFailure and
// says what did not come, and has its other waits on peers give up (see
// above); only the first wait of a test that runs out reports.
void PeerWaitRanOut(const std::string &what);

// Whether fd became ready for `events` (poll(2)) within PeerWaitSeconds;
// false at once where the test's peer fell silent, and false, through
// PeerWaitRanOut(what), when the wait ran out.
bool WaitForPeer(int fd, short events, const std::string &what);

// A connection taken from the listening socket `listener` (close-on-exec)
// once one comes within PeerWaitSeconds; -1 when none came.
int AcceptWithin(int listener);

// Watches `fd`, a connected TCP socket of a test to its peer, and returns
// it (one below 0 as it is).  Once no byte has moved on the connection
// either way for PeerWaitSeconds, it is shut down and the test fails with
// a line that names it and holds kSilentPeerFailure.  The shutdown ends a
// wait on the socket however it waits: a read meets the end of the stream,
// a write fails, a poll returns.  Send and receive time-outs would not do,
// since code that polls before it reads or writes waits past them.  The
// socket is watched until its descriptor is closed or names another socket;
// a process made by fork watches only what it is given itself.  One given
// once the test's peer fell silent is shut down at once.
int WatchPeerConnection(int fd);

inline constexpr char kSilentPeerFailure[] = "fell silent";

// The two ends of fd's connection, "local -> peer" (address:port), as the
// failure for a silent connection names them.
std::string ConnectionEnds(int fd);

// Where kSilentPeersVariable is set, each test's end prints a line
//   <kPeerReportPrefix> <test> peer <0|1> failed <0|1> ms <n> after-silence-ms <n|->
// with whether it waited on a peer, whether it (or its suite's set-up)
// failed, how long it took and how long it went on after its peer fell
// silent ("-": it did not).
inline constexpr char kPeerReportPrefix[] = "[ PEER     ]";

} // namespace testsupport

// Every other test of this program run again with its python3 peers silent
// stand-ins that take the connection and never answer: each that waits on
// one fails instead of waiting on to the executable's time limit.
#include <gtest/gtest.h>

#include "support/peersilence.h"

namespace {

// A wait of 12 s, four runs at once.
TEST(NiPeerSilence, EachTestWaitingOnAPeerFailsOnceItFallsSilent) {
    testsupport::ExpectEachTestFailsOnceItsPeerFellSilent(4, 12, {});
}

} // namespace

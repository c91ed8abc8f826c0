#include "support/peerwait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace testsupport {

int AcceptWithin(int listener) {
    pollfd incoming{listener, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&incoming, 1, kPeerWaitSeconds * 1000)) < 0 && errno == EINTR) {
    }
    return ready == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

} // namespace testsupport

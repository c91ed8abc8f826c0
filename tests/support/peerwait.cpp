#include "support/peerwait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

int AcceptWithin(int listener) {
    pollfd incoming{listener, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&incoming, 1, kPeerWaitSeconds * 1000)) < 0 && errno == EINTR) {
    }
    return ready == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

namespace {

// A watched socket: its descriptor, and the socket that it named when it
// was given (a descriptor closed and used again names another).
struct Watched {
    int fd;
    ino_t socket;
};

// The sockets this process watches.  A thread looks at them once a second
// while there are any, and ends when there are none.
struct Watch {
    std::mutex lock;
    std::vector<Watched> sockets;
    bool looking = false; // the thread runs
};

// Made at the first watched socket and never freed: the thread may still
// be asleep when the process ends.
Watch *watch = nullptr;

// Whether fd still names the socket watched.
bool Names(const Watched &w) {
    struct stat st {};
    return fstat(w.fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == w.socket;
}

// Milliseconds since a byte last moved on the connection either way; -1
// when that cannot be told.
int64_t QuietMs(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return -1;
    return std::min(info.tcpi_last_data_sent, info.tcpi_last_data_recv);
}

std::string Address(const sockaddr_in &a) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// The connection's two ends, as "local -> peer".
std::string Ends(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len);
    len = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len);
    return Address(local) + " -> " + Address(peer);
}

// Fails the test for each watched connection that has been quiet for the
// wait, and shuts it down, taking it off the watch with the sockets whose
// descriptor was closed; false when no socket is left to watch.  The
// failure comes first, so that a forked child that ends as soon as its
// wait does has told it; both come under the lock, which a fork waits for,
// so that no child is made while the failure is being recorded.
bool ShutSilent() {
    std::lock_guard<std::mutex> hold(watch->lock);
    std::erase_if(watch->sockets, [](const Watched &w) {
        if (!Names(w))
            return true;
        if (QuietMs(w.fd) < kPeerWaitSeconds * 1000LL)
            return false;
        ADD_FAILURE() << "the peer of the connection " << Ends(w.fd) << " " << kSilentPeerFailure
                      << ": no byte moved on it either way for " << kPeerWaitSeconds << " s, so it is shut down";
        shutdown(w.fd, SHUT_RDWR);
        return true;
    });
    watch->looking = !watch->sockets.empty();
    return watch->looking;
}

void Look() {
    do
        std::this_thread::sleep_for(std::chrono::seconds(1));
    while (ShutSilent());
}

// A fork copies the watch but not its thread: the lock is held across the
// fork, so that the copy is whole, and the child starts with an empty watch
// and a lock of its own.
void MakeWatch() {
    watch = new Watch;
    pthread_atfork([] { watch->lock.lock(); }, [] { watch->lock.unlock(); },
                   [] {
                       new (&watch->lock) std::mutex;
                       watch->sockets.clear();
                       watch->looking = false;
                   });
}

} // namespace

int WatchPeerConnection(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return fd;
    static std::once_flag made;
    std::call_once(made, MakeWatch);
    std::lock_guard<std::mutex> hold(watch->lock);
    watch->sockets.push_back({fd, st.st_ino});
    if (!watch->looking) {
        std::thread(Look).detach();
        watch->looking = true;
    }
    return fd;
}

} // namespace testsupport

#include "support/peerwait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

bool SilentPeers() { return std::getenv(kSilentPeersVariable) != nullptr; }

int PeerWaitSeconds() {
    static const int seconds = [] {
        const char *given = std::getenv(kSilentPeerWaitVariable);
        const int shorter = given != nullptr && SilentPeers() ? std::atoi(given) : 0;
        return shorter > 0 && shorter < kPeerWaitSeconds ? shorter : kPeerWaitSeconds;
    }();
    return seconds;
}

namespace {

using Clock = std::chrono::steady_clock;

// A test's time, from the start of its suite's set-up (for the suite's
// first test) or of its own, to its end: the span in which a wait on its
// peers belongs to it.  Spans are numbered from 1 by the process that runs
// the tests.
uint64_t span = 1;

// What the test's processes tell each other, on a page that a fork shares:
// a child made during a span marks its span's state, never a later one's.
struct SpanState {
    std::atomic<uint64_t> span;      // the span the tests are in
    std::atomic<uint64_t> silentIn;  // the last span whose peer fell silent
    std::atomic<uint64_t> peerIn;    // the last span that waited on a peer
    std::atomic<int64_t> silentAtNs; // when it fell silent (steady clock)
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "shared between processes");

SpanState *MapState() {
    void *page = mmap(nullptr, sizeof(SpanState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        std::perror("peer wait: no shared page");
        std::abort();
    }
    auto *state = new (page) SpanState{};
    state->span = span;
    return state;
}

// Made before any test runs, so that every child a test makes shares it.
SpanState *const state = MapState();

bool InThisSpan() { return state->span.load() == span; }

// The SIGPIPE disposition this process had before a silent peer made it
// ignore the signal; restored once the test has ended.
bool ignoringPipe = false;
struct sigaction pipeBefore {};

void IgnorePipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    if (sigaction(SIGPIPE, nullptr, &before) != 0 || before.sa_handler != SIG_DFL ||
        (before.sa_flags & SA_SIGINFO) != 0)
        return; // a handler or an ignore of the test's own stays
    if (sigaction(SIGPIPE, &ignore, nullptr) == 0) {
        pipeBefore = before;
        ignoringPipe = true;
    }
}

void RestorePipe() {
    struct sigaction now {};
    if (ignoringPipe && sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
        sigaction(SIGPIPE, &pipeBefore, nullptr);
    ignoringPipe = false;
}

// A watched socket: its descriptor, and the socket that it named when it
// was given (a descriptor closed and used again names another).
struct Watched {
    int fd;
    ino_t socket;
};

// The sockets this process watches.  A thread, made at the first socket
// watched, looks at them once a second for the rest of the process's life.
// It never ends: a thread's end hands its memory caches back to the
// allocator under the allocator's locks, and a fork by the test at that
// moment would copy a lock held by nobody in the child (so under the
// sanitizers, whose allocator takes no part in fork), which then hangs at
// its first allocation.
struct Watch {
    std::mutex lock;
    std::vector<Watched> sockets;
    bool made = false;                // the thread was made
    std::atomic<bool> looking{false}; // it runs the look, its start done
};

// Made at the first watched socket and never freed: the thread is still
// asleep when the process ends.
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

// Marks the span's peer silent; false when a wait of the span did so
// before, or when a child of an earlier span got here.
bool MarkSilent() {
    uint64_t before = state->silentIn.load();
    if (!InThisSpan() || before == span || !state->silentIn.compare_exchange_strong(before, span))
        return false;
    state->silentAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return true;
}

bool SilentInThisSpan() { return state->silentIn.load() == span && InThisSpan(); }

// Shuts down every watched socket and leaves the watch empty; the caller
// holds the lock.
void ShutAll() {
    for (const Watched &w : watch->sockets)
        if (Names(w))
            shutdown(w.fd, SHUT_RDWR);
    watch->sockets.clear();
}

// Shuts down each watched connection that has been quiet for the wait,
// failing the test for the first, and every watched connection once the
// test's peer fell silent, taking those whose descriptor was closed off the
// watch.  The failure comes first, so that a forked child that ends as soon
// as its wait does has told it; both come under the lock, which a fork
// waits for, so that no child is made while the failure is being recorded.
void ShutSilent() {
    std::lock_guard<std::mutex> hold(watch->lock);
    std::erase_if(watch->sockets, [](const Watched &w) {
        if (!Names(w))
            return true;
        if (QuietMs(w.fd) < PeerWaitSeconds() * 1000LL)
            return false;
        if (MarkSilent())
            ADD_FAILURE() << "the peer of the connection " << ConnectionEnds(w.fd) << " " << kSilentPeerFailure
                          << ": no byte moved on it either way for " << PeerWaitSeconds()
                          << " s, so it is shut down; the test's other waits on its peers give up";
        shutdown(w.fd, SHUT_RDWR);
        return true;
    });
    if (SilentInThisSpan()) {
        IgnorePipe();
        ShutAll();
    }
}

// Between its looks the thread only sleeps, so that a fork finds it
// holding nothing but, at most, the watch's lock.
[[noreturn]] void Look() {
    watch->looking = true;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ShutSilent();
    }
}

// A fork copies the watch but not its thread.  It waits for a thread just
// made to be done with its start (which the sanitizers' bookkeeping does
// under locks of theirs) and holds the lock across the fork, so that the
// copy is whole; the child starts with an empty watch, a lock of its own
// and no thread.
void MakeWatch() {
    watch = new Watch;
    pthread_atfork(
        [] {
            watch->lock.lock();
            while (watch->made && !watch->looking)
                std::this_thread::yield();
        },
        [] { watch->lock.unlock(); },
        [] {
            new (&watch->lock) std::mutex;
            watch->sockets.clear();
            watch->made = false;
            watch->looking = false;
        });
}

Watch *TheWatch() {
    static std::once_flag made;
    std::call_once(made, MakeWatch);
    return watch;
}

// Ends each span with its test: prints the test's line where the peers are
// silent stand-ins, and starts the next span.
class SpanEnd : public ::testing::EmptyTestEventListener {
  public:
    void OnTestSuiteStart(const ::testing::TestSuite &) override { Begin(); }
    void OnTestStart(const ::testing::TestInfo &) override { Begin(); }
    void OnTestEnd(const ::testing::TestInfo &test) override {
        if (SilentPeers())
            Report(test);
        RestorePipe();
        state->span = ++span;
        begun_ = false;
    }

  private:
    void Begin() {
        if (!begun_)
            start_ = Clock::now();
        begun_ = true;
    }
    void Report(const ::testing::TestInfo &test) const {
        const auto now = Clock::now();
        const auto ms = [](Clock::duration d) {
            return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        const std::string after =
            SilentInThisSpan() ? ms(now - Clock::time_point(std::chrono::nanoseconds(state->silentAtNs.load()))) : "-";
        std::printf("%s %s.%s peer %d failed %d ms %s after-silence-ms %s\n", kPeerReportPrefix, test.test_suite_name(),
                    test.name(), state->peerIn.load() == span ? 1 : 0, Failed(test) ? 1 : 0, ms(now - start_).c_str(),
                    after.c_str());
        std::fflush(stdout);
    }
    // Whether the test failed, or its suite's set-up, which counts with it
    // and makes GoogleTest skip the suite's tests.
    static bool Failed(const ::testing::TestInfo &test) {
        const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        return test.result()->Failed() || (suite != nullptr && suite->ad_hoc_test_result().Failed());
    }
    bool begun_ = false;
    Clock::time_point start_ = Clock::now();
};

// Registered before the tests run; GoogleTest owns the listener.
[[maybe_unused]] const bool listening = (::testing::UnitTest::GetInstance()->listeners().Append(new SpanEnd), true);

} // namespace

void NotePeer() {
    if (InThisSpan())
        state->peerIn = span;
}

bool PeerFellSilent() {
    if (!SilentInThisSpan())
        return false;
    IgnorePipe();
    Watch *w = TheWatch();
    std::lock_guard<std::mutex> hold(w->lock);
    ShutAll();
    return true;
}

void PeerWaitRanOut(const std::string &what) {
    if (MarkSilent())
        ADD_FAILURE() << "a peer of the test " << kSilentPeerFailure << ": " << what << " within " << PeerWaitSeconds()
                      << " s; the test's other waits on its peers give up";
    PeerFellSilent();
}

bool WaitForPeer(int fd, short events, const std::string &what) {
    const auto until = Clock::now() + std::chrono::seconds(PeerWaitSeconds());
    for (;;) {
        if (PeerFellSilent())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            break;
        // A second at a time, so that a wait of another thread or process
        // of the test that ran out ends this one too.
        pollfd ready{fd, events, 0};
        const int n = poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (n == 1)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
    PeerWaitRanOut(what);
    return false;
}

int AcceptWithin(int listener) {
    return WaitForPeer(listener, POLLIN, "no connection came") ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

int WatchPeerConnection(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return fd;
    NotePeer();
    if (PeerFellSilent()) {
        shutdown(fd, SHUT_RDWR);
        return fd;
    }
    Watch *w = TheWatch();
    std::lock_guard<std::mutex> hold(w->lock);
    w->sockets.push_back({fd, st.st_ino});
    if (!w->made) {
        std::thread(Look).detach();
        w->made = true;
    }
    return fd;
}

std::string ConnectionEnds(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len);
    len = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len);
    return Address(local) + " -> " + Address(peer);
}

} // namespace testsupport

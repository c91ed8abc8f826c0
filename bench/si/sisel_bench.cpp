// 10,000 idle socketpairs and one readable: a round of select() and the
// walk with next() of the epoll and poll sets, against raw epoll_wait and
// poll loops over the same descriptors.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "si/siselimpl.h"

namespace {

// The socketpairs are built once, on first use, and shared by every benchmark here. Each benchmark
// gets them from Ready(), registers the watched ends before its timed loop, and then times only a
// wait with timeout 0 and the search for the ready member. The waiting byte is never read, so each
// round finds the same single descriptor readable.
constexpr int kPairs = 10000;

struct Pairs {
    std::vector<SI_SOCK> watched;
    std::vector<int> peers;
    bool ok = false;

    Pairs() {
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        // Raises the soft limit to the hard one, as the full 10,000 pairs need 20,000 descriptors.
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        // Leave room for the process's own descriptors when the limit is tight.
        int room = static_cast<int>((lim.rlim_cur - 64) / 2);
        // A limit of 1024, for example, gives (1024 - 64) / 2 = 480 pairs.
        int pairs = room < kPairs ? room : kPairs;
        for (int i = 0; i < pairs; ++i) {
            int fds[2];
            // Leaves ok false, so the benchmarks are skipped even if some pairs were made.
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
                return;
            watched.push_back({fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0});
            peers.push_back(fds[1]);
        }
        // One member in the middle has data waiting.
        ok = pairs > 0 && write(peers[pairs / 2], "x", 1) == 1;
    }
};

Pairs &Shared() {
    static Pairs pairs;
    return pairs;
}

// The shared pairs, or NULL after telling the benchmark why not.
Pairs *Ready(benchmark::State &state) {
    Pairs &p = Shared();
    if (!p.ok) {
        state.SkipWithError("not enough descriptors");
        return nullptr;
    }
    // Shows the real number of pairs, which a low limit can reduce.
    state.SetLabel(std::to_string(p.watched.size()) + " pairs");
    return &p;
}

template <typename Set> void BM_Set(benchmark::State &state) {
    Pairs *pp = Ready(state);
    if (pp == nullptr)
        return;
    Pairs &p = *pp;
    Set set;
    set.init(static_cast<unsigned int>(p.watched.size()));
    for (SI_SOCK &s : p.watched)
        set.set(&s, SISEL::READ, nullptr, 0);
    for (auto _ : state) {
        unsigned int count = 0;
        set.select(0, &count);
        unsigned char rd = 0;
        SI_SOCK const *got = nullptr;
        // The final call, which yields the null socket, is part of the timed walk.
        do {
            set.next(&rd, nullptr, nullptr, &got, nullptr);
            benchmark::DoNotOptimize(got);
        } while (got != nullptr);
    }
}

void BM_RawPoll(benchmark::State &state) {
    Pairs *pp = Ready(state);
    if (pp == nullptr)
        return;
    Pairs &p = *pp;
    std::vector<pollfd> fds;
    for (SI_SOCK &s : p.watched)
        fds.push_back({s.socketNo, POLLIN, 0});
    for (auto _ : state) {
        int n = poll(fds.data(), fds.size(), 0);
        // Stops once all n ready entries are seen: with 10,000 pairs the ready one has index 5000,
        // so 5001 entries are examined.
        for (size_t i = 0; i < fds.size() && n > 0; ++i) {
            if (fds[i].revents != 0) {
                benchmark::DoNotOptimize(i);
                --n;
            }
        }
    }
}

void BM_RawEpoll(benchmark::State &state) {
    Pairs *pp = Ready(state);
    if (pp == nullptr)
        return;
    Pairs &p = *pp;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (SI_SOCK &s : p.watched) {
        epoll_event ev{};
        // Without EPOLLET this is level-triggered, so the unread byte is reported again in every
        // round.
        ev.events = EPOLLIN;
        // The pointer stays valid because watched no longer grows after construction.
        ev.data.ptr = &s;
        epoll_ctl(ep, EPOLL_CTL_ADD, s.socketNo, &ev);
    }
    std::vector<epoll_event> events(p.watched.size());
    for (auto _ : state) {
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 0);
        for (int i = 0; i < n; ++i) {
            void *member = events[i].data.ptr;
            benchmark::DoNotOptimize(member);
        }
    }
    close(ep);
}

} // namespace

BENCHMARK_TEMPLATE(BM_Set, SISEL_EPOLL);
BENCHMARK(BM_RawEpoll);
BENCHMARK_TEMPLATE(BM_Set, SISEL_POLL);
BENCHMARK(BM_RawPoll);

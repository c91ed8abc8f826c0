// Echo over 1000 loopback connections served from one select set, one run
// each: buffered NI handles accepted from an NI listen handle in one NI
// select set (NiBufReceive and NiBufSend back) against a plain epoll loop
// over plain sockets with the same framing (a 4-byte
// big-endian length before each message).  The client side is the same
// plain epoll thread in both runs; it keeps one message of 64-1024 bytes
// in flight per connection and checks the length and bytes of every echo.
// Printed: messages per second, the server thread's CPU time, and the
// ratio NI/plain.  The first argument is the total message count
// (default 10^6).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ni/nibuf.h"
#include "ni/nisel.h"
#include "plainframe.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConns = 1000;

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The length of message m on connection c: 64 to 1024 bytes, spread.
uint32_t MessageLen(int c, long m) { return 64 + static_cast<uint32_t>((c * 7 + m * 131) % 961); }

char MessageByte(int c, long m) { return static_cast<char>('a' + (c + m) % 26); }

void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Received bytes of one connection; whole frames are taken from its front.
struct InBuf {
    std::vector<char> bytes;
    size_t have = 0;

    // Reads what the socket has; false at end of stream or an error.
    bool Fill(int fd) {
        if (bytes.size() - have < 4096)
            bytes.resize(bytes.size() + 8192);
        ssize_t r = read(fd, bytes.data() + have, bytes.size() - have);
        if (r <= 0)
            return false;
        have += static_cast<size_t>(r);
        return true;
    }
    // The length of the frame at the front, or -1 while it is incomplete.
    long Frame() const {
        if (have < 4)
            return -1;
        uint32_t be;
        std::memcpy(&be, bytes.data(), 4);
        uint32_t len = ntohl(be);
        return have >= 4 + len ? static_cast<long>(len) : -1;
    }
    void Drop(size_t len) {
        std::memmove(bytes.data(), bytes.data() + 4 + len, have - 4 - len);
        have -= 4 + len;
    }
};

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sin;
}

// The client side of both runs: connects, waits for the server to hold
// every connection, then sends perConn messages on each, one in flight,
// checking each echo.  Returns the seconds from first send to last echo,
// or -1 on a failure (printed).
double Clients(uint16_t port, long perConn, const std::atomic<bool> &serverReady) {
    std::vector<int> fds;
    sockaddr_in sin = Loopback(port);
    for (int c = 0; c < kConns; ++c) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
            std::printf("client: connect %d failed: %s\n", c, std::strerror(errno));
            return -1;
        }
        NoDelay(fd);
        fds.push_back(fd);
    }
    while (!serverReady.load())
        std::this_thread::yield();
    int ep = epoll_create1(0);
    std::vector<InBuf> in(kConns);
    std::vector<long> sent(kConns, 0);
    std::vector<char> out(1024);
    auto sendNext = [&](int c) {
        uint32_t len = MessageLen(c, sent[c]);
        std::memset(out.data(), MessageByte(c, sent[c]), len);
        ++sent[c];
        return SendFrame(fds[c], out.data(), len);
    };
    auto start = Clock::now();
    for (int c = 0; c < kConns; ++c) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(c);
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[c], &ev);
        if (!sendNext(c))
            return -1;
    }
    long pending = kConns * perConn;
    std::vector<epoll_event> events(256);
    bool failed = false;
    while (pending > 0 && !failed) {
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 10000);
        if (n <= 0) {
            std::printf("client: no echo for 10 s (%ld outstanding)\n", pending);
            failed = true;
            break;
        }
        for (int i = 0; i < n && !failed; ++i) {
            int c = static_cast<int>(events[i].data.u32);
            if (!in[c].Fill(fds[c])) {
                std::printf("client: connection %d ended\n", c);
                failed = true;
                break;
            }
            for (long len; (len = in[c].Frame()) >= 0;) {
                long m = sent[c] - 1;
                const char *body = in[c].bytes.data() + 4;
                bool whole = static_cast<uint32_t>(len) == MessageLen(c, m);
                for (long k = 0; whole && k < len; ++k)
                    whole = body[k] == MessageByte(c, m);
                if (!whole) {
                    std::printf("client: echo %ld on connection %d has %ld bytes or wrong ones (sent %u)\n", m, c, len,
                                MessageLen(c, m));
                    failed = true;
                    break;
                }
                in[c].Drop(static_cast<size_t>(len));
                --pending;
                if (sent[c] < perConn && !sendNext(c)) {
                    failed = true;
                    break;
                }
            }
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(ep);
    for (int fd : fds)
        close(fd);
    return failed ? -1 : seconds;
}

struct Figures {
    double seconds = -1;
    double serverCpu = 0;
};

// Buffered NI handles in one NI select set, each message sent back as
// received.
Figures NiRun(long perConn) {
    Figures f;
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    uint16_t port = 0;
    NI_HDL lis = -1;
    NISEL *set = nullptr;
    if (NiBufServerHandleForAddr(&lo, &port, &lis) != QOR_O_K || NiSelNewSet(&set) != QOR_O_K) {
        std::printf("ni: no listen handle or select set\n");
        return f;
    }
    std::atomic<bool> ready{false};
    std::thread client([&] { f.seconds = Clients(port, perConn, ready); });
    std::vector<NI_HDL> served;
    for (int c = 0; c < kConns; ++c) {
        NI_HDL h = -1;
        if (NiAcceptEx(lis, 10000, &h, nullptr, nullptr) != QOR_O_K ||
            NiSelSet(set, h, NISEL_READ, nullptr) != QOR_O_K) {
            std::printf("ni: accept %d failed\n", c);
            std::exit(1);
        }
        served.push_back(h);
    }
    ready = true;
    double cpu = CpuSeconds();
    long left = kConns * perConn;
    while (left > 0) {
        if (NiSelSelect(set, 10000) != QOR_O_K) {
            std::printf("ni: select failed or idle for 10 s (%ld left)\n", left);
            break;
        }
        unsigned char r = 0, w = 0, c = 0;
        for (NI_HDL h; (h = NiSelNext(set, &r, &w, &c, nullptr)) != -1;) {
            NIBUFFER *b = nullptr;
            if (!r)
                continue;
            NI_RC rc = NiBufReceive(h, &b, 0);
            if (rc == NIETIMEOUT)
                continue;
            if (rc != QOR_O_K) {
                std::printf("ni: receive failed (%d)\n", rc);
                left = 0;
                break;
            }
            rc = NiBufSend(h, &b, 0);
            if (rc != QOR_O_K && rc != NIETIMEOUT) {
                std::printf("ni: send failed (%d)\n", rc);
                NiBufFree(&b);
                left = 0;
                break;
            }
            --left;
        }
    }
    f.serverCpu = CpuSeconds() - cpu;
    client.join();
    for (NI_HDL h : served) {
        NiSelClear(set, h, 0xFF);
        NiCloseHandle(h);
    }
    NiSelDestroySet(&set);
    NiCloseHandle(lis);
    return f;
}

// Sends back every whole frame the socket has, counting them off left;
// false when the connection ended or failed.
bool PlainEcho(int fd, InBuf &in, long *left) {
    if (!in.Fill(fd))
        return false;
    for (long len; (len = in.Frame()) >= 0; --*left) {
        if (!SendFrame(fd, in.bytes.data() + 4, static_cast<uint32_t>(len)))
            return false;
        in.Drop(static_cast<size_t>(len));
    }
    return true;
}

// Plain sockets in one epoll set, the same echo.
Figures PlainRun(long perConn) {
    Figures f;
    int lis = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = Loopback(0);
    socklen_t len = sizeof sin;
    bind(lis, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    listen(lis, kConns);
    getsockname(lis, reinterpret_cast<sockaddr *>(&sin), &len);
    std::atomic<bool> ready{false};
    std::thread client([&] { f.seconds = Clients(ntohs(sin.sin_port), perConn, ready); });
    int ep = epoll_create1(0);
    std::vector<int> fds;
    for (int c = 0; c < kConns; ++c) {
        int fd = accept(lis, nullptr, nullptr);
        NoDelay(fd);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(c);
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        fds.push_back(fd);
    }
    ready = true;
    double cpu = CpuSeconds();
    std::vector<InBuf> in(kConns);
    std::vector<epoll_event> events(256);
    long left = kConns * perConn;
    while (left > 0) {
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 10000);
        if (n <= 0) {
            std::printf("plain: idle for 10 s (%ld left)\n", left);
            break;
        }
        for (int i = 0; i < n; ++i) {
            int c = static_cast<int>(events[i].data.u32);
            if (!PlainEcho(fds[c], in[c], &left)) {
                std::printf("plain: connection %d ended or failed\n", c);
                left = 0;
                break;
            }
        }
    }
    f.serverCpu = CpuSeconds() - cpu;
    client.join();
    close(ep);
    for (int fd : fds)
        close(fd);
    close(lis);
    return f;
}

} // namespace

int main(int argc, char **argv) {
    long total = argc > 1 ? std::atol(argv[1]) : 1000000;
    long perConn = total / kConns > 0 ? total / kConns : 1;
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    if (NiInit3(4 * kConns) != QOR_O_K)
        return 1;
    long messages = perConn * kConns;
    Figures plain = PlainRun(perConn);
    Figures ni = NiRun(perConn);
    NiExit();
    if (plain.seconds <= 0 || ni.seconds <= 0) {
        std::printf("a run failed\n");
        return 1;
    }
    double plainRate = messages / plain.seconds, niRate = messages / ni.seconds;
    std::printf("echo of %ld messages of 64-1024 B over %d TCP connections in one set:\n", messages, kConns);
    std::printf("  plain epoll loop: %9.0f messages/s, server CPU %.2f s\n", plainRate, plain.serverCpu);
    std::printf("  NI select set:    %9.0f messages/s, server CPU %.2f s\n", niRate, ni.serverCpu);
    std::printf("  NI/plain: rate %.2f; server CPU plain/NI %.2f\n", niRate / plainRate,
                ni.serverCpu > 0 ? plain.serverCpu / ni.serverCpu : 0.0);
    return 0;
}

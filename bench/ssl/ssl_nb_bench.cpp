// A non-blocking server of the SSL layer against openssl s_server on
// loopback, one run, the same RSA-2048 certificate and the suite
// ECDHE-RSA-AES128-GCM-SHA256 of TLS 1.2 on both sides.  Ours is one
// thread with one poll loop over its listening socket and every session;
// each session runs on its socket (QorSSLSetSiSock), is started with
// QorSSLSessionStartNB and read with QorSSLReadNB, and the loop waits in
// the direction that the IO status names.
//  - handshakes per second under "openssl s_time -new";
//  - bulk throughput of concurrent s_client processes that each send the
//    same number of bytes, from their start until the last has finished
//    (s_server serves them one after another, as it does).
//
// Usage: ssl_nb_bench [MiB per client (default 4)] [clients (default 200)]
// [seconds of s_time (default 5)]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "si/si.h"
#include "ssl_bench_tools.h"
#include "ssl/ssslcfg.h"

namespace {
using namespace sslbench;

constexpr int32_t READ_SIZE = 65536;
constexpr SSSL_IO_STATE IO_READ = 0x0001, IO_WRITE = 0x0002;

// CPU seconds of the calling thread.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One session of our server.
struct Conn {
    int fd;
    SSSL_HDL hdl;
    SSSL_IO_STATE io;
    bool established;
};

// Our server: one thread, one poll loop.  Counts completed handshakes and
// received bytes; a session ends when its client closes.
class NbServer {
  public:
    NbServer() {
        lfd_ = Listen(&port_, SOCK_NONBLOCK);
        if (pipe2(wake_, O_NONBLOCK) != 0)
            wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { Serve(); });
    }
    ~NbServer() {
        stop_ = true;
        ssize_t n = write(wake_[1], "x", 1);
        (void)n;
        thread_.join();
        for (Conn &c : conns_)
            End(c);
        close(lfd_);
        close(wake_[0]);
        close(wake_[1]);
    }
    int port() const { return port_; }
    long handshakes() const { return handshakes_; }
    long long bytes() const { return bytes_; }
    long failures() const { return failures_; }
    double cpu() const { return cpu_; }

  private:
    void Serve() {
        std::vector<pollfd> pfds;
        buf_.resize(READ_SIZE);
        while (!stop_) {
            pfds.clear();
            pfds.push_back({wake_[0], POLLIN, 0});
            pfds.push_back({lfd_, POLLIN, 0});
            for (const Conn &c : conns_) {
                short events = static_cast<short>(((c.io & IO_WRITE) ? POLLOUT : 0) |
                                                  ((c.io & IO_READ) || !(c.io & IO_WRITE) ? POLLIN : 0));
                pfds.push_back({c.fd, events, 0});
            }
            if (poll(pfds.data(), pfds.size(), -1) < 0)
                continue;
            size_t live = conns_.size();
            for (size_t i = 0; i < live; ++i)
                if (pfds[i + 2].revents != 0)
                    Step(conns_[i]);
            if (pfds[1].revents != 0)
                AcceptAll();
            // Ended sessions leave the list; their order does not matter.
            for (size_t i = 0; i < conns_.size();) {
                if (conns_[i].hdl == nullptr) {
                    conns_[i] = conns_.back();
                    conns_.pop_back();
                } else {
                    ++i;
                }
            }
            cpu_ = ThreadCpuSeconds();
        }
    }

    void AcceptAll() {
        for (;;) {
            int fd = accept4(lfd_, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0)
                return;
            Conn c{fd, nullptr, 0, false};
            SI_SOCK sock{fd, SI_AF_INET, SI_SOCK_STREAM, 0};
            SSSL_RC rc = QorSSLSessionInit(&c.hdl, SSSL_ROLE_SERVER, 0);
            if (rc == QOR_O_K)
                rc = QorSSLSetSiSock(c.hdl, &sock);
            if (rc == QOR_O_K)
                rc = QorSSLSessionStartNB(c.hdl, 0, 0, &c.io);
            if (rc == QOR_O_K) {
                Established(c);
                Read(c);
            } else if (rc != SSSLRC_EWOULDBLOCK) {
                Fail(c);
            }
            if (c.hdl != nullptr)
                conns_.push_back(c);
            else
                close(fd);
        }
    }

    // The socket is ready as the session asked: the handshake goes on, or
    // the data are read.
    void Step(Conn &c) {
        if (!c.established) {
            uint8_t more = 0;
            int32_t n = 0;
            SSSL_RC rc = QorSSLReadNB(c.hdl, nullptr, 0, 0, 0, &more, &c.io, &n);
            if (rc == SSSLRC_EWOULDBLOCK)
                return;
            if (rc != QOR_O_K) {
                Fail(c);
                return;
            }
            Established(c);
        }
        Read(c);
    }

    void Established(Conn &c) {
        c.established = true;
        ++handshakes_;
    }

    // Reads until the socket has no more; the client's close ends it.
    void Read(Conn &c) {
        for (;;) {
            uint8_t more = 0;
            int32_t n = 0;
            SSSL_RC rc = QorSSLReadNB(c.hdl, buf_.data(), READ_SIZE, 0, 0, &more, &c.io, &n);
            bytes_ += n;
            if (rc == SSSLRC_EWOULDBLOCK)
                return;
            if (rc != QOR_O_K) {
                if (rc != SSSLRC_CONN_CLOSED)
                    ++failures_;
                End(c);
                return;
            }
        }
    }

    void Fail(Conn &c) {
        ++failures_;
        End(c);
    }

    void End(Conn &c) {
        if (c.hdl != nullptr) {
            SSSL_IO_STATE io = 0;
            QorSSLSessionDoneNB(&c.hdl, 0, 0, &io);
            c.hdl = nullptr;
        }
        close(c.fd);
        c.fd = -1;
    }

    int lfd_ = -1, port_ = -1, wake_[2] = {-1, -1};
    std::vector<Conn> conns_;
    std::vector<char> buf_;
    std::atomic<bool> stop_{false};
    std::atomic<long> handshakes_{0}, failures_{0};
    std::atomic<long long> bytes_{0};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

// clients s_client processes, started together, each sending mib MiB to
// port and closing: seconds until the last has ended, false when one
// failed.
bool Clients(int port, int clients, long mib, double *secs) {
    std::string cmd = "head -c " + std::to_string(mib << 20) +
                      " /dev/zero | exec openssl s_client -quiet -no_ign_eof -tls1_2 -cipher " + SUITE +
                      " -connect 127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1";
    double start = Now();
    std::vector<pid_t> pids;
    for (int i = 0; i < clients; ++i)
        pids.push_back(Spawn(cmd));
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    *secs = Now() - start;
    return ok;
}

bool StartLayer() {
    qorssl_init_params p{};
    p.size = 120;
    p.cred_mask = 1; // the server's default credential: QORSSLS.pse
    p.library = QORSSL_BENCH_LIBRARY;
    p.secudir = workDir.c_str();
    return QorSSLInit(0, &p, nullptr) == QOR_O_K;
}

void Handshakes(int seconds) {
    std::printf("Handshakes per second under s_time -new (TLS 1.2, %s, RSA-2048), %d s each\n", SUITE, seconds);
    double ours, oursCpu;
    long failed;
    {
        NbServer server;
        ours = STime(server.port(), "-new", seconds);
        oursCpu = server.cpu();
        failed = server.failures();
    }
    int port = FreePort();
    OpensslServer tool(port, "-www");
    double theirsCpu = tool.Cpu(), theirs = STime(port, "-new", seconds);
    theirsCpu = tool.Cpu() - theirsCpu;
    std::printf("  ours (one thread, poll) %8.0f   s_server %8.0f   ratio %.2f\n", ours, theirs, ours / theirs);
    std::printf("  server CPU per handshake: ours %.3f ms   s_server %.3f ms   ratio %.2f\n",
                oursCpu * 1e3 / (ours * seconds), theirsCpu * 1e3 / (theirs * seconds),
                oursCpu / (ours * seconds) / (theirsCpu / (theirs * seconds)));
    if (failed != 0)
        std::printf("  ours: %ld sessions failed\n", failed);
}

void Bulk(int clients, long mib) {
    long long total = static_cast<long long>(clients) * (mib << 20);
    std::printf("Bulk: %d concurrent s_client, %ld MiB each (%lld MiB)\n", clients, mib, total >> 20);
    double oursSecs = 0, theirsSecs = 0, oursCpu = 0, theirsCpu = 0;
    long long got = 0;
    long failed = 0;
    bool oursOk, theirsOk;
    {
        NbServer server;
        oursOk = Clients(server.port(), clients, mib, &oursSecs);
        for (int i = 0; i < 500 && server.bytes() < total; ++i)
            usleep(10000);
        got = server.bytes();
        oursCpu = server.cpu();
        failed = server.failures();
    }
    {
        int port = FreePort();
        OpensslServer tool(port, "");
        theirsCpu = tool.Cpu();
        theirsOk = Clients(port, clients, mib, &theirsSecs);
        theirsCpu = tool.Cpu() - theirsCpu;
    }
    double ours = static_cast<double>(total) / oursSecs / 1e6, theirs = static_cast<double>(total) / theirsSecs / 1e6;
    double mibs = static_cast<double>(total >> 20);
    std::printf("  ours (one thread, poll) %8.1f MB/s   s_server %8.1f MB/s   ratio %.2f\n", ours, theirs,
                ours / theirs);
    std::printf("  server CPU per MiB: ours %.2f ms   s_server %.2f ms   ratio %.2f\n", oursCpu * 1e3 / mibs,
                theirsCpu * 1e3 / mibs, oursCpu / theirsCpu);
    if (!oursOk || got != total || failed != 0)
        std::printf("  ours: %lld of %lld bytes received, %ld sessions failed%s\n", got, total, failed,
                    oursOk ? "" : ", a client failed");
    if (!theirsOk)
        std::printf("  s_server: a client failed\n");
}

} // namespace

int main(int argc, char **argv) {
    long mib = argc > 1 ? std::atol(argv[1]) : 4;
    int clients = argc > 2 ? std::atoi(argv[2]) : 200;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    signal(SIGPIPE, SIG_IGN);
    if (!MakeWorkDir()) {
        std::fprintf(stderr, "openssl could not make the certificate\n");
        return 1;
    }
    if (!StartLayer()) {
        std::fprintf(stderr, "the SSL layer does not start\n");
        return 1;
    }
    Handshakes(seconds);
    Bulk(clients, mib);
    QorSSLDone();
    RemoveWorkDir();
    return 0;
}

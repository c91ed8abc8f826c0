// The SSL layer over loopback against the openssl tools, one run, with the
// same RSA-2048 certificate and the suite ECDHE-RSA-AES128-GCM-SHA256 of
// TLS 1.2 on both sides:
//  - full and resumed handshakes per second of our client against s_server,
//    beside "openssl s_time -new" and "-reuse" against the same s_server;
//  - our server against s_server, both measured by "s_time -new";
//  - bytes through QorSSLWrite into QorSSLRead (our client into our server)
//    in block modes 2 and 1, beside s_client piping into s_server;
//  - CPU per MiB of both, and heap bytes per established session.
//
// Usage: ssl_bench [MiB to transfer (default 1024)] [seconds per handshake
// figure (default 3)]
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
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
#include <string>
#include <thread>
#include <vector>

#include "si/si.h"
#include "ssl_bench_tools.h"
#include "ssl/ssslcfg.h"
#include "ssl/ssslxxcred.h"

namespace {
using namespace sslbench;

constexpr int32_t CHUNK = 16384;
constexpr int SESSIONS_FOR_MEMORY = 100;

// User and system CPU seconds of this process (or of its ended children).
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

CRED_HDL clientCred = nullptr;

// One client session over fd towards localhost, started; NULL on failure.
SSSL_HDL ClientSession(int fd, int blockMode) {
    SSSL_HDL hdl = nullptr;
    if (QorSSLSessionInit(&hdl, 3, 4) != QOR_O_K)
        return nullptr;
    SI_SOCK sock{fd, SI_AF_INET, SI_SOCK_STREAM, 0};
    SSSL_RC rc = QorSSLSetSessionCredHdl(hdl, clientCred);
    if (rc == QOR_O_K && blockMode != 2)
        rc = QorSSLSetSessionParam(hdl, SSSL_SPARAM_BLOCKING_TYPE, blockMode, nullptr);
    if (rc == QOR_O_K)
        rc = QorSSLSetSiSock(hdl, &sock);
    if (rc == QOR_O_K)
        rc = QorSSLSetTargetHostname(hdl, "localhost");
    if (rc == QOR_O_K)
        rc = QorSSLTargetMatchParam(hdl, "NONE");
    if (rc == QOR_O_K)
        rc = QorSSLSessionStart(hdl);
    if (rc != QOR_O_K) {
        std::fprintf(stderr, "client start: %s\n", QorSSLErrorName(rc));
        QorSSLSessionDone(&hdl);
        return nullptr;
    }
    return hdl;
}

SSSL_HDL ServerSession(int fd, int blockMode) {
    SSSL_HDL hdl = nullptr;
    if (QorSSLSessionInit(&hdl, 2, 0) != QOR_O_K)
        return nullptr;
    SI_SOCK sock{fd, SI_AF_INET, SI_SOCK_STREAM, 0};
    SSSL_RC rc = blockMode != 2 ? QorSSLSetSessionParam(hdl, SSSL_SPARAM_BLOCKING_TYPE, blockMode, nullptr) : 0;
    if (rc == QOR_O_K)
        rc = QorSSLSetSiSock(hdl, &sock);
    if (rc == QOR_O_K)
        rc = QorSSLSessionStart(hdl);
    if (rc != QOR_O_K) {
        std::fprintf(stderr, "server start: %s\n", QorSSLErrorName(rc));
        QorSSLSessionDone(&hdl);
        return nullptr;
    }
    return hdl;
}

// Our client's handshakes per second against an s_server on port.
double OurClientHandshakes(int port, int seconds) {
    double start = Now(), end = start + seconds;
    long n = 0;
    while (Now() < end) {
        int fd = Connect(port);
        SSSL_HDL hdl = fd >= 0 ? ClientSession(fd, 2) : nullptr;
        if (hdl == nullptr) {
            if (fd >= 0)
                close(fd);
            return 0;
        }
        QorSSLSessionDone(&hdl);
        close(fd);
        ++n;
    }
    return static_cast<double>(n) / (Now() - start);
}

bool StartLayer(int32_t clientCache) {
    qorssl_init_params p{};
    p.size = 120;
    p.cred_mask = 1 | SSSL_UF_NO_DEFAULT_CRED;
    p.library = QORSSL_BENCH_LIBRARY;
    p.secudir = workDir.c_str();
    p.flags = QORSSL_IP_CLI_CACHE_SIZE;
    p.client_cache_size = clientCache;
    if (QorSSLInit(0, &p, nullptr) != QOR_O_K)
        return false;
    // The anonymous client trusts the server's own certificate.
    std::string trust = workDir + "/c.pem";
    return QorSSLCreateCredHdl(trust.c_str(), 3, nullptr, -1, -1, &clientCred) == QOR_O_K;
}

// Our server answering handshakes on a listening socket until stopped.
struct OurServer {
    explicit OurServer(int blockMode) : mode(blockMode) {
        lfd = Listen(&port);
        thread = std::thread([this] { Serve(); });
    }
    ~OurServer() {
        stop = true;
        int fd = Connect(port); // wakes the accept
        thread.join();
        if (fd >= 0)
            close(fd);
        close(lfd);
    }
    void Serve() {
        while (!stop) {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0 || stop) {
                if (fd >= 0)
                    close(fd);
                continue;
            }
            SSSL_HDL hdl = ServerSession(fd, mode);
            if (hdl != nullptr) {
                ++handshakes;
                QorSSLSessionDone(&hdl);
            }
            close(fd);
        }
    }
    int mode, lfd = -1, port = -1;
    std::atomic<bool> stop{false};
    std::atomic<long> handshakes{0};
    std::thread thread;
};

void Handshakes(int seconds) {
    int port = FreePort();
    OpensslServer server(port, "-www");
    std::printf("Handshakes per second (TLS 1.2, %s, RSA-2048), %d s each\n", SUITE, seconds);
    StartLayer(0);
    double ourFull = OurClientHandshakes(port, seconds);
    QorSSLDone();
    StartLayer(-1);
    double ourResumed = OurClientHandshakes(port, seconds);
    QorSSLDone();
    double toolFull = STime(port, "-new", seconds), toolResumed = STime(port, "-reuse", seconds);
    std::printf("  client, full:     ours %8.0f   s_time -new   %8.0f   ratio %.2f\n", ourFull, toolFull,
                ourFull / toolFull);
    std::printf("  client, resumed:  ours %8.0f   s_time -reuse %8.0f   ratio %.2f\n", ourResumed, toolResumed,
                ourResumed / toolResumed);

    StartLayer(0);
    double ourServer;
    {
        OurServer ours(2);
        ourServer = STime(ours.port, "-new", seconds);
    }
    QorSSLDone();
    double toolServer = STime(port, "-new", seconds);
    std::printf("  server under s_time -new: ours %8.0f   s_server %8.0f   ratio %.2f\n", ourServer, toolServer,
                ourServer / toolServer);
}

// Our client writes mib MiB into our server in the block mode: MB/s and
// CPU seconds of both ends together.
bool OurTransfer(int blockMode, long mib, double *mbps, double *cpu) {
    int port = -1;
    int lfd = Listen(&port);
    long long total = static_cast<long long>(mib) << 20, received = -1;
    std::thread reader([&] {
        int fd = accept(lfd, nullptr, nullptr);
        SSSL_HDL hdl = ServerSession(fd, blockMode);
        std::vector<char> buf(CHUNK);
        long long got = 0;
        int32_t n = 0;
        while (hdl != nullptr && got < total && QorSSLRead(hdl, buf.data(), CHUNK, -1, &n) == QOR_O_K)
            got += n;
        received = got;
        if (hdl != nullptr)
            QorSSLSessionDone(&hdl);
        close(fd);
    });
    int fd = Connect(port);
    double cpu0 = CpuSeconds(RUSAGE_SELF), start = Now();
    SSSL_HDL hdl = ClientSession(fd, blockMode);
    std::vector<char> buf(CHUNK, 'x');
    for (long long sent = 0; hdl != nullptr && sent < total;) {
        int32_t n = 0;
        if (QorSSLWrite(hdl, buf.data(), CHUNK, -1, &n) != QOR_O_K)
            break;
        sent += n;
    }
    if (hdl == nullptr)
        shutdown(fd, SHUT_RDWR);
    reader.join();
    double secs = Now() - start;
    *cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    if (hdl != nullptr)
        QorSSLSessionDone(&hdl);
    close(fd);
    close(lfd);
    *mbps = static_cast<double>(total) / secs / 1e6;
    return received == total;
}

// s_client piping mib MiB into s_server: MB/s and CPU seconds of the
// openssl processes (and of the byte source).  s_server reads its input
// from a FIFO held open here, so that it serves its one connection to the
// end and then exits.
void ToolTransfer(long mib, double *mbps, double *cpu) {
    int port = FreePort();
    std::string fifo = workDir + "/in";
    mkfifo(fifo.c_str(), 0600);
    int keep = open(fifo.c_str(), O_RDWR);
    std::string server = "cd '" + workDir + "' && exec timeout 600 openssl s_server -quiet -naccept 1 -tls1_2" +
                         " -cipher " + SUITE + " -cert c.pem -key k.pem -accept 127.0.0.1:" + std::to_string(port) +
                         " <in >/dev/null 2>&1";
    double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", server.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    usleep(500000); // one connection only: no probe, a pause to listen
    double start = Now();
    Run("head -c " + std::to_string(mib << 20) +
        " /dev/zero | openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" + std::to_string(port) +
        " >/dev/null 2>&1");
    waitpid(pid, nullptr, 0);
    double secs = Now() - start;
    close(keep);
    *cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    *mbps = static_cast<double>(mib << 20) / secs / 1e6;
}

void Transfers(long mib) {
    std::printf("Transfer of %ld MiB, client into server\n", mib);
    double toolRate, toolCpu;
    ToolTransfer(mib, &toolRate, &toolCpu);
    double toolCpuPerMiB = toolCpu * 1e3 / static_cast<double>(mib);
    std::printf("  s_client | s_server:  %7.1f MB/s, %.2f ms CPU/MiB\n", toolRate, toolCpuPerMiB);
    for (int mode : {2, 1}) {
        StartLayer(-1);
        double rate = 0, cpu = 0;
        bool ok = OurTransfer(mode, mib, &rate, &cpu);
        QorSSLDone();
        if (!ok)
            std::printf("  ours, block mode %d: transfer failed\n", mode);
        else
            std::printf("  ours, block mode %d:  %7.1f MB/s, %.2f ms CPU/MiB   ratios %.2f (rate), %.2f (CPU)\n", mode,
                        rate, cpu * 1e3 / static_cast<double>(mib), rate / toolRate,
                        cpu * 1e3 / static_cast<double>(mib) / toolCpuPerMiB);
    }
}

// Heap bytes per established session (both ends of ours counted).
void Memory() {
    StartLayer(-1);
    int port = -1;
    int lfd = Listen(&port);
    std::vector<SSSL_HDL> servers, clients;
    std::vector<int> fds;
    size_t before = mallinfo2().uordblks;
    std::thread acceptor([&] {
        for (int i = 0; i < SESSIONS_FOR_MEMORY; ++i) {
            int fd = accept(lfd, nullptr, nullptr);
            fds.push_back(fd);
            servers.push_back(ServerSession(fd, 2));
        }
    });
    std::vector<int> cfds;
    for (int i = 0; i < SESSIONS_FOR_MEMORY; ++i) {
        int fd = Connect(port);
        cfds.push_back(fd);
        clients.push_back(ClientSession(fd, 2));
    }
    acceptor.join();
    size_t after = mallinfo2().uordblks;
    std::printf("Heap per established session: %.1f KiB (%d client and %d server sessions)\n",
                static_cast<double>(after - before) / 1024.0 / (2 * SESSIONS_FOR_MEMORY), SESSIONS_FOR_MEMORY,
                SESSIONS_FOR_MEMORY);
    for (SSSL_HDL &h : clients)
        if (h != nullptr)
            QorSSLSessionDone(&h);
    for (SSSL_HDL &h : servers)
        if (h != nullptr)
            QorSSLSessionDone(&h);
    for (int fd : fds)
        close(fd);
    for (int fd : cfds)
        close(fd);
    close(lfd);
    QorSSLDone();
}

} // namespace

int main(int argc, char **argv) {
    long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    signal(SIGPIPE, SIG_IGN);
    if (!MakeWorkDir()) {
        std::fprintf(stderr, "openssl could not make the certificate\n");
        return 1;
    }
    if (!StartLayer(0)) {
        std::fprintf(stderr, "the SSL layer does not start\n");
        return 1;
    }
    QorSSLDone();
    Handshakes(seconds);
    Transfers(mib);
    Memory();
    RemoveWorkDir();
    return 0;
}

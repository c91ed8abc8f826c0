// What the SSL benchmarks share: a scratch directory with an RSA-2048
// certificate for localhost and the layer's server key store made from it,
// loopback sockets, background processes and their CPU time, and
// openssl s_server and s_time as the peers, all on TLS 1.2 with one suite.
#ifndef BENCH_SSL_SSL_BENCH_TOOLS_H
#define BENCH_SSL_SSL_BENCH_TOOLS_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sslbench {

inline constexpr char SUITE[] = "ECDHE-RSA-AES128-GCM-SHA256";

// The scratch directory: c.pem and k.pem (certificate and key) and
// QORSSLS.pse (both as PKCS#12 without PIN).
inline std::string workDir;

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline bool Run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

// Makes the scratch directory below /tmp; false when openssl fails.
inline bool MakeWorkDir() {
    char dir[] = "/tmp/qorsslbench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    workDir = dir;
    return Run("cd '" + workDir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem" +
               " -subj /CN=localhost -days 30 2>/dev/null && openssl pkcs12 -export -inkey k.pem -in c.pem" +
               " -out QORSSLS.pse -passout pass:");
}

inline void RemoveWorkDir() { Run("rm -rf '" + workDir + "'"); }

// A listening loopback socket of the type flags given (SOCK_NONBLOCK),
// its port in *port; -1 on failure.
inline int Listen(int *port, int type_flags = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | type_flags, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1024) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A connected loopback socket, -1 on failure.
inline int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A free loopback port for an openssl server.
inline int FreePort() {
    int port = -1;
    close(Listen(&port));
    return port;
}

// A shell command in the background in its own process group.
inline pid_t Spawn(const std::string &cmd) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// User and system CPU seconds of a running process, read from /proc; 0
// when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid) {
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return 0;
    char line[1024] = "";
    bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char *fields = read ? std::strrchr(line, ')') : nullptr;
    unsigned long utime = 0, stime = 0;
    if (fields == nullptr ||
        std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// s_server in the background on port with the options given, its
// standard input a FIFO held open here (so that it never sees its end),
// until the destructor.
struct OpensslServer {
    OpensslServer(int port, const std::string &options) {
        fifo = workDir + "/in" + std::to_string(port);
        mkfifo(fifo.c_str(), 0600);
        keep = open(fifo.c_str(), O_RDWR);
        pid = Spawn("cd '" + workDir + "' && exec timeout 1200 openssl s_server -quiet -tls1_2 -cipher " + SUITE +
                    " -cert c.pem -key k.pem -accept 127.0.0.1:" + std::to_string(port) + " " + options + " <'" + fifo +
                    "' >/dev/null 2>&1");
        for (int i = 0; i < 200; ++i) { // until it accepts
            int fd = Connect(port);
            if (fd >= 0) {
                close(fd);
                break;
            }
            usleep(20000);
        }
    }
    ~OpensslServer() {
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(keep);
        unlink(fifo.c_str());
    }
    OpensslServer(const OpensslServer &) = delete;
    OpensslServer &operator=(const OpensslServer &) = delete;
    // CPU seconds of s_server so far (the child of the time limit).
    double Cpu() const {
        std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        FILE *f = std::fopen(path.c_str(), "r");
        int child = 0;
        if (f != nullptr) {
            if (std::fscanf(f, "%d", &child) != 1)
                child = 0;
            std::fclose(f);
        }
        return child > 0 ? ProcessCpuSeconds(child) : 0;
    }
    std::string fifo;
    int keep = -1;
    pid_t pid = -1;
};

// "openssl s_time" with mode ("-new" or "-reuse") for the given seconds:
// connections per wall second.
inline double STime(int port, const char *mode, int seconds) {
    std::string cmd = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " " + mode + " -tls1_2 -cipher " +
                      SUITE + " -time " + std::to_string(seconds) + " 2>/dev/null";
    double start = Now();
    FILE *p = popen(cmd.c_str(), "r");
    long n = 0;
    char line[4096];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
        long count;
        if (std::sscanf(line, "%ld connections in %*f", &count) == 1)
            n = count;
    }
    if (p != nullptr)
        pclose(p);
    return static_cast<double>(n) / (Now() - start);
}

} // namespace sslbench

#endif

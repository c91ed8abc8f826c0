// Connection set-up over loopback, one run each, client and server in two
// processes: connections per second of NiRawHandle + NiAcceptEx + close
// over TCP and over the Unix-domain socket of the port, against a plain
// connect/accept/close loop; then 16000 connections held at once by a
// table of 20000 handles (time per thousand as the table fills, and the
// descriptors left after closing them all).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "ni/nixxi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnections = 10000, kHeld = 16000, kTable = 20000, kBacklog = 1024;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Held compares this count before, during and after its connections to show whether closing the
// handles gives the descriptors back.
int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n - 3; // ".", ".." and the directory's own descriptor
}

// Runs in the client and again in each forked NI server. Both must get the same directory, so that
// they work from the same template for Unix-domain socket paths.
void SetUp(unsigned handles, const std::string &udsDir) {
    NiInit3(handles);
    // The same backlog as the plain loop: a full queue drops connects.
    NI_PARAM_DATA q{};
    q.param = NIP_QUEUE_LEN;
    q.datatype = NI_DT_UINT;
    q.value.uint_val = kBacklog;
    NiSetParamEx(&q);
    NI_PARAM_DATA d{};
    d.param = NIP_UDS_PATH;
    d.datatype = NI_DT_UCPTR;
    std::string tmpl = udsDir + "/s%d";
    d.value.ucptr_val = tmpl.data();
    NiSetParamEx(&d);
}

// A server process that accepts count connections through an NI listen
// handle and closes each at once (hold: keeps them until the client ends).
pid_t NiServer(const std::string &udsDir, int count, bool hold, uint16_t *port) {
    // The pipe carries the port number from the child to the parent. The child writes it only once
    // it has its listen handle, so the client can connect as soon as this function returns.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        SetUp(kTable, udsDir);
        uint16_t p = 0;
        NI_HDL lis = -1;
        // _exit skips the flushing of stdio, so output buffered before the fork is not printed a
        // second time by the child.
        if (NiServerHandleForPort(&p, &lis) != QOR_O_K || write(fds[1], &p, sizeof p) != sizeof p)
            _exit(1);
        for (int i = 0; i < count; ++i) {
            NI_HDL h = -1;
            if (NiAcceptEx(lis, 10000, &h, nullptr, nullptr) != QOR_O_K)
                _exit(2);
            if (!hold)
                NiCloseHandle(h);
        }
        for (;;)
            pause(); // until the client is done
    }
    // The parent has to drop its write end: if the child dies early, the read below then sees end
    // of file and -1 is returned, instead of waiting forever.
    close(fds[1]);
    bool got = read(fds[0], port, sizeof *port) == sizeof *port;
    close(fds[0]);
    return got ? pid : -1;
}

// Collects the child so that no zombie stays behind. A child ended by a signal gives -1, which is
// the normal case for an NI server stopped with SIGTERM.
int Reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double NiRate(const std::string &udsDir, bool uds) {
    uint16_t port = 0;
    pid_t pid = NiServer(udsDir, kConnections, false, &port);
    std::string serv = std::to_string(port);
    // IPv4 forces TCP, while the unspecified family leaves the choice to NI. That is why the first
    // connection of the Unix-domain run is checked for the protocol it really got.
    int proto = uds ? NI_PROTO_FAM_UNSPEC : NI_PROTO_FAM_IPv4;
    auto start = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        NI_HDL h = -1;
        if (NiRawHandleForProto("127.0.0.1", serv.c_str(), proto, -1, &h) != QOR_O_K) {
            std::printf("connect %d failed\n", i);
            break;
        }
        if (uds && i == 0 && NiGetHdlProto(h) != NI_PROTO_FAM_LOCAL)
            std::printf("warning: not over the Unix-domain socket\n");
        NiCloseHandle(h);
    }
    double rate = kConnections / Seconds(start);
    // The server pauses after its last accept and does not exit by itself, so the signal must come
    // before the wait.
    kill(pid, SIGTERM);
    Reap(pid);
    return rate;
}

// The plain loop: socket, connect, close against accept, close.
double PlainRate(const std::string &udsDir, bool uds) {
    sockaddr_storage ss{};
    socklen_t len;
    int lis = socket(uds ? AF_UNIX : AF_INET, SOCK_STREAM, 0);
    if (uds) {
        auto *sun = reinterpret_cast<sockaddr_un *>(&ss);
        sun->sun_family = AF_UNIX;
        std::snprintf(sun->sun_path, sizeof sun->sun_path, "%s/plain", udsDir.c_str());
        // bind fails if the path already exists.
        unlink(sun->sun_path);
        len = sizeof *sun;
    } else {
        auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *sin;
    }
    bind(lis, reinterpret_cast<sockaddr *>(&ss), len);
    listen(lis, kBacklog);
    // The TCP socket was bound to port 0; this puts the port the kernel chose into ss, which the
    // connects below use.
    getsockname(lis, reinterpret_cast<sockaddr *>(&ss), &len);
    // Forking after listen means that the client needs no retry: connections queue up in the
    // backlog until the child accepts them. The child exits by itself after kConnections accepts,
    // so no signal is needed.
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < kConnections; ++i)
            close(accept(lis, nullptr, nullptr));
        _exit(0);
    }
    close(lis);
    auto start = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        int fd = socket(uds ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
            std::printf("plain connect %d failed\n", i);
            close(fd);
            break;
        }
        close(fd);
    }
    // Measured before the child is reaped, so connections still waiting in the queue at that
    // moment are not waited for.
    double rate = kConnections / Seconds(start);
    Reap(pid);
    // The socket file outlives its descriptors, and the rmdir in main needs an empty directory.
    if (uds)
        unlink(reinterpret_cast<sockaddr_un *>(&ss)->sun_path);
    return rate;
}

void Held(const std::string &udsDir) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // Raised before the fork, so that the server inherits the limit; each side needs one
    // descriptor per connection. The spare 100 covers the other open files, which makes 16100 the
    // least that is accepted.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < static_cast<rlim_t>(kHeld + 100)) {
        std::printf("held: descriptor limit %llu too low for %d connections\n",
                    static_cast<unsigned long long>(rl.rlim_cur), kHeld);
        return;
    }
    int baseline = OpenDescriptors();
    uint16_t port = 0;
    pid_t pid = NiServer(udsDir, kHeld, true, &port);
    std::string serv = std::to_string(port);
    std::vector<NI_HDL> handles;
    std::printf("held: ms per 1000 connections as the table fills:");
    auto start = Clock::now();
    for (int i = 0; i < kHeld; ++i) {
        NI_HDL h = -1;
        if (NiRawHandle("127.0.0.1", serv.c_str(), -1, &h) != QOR_O_K) {
            std::printf(" connect %d failed", i);
            break;
        }
        handles.push_back(h);
        if ((i + 1) % 1000 == 0) {
            std::printf(" %.0f", Seconds(start) * 1000);
            // Restarting the clock makes each figure the cost of its own thousand. Sixteen figures
            // that stay level mean that connecting does not slow down as the table fills.
            start = Clock::now();
        }
    }
    // Counted while everything is still open, so this should be about one descriptor per
    // connection above the baseline.
    int open = OpenDescriptors();
    for (NI_HDL h : handles)
        NiCloseHandle(h);
    std::printf("\nheld: %zu connections, descriptors %d before, %d open, %d after closing\n", handles.size(), baseline,
                open, OpenDescriptors());
    kill(pid, SIGTERM);
    Reap(pid);
}

} // namespace

int main() {
    // A writable array, because mkdtemp puts the chosen name over the X characters.
    char dirTemplate[] = "/tmp/ni_conn_bench.XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr)
        return 1;
    std::string dir = dirTemplate;
    // A write to a connection the other side has closed then returns an error instead of ending
    // the process; forked servers inherit the setting.
    signal(SIGPIPE, SIG_IGN);
    SetUp(kTable, dir);
    for (bool uds : {false, true}) {
        // The declarators are evaluated in order, so the NI run, with its server reaped, is over
        // before the plain one starts.
        double ni = NiRate(dir, uds), plain = PlainRate(dir, uds);
        std::printf("%s: NiRawHandle+NiAcceptEx+close %.0f/s, plain connect/accept/close %.0f/s, ratio %.2f\n",
                    uds ? "Unix-domain" : "TCP", ni, plain, ni / plain);
    }
    Held(dir);
    NiExit();
    rmdir(dir.c_str());
    return 0;
}

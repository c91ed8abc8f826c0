// openssl s_server and other peer programs of the SSL layer's tests, and
// plain loopback connections to them, each watched for a peer that falls
// silent (testsupport::WatchPeerConnection).
#ifndef TESTS_SSL_PEER_FIXTURE_H
#define TESTS_SSL_PEER_FIXTURE_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "layer_fixture.h"
#include "support/peerwait.h"

namespace ssltest {

// Set in a test's environment (to anything), it has every peer program
// replaced by a stand-in that takes connections and never answers, so that
// a test shows how it ends when its peer falls silent.
inline constexpr char kSilentPeersVariable[] = "QOR_TEST_SILENT_PEERS";

inline bool SilentPeers() { return std::getenv(kSilentPeersVariable) != nullptr; }

// The loopback port that a client's command connects to: the number after
// "127.0.0.1:" (s_client's -connect) or "('127.0.0.1'," (a python3 client);
// 0 when it names none.
inline int PortConnectedTo(const std::string &command) {
    for (const char *before : {"127.0.0.1:", "'127.0.0.1',"})
        if (std::string::size_type at = command.find(before); at != std::string::npos)
            return std::atoi(command.c_str() + at + std::strlen(before));
    return 0;
}

// The stand-in for a peer program, a python3 command.  A server's (one
// whose line `until` the test waits for) listens on 127.0.0.1, prints that
// line with its port and holds every connection it takes; a client's
// connects where the command would have and holds its connection.
inline std::string SilentStandIn(const std::string &command, const char *until) {
    if (until == nullptr)
        return "python3 -c \"import signal, socket\n"
               "c = socket.create_connection(('127.0.0.1', " +
               std::to_string(PortConnectedTo(command)) +
               "))\n"
               "signal.pause()\n\"";
    return std::string("python3 -c \"import socket\n"
                       "ls = socket.socket()\n"
                       "ls.bind(('127.0.0.1', 0))\n"
                       "ls.listen(8)\n"
                       "print('") +
           until +
           " 127.0.0.1:%d' % ls.getsockname()[1], flush=True)\n"
           "held = []\n"
           "while True:\n"
           "    held.append(ls.accept()[0])\n\"";
}

// A peer program (openssl or python3; its silent stand-in where
// kSilentPeersVariable is set) run in dir through /bin/sh, its standard
// output and standard error read from `out`.  Its output is read
// up to a line that begins with `until` (none when NULL), whose last ':'
// field gives the port (the ACCEPT line of s_server): the constructor waits
// for that line up to testsupport::kPeerWaitSeconds, and port stays -1 when
// the peer ended or fell silent without it.  The peer lives until the test
// ends it: Rest() waits for its own end as long again, and kills one that
// fell silent longer; the destructor kills one still running.
struct OpensslPeer {
    OpensslPeer(const std::string &dir, const std::string &command, const char *until) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        const std::string script =
            "cd '" + dir + "' && exec " + (SilentPeers() ? SilentStandIn(command, until) : command);
        char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(script.c_str()),
                        nullptr};
        const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid = -1;
            close(fds[0]);
            return;
        }
        out = fdopen(fds[0], "r");
        if (out == nullptr)
            return;
        // Unbuffered: the stream holds no byte that the bounded reads below
        // would not see.
        setvbuf(out, nullptr, _IONBF, 0);
        std::string line;
        while (until != nullptr && ReadLine(&line))
            if (line.rfind(until, 0) == 0) {
                const std::string::size_type colon = line.rfind(':');
                port = colon != std::string::npos ? std::atoi(line.c_str() + colon + 1) : -1;
                break;
            }
    }
    ~OpensslPeer() {
        if (out != nullptr && pid > 0)
            kill(pid, SIGKILL);
        Rest();
    }
    OpensslPeer(const OpensslPeer &) = delete;
    OpensslPeer &operator=(const OpensslPeer &) = delete;
    // What it printed after that line, once it ended.
    std::string Rest() {
        if (out == nullptr)
            return text;
        char buf[1024];
        ssize_t n = 0;
        while (OutputWithinWait() && ((n = read(fileno(out), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
            text.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (pid > 0)
            kill(pid, SIGKILL); // fell silent without ending; no-op on one that ended
        std::fclose(out);
        out = nullptr;
        while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return text;
    }
    // Whether the peer printed more, or ended, within
    // testsupport::kPeerWaitSeconds.
    bool OutputWithinWait() const {
        pollfd more{fileno(out), POLLIN, 0};
        int ready = 0;
        while ((ready = poll(&more, 1, testsupport::kPeerWaitSeconds * 1000)) < 0 && errno == EINTR) {
        }
        return ready == 1;
    }
    // The peer's next line, through its newline; false at its end or when it
    // fell silent.
    bool ReadLine(std::string *line) const {
        line->clear();
        char c = 0;
        while (OutputWithinWait() && read(fileno(out), &c, 1) == 1) {
            line->push_back(c);
            if (c == '\n')
                return true;
        }
        return false;
    }
    pid_t pid = -1;
    FILE *out = nullptr;
    int port = -1;
    std::string text;
};

// A python3 TLS server on 127.0.0.1 with the test key store's certificate,
// as a PythonPeer runs it: it prints "PORT:" and its port, takes one
// connection (its socket is c, the listener ls) and runs the lines of
// `serve` (which may import more modules).
inline std::string PythonTlsServer(const std::string &serve) {
    return "python3 -c \"\n"
           "import socket, ssl\n"
           "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
           "ctx.load_cert_chain('c.pem', 'k.pem')\n"
           "ls = socket.socket()\n"
           "ls.bind(('127.0.0.1', 0))\n"
           "ls.listen(1)\n"
           "print('PORT:%d' % ls.getsockname()[1], flush=True)\n"
           "c = ctx.wrap_socket(ls.accept()[0], server_side=True)\n" +
           serve + "\"";
}

// PythonTlsServer(serve) run in the test key store's directory.
struct PythonPeer : OpensslPeer {
    explicit PythonPeer(const std::string &serve) : OpensslPeer(PseDir(), PythonTlsServer(serve), "PORT:") {}
};

// s_server on 127.0.0.1 with the test key store's certificate and the
// options given, ending after naccept connections.
struct SServer : OpensslPeer {
    SServer(int naccept, const std::string &options)
        : OpensslPeer(PseDir(),
                      "openssl s_server " + options + " -accept 127.0.0.1:0 -naccept " + std::to_string(naccept) +
                          " -cert c.pem -key k.pem",
                      "ACCEPT") {}
};

// A listening loopback socket with a port the kernel chose, in *port; -1 on
// failure.
inline int Listen(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A connection that the peer made to `listener` within
// testsupport::kPeerWaitSeconds, watched; -1 when none came.
inline int Accept(int listener) { return testsupport::WatchPeerConnection(testsupport::AcceptWithin(listener)); }

// A connected loopback socket, watched; -1 on failure.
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
    return testsupport::WatchPeerConnection(fd);
}

} // namespace ssltest

#endif

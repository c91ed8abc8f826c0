// openssl s_server as a peer of the SSL layer's tests, and plain loopback
// connections to it.
#ifndef TESTS_SSL_PEER_FIXTURE_H
#define TESTS_SSL_PEER_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "layer_fixture.h"

namespace ssltest {

// An openssl command run in dir under a time limit of its own.  Its output
// is read up to a line that begins with `until` (none when NULL), whose
// last ':' field gives the port (the ACCEPT line of s_server).
struct OpensslPeer {
    OpensslPeer(const std::string &dir, const std::string &command, const char *until, int seconds) {
        std::string cmd =
            "cd '" + dir + "' && exec timeout " + std::to_string(seconds) + " " + command + " </dev/null 2>&1";
        out = popen(cmd.c_str(), "r");
        char line[512];
        while (until != nullptr && out != nullptr && std::fgets(line, sizeof line, out) != nullptr)
            if (std::strncmp(line, until, std::strlen(until)) == 0) {
                const char *colon = std::strrchr(line, ':');
                port = colon != nullptr ? std::atoi(colon + 1) : -1;
                break;
            }
    }
    ~OpensslPeer() { Rest(); }
    OpensslPeer(const OpensslPeer &) = delete;
    OpensslPeer &operator=(const OpensslPeer &) = delete;
    // What it printed after that line, once it ended.
    std::string Rest() {
        if (out == nullptr)
            return text;
        char buf[1024];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
            text.append(buf, n);
        pclose(out);
        out = nullptr;
        return text;
    }
    FILE *out = nullptr;
    int port = -1;
    std::string text;
};

// s_server on 127.0.0.1 with the test key store's certificate and the
// options given, ending after naccept connections or 60 seconds.
struct SServer : OpensslPeer {
    SServer(int naccept, const std::string &options)
        : OpensslPeer(PseDir(),
                      "openssl s_server " + options + " -accept 127.0.0.1:0 -naccept " + std::to_string(naccept) +
                          " -cert c.pem -key k.pem",
                      "ACCEPT", 60) {}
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

} // namespace ssltest

#endif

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

// s_server on 127.0.0.1 with the test key store's certificate and the
// options given, ending after naccept connections or 60 seconds.  out
// carries what it prints after its ACCEPT line.
struct SServer {
    SServer(int naccept, const std::string &options) {
        std::string cmd = "cd '" + PseDir() + "' && exec timeout 60 openssl s_server " + options +
                          " -accept 127.0.0.1:0 -naccept " + std::to_string(naccept) +
                          " -cert c.pem -key k.pem </dev/null 2>&1";
        out = popen(cmd.c_str(), "r");
        char line[512];
        while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr)
            if (std::strncmp(line, "ACCEPT", 6) == 0) {
                port = std::atoi(std::strrchr(line, ':') + 1);
                break;
            }
    }
    ~SServer() { Rest(); }
    // What it printed after its ACCEPT line, once it ended.
    std::string Rest() {
        std::string text;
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
    SServer(const SServer &) = delete;
    SServer &operator=(const SServer &) = delete;
    FILE *out = nullptr;
    int port = -1;
};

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

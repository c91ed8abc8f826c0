// A connected pair of TCP sockets on loopback for tests that need a
// session's connection without a peer that speaks.
#ifndef TESTS_SSL_TCP_PAIR_H
#define TESTS_SSL_TCP_PAIR_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "si/si.h"

namespace ssltest {

// A connected pair of TCP sockets on loopback.
struct TcpPair {
    int a = -1, b = -1;
    TcpPair() {
        int lis = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(lis, reinterpret_cast<sockaddr *>(&addr), len) == 0 && listen(lis, 1) == 0 &&
            getsockname(lis, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            a = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(a, reinterpret_cast<sockaddr *>(&addr), len) == 0)
                b = accept(lis, nullptr, nullptr);
        }
        close(lis);
    }
    ~TcpPair() {
        close(a);
        close(b);
    }
    // The socket-layer record of one end.
    static SI_SOCK SiSock(int fd) {
        SI_SOCK sock{};
        sock.socketNo = fd;
        sock.family = SI_AF_INET;
        sock.type = SOCK_STREAM;
        return sock;
    }
    uint16_t LocalPort(int fd) const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        return ntohs(addr.sin_port);
    }
};

} // namespace ssltest

#endif

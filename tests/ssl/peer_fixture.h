// openssl s_server and other peer programs of the SSL layer's tests, and
// plain loopback connections to them, each watched for a peer that falls
// silent (testsupport::WatchPeerConnection).
#ifndef TESTS_SSL_PEER_FIXTURE_H
#define TESTS_SSL_PEER_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "layer_fixture.h"
#include "support/peerprogram.h"
#include "support/peerwait.h"

namespace ssltest {

// A peer program run in a directory; openssl s_server, s_client or a
// python3 script here.
struct OpensslPeer : testsupport::PeerProgram {
    using PeerProgram::PeerProgram;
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

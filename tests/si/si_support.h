// Helpers of the socket-layer tests: loopback listeners, connected pairs
// and a count of the process's open descriptors.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "si/si.h"

namespace sitest {

// A TCP listener on 127.0.0.1 with a kernel-chosen port (network order).
inline void ListenLoopback4(SI_SOCK *listener, uint16_t *port) {
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, listener), SI_OK);
    ASSERT_EQ(SiBind(listener, SI_INADDR_LOOPBACK, 4, nullptr), SI_OK);
    ASSERT_EQ(SiListen(listener, 8), SI_OK);
    ASSERT_EQ(SiGetSockName(listener, nullptr, 0, port), SI_OK);
}

// A connected loopback TCP pair: client and the accepted server side.
inline void ConnectLoopback4(SI_SOCK *client, SI_SOCK *server) {
    SI_SOCK listener;
    uint16_t port = 0;
    ListenLoopback4(&listener, &port);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, client), SI_OK);
    ASSERT_EQ(SiConnect(client, SI_INADDR_LOOPBACK, 4, &port), SI_OK);
    ASSERT_EQ(SiAccept(&listener, nullptr, 0, nullptr, server), SI_OK);
    SiClose(&listener);
}

inline void UnixPair(SI_SOCK *a, SI_SOCK *b, int type = SOCK_STREAM) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, type, 0, fds), 0);
    *a = {fds[0], SI_AF_UNIX, type, 0};
    *b = {fds[1], SI_AF_UNIX, type, 0};
}

inline int OpenDescriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// Whether ::1 can be bound here.
inline bool HaveIPv6() {
    SI_SOCK s;
    if (SiSocketIPv6(SI_SOCK_STREAM, &s) != SI_OK)
        return false;
    bool ok = SiBind(&s, SI_IN6ADDR_LOOPBACK, 16, nullptr) == SI_OK;
    SiClose(&s);
    return ok;
}

} // namespace sitest

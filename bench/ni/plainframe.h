// plainframe.h - the plain-socket side of the network benchmarks: whole
// writes and reads on a blocking socket, and one framed message (4-byte
// big-endian length, then the data) sent with a single gather write where
// the socket takes it.
#pragma once

#include <arpa/inet.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

inline bool WriteAll(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool ReadAll(int fd, void *data, size_t n) {
    char *p = static_cast<char *>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool SendFrame(int fd, const char *data, uint32_t len) {
    uint32_t be = htonl(len);
    iovec iov[2] = {{&be, 4}, {const_cast<char *>(data), len}};
    ssize_t w = writev(fd, iov, 2);
    if (w < 0)
        return false;
    size_t done = static_cast<size_t>(w);
    if (done < 4) {
        if (!WriteAll(fd, reinterpret_cast<char *>(&be) + done, 4 - done))
            return false;
        done = 4;
    }
    return WriteAll(fd, data + done - 4, len + 4 - done);
}

// sockbio.cpp - the channel of a connection bound to the caller's socket.
//
// OpenSSL's own socket channel writes with write(2), which raises SIGPIPE
// when the peer has gone and ends a program that does not ignore it.  This
// one sends with MSG_NOSIGNAL, so a vanished peer is a failed write.  It
// never closes the socket: that stays the caller's.
//
// Once the caller limits its waits (SSL_set_wait_limit), the channel waits
// for a blocking socket itself, with poll: a blocking recv or send would be
// restarted after a signal and could not be bounded.  A wait that runs out
// of time or is given up leaves the transfer undone as a non-blocking
// socket would, so the call can be repeated.
#include "provider/engine/tls.h"

#include "base/ending/ending.h"

#include <openssl/bio.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>

namespace vke {

namespace {

struct Channel {
    int fd;
    bool limited = false;  // the channel waits itself
    int64_t deadline = -1; // CLOCK_MONOTONIC milliseconds; -1 none
    VkWaitCheck giveUp = nullptr;
};

Channel *Of(BIO *b) { return static_cast<Channel *>(BIO_get_data(b)); }

bool Transient(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the socket has `events`: true when it has them (or poll
// failed, which the transfer then reports), false when the time ran out or
// the caller's check gave the wait up.
bool Await(const Channel *c, short events) {
    for (;;) {
        if (c->giveUp && c->giveUp())
            return false;
        // With a check, the wait goes in slices as the program's own waits
        // do: a signal that came just before poll began interrupts nothing,
        // and the next slice sees it.
        int timeout = c->giveUp ? kQorEndingSliceMs : -1;
        if (c->deadline >= 0) {
            int64_t left = c->deadline - NowMs();
            if (left <= 0)
                return false;
            if (timeout < 0 || left < timeout)
                timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd p{c->fd, events, 0};
        int n = poll(&p, 1, timeout);
        if (n > 0 || (n < 0 && errno != EINTR))
            return true;
        // A timeout is judged by the deadline above, an interruption by the
        // check.
    }
}

// After a transfer that failed with errno: true when the channel waited
// for the socket and the transfer is to be tried again.  errno is kept.
bool WaitedForSocket(const Channel *c, short events) {
    int error = errno;
    bool blocking = (fcntl(c->fd, F_GETFL) & O_NONBLOCK) == 0; // else would-block is the caller's
    bool again = c->limited && Transient(error) && blocking && Await(c, events);
    errno = error;
    return again;
}

int SocketRead(BIO *b, char *out, int size) {
    BIO_clear_retry_flags(b);
    const Channel *c = Of(b);
    ssize_t n;
    do
        n = recv(c->fd, out, static_cast<size_t>(size), c->limited ? MSG_DONTWAIT : 0);
    while (n < 0 && WaitedForSocket(c, POLLIN));
    if (n < 0 && Transient(errno))
        BIO_set_retry_read(b);
    if (n == 0)
        BIO_set_flags(b, BIO_FLAGS_IN_EOF); // the peer closed its side
    return static_cast<int>(n);
}

int SocketWrite(BIO *b, const char *data, int size) {
    BIO_clear_retry_flags(b);
    const Channel *c = Of(b);
    ssize_t n;
    do
        n = send(c->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL | (c->limited ? MSG_DONTWAIT : 0));
    while (n < 0 && WaitedForSocket(c, POLLOUT));
    if (n < 0 && Transient(errno))
        BIO_set_retry_write(b);
    return static_cast<int>(n);
}

long SocketCtrl(BIO *b, int command, long, void *pointer) {
    switch (command) {
    case BIO_C_GET_FD:
        if (pointer)
            *static_cast<int *>(pointer) = Of(b)->fd;
        return Of(b)->fd;
    case BIO_CTRL_EOF:
        return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0;
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

int SocketCreate(BIO *b) {
    BIO_set_init(b, 1);
    return 1;
}

int SocketDestroy(BIO *b) {
    delete Of(b);
    BIO_set_data(b, nullptr);
    return 1;
}

int SocketType() {
    static const int type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR;
    return type;
}

const BIO_METHOD *SocketMethod() {
    static BIO_METHOD *method = NewBioMethod(SocketType(), "viziruriduri socket channel",
                                             {SocketRead, SocketWrite, SocketCtrl, SocketCreate, SocketDestroy});
    return method;
}

} // namespace

BIO *SocketChannel(int fd) {
    const BIO_METHOD *method = SocketMethod();
    auto *c = new (std::nothrow) Channel{fd};
    BIO *b = method && c ? BIO_new(method) : nullptr;
    if (!b) {
        delete c;
        return nullptr;
    }
    BIO_set_data(b, c);
    return b;
}

void LimitWaits(BIO *b, int32_t milliseconds, VkWaitCheck giveUp) {
    if (!b || BIO_method_type(b) != SocketType())
        return; // memory channels never wait
    Channel *c = Of(b);
    c->limited = milliseconds >= 0 || giveUp;
    c->deadline = milliseconds >= 0 ? NowMs() + milliseconds : -1;
    c->giveUp = giveUp;
}

} // namespace vke

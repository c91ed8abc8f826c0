// sockbio.cpp - the channel of a connection bound to the caller's socket.
//
// OpenSSL's own socket channel writes with write(2), which raises SIGPIPE
// when the peer has gone and ends a program that does not ignore it.  This
// one sends with MSG_NOSIGNAL, so a vanished peer is a failed write.  It
// never closes the socket: that stays the caller's.
#include "provider/engine/tls.h"

#include <openssl/bio.h>

#include <cerrno>
#include <sys/socket.h>

namespace vke {

namespace {

bool Transient(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

int Descriptor(BIO *b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int SocketRead(BIO *b, char *out, int size) {
    BIO_clear_retry_flags(b);
    ssize_t n = recv(Descriptor(b), out, static_cast<size_t>(size), 0);
    if (n < 0 && Transient(errno))
        BIO_set_retry_read(b);
    if (n == 0)
        BIO_set_flags(b, BIO_FLAGS_IN_EOF); // the peer closed its side
    return static_cast<int>(n);
}

int SocketWrite(BIO *b, const char *data, int size) {
    BIO_clear_retry_flags(b);
    ssize_t n = send(Descriptor(b), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && Transient(errno))
        BIO_set_retry_write(b);
    return static_cast<int>(n);
}

long SocketCtrl(BIO *b, int command, long, void *pointer) {
    switch (command) {
    case BIO_C_GET_FD:
        if (pointer)
            *static_cast<int *>(pointer) = Descriptor(b);
        return Descriptor(b);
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

const BIO_METHOD *SocketMethod() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "viziruriduri socket channel");
        if (m) {
            BIO_meth_set_read(m, SocketRead);
            BIO_meth_set_write(m, SocketWrite);
            BIO_meth_set_ctrl(m, SocketCtrl);
            BIO_meth_set_create(m, SocketCreate);
        }
        return m;
    }();
    return method;
}

} // namespace

BIO *SocketChannel(int fd) {
    const BIO_METHOD *method = SocketMethod();
    BIO *b = method ? BIO_new(method) : nullptr;
    if (b)
        BIO_set_data(b, reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    return b;
}

} // namespace vke

// membio.cpp - memory channels (BIO type 1030): the caller moves the bytes
// between a connection and the network itself.
//
// Each channel has one descriptor the caller reads and writes directly
// (VkBioBuffer).  As input the library takes bytes from data + total -
// remaining and asks for a retry when none remain; the caller points the
// descriptor at its own buffer, so received bytes are not copied twice.  As
// output the library appends to its own growing buffer and the caller
// empties it by setting the count to 0.  A channel belongs to the connection
// it is attached to and is freed with it.
#include "provider/engine/tls.h"

#include <openssl/bio.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

struct VkBio {
    BIO *bio = nullptr;
    VkBioBuffer buffer{};
    unsigned char *own = nullptr; // the output buffer, library-owned
};

namespace {

VkBio *ChannelOf(BIO *b) { return static_cast<VkBio *>(BIO_get_data(b)); }

int ChannelRead(BIO *b, char *out, int size) {
    BIO_clear_retry_flags(b);
    VkBioBuffer &in = ChannelOf(b)->buffer;
    // A descriptor that contradicts itself is refused, never read beyond.
    if (in.count < 0 || in.total < 0 || in.count > in.total || (in.count > 0 && !in.data))
        return -1;
    if (in.count == 0) {
        BIO_set_retry_read(b);
        return -1;
    }
    int n = size < in.count ? size : in.count;
    memcpy(out, in.data + (in.total - in.count), static_cast<size_t>(n));
    in.count -= n;
    return n;
}

int ChannelWrite(BIO *b, const char *data, int size) {
    BIO_clear_retry_flags(b);
    VkBio *channel = ChannelOf(b);
    VkBioBuffer &out = channel->buffer;
    if (size <= 0)
        return 0;
    if (out.count < 0 || out.count > out.capacity || size > INT_MAX - out.count)
        return -1;
    if (out.count + size > out.capacity) {
        int capacity = out.capacity ? out.capacity : 4096;
        while (capacity < out.count + size)
            capacity = capacity > INT_MAX / 2 ? INT_MAX : capacity * 2;
        auto *grown = static_cast<unsigned char *>(realloc(channel->own, static_cast<size_t>(capacity)));
        if (!grown)
            return -1;
        channel->own = grown;
        out.capacity = capacity;
    }
    out.data = channel->own;
    memcpy(out.data + out.count, data, static_cast<size_t>(size));
    out.count += size;
    return size;
}

long ChannelCtrl(BIO *b, int command, long, void *) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_PENDING: {
        const VkBioBuffer &in = ChannelOf(b)->buffer;
        return in.count > 0 && in.count <= in.total ? in.count : 0;
    }
    default:
        return 0;
    }
}

int ChannelCreate(BIO *b) {
    BIO_set_init(b, 1);
    return 1;
}

int ChannelDestroy(BIO *b) {
    VkBio *channel = ChannelOf(b);
    if (channel) {
        free(channel->own);
        delete channel;
        BIO_set_data(b, nullptr);
    }
    return 1;
}

const BIO_METHOD *ChannelMethod() {
    static BIO_METHOD *method =
        vke::NewBioMethod(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "viziruriduri memory channel",
                          {ChannelRead, ChannelWrite, ChannelCtrl, ChannelCreate, ChannelDestroy});
    return method;
}

} // namespace

using namespace vke;

VKE_API int32_t vke_BIO_new(VkBio **bio, int32_t type) {
    BeginCall();
    if (!bio)
        return FailSsl(VKL_ERR_GENERAL, "BIO_new: no output");
    *bio = nullptr;
    if (type != VKL_BIO_MEMORY_CHANNEL)
        return FailSsl(VKL_ERR_NOT_AVAILABLE, "BIO_new: only type 1030 exists");
    const BIO_METHOD *method = ChannelMethod();
    BIO *b = method ? BIO_new(method) : nullptr;
    auto *channel = b ? new (std::nothrow) VkBio : nullptr;
    if (!channel) {
        BIO_free(b);
        return FailSsl(VKL_ERR_GENERAL, "out of memory");
    }
    channel->bio = b;
    BIO_set_data(b, channel);
    *bio = channel;
    return 1;
}

VKE_API int32_t vke_BIO_mem_get_mem(VkBio *bio, VkBioBuffer **buffer) {
    if (!bio || !buffer)
        return 0;
    *buffer = &bio->buffer;
    return 1;
}

VKE_API int32_t vke_SSL_set_bio(VkSsl *ssl, VkBio *in, VkBio *out) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_bio"))
        return 0;
    if (!in || !out || in == out)
        return FailSsl(VKL_ERR_GENERAL, "SSL_set_bio: two memory channels needed");
    // The connection takes both channels over.
    SSL_set_bio(ssl->ssl, in->bio, out->bio);
    return 1;
}

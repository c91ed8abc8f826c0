// Feeds arbitrary bytes as the records a client sends to a server connection
// of the library, through the connection's memory input channel, in pieces
// whose sizes the input's first byte chooses.  The sanitizers catch any read
// outside the bytes the descriptor points at and every object left behind.
#include "provider/engine/engine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A server context with a key and certificate made once, in a temporary
// PKCS#12 file (the library's own validation-key maker).
VkSslCtx *ServerContext() {
    static VkSslCtx *ctx = [] {
        char path[] = "/tmp/fuzz-tls-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        VkSslCtx *c = nullptr;
        if (fd < 0 || vke_make_validation_pse(path) != 0 || vke_SSL_CTX_new(&c, 515, VKL_CTX_SERVER) != 1 ||
            vke_SSL_CTX_set_default_pse_by_name(c, path, nullptr, 0, 0) != 1)
            abort();
        unlink(path);
        const char *alpn[] = {"x"};
        vke_SSL_CTX_set_alpn_protocols(c, alpn, 1);
        return c;
    }();
    return ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    size_t piece = 1 + data[0] % 64 * 16;
    std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    VkSsl *ssl = nullptr;
    VkBio *in = nullptr, *out = nullptr;
    VkBioBuffer *input = nullptr, *output = nullptr;
    if (vke_SSL_new(&ssl, ServerContext()) != 1 || vke_BIO_new(&in, VKL_BIO_MEMORY_CHANNEL) != 1 ||
        vke_BIO_new(&out, VKL_BIO_MEMORY_CHANNEL) != 1 || vke_SSL_set_bio(ssl, in, out) != 1)
        abort();
    vke_SSL_set_read_ahead_mode(ssl, 1);
    vke_BIO_mem_get_mem(in, &input);
    vke_BIO_mem_get_mem(out, &output);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        // Each piece in its own allocation, so a read past it is caught.
        std::string chunk = bytes.substr(at, piece);
        auto *copy = static_cast<unsigned char *>(malloc(chunk.size()));
        chunk.copy(reinterpret_cast<char *>(copy), chunk.size());
        input->data = copy;
        input->count = input->total = static_cast<int32_t>(chunk.size());
        char plain[4096];
        int32_t r = vke_SSL_accept(ssl);
        if (r == 1)
            r = vke_SSL_read(ssl, plain, sizeof plain);
        int32_t verdict = 0;
        vke_SSL_check_last_io(ssl, r, &verdict);
        output->count = 0;
        input->data = nullptr;
        input->count = input->total = 0;
        free(copy);
        if (r < 1 && verdict != VKL_IO_SHOULD_READ)
            break;
    }
    vke_SSL_free(ssl);
    return 0;
}

// tls.h - what the TLS modules of the engine share: the records behind the
// SSL side's handles and the helpers that judge OpenSSL's outcomes.
//
// A context (VkSslCtx) owns an SSL_CTX and remembers what the SSL layer set
// on it; a connection (VkSsl) owns an SSL, or, as a session copy made by
// SSL_duplicate, only a reference to an SSL_SESSION.
#ifndef PROVIDER_ENGINE_TLS_H
#define PROVIDER_ENGINE_TLS_H

#include "provider/engine/internal.h"

#include <openssl/ssl.h>

#include <string>
#include <vector>

struct VkSslCtx {
    SSL_CTX *ctx = nullptr;
    int32_t type = 0;     // VKL_CTX_CLIENT or VKL_CTX_SERVER
    uint32_t options = 0; // the caller's option words, kept only
    uint32_t pvFlags = 0; // protocol-version flags as set
    std::string alpn;     // ALPN list in wire form
    VkCertificate *own = nullptr;
    std::string ownNotAfter; // UTCTime text of the own certificate's end
};

struct VkCertificates {
    std::vector<VkCertificate *> certs; // leaf first
};

struct VkSsl {
    SSL *ssl = nullptr;
    SSL_SESSION *session = nullptr; // session copies only
    uint32_t pvFlags = 0;           // 0: the context's
    std::string alpn;               // own ALPN list in wire form
    int32_t verdict = VKL_IO_NONE;  // of the last failed call
    bool certRequested = false;     // a client saw a CertificateRequest
    bool peerEnded = false;         // the peer's end of stream came without close_notify
    VkCertificates *peer = nullptr;
    std::string channelBinding;
    std::string serverName;
};

namespace vke {

// A TLS record of the caller's pointer; NULL (and the failure recorded) for
// a null pointer or a session copy where a connection is needed.
VkSsl *Connection(VkSsl *ssl, const char *function);
VkSslCtx *Context(VkSslCtx *ctx, const char *function);

// After an SSL call that returned `result` below 1: stores the verdict of
// SSL_check_last_io in the connection and, unless the call only waits for a
// memory channel, records the failure's code.  `handshake` selects the
// fallback code (0x20000503 during a handshake, 0x20000510 elsewhere).
void JudgeFailure(VkSsl *ssl, int result, bool handshake, const char *function);

// The SSL_get_state number of a connection.
uint32_t StateNumber(const SSL *ssl);

// Cipher text of the SSL layer ("PFS:HIGH:!aECDSA::EC_X25519:EC_P256") as an
// OpenSSL cipher list and group list; false for an unknown word or when no
// suite is left.
bool ParseCipherText(std::string_view text, std::string *ciphers, std::string *groups);

// Lowest and highest protocol version of the flags; 0 when none is set.
void VersionRange(uint32_t flags, int *min, int *max);

// Sets the flags' version range (none set: nothing changes) or the cipher
// text on a context or, when `ctx` is NULL, on a connection; false with the
// failure recorded when refused.
bool ApplyVersions(SSL_CTX *ctx, SSL *ssl, uint32_t flags);
bool ApplyCipherText(SSL_CTX *ctx, SSL *ssl, const char *text);

// An ALPN list of the caller's names in wire form; false for a name that is
// empty or longer than 255 bytes.
bool AlpnWire(const char **names, int32_t count, std::string *wire);

// A channel over the caller's socket that never raises SIGPIPE and never
// closes the socket; NULL when memory runs out.
BIO *SocketChannel(int fd);
// The waits of a socket channel as SSL_set_wait_limit sets them; other
// channels are left alone.
void LimitWaits(BIO *channel, int32_t milliseconds, VkWaitCheck giveUp);

// The handshake trace (level 3) of every context.
void TraceHandshake(const SSL *ssl, int where, int value);

// The server's ALPN choice: the first of its own protocols the client offers.
int SelectAlpn(SSL *ssl, const unsigned char **out, unsigned char *outLength, const unsigned char *in,
               unsigned int inLength, void *arg);

// Suites of a list that the connection may use, at most `*count`, as handles.
int32_t ListSuites(SSL *ssl, const VkCipherSuite **suites, int32_t *count);

} // namespace vke

#endif

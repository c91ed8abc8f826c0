// SSL layer, server names: the target host name parsed into labels and
// matched against the names of a peer certificate (tail, exact and wildcard
// patterns; addresses against address entries), the server name read out
// of a received ClientHello, the automatic server name of a client, and the
// ALPN lists handed to the crypto library and the protocol agreed.
//
// None of these functions locks; the host lists they consult lock
// themselves.  A session is used by one thread at a time.
#ifndef SSL_SSSLNAME_H
#define SSL_SSSLNAME_H

#include <cstddef>
#include <cstdint>

#include "ssl/ssslcred.h"

constexpr SSSL_RC SSSLERR_PEER_INFO_FAILED = -19, SSSLERR_BAD_TARGET_NAME = -47, SSSLERR_SET_ALPN_PROTOCOLS = -68;

// ---- Target names ----

constexpr int QORSSL_TARGET_LABELS_MAX = 10;

// A target host name cut into labels.  The caller sets name; parsing fills
// the rest (copy is owned: free it with QorISSLFreeTargetName).
struct QORSSL_TARGET {
    const char *name;
    char *copy; // without port and trailing dots
    size_t len;
    int labels;
    struct {
        uint32_t start, len;
    } label[QORSSL_TARGET_LABELS_MAX];
};

// 0, -4, or -47 for no name, a name of 0 or over 255 characters, a byte of
// 0x80 or above, an empty label or more than ten labels.  The part before
// the first ':' is parsed.
SSSL_RC QorISSLParseTargetName(QORSSL_TARGET *target);
void QorISSLFreeTargetName(QORSSL_TARGET *target);
// One certificate name pattern against a parsed target: ".tail", an exact
// name, or a wildcard "pre*suf.b.c" whose '*' lies in the first of at least
// three labels.  label is the trace's text before the pattern.  0 or -30.
SSSL_RC QorISSLMatchTargetName(const QORSSL_TARGET *target, const char *label, const char *pattern);
// The target host name as an address (IPv4 before an optional port, IPv6
// bare or in brackets): its family (AF_INET, AF_INET6) and bytes, or 0.
int QorISSLTargetAddress(const char *target, uint8_t addr[16]);

// The target against a certificate: an address target against its
// iPAddress entries only; a name against its dNSName entries, and against
// its common names only when it has neither dNSName nor iPAddress entries.
// 0, -30 (with a session handle its detail text tells why), or the
// target's parsing failure.
SSSL_RC zuvirar_MatchServerNameToCert(SSSL_HDL hdl, VkCertificate *cert, const char *target);
// Provider slot: the target against the session's first peer certificate
// (subject unused).  0, -19 without one, -30, or a parsing failure.
SSSL_RC ZuviRAR_MatchTargetName(SSSL_HDL hdl, const char *subject, const char *target);

// ---- ClientHello ----

// What a ClientHello told: its server name (lower case, empty for none),
// whether it offered TLS 1.3 and a session id of 16 bytes or more.
struct QORSSL_HELLO_INFO {
    char sni[256];
    uint8_t has_sni;
    uint8_t offers_tls13;
    uint8_t offered_resume;
};

// Reads one TLS record (type, bytes p with the 5-byte header, n bytes) as
// far as it is a well-formed ClientHello; what could be read lands in
// info, which the caller zeroes.  0 when the record was read to its end
// or is no ClientHello, 1 when it broke off.  caller names the trace.
int zuvirar_parse_client_hello(const char *caller, int type, const uint8_t *p, size_t n, QORSSL_HELLO_INFO *info);
// A server session's first record: its server name into sni_name and the
// hello flags into the session, hello_seen set.  0 or -4.
SSSL_RC zuvirar_check_TLSext_SNI(SSSL_HDL hdl, int type, const uint8_t *p, size_t n);

// ---- Client server name ----

// Before a client handshake: the target host name as server name unless
// the caller set one or block-listed; a caller's name equal to the target
// switches the automatic name off for the process.
void zuvirar_automagic_clientSNI(SSSL_HDL hdl);

// ---- ALPN ----

// The list into the SSL context when given, else into the SSL object: 0,
// -4, -43 when the library lacks the call, -68 when it refuses the list.
SSSL_RC zuvirar_push_alpn_list(SSSL_HDL hdl, VkSslCtx *ctx, VkSsl *ssl, const QORSSL_ALPN_LIST *alpn);
// The protocol the handshake agreed into alpn_result: 0 or -4.
SSSL_RC zuvirar_get_alpn_result(const char *caller, ZUVIRAR_SESSION *ps);

#endif

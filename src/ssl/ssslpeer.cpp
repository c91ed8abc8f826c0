// What a session knows of its peer after the handshake: the peer's first
// certificate with its subject, issuer and serial number, the further
// certificates of its chain, the protocol version and the cipher suite.
// Every certificate and text handed out is a new heap copy the caller
// owns.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ssl/ssslbind.h"
#include "ssl/ssslsecu.h"
#include "ssl/ssslsess.h"

namespace {

constexpr SSSL_RC PEER_INFO_FAILED = -19;

// Resetting the fields after the free lets a certificate be emptied twice without harm.
void EmptyCert(QORSSL_CERT *cert) {
    std::free(cert->data);
    cert->data = nullptr;
    cert->len = 0;
}

void Drop(char **text) {
    std::free(*text);
    *text = nullptr;
}

// A failure of a peer query, traced unless the diagnostic flag is set.
SSSL_RC PeerInfoFailed(const char *caller, const char *what, int diag) {
    if (diag)
        ZUVIRAR_FN(aux_free_error)();
    else
        zuvirar_LibErrTrace(caller, what);
    return PEER_INFO_FAILED;
}

// Certificate n (from 1) of the peer as a DER copy in *out, empty at the
// end of the chain; *root_pos is n for a self-signed certificate after the
// first, else -1.  0, -4, or -19 when the first certificate or a part of
// one is missing.
SSSL_RC zuvirar_getcertificate(const ZUVIRAR_SESSION *ps, int32_t n, QORSSL_CERT *out, int32_t *root_pos, int diag) {
    static const char self[] = "zuvirar_getcertificate";
    *root_pos = -1;
    // Earlier content of out is overwritten, not freed, so a caller must not pass in a copy it
    // still owns.
    out->data = nullptr;
    out->len = 0;
    // A peer without certificates is no failure: the result is an empty certificate.
    if (ps->peer_certs == nullptr)
        return QOR_O_K;
    VkCertificate *cert = ZUVIRAR_FN(aux_get_Certificate_n_from_Certificates)(ps->peer_certs, n);
    if (cert == nullptr)
        return n == 1 ? PeerInfoFailed(self, "aux_get_Certificate_n_from_Certificates", diag) : QOR_O_K;
    if (n > 1) {
        VkDName *subject = ZUVIRAR_FN(aux_get_subject_of_Certificate)(cert);
        VkDName *issuer = ZUVIRAR_FN(aux_get_issuer_of_Certificate)(cert);
        if (subject == nullptr || issuer == nullptr)
            return PeerInfoFailed(self, "aux_get_subject_of_Certificate", diag);
        // Self-signed is judged by equal subject and issuer names; the signature is not looked at
        // here.
        if (ZUVIRAR_FN(aux_cmp_DName)(subject, issuer) == 0)
            *root_pos = n;
    }
    VkOctetString *der = ZUVIRAR_FN(e_Certificate)(cert);
    if (der == nullptr)
        return PeerInfoFailed(self, "e_Certificate", diag);
    // At least one byte is requested because malloc(0) may return null, which would look like lack
    // of memory here and like the end of the chain in ZuviRAR_GetPeerInfo2.
    out->data = static_cast<uint8_t *>(std::malloc(der->length > 0 ? der->length : 1));
    if (out->data == nullptr) {
        QorISSLTrc(3, "ERROR: %.64s(): malloc(%lu) failed!\n", self, static_cast<unsigned long>(der->length));
        ZUVIRAR_FN(aux_free_OctetString)(&der);
        return SSSLERR_OUT_OF_MEMORY;
    }
    std::memcpy(out->data, der->bytes, der->length);
    out->len = der->length;
    ZUVIRAR_FN(aux_free_OctetString)(&der);
    int level = diag ? 2 : 3;
    if (ct_level >= level) {
        char name[80];
        // Further certificates are numbered from 1 in the trace, so n = 3 is shown as chain
        // certificate #2.
        if (n == 1)
            std::snprintf(name, sizeof name, "peer certificate");
        else
            std::snprintf(name, sizeof name, "peer chain certificate #%d%.32s", n - 1,
                          *root_pos == n ? " =rootCA" : "");
        QorISSLDumpCert(level, name, out->data, out->len);
    }
    return QOR_O_K;
}

// A name of the library as a heap text; an empty name becomes empty_text.
SSSL_RC DNameText(VkDName *name, const char *empty_text, char **out) {
    // Accepting null here lets callers pass a getter's result straight in.
    if (name == nullptr)
        return PEER_INFO_FAILED;
    char *text = ZUVIRAR_FN(aux_sprint_DName)(nullptr, name);
    if (text == nullptr)
        return PEER_INFO_FAILED;
    *out = QorISSLDupStringB7(text[0] != '\0' || empty_text == nullptr ? text : empty_text, 0);
    // The library's text goes back through the library's own free function; the caller gets a copy
    // that plain free releases.
    ZUVIRAR_FN(aux_free_String)(&text);
    return *out != nullptr ? QOR_O_K : SSSLERR_OUT_OF_MEMORY;
}

// Subject, issuer and serial number of the first peer certificate.
SSSL_RC CertTexts(const ZUVIRAR_SESSION *ps, char **subject, char **issuer, char **serial) {
    // Stops at the first failure and may leave the earlier texts set; ZuviRAR_GetPeerInfo releases
    // them.
    VkCertificate *cert = ZUVIRAR_FN(aux_get_Certificate_n_from_Certificates)(ps->peer_certs, 1);
    if (cert == nullptr)
        return PEER_INFO_FAILED;
    SSSL_RC rc = DNameText(ZUVIRAR_FN(aux_get_subject_of_Certificate)(cert), "<EMPTY_Subject_Name>", subject);
    if (rc == QOR_O_K)
        rc = DNameText(ZUVIRAR_FN(aux_get_issuer_of_Certificate)(cert), nullptr, issuer);
    if (rc == QOR_O_K) {
        *serial = zuvirar_serialno_string(ZUVIRAR_FN(aux_get_serialnumber_of_Certificate)(cert));
        if (*serial == nullptr)
            rc = PEER_INFO_FAILED;
    }
    return rc;
}

} // namespace

// Outputs are emptied first and then filled step by step, with one rule at the end: either
// success, or all outputs empty again. Earlier content of the outputs is not freed. A handle
// without a session or without an SSL object is a success with everything empty.
SSSL_RC ZuviRAR_GetPeerInfo(SSSL_HDL hdl, QORSSL_CERT *cert, char **subject, char **issuer, char **serial,
                            char **csuite_name, uint32_t *csuite_id, uint16_t *version, int diag) {
    static const char self[] = "ZuviRAR_GetPeerInfo";
    *cert = QORSSL_CERT{};
    *subject = *issuer = *serial = *csuite_name = nullptr;
    *csuite_id = 0;
    *version = 0;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr || ps->ssl == nullptr)
        return QOR_O_K;
    SSSL_RC rc = QOR_O_K;
    // Without a peer certificate the version and the cipher suite are still reported.
    if (ps->peer_certs != nullptr) {
        int32_t root = -1;
        rc = zuvirar_getcertificate(ps, 1, cert, &root, diag);
        if (rc == QOR_O_K)
            rc = CertTexts(ps, subject, issuer, serial);
        if (rc == PEER_INFO_FAILED && !diag)
            QORSSL_TRC_ERR("%.64s(): peer certificate without subject, issuer or serial number\n", self);
    }
    auto versions = ZUVIRAR_FN(SSL_get_protocol_version_numbers);
    uint32_t v = 0, client = 0;
    // The function pointer may be null, and version then stays 0 without an error. Only major
    // version 3 is accepted, such as 0x0303, which also ensures that the value fits 16 bits.
    if (rc == QOR_O_K && versions != nullptr && versions(ps->ssl, &v, &client) == 1 && v > 0 && (v >> 8) == 3)
        *version = static_cast<uint16_t>(v);
    if (rc == QOR_O_K) {
        SSSL_RC cs = zuvirar_cur_cipher_suite(self, ps, diag, csuite_name, csuite_id);
        // With the diagnostic flag a cipher suite failure is passed over, so the certificate data
        // gathered before is kept.
        if (!diag)
            rc = cs;
    }
    if (rc != QOR_O_K) {
        EmptyCert(cert);
        for (char **text : {subject, issuer, serial, csuite_name})
            Drop(text);
        *csuite_id = 0;
        *version = 0;
    }
    return rc;
}

// array needs room for max entries and id for 4 bytes. The peer's first certificate is not part of
// the result; array[0] is the second of the chain.
SSSL_RC ZuviRAR_GetPeerInfo2(SSSL_HDL hdl, int max, QORSSL_CERT *array, uint32_t *count, uint8_t *root_ca, uint8_t *id,
                             uint32_t *id_len, uint32_t *key_size, int diag) {
    static const char self[] = "ZuviRAR_GetPeerInfo2";
    *count = 0;
    *root_ca = 0;
    std::memset(id, 0, 4);
    *id_len = 0;
    *key_size = 0;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr || ps->ssl == nullptr)
        return QOR_O_K;
    int32_t rootPos = -1;
    for (int i = 0; i < max; i++) {
        int32_t pos = -1;
        SSSL_RC rc = zuvirar_getcertificate(ps, i + 2, &array[i], &pos, diag);
        if (rc != QOR_O_K) {
            // The failing call left its own entry empty, so only the entries counted before it
            // have to be released.
            for (uint32_t k = 0; k < *count; k++)
                EmptyCert(&array[k]);
            *count = 0;
            return rc;
        }
        if (array[i].data == nullptr)
            break;
        ++*count;
        if (pos != -1)
            rootPos = pos;
    }
    uint32_t chain = *count + 1; // with the first certificate
    // A root is reported only as the last certificate. With two further certificates chain is 3: a
    // self-signed one at position 3 sets *root_ca, while a last one found at position 2 leaves it
    // 0 and is traced as a misconfiguration.
    if (rootPos != -1 && static_cast<uint32_t>(rootPos) == chain)
        *root_ca = 1;
    else if (rootPos != -1 && !diag)
        QorISSLTrc(2, "Misconfigured Peer %.256s? Cert %d of %d is RootCA certificate\n",
                   hdl->target_hostname != nullptr ? hdl->target_hostname : "", rootPos, static_cast<int>(chain));
    const VkCipherSuite *suite = nullptr;
    int32_t bits = 0;
    if (ZUVIRAR_FN(SSL_get_cipher_suite_used)(ps->ssl, &suite) != 1 || suite == nullptr ||
        ZUVIRAR_FN(SSL_CIPHER_SUITE_get_sym_key_size)(suite, &bits) != 1)
        return PeerInfoFailed(self, "SSL_get_cipher_suite_used", diag);
    *key_size = static_cast<uint32_t>(bits);
    auto getId = ZUVIRAR_FN(SSL_get_cipher_suite_used_id);
    // Goes in as the size of id and comes back as the length used.
    uint32_t len = 4;
    if (getId != nullptr && getId(ps->ssl, id, &len) == 1 && len <= 4) {
        *id_len = len;
    } else {
        // An id that cannot be had is reported as two bytes 0xFF and does not fail the call.
        id[0] = id[1] = 0xFF;
        *id_len = 2;
    }
    return QOR_O_K;
}

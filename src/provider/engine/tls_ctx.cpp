// tls_ctx.cpp - SSL contexts: roles, the PSE that gives the own certificate
// and the trust list, protocol versions, cipher suites, ALPN lists and the
// server's session cache.
//
// OpenSSL's default security level stays: TLS 1.0 and 1.1 handshakes fail
// even where the flags allow them.
#include "provider/engine/tls.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <set>

namespace vke {

namespace {

// Session id context of every server context: sessions are resumed only by
// servers of this library.
constexpr unsigned char kSessionContext[] = "viziruriduri";

// TLS 1.3 suites name no key exchange; cipher words do not reach them.
bool Tls13Suite(const SSL_CIPHER *c) { return SSL_CIPHER_get_kx_nid(c) == NID_kx_any; }

// The suites a cipher word stands for (TLS 1.2 and older), by id; false when
// OpenSSL knows no such word.
bool SuitesOf(const std::string &word, std::set<uint32_t> *ids) {
    // A throwaway context lets OpenSSL itself interpret the word, without touching the settings of
    // a real one.
    std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>> scratch(SSL_CTX_new(TLS_method()));
    if (!scratch || !SSL_CTX_set_cipher_list(scratch.get(), word.c_str())) {
        // An unknown word is an expected outcome here, so its entry is taken off the error queue
        // before it can be blamed on a later call.
        ERR_clear_error();
        return false;
    }
    STACK_OF(SSL_CIPHER) *all = SSL_CTX_get_ciphers(scratch.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(all); i++) {
        const SSL_CIPHER *c = sk_SSL_CIPHER_value(all, i);
        // OpenSSL lists the TLS 1.3 suites whatever the word was, so without this test they would
        // count as members of each class.
        if (!Tls13Suite(c))
            ids->insert(SSL_CIPHER_get_id(c));
    }
    return true;
}

// The suite a word names, by its OpenSSL or its IANA name; NULL when the
// word names none.
const SSL_CIPHER *NamedSuite(const std::string &word) {
    std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>> scratch(SSL_CTX_new(TLS_method()));
    // "ALL" leaves out the suites without encryption and the second word adds them. Even a suite
    // that could not be chosen can thus be named, for instance to exclude it.
    if (!scratch || !SSL_CTX_set_cipher_list(scratch.get(), "ALL:COMPLEMENTOFALL")) {
        ERR_clear_error();
        return nullptr;
    }
    STACK_OF(SSL_CIPHER) *all = SSL_CTX_get_ciphers(scratch.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(all); i++) {
        const SSL_CIPHER *c = sk_SSL_CIPHER_value(all, i);
        const char *iana = SSL_CIPHER_standard_name(c);
        if (!Tls13Suite(c) && (word == SSL_CIPHER_get_name(c) || (iana && word == iana)))
            return c; // static in OpenSSL, outlives the scratch context
    }
    return nullptr;
}

// Turns the part after "::" into OpenSSL's group list, in the order given: "EC_P256:EC_HIGH"
// becomes "P-256:P-384:P-521". Empty text succeeds with no groups, which ApplyCipherText takes as
// leaving the groups alone.
bool GroupsOf(std::string_view text, std::string *groups) {
    static const struct {
        const char *word, *groups;
    } kGroups[] = {{"EC_X25519", "X25519"},
                   {"EC_P256", "P-256"},
                   {"EC_P384", "P-384"},
                   {"EC_P521", "P-521"},
                   {"EC_HIGH", "P-384:P-521"}};
    groups->clear();
    size_t at = 0;
    // The position may equal the size, as after a trailing colon; substr then gives an empty word,
    // which is skipped.
    while (at <= text.size()) {
        size_t end = text.find(':', at);
        std::string_view word = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!word.empty()) {
            const char *found = nullptr;
            for (const auto &g : kGroups)
                if (word == g.word)
                    found = g.groups;
            // One unknown word refuses the whole text, so a misspelt group is not dropped
            // silently.
            if (!found)
                return false;
            *groups += (groups->empty() ? "" : ":") + std::string(found);
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return true;
}

// A context's PSE: own key, certificate and the chain that certifies it,
// every certificate as trust anchor, and the CA certificates' subjects as the
// names a server asks client certificates for.
bool UsePse(VkSslCtx *c, Pse &pse) {
    SSL_CTX *ctx = c->ctx;
    // The chain grows by single additions below, so a second PSE would otherwise add its issuers
    // to those of the first.
    SSL_CTX_clear_chain_certs(ctx);
    // A PSE without key or certificate is still usable: it supplies the trust anchors and CA
    // names, and the steps for the own identity are skipped.
    if (pse.key && pse.identity) {
        // The certificate goes first. OpenSSL then drops an older key that does not fit it and
        // checks the new key against it.
        if (SSL_CTX_use_certificate(ctx, pse.identity.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, pse.key.get()) != 1)
            return false;
        // The chain: issuers found in the PSE, without a self-signed root.
        bool toRoot = false;
        CertStack chain = IssuingChain(pse, &toRoot);
        if (!chain)
            return false;
        // Index 0 is the own certificate, set above, and a root at the end is left out. With own,
        // intermediate and root the loop runs from 1 to below 2 and adds the intermediate alone.
        // OpenSSL takes its own reference to each.
        for (int i = 1; i < sk_X509_num(chain.get()) - (toRoot ? 1 : 0); i++)
            if (!SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain.get(), i)))
                return false;
        // The former handle ends here, so one obtained earlier from
        // vke_SSL_CTX_get_default_pse_cert is no longer valid.
        FreeCertificateHandle(c->own);
        c->own = NewCertificateHandle(pse.identity.get());
        // Keeps the raw ASN.1 time text, such as YYMMDDHHMMSSZ, in the context, so that a pointer
        // to it can be handed out.
        const ASN1_TIME *end = X509_get0_notAfter(pse.identity.get());
        c->ownNotAfter.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(end)),
                              static_cast<size_t>(ASN1_STRING_length(end)));
    }
    StorePtr store = TrustStoreNow(pse.certificates.get());
    if (!store)
        return false;
    // The SSL_CTX takes over the store and frees its former one, hence the release.
    SSL_CTX_set_cert_store(ctx, store.release());
    STACK_OF(X509_NAME) *caNames = sk_X509_NAME_new_null();
    for (int i = 0; caNames && i < sk_X509_num(pse.certificates.get()); i++) {
        X509 *cert = sk_X509_value(pse.certificates.get(), i);
        // X509_check_ca gives nonzero for the kinds of certificate that may act as a CA; others
        // are trusted but not named in the request.
        X509_NAME *name = X509_check_ca(cert) ? X509_NAME_dup(X509_get_subject_name(cert)) : nullptr;
        // A name that could not be pushed has no owner and is freed here; pushed names belong to
        // the stack.
        if (name && !sk_X509_NAME_push(caNames, name))
            X509_NAME_free(name);
    }
    if (!caNames)
        return false;
    // The SSL_CTX becomes the owner of the stack, so it is not freed here.
    SSL_CTX_set_client_CA_list(ctx, caNames);
    return true;
}

} // namespace

// Common entry check: returns the context, or null with the failure recorded under the caller's
// function name, so callers can simply return 0.
VkSslCtx *Context(VkSslCtx *ctx, const char *function) {
    if (!ctx || !ctx->ctx)
        FailSsl(VKL_ERR_GENERAL, std::string(function) + ": no SSL context");
    return ctx && ctx->ctx ? ctx : nullptr;
}

// Reduces the version bits to a lowest and a highest version. OpenSSL limits by range, so bits for
// TLS 1.0 and 1.2 allow 1.1 as well. Without a known bit both results are 0.
void VersionRange(uint32_t flags, int *min, int *max) {
    static const struct {
        uint32_t bit;
        int version;
    } kVersions[] = {{VKL_PV_TLS10, TLS1_VERSION},
                     {VKL_PV_TLS11, TLS1_1_VERSION},
                     {VKL_PV_TLS12, TLS1_2_VERSION},
                     {VKL_PV_TLS13, TLS1_3_VERSION}};
    *min = *max = 0;
    // The table has to stay in ascending order: the first match becomes the minimum and the last
    // one the maximum.
    for (const auto &v : kVersions) {
        if (!(flags & v.bit))
            continue;
        if (!*min)
            *min = v.version;
        *max = v.version;
    }
}

// Translates "suites::groups" into OpenSSL's two lists. "PFS:HIGH:!AES128::EC_P256" picks suites
// that are in PFS and in HIGH but not in AES128, with the group P-256. The result follows
// OpenSSL's order, not that of the words. False means an unknown word or no suite left.
bool ParseCipherText(std::string_view text, std::string *ciphers, std::string *groups) {
    size_t split = text.find("::");
    if (!GroupsOf(split == std::string_view::npos ? std::string_view() : text.substr(split + 2), groups))
        return false;
    std::string_view suites = text.substr(0, split);
    // Classes ("PFS", "HIGH", OpenSSL's words) narrow the choice, suite names
    // widen it, "!word" and "-word" take suites out.
    std::set<uint32_t> named, excluded;
    std::vector<std::set<uint32_t>> classes;
    size_t at = 0;
    while (at <= suites.size()) {
        size_t end = suites.find(':', at);
        std::string word(suites.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        // Moving past the end finishes the loop after the last word; empty words between colons
        // are skipped.
        at = end == std::string_view::npos ? suites.size() + 1 : end + 1;
        if (word.empty())
            continue;
        // Both signs mean the same here, and their place in the text does not matter, since
        // exclusions are applied at the end.
        bool exclude = word[0] == '!' || word[0] == '-';
        std::string plain = exclude ? word.substr(1) : word;
        std::set<uint32_t> ids;
        // A full suite name is tried before a class word, because the two are combined differently
        // below.
        const SSL_CIPHER *suite = NamedSuite(plain);
        if (suite)
            ids.insert(SSL_CIPHER_get_id(suite));
        else if (plain.empty() || !SuitesOf(plain == "PFS" ? "kECDHE:kDHE" : plain, &ids))
            return false;
        if (exclude)
            excluded.insert(ids.begin(), ids.end());
        else if (suite)
            named.insert(ids.begin(), ids.end());
        else
            classes.push_back(std::move(ids));
    }
    // Whatever is chosen must be strong and authenticated.
    std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>> base(SSL_CTX_new(TLS_method()));
    // This list is both the upper bound and the order of the result: a suite outside it is not
    // chosen even when it is named.
    if (!base || !SSL_CTX_set_cipher_list(base.get(), "HIGH:!aNULL:!eNULL")) {
        ERR_clear_error();
        return false;
    }
    ciphers->clear();
    STACK_OF(SSL_CIPHER) *order = SSL_CTX_get_ciphers(base.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(order); i++) {
        const SSL_CIPHER *c = sk_SSL_CIPHER_value(order, i);
        uint32_t id = SSL_CIPHER_get_id(c);
        if (Tls13Suite(c) || excluded.count(id))
            continue;
        // A suite has to be among the named ones, if there are any, and in each of the classes.
        // "HIGH:PFS" is therefore the intersection of the two, not the union that OpenSSL would
        // form.
        bool in = named.empty() || named.count(id);
        for (const auto &cls : classes)
            in = in && cls.count(id);
        // With exclusions alone nothing has been chosen, though the tests above would let the
        // whole base list through. Clearing the flag leaves the result empty, and the text is
        // refused.
        if (named.empty() && classes.empty())
            in = false;
        if (in)
            *ciphers += (ciphers->empty() ? "" : ":") + std::string(SSL_CIPHER_get_name(c));
    }
    return !ciphers->empty();
}

// Works on the context if one is given, else on the connection, so callers pass exactly one of
// them. Flags without a known version succeed and leave the limits as they are.
bool ApplyVersions(SSL_CTX *ctx, SSL *ssl, uint32_t flags) {
    int min, max;
    VersionRange(flags, &min, &max);
    if (!min)
        return true;
    bool ok = ctx ? SSL_CTX_set_min_proto_version(ctx, min) && SSL_CTX_set_max_proto_version(ctx, max)
                  : SSL_set_min_proto_version(ssl, min) && SSL_set_max_proto_version(ssl, max);
    return ok || FailSsl(VKL_ERR_GENERAL, "protocol versions refused");
}

// Parses the text and applies it to the context or, if that is null, to the connection. Parsing
// comes first, so a refused text changes nothing. Groups are set only when the text names some.
bool ApplyCipherText(SSL_CTX *ctx, SSL *ssl, const char *text) {
    std::string list, groups;
    if (!text || !ParseCipherText(text, &list, &groups))
        return FailSsl(VKL_ERR_GENERAL, "cipher suites \"" + std::string(text ? text : "") + "\" refused");
    bool ok =
        ctx ? SSL_CTX_set_cipher_list(ctx, list.c_str()) &&
                  (groups.empty() || SSL_CTX_set1_groups_list(ctx, groups.c_str()))
            : SSL_set_cipher_list(ssl, list.c_str()) && (groups.empty() || SSL_set1_groups_list(ssl, groups.c_str()));
    return ok || FailSsl(VKL_ERR_GENERAL, "cipher suites refused by OpenSSL");
}

// Builds the ALPN wire form, one length byte before each name: "h2" and "http/1.1" become 3 + 9 =
// 12 bytes. The length must fit that byte and may not be 0, so empty, missing and overlong names
// are refused. A count of 0 gives an empty list.
bool AlpnWire(const char **names, int32_t count, std::string *wire) {
    wire->clear();
    for (int32_t i = 0; i < count; i++) {
        size_t n = names && names[i] ? strlen(names[i]) : 0;
        if (n == 0 || n > 255)
            return false;
        *wire += static_cast<char>(n);
        *wire += names[i];
    }
    return true;
}

int32_t ListSuites(SSL *ssl, const VkCipherSuite **suites, int32_t *count) {
    // Returns a new stack with the suites the connection could really use under its versions and
    // security level. The stack is freed below; the suites are static in OpenSSL, so the pointers
    // handed out stay valid.
    STACK_OF(SSL_CIPHER) *list = SSL_get1_supported_ciphers(ssl);
    if (!list)
        return FailSsl(VKL_ERR_GENERAL, "no cipher suites");
    // The count brings the array's room and takes back the number stored. Suites beyond the room
    // are left out without an error.
    int32_t room = *count, n = 0;
    for (int i = 0; i < sk_SSL_CIPHER_num(list) && n < room; i++)
        suites[n++] = reinterpret_cast<const VkCipherSuite *>(sk_SSL_CIPHER_value(list, i));
    sk_SSL_CIPHER_free(list);
    *count = n;
    return 1;
}

} // namespace vke

using namespace vke;

// OpenSSL runs this initialisation once, so repeated calls do no harm.
VKE_API int32_t vke_SSL_API_startup(void) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    return 1;
}

// OpenSSL releases its global state itself when the process exits, so there is nothing to do.
VKE_API int32_t vke_SSL_API_cleanup(void) { return 1; }

// Creates a client or server context; the second argument is ignored. The output is set to null
// before anything can fail, so after an error the caller does not hold a stale pointer.
VKE_API int32_t vke_SSL_CTX_new(VkSslCtx **ctx, int32_t, int32_t type) {
    BeginCall();
    if (!ctx)
        return FailSsl(VKL_ERR_GENERAL, "SSL_CTX_new: no output");
    *ctx = nullptr;
    if (type != VKL_CTX_CLIENT && type != VKL_CTX_SERVER)
        return FailSsl(VKL_ERR_GENERAL, "SSL_CTX_new: type must be 2 (client) or 3 (server)");
    auto c = std::make_unique<VkSslCtx>();
    c->type = type;
    c->ctx = SSL_CTX_new(type == VKL_CTX_SERVER ? TLS_server_method() : TLS_client_method());
    if (!c->ctx)
        return FailSsl(VKL_ERR_GENERAL, "SSL_CTX_new failed");
    // SelectAlpn and the connection's version query get from the SSL_CTX back to this object
    // through the app data.
    SSL_CTX_set_app_data(c->ctx, c.get());
    SSL_CTX_set_info_callback(c->ctx, TraceHandshake);
    if (type == VKL_CTX_SERVER) {
        // The SSL layer manages the server cache: no tickets, stateful ids.
        SSL_CTX_set_session_id_context(c->ctx, kSessionContext, sizeof kSessionContext - 1);
        SSL_CTX_set_options(c->ctx, SSL_OP_NO_TICKET);
        // Registered without a list: SelectAlpn looks the lists up during each handshake, so ALPN
        // protocols may be set later.
        SSL_CTX_set_alpn_select_cb(c->ctx, SelectAlpn, nullptr);
    }
    *ctx = c.release();
    return 1;
}

VKE_API int32_t vke_SSL_CTX_free(VkSslCtx *ctx) {
    if (!ctx)
        return 0;
    // Connections may keep the SSL_CTX alive after this call. Clearing the pointer makes their
    // callbacks see null instead of the deleted object.
    SSL_CTX_set_app_data(ctx->ctx, nullptr);
    SSL_CTX_free(ctx->ctx);
    FreeCertificateHandle(ctx->own);
    delete ctx;
    return 1;
}

VKE_API int32_t vke_SSL_CTX_set_options(VkSslCtx *ctx, uint32_t options) {
    BeginCall();
    if (!Context(ctx, "SSL_CTX_set_options"))
        return 0;
    ctx->options = options;
    return 1;
}

// Opens the PSE and loads it into the context. Connections copy the certificate when they are
// created, so this belongs before vke_SSL_new. A missing PSE and a wrong or missing PIN have codes
// of their own, so the caller can react to them; the rest is a general failure.
VKE_API int32_t vke_SSL_CTX_set_default_pse_by_name(VkSslCtx *ctx, const char *pse, const char *pin, uint32_t pinLength,
                                                    uint32_t) {
    BeginCall();
    if (!Context(ctx, "SSL_CTX_set_default_pse_by_name"))
        return 0;
    if (!pse || !*pse)
        return FailSsl(VKL_ERR_PSE_NOT_FOUND, "no PSE named");
    PsePtr opened;
    SSF_RC rc = OpenPseForTls(pse, View(pin, pinLength), &opened);
    if (rc == SSF_API_UNKNOWN_PROFILE)
        return FailSsl(VKL_ERR_PSE_NOT_FOUND, "PSE " + std::string(pse) + " does not exist");
    if (rc == SSF_API_INVALID_PASSWORD)
        return FailSsl(VKL_ERR_PSE_PIN_REQUIRED, "PSE " + std::string(pse) + " needs its PIN");
    if (rc != SSF_API_OK || !UsePse(ctx, *opened))
        return FailSsl(VKL_ERR_GENERAL, "PSE " + std::string(pse) + " cannot be used");
    VKE_TRACE(2, "PSE " + std::string(pse) + " opened for TLS");
    return 1;
}

// Returns the own certificate and its remaining validity; each output may be null. Handle and text
// belong to the context and change when another PSE is loaded.
VKE_API int32_t vke_SSL_CTX_get_default_pse_cert(VkSslCtx *ctx, int32_t, VkCertificate **certificate,
                                                 int32_t *secondsLeft, const char **notAfter) {
    BeginCall();
    if (!Context(ctx, "SSL_CTX_get_default_pse_cert"))
        return 0;
    if (!ctx->own)
        return FailSsl(VKL_ERR_NO_PEER_CERTIFICATES, "the context has no own certificate");
    X509 *own = static_cast<X509 *>(ctx->own->native);
    time_t now = time(nullptr), begin = 0, end = 0;
    TimeOf(X509_get0_notBefore(own), &begin);
    TimeOf(X509_get0_notAfter(own), &end);
    int64_t left = static_cast<int64_t>(end) - now;
    // -2 stands for not yet valid and 0 for expired; an end one hour away gives 3600. The
    // difference is taken in 64 bits and capped at 2147483646, so distant dates do not overflow
    // the result.
    int32_t seconds = now < begin ? -2
                      : left <= 0 ? 0
                                  : static_cast<int32_t>(left > INT32_MAX - 1 ? INT32_MAX - 1 : left);
    if (certificate)
        *certificate = ctx->own;
    if (secondsLeft)
        *secondsLeft = seconds;
    if (notAfter)
        *notAfter = ctx->ownNotAfter.c_str();
    return 1;
}

VKE_API int32_t vke_SSL_CTX_set_protocol_version_flags(VkSslCtx *ctx, uint32_t flags) {
    BeginCall();
    if (!Context(ctx, "SSL_CTX_set_protocol_version_flags") || !ApplyVersions(ctx->ctx, nullptr, flags))
        return 0;
    ctx->pvFlags = flags;
    return 1;
}

VKE_API int32_t vke_SSL_CTX_get_protocol_version_flags(VkSslCtx *ctx, uint32_t *flags) {
    if (!ctx || !flags)
        return 0;
    *flags = ctx->pvFlags;
    return 1;
}

VKE_API int32_t vke_SSL_CTX_set_default_cipher_suites(VkSslCtx *ctx, const char *suites) {
    BeginCall();
    return Context(ctx, "SSL_CTX_set_default_cipher_suites") && ApplyCipherText(ctx->ctx, nullptr, suites) ? 1 : 0;
}

VKE_API int32_t vke_SSL_CTX_get_default_cipher_suites(VkSslCtx *ctx, const VkCipherSuite **suites, int32_t *count) {
    if (!ctx || !ctx->ctx || !suites || !count)
        return 0;
    // OpenSSL computes the usable suites for a connection, not for a context, so a short-lived one
    // is made for the question.
    std::unique_ptr<SSL, Deleter<SSL_free>> probe(SSL_new(ctx->ctx));
    if (!probe)
        return FailSsl(VKL_ERR_GENERAL, "out of memory");
    return ListSuites(probe.get(), suites, count);
}

// Keeps just the two server cache bits, 2 and 128, which together make 130. A mode of 3 would lose
// its client bit and become 2.
VKE_API int32_t vke_SSL_CTX_set_session_cache_mode(VkSslCtx *ctx, int32_t mode) {
    BeginCall();
    if (!Context(ctx, "SSL_CTX_set_session_cache_mode"))
        return 0;
    // The layer's numbers are OpenSSL's: 130 = server cache, no auto clear.
    SSL_CTX_set_session_cache_mode(ctx->ctx, mode & (SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_AUTO_CLEAR));
    return 1;
}

VKE_API int32_t vke_SSL_CTX_set_session_cache_max_items(VkSslCtx *ctx, int32_t items) {
    BeginCall();
    if (!Context(ctx, "SSL_CTX_set_session_cache_max_items"))
        return 0;
    // For OpenSSL a size of 0 means no limit, so zero and negative numbers both lift it.
    SSL_CTX_sess_set_cache_size(ctx->ctx, items > 0 ? items : 0);
    return 1;
}

VKE_API int32_t vke_SSL_CTX_get_session_cache_number(VkSslCtx *ctx, int32_t *number) {
    if (!ctx || !ctx->ctx || !number)
        return 0;
    *number = static_cast<int32_t>(SSL_CTX_sess_number(ctx->ctx));
    return 1;
}

VKE_API int32_t vke_SSL_CTX_flush_session_cache(VkSslCtx *ctx, int64_t time) {
    BeginCall();
    if (!Context(ctx, "SSL_CTX_flush_session_cache"))
        return 0;
    // Time 0 empties the cache; another time removes what expired by then.
    SSL_CTX_flush_sessions(ctx->ctx, static_cast<long>(time));
    return 1;
}

VKE_API int32_t vke_SSL_CTX_set_alpn_protocols(VkSslCtx *ctx, const char **names, int32_t count) {
    BeginCall();
    if (!Context(ctx, "SSL_CTX_set_alpn_protocols"))
        return 0;
    std::string wire;
    if (!AlpnWire(names, count, &wire))
        return FailSsl(VKL_ERR_GENERAL, "bad ALPN list");
    // A client's list is handed to OpenSSL, where 0 means success, and is copied into connections
    // created later. A server's list is just stored; SelectAlpn reads it at handshake time, so it
    // also serves existing connections without a list of their own.
    if (ctx->type == VKL_CTX_CLIENT &&
        SSL_CTX_set_alpn_protos(ctx->ctx, reinterpret_cast<const unsigned char *>(wire.data()),
                                static_cast<unsigned>(wire.size())) != 0)
        return FailSsl(VKL_ERR_GENERAL, "ALPN list refused");
    ctx->alpn = wire;
    return 1;
}

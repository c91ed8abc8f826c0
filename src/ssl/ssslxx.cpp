// The SSL layer's public calls: its start and end, session handles with
// their connection (NI handle or socket), target host name and match
// parameter, the blocking start and the blocking read and write.  Each
// call checks its arguments and the session's state before the provider
// runs, and ends through the API trace.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ssl/ssslprov.h"

// Runs SSL sessions on top of a provider, a table of functions that ZuviRAR_Init hands out and
// QorPSSLDone drops. A session is one heap block that moves through numbered states: it is
// created, given a connection and, as a client, a target host name, then started, used for reads
// and writes, and freed. The setters work only before the start, and reads and writes only once it
// is established. Both kinds of start result go through QorISSLSessionStartFin, which fetches the
// peer's data and sets the final state. The layer itself must be initialised before the public
// session calls do any work.
const ZuviRAR_funcs *qorssl_provider;

namespace {

constexpr char PLATFORM_TAG[] = "linuxx86_64";
constexpr char RELEASE_TEXT[] = "qorkab 2.01";
constexpr int32_t CRED_LIST_MIN = 3, CRED_LIST_MAX = 4096, CRED_LIST_DEFAULT = 256;
constexpr int32_t CLI_CACHE_SIZE_DEFAULT = 500, CLI_CACHE_SIZE_MAX = 5000;
constexpr int32_t CLI_LIFETIME_DEFAULT = 3600, CLI_LIFETIME_MIN = 10, CLI_LIFETIME_MAX = 14400;
constexpr int32_t CLOSE_TIME_LIMIT = 10000;
constexpr size_t UDS_PATH_SIZE = 112;
constexpr char BANNER_LINE[] = "=================================================\n";

// The order of the numbers matters: the setters and the start check treat state >= STATE_STARTING
// as already started, so only the values 0 and 1 still allow changes.
constexpr int STATE_READY = 0, STATE_NO_CRED = 1, STATE_STARTING = 2, STATE_ESTABLISHED = 4, STATE_NO_CLIENT_CERT = 5,
              STATE_FAILED = 7;

// Ends with either both mutexes or neither, and qorssl_threads_available says which. A failure is
// traced but not returned, so QorSSLInit carries on without them.
void CreateMutexes() {
    THR_RC rc = ThrMtxInit(&qorssl_cache_mtx, "SSSL_HDL_CACHE");
    if (rc != THR_ERR_OK) {
        QorISSLTrc(1, "%.64s(): ThrMtxInit(SSSL_HDL_CACHE) failed: %.128s\n", "QorSSLInit", ThrErrToStr(rc));
        qorssl_threads_available = false;
        return;
    }
    rc = ThrMtxInit(&qorssl_hostlist_mtx, "SSSL_HOSTLIST");
    if (rc != THR_ERR_OK) {
        QorISSLTrc(1, "%.64s(): ThrMtxInit(SSSL_HOSTLIST) failed: %.128s\n", "QorSSLInit", ThrErrToStr(rc));
        // The first mutex already exists here and has to go, because DeleteMutexes does nothing
        // once the flag is false.
        ThrMtxDelete(&qorssl_cache_mtx);
        qorssl_threads_available = false;
        return;
    }
    qorssl_threads_available = true;
}

void DeleteMutexes() {
    if (qorssl_threads_available) {
        ThrMtxDelete(&qorssl_cache_mtx);
        ThrMtxDelete(&qorssl_hostlist_mtx);
    }
    qorssl_threads_available = false;
}

// Answers -1 both when the parameter cannot be read and when it is itself -1, so callers treat
// negative numbers as not set and keep their defaults.
int32_t ProfileNumber(const char *name) {
    int32_t n = -1;
    if (QorISSL_QorGParam("ssl", name, 0, 1, nullptr, nullptr, nullptr, &n, nullptr, nullptr) != QOR_O_K)
        return -1;
    return n;
}

void ReadProfile() {
    QorISSL_QorGParam(nullptr, "DIR_INSTANCE", 0, 1, nullptr, &qorssl_dir_instance, nullptr, nullptr, nullptr, nullptr);
    QorISSL_QorGParam(nullptr, "DIR_LIBRARY", 0, 1, nullptr, &qorssl_dir_library, nullptr, nullptr, nullptr, nullptr);
    int32_t n = ProfileNumber("client_cache_size");
    // Only this size is capped while reading, so 9000 becomes 5000. The other cache values are
    // taken as they are and bounded later in QorSSLInit.
    if (n >= 0)
        qorssl_cli_cache_size = n < CLI_CACHE_SIZE_MAX ? n : CLI_CACHE_SIZE_MAX;
    if ((n = ProfileNumber("client_cache_lifetime")) >= 0)
        qorssl_cli_cache_lifetime = n;
    if ((n = ProfileNumber("server_cache_size")) >= 0)
        qorssl_srv_cache_size = n;
    if ((n = ProfileNumber("server_cache_lifetime")) >= 0)
        qorssl_srv_cache_lifetime = n;
    n = ProfileNumber("cred_cache_size");
    // A length outside 3 to 4096 is ignored rather than clamped: 5000 leaves the default of 256 in
    // place.
    if (n >= CRED_LIST_MIN && n <= CRED_LIST_MAX)
        qorssl_cred_list_len = n;
}

// Each field counts only if its flag is set. This runs after ReadProfile, so the caller's record
// wins over the profile, and before the bounds are applied, so its numbers are still checked.
void TakeRecordCacheValues(const qorssl_init_params *p) {
    if (p->flags & QORSSL_IP_SRV_CACHE_SIZE)
        qorssl_srv_cache_size = p->server_cache_size;
    if (p->flags & QORSSL_IP_SRV_CACHE_LIFETIME)
        qorssl_srv_cache_lifetime = p->server_cache_lifetime;
    if (p->flags & QORSSL_IP_CLI_CACHE_SIZE)
        qorssl_cli_cache_size = p->client_cache_size;
    if (p->flags & QORSSL_IP_CLI_CACHE_LIFETIME)
        qorssl_cli_cache_lifetime = p->client_cache_lifetime;
}

// Forces the client cache globals into range through references. Negative means default, so -1
// becomes 500 entries or 3600 seconds; other values are clamped, so a size of 9000 becomes 5000
// and a lifetime of 5 becomes 10.
void BoundClientCache() {
    int32_t &size = qorssl_cli_cache_size, &life = qorssl_cli_cache_lifetime;
    // Zero in either value switches the cache off, and both are set to zero so that later code
    // sees one clear setting. This must come before the clamping, which would raise a lifetime of
    // 0 to 10.
    if (size == 0 || life == 0) {
        size = life = 0;
        return;
    }
    if (size < 0)
        size = CLI_CACHE_SIZE_DEFAULT;
    else if (size > CLI_CACHE_SIZE_MAX)
        size = CLI_CACHE_SIZE_MAX;
    if (life < 0)
        life = CLI_LIFETIME_DEFAULT;
    else if (life < CLI_LIFETIME_MIN)
        life = CLI_LIFETIME_MIN;
    else if (life > CLI_LIFETIME_MAX)
        life = CLI_LIFETIME_MAX;
}

bool BadBuffer(const void *buf, int32_t len, int32_t timeout, const int32_t *count) {
    // A timeout of -1 is the lowest value allowed, and a length of zero is refused as well.
    return buf == nullptr || timeout < -1 || count == nullptr || len < 1;
}

// The state check of the blocking read and write.
SSSL_RC IoState(SSSL_HDL hdl) {
    switch (hdl->state) {
    case STATE_READY:
    case STATE_STARTING:
        return SSSLERR_SESSION_NOT_STARTED;
    case STATE_NO_CRED:
        return SSSLERR_MISSING_SESSION_CRED;
    case STATE_ESTABLISHED:
        // Block mode 0 belongs to neither blocking path, so an established session in that mode is
        // refused here.
        return hdl->block_mode == 0 ? SSSLERR_BLOCKMODE_MISMATCH : QOR_O_K;
    default:
        // Catches a failed start as well as any other state, so after a failure no read or write
        // reaches the provider.
        return SSSLERR_NO_CONTEXT_YET;
    }
}

const char *PeerSubject(SSSL_HDL hdl) { return QorISSLPeerCerts(hdl).subject; }

// The exit line of an established session at level 2: how it came about,
// with the peer certificate's names.
void TraceEstablished(const char *caller, SSSL_HDL hdl, SSSL_RC result) {
    const char *client = "";
    // Only a server adds a remark on the client certificate; auth_type 0 means that none was asked
    // for.
    if (hdl->role == SSSL_ROLE_SERVER)
        client = hdl->peer_cert_received ? ", received client cert"
                 : hdl->auth_type != 0   ? ", NO client cert"
                                         : ", client cert NOT requested";
    // The precision limits keep the text within the buffer: at most 16 + 13 + 10 + 1 + 64 + 64 =
    // 168 characters plus the final NUL.
    char status[200];
    std::snprintf(status, sizeof status, "%.16s SSL session,%.10s,%.64s%.64s", hdl->resumed ? "resumed" : "new",
                  QorISSLProtoVersString(hdl->proto_version),
                  hdl->csuite_name != nullptr ? hdl->csuite_name : "?cipher?", client);
    // An internal caller may pass a null name, in which case the line carries a fixed one.
    QorPSSLApiTrace(hdl, caller != nullptr ? caller : "QorSSLISessionStartFin", result, QORSSL_ITEM_OUT_TEXT, "status",
                    status, 0UL);
    if (!hdl->peer_cert_received)
        return;
    const QORSSL_PEER_CERTS &peer = QorISSLPeerCerts(hdl);
    QorISSLTrc(2, "  Subject DN = \"%.256s\"\n", peer.subject != nullptr ? peer.subject : "");
    QorISSLTrc(2, "  Issuer  DN = \"%.256s\"\n", peer.issuer != nullptr ? peer.issuer : "");
    QorISSLTrc(2, "  SerialNum  = %.128s\n", peer.serial != nullptr ? peer.serial : "??");
}

// Roles and authentication types a session may start with: 0, -15 or -16.
SSSL_RC CheckRoleAndAuth(SSSL_HDL hdl) {
    SSSL_AUTH_T auth = hdl->auth_type;
    switch (hdl->role) {
    case SSSL_ROLE_SERVER:
        if (auth == 3)
            QorISSLTrc(1, "%.64s(ROLE_SERVER, AUTH_DEFAULT_CLIENT_CERT) invalid combination\n", "QorSSLSessionInit");
        return auth >= 0 && auth <= 2 ? QOR_O_K : SSSLERR_BAD_AUTH_TYPE;
    case SSSL_ROLE_CLIENT:
        // A client that presents no certificate of its own becomes an anonymous client:
        // ROLE_CLIENT with type 4 goes on as ROLE_ANON_CLIENT, while type 5 keeps its role.
        if (auth == 0 || auth == 4)
            hdl->role = SSSL_ROLE_ANON_CLIENT;
        if (auth == 1 || auth == 2)
            QorISSLTrc(1, "%.64s(ROLE_CLIENT,AUTH_%.64s) invalid combination\n", "QorSSLSessionInit",
                       QorISSLAuthTypeName(auth));
        return auth == 0 || auth == 3 || auth == 4 || auth == 5 ? QOR_O_K : SSSLERR_BAD_AUTH_TYPE;
    case SSSL_ROLE_ANON_CLIENT:
        if (auth >= 1 && auth <= 3)
            QorISSLTrc(1, "%.64s(ROLE_ANON_CLIENT,AUTH_%.64s) invalid combination\n", "QorSSLSessionInit",
                       QorISSLAuthTypeName(auth));
        return auth == 0 || auth == 4 ? QOR_O_K : SSSLERR_BAD_AUTH_TYPE;
    default:
        return SSSLERR_BAD_ROLE;
    }
}

// Takes the pointer by reference and clears it, so freeing the same field twice does no harm.
void FreeText(char *&text) {
    std::free(text);
    text = nullptr;
}

void FreePeerCerts(QORSSL_PEER_CERTS &certs) {
    FreeText(certs.subject);
    FreeText(certs.issuer);
    FreeText(certs.serial);
    // The data pointers are not cleared here; the caller wipes the whole handle right afterwards.
    for (QORSSL_CERT &c : certs.chain)
        std::free(c.data);
}

// The local address of a socket: v4 into the mapped form, v6 whole.
SI_RC SocketAddress(SI_SOCK *sock, bool local, NI_NODEADDR *addr, uint16_t *port) {
    // The same routine serves both ends, with the flag choosing the query. The port is handed back
    // as the query delivers it, and the caller converts the byte order.
    auto query = local ? SiGetSockName : SiGetPeerName;
    if (sock->family == SI_AF_INET6)
        return query(sock, addr->addr, sizeof addr->addr, port);
    std::memset(addr->addr, 0, 10);
    addr->addr[10] = addr->addr[11] = 0xFF;
    return query(sock, addr->addr + 12, 4, port);
}

// The session's own and peer address slots: a server's own end is the
// server side.
struct Sides {
    // These are references into the handle, so writing through them changes the session directly,
    // and they must not be used after it is freed.
    NI_NODEADDR &local, &peer;
    uint16_t &localPort, &peerPort;
};

// Clears what a previous connection call left and hands out the slots.
Sides ForgetConnection(SSSL_HDL hdl) {
    // Clears the ports and the socket path only. The old NI handle or socket stays selected until
    // the new one has been accepted, and the address bytes are left to be overwritten.
    hdl->client_port = hdl->server_port = 0;
    FreeText(hdl->uds_path);
    bool server = hdl->role == SSSL_ROLE_SERVER;
    return {server ? hdl->server_addr : hdl->client_addr, server ? hdl->client_addr : hdl->server_addr,
            server ? hdl->server_port : hdl->client_port, server ? hdl->client_port : hdl->server_port};
}

} // namespace

QORSSL_PEER_CERTS &QorISSLPeerCerts(SSSL_HDL hdl) {
    // The certificates of the other end: a server looks at the client's, and both client roles
    // look at the server's.
    return hdl->role == SSSL_ROLE_SERVER ? hdl->client_certs : hdl->server_certs;
}

// Also undoes a half-finished QorSSLInit: qorssl_initialised is still false then, so the provider
// part is skipped while the mutexes, directory texts and credential list are released.
SSSL_RC QorPSSLDone() {
    SSSL_RC rc = QOR_O_K;
    if (qorssl_initialised) {
        // The cached credentials and contexts go first, while the provider is still set and the
        // credential list and mutexes still exist.
        QorISSLCleanupCredsAndCTX(0);
        rc = qorssl_provider != nullptr ? qorssl_provider->Done() : QOR_O_K;
        qorssl_provider = nullptr;
        qorssl_initialised = false;
    }
    DeleteMutexes();
    FreeText(qorssl_dir_instance);
    FreeText(qorssl_dir_library);
    std::free(qorssl_cred_list);
    qorssl_cred_list = nullptr;
    return rc;
}

SSSL_RC QorSSLInit(uint8_t read_profile, const qorssl_init_params *params, void *reserved) {
    static const char self[] = "QorSSLInit";
    QorISSLTrc(3, "->> %.64s(read_profile=%d, &init_params=%p, &return_reserved=%p)\n", self, read_profile,
               static_cast<const void *>(params), reserved);
    // A second call succeeds without reading the new arguments, so the settings of the first
    // successful call stay in force until the layer is ended.
    if (qorssl_initialised) {
        QorPSSLApiTrace(nullptr, self, QOR_O_K, QORSSL_ITEM_IN_NUM, "read_profile", nullptr,
                        static_cast<unsigned long>(read_profile));
        return QOR_O_K;
    }
    CreateMutexes();
    QorISSLTrc(1, "%s", BANNER_LINE);
    QorISSLTrc(1, "= SSL Initialization    platform tag=(%s)\n", PLATFORM_TAG);
    QorISSLTrc(1, "=   (%s patchno 1225,Sep  8 2023,mt,ascii, %u/%u/%u)\n", RELEASE_TEXT, 8u, 64u, 64u);
    // The settings are built up in layers: fixed defaults here, then the profile, then the
    // caller's record, then the range checks. Changing the order would change which source wins.
    qorssl_use_profile = read_profile != 0;
    qorssl_cred_list_len = CRED_LIST_DEFAULT;
    qorssl_cli_cache_size = CLI_CACHE_SIZE_DEFAULT;
    qorssl_cli_cache_lifetime = CLI_LIFETIME_DEFAULT;
    qorssl_srv_cache_size = 15000;
    qorssl_srv_cache_lifetime = 1800;
    if (qorssl_use_profile)
        ReadProfile();
    SSSL_RC rc = QOR_O_K;
    // Allocated after the profile is read, because cred_cache_size may have changed the length.
    // The entries start out zeroed.
    qorssl_cred_list =
        static_cast<QORSSL_CRED *>(std::calloc(static_cast<size_t>(qorssl_cred_list_len), sizeof(QORSSL_CRED)));
    if (qorssl_cred_list == nullptr) {
        QorISSLTrc(1, "calloc(%ld,%ld) failed!\n", static_cast<long>(qorssl_cred_list_len),
                   static_cast<long>(sizeof(QORSSL_CRED)));
        rc = SSSLERR_OUT_OF_MEMORY;
    }
    if (rc == QOR_O_K) {
        if (params != nullptr)
            TakeRecordCacheValues(params);
        BoundClientCache();
        QorISSLVerifyCTXCacheParams(SSSL_ROLE_SERVER, &qorssl_srv_cache_size, &qorssl_srv_cache_lifetime);
        // On success this fills in the provider table that all later session calls go through.
        rc = ZuviRAR_Init(read_profile, params, &qorssl_provider);
        if (rc != QOR_O_K) {
            qorssl_provider = nullptr;
            QorISSLTrc(1, "*** ERROR => %.64s of SSL library failed -- NO SSL available!\n",
                       rc == SSSLERR_LIB_NOT_FOUND || rc == SSSLERR_INCOMPATIBLE_LIB ? "Loading" : "Initialization");
        } else {
            QorISSLTrc(1, "= Success -- QorCryptoLib SSL ready!\n");
            // Set only after the provider has started; until then QorPSSLDone would not call the
            // provider's Done.
            qorssl_initialised = true;
            QorISSLInitCache(-1);
            QorISSLTrc(1, "%s\n", BANNER_LINE);
        }
    }
    // Takes back whatever was set up, so a later QorSSLInit can start afresh.
    if (rc != QOR_O_K)
        QorPSSLDone();
    QorPSSLApiTrace(nullptr, self, rc, QORSSL_ITEM_IN_NUM, "read_profile", nullptr,
                    static_cast<unsigned long>(read_profile));
    return rc;
}

SSSL_RC QorSSLDone() {
    static const char self[] = "QorSSLDone";
    QorISSLTrc(3, "->> %.64s()\n", self);
    SSSL_RC rc = QorPSSLDone();
    if (rc != QOR_O_K || ct_level >= 2)
        QorPSSLApiTrace(nullptr, self, rc, 0);
    return rc;
}

// Frees a session with everything it owns and clears the caller's slot. An empty slot counts as
// success, which lets cleanup paths call this without a check.
SSSL_RC QorISSLSessionDone(SSSL_HDL *slot) {
    if (slot == nullptr || *slot == nullptr)
        return QOR_O_K;
    SSSL_HDL hdl = *slot;
    // Without a provider table the close routine is called directly, so a handle can still be
    // released after the layer has ended.
    SSSL_RC rc = qorssl_provider != nullptr ? qorssl_provider->SessionDone(hdl) : ZuviRAR_SessionDone(hdl);
    // The close is not finished yet: the handle stays whole and the slot keeps it, so the caller
    // can call again. With any other result, errors included, the memory is released and the
    // result passed on.
    if (rc == SSSLRC_EWOULDBLOCK)
        return rc;
    hdl->last_rc = QOR_O_K;
    FreeText(hdl->detail_text);
    hdl->detail_len = hdl->detail_room = 0;
    auto *bundle = static_cast<CRED_BUNDLE *>(hdl->cred_bundle);
    QorISSLReleaseCredBundle(&bundle, 0);
    FreeText(hdl->uds_path);
    FreeText(hdl->target_hostname);
    FreeText(hdl->alpn.buf);
    FreeText(hdl->alpn_result);
    FreeText(hdl->sni_hostname);
    FreeText(hdl->csuite_name);
    FreePeerCerts(hdl->client_certs);
    FreePeerCerts(hdl->server_certs);
    // Wipes the block before it is freed, which also drops the pointers that FreePeerCerts left
    // behind.
    std::memset(hdl, 0, sizeof *hdl);
    std::free(hdl);
    *slot = nullptr;
    return rc;
}

// Creates a session and hands it out only when the role check and the provider's own setup both
// succeed. On failure the caller's slot is null, so it does not hold a half-built handle.
SSSL_RC QorSSLSessionInit(SSSL_HDL *slot, SSSL_ROLE_T role, SSSL_AUTH_T auth) {
    static const char self[] = "QorSSLSessionInit";
    QorISSLTrc(3, "->> %.64s(&sssl_hdl=%p, role=%d (%.64s), auth_type=%d (%.64s))\n", self, static_cast<void *>(slot),
               role, QorISSLRoleName(role), auth, QorISSLAuthTypeName(auth));
    SSSL_RC rc = QOR_O_K;
    SSSL_HDL hdl = nullptr;
    if (slot == nullptr)
        rc = SSSLERR_FUNC_ARGS;
    else if ((*slot = nullptr, !qorssl_initialised))
        rc = SSSLERR_INIT_FIRST;
    else if ((hdl = static_cast<SSSL_HDL>(std::calloc(1, sizeof(SSSL_SESSION)))) == nullptr)
        rc = SSSLERR_OUT_OF_MEMORY;
    if (rc == QOR_O_K) {
        // The block is zeroed, so only fields with another starting value are set here. The socket
        // and the NI handle need -1, because 0 could be a real number.
        hdl->magic = QORSSL_HDL_MAGIC;
        hdl->role = role;
        hdl->auth_type = auth;
        hdl->block_mode = qorssl_default_blockmode;
        hdl->start_time_limit = -1;
        hdl->sock.socketNo = -1;
        hdl->ni_hdl = -1;
        // This may turn a client into an anonymous client, so it has to run before the provider
        // sees the handle.
        rc = CheckRoleAndAuth(hdl);
        if (rc == QOR_O_K)
            rc = qorssl_provider->SessionInit(hdl);
        if (rc == QOR_O_K) {
            *slot = hdl;
            if (hdl->auth_type == 4 || hdl->auth_type == 5)
                QorISSLTrc(2, "  Warning: SSSL_AUTH_SERVER_CERT_NO_VERIFY requested for sssl_hdl=%p\n",
                           static_cast<void *>(hdl));
        } else {
            // The role is saved first for the trace line, since the next call frees the handle.
            role = hdl->role;
            QorISSLSessionDone(&hdl);
        }
    }
    SSSL_HDL made = slot != nullptr ? *slot : nullptr;
    SSSL_ROLE_T shownRole = made != nullptr ? made->role : role;
    char input[160];
    // The limits keep this inside 160 bytes: two numbers of up to 11 characters, two names of up
    // to 40 and 23 fixed characters make 125.
    std::snprintf(input, sizeof input, "role=%d (%.40s), auth_type=%d (%.40s)", shownRole, QorISSLRoleName(shownRole),
                  auth, QorISSLAuthTypeName(auth));
    QorPSSLApiTrace(made, self, rc, QORSSL_ITEM_IN_TEXT | (QORSSL_ITEM_OUT_PTR << 6), "input", input, 0UL, "sssl_hdl",
                    static_cast<void *>(made), 0UL);
    return rc;
}

// The slot is tested before it is read, and the layer before the handle, so each error names the
// first condition that failed.
SSSL_RC QorISSLCheckEnd(const SSSL_HDL *slot) {
    if (slot == nullptr)
        return SSSLERR_FUNC_ARGS;
    if (!qorssl_initialised)
        return SSSLERR_INIT_FIRST;
    return QorISSLValidHdl(*slot) ? QOR_O_K : SSSLERR_BAD_SSSL_HDL;
}

SSSL_RC QorSSLSessionDone(SSSL_HDL *slot) {
    static const char self[] = "QorSSLSessionDone";
    QorISSLTrc(3, "->> %.64s(&sssl_hdl=%p)\n", self, static_cast<void *>(slot));
    SSSL_RC rc = QorISSLCheckEnd(slot);
    if (rc != QOR_O_K) {
        QorPSSLApiTrace(nullptr, self, rc, 0);
        return rc;
    }
    SSSL_HDL hdl = *slot;
    hdl->call_flags = 0;
    // Closing gets its own limit, replacing the timeout left by the last read or write.
    hdl->time_limit = CLOSE_TIME_LIMIT;
    // Read before the close, because the handle may be freed by the time the trace line is
    // written. The NI handle takes precedence over the socket.
    long sock = hdl->ni_hdl != -1 ? static_cast<long>(hdl->ni_hdl) : hdl->sock.socketNo;
    const char *kind = hdl->ni_hdl != -1 ? "ni_hdl" : "socket";
    rc = QorISSLSessionDone(slot);
    // The slot is null after a finished close and still holds the session after
    // SSSLRC_EWOULDBLOCK, so the trace gets a handle only if one is left. The old handle is passed
    // merely as a pointer value to print.
    QorPSSLApiTrace(*slot, self, rc, QORSSL_ITEM_IN_PTR | (QORSSL_ITEM_IN_NUM << 6), "sssl_hdl",
                    static_cast<void *>(hdl), 0UL, kind, nullptr, static_cast<unsigned long>(sock));
    return rc;
}

// Binds an NI connection to a session that has not started. Addresses are queried before the
// handle is taken over, so a connection that cannot be queried is not selected.
SSSL_RC QorSSLSetNiHdl(SSSL_HDL hdl, NI_HDL ni_hdl) {
    static const char self[] = "QorSSLSetNiHdl";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, ni_hdl=%lu)\n", self, static_cast<void *>(hdl),
               static_cast<unsigned long>(ni_hdl));
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (!QorISSLValidHdl(hdl))
        rc = SSSLERR_BAD_SSSL_HDL;
    else if (ni_hdl == -1)
        rc = SSSLERR_BAD_NI_HDL;
    else if (hdl->state >= STATE_STARTING)
        rc = SSSLERR_SESSION_ALREADY_STARTED;
    if (rc == QOR_O_K) {
        // From here on the old ports and path are gone, even if the queries below fail.
        Sides sides = ForgetConnection(hdl);
        char path[UDS_PATH_SIZE] = "";
        NI_RC nirc = NiHdlGetName(ni_hdl, &sides.local, &sides.localPort, path);
        const char *query = "NiHdlGetName";
        // A path means a local socket; it is copied into the handle, and the peer is not queried.
        if (nirc == QOR_O_K && path[0] != '\0') {
            rc = QorISSLCopyStringB7(self, path, nullptr, 0, 0, &hdl->uds_path, nullptr);
        } else if (nirc == QOR_O_K) {
            query = "NiHdlGetPeer";
            nirc = NiHdlGetPeer(ni_hdl, &sides.peer, &sides.peerPort, nullptr);
        }
        // A broken connection gets its own return code so that callers can tell it from a bad
        // handle. A failed path copy leaves nirc at success, so its error in rc survives this
        // test.
        if (nirc == NIECONN_BROKEN) {
            rc = SSSLRC_CONN_CLOSED;
        } else if (nirc != QOR_O_K) {
            QorISSLTrc(3, "%.64s(): %s(ni_hdl=%lu)==%d (%.128s)!\n", self, query, static_cast<unsigned long>(ni_hdl),
                       nirc, NiErrStr(nirc));
            rc = SSSLERR_BAD_NI_HDL;
        }
    }
    if (rc == QOR_O_K) {
        hdl->ni_hdl = ni_hdl;
        // A session uses one kind of connection at a time. QorISSLCheckStart accepts either, and
        // clearing this pointer makes the NI handle the one in use.
        hdl->sock_in_use = nullptr;
        QorISSLTrcSocketInfo(2, hdl);
    }
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_IN_NUM, "ni_hdl", nullptr, static_cast<unsigned long>(ni_hdl));
    return rc;
}

SSSL_RC QorSSLSetSiSock(SSSL_HDL hdl, SI_SOCK *si_sock) {
    static const char self[] = "QorSSLSetSiSock";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, &si_sock=%p)\n", self, static_cast<void *>(hdl),
               static_cast<void *>(si_sock));
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (!QorISSLValidHdl(hdl))
        rc = SSSLERR_BAD_SSSL_HDL;
    else if (si_sock == nullptr || si_sock->socketNo == -1)
        rc = SSSLERR_BAD_SI_SOCK;
    else if (hdl->state >= STATE_STARTING)
        rc = SSSLERR_SESSION_ALREADY_STARTED;
    if (rc == QOR_O_K) {
        // The structure is copied, so the caller's own SI_SOCK need not stay alive; the queries
        // and the session work on the copy.
        hdl->sock = *si_sock;
        Sides sides = ForgetConnection(hdl);
        SI_RC sirc = SI_OK;
        const char *query = "SiGetSockName";
        if (hdl->sock.family == SI_AF_UNIX) {
            char path[UDS_PATH_SIZE] = "";
            uint16_t port = 0;
            bool server = hdl->role == SSSL_ROLE_SERVER;
            // A server asks for its own path and a client for its peer's, so both store the path
            // of the listening end.
            query = server ? "SiGetSockName" : "SiGetPeerName";
            // At most 111 of the 112 zeroed bytes are offered, which leaves the last one as the
            // terminator.
            sirc = (server ? SiGetSockName : SiGetPeerName)(&hdl->sock, path, UDS_PATH_SIZE - 1, &port);
            if (sirc == SI_OK) {
                rc = QorISSLCopyStringB7(self, path, nullptr, 0, 0, &hdl->uds_path, nullptr);
                hdl->client_port = hdl->server_port = ntohs(port);
            }
        } else if (hdl->sock.family == SI_AF_INET || hdl->sock.family == SI_AF_INET6) {
            sirc = SocketAddress(&hdl->sock, true, &sides.local, &sides.localPort);
            if (sirc == SI_OK) {
                query = "SiGetPeerName";
                sirc = SocketAddress(&hdl->sock, false, &sides.peer, &sides.peerPort);
            }
            // The ports arrive in network byte order. Port 443 is the bytes 01 BB, which a
            // little-endian machine reads as 47873 until this swap; a port left at 0 stays 0.
            sides.localPort = ntohs(sides.localPort);
            sides.peerPort = ntohs(sides.peerPort);
        } else {
            rc = SSSLERR_BAD_SI_SOCK;
        }
        if (sirc != SI_OK) {
            QorISSLTrc(2, "%s(): %s() failed with %s\n", self, query, SiGetSiErrorName(sirc));
            rc = SSSLERR_BAD_SI_SOCK;
        }
    }
    if (rc == QOR_O_K) {
        // Points into the handle itself, so the socket stays valid for as long as the session
        // does. The NI handle is reset because only one connection may be selected.
        hdl->sock_in_use = &hdl->sock;
        hdl->ni_hdl = -1;
        QorISSLTrcSocketInfo(2, hdl);
    }
    QorPSSLApiTrace(hdl, self, rc, 0);
    return rc;
}

SSSL_RC QorSSLSetTargetHostname(SSSL_HDL hdl, const char *hostname) {
    static const char self[] = "QorSSLSetTargetHostname";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, &hostname=%p)\n", self, static_cast<void *>(hdl),
               static_cast<const void *>(hostname));
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (!QorISSLValidHdl(hdl))
        rc = SSSLERR_BAD_SSSL_HDL;
    else if (hostname == nullptr || hostname[std::strspn(hostname, ".")] == '\0')
        rc = SSSLERR_FUNC_ARGS;
    else if (hdl->state >= STATE_STARTING)
        rc = SSSLERR_SESSION_ALREADY_STARTED;
    else if (hdl->role == SSSL_ROLE_SERVER)
        rc = SSSLERR_CLIENT_ONLY;
    if (rc == QOR_O_K) {
        char *copy = nullptr;
        size_t len = 0;
        // The copy is made before the old name is freed, so if copying fails the session keeps its
        // earlier host name.
        rc = QorISSLCopyStringB7(self, hostname, nullptr, 0, 0, &copy, &len);
        if (rc == QOR_O_K) {
            std::free(hdl->target_hostname);
            hdl->target_hostname = copy;
            hdl->target_hostname_len = len;
        }
    }
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_IN_TEXT, "hostname", hostname, 0UL);
    return rc;
}

// Accepts the single value NONE, in any case, which switches off the comparison of the host name
// with the server's certificate in QorISSLSessionStartFin.
SSSL_RC QorSSLTargetMatchParam(SSSL_HDL hdl, const char *value) {
    static const char self[] = "QorSSLTargetMatchParam";
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (!QorISSLValidHdl(hdl))
        rc = SSSLERR_BAD_SSSL_HDL;
    else if (value == nullptr || value[0] == '\0')
        rc = SSSLERR_FUNC_ARGS;
    else if (hdl->state >= STATE_STARTING)
        rc = SSSLERR_SESSION_ALREADY_STARTED;
    else if (hdl->role == SSSL_ROLE_SERVER)
        rc = SSSLERR_CLIENT_ONLY;
    else if (QorISSLstrncasecmp(value, "NONE", 5) != 0) // the NUL counts: longer texts fail
        rc = SSSLERR_BAD_MATCH_TYPE;
    else
        hdl->match_param = 1;
    // A success below trace level 2 writes no line, but the result is still stored in the handle.
    if (rc != QOR_O_K || ct_level >= 2)
        QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_IN_TEXT, "value", value, 0UL);
    else if (QorISSLValidHdl(hdl))
        hdl->last_rc = rc;
    return rc;
}

// Only stores the limit; QorSSLSessionStart copies it into time_limit for the handshake. A new
// session starts with -1, the lowest value accepted here.
SSSL_RC QorSSLSetStartTimeLimit(SSSL_HDL hdl, int32_t timeout) {
    static const char self[] = "QorSSLSetStartTimeLimit";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, timeout=%d)\n", self, static_cast<void *>(hdl), timeout);
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (!QorISSLValidHdl(hdl))
        rc = SSSLERR_BAD_SSSL_HDL;
    else if (timeout < -1)
        rc = SSSLERR_FUNC_ARGS;
    else if (hdl->state >= STATE_STARTING)
        rc = SSSLERR_SESSION_ALREADY_STARTED;
    else
        hdl->start_time_limit = timeout;
    QorPSSLApiTrace(hdl, self, rc, 0);
    return rc;
}

// Turns the provider's handshake result into the session's final result. A successful handshake
// can still fail here over the peer's certificate, whereas a failed one keeps its own code
// whatever the fetch returns.
SSSL_RC QorISSLSessionStartFin(const char *caller, SSSL_HDL hdl, SSSL_RC rc) {
    const ZuviRAR_funcs *p = qorssl_provider;
    // This state lasts only while the peer's data is fetched; the assignment near the end replaces
    // it with established or failed.
    if (rc == SSSLERR_NO_CLIENT_CERT || (hdl->auth_type == 2 && !hdl->peer_cert_received))
        hdl->state = STATE_NO_CLIENT_CERT;
    SSSL_RC result = rc;
    int diag = rc != QOR_O_K;
    const QORSSL_CERT *chain;
    uint32_t count;
    uint8_t root;
    if (hdl->role == SSSL_ROLE_SERVER) {
        SSSL_RC fetch = QorISSLGetPeerInfo(hdl, diag);
        // For these two results the rest of the chain is fetched into the handle when tracing is
        // on. The output variables are not used further, and the return code is ignored.
        if (fetch == QOR_O_K && ct_level >= 2 && (rc == -101 || rc == -102))
            QorISSLGetPeerInfo2(hdl, &chain, &count, &root, diag);
        if (fetch != QOR_O_K && rc == QOR_O_K) {
            QorISSLTrc(1, "QorISSLGetPeerInfo() failed -- Failing Client Authentication!\n");
            result = fetch;
        }
        // A required client certificate that did not come fails the start:
        // the session must not count as established without it.
        if (result == QOR_O_K && hdl->auth_type == 2 && !hdl->peer_cert_received)
            result = SSSLERR_NO_CLIENT_CERT;
    } else {
        SSSL_RC fetch = QorISSLGetPeerInfo(hdl, diag);
        const char *subject = PeerSubject(hdl);
        // A client cannot do without the server's certificate data, so a failed fetch or an empty
        // subject name turns a good handshake into an error.
        if (fetch != QOR_O_K && rc == QOR_O_K) {
            QorISSLTrc(1, "QorISSLGetPeerInfo() failed -- Failing Server Verification!\n");
            result = SSSLERR_NO_SERVER_CERT;
        } else if ((subject == nullptr || subject[0] == '\0') && rc == QOR_O_K) {
            QorISSLTrc(1, "QorISSLGetPeerInfo() returned empty subject DN -- Failing Server verification!\n");
            result = SSSLERR_BAD_X500DN_IN_CERT;
        } else if (ct_level >= 2 && (rc == -101 || rc == -102)) {
            QorISSLGetPeerInfo2(hdl, &chain, &count, &root, diag);
        } else if (hdl->match_param == 0 && rc == QOR_O_K) {
            result = p->MatchTargetName(hdl, subject, hdl->target_hostname);
        }
        if (hdl->match_param != 0)
            QorISSLTrc(3, "  caller requested NO target matching for this session\n");
    }
    // A name mismatch is returned as an error but leaves the session established, so the caller
    // has to act on the return code. Any other error, a start that ran out of time included, ends
    // in the failed state and cannot be started again.
    hdl->state = result == QOR_O_K || result == SSSLERR_SERVER_CERT_MISMATCH ? STATE_ESTABLISHED : STATE_FAILED;
    if (hdl->state == STATE_ESTABLISHED && ct_level >= 2)
        TraceEstablished(caller, hdl, result);
    else if (caller != nullptr && (result != QOR_O_K || ct_level >= 2))
        QorPSSLApiTrace(hdl, caller, result, 0);
    else if (caller != nullptr)
        hdl->last_rc = result;
    return result;
}

// Fetches the peer's names, first certificate, cipher suite and protocol version once, then
// answers from the handle.
SSSL_RC QorISSLGetPeerInfo(SSSL_HDL hdl, int diag) {
    if (hdl->peer_info_fetched)
        return QOR_O_K;
    QORSSL_PEER_CERTS &peer = QorISSLPeerCerts(hdl);
    QORSSL_CERT cert{};
    char *texts[4] = {};
    uint32_t id = 0;
    uint16_t version = 0;
    SSSL_RC rc =
        qorssl_provider->GetPeerInfo(hdl, &cert, &texts[0], &texts[1], &texts[2], &texts[3], &id, &version, diag);
    // Nothing in the handle has changed yet, and the fetched flag stays off, so a later call asks
    // the provider again.
    if (rc != QOR_O_K)
        return rc;
    // The old texts are freed before the new pointers go in. From then on the handle owns the new
    // ones, and QorISSLSessionDone frees them.
    FreeText(peer.subject);
    FreeText(peer.issuer);
    FreeText(peer.serial);
    FreeText(hdl->csuite_name);
    peer.subject = texts[0];
    peer.issuer = texts[1];
    peer.serial = texts[2];
    hdl->csuite_name = texts[3];
    hdl->csuite_id = id;
    hdl->proto_version = version;
    // A peer without a certificate still counts as fetched: the names and the cipher suite are
    // stored while the chain is left as it was.
    if (cert.data != nullptr) {
        std::free(peer.chain[0].data);
        peer.chain[0] = cert;
        peer.chain_count = 1;
        peer.present = 1;
    }
    hdl->peer_info_fetched = 1;
    return QOR_O_K;
}

// Lends out the handle's own chain array, so the caller must not free it or use it after the
// session is gone. The outputs are cleared first and stay empty on failure.
SSSL_RC QorISSLGetPeerInfo2(SSSL_HDL hdl, const QORSSL_CERT **chain, uint32_t *count, uint8_t *root_ca, int diag) {
    *chain = nullptr;
    *count = 0;
    *root_ca = 0;
    SSSL_RC rc = QorISSLGetPeerInfo(hdl, diag);
    if (rc != QOR_O_K)
        return rc;
    QORSSL_PEER_CERTS &peer = QorISSLPeerCerts(hdl);
    if (!peer.chain_fetched) {
        uint32_t more = 0;
        // The further certificates go behind those already there: with one present, writing starts
        // at index 1 and the room offered is QORSSL_CHAIN_MAX - 1.
        rc = qorssl_provider->GetPeerInfo2(hdl, QORSSL_CHAIN_MAX - static_cast<int>(peer.chain_count),
                                           &peer.chain[peer.chain_count], &more, &peer.root_ca, hdl->csuite_id_bytes,
                                           &hdl->csuite_id_len, &hdl->key_size, diag);
        if (rc != QOR_O_K)
            return rc;
        // Counted only after success, and the flag below stops a second call from appending the
        // same certificates again.
        peer.chain_count += more;
        peer.chain_fetched = 1;
    }
    *chain = peer.chain;
    *count = peer.chain_count;
    *root_ca = peer.root_ca;
    return QOR_O_K;
}

// The state tests exclude missing credentials first and then anything already started, which
// leaves only the ready state. A client also needs a host name, even when matching has been
// switched off.
SSSL_RC QorISSLCheckStart(SSSL_HDL hdl) {
    if (hdl->ni_hdl == -1 && hdl->sock_in_use == nullptr)
        return SSSLERR_NEED_NI_HDL;
    if (hdl->state == STATE_NO_CRED)
        return SSSLERR_MISSING_SESSION_CRED;
    if (hdl->state >= STATE_STARTING)
        return SSSLERR_SESSION_ALREADY_STARTED;
    if (hdl->role != SSSL_ROLE_SERVER && hdl->target_hostname == nullptr)
        return SSSLERR_MISSING_TARGET_HOSTNAME;
    return QOR_O_K;
}

SSSL_RC QorSSLSessionStart(SSSL_HDL hdl) {
    static const char self[] = "QorSSLSessionStart";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p)\n", self, static_cast<void *>(hdl));
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (!QorISSLValidHdl(hdl))
        rc = SSSLERR_BAD_SSSL_HDL;
    else
        rc = QorISSLCheckStart(hdl);
    if (rc != QOR_O_K) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    // Set before the provider runs, so the setters and a second start are refused from here on,
    // whatever the outcome.
    hdl->state = STATE_STARTING;
    // Prefilled bytes live in the provider's read buffer, which only the
    // non-blocking operations read: block mode 2 would pass them by.
    if (hdl->prefilled)
        hdl->block_mode = 1;
    else if (hdl->block_mode != 1 && hdl->block_mode != 2)
        hdl->block_mode = qorssl_default_blockmode;
    hdl->call_flags = 0;
    hdl->time_limit = hdl->start_time_limit;
    hdl->io_status = 0;
    // Mode 2 uses the provider's blocking start. The other path runs the non-blocking one, and its
    // result is treated as final too.
    rc = hdl->block_mode == 2 ? qorssl_provider->SessionStart(hdl) : qorssl_provider->SessionStartNB(hdl);
    return QorISSLSessionStartFin(self, hdl, rc);
}

namespace {

// The blocking read and write share their checks and their provider call.
template <class Buf, class Op>
SSSL_RC BlockingIo(const char *self, SSSL_HDL hdl, Buf buf, int32_t len, int32_t timeout, int32_t *count, Op op) {
    // The count is cleared before any check, so a refused call reports zero bytes.
    if (count != nullptr)
        *count = 0;
    SSSL_RC rc = QOR_O_K;
    // Arguments come first here, before the layer and handle checks, so a bad buffer is reported
    // even when the layer is not initialised. IoState reads the handle and must come last.
    if (BadBuffer(buf, len, timeout, count))
        rc = SSSLERR_FUNC_ARGS;
    else if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (!QorISSLValidHdl(hdl))
        rc = SSSLERR_BAD_SSSL_HDL;
    else
        rc = IoState(hdl);
    int32_t done = 0;
    if (rc == QOR_O_K) {
        // The flags, status and time limit belong to one call and are reset each time, so nothing
        // carries over from an earlier read or write.
        hdl->call_flags = 0;
        hdl->io_status = 0;
        hdl->time_limit = timeout;
        rc = op(hdl, buf, len, &done);
    }
    // A call whose time ran out (or that the program's end cut short) tells
    // how far it came.
    if (rc == QOR_O_K || rc == SSSLRC_EWOULDBLOCK)
        *count = done;
    // Errors and low trace levels need no byte counts, so the text below is built only for a
    // success at level 2 or higher.
    if (rc != QOR_O_K || ct_level < 2) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    char status[96];
    bool all = done == len;
    // The buffer type tells the two directions apart: a write passes const void * and a read void
    // *. Writing 10 of 10 bytes shows "written= 10 of 10 (all)".
    if (std::is_const_v<std::remove_pointer_t<Buf>>)
        std::snprintf(status, sizeof status, "buf= %p, written= %lu of %lu%.16s", static_cast<const void *>(buf),
                      static_cast<unsigned long>(done), static_cast<unsigned long>(len), all ? " (all)" : "");
    else
        std::snprintf(status, sizeof status, "buf= %p, max=%lu, received=%lu%.16s", static_cast<const void *>(buf),
                      static_cast<unsigned long>(len), static_cast<unsigned long>(done), all ? " (max)" : "");
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_OUT_TEXT, "status", status, 0UL);
    return rc;
}

} // namespace

SSSL_RC QorSSLRead(SSSL_HDL hdl, void *buf, int32_t buf_max, int32_t timeout, int32_t *readlen) {
    static const char self[] = "QorSSLRead";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, buf=%p, buf_max=%d, timeout=%d, &readlen=%p)\n", self,
               static_cast<void *>(hdl), buf, buf_max, timeout, static_cast<void *>(readlen));
    // May return fewer bytes than buf_max; the caller learns the number from readlen and has to
    // read again for more.
    return BlockingIo(self, hdl, buf, buf_max, timeout, readlen, [](SSSL_HDL h, void *b, int32_t n, int32_t *done) {
        return h->block_mode == 2 ? qorssl_provider->Read(h, b, n, done) : qorssl_provider->ReadNB(h, b, n, done);
    });
}

SSSL_RC QorSSLWrite(SSSL_HDL hdl, const void *data, int32_t len, int32_t timeout, int32_t *writelen) {
    static const char self[] = "QorSSLWrite";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, buf=%p, len=%d, timeout=%d, &writelen=%p)\n", self, static_cast<void *>(hdl),
               data, len, timeout, static_cast<void *>(writelen));
    return BlockingIo(self, hdl, data, len, timeout, writelen, [](SSSL_HDL h, const void *b, int32_t n, int32_t *done) {
        if (h->block_mode == 2)
            return qorssl_provider->Write(h, b, n, done);
        // The non-blocking write counts a wait given up after some bytes as
        // a success; a blocking write is done only with all of them.
        SSSL_RC rc = qorssl_provider->WriteNB(h, b, n, done);
        // With 1000 bytes to send and 400 written, a success becomes SSSLRC_EWOULDBLOCK, and
        // BlockingIo still reports 400 so that the caller can go on with the rest.
        return rc == QOR_O_K && *done < n ? SSSLRC_EWOULDBLOCK : rc;
    });
}

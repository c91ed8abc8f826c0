// Own address verification: is the own host name an address on which this
// host can listen (and, strictly, connect to itself)?
#include <cstring>
#include "ni/nixxi.h"

namespace {

// Checks a host name by using it: the name is resolved, a listener is opened on the address found
// and, in strict mode, the host connects to that listener and accepts its own connection.
// NiMyAddrVerify runs the strict form and NiMyAddrCheck stops after the listen; both validate the
// name first and then share NiIMyAddrVerify. The handles serve only the test and are closed before
// a result is returned, so the caller receives just a code and, on success, the address.
constexpr const char *kName = "NiIMyAddrVerify";

// Closes the handles that are open; each may be null.
void CloseAll(NITAB *listen, NITAB *conn, NITAB *accepted) {
    if (accepted != nullptr)
        NiICloseHandle(accepted, 1, 0);
    if (conn != nullptr)
        NiICloseHandle(conn, 0, 0);
    if (listen != nullptr)
        NiICloseHandle(listen, 1, 0);
}

// Marks the name itself as unsuitable, whereas other failures keep the code of the call that
// failed.
int VerifyFailed(const char *host) { return NiIRecordUnknown(NIEMYHOST_VERIFY, host, __FILE__, __LINE__, "%s", kName); }

// The caller's address is written only here, so a failed check leaves it untouched.
int Succeeded(const NI_NODEADDR &found, NI_NODEADDR *addr) {
    NI_TRC(tf, 2, "<-- verify own hostname o.k. ---\n");
    if (addr != nullptr)
        *addr = found;
    return QOR_O_K;
}

// Connects to the listen handle and accepts that connection within timeout.
int ConnectToSelf(const char *host, const NI_NODEADDR &found, const char *text, uint16_t port, int timeout,
                  NITAB *listen) {
    // Owns the listen handle from here on and closes it on each path. Connect and accept run one
    // after the other, each with the full timeout.
    const char sep = NiIGetAddrPortSep(text);
    NITAB *conn = nullptr;
    int rc = NiIConnect(&found, port, NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6, timeout, tf, &conn);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiIConnect failed ('%s'; %s%c%d; %dms; rc=%d)\n", kName, host, text, sep,
               static_cast<int>(port), timeout, rc);
        // A connection still pending has a handle that must be closed; after other failures conn
        // is not passed on.
        CloseAll(listen, rc == NIECONN_PENDING ? conn : nullptr, nullptr);
        return rc == NIECONN_REFUSED ? VerifyFailed(host) : rc;
    }
    NITAB *accepted = nullptr;
    rc = NiIAccept(listen, timeout, tf, &accepted);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiIAccept failed ('%s'; %s%c%d; %dms; rc=%d)\n", kName, host, text, sep, static_cast<int>(port),
               timeout, rc);
        CloseAll(listen, conn, rc == NIEACLDENY ? accepted : nullptr);
        // The connect succeeded but nothing reached this listener in time, so the name is reported
        // as failing the check.
        return rc == NIETIMEOUT ? VerifyFailed(host) : rc;
    }
    CloseAll(listen, conn, accepted);
    return QOR_O_K;
}

int ValidName(const char *func, const char *host) {
    // Null passes, as it stands for the host's own name. The length must stay below the limit to
    // leave room for the terminator.
    if (host != nullptr && std::strlen(host) >= NI_MAX_HOSTNAME_LEN)
        return NI_PARAM_INVALID(func, "pMyHostName != NULL && strlenU(pMyHostName) >= NI_MAX_HOSTNAME_LEN");
    return QOR_O_K;
}

} // namespace

int NiIMyAddrVerify(const char *host, int timeout, NI_NODEADDR *addr, unsigned char strict) {
    char own[NI_MAX_HOSTNAME_LEN];
    if (host == nullptr) {
        int rc = NiIGetLocalName(own, sizeof own);
        if (rc != QOR_O_K) {
            NI_ERR(tf, "%s: getHostName failed (rc=%d)\n", kName, rc);
            return rc;
        }
        host = own;
    }
    NI_TRC(tf, 2, "--- verify own hostname '%s' -->\n", host);
    NI_NODEADDR found;
    int rc = NiIGetNodeAddr(host, NI_PROTO_FAM_UNSPEC, &found, NI_LOOKUP_BUF, tf);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: getNodeAddr failed ('%s'; rc=%d)\n", kName, host, rc);
        return rc;
    }
    // Connecting to itself would succeed on a loopback address too, without showing that the name
    // stands for a real address of this host.
    if (strict && NiIIsLoopback(&found))
        return VerifyFailed(host);
    char text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(&found, text, sizeof text, 1);
    uint16_t port = 0; // the system chooses
    NITAB *listen = nullptr;
    // The port goes in by address, because ConnectToSelf needs the one actually chosen.
    rc = NiIListen(&found, &port, NI_PROTO_FAM_UNSPEC, 0, 0, &listen, NI_SO_REUSEADDR_KEEP);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiIListen failed ('%s'; %s; rc=%d)\n", kName, host, text, rc);
        return rc;
    }
    if (!strict) {
        CloseAll(listen, nullptr, nullptr);
        return Succeeded(found, addr);
    }
    rc = ConnectToSelf(host, found, text, port, timeout, listen);
    return rc != QOR_O_K ? rc : Succeeded(found, addr);
}

int NiMyAddrVerify(const char *myHostName, int timeout, NI_NODEADDR *addr) {
    int rc = ValidName("NiMyAddrVerify", myHostName);
    return rc != QOR_O_K ? rc : NiIMyAddrVerify(myHostName, timeout, addr, 1);
}

// The timeout of 0 has no effect, since the non-strict form returns before connecting.
int NiMyAddrCheck(const char *myHostName, NI_NODEADDR *addr) {
    int rc = ValidName("NiMyAddrCheck", myHostName);
    return rc != QOR_O_K ? rc : NiIMyAddrVerify(myHostName, 0, addr, 0);
}

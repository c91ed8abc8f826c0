// nidg.cpp - datagram handles: creation, binding by number or name,
// connect, send, send-to, receive, close, multicast membership and the
// multicast self-test.
#include "ni/nidg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ni/nisockopt.h"

namespace {

// The receivers are waited for one after the other, so a self-test can spend up to 2 * 5000 =
// 10000 ms waiting.
constexpr int kSelfTestWait = 5000; // ms each receiver may take
// Both the bytes sent and the exact length a receiver must report. The data initializer in send()
// and the four bytes in its trace line have to stay in step with it.
constexpr uint32_t kSelfTestLen = 4;

// A handle with mTrace set has its per-datagram lines written from trace level 1 on, others only
// from level 2.
int HdlLevel(const NITAB *pHdl) { return pHdl->mTrace ? 1 : 2; }

// State, family and type, the tests every datagram call makes.
NI_RC CheckDatagram(NITAB *pHdl, const char *name, bool state) {
    // With state false the handle type is not tested; Join uses that and rejects the listener
    // types itself. The first condition that fails decides the record.
    if (state && pHdl->mType != NI_DG_UNCONNECTED && pHdl->mType != NI_DG_CONNECTED)
        return NI_PARAM_INVALID(name, "pHdl->mType != NI_DG_UNCONNECTED && pHdl->mType != NI_DG_CONNECTED");
    if (pHdl->con.mSocket.family != SI_AF_INET && pHdl->con.mSocket.family != SI_AF_INET6)
        return NI_PARAM_INVALID(name,
                                "pHdl->con.mSocket.family != SI_AF_INET && pHdl->con.mSocket.family != SI_AF_INET6");
    if (pHdl->con.mSocket.type != SI_SOCK_DGRAM)
        return NI_PARAM_INVALID(name, "pHdl->con.mSocket.type != SI_SOCK_DGRAM");
    return QOR_O_K;
}

// A NULL address passes, since NiDgHdlBind3 takes it for the any address. A mapped IPv4 address is
// refused on a socket that is not IPv4.
bool IPv4OnIPv6Socket(const NITAB *pHdl, const NI_NODEADDR *addr) {
    return addr != nullptr && NiIIsIPv4Mapped(addr) && pHdl->con.mSocket.family != SI_AF_INET;
}

void TraceSent(const char *name, NITAB *pHdl, const NI_NODEADDR *addr, uint16_t port, uint32_t sent, uint32_t len) {
    // The doubled percent sign comes out of the first formatting as a plain %s, the place for the
    // address text. The port is passed in network order.
    NiITraceNodeAddr(addr, &port, 0, pHdl->mpTrcFile, HdlLevel(pHdl), "%s: hdl %d sent %d of %d bytes to %%s\n", name,
                     pHdl->mHdl, static_cast<int>(sent), static_cast<int>(len));
}

// "address<sep>port" of a peer (port in network order), for error records.
void PeerText(const NI_NODEADDR *addr, uint16_t port, char *text, size_t size) {
    // The text is built in three steps: address, separator, then the port behind whatever length
    // the first two took. Passing size - len makes snprintf cut the port short instead of writing
    // past the buffer.
    NiAddrToStr(addr, text, static_cast<unsigned>(size), 1);
    NiIAddAddrPortSep(text, size);
    size_t len = std::strlen(text);
    std::snprintf(text + len, size - len, "%u", static_cast<unsigned>(SiNtoHs(port)));
}

// Common body of joining and leaving. Only join == 1 means join; the value also selects the
// function name shown in records.
NI_RC Join(NI_HDL hdl, const NI_NODEADDR *group, unsigned char join) {
    const char *name = join == 1 ? "NiDgHdlJoinGroup" : "NiDgHdlLeaveGroup";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    // CheckDatagram is called below without its type test, so listening handles have to be turned
    // away here.
    if (pHdl->mType == NI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_LISTEN");
    if (pHdl->mType == NI_RI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_RI_LISTEN");
    NI_RC rc = CheckDatagram(pHdl, name, false);
    if (rc != QOR_O_K)
        return rc;
    if (group == nullptr)
        return NI_PARAM_INVALID(name, "pMcNodeAddr == NULL");
    if (!NiIIsAddrMulticast(group))
        return NI_PARAM_INVALID(name, "NI_IS_ADDR_MULTICAST( *pMcNodeAddr ) == FALSE");
    // The null interface address leaves the choice of the interface to the system.
    return NiIDgHdlGroupAdm(pHdl, group, nullptr, join);
}

// ---- The multicast self-test ----

constexpr const char *kSelfTest = "NiDgSendToMulticastAddrLocalCheck";

// IPv6 groups are tried only where QOR_IPv6_ACTIVE switches IPv6 on.
bool IPv6Activated(const char *groupText) {
    const char *value = std::getenv("QOR_IPv6_ACTIVE");
    if (value == nullptr) {
        NI_TRC(tf, 1, "%s: check IPv6 address (%s) failed, IPv6 not activated (QOR_IPv6_ACTIVE not set)\n", kSelfTest,
               groupText);
        return false;
    }
    // atoi gives 0 for text that does not start with a number, so a value such as "yes" counts as
    // not activated, while "1" or "2" passes.
    int active = std::atoi(value);
    if (active < 1) {
        NI_TRC(tf, 1, "%s: check IPv6 address (%s) failed, IPv6 not activated (QOR_IPv6_ACTIVE = %d)\n", kSelfTest,
               groupText, active);
        return false;
    }
    return true;
}

// The sender X and the receivers 1 and 2 of the self-test.
struct SelfTest {
    // The local address of all three is the any address of the group's kind.
    explicit SelfTest(const NI_NODEADDR *g)
        : group(g), local(NiIIsIPv4Mapped(g) ? NI_ADDR_ANY_I4_INIT : NI_ADDR_ANY_I6_INIT) {}

    // Borrowed from the caller, not copied, so the address must outlive this object.
    const NI_NODEADDR *group;
    NI_NODEADDR local;
    // Filled by the caller before create(), because the trace lines of the methods print it.
    char text[NI_NODEADDR_STR_LEN] = {};
    // -1 means no handle; close() skips such entries, which lets it run after a partial create().
    NI_HDL x = -1, r1 = -1, r2 = -1;

    // Creates the three handles; on failure those made are closed again.
    bool create() {
        struct {
            NI_HDL *hdl;
            const char *label;
        } order[] = {{&x, "hdlX"}, {&r1, "hdl1"}, {&r2, "hdl2"}};
        for (const auto &h : order) {
            // A failed creation leaves -1 in the handle, so the close() below touches only those
            // that were really made. If hdl2 fails, for instance, hdl1 and hdlX are closed and r2
            // is skipped.
            NI_RC rc = NiDgHdlCreateForAddr(h.hdl, &local);
            if (rc != QOR_O_K) {
                NI_TRC(tf, 1, "%s: (%s) NiDgHdlCreateForAddr for %s failed with rc = %d\n", kSelfTest, text, h.label,
                       rc);
                close();
                return false;
            }
        }
        return true;
    }

    // The order matters: address reuse is set before the binds, the first bind finds the port, the
    // second shares it, both receivers join the group, and the sender is connected last, when the
    // port is known. Failures up to the binds return NIEINVAL; joining and connecting pass their
    // own code on. Handles are not closed here, the caller does that.
    NI_RC prepare() {
        NI_RC rc;
        // Both receivers need the option before they are bound, otherwise the second bind to the
        // same port would be refused.
        for (NI_HDL h : {r1, r2}) {
            if ((rc = NiSetSO_ReuseAddr(h, 1)) != QOR_O_K) {
                NI_TRC(tf, 1, "%s: (%s) NiSetSO_ReuseAddr for %s failed with rc = %d\n", kSelfTest, text,
                       h == r1 ? "hdl1" : "hdl2", rc);
                return NIEINVAL;
            }
        }
        if (NiIIsIPv4Mapped(group)) {
            // The test datagram must not leave the host.
            if ((rc = NiSetIP_MulticastTTL(x, 0)) != QOR_O_K) {
                NI_TRC(tf, 1, "%s: (%s) NiSetIP_MulticastTTL for hdlX to 0 failed with rc = %d\n", kSelfTest, text, rc);
                return NIEINVAL;
            }
            NI_TRC(tf, 2, "%s: NiSetIP_MulticastTTL for hdlX to 0 OK\n", kSelfTest);
        }
        // Port 0 lets the system choose, and the bind writes the chosen number back. If the system
        // picks 40000, hdl2 is then bound to 40000 as well and hdlX is connected to port 40000 of
        // the group.
        uint16_t port = 0;
        if ((rc = NiDgHdlBind3(r1, &local, &port)) != QOR_O_K) {
            NI_TRC(tf, 1, "%s: (%s) NiDgHdlBind3 for hdl1 failed with rc = %d\n", kSelfTest, text, rc);
            return NIEINVAL;
        }
        NI_TRC(tf, 2, "%s: NiDgHdlBind3 for hdl1 netServNo = %u\n", kSelfTest, static_cast<unsigned>(port));
        // The port now holds the number given to hdl1, so this asks for that same port.
        if ((rc = NiDgHdlBind3(r2, &local, &port)) != QOR_O_K) {
            NI_TRC(tf, 1, "%s: (%s) NiDgHdlBind3 for hdl2 failed with rc = %d\n", kSelfTest, text, rc);
            return NIEINVAL;
        }
        NI_TRC(tf, 2, "%s: NiDgHdlBind3 for hdl2 servNo = %u\n", kSelfTest, static_cast<unsigned>(port));
        // Membership is per socket, so each receiver has to join to get its own copy of the
        // datagram.
        for (NI_HDL h : {r1, r2}) {
            if ((rc = NiDgHdlJoinGroup(h, group)) != QOR_O_K) {
                NI_TRC(tf, 1, "%s: NiDgHdlJoinGroup for %s to %s failed with rc = %d\n", kSelfTest,
                       h == r1 ? "hdl1" : "hdl2", text, rc);
                return rc;
            }
        }
        // NiDgHdlSend accepts only connected handles, so the group has to be made the peer of hdlX
        // before send() runs.
        if ((rc = NiDgHdlConnect(x, group, port)) != QOR_O_K) {
            NI_TRC(tf, 1, "%s: NiDgHdlConnect for hdlX to %s:%u failed with rc = %d\n", kSelfTest, text,
                   static_cast<unsigned>(port), rc);
            return rc;
        }
        mPort = port;
        return QOR_O_K;
    }

    // Needs a successful prepare(). A send that reports fewer than four bytes counts as a failure,
    // even with rc 0.
    NI_RC send() {
        const unsigned char data[kSelfTestLen] = {'a', 'b', 'c', 'd'};
        uint32_t sent = 0;
        NI_RC rc = NiDgHdlSend(x, data, kSelfTestLen, &sent);
        if (rc != QOR_O_K || sent < kSelfTestLen) {
            // The slot index is the handle without its low three bits: handle 42 lies in slot 42
            // >> 3 = 5. The system error has to be fetched from there, since NiDgHdlSend returns
            // only an NI code.
            NITAB *pHdl = &nitab[x >> 3];
            int err = pHdl->con.mSocket.lastError;
            NI_TRC(tf, 1, "%s: NiDgHdlSend for %s:%d failed with rc = %d (errno %d)\n", kSelfTest, text, mPort, rc,
                   err);
            // The result follows the system error and not rc: error 1 gives NIEINTERN, everything
            // else NIEINVAL. The code from NiDgHdlSend itself is seen only in the trace.
            return err == 1 ? NIEINTERN : NIEINVAL;
        }
        NI_TRC(tf, 2, "%s: NiDgHdlSend %s:%d (%d bytes) for hdlX %x %x %x %x OK\n", kSelfTest, text, mPort,
               static_cast<int>(sent), data[0], data[1], data[2], data[3]);
        return QOR_O_K;
    }

    // First waits until both handles are readable, then reads them. A receiver that stays silent
    // ends the test at once, before any datagram is read.
    NI_RC receive() {
        for (NI_HDL h : {r1, r2}) {
            NI_RC rc = NiPeekEx(h, NI_READ, 0, kSelfTestWait);
            if (rc != QOR_O_K) {
                NI_TRC(tf, 1, "%s: (%s) NiPeek for %s failed with rc = %d\n", kSelfTest, text,
                       h == r1 ? "hdl1" : "hdl2", rc);
                return NIEINTERN;
            }
        }
        NI_RC result = QOR_O_K;
        for (NI_HDL h : {r1, r2}) {
            // The buffer is larger than the test datagram so that a longer one shows up in the
            // length: a datagram of 7 bytes gives got = 7 and fails the comparison with 4, instead
            // of being cut to a matching size.
            unsigned char buf[10] = {};
            uint32_t got = 0;
            NI_RC rc = NiDgHdlRecvFrom(h, nullptr, nullptr, buf, sizeof buf, &got);
            const char *label = h == r1 ? "hdl1" : "hdl2";
            if (rc != QOR_O_K || got != kSelfTestLen) {
                NI_TRC(tf, 1, "%s: (%s) NiDgHdlRecvFrom for %s failed with rc = %d (%d/%d)\n", kSelfTest, text, label,
                       rc, static_cast<int>(got), static_cast<int>(kSelfTestLen));
                result = NIEINTERN;
                // The loop goes on after a failure, so the trace shows the outcome for both
                // receivers; the failed result is kept.
                continue;
            }
            NI_TRC(tf, 2, "%s: NiDgHdlRecvFrom %d bytes for %s %x %x %x %x\n", kSelfTest, static_cast<int>(got), label,
                   buf[0], buf[1], buf[2], buf[3]);
        }
        return result;
    }

    // Can be called repeatedly, because each handle is set back to -1 after the attempt. A failing
    // close is traced and does not change the result of the test.
    void close() {
        struct {
            NI_HDL *hdl;
            const char *label;
        } order[] = {{&r1, "hdl1"}, {&r2, "hdl2"}, {&x, "hdlX"}};
        for (const auto &h : order) {
            if (*h.hdl < 0)
                continue;
            NI_RC rc = NiDgHdlClose(*h.hdl);
            if (rc != QOR_O_K)
                NI_TRC(tf, 1, "%s: (%s) NiDgHdlClose for %s failed with rc = %d\n", kSelfTest, text, h.label, rc);
            *h.hdl = -1;
        }
    }

  private:
    // In host order, set at the end of prepare() for the trace lines of send().
    uint16_t mPort = 0;
};

} // namespace

bool NiIIsAddrMulticast(const NI_NODEADDR *addr) {
    if (NiIIsIPv4Mapped(addr))
        return (addr->addr[12] & 0xF0) == 0xE0;
    return addr->addr[0] == 0xFF;
}

NI_RC NiDgHdlCreateForProto(NI_HDL *pHandle, int protocol) {
    const char *name = "NiDgHdlCreateForProto";
    if (pHandle == nullptr)
        return NI_PARAM_INVALID(name, "pHandle == NULL");
    if (protocol != SI_AF_INET && protocol != SI_AF_INET6)
        return NI_PARAM_INVALID(name, "protocol != SI_AF_INET && protocol != SI_AF_INET6");
    *pHandle = -1;
    NITAB *pHdl = nullptr;
    // The slot comes first because the socket lives inside it. From here on each failure has to
    // give the slot back.
    NI_RC rc = NiICreateHandle(&pHdl, NI_INITIAL_CON, tf);
    if (rc != QOR_O_K)
        return rc;
    // Family and type must be in place before NiIInitSocket gets the structure, and CheckDatagram
    // reads the same fields on every later call. The socket itself is still marked invalid.
    pHdl->con.mSocket = SI_SOCK{NI_INVALID_SOCK, protocol, SI_SOCK_DGRAM, 0};
    rc = NiIInitSocket(pHdl, &pHdl->con.mSocket, 1);
    if (rc != QOR_O_K) {
        // Without this the slot would stay occupied, because the caller gets only -1 and could not
        // close it.
        NiICloseHandle(pHdl, 0, 0);
        return rc;
    }
    // CheckDatagram accepts only the two datagram types, so the handle is usable only after this
    // step. The number is handed out last.
    NiISetStat(pHdl, NI_DG_UNCONNECTED, name);
    *pHandle = pHdl->mHdl;
    return QOR_O_K;
}

NI_RC NiDgHdlCreate(NI_HDL *pHandle) {
    // Evaluated at each call, so the result follows the interface's protocol setting of that
    // moment.
    bool ipv6 = (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) != 0;
    return NiDgHdlCreateForProto(pHandle, ipv6 ? SI_AF_INET6 : SI_AF_INET);
}

NI_RC NiDgHdlCreateForAddr(NI_HDL *pHandle, const NI_NODEADDR *pNodeAddr) {
    if (pNodeAddr == nullptr)
        return NI_PARAM_INVALID("NiDgHdlCreateForAddr", "pNodeAddr == NULL");
    // The address only selects the protocol; nothing is bound or connected to it.
    return NiDgHdlCreateForProto(pHandle, NiIIsIPv4Mapped(pNodeAddr) ? SI_AF_INET : SI_AF_INET6);
}

NI_RC NiDgHdlBind3(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t *pServNo) {
    const char *name = "NiDgHdlBind3";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pServNo == nullptr)
        return NI_PARAM_INVALID(name, "pServNo == NULL");
    NI_RC rc = CheckDatagram(pHdl, name, true);
    if (rc != QOR_O_K)
        return rc;
    if (IPv4OnIPv6Socket(pHdl, pNodeAddr))
        return NI_PARAM_INVALID(name, "pNodeAddr != NULL && NI_IS_IPv4_ADDR( *pNodeAddr ) == TRUE && "
                                      "pHdl->con.mSocket.family != SI_AF_INET");
    // The marker for a free port is a request and not a port number, so it is passed unconverted.
    // Any other number is swapped: on a little-endian host 3200 (0x0C80) becomes 0x800C, and 0
    // stays 0.
    uint16_t port = *pServNo == NI_FIND_FREE_PORT ? NI_FIND_FREE_PORT : SiHtoNs(*pServNo);
    rc = NiIBind(pHdl, pNodeAddr, &port, 0, NI_SO_REUSEADDR_KEEP);
    // Written back only on success, so the caller's requested port survives a failed bind.
    if (rc == QOR_O_K)
        *pServNo = SiNtoHs(port);
    return rc;
}

NI_RC NiDgHdlBindName(NI_HDL hdl, const char *pHostName, const char *pServName) {
    const char *name = "NiDgHdlBindName";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pServName == nullptr)
        return NI_PARAM_INVALID(name, "pServName == NULL");
    // The limit includes the terminator, so a name of exactly NI_MAX_SERVNAME_LEN characters is
    // refused. strnlen stops at the limit and does not run on through an overlong string.
    if (strnlen(pServName, NI_MAX_SERVNAME_LEN) >= NI_MAX_SERVNAME_LEN)
        return NI_PARAM_INVALID(name, "strlenU(pServName) >= NI_MAX_SERVNAME_LEN");
    NI_RC rc = CheckDatagram(pHdl, name, true);
    if (rc != QOR_O_K)
        return rc;
    NI_NODEADDR addr = NI_ADDR_ANY_INIT;
    if (pHostName != nullptr && pHostName[0] != '\0') {
        if (strnlen(pHostName, NI_MAX_HOSTNAME_LEN) >= NI_MAX_HOSTNAME_LEN)
            return NI_PARAM_INVALID(name, "strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN");
        // The lookup is not tied to the socket's family, so the address may come back as either
        // kind; the comparison further down sorts out a mismatch.
        rc = NiIGetNodeAddr(pHostName, NI_PROTO_FAM_UNSPEC, &addr, 0, pHdl->mpTrcFile);
        if (rc != QOR_O_K) {
            NI_TRC(pHdl->mpTrcFile, 1, "%s: invalid hostname '%s' (rc=%d;hdl %d)\n", name, pHostName, rc, hdl);
            return NIEINVAL;
        }
    }
    // The port goes to NiIBind without a swap, so NiIGetServNo has to deliver it in network order,
    // the order NiDgHdlBind3 produces with SiHtoNs.
    uint16_t port = 0;
    rc = NiIGetServNo(pServName, &port, 0, pHdl->mpTrcFile);
    if (rc != QOR_O_K) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s: invalid service '%s' (rc=%d;hdl %d)\n", name, pServName, rc, hdl);
        return NIEINVAL;
    }
    bool ipv4 = NiIIsIPv4Mapped(&addr);
    // Both sides are truth values, so the test catches either mismatch: an IPv4 address on an IPv6
    // socket and an IPv6 address on an IPv4 one.
    if (ipv4 != (pHdl->con.mSocket.family == SI_AF_INET)) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s: invalid protocol '%s' (rc=%d;hdl %d)\n", name, ipv4 ? "I4" : "I6", 0, hdl);
        return NIEINVAL;
    }
    // The port is a local here, so the caller does not learn the number that was bound.
    return NiIBind(pHdl, &addr, &port, 0, NI_SO_REUSEADDR_KEEP);
}

NI_RC NiDgHdlConnect(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t servNo) {
    const char *name = "NiDgHdlConnect";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pNodeAddr == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddr == NULL");
    // Connected handles pass too, so a handle may be connected again to another peer.
    NI_RC rc = CheckDatagram(pHdl, name, true);
    if (rc != QOR_O_K)
        return rc;
    if (IPv4OnIPv6Socket(pHdl, pNodeAddr))
        return NI_PARAM_INVALID(name, "pNodeAddr != NULL && NI_IS_IPv4_ADDR( * pNodeAddr ) == TRUE && "
                                      "pHdl->con.mSocket.family != SI_AF_INET");
    rc = NiIConnectSocket(pHdl, pNodeAddr, SiHtoNs(servNo), -1, 1);
    if (rc != QOR_O_K)
        return rc;
    // Type and peer are changed only after the connect has succeeded; on failure this method
    // leaves both fields as they were.
    NiISetStat(pHdl, NI_DG_CONNECTED, name);
    pHdl->con.mPeerAddr = *pNodeAddr;
    // Kept in network order, because PeerText and TraceSent expect it so.
    pHdl->con.mPeerPort = SiHtoNs(servNo);
    return QOR_O_K;
}

NI_RC NiDgHdlSend(NI_HDL hdl, const void *pData, uint32_t len, uint32_t *pSent) {
    const char *name = "NiDgHdlSend";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pData == nullptr)
        return NI_PARAM_INVALID(name, "pData == NULL");
    NI_RC rc = CheckDatagram(pHdl, name, true);
    if (rc != QOR_O_K)
        return rc;
    // CheckDatagram also lets unconnected handles through, but without a peer there is no
    // destination; those have to use NiDgHdlSendTo.
    if (pHdl->mType != NI_DG_CONNECTED)
        return NI_PARAM_INVALID(name, "pHdl->mType != NI_DG_CONNECTED");
    SI_SOCK *sock = &pHdl->con.mSocket;
    uint32_t sent = 0;
    SI_RC sirc;
    // A call interrupted by a signal is repeated, so callers do not have to deal with SI_EINTR.
    do {
        sirc = SiSend(sock, pData, len, 0, &sent);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
        // The extra 8 bytes make room for the separator and a port of up to five digits.
        char peer[NI_NODEADDR_STR_LEN + 8];
        PeerText(&pHdl->con.mPeerAddr, pHdl->con.mPeerPort, peer, sizeof peer);
        return NiISystemError(sirc, SI_FUNC_SEND, pHdl, sock, sock->lastError, peer, nullptr, nullptr, name, __FILE__,
                              __LINE__, 1);
    }
    // A count below len is still a success here; a caller who cares has to compare, as the
    // self-test does.
    if (pSent != nullptr)
        *pSent = sent;
    TraceSent(name, pHdl, &pHdl->con.mPeerAddr, pHdl->con.mPeerPort, sent, len);
    return QOR_O_K;
}

NI_RC NiDgHdlSendTo(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t servNo, const void *pData, uint32_t len,
                    uint32_t *pSent) {
    const char *name = "NiDgHdlSendTo";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pNodeAddr == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddr == NULL");
    if (pData == nullptr)
        return NI_PARAM_INVALID(name, "pData == NULL");
    // Unconnected and connected handles are both accepted, because the destination comes with the
    // call.
    NI_RC rc = CheckDatagram(pHdl, name, true);
    if (rc != QOR_O_K)
        return rc;
    SI_SOCK *sock = &pHdl->con.mSocket;
    unsigned char raw[SI_UDS_PATH_LEN] = {};
    uint32_t rawLen = 0;
    uint16_t port = SiHtoNs(servNo);
    // The socket layer takes the address as raw bytes in the form of the socket's family, so the
    // NI_NODEADDR is converted first; rawLen then holds the length that was produced.
    rc = NiIMakeSockAddr(pHdl, sock, pNodeAddr, port, raw, &rawLen);
    if (rc != QOR_O_K) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s: NiIMakeSockAddr failed (rc=%d)\n", name, rc);
        // The caller gets NIEINTERN whatever went wrong in the conversion; the original code is
        // only in the trace line.
        return NIEINTERN;
    }
    uint32_t sent = 0;
    SI_RC sirc;
    do {
        sirc = SiSendTo(sock, pData, len, 0, raw, rawLen, &port, &sent);
    } while (sirc == SI_EINTR);
    // There is no stored peer to name in the record, so the raw destination address and port are
    // passed instead of a text.
    if (sirc != SI_OK)
        return NiISystemError(sirc, SI_FUNC_SEND_TO, pHdl, sock, sock->lastError, nullptr, raw, &port, name, __FILE__,
                              __LINE__, 1);
    if (pSent != nullptr)
        *pSent = sent;
    TraceSent(name, pHdl, pNodeAddr, port, sent, len);
    return QOR_O_K;
}

NI_RC NiDgHdlRecvFrom(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, void *pBuffer, uint32_t len,
                      uint32_t *pReceived) {
    const char *name = "NiDgHdlRecvFrom";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pBuffer == nullptr)
        return NI_PARAM_INVALID(name, "pBuffer == NULL");
    NI_RC rc = CheckDatagram(pHdl, name, true);
    if (rc != QOR_O_K)
        return rc;
    SI_SOCK *sock = &pHdl->con.mSocket;
    unsigned char raw[SI_UDS_PATH_LEN] = {};
    uint16_t port = 0;
    uint32_t got = 0;
    SI_RC sirc;
    do {
        sirc = SiRecvFrom(sock, pBuffer, len, 0, raw, sizeof raw, &port, &got);
    } while (sirc == SI_EINTR);
    // Has to be tested before the general branch, since an expired wait is an ordinary outcome and
    // must not go through NiISocketError.
    if (sirc == SI_ETIMEOUT) {
        NI_HTRC(pHdl, 2, "%s: receive for hdl %d timed out\n", name, hdl);
        return NIETIMEOUT;
    }
    if (sirc != SI_OK)
        return NiISocketError(sirc, SI_FUNC_RECV_FROM, pHdl, sock, name);
    // Stored before the sender is worked out. If that step fails, the datagram has already been
    // taken from the socket and its data and length are with the caller, despite the error code.
    if (pReceived != nullptr)
        *pReceived = got;
    int level = HdlLevel(pHdl);
    // Converting the sender's address is skipped when neither the caller nor the trace wants it.
    // With mTrace off the level is 2, so at ct_level 1 a call without address and port results
    // ends here.
    if (pNodeAddr == nullptr && pServNo == nullptr && ct_level < level)
        return QOR_O_K;
    NI_NODEADDR sender{};
    // No port result is requested, because SiRecvFrom has already supplied the port in network
    // order.
    rc = NiISolveSockAddr(pHdl, sock, raw, port, 0, 0, &sender, nullptr, nullptr);
    if (rc != QOR_O_K)
        return rc;
    if (pNodeAddr != nullptr)
        *pNodeAddr = sender;
    if (pServNo != nullptr)
        *pServNo = SiNtoHs(port);
    NiITraceNodeAddr(&sender, &port, 0, pHdl->mpTrcFile, level, "%s: hdl %d received %d bytes from %%s\n", name, hdl,
                     static_cast<int>(got));
    return QOR_O_K;
}

NI_RC NiDgHdlClose(NI_HDL hdl) {
    const char *name = "NiDgHdlClose";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_RC rc = CheckDatagram(pHdl, name, true);
    // A handle of another type is left open and gets the code of the check. Otherwise the result
    // is that of closing the slot.
    return rc != QOR_O_K ? rc : NiICloseHandle(pHdl, 0, 0);
}

NI_RC NiDgHdlJoinGroup(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr) { return Join(hdl, pMcNodeAddr, 1); }

NI_RC NiDgHdlLeaveGroup(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr) { return Join(hdl, pMcNodeAddr, 0); }

NI_RC NiIDgHdlGroupAdm(NITAB *pHdl, const NI_NODEADDR *pMcNodeAddr, const NI_NODEADDR *pIfAddr, unsigned char join) {
    const char *name = "NiIDgHdlGroupAdm";
    SI_SOCK *sock = &pHdl->con.mSocket;
    unsigned char group[SI_UDS_PATH_LEN] = {}, iface[SI_UDS_PATH_LEN] = {};
    uint32_t groupLen = 0, ifaceLen = 0;
    uint32_t ifIndex = 0; // the system chooses the interface
    // The code is not tested at once: on failure the branch below falls to its else part, which
    // only fills in fields, and the shared test after it reports the error.
    NI_RC rc = NiIMakeSockAddr(pHdl, sock, pMcNodeAddr, 0, group, &groupLen);
    SI_OPT_VAL v{};
    int level = SI_IPPROTO_IPV6;
    // The IPv6 values serve as the default and are replaced below for an IPv4 socket.
    int option = join == 1 ? SI_IPV6_ADD_MEMBERSHIP : SI_IPV6_DROP_MEMBERSHIP;
    if (rc == QOR_O_K && sock->family == SI_AF_INET) {
        level = SI_IPPROTO_IP;
        option = join == 1 ? SI_IP_ADD_MEMBERSHIP : SI_IP_DROP_MEMBERSHIP;
        // IPv4 names the interface by an address and IPv6 by an index, hence the two forms of the
        // second value. pIfAddr is used only for IPv4, where NULL becomes the any address.
        rc = NiIMakeSockAddr(pHdl, sock, pIfAddr != nullptr ? pIfAddr : &NI_ADDR_ANY_I4_INIT, 0, iface, &ifaceLen);
        v.pAddr2 = iface;
        v.addr2Len = ifaceLen;
    } else {
        v.pAddr2 = &ifIndex;
        v.addr2Len = sizeof ifIndex;
    }
    if (rc != QOR_O_K) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s: NiIMakeSockAddr failed (rc=%d)\n", name, rc);
        return rc;
    }
    // The option value holds only pointers to the local buffers, so these must stay in scope until
    // NiISetSockOpt has returned.
    v.pAddr = group;
    v.addrLen = groupLen;
    rc = NiISetSockOpt(pHdl, level, option, v, nullptr);
    // The preset text is what the trace shows when no interface address was given, for IPv6 groups
    // as well.
    char groupText[NI_NODEADDR_STR_LEN], ifText[NI_NODEADDR_STR_LEN] = "0.0.0.0";
    NiAddrToStr(pMcNodeAddr, groupText, sizeof groupText, 1);
    if (pIfAddr != nullptr)
        NiAddrToStr(pIfAddr, ifText, sizeof ifText, 1);
    const char *what = join == 1 ? "join" : "leave";
    if (rc != QOR_O_K) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s: failed to %s %s on interface %s\n", name, what, groupText, ifText);
        return rc;
    }
    NI_HTRC(pHdl, 2, "%s: %s %s on interface %s\n", name, what, groupText, ifText);
    return QOR_O_K;
}

NI_RC NiDgSendToMulticastAddrLocalCheck(const NI_NODEADDR *pMcAddr) {
    if (pMcAddr == nullptr)
        return NI_PARAM_INVALID(kSelfTest, "pMcAddr == NULL");
    if (!NiIIsAddrMulticast(pMcAddr))
        return NI_PARAM_INVALID(kSelfTest, "NI_IS_ADDR_MULTICAST( *pMcAddr ) == FALSE");
    SelfTest t(pMcAddr);
    // Comes first because the activation check and the trace lines of the test print this text.
    NI_RC rc = NiAddrToStr(pMcAddr, t.text, sizeof t.text, 1);
    if (rc != QOR_O_K) {
        // With no readable form, the 16 address bytes are shown as two 64-bit numbers. memcpy
        // avoids any alignment demand on the byte array; on a little-endian host the bytes of each
        // half appear in reverse order.
        uint64_t high, low;
        std::memcpy(&high, pMcAddr->addr, 8);
        std::memcpy(&low, pMcAddr->addr + 8, 8);
        NI_TRC(tf, 1, "%s: NiAddrToStr for 0x%016lx %016lx failed with rc = %d\n", kSelfTest,
               static_cast<unsigned long>(high), static_cast<unsigned long>(low), rc);
        return NIEINVAL;
    }
    NI_TRC(tf, 2, "%s: test for IP address %s\n", kSelfTest, t.text);
    // Only IPv6 groups depend on the environment variable; an IPv4 group goes straight on.
    if (!NiIIsIPv4Mapped(pMcAddr) && !IPv6Activated(t.text))
        return NIEINVAL;
    // No close() is needed on this path, since create() has already undone its partial work.
    if (!t.create())
        return NIEINVAL;
    // Each stage runs only if the one before it succeeded, and rc keeps the first failure. close()
    // follows in every case, so the three handles are released whatever the outcome.
    rc = t.prepare();
    if (rc == QOR_O_K)
        rc = t.send();
    if (rc == QOR_O_K)
        rc = t.receive();
    t.close();
    NI_TRC(tf, 2, "%s: finished (rc = %d)\n", kSelfTest, rc);
    return rc;
}

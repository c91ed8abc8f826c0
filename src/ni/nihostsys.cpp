// nihostsys.cpp - host and service lookups through getaddrinfo and
// getnameinfo, their error mapping, the own host name and the process id.
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/err/err.h"
#include "ni/nixxi.h"
#include "text/utf8fast.h"

namespace {

// Error records quote at most this much of a queried name: a record above
// 500 bytes is not kept at all, and the name appears twice.
constexpr int kQuoted = 60;

// An address and port as the system's socket address; its length.
socklen_t ToSockAddr(const NI_NODEADDR *addr, uint16_t port, sockaddr_storage *ss) {
    *ss = sockaddr_storage{};
    if (NiIIsIPv4Mapped(addr)) {
        auto *sin = reinterpret_cast<sockaddr_in *>(ss);
        sin->sin_family = AF_INET;
        sin->sin_port = port;
        std::memcpy(&sin->sin_addr, addr->addr + 12, 4);
        return sizeof *sin;
    }
    // Scope id and flow information are not set here; they stay 0 from the clearing of *ss above.
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = port;
    std::memcpy(&sin6->sin6_addr, addr->addr, 16);
    return sizeof *sin6;
}

// The address of a result entry; false for other families.
bool EntryAddr(const addrinfo *ai, NI_NODEADDR *out) {
    // The length is checked before the cast, so an entry too short for its family is refused like
    // an unknown family. For IPv4 the constant supplies the first 12 bytes and the entry only the
    // last four.
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
        *out = NI_ADDR_ANY_I4_INIT;
        std::memcpy(out->addr + 12, &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr, 4);
        return true;
    }
    if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
        std::memcpy(out->addr, &reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr, 16);
        return true;
    }
    // *out has not been written on this path, so a caller must not read it after false.
    return false;
}

// Call this only for an IPv4 or IPv6 entry: every family other than AF_INET is read as an IPv6
// socket address. The result stays in network byte order.
uint16_t EntryPort(const addrinfo *ai) {
    if (ai->ai_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_port;
    return reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_port;
}

// Records a failed name query: the code's template (which names the
// queried text for -2 and -3), "<func>: '<name>' not found", the system
// call and the error number.
int RecordLookup(int rc, int errnum, const char *func, const char *sysCall, const char *name, uint64_t logBit,
                 CTRC_HDL trc) {
    int log = (niTraceMask & logBit) != 0 ? 1 : 0;
    char shown[kQuoted + 1];
    std::snprintf(shown, sizeof shown, "%s", name);
    const char *text = NiIErrorText(rc, trc);
    // The arguments must match the code's template followed by the text given here. The templates
    // for -2 and -3 take the name first, hence the extra leading argument in the other call; the
    // one for -1 takes none.
    if (rc == NIEINTERN)
        ErrSetSys(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, log, text, rc, "%s: '%s' not found", sysCall, errnum,
                  func, shown);
    else
        ErrSetSys(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, log, text, rc, "%s: '%s' not found", sysCall, errnum,
                  shown, func, shown);
    return rc;
}

// A name from the system into the caller's buffer; -7 (buffer unchanged,
// nothing recorded) when it does not fit.
int CopyName(const char *func, char *found, char *name, unsigned nameLen, CTRC_HDL trc) {
    size_t len = std::strlen(found);
    // The terminating zero needs room too: a name of 9 characters needs nameLen 10, and a nameLen
    // of 0 refuses every name. Testing before the conversion is what leaves the buffer unchanged.
    if (len >= nameLen) {
        NI_ERR(trc, "%s: name '%s' too long (%d>=%d)\n", func, found, static_cast<int>(len), static_cast<int>(nameLen));
        return NIETOO_SMALL;
    }
    Utf8sToUcsFast(name, nameLen, nullptr, reinterpret_cast<unsigned char *>(found));
    return QOR_O_K;
}

// The result is either a literal or buf itself, so buf must live as long as the result is used.
// Each word ends in a blank because the trace line puts the next field directly behind it.
const char *SockTypeWord(int type, char *buf, size_t size) {
    switch (type) {
    case SOCK_STREAM:
        return "STREAM ";
    case SOCK_DGRAM:
        return "DGRAM ";
    case SOCK_RAW:
        return "RAW ";
    default:
        std::snprintf(buf, size, "<unknown socket type %d> ", type);
        return buf;
    }
}

// Whether the system would read the service text as a number that is no
// port: getaddrinfo takes a text that strtoul reads whole as the number and
// keeps its low 16 bits, so "70000" would become 4464 and "-1" 65535.
bool NumberBeyondPorts(const char *serv) {
    // Leading white space and one sign are skipped as strtoul would skip them; otherwise " 70000"
    // or "+70000" would pass as a name and still be cut to a port by the system.
    const char *p = serv;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // Without a digit here the text, even an empty one, is left for the system to look up as a
    // name.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    unsigned long value = 0;
    for (; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        // The value stops growing once it is above 65535, so it never exceeds 655359 and cannot
        // overflow however long the text is. The loop still runs on, because a later non-digit, as
        // in "70000x", makes the text a name again.
        if (value <= 65535)
            value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    // Any negative number is refused, "-0" included.
    return negative || value > 65535;
}

} // namespace

int NiPGetAddrInfoError(int sysRc, const char *func, const char *sysCall, const char *name, uint64_t logBit,
                        CTRC_HDL trc) {
    // No system error number is recorded for an unknown host. Other codes, such as EAI_AGAIN for a
    // temporary failure, become -1 and keep the system's code in the record, so a caller can tell
    // "no such host" from "could not ask".
    if (sysRc == EAI_NONAME || sysRc == 0)
        return RecordLookup(NIEHOST_UNKNOWN, 0, func, sysCall, name, logBit, trc);
    return RecordLookup(NIEINTERN, sysRc, func, sysCall, name, logBit, trc);
}

int NiPGetServInfoError(int sysRc, const char *func, const char *sysCall, const char *name, uint64_t logBit,
                        unsigned char isErr, CTRC_HDL trc) {
    int log = (niTraceMask & logBit) != 0 ? 1 : 0;
    NI_TRC(trc, 2, "NiPGetServInfoError: func %s; sys %s; log %x; isErr %x; errorNo %d\n", func, sysCall, log, isErr,
           sysRc);
    bool unknown = sysRc == EAI_SERVICE || sysRc == EAI_NONAME || sysRc == 0;
    int rc = unknown ? NIESERV_UNKNOWN : NIEINTERN;
    // The quiet path: the caller gets the same code as with a record, and only the trace line
    // above shows the failure.
    if (isErr != 1)
        return rc;
    return RecordLookup(rc, unknown ? 0 : sysRc, func, sysCall, name, logBit, trc);
}

void NiPTraceAddressInfo(const char *name, const addrinfo *list, CTRC_HDL trc) {
    // Leaves early so that no address is formatted when the trace level would drop the lines
    // anyway.
    if (ct_level < 3)
        return;
    NI_TRC(trc, 3, "addrinfo of '%s':\n", name);
    int index = 0;
    for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next, ++index) {
        char where[NI_NODEADDR_STR_LEN + 16], typeBuf[40];
        NI_NODEADDR addr;
        // EntryPort is reached only after EntryAddr has accepted the family, which is its
        // precondition.
        if (EntryAddr(ai, &addr)) {
            char text[NI_NODEADDR_STR_LEN];
            NiAddrToStr(&addr, text, sizeof text, 1);
            std::snprintf(where, sizeof where, "%s%c%d", text, NiIGetAddrPortSep(text), SiNtoHs(EntryPort(ai)));
        } else {
            std::snprintf(where, sizeof where, "<unknown family %d>", ai->ai_family);
        }
        char canon[NI_MAX_HOSTNAME_LEN + 4] = "";
        // getaddrinfo sets the canonical name in the first entry only, and only on request; for
        // the others the field stays empty.
        if (ai->ai_canonname != nullptr)
            std::snprintf(canon, sizeof canon, "'%.255s' ", ai->ai_canonname);
        // The numbers in brackets are flags, family, socket type, protocol and address length.
        NI_TRC(trc, 3, "%d: %s %s%s(%d-%d-%d-%d-%d)\n", index, where, canon,
               SockTypeWord(ai->ai_socktype, typeBuf, sizeof typeBuf), ai->ai_flags, ai->ai_family, ai->ai_socktype,
               ai->ai_protocol, static_cast<int>(ai->ai_addrlen));
    }
}

int NiPGetHostByName(const char *host, unsigned char ipv4Only, unsigned char numericOnly, NI_NODEADDR *list,
                     unsigned *count, char *canon, unsigned canonLen, CTRC_HDL trc) {
    const char *name = "NiPGetHostByName";
    unsigned char utf8[NI_MAX_HOSTNAME_LEN];
    // A name cut to fit would be another name: refused as unknown.
    if (UcsToUtf8sFast(utf8, sizeof utf8, nullptr, host) != 0)
        return NiPGetAddrInfoError(EAI_NONAME, name, "getaddrinfo", host, NI_LOG_HOST_BY_NAME, trc);
    addrinfo hints{};
    hints.ai_family = ipv4Only == 1 ? AF_INET : AF_UNSPEC;
    // Raw sockets: each address comes once, not once per socket type.
    hints.ai_socktype = SOCK_RAW;
    // With AI_NUMERICHOST a text that is no address fails with EAI_NONAME instead of starting a
    // name lookup, so it comes back as -2.
    hints.ai_flags = (numericOnly == 1 ? AI_NUMERICHOST : 0) | (canon != nullptr ? AI_CANONNAME : 0);
    addrinfo *results = nullptr;
    int grc = getaddrinfo(reinterpret_cast<char *>(utf8), nullptr, &hints, &results);
    if (grc != 0)
        return NiPGetAddrInfoError(grc, name, "getaddrinfo", host, NI_LOG_HOST_BY_NAME, trc);
    NiPTraceAddressInfo(host, results, trc);
    if (canon != nullptr && canonLen > 0) {
        // Emptied first, so the caller reads a valid string even when the system returned no
        // canonical name. A failed lookup has returned before this and leaves the buffer
        // untouched.
        canon[0] = '\0';
        if (results != nullptr && results->ai_canonname != nullptr)
            Utf8sToUcsFast(canon, canonLen, nullptr, reinterpret_cast<unsigned char *>(results->ai_canonname));
    }

    // The capacity must be read before *count is overwritten with the result. Filtered entries
    // take no slot, and the loop stops with ai on the first entry not looked at.
    unsigned capacity = *count, kept = 0;
    const addrinfo *ai = results;
    for (; ai != nullptr && kept < capacity; ai = ai->ai_next) {
        NI_NODEADDR addr;
        if (!EntryAddr(ai, &addr)) {
            NI_WARN(trc, "%s: invalid family %d for host %s\n", name, ai->ai_family, host);
            continue;
        }
        if (ai->ai_family == AF_INET6 && ipv4Only == 1) {
            NI_TRC(trc, 2, "%s: found unwanted family %d\n", name, ai->ai_family);
            continue;
        }
        // Bit 2 of niHandleLinkLocalAddr suppresses link-local addresses.
        if ((niHandleLinkLocalAddr & 2) != 0 && NiIIsAddrLinkLocal(addr)) {
            char text[NI_NODEADDR_STR_LEN];
            NI_TRC(trc, 2, "%s: ignore link local addr [%s]\n", name, NiAddrToStr2(&addr, text, sizeof text, 1));
            continue;
        }
        list[kept++] = addr;
    }
    // The rest is counted without filtering, so the total is an upper bound. With capacity 2 and
    // five usable results, kept is 2, left is 3, and the caller gets -7 with *count 5, enough for
    // a second call on the same results.
    unsigned left = 0;
    for (; ai != nullptr; ai = ai->ai_next)
        ++left;
    // Everything needed has been copied by now, so one release here serves both returns below.
    freeaddrinfo(results);
    if (left > 0) {
        *count = kept + left;
        return NIETOO_SMALL;
    }
    *count = kept;
    return kept > 0 ? QOR_O_K : NIEHOST_UNKNOWN;
}

int NiPGetHostByAddr(const NI_NODEADDR *addr, unsigned char numeric, char *name, unsigned nameLen, CTRC_HDL trc) {
    sockaddr_storage ss;
    socklen_t len = ToSockAddr(addr, 0, &ss);
    char host[NI_MAX_HOSTNAME_LEN];
    // NI_NAMEREQD makes an address without a name an error; otherwise the system would return the
    // numeric text as if it were the name.
    int grc = getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof host, nullptr, 0,
                          numeric == 1 ? NI_NUMERICHOST : NI_NAMEREQD);
    if (grc != 0) {
        // The numeric text itself comes from here: no second lookup for it.
        char shown[NI_NODEADDR_STR_LEN] = "???";
        if (numeric != 1)
            NiAddrToStr(addr, shown, sizeof shown, 1);
        return NiPGetAddrInfoError(grc, "NiPGetHostByAddr", "getnameinfo", shown, NI_LOG_HOST_BY_ADDR, trc);
    }
    if (CopyName("NiPGetHostByAddr", host, name, nameLen, trc) != QOR_O_K)
        return NIETOO_SMALL;
    if (numeric != 1 && ct_level >= 3) {
        char text[NI_NODEADDR_STR_LEN];
        NI_TRC(trc, 3, "%s: addrname of %s is '%s'\n", "NiPGetHostByAddr", NiAddrToStr2(addr, text, sizeof text, 1),
               name);
    }
    return QOR_O_K;
}

int NiPGetServByName(const char *serv, uint16_t *port, CTRC_HDL trc, unsigned char isErr) {
    const char *name = "NiPGetServByName";
    unsigned char utf8[NI_MAX_SERVNAME_LEN];
    // The number check comes first because getaddrinfo would accept such a text and deliver a
    // wrong port. Both refusals are reported as an unknown service, without asking the system.
    if (NumberBeyondPorts(serv) || UcsToUtf8sFast(utf8, sizeof utf8, nullptr, serv) != 0)
        return NiPGetServInfoError(EAI_SERVICE, name, "getaddrinfo", serv, NI_LOG_SERV_BY_NAME, isErr, trc);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps the answer to stream services; the addresses in the results are not
    // used, as no host is given.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    int grc = getaddrinfo(nullptr, reinterpret_cast<char *>(utf8), &hints, &results);
    if (grc != 0)
        return NiPGetServInfoError(grc, name, "getaddrinfo", serv, NI_LOG_SERV_BY_NAME, isErr, trc);
    NiPTraceAddressInfo(serv, results, trc);
    NI_RC rc = QOR_O_K;
    // Only the first entry counts. Its family is checked before EntryPort, and *port is written on
    // success alone.
    if (results == nullptr)
        rc = NI_FAIL(NIEINTERN, trc, NI_LINE_ERR, "%s: result for '%.*s' is NULL", name, kQuoted, serv);
    else if (results->ai_family == AF_INET || results->ai_family == AF_INET6)
        *port = EntryPort(results);
    else
        rc = NI_FAIL(NIEINTERN, trc, NI_LINE_ERR, "%s: invalid family %d", name, results->ai_family);
    freeaddrinfo(results);
    return rc;
}

int NiPGetServByPort(uint16_t port, char *name, unsigned nameLen, CTRC_HDL trc, unsigned char isErr) {
    const char *func = "NiPGetServByPort";
    char portText[NI_SERVNO_STR_LEN];
    // The port in host order serves as the name in error records and, further down, to recognise
    // an answer that is merely the number.
    std::snprintf(portText, sizeof portText, "%u", SiNtoHs(port));
    // getnameinfo needs a complete socket address, but with no host buffer only the port matters,
    // so the address stays zero.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = port;
    char serv[NI_MAX_SERVNAME_LEN];
    int grc = getnameinfo(reinterpret_cast<sockaddr *>(&sin), sizeof sin, nullptr, 0, serv, sizeof serv, NI_NAMEREQD);
    if (grc != 0)
        return NiPGetServInfoError(grc, func, "getnameinfo", portText, NI_LOG_SERV_BY_PORT, isErr, trc);
    // The system writes the number itself for a port without a name.
    if (std::strcmp(serv, portText) == 0)
        return NiPGetServInfoError(0, func, "getnameinfo", portText, NI_LOG_SERV_BY_PORT, isErr, trc);
    if (CopyName(func, serv, name, nameLen, trc) != QOR_O_K)
        return NIETOO_SMALL;
    NI_TRC(trc, 3, "%s: servname of %s is '%s'\n", func, portText, name);
    return QOR_O_K;
}

int NiPMyHostName(char *name, unsigned nameLen) {
    if (nameLen == 0 || gethostname(name, nameLen) != 0) {
        // errno is taken before any other call can change it. A zero length never reaches
        // gethostname and gets a code of its own; it must be refused here, since the termination
        // below writes to nameLen - 1.
        int err = nameLen == 0 ? ENAMETOOLONG : errno;
        ErrSetSys(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, 1, NiIErrorText(NIEINTERN, tf), NIEINTERN,
                  "NiPMyHostName", "gethostname", err);
        NI_SYSERR(tf, "%s: gethostnameU failed\n", "NiPMyHostName");
        return NIEINTERN;
    }
    // A name that filled the buffer need not be terminated.
    name[nameLen - 1] = '\0';
    return QOR_O_K;
}

int NiPGetPid(int *pid) {
    if (pid == nullptr)
        return NI_PARAM_INVALID("NiPGetPid", "pPid == NULL");
    *pid = static_cast<int>(getpid());
    return QOR_O_K;
}

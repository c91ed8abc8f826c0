// nilocalif.cpp - the host's interface addresses (the interface
// configuration for IPv4, the IPv6 interface file) and hardware addresses.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ni/nixxi.h"

const char *niIPv6IfFile = "/proc/net/if_inet6";

namespace {

constexpr unsigned kIfConfGrowth = 400;
// No system needs more: a configuration still refused at this size is a
// failure, not a reason to grow for ever.
constexpr unsigned kIfConfLimit = 1u << 20;
// A line of the IPv6 interface file is about 55 characters.
constexpr unsigned kIPv6LineLen = 256;

int NoSocket(const char *name, SI_RC sirc, const SI_SOCK &sock) {
    char text[128];
    NI_ERR(tf, "%s: SiSocketIPv4 failed (sirc=%d;%d-%s)\n", name, sirc, sock.lastError,
           SiGetErrorText(sock.lastError, text, sizeof text));
    NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: SiSocketIPv4 failed (sirc=%d)", name, sirc);
    return NIEINTERN;
}

int MallocFailed(const char *name, size_t bytes, const char *trace) {
    NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(bytes));
    NI_SYSERR(tf, trace, name, static_cast<int>(bytes));
    return NIEINTERN;
}

int IoctlFailed(const char *name, int err) {
    NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: ioctl failed (%d)", name, err);
    NI_SYSERR(tf, "%s: ioctl failed\n", name);
    return NIEINTERN;
}

// Reads the interface configuration into a zeroed buffer that grows by
// 400 bytes per attempt until two attempts in a row report the same
// length.  0 (the caller frees ifc->ifc_buf) or -1.  mallocTrace is the
// caller's system-error line for a failed allocation.
int ReadIfConf(const char *name, int sock, unsigned first, const char *mallocTrace, ifconf *ifc) {
    int lastLen = -1;
    for (unsigned size = first;; size += kIfConfGrowth) {
        std::free(ifc->ifc_buf);
        ifc->ifc_buf = static_cast<char *>(size <= kIfConfLimit ? std::calloc(size, 1) : nullptr);
        if (ifc->ifc_buf == nullptr)
            return MallocFailed(name, size, mallocTrace);
        ifc->ifc_len = static_cast<int>(size);
        if (ioctl(sock, SIOCGIFCONF, ifc) < 0) {
            // EINVAL before any length: the buffer was too small to start with.
            if (errno != EINVAL || lastLen >= 0) {
                int err = errno;
                std::free(ifc->ifc_buf);
                ifc->ifc_buf = nullptr;
                return IoctlFailed(name, err);
            }
            continue;
        }
        if (ifc->ifc_len == lastLen || (lastLen < 0 && ifc->ifc_len == 0))
            return QOR_O_K;
        lastLen = ifc->ifc_len;
    }
}

// An IPv4 datagram socket and the interface configuration read through
// it.  0, or -1 with the socket closed.
int OpenIfConf(const char *name, unsigned first, const char *mallocTrace, SI_SOCK *sock, ifconf *ifc) {
    SI_RC sirc = SiSocketIPv4(SI_SOCK_DGRAM, sock);
    if (sirc != SI_OK)
        return NoSocket(name, sirc, *sock);
    int rc = ReadIfConf(name, sock->socketNo, first, mallocTrace, ifc);
    if (rc != QOR_O_K)
        SiClose(sock);
    return rc;
}

// The address of one configuration entry.  The configuration of this
// system reports IPv4 entries only; IPv6 addresses come from their file.
bool IfEntryAddr(const ifreq &entry, NI_NODEADDR *addr) {
    if (entry.ifr_addr.sa_family != AF_INET)
        return false;
    *addr = NI_ADDR_ANY_I4_INIT;
    std::memcpy(addr->addr + 12, &reinterpret_cast<const sockaddr_in *>(&entry.ifr_addr)->sin_addr, 4);
    return true;
}

// IPv6 link-local addresses only when the caller admits them and the
// library does not suppress them.
bool SkipLinkLocal(const NI_NODEADDR &addr, unsigned char linkLocal) {
    if (!NiIIsAddrLinkLocal(addr) || (linkLocal == 1 && (niHandleLinkLocalAddr & 2) == 0))
        return false;
    NI_TRC(tf, 3, "-> skip because link local address\n");
    return true;
}

// Where the interface list is collected: stored while there is room,
// counted in any case.
struct AddrSink {
    NI_NODEADDR *list;
    unsigned char *upFlags;
    char (*names)[NI_IFNAME_LEN];
    unsigned max;
    unsigned count;

    void Add(const NI_NODEADDR &addr, unsigned char up, const char *ifName) {
        if (count < max) {
            list[count] = addr;
            if (upFlags != nullptr)
                upFlags[count] = up;
            std::snprintf(names[count], NI_IFNAME_LEN, "%.16s", ifName);
        }
        ++count;
    }
};

// IPv4 addresses are listed without any link-local test.
void ReadIPv4Entries(int sock, const ifconf &ifc, AddrSink *sink) {
    const char *name = "NiPGetNodeAddrList";
    int entries = ifc.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < entries; ++i) {
        const ifreq &entry = ifc.ifc_req[i];
        NI_NODEADDR addr;
        if (!IfEntryAddr(entry, &addr))
            continue;
        ifreq flags = entry;
        unsigned char up = 1;
        if (ioctl(sock, SIOCGIFFLAGS, &flags) < 0)
            NI_TRC(tf, 2, "%s: ioctl failed for '%.*s' (%d: %s)\n", name, IFNAMSIZ, entry.ifr_name, errno,
                   std::strerror(errno));
        else
            up = (flags.ifr_flags & IFF_UP) != 0 ? 1 : 0;
        if (up == 0 && sink->upFlags == nullptr)
            continue;
        char ifName[IFNAMSIZ + 1];
        std::snprintf(ifName, sizeof ifName, "%.*s", IFNAMSIZ, entry.ifr_name);
        sink->Add(addr, up, ifName);
    }
}

void ReadIPv6File(unsigned char linkLocal, AddrSink *sink) {
    FILE *file = std::fopen(niIPv6IfFile, "r");
    if (file == nullptr) {
        NI_TRC(tf, 1, "%s: could not open file '%s' (errno=%d)\n", "NiPParseIPv6File", niIPv6IfFile, errno);
        return;
    }
    char line[kIPv6LineLen];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // The rest of an overlong line is no line of its own.
        if (std::strchr(line, '\n') == nullptr) {
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        NI_NODEADDR addr;
        char ifName[NI_IFNAME_LEN];
        if (NiPParseIPv6Line(line, &addr, ifName) && !SkipLinkLocal(addr, linkLocal))
            sink->Add(addr, 1, ifName);
    }
    std::fclose(file);
}

void TraceList(const AddrSink &sink) {
    if (ct_level < 3)
        return;
    NI_TRC(tf, 3, "%s: got %d interface(s) from operating system\n", "NiPGetNodeAddrList", sink.count);
    if (sink.count > sink.max)
        NI_TRC(tf, 3, "returning only the first %d\n", sink.max);
    for (unsigned i = 0; i < sink.count && i < sink.max; ++i) {
        char text[NI_NODEADDR_STR_LEN];
        const char *state = sink.upFlags == nullptr ? "" : sink.upFlags[i] != 0 ? " UP" : " DOWN";
        NI_TRC(tf, 3, "\t\t[%2d-%-8s] IPv%c-Address: %s%s\n", i, sink.names[i],
               NiIIsIPv4Mapped(&sink.list[i]) ? '4' : '6', NiAddrToStr2(&sink.list[i], text, sizeof text, 1), state);
    }
}

} // namespace

bool NiPParseIPv6Line(const char *line, NI_NODEADDR *addr, char name[NI_IFNAME_LEN]) {
    unsigned words[4], index, prefix, scope, flags;
    // The name is scanned into room for the 20 characters the format
    // allows, then cut to the 16 of an interface name.
    char scanned[21];
    if (std::sscanf(line, "%08x%08x%08x%08x %x %x %x %x %20s", &words[0], &words[1], &words[2], &words[3], &index,
                    &prefix, &scope, &flags, scanned) != 9)
        return false;
    for (int i = 0; i < 4; ++i) {
        uint32_t net = SiHtoNl(words[i]);
        std::memcpy(addr->addr + 4 * i, &net, 4);
    }
    std::snprintf(name, NI_IFNAME_LEN, "%.16s", scanned);
    return true;
}

int NiPGetNodeAddrList(NI_NODEADDR *list, unsigned char *upFlags, unsigned max, unsigned char linkLocal,
                       unsigned *count) {
    const char *name = "NiPGetNodeAddrList";
    const char *mallocTrace = "%s: malloc failed for %d bytes\n";
    SI_SOCK sock{};
    ifconf ifc{};
    int rc = OpenIfConf(name, 4000, mallocTrace, &sock, &ifc);
    if (rc != QOR_O_K)
        return rc;
    size_t bytes = (max > 0 ? max : 1) * NI_IFNAME_LEN;
    auto names = static_cast<char(*)[NI_IFNAME_LEN]>(std::calloc(1, bytes));
    if (names == nullptr)
        rc = MallocFailed(name, bytes, mallocTrace);
    AddrSink sink{list, upFlags, names, max, 0};
    if (rc == QOR_O_K)
        ReadIPv4Entries(sock.socketNo, ifc, &sink);
    std::free(ifc.ifc_buf);
    SiClose(&sock);
    if (rc != QOR_O_K)
        return rc;
    if (NiIsIPv6Activated())
        ReadIPv6File(linkLocal, &sink);
    TraceList(sink);
    std::free(names);
    *count = sink.count;
    return QOR_O_K;
}

int NiPGetMacAddrList(NI_MACADDR *list, unsigned max, unsigned *count) {
    const char *name = "NiPGetMacAddrList";
    SI_SOCK sock{};
    ifconf ifc{};
    int rc = OpenIfConf(name, kIfConfGrowth, "%s: malloc failed for %d bytes \n", &sock, &ifc);
    if (rc != QOR_O_K)
        return rc;
    unsigned found = 0;
    int entries = ifc.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < entries; ++i) {
        NI_NODEADDR unused;
        if (!IfEntryAddr(ifc.ifc_req[i], &unused))
            continue;
        ifreq hw = ifc.ifc_req[i];
        if (ioctl(sock.socketNo, SIOCGIFHWADDR, &hw) < 0) {
            rc = IoctlFailed(name, errno);
            break;
        }
        NI_MACADDR mac;
        std::memcpy(mac.addr, hw.ifr_hwaddr.sa_data, sizeof mac.addr);
        static const NI_MACADDR kZero{};
        if (std::memcmp(&mac, &kZero, sizeof mac) == 0)
            continue;
        NI_TRC(tf, 3, "%s: %d: fam=%d; %02x:%02x:%02x:%02x:%02x:%02x\n", name, found, hw.ifr_hwaddr.sa_family,
               mac.addr[0], mac.addr[1], mac.addr[2], mac.addr[3], mac.addr[4], mac.addr[5]);
        if (found < max)
            list[found] = mac;
        ++found;
    }
    std::free(ifc.ifc_buf);
    SiClose(&sock);
    if (rc == QOR_O_K)
        *count = found;
    return rc;
}

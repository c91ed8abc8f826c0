// nihostsys.h - the network library's only questions to the operating system
// about names and interfaces: host names and addresses (getaddrinfo,
// getnameinfo), service names and ports, the host's own name and process
// id, and the interface and hardware addresses (ioctl and the IPv6
// interface file).
//
// Ports cross these functions in network byte order; addresses are
// NI_NODEADDR (IPv4 mapped).  Results: 0, -1 NIEINTERN, -2 NIEHOST_UNKNOWN,
// -3 NIESERV_UNKNOWN or -7 NIETOO_SMALL.  A failed name query is recorded
// with the system call's name; its log flag comes from niTraceMask.
// No state, no locks: any thread may call.
#ifndef NI_NIHOSTSYS_H
#define NI_NIHOSTSYS_H

#include <netdb.h>

#include <cstdint>
#include <cstdio>

#include "base/dptrc/dptrc.h"
#include "ni/niaddr.h"

// The hardware address of one interface address entry.
struct NI_MACADDR {
    unsigned char addr[6];
};

// Log-flag bits of niTraceMask for the error records of the four lookups.
constexpr uint64_t NI_LOG_HOST_BY_NAME = uint64_t{1} << 0;
constexpr uint64_t NI_LOG_HOST_BY_ADDR = uint64_t{1} << 10;
constexpr uint64_t NI_LOG_SERV_BY_NAME = uint64_t{1} << 20;
constexpr uint64_t NI_LOG_SERV_BY_PORT = uint64_t{1} << 30;

// Addresses of a name or numeric text (numericOnly 1: no name lookup),
// IPv4 only when ipv4Only is 1.  *count in: capacity of list, out: the
// addresses kept, or with -7 those kept plus those not looked at.  The
// canonical name (optional) is cut to canonLen.  -2 without a record when
// every result was filtered away.
int NiPGetHostByName(const char *host, unsigned char ipv4Only, unsigned char numericOnly, NI_NODEADDR *list,
                     unsigned *count, char *canon, unsigned canonLen, CTRC_HDL trc);
// Host name of an address, or with numeric 1 its numeric text; -7 without
// a record (buffer unchanged) when the name does not fit.
int NiPGetHostByAddr(const NI_NODEADDR *addr, unsigned char numeric, char *name, unsigned nameLen, CTRC_HDL trc);
// Port of a service name; a failure is recorded only when isErr is 1.
int NiPGetServByName(const char *serv, uint16_t *port, CTRC_HDL trc, unsigned char isErr);
// Service name of a port; -3 for a port without a name.
int NiPGetServByPort(uint16_t port, char *name, unsigned nameLen, CTRC_HDL trc, unsigned char isErr);

// The host's interface addresses: IPv4 from the interface configuration,
// IPv6 from the IPv6 interface file while IPv6 is in use.  At most max are
// stored, *count is the full number.  Without upFlags interfaces that are
// down are left out; with it they are listed with flag 0.  IPv6 link-local
// addresses only with linkLocal 1 (and never while the library suppresses
// them).  0 or -1.
int NiPGetNodeAddrList(NI_NODEADDR *list, unsigned char *upFlags, unsigned max, unsigned char linkLocal,
                       unsigned *count);
// Hardware addresses of the interface address entries (all-zero ones left
// out, an interface with several addresses counted for each).  0 or -1.
int NiPGetMacAddrList(NI_MACADDR *list, unsigned max, unsigned *count);
int NiPMyHostName(char *name, unsigned nameLen);
int NiPGetPid(int *pid);

// getaddrinfo/getnameinfo code to an NI code, always recorded: no such
// name (or 0) is -2, anything else -1.
int NiPGetAddrInfoError(int sysRc, const char *func, const char *sysCall, const char *name, uint64_t logBit,
                        CTRC_HDL trc);
// For services: no such service or name (or 0) is -3, anything else -1;
// recorded only when isErr is 1.
int NiPGetServInfoError(int sysRc, const char *func, const char *sysCall, const char *name, uint64_t logBit,
                        unsigned char isErr, CTRC_HDL trc);
void NiPTraceAddressInfo(const char *name, const addrinfo *list, CTRC_HDL trc);

// One line of the IPv6 interface file: address (four 32-bit hexadecimal
// words), index, prefix length, scope, flags and name.  The name is cut to
// 16 characters.  False for a line of another form.
constexpr unsigned NI_IFNAME_LEN = 17;
bool NiPParseIPv6Line(const char *line, NI_NODEADDR *addr, char name[NI_IFNAME_LEN]);
// Where the IPv6 interface file is read (tests point it at fixtures).
extern const char *niIPv6IfFile;

#endif

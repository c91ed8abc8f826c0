// niaddr.h - network addresses, name lookups and the local-address check of
// the network library: the 16-byte NI_NODEADDR (IPv4 held as ::ffff:a.b.c.d),
// numeric address texts, host and service lookups (no caches yet: every
// lookup asks the system) and the test whether an address is the host's
// own.  The system's name services are in nihostsys.h.
//
// Ports and service numbers cross these functions in network byte order.
// Every failure is an NI_RC (nixx.h) with an error record.
#ifndef NI_NIADDR_H
#define NI_NIADDR_H

#include <cstddef>
#include <cstdint>

#include "base/dptrc/dptrc.h"

struct NI_NODEADDR {
    unsigned char addr[16];
};

// Protocol bits of lookups and handles.
constexpr int NI_PROTO_FAM_UNSPEC = 0;
constexpr int NI_PROTO_FAM_LOCAL = 1;
constexpr int NI_PROTO_FAM_IPv4 = 2;
constexpr int NI_PROTO_FAM_IPv6 = 4;

// Text buffer lengths, each with its NUL.
constexpr unsigned NI_IPv4ADDR_STR_LEN = 16;
constexpr unsigned NI_NODEADDR_STR_LEN = 46;
constexpr unsigned NI_ADDRMASK_STR_LEN = 92;
constexpr unsigned NI_SERVNO_STR_LEN = 6;
constexpr unsigned NI_UDS_PATH_LEN = 108;
constexpr unsigned NI_MAX_HOSTNAME_LEN = 256;
constexpr unsigned NI_MAX_SERVNAME_LEN = 32;

extern const NI_NODEADDR NI_ADDR_ANY_I4_INIT;   // ::ffff:0.0.0.0
extern const NI_NODEADDR NI_ADDR_LOCAL_I4_INIT; // ::ffff:127.0.0.1
extern const NI_NODEADDR NI_ADDR_ANY_I6_INIT;   // ::
extern const NI_NODEADDR NI_ADDR_LOCAL_I6_INIT; // ::1
// The process-wide any and loopback addresses: the IPv4 forms until the
// library's initialisation finds IPv6 in use.
extern NI_NODEADDR NI_ADDR_ANY_INIT;
extern NI_NODEADDR NI_ADDR_LOCAL_INIT;

constexpr const char *NI_ADDR_ANY_STR_I4 = "0.0.0.0";
constexpr const char *NI_ADDR_LOCAL_STR_I4 = "127.0.0.1";
constexpr const char *NI_ADDR_ANY_STR_I6 = "::";
constexpr const char *NI_ADDR_LOCAL_STR_I6 = "::1";

// Raw forms: the 4-byte IPv4 address in network order (as it lies in
// memory) and the socket layer's 16-byte IPv6 address.  No tests.
uint32_t NiTransNodeToIPv4(NI_NODEADDR addr);
NI_NODEADDR NiTransIPv4ToNode(uint32_t ipv4);
NI_NODEADDR NiTransRawToNode(const unsigned char raw[16]);
void NiTransNodeToRaw(NI_NODEADDR addr, unsigned char raw[16]);
uint32_t NiTransRawToIPv4(const unsigned char raw[4]);
void NiTransIPv4ToRaw(uint32_t ipv4, unsigned char raw[4]);

// First 8 bytes zero, bytes 8-11 00 00 FF FF.
bool NiIIsIPv4Mapped(const NI_NODEADDR *addr);
// An address of 127.0.0.0/8 (IPv4-mapped) or ::1.
bool NiIIsLoopback(const NI_NODEADDR *addr);
// :: or ::ffff:0.0.0.0.
bool NiIIsAnyAddr(const NI_NODEADDR *addr);

// Numeric text: "a.b.c.d" for IPv4 (and "0.0.0.0" for NULL; 16 bytes
// suffice), the platform's IPv6 form otherwise (46 bytes).  The flag has no
// effect.  0 or -8.
int NiAddrToStr(const NI_NODEADDR *addr, char *text, unsigned bufferLen, unsigned char numeric);
// "address/prefix" for a contiguous mask (the IPv4 prefix for an IPv4
// address), "address/mask" otherwise; bufferLen at least 92.  0 or -8.
int NiAddrMaskToStr(const NI_NODEADDR *addr, const NI_NODEADDR *mask, char *text, unsigned bufferLen);

// As NiAddrToStr, but returns text, or "<ERR>" after a failure.
const char *NiAddrToStr2(const NI_NODEADDR *addr, char *text, unsigned bufferLen, unsigned char numeric);
// The text in the calling thread's own 46-byte buffer, valid until the
// thread's next call; "*** ERROR ***" on failure.  Never NULL.
const char *NiAddrToStrStatic(const NI_NODEADDR *addr, unsigned char numeric);

// Address text with an optional prefix ("/P") or wildcards ("*" octets,
// "x" bits of octets written as eight binary digits) to address and mask
// (a 1 bit must match).  IPv4 comes back IPv4-mapped with the mask's bytes
// 0-11 all ones.  *pattern (optional) is 1 when a prefix or wildcard was
// given.  0 or -8; after -8 address and mask hold nothing meaningful.
int NiStrToAddrMask(const char *text, NI_NODEADDR *addr, NI_NODEADDR *mask, unsigned char *pattern);
// One address, no pattern.  0 or -8.
int NiStrToAddr(NI_NODEADDR *addr, const char *text);
// 0 for a valid numeric address (*isIPv6 1 for IPv6), else -8; a text with
// "[" is refused without an error record.
int NiIsStrValidIpAddr(const char *text, unsigned char *isIPv6);
// "host", "host:service" or "[host]:service"; the host a name, an address
// or (with mask) a pattern or "*".  *servNo in host order, 0 without a
// service.  0, -8 or the failed lookup's code.
int NiStrToAddrAndPort(const char *text, NI_NODEADDR *addr, NI_NODEADDR *mask, uint16_t *servNo);

// 1 when A and B agree in every bit of the mask, else 0 (also for NULL).
unsigned char NiAddrMatch(const NI_NODEADDR *a, const NI_NODEADDR *b, const NI_NODEADDR *mask);
// 1 when both texts are the same single address, else 0.
unsigned char NiAddrStrMatch(const char *a, const char *b);
// Leading bits in common of the two hosts' addresses (0-128), -1 when a
// lookup fails.
int NiGuessDistance(const char *hostA, const char *hostB);
// fe80::/64, and 169.254.0.0/16 while niHandleLinkLocalAddr is 1.
int NiIsAddrLinkLocal(const NI_NODEADDR *addr);
int NiIIsAddrLinkLocal(NI_NODEADDR addr);

// Decimal text of the number as passed (no byte-order change); bufferLen
// at least 6.  0 or -8; the second returns text or "<ERR>".
int NiServToStr(uint16_t servNo, char *text, unsigned bufferLen);
const char *NiServToStr2(uint16_t servNo, char *text, unsigned bufferLen);

// ---- Name resolution (through the host and service buffer, nihsbuf.h) ----

// Host names have at most 255 characters; a name that begins with "/H/"
// is a route and never looked up (-2, the error record untouched).
// Service numbers are in host byte order here.
int NiMyHostName(char *name, int bufLen);
// The own name's canonical form; *domain (optional) points behind its
// first "." in name, or is NULL.
int NiGetOwnFQDN(char *name, int bufLen, char **domain);
int NiHostToAddr(const char *host, NI_NODEADDR *addr);
int NiHostToAddr2(const char *host, int proto, NI_NODEADDR *addr);
// Every address of the name (NULL: "localhost") in a new list the caller
// frees whenever *list is set after the call; *list must be NULL.
int NiHostToAddr3(const char *host, int proto, NI_NODEADDR **list, unsigned *size);
// The address of "localhost", looked up once for the life of the process.
int NiGetLoopbackAddr(NI_NODEADDR *addr);
// Checks that the own host name (NULL: the cached one) is an address of
// this host: a listen handle opens on its address.  The strict form also
// refuses loopback addresses (-16) and connects to that listen handle
// within timeout ms; a connection refused or not accepted in time is -16.
// The address goes to *addr when asked.  No handle stays open.
int NiMyAddrVerify(const char *myHostName, int timeout, NI_NODEADDR *addr);
int NiMyAddrCheck(const char *myHostName, NI_NODEADDR *addr);
// Host name in the calling thread's own buffer; never NULL.
const char *NiAddrToHost(const NI_NODEADDR *addr);
int NiAddrToHost2(const NI_NODEADDR *addr, char *name, unsigned bufLen);
int NiAddrToHostCanon2(const NI_NODEADDR *addr, char *name, unsigned bufLen);
// Interface addresses without link-local ones; *found may exceed listSize.
int NiGetNodeAddrList(NI_NODEADDR *list, unsigned listSize, unsigned *found);
struct NI_MACADDR;
int NiGetMacAddrList(NI_MACADDR *list, unsigned listSize, unsigned *found);
// Expiry of valid host entries and of unknown names (and addresses).
int NiSetHostBufTimeout(unsigned seconds);
int NiSetHostBufTimeoutInvalid(unsigned seconds);
int NiGetHostBufTimeout(unsigned *seconds);
int NiGetHostBufTimeoutInvalid(unsigned *seconds);
int NiServToNo(const char *name, uint16_t *servNo);
int NiNoToServ2(uint16_t servNo, char *name, unsigned bufLen);
uint16_t NiNetServno(uint16_t hostOrder);
uint16_t NiHostServno(uint16_t netOrder);

// Local-address check (nilocal.h): 1 when the address is a loopback
// address or one of the host's own, else 0; bindTest 1 (NiLocalCheck) may
// try a bind.  NiLocalCheck2 starts the library when needed and returns
// the code of a failed start.
int NiLocalCheck2(const NI_NODEADDR *addr, unsigned char bindTest);
int NiLocalCheck(const NI_NODEADDR *addr);

// Access-control lists: the mutex that guards them.  0.
int NiIAclInit();
int NiIAclExit();

#endif

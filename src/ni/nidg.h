// nidg.h - datagram handles of the network interface: NI handles over a
// UDP socket (IPv4 or IPv6), unconnected after creation and connected to
// one peer after NiDgHdlConnect, bound by number or by names, sending and
// receiving single datagrams, joining and leaving multicast groups; and a
// self-test whether a datagram sent to a group reaches two receivers of
// this host.
//
// Ports are in host byte order.  Bad arguments give NIEINVAL with
// "<function>: parameter invalid (<condition>)"; socket failures the codes
// of the error funnel.  A receive with no datagram waiting on a
// non-blocking handle is NIETIMEOUT without an error record.  The general
// close refuses datagram handles: NiDgHdlClose is theirs.
#ifndef NI_NIDG_H
#define NI_NIDG_H

#include <cstdint>

#include "ni/nixxi.h"

// IPv4 224.0.0.0/4 (IPv4-mapped) or IPv6 ff00::/8.
bool NiIIsAddrMulticast(const NI_NODEADDR *addr);

// An IPv6 handle while the interface uses IPv6, else IPv4.
NI_RC NiDgHdlCreate(NI_HDL *pHandle);
// IPv4 for an IPv4 address, else IPv6.
NI_RC NiDgHdlCreateForAddr(NI_HDL *pHandle, const NI_NODEADDR *pNodeAddr);
// Protocol SI_AF_INET or SI_AF_INET6; *pHandle is -1 unless it succeeds.
NI_RC NiDgHdlCreateForProto(NI_HDL *pHandle, int protocol);
// Address NULL: the any address.  Port 0: the system's choice, 0xFFFF: a
// free port of the configured range; the bound port comes back.
NI_RC NiDgHdlBind3(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t *pServNo);
// Host NULL or empty: the any address.
NI_RC NiDgHdlBindName(NI_HDL hdl, const char *pHostName, const char *pServName);
NI_RC NiDgHdlConnect(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t servNo);
// To the connected peer; *pSent (may be NULL) the bytes sent.
NI_RC NiDgHdlSend(NI_HDL hdl, const void *pData, uint32_t len, uint32_t *pSent);
NI_RC NiDgHdlSendTo(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t servNo, const void *pData, uint32_t len,
                    uint32_t *pSent);
// One datagram; the sender's address, port and the length are optional.
NI_RC NiDgHdlRecvFrom(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, void *pBuffer, uint32_t len,
                      uint32_t *pReceived);
NI_RC NiDgHdlClose(NI_HDL hdl);
NI_RC NiDgHdlJoinGroup(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr);
NI_RC NiDgHdlLeaveGroup(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr);
// Membership of the slot's socket in the group (join 1) or its end (0);
// the interface address (IPv4 only; NULL: the system's choice).
NI_RC NiIDgHdlGroupAdm(NITAB *pHdl, const NI_NODEADDR *pMcNodeAddr, const NI_NODEADDR *pIfAddr, unsigned char join);
// 0 when four bytes sent to the group arrive at two receivers bound to one
// port of this host.  An IPv6 group needs QOR_IPv6_ACTIVE of 1 or more.
NI_RC NiDgSendToMulticastAddrLocalCheck(const NI_NODEADDR *pMcAddr);

#endif

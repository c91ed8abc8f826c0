// niconvsi.h - socket-layer addresses to network addresses: a 4-byte IPv4,
// a 16-byte IPv6 or a Unix-domain path, as the socket's family says, or a
// system socket address, become an NI_NODEADDR (IPv4 mapped; a path stands
// for the loopback address, port 0), a port in host order and the path.
//
// Every result pointer is optional; a path buffer needs NI_UDS_PATH_LEN
// bytes and is empty for IP families.  0 or -8 (NIEINVAL) with a record.
#ifndef NI_NICONVSI_H
#define NI_NICONVSI_H

#include <cstdint>

#include "ni/niaddr.h"
#include "si/si.h"

// pPort: the port in network order, NULL for none.
int NiConvSiAddr(SI_SOCK *pSocket, const void *pAddr, uint32_t addrLen, const uint16_t *pPort, NI_NODEADDR *pNodeAddr,
                 uint16_t *pServNo, char *pUDSPath, unsigned udsPathLen);
int NiConvSiAddr2(SI_SOCK *pSocket, const struct sockaddr *pSockAddr, uint32_t sockAddrLen, NI_NODEADDR *pNodeAddr,
                  uint16_t *pServNo, char *pUDSPath, unsigned udsPathLen);

#endif

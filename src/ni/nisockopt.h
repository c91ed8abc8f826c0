// nisockopt.h - socket options of network handles: the option behind a
// handle read and set by level and option number (NiISetSockOpt, declared
// with the other socket helpers in nixxi.h, and NiIGetSockOpt), their
// names for traces, and one public getter and setter per option offered.
//
// The option is applied to a listen handle's IP socket (its Unix-domain
// socket when it has none) or to a connection's or datagram's socket; a
// reverse-invoke listen handle has none (NIEINVAL).  The public functions
// test the handle, then their output pointers, then (where the option has
// no meaning for a listen handle) the handle's state, each failure NIEINVAL
// with an error record; a failed socket call gives the code NiISystemError
// chooses, with the level and option names in the record.
#ifndef NI_NISOCKOPT_H
#define NI_NISOCKOPT_H

#include <cstdint>

#include "ni/nixxi.h"

// "SOL_SOCKET", "IPPROTO_IP", "IPPROTO_IPV6", "SI_IPPROTO_TCP" or "?".
const char *NiIGetSockLevel(int level);
// The name of the first option with this number, whatever its level; "?".
const char *NiIGetSockOptName(int option);
// Reads the option into the storage the value points to.
NI_RC NiIGetSockOpt(NITAB *pHdl, int level, int option, SI_OPT_VAL value);

// Flags and numbers: 1 or 0, sizes as the system reports them, the
// multicast interface of an IPv4 socket as ::ffff:a.b.c.d.
NI_RC NiGetSO_ReuseAddr(NI_HDL hdl, unsigned char *pValue);
NI_RC NiGetSO_KeepAlive(NI_HDL hdl, unsigned char *pValue);
NI_RC NiGetSO_Linger(NI_HDL hdl, unsigned char *pOnOff, int32_t *pTimeout);
NI_RC NiGetSO_SndBuf(NI_HDL hdl, uint32_t *pValue);
NI_RC NiGetSO_RcvBuf(NI_HDL hdl, uint32_t *pValue);
NI_RC NiGetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR *pAddr);
NI_RC NiGetIP_MulticastTTL(NI_HDL hdl, uint32_t *pHops);
NI_RC NiGetTCP_NoDelay(NI_HDL hdl, unsigned char *pValue);

// Flags, the linger switch and the TTL are taken from their low byte; the
// socket layer halves buffer sizes for the system, which doubles them.
NI_RC NiSetSO_ReuseAddr(NI_HDL hdl, int flag);
NI_RC NiSetSO_KeepAlive(NI_HDL hdl, int flag);
NI_RC NiSetSO_Linger(NI_HDL hdl, int onOff, int32_t seconds);
NI_RC NiSetSO_SndBuf(NI_HDL hdl, uint32_t size);
NI_RC NiSetSO_RcvBuf(NI_HDL hdl, uint32_t size);
NI_RC NiSetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR addr);
NI_RC NiSetIP_MulticastTTL(NI_HDL hdl, uint32_t ttl);
NI_RC NiSetTCP_NoDelay(NI_HDL hdl, int flag);

#endif

// sinames.cpp - names and texts of the socket layer's codes, functions,
// families and types, the last-error trace line and the platform block.
#include <cstring>

#include "base/err/err.h"
#include "si/si_internal.h"

namespace {

// calls is one text for display: system calls separated by commas, with a name repeated where the
// function makes the call twice, as in "fcntl, fcntl".
struct FuncName {
    const char *name;
    const char *calls;
};

// Indexed by SI_FUNC_ID.
const FuncName kFuncs[] = {
    {"(none)", "(none)"},
    {"SiInit", "sigaction, sigaction"},
    {"SiExit", "(none)"},
    {"SiSocket", "socket"},
    {"SiSocketIPv4", "socket"},
    {"SiSocketIPv6", "socket"},
    {"SiSocketUDS", "socket"},
    {"SiClose", "close"},
    {"SiBind", "bind"},
    {"SiBind2", "bind"},
    {"SiListen", "listen"},
    {"SiAccept", "accept"},
    {"SiAccept2", "accept"},
    {"SiConnect", "connect"},
    {"SiConnect2", "connect"},
    {"SiSend", "send"},
    {"SiSendV", "sendmsg"},
    {"SiSendTo", "sendto"},
    {"SiSendTo2", "sendto"},
    {"SiSendMsg", "sendmsg"},
    {"SiSendMsg2", "sendmsg"},
    {"SiRecv", "recv"},
    {"SiRecvV", "readv"},
    {"SiRecvFrom", "recvfrom"},
    {"SiRecvFrom2", "recvfrom"},
    {"SiRecvMsg", "recvmsg"},
    {"SiRecvMsg2", "recvmsg"},
    {"SiGetPendDataLen", "ioctl"},
    {"SiShutdown", "shutdown"},
    {"SiGetSockName", "getsockname"},
    {"SiGetSockName2", "getsockname"},
    {"SiGetPeerName", "getpeername"},
    {"SiGetPeerName2", "getpeername"},
    {"SiGetSockOpt", "getsockopt"},
    {"SiGetSockOpt2", "getsockopt"},
    {"SiSetSockOpt", "setsockopt"},
    {"SiSetSockOpt2", "setsockopt"},
    {"SiGetBlockMode", "fcntl"},
    {"SiSetBlockMode", "fcntl, fcntl"},
    {"SiGetCloseExec", "fcntl"},
    {"SiSetCloseExec", "fcntl"},
    {"SiSelect", "select"},
    {"SiPoll", "poll"},
    {"SiPeek", "poll"},
    {"SiPeekPendConn", "poll, getsockopt"},
    {"SiSendSocket", "sendmsg"},
    {"SiRecvSocket", "recvmsg, recv, close"},
};
constexpr unsigned kFuncCount = sizeof kFuncs / sizeof kFuncs[0];
// Guards the number of rows but not their order: two swapped rows still compile and give wrong
// names, so a new function number needs its row at the matching position.
static_assert(kFuncCount == SI_FUNC_COUNT, "one name for every function number");

// Both fields are NULL in the row of an unused code, which keeps later codes at their index.
struct RcName {
    const char *name;
    const char *text;
};

// Indexed by SI_RC; 9 has no name.
const RcName kCodes[] = {
    {"SI_OK", "success"},
    {"SI_EINVAL", "invalid parameter passed"},
    {"SI_EINVAL_SOCK", "invalid socket descriptor, socket probably already closed"},
    {"SI_EINVAL_FAMI", "protocol family not supported"},
    {"SI_EINVAL_OPT", "protocol level or option not supported"},
    {"SI_EINTR", "call was interrupted by a signal"},
    {"SI_ESYSCALL", "socket function call failed, lastError value is set in SI_SOCK structure"},
    {"SI_EADDR_NAVAIL", "address not available"},
    {"SI_EPORT_INUSE", "servive in use"},
    {nullptr, nullptr},
    {"SI_ECONN_REFUSE", "no one listening on the remote address"},
    {"SI_ECONN_INPROG", "connection is in progress"},
    {"SI_ECONN_BROKEN", "connection to partner broken"},
    {"SI_ETIMEOUT", "server may be too busy"},
    {"SI_EINTERN", "unexpected (invalid) status"},
    {"SI_ENOTIMPL", "platform does not support a implementation"},
    {"SI_EMEMORY", "unable to allocate sufficient memory"},
    {"SI_EMFILE", "maximum for file descriptors reached"},
};
// No assertion ties this to SI_RC. A code added without a row is simply out of range for the
// lookups below and yields nullptr.
constexpr int kCodeCount = sizeof kCodes / sizeof kCodes[0];

// Rows run from 0 to 17: 12 finds SI_ECONN_BROKEN, 18 and -1 give nullptr. 9 gives a valid row
// with NULL fields, so callers of the public functions see nullptr in both cases.
const RcName *Code(SI_RC rc) { return rc >= 0 && rc < kCodeCount ? &kCodes[rc] : nullptr; }

// Texts of the layer's own lastError values 2048..2050.
const char *const kOwnErrors[] = {
    "protocol family not supported",
    "protocol level or option not supported",
    "unexpected value retured from system call, which cause invalid internal status",
};

} // namespace

// Returns buf so that the call can stand directly among the arguments of a trace line, as in
// SiTraceLastError. The layer's own numbers are looked up here; other values are taken as errnos.
char *SiGetErrorText(int value, char *buf, uint32_t size) {
    // A buffer of no bytes gets nothing, not even the terminating NUL.
    if (size == 0)
        return buf;
    buf[size - 1] = '\0';
    // The three own values are consecutive and kOwnErrors follows their order: 2049 - 2048 = 1
    // picks the protocol level text. A new value needs its text at the matching place and the
    // upper bound moved.
    if (value >= SI_ERR_FAMILY && value <= SI_ERR_INTERN) {
        const char *text = kOwnErrors[value - SI_ERR_FAMILY];
        size_t n = std::strlen(text);
        // Cuts the text to leave room for the NUL: with size 10, nine bytes are copied and buf[9]
        // ends the string.
        if (n > size - 1)
            n = size - 1;
        std::memcpy(buf, text, n);
        buf[n] = '\0';
        return buf;
    }
    // The size parameter is an int; without the cap a size above 0x7fffffff would turn negative in
    // the cast.
    ErrPrErrno2(value, buf, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size));
    return buf;
}

// nullptr for 9 as well as for codes out of range, so a caller must test the result before
// printing it with %s.
const char *SiGetSiErrorName(SI_RC rc) {
    const RcName *c = Code(rc);
    return c != nullptr ? c->name : nullptr;
}

// Follows the same rule as the name: nullptr for 9 and for codes outside the table.
const char *SiGetSiErrorText(SI_RC rc) {
    const RcName *c = Code(rc);
    return c != nullptr ? c->text : nullptr;
}

// Number 0 is a real row and gives "(none)"; nullptr is kept for numbers past the table.
const char *SiGetFuncName(SI_FUNC_ID id) { return id < kFuncCount ? kFuncs[id].name : nullptr; }

// "(none)" here can also stand for a known function that makes no system call, such as SiExit, so
// it does not mark an unknown number.
const char *SiGetLibFuncName(SI_FUNC_ID id) { return id < kFuncCount ? kFuncs[id].calls : nullptr; }

// Goes by the family field alone and makes no system call, so it also works on a socket that is
// already closed.
const char *SiGetFamilyName(const SI_SOCK *sock) {
    switch (sock->family) {
    case SI_AF_UNIX:
        return "AF_UNIX";
    case SI_AF_INET:
        return "AF_INET";
    case SI_AF_INET6:
        return "AF_INET6";
    default:
        return nullptr;
    }
}

// Compares the whole type value; one that is not exactly stream, datagram or raw gives nullptr,
// which callers must handle.
const char *SiGetTypeName(const SI_SOCK *sock) {
    switch (sock->type) {
    case SI_SOCK_STREAM:
        return "SOCK_STREAM";
    case SI_SOCK_DGRAM:
        return "SOCK_DGRAM";
    case SI_SOCK_RAW:
        return "SOCK_RAW";
    default:
        return nullptr;
    }
}

// Prints the stored lastError, so call it before another failing call on the same socket replaces
// the value. The text is built inside the macro's level test, so below level 1 no lookup takes
// place. The result is 0 in either case.
int SiTraceLastError(const SI_SOCK *sock) {
    char text[256];
    SI_SYSERR("Error: sock %d; error %d (%s)\n", sock->socketNo, sock->lastError,
              SiGetErrorText(sock->lastError, text, sizeof text));
    return 0;
}

// The figures are literals, not measured at run time, and must be changed by hand for another
// platform. They fit together: 1024 bits in words of 64 make 16 words of 8 bytes, thus 128 bytes.
// Write errors are not reported; the result is 0.
int SiPrintPlatformInfo(FILE *stream) {
    // The last four numbers describe the platform's own select set, not SI_FD_MASK.
    std::fprintf(stream,
                 "Component name    : SI (socket interface)\n"
                 "Version           : %d\n"
                 "Last modification : Sep 20 2004\n"
                 "\n"
                 "Platform          : AMD/Intel x86_64 with Linux\n"
                 "                    %d bit\n"
                 "                    little endian\n"
                 "\n"
                 "IPv6              : %s\n"
                 "\n"
                 "FD_SETSIZE        : %d\n"
                 "NFDBITS           : %d\n"
                 "sizeof(fd_mask)   : %d\n"
                 "sizeof(fd_set)    : %d\n"
                 "\n",
                 2, 64, "supported", 1024, 64, 8, 128);
    return 0;
}

// Writes the block to the trace's stream without the ct_level test that SI_TRC makes.
int SiTracePlatformInfo() { return SiPrintPlatformInfo(CTrcFp(tf)); }

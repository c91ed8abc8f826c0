// sierrmap.cpp - errno to SI_RC, one table per group of system calls.
#include <cerrno>

#include "si/si_internal.h"

namespace {

// The numbers are SI_RC values, the same that index kCodes in sinames.cpp: 2 is SI_EINVAL_SOCK, 5
// SI_EINTR. The closing pair is required, because the search has no other end.
const SiErrMap kDesc[] = {{EBADF, 2}, {ENOTSOCK, 2}, {EINTR, 5}, {0, 0}};
// Memory shortage (16) is kept apart from running out of descriptors (17), whether the limit hit
// is the process's or the system's.
const SiErrMap kSocket[] = {{EINVAL, 1}, {EPROTOTYPE, 1}, {EPROTONOSUPPORT, 1}, {ESOCKTNOSUPPORT, 1}, {EAFNOSUPPORT, 1},
                            {EINTR, 5},  {ENOMEM, 16},    {ENOBUFS, 16},        {ENFILE, 17},         {EMFILE, 17},
                            {0, 0}};
// EADDRINUSE has its own code 8, so a caller can tell a taken port from an address that cannot be
// used (7).
const SiErrMap kBind[] = {{EINVAL, 1}, {EBADF, 2},         {ENOTSOCK, 2},    {EINTR, 5},        {ENOENT, 7},
                          {EACCES, 7}, {EADDRNOTAVAIL, 7}, {ENETUNREACH, 7}, {EHOSTUNREACH, 7}, {EADDRINUSE, 8},
                          {0, 0}};
// EINPROGRESS (11) means that a non-blocking connect has started, not that it failed. ENOENT and
// EACCES give 10 here but 7 in bind: for a Unix-domain path they mean that no listener can be
// reached.
const SiErrMap kConnect[] = {{EINVAL, 1},        {EOPNOTSUPP, 1},   {EISCONN, 1},       {EBADF, 2},
                             {ENOTSOCK, 2},      {EINTR, 5},        {EADDRNOTAVAIL, 7}, {ENETUNREACH, 7},
                             {EHOSTUNREACH, 7},  {EADDRINUSE, 8},   {ENOENT, 10},       {EACCES, 10},
                             {ECONNREFUSED, 10}, {EINPROGRESS, 11}, {ETIMEDOUT, 13},    {0, 0}};
// EAGAIN (13) means that no connection is waiting on a non-blocking listener. The 12s concern a
// pending connection that broke, not the descriptor.
const SiErrMap kAccept[] = {
    {EINVAL, 1},        {EPROTO, 1},      {ENOTCONN, 1},     {EBADF, 2},         {ENOTSOCK, 2},    {EINTR, 5},
    {EADDRNOTAVAIL, 7}, {ENETUNREACH, 7}, {EHOSTUNREACH, 7}, {ECONNABORTED, 12}, {ECONNRESET, 12}, {ECONNREFUSED, 12},
    {EAGAIN, 13},       {ENOMEM, 16},     {ENOBUFS, 16},     {ENFILE, 17},       {EMFILE, 17},     {0, 0}};
// EPIPE arrives as an errno because the sends set MSG_NOSIGNAL. A full send buffer on a
// non-blocking socket is EAGAIN, thus 13.
const SiErrMap kSend[] = {
    {EFAULT, 1},        {EINVAL, 1},      {ENOTCONN, 1},      {EBADF, 2},   {ENOTSOCK, 2},  {EINTR, 5},    {EPIPE, 12},
    {ECONNABORTED, 12}, {ECONNRESET, 12}, {ECONNREFUSED, 12}, {EAGAIN, 13}, {EMSGSIZE, 16}, {ENOBUFS, 16}, {0, 0}};
// The send table plus EOPNOTSUPP and three address errnos. EHOSTUNREACH therefore gives 7 from
// SiSendTo but 6 from SiSend.
const SiErrMap kSendTo[] = {
    {EFAULT, 1},      {EINVAL, 1},        {ENOTCONN, 1},    {EOPNOTSUPP, 1},   {EBADF, 2},    {ENOTSOCK, 2},
    {EINTR, 5},       {EADDRNOTAVAIL, 7}, {ENETUNREACH, 7}, {EHOSTUNREACH, 7}, {EPIPE, 12},   {ECONNABORTED, 12},
    {ECONNRESET, 12}, {ECONNREFUSED, 12}, {EAGAIN, 13},     {EMSGSIZE, 16},    {ENOBUFS, 16}, {0, 0}};
// ETIMEDOUT is 12 here and 13 in connect: on an established connection it means the peer is lost,
// not slow to answer.
const SiErrMap kRecv[] = {
    {EFAULT, 1},        {EINVAL, 1},      {ENOTCONN, 1},   {EBADF, 2},         {ENOTSOCK, 2}, {EINTR, 5}, {EPIPE, 12},
    {ECONNABORTED, 12}, {ECONNRESET, 12}, {ETIMEDOUT, 12}, {ECONNREFUSED, 12}, {EAGAIN, 13},  {0, 0}};
const SiErrMap kShutdown[] = {{EINVAL, 1}, {ENOTCONN, 1}, {EBADF, 2}, {ENOTSOCK, 2}, {EINTR, 5}, {0, 0}};
const SiErrMap kSockName[] = {{EINVAL, 1}, {EBADF, 2}, {ENOTSOCK, 2}, {EINTR, 5}, {0, 0}};
const SiErrMap kPeerName[] = {{EINVAL, 1}, {ENOTCONN, 1},      {EBADF, 2}, {ENOTSOCK, 2},
                              {EINTR, 5},  {ECONNREFUSED, 12}, {0, 0}};
const SiErrMap kGetOpt[] = {{EINVAL, 1},   {ENOPROTOOPT, 1}, {EOPNOTSUPP, 1}, {EBADF, 2},
                            {ENOTSOCK, 2}, {EINTR, 5},       {0, 0}};
// The 7s belong to options that name an interface or address, such as joining a multicast group.
const SiErrMap kSetOpt[] = {{ENOENT, 1},   {EINVAL, 1},      {ENOPROTOOPT, 1},  {EBADF, 2},
                            {ENOTSOCK, 2}, {EINTR, 5},       {ENODEV, 7},       {EADDRNOTAVAIL, 7},
                            {ENETDOWN, 7}, {ENETUNREACH, 7}, {EHOSTUNREACH, 7}, {0, 0}};
const SiErrMap kSelect[] = {{EBADF, 2}, {ENOTSOCK, 2}, {EINTR, 5}, {0, 0}};
// A poll out of kernel memory is a passing condition, like EAGAIN elsewhere.
const SiErrMap kPoll[] = {{EFAULT, 1}, {EINTR, 5}, {ENOMEM, 13}, {0, 0}};
const SiErrMap kSendSock[] = {{EBADF, 2}, {ENOTSOCK, 2}, {EINTR, 5}, {EPIPE, 12}, {0, 0}};
// EAGAIN is listed for receiving a socket but not for sending one, where it falls through to 6.
const SiErrMap kRecvSock[] = {{ENOTCONN, 1}, {EBADF, 2}, {ENOTSOCK, 2}, {EINTR, 5}, {EPIPE, 12}, {EAGAIN, 13}, {0, 0}};

// In the order of SiErrGroup.
const SiErrMap *const kGroups[] = {kDesc,   kSocket, kBind,     kConnect,  kAccept,   kSend,
                                   kSendTo, kRecv,   kShutdown, kSockName, kPeerName, kGetOpt,
                                   kSetOpt, kSelect, kPoll,     kSendSock, kRecvSock};

} // namespace

// group indexes kGroups unchecked, so a new SiErrGroup value needs its table at the same position.
// The scan ends at errno 0, so err 0 matches no entry and gives SI_ESYSCALL. ECONNREFUSED is 10 in
// the connect group and 6 in the bind group.
SI_RC SiMapErrno(SiErrGroup group, int err) {
    for (const SiErrMap *m = kGroups[group]; m->err != 0; ++m) {
        if (m->err == err)
            return m->rc;
    }
    return SI_ESYSCALL;
}

// Must follow the failed call directly: a trace line or a close in between could change errno, and
// with it both lastError and the code.
SI_RC SiFail(SI_SOCK *sock, SiErrGroup group) {
    int err = errno;
    sock->lastError = err;
    return SiMapErrno(group, err);
}

// For failures found by the layer itself: value is an errno such as EINVAL or one of the layer's
// own numbers, and the system's errno is not consulted.
SI_RC SiFailWith(SI_SOCK *sock, int value, SI_RC rc) {
    sock->lastError = value;
    return rc;
}

// siinit.cpp - start-up of the socket layer, byte order and the
// descriptor limit.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "si/si_internal.h"

unsigned char SI_POLL_USE_STD_POLL = 0;

namespace {

bool g_initDone = false;

// Ignores SIGPIPE where it is at its default, which would end the process;
// a handler or an ignore the program set stays.  Replaces the handler only;
// mask and flags stay as they were.
bool IgnoreBrokenPipe() {
    struct sigaction action;
    if (sigaction(SIGPIPE, nullptr, &action) != 0)
        return false;
    if ((action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL)
        return true;
    action.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}

} // namespace

SI_RC SiInit(int *err) {
    if (g_initDone)
        return SI_OK;
    g_initDone = true;
    if (std::getenv("QOR_USE_STD_POLL") != nullptr)
        SI_POLL_USE_STD_POLL = 1;
    // A peer that goes away must give EPIPE on a write, not end the process:
    // the sends here ask for no SIGPIPE, and a write elsewhere is covered
    // where SIGPIPE is at its default.  A handler the program set stays, so
    // that a SIGPIPE sent to end the run still ends it.
    if (!IgnoreBrokenPipe()) {
        if (err != nullptr)
            *err = errno;
        g_initDone = false;
        return SI_ESYSCALL;
    }
    SI_TRC(2, "%s: IP_BIND_ADDRESS_NO_PORT not supported during build\n", "SiInit");
    return SI_OK;
}

SI_RC SiExit() { return SI_OK; }

uint32_t SiHtoNl(uint32_t value) { return __builtin_bswap32(value); }

uint32_t SiNtoHl(uint32_t value) { return __builtin_bswap32(value); }

uint16_t SiHtoNs(uint16_t value) { return __builtin_bswap16(value); }

uint16_t SiNtoHs(uint16_t value) { return __builtin_bswap16(value); }

int32_t SiGetMaxSockets(int32_t limit) {
    long max = sysconf(_SC_OPEN_MAX);
    if (max >= 0)
        return static_cast<int32_t>(max);
    SI_SYSERR("%s: sysconf(_SC_OPEN_MAX) failed; use iteration\n", "SiGetMaxSockets");
    size_t bytes = sizeof(SI_SOCK) * static_cast<size_t>(limit > 0 ? limit : 0);
    auto *socks = static_cast<SI_SOCK *>(std::malloc(bytes > 0 ? bytes : 1));
    if (socks == nullptr) {
        SI_SYSERR("%s: malloc failed for %d bytes (%d)\n", "SiGetMaxSockets", static_cast<int>(bytes), limit);
        return -1;
    }
    int32_t open = 0;
    while (open < limit && SiSocketIPv4(SI_SOCK_STREAM, &socks[open]) == SI_OK)
        ++open;
    for (int32_t i = 0; i < open; ++i)
        SiClose(&socks[i]);
    std::free(socks);
    return open;
}

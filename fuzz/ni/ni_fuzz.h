// Shared by the network-interface fuzz targets: a started library and a
// connected handle over a fresh Unix-domain socket pair, closed again.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include "ni/nibuf.h"

namespace nifuzz {

struct PairedHandle {
    NITAB *pHdl = nullptr;
    int peer = -1;

    explicit PairedHandle(bool buffered) {
        static bool started = NiInit() == QOR_O_K;
        int fds[2];
        if (!started || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
            return;
        peer = fds[1];
        NiICreateHandle(&pHdl, NI_INITIAL_CON, nullptr);
        pHdl->con.mSocket = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
        pHdl->con.mPeerAddr = NI_ADDR_LOCAL_INIT;
        pHdl->mBlockMode = 0;
        NiISetStat(pHdl, NI_CONNECTED, "fuzz");
        if (buffered) {
            NiBufIHdlInit(pHdl);
            pHdl->mpXhdl->mMaxMsgLen = 65536;
        }
    }
    ~PairedHandle() {
        if (pHdl != nullptr)
            NiICloseHandle(pHdl, 1, 0);
        if (peer >= 0)
            close(peer);
    }
};

} // namespace nifuzz

// Framed and raw reading of arbitrary bytes from a socket pair, by an
// unbuffered handle and by a buffered one whose messages may be at most
// 64 KiB: no crash, no hang, nothing allocated beyond the limit.
#include <cstring>
#include <vector>

#include "ni_fuzz.h"

namespace {

// Reads until the stream ends or fails; every call returns at once.
void ReadAll(NITAB *pHdl, bool raw) {
    std::vector<char> buf(65536);
    for (int i = 0; i < 100000; ++i) {
        uint32_t n = 0;
        NI_RC rc;
        if (pHdl->mpXhdl != nullptr) {
            NIBUFFER *m = nullptr;
            rc = NiBufReceive(pHdl->mHdl, &m, 0);
            if (m != nullptr && m->len > 65536)
                __builtin_trap();
            NiBufFree(&m);
        } else if (raw) {
            rc = NiRawRead(pHdl->mHdl, buf.data(), static_cast<int>(buf.size()), 0, &n);
        } else {
            rc = NiRead(pHdl->mHdl, buf.data(), static_cast<int>(buf.size()), 0, &n);
        }
        if (rc != QOR_O_K && rc != NIEPING && rc != NIETOO_SMALL)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 100000)
        return 0;
    // The first byte: bit 0 buffered, bit 1 raw.
    bool buffered = (data[0] & 1) != 0, raw = (data[0] & 2) != 0;
    nifuzz::PairedHandle h(buffered);
    if (h.pHdl == nullptr)
        return 0;
    if (buffered && raw)
        h.pHdl->mpXhdl->mTalkmode = NI_RAW_IO;
    if (write(h.peer, data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        return 0;
    shutdown(h.peer, SHUT_WR);
    ReadAll(h.pHdl, raw);
    return 0;
}

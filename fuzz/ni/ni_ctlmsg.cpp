// The control-message reader on arbitrary messages, for an unbuffered and
// a buffered handle: whatever a peer sends, the reader neither crashes nor
// reads outside the message, and answers only with NI codes.
#include <cstring>
#include <vector>

#include "ni_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (bool buffered : {false, true}) {
        nifuzz::PairedHandle h(buffered);
        if (h.pHdl == nullptr)
            return 0;
        std::vector<unsigned char> msg(data, data + size);
        uint32_t len = static_cast<uint32_t>(size);
        NI_RC peer = 0;
        unsigned char version = 0;
        NI_RC rc = NiBufIProcMsg(h.pHdl, h.pHdl->mpXhdl, msg.data(), &len, &peer, &version);
        if (rc > 0 || peer > 0 || len > size)
            __builtin_trap();
    }
    return 0;
}

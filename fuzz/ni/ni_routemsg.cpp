// Route messages as a router receives them: arbitrary bytes, given with
// their true length, read entry by entry with NiRouteGetNext until it
// refuses: no crash, no read outside the bytes, terminated texts, and the
// count of entries ahead only ever falls.
#include <cstring>
#include <vector>

#include "ni/nixxi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = NiInit() == QOR_O_K;
    if (!started || size > 20000)
        return 0;
    // Exactly the input's bytes, so that a read past them is caught.
    std::vector<unsigned char> msg(data, data + size);
    int ahead = size > NI_ROUTE_OFF_AHEAD ? msg[NI_ROUTE_OFF_AHEAD] : 0;
    for (int i = 0; i < 300; ++i) {
        NI_ROUTE_INFO info;
        if (NiRouteGetNext(msg.data(), static_cast<int>(size), &info, 0) != QOR_O_K)
            break;
        if (std::memchr(info.hostname, 0, sizeof info.hostname) == nullptr ||
            std::memchr(info.service, 0, sizeof info.service) == nullptr ||
            std::memchr(info.passwd, 0, sizeof info.passwd) == nullptr || info.rst_entries != ahead - 1)
            __builtin_trap();
        ahead = info.rst_entries;
    }
    return 0;
}

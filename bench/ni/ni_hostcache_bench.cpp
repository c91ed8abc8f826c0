// The host buffer against the system's resolver, one run: a cached
// NiIGetNodeAddr hit on a full table of 100 entries (the name sought in
// its last slot) against getaddrinfo of a name from /etc/hosts.  Times
// per lookup in nanoseconds, and the hit's share of the system lookup.
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ni/nixxi.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F> double NanosPerCall(int calls, F f) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

} // namespace

int main() {
    if (NiInit() != QOR_O_K || NiIHSBufRelease() != QOR_O_K)
        return 1;
    for (bool ipv6 : {false, true}) {
        NI_USE_IP_PROTO = ipv6 ? 6 : 2;
        if (NiIHSBufInit(100, 0, 600, 600, 0, 600, 600) != QOR_O_K)
            return 1;
        for (int i = 0; i < 99; ++i)
            NiISetHBufEntry(0, ("host" + std::to_string(i) + ".example").c_str(),
                            ("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)).c_str(), 8, 0);
        NiISetHBufEntry(0, "localhost", "127.0.0.1", 8, 0);
        NI_NODEADDR addr;
        int failures = 0;
        double hit = NanosPerCall(200000, [&] { failures += NiIGetNodeAddr("localhost", 0, &addr, 1, tf) != 0; });
        double system = NanosPerCall(2000, [&] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_RAW;
            addrinfo *list = nullptr;
            failures += getaddrinfo("localhost", nullptr, &hints, &list) != 0;
            freeaddrinfo(list);
        });
        std::printf("%s host cache: hit in the last of 100 slots %.0f ns, getaddrinfo(\"localhost\") %.0f ns, "
                    "hit/system %.2f %%%s\n",
                    ipv6 ? "IPv6" : "IPv4", hit, system, 100.0 * hit / system, failures != 0 ? " (failures)" : "");
        NiIHSBufRelease();
    }
    return 0;
}

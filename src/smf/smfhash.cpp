// smfhash.cpp - the keyed hash of the manifest index (SipHash-2-4) and the
// key of this process.
#include "smf/smfhash_internal.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace {

struct SipState {
    uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    // One 64-bit word of the message, with the two compression rounds.
    void Absorb(uint64_t word) {
        v3 ^= word;
        Round();
        Round();
        v0 ^= word;
    }
};

// 8 bytes (or fewer, zero-extended) as a little-endian word: the order is
// the function's definition, so it holds on any host.
uint64_t LittleEndianWord(const unsigned char *bytes, size_t count) {
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i)
        word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return word;
}

// Drawn from the system's random source; where it cannot give 16 bytes (a
// kernel without the call), from what differs between runs, which is
// still unknown to whoever wrote the manifest.
SmfHashKey DrawKey() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t mixed[2] = {static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30,
                                   static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(&now)};
        std::memcpy(bytes, mixed, sizeof bytes);
    }
    return {LittleEndianWord(bytes, 8), LittleEndianWord(bytes + 8, 8)};
}

} // namespace

uint64_t SmfKeyedHash(const SmfHashKey &key, std::string_view bytes) {
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
               key.k1 ^ 0x7465646279746573ULL};
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t whole = bytes.size() / 8 * 8;
    for (size_t at = 0; at < whole; at += 8)
        s.Absorb(LittleEndianWord(p + at, 8));
    s.Absorb(LittleEndianWord(p + whole, bytes.size() - whole) | static_cast<uint64_t>(bytes.size()) << 56);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint32_t SmfNameHash(std::string_view name) {
    static const SmfHashKey key = DrawKey();
    return static_cast<uint32_t>(SmfKeyedHash(key, name));
}

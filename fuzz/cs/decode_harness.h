// The decompression driver under fuzzing: arbitrary bytes as a stream, split
// into calls of random sizes.  The first input byte seeds the split; the rest
// is the stream.  Every call gets input and output buffers of exactly its
// sizes, so a read or write past them is caught.  Traps when a call claims
// more than it was given, when a call makes no progress although it asks
// for more, or when the output grows beyond the header's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cs/cslib.h"

namespace fuzzcs {

constexpr int MAX_CALLS = 1 << 20;
constexpr std::uint32_t SMALL_STEP = 64;    // most calls are this small or less
constexpr std::uint32_t LARGE_STEP = 70000; // the others up to this (past a 16 KiB window)
constexpr int KEEP_ALGORITHM = -1;

inline int Handle() {
    static int handle = [] {
        int h = 0;
        return CsRGetHandle(&h) == 0 ? h : -1;
    }();
    return handle;
}

inline std::uint32_t Step(std::mt19937 &gen) {
    std::uint32_t limit = gen() % 4 == 0 ? LARGE_STEP : SMALL_STEP;
    return 1 + gen() % limit;
}

inline void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// Decodes data[1..] with header byte 4 set to algoByte (unless it is
// KEEP_ALGORITHM), in calls of random sizes seeded by data[0].
inline void DecodeInSteps(const std::uint8_t *data, std::size_t size, int algoByte) {
    if (size < 1 || Handle() < 0) {
        return;
    }
    std::mt19937 gen(data[0]);
    std::vector<std::uint8_t> stream(data + 1, data + size);
    const std::size_t len = stream.size();
    if (algoByte != KEEP_ALGORITHM && len > 4) {
        stream[4] = static_cast<std::uint8_t>(algoByte);
    }
    const int declared = len >= CS_HEAD_SIZE ? CsRGetLen(stream.data()) : -1;
    std::size_t pos = 0;
    std::size_t produced = 0;
    int option = CS_OPT_NEW_STREAM;
    for (int call = 0; call < MAX_CALLS; ++call) {
        std::size_t inLen = std::min<std::size_t>(len - pos, Step(gen));
        if (option != 0) {
            inLen = std::min<std::size_t>(len, std::max<std::size_t>(inLen, CS_HEAD_SIZE));
        }
        const std::uint32_t outLen = Step(gen);
        std::vector<std::uint8_t> in(stream.begin() + static_cast<long>(pos),
                                     stream.begin() + static_cast<long>(pos + inLen));
        std::vector<std::uint8_t> out(outLen);
        int read = -1;
        int written = -1;
        int rc = CsRDecompress(Handle(), in.data(), static_cast<int>(inLen), out.data(), static_cast<int>(outLen),
                               option, &read, &written);
        const bool started = option != 0;
        option = 0;
        Check(read >= 0 && static_cast<std::size_t>(read) <= inLen);
        Check(written >= 0 && static_cast<std::uint32_t>(written) <= outLen);
        pos += static_cast<std::size_t>(read);
        produced += static_cast<std::size_t>(written);
        if (rc < 0 || rc == CS_RC_END_OF_STREAM) {
            break;
        }
        Check(declared >= 0 && produced <= static_cast<std::size_t>(declared));
        Check(rc == CS_RC_OUTPUT_FULL || rc == CS_RC_NEED_INPUT || rc == CS_RC_CONTINUE);
        if (rc == CS_RC_OUTPUT_FULL) {
            // A framed start reads the header alone and may say so with 2.
            Check(written > 0 || started);
        } else if (pos == len) {
            break;
        } else {
            Check(read > 0);
        }
    }
    Check(declared < 0 || produced <= static_cast<std::size_t>(declared));
}

} // namespace fuzzcs

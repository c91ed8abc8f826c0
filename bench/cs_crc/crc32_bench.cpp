// CRC-32 throughput over 256 MiB of random data fed in pieces of 64 KiB
// (the archive's block size) and of 1 KiB: the table kernel, the folding
// kernel (where the processor has it), the run-time choice, and zlib's
// crc32.  Every kernel's result is checked against zlib's.
//
// Usage: cs_crc_bench [rounds]   (best of the rounds is reported; default 5)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "cs/cscrc32.h"

namespace {

constexpr std::size_t BUFFER = 16u << 20;
constexpr int PASSES = 16; // BUFFER * PASSES bytes per round

using Kernel = std::uint32_t (*)(std::uint32_t, const unsigned char *, std::uint32_t);

std::uint32_t Zlib(std::uint32_t crc, const unsigned char *buf, std::uint32_t len) {
    return ~static_cast<std::uint32_t>(crc32(~crc, buf, len));
}

// Best seconds over the rounds; the register over the buffer in *crc.
double Time(Kernel fn, const std::vector<unsigned char> &data, std::uint32_t piece, int rounds, std::uint32_t *crc) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (int p = 0; p < PASSES; ++p) {
            std::uint32_t c = CRC32_INIT;
            for (std::size_t pos = 0; pos < data.size(); pos += piece) {
                c = fn(c, data.data() + pos, piece);
            }
            *crc = c;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<unsigned char> data(BUFFER);
    std::mt19937 rng(1);
    for (auto &b : data) {
        b = static_cast<unsigned char>(rng());
    }
    struct Entry {
        const char *name;
        Kernel fn;
        bool runs;
    };
    const Entry kernels[] = {{"zlib crc32", Zlib, true},
                             {"table kernel", CRC32BufTable, true},
                             {"folding kernel", CRC32BufFold, CRC32FoldSupported()},
                             {"CRC32Buf", CRC32Buf, true}};
    const double gb = static_cast<double>(BUFFER) * PASSES / 1e9;
    int status = 0;
    for (std::uint32_t piece : {65536u, 1024u}) {
        std::printf("pieces of %u bytes:\n", piece);
        std::uint32_t expected = 0;
        const double zlibSeconds = Time(Zlib, data, piece, rounds, &expected);
        for (const Entry &k : kernels) {
            if (!k.runs) {
                std::printf("  %-15s  not on this processor\n", k.name);
                continue;
            }
            std::uint32_t crc = 0;
            const double s = k.fn == Zlib ? zlibSeconds : Time(k.fn, data, piece, rounds, &crc);
            if (k.fn != Zlib && crc != expected) {
                std::printf("  %-15s  WRONG RESULT\n", k.name);
                status = 1;
                continue;
            }
            std::printf("  %-15s %7.2f GB/s  (%.2f of zlib's time)\n", k.name, gb / s, s / zlibSeconds);
        }
    }
    return status;
}

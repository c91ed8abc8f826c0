// Decodes a mixed corpus (source text, binaries, random data; at least
// 64 MiB), compressed in 64 KiB pieces by our LZH compressor at level 2,
// with our decoder and with zlib's raw inflate over the very same bits (the
// header and the prefix bits skipped), and prints the throughput of each
// and their ratio.  Every decoded piece is checked against the original.
//
// Usage: cs_decode_bench [rounds]   (best of the rounds is reported; default 5)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "cs/cslib.h"

namespace {

using bench::Bytes;
namespace fs = std::filesystem;

constexpr std::size_t PIECE = 64 * 1024;
constexpr std::size_t MIB = 1u << 20;
constexpr std::size_t FILE_CAP = 4 * MIB; // no single file dominates a kind
constexpr int LEVEL = 2;
constexpr int PREFIX_COUNT_BITS = 2;

Bytes Compress(int handle, const unsigned char *data, int len) {
    Bytes out(PIECE + PIECE / 8 + 4096);
    int read = 0;
    int written = 0;
    int rc = CsRCompress(handle, len, data, len, out.data(), static_cast<int>(out.size()),
                         CS_OPT_NEW_STREAM | CS_OPT_LZH | (LEVEL << CS_OPT_LEVEL_SHIFT), &read, &written);
    if (rc != CS_RC_END_OF_STREAM) {
        std::fprintf(stderr, "compression failed: %d\n", rc);
        std::exit(1);
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Decodes every piece into out; false when one differs from the corpus.
bool DecodeOurs(int handle, const std::vector<Bytes> &streams, const Bytes &corpus, Bytes &out, bool check) {
    std::size_t pos = 0;
    for (const Bytes &s : streams) {
        int read = 0;
        int written = 0;
        int rc = CsRDecompress(handle, s.data(), static_cast<int>(s.size()), out.data(), PIECE, CS_OPT_NEW_STREAM,
                               &read, &written);
        if (rc != CS_RC_END_OF_STREAM ||
            (check && std::memcmp(out.data(), corpus.data() + pos, static_cast<std::size_t>(written)) != 0)) {
            return false;
        }
        pos += static_cast<std::size_t>(written);
    }
    return pos == corpus.size();
}

// zlib inflates the bits after the header and the prefix: the rest of the
// prefix's byte goes in as primed bits.
bool DecodeZlib(z_stream &z, const std::vector<Bytes> &streams, const Bytes &corpus, Bytes &out, bool check) {
    std::size_t pos = 0;
    for (const Bytes &s : streams) {
        inflateReset(&z);
        const unsigned first = s[CS_HEAD_SIZE];
        const int skip = PREFIX_COUNT_BITS + static_cast<int>(first & 3);
        inflatePrime(&z, 8 - skip, static_cast<int>(first >> skip));
        z.next_in = const_cast<unsigned char *>(s.data() + CS_HEAD_SIZE + 1);
        z.avail_in = static_cast<uInt>(s.size() - CS_HEAD_SIZE - 1);
        z.next_out = out.data();
        z.avail_out = PIECE;
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
            return false;
        }
        const std::size_t written = PIECE - z.avail_out;
        if (check && std::memcmp(out.data(), corpus.data() + pos, written) != 0) {
            return false;
        }
        pos += written;
    }
    return pos == corpus.size();
}

template <class Fn> double BestSeconds(int rounds, Fn fn) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        if (!fn(r == 0)) {
            std::fprintf(stderr, "decoding failed\n");
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const Bytes corpus = bench::BuildMixedCorpus().bytes;
    int handle = 0;
    if (CsRGetHandle(&handle) != 0) {
        return 1;
    }
    std::vector<Bytes> streams;
    std::size_t packed = 0;
    for (std::size_t pos = 0; pos < corpus.size(); pos += PIECE) {
        const int len = static_cast<int>(std::min(PIECE, corpus.size() - pos));
        streams.push_back(Compress(handle, corpus.data() + pos, len));
        packed += streams.back().size();
    }
    Bytes out(PIECE);
    z_stream z{};
    inflateInit2(&z, -15);
    const double ours =
        BestSeconds(rounds, [&](bool check) { return DecodeOurs(handle, streams, corpus, out, check); });
    const double zlib = BestSeconds(rounds, [&](bool check) { return DecodeZlib(z, streams, corpus, out, check); });
    inflateEnd(&z);
    const double mb = static_cast<double>(corpus.size()) / 1e6;
    std::printf("corpus %.1f MB in %zu pieces of 64 KiB, compressed to %.1f MB (level %d)\n", mb, streams.size(),
                static_cast<double>(packed) / 1e6, LEVEL);
    std::printf("LZH decoder   %8.1f MB/s\n", mb / ours);
    std::printf("zlib inflate  %8.1f MB/s\n", mb / zlib);
    std::printf("ratio (ours / zlib) %.2f\n", zlib / ours);
    CsRCloseHandle(handle);
    return 0;
}

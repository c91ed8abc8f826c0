// Compresses a mixed corpus (source text, binaries, random data; at least
// 64 MiB) in 64 KiB pieces at level 2 with our LZH compressor and with
// zlib's raw deflate at its nearest settings (window bits 14, level 4, whose
// lazy matching and chain of 16 are closest), and prints the throughput and
// compressed size of each and their ratios.
//
// Usage: cs_compr_bench [rounds]   (best of the rounds is reported; default 3)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

constexpr std::size_t PIECE = 64 * 1024;
constexpr int ZLIB_LEVEL = 4;
// The minus sign asks zlib for raw deflate without header or trailer; the window itself is 2^14 =
// 16 KiB.
constexpr int ZLIB_WINDOW_BITS = -14;
constexpr int ZLIB_MEM_LEVEL = 8;

struct Result {
    // Starts far above a real time, so that the first round's result wins the std::min in main.
    double seconds = 1e30;
    std::size_t bytes = 0;
};

Result CompressOurs(const Bytes &corpus, int handle) {
    // One buffer serves all pieces and is overwritten each time, since only the sizes are kept. It
    // is larger than a piece because data that does not compress can grow.
    Bytes out(2 * PIECE + 1024);
    Result r;
    r.bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t off = 0; off < corpus.size(); off += PIECE) {
        int len = static_cast<int>(std::min(PIECE, corpus.size() - off));
        int read = 0;
        int written = 0;
        int rc = CsRCompress(handle, len, corpus.data() + off, len, out.data(), static_cast<int>(out.size()),
                             CS_OPT_ARCHIVE_BLOCK, &read, &written);
        // Each piece must be finished by its single call; with another code the size added below
        // would not stand for the whole piece.
        if (rc != CS_RC_END_OF_STREAM) {
            std::fprintf(stderr, "compression failed: %d\n", rc);
            std::exit(1);
        }
        r.bytes += static_cast<std::size_t>(written);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

Result CompressZlib(const Bytes &corpus) {
    z_stream z{};
    if (deflateInit2(&z, ZLIB_LEVEL, Z_DEFLATED, ZLIB_WINDOW_BITS, ZLIB_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::exit(1);
    }
    // The bound is asked for after deflateInit2 because it depends on the stream's settings. With
    // this much room one Z_FINISH call can take a full piece to its end.
    Bytes out(deflateBound(&z, PIECE));
    Result r;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t off = 0; off < corpus.size(); off += PIECE) {
        // Starts a new stream without allocating again, and drops the history, so that no piece
        // can refer back to the one before it.
        deflateReset(&z);
        z.next_in = const_cast<unsigned char *>(corpus.data() + off);
        z.avail_in = static_cast<uInt>(std::min(PIECE, corpus.size() - off));
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
            std::exit(1);
        }
        // avail_out is the room left over, so the difference is what this piece took.
        r.bytes += out.size() - z.avail_out;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    deflateEnd(&z);
    return r;
}

} // namespace

int main(int argc, char **argv) {
    // atoi gives 0 for text that is not a number, and the max turns that into one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bench::Corpus mixed = bench::BuildMixedCorpus();
    const Bytes &corpus = mixed.bytes;
    const std::size_t textBytes = mixed.textBytes;
    const std::size_t binaryBytes = mixed.binaryBytes;
    // Megabytes here are 10^6 bytes, so 64 MiB shows as 67.1 MB.
    const double mb = static_cast<double>(corpus.size()) / 1e6;
    std::printf("corpus: %.1f MB (text %.1f, binaries %.1f, random %.1f), pieces of %zu bytes\n", mb, textBytes / 1e6,
                binaryBytes / 1e6, (corpus.size() - textBytes - binaryBytes) / 1e6, PIECE);

    int handle = 0;
    if (CsRGetHandle(&handle) != 0) {
        return 1;
    }
    Result ours;
    Result zlib;
    for (int i = 0; i < rounds; ++i) {
        Result o = CompressOurs(corpus, handle);
        Result z = CompressZlib(corpus);
        // Only the time is a best value; the size is taken from the latest round, as each round
        // compresses the same corpus.
        ours = {std::min(ours.seconds, o.seconds), o.bytes};
        zlib = {std::min(zlib.seconds, z.seconds), z.bytes};
    }
    CsRCloseHandle(handle);

    std::printf("%-28s %10s %14s %8s\n", "", "MB/s", "compressed", "ratio");
    std::printf("%-28s %10.1f %14zu %8.4f\n", "ours (LZH level 2)", mb / ours.seconds, ours.bytes,
                static_cast<double>(ours.bytes) / corpus.size());
    std::printf("%-28s %10.1f %14zu %8.4f\n", "zlib (raw, wbits 14, lvl 4)", mb / zlib.seconds, zlib.bytes,
                static_cast<double>(zlib.bytes) / corpus.size());
    // The bytes are the same for both, so the throughput ratio is the inverse ratio of the times:
    // 2 s for zlib against 1 s for ours gives 2.000. A size ratio below 1 means that our output is
    // smaller.
    std::printf("throughput ours/zlib: %.3f   size ours/zlib: %.4f\n", zlib.seconds / ours.seconds,
                static_cast<double>(ours.bytes) / zlib.bytes);
    return 0;
}

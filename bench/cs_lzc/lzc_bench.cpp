// Compresses the mixed corpus of the compression benchmarks (64 MiB) as one
// LZC stream with our compressor and with `compress -b 13` (ncompress), and
// decompresses each side's stream with its own decoder (`uncompress` run as
// `compress -d`), in the same run.  Prints throughput over the original
// bytes, the compressed sizes and the ratios; checks that each side's stream
// decodes to the corpus and that ncompress decodes ours.
//
// Times are processor times (user and system), so that a busy machine
// does not blur them.  Our side streams in 64 KiB calls from memory;
// ncompress reads and writes files in a scratch directory (the page cache
// holds them; the shell that starts it counts too, a few milliseconds).
// Usage: cs_lzc_bench [rounds]   (best of the rounds; default 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "corpus.h"
#include "cs/cslib.h"

namespace {

using bench::Bytes;
namespace fs = std::filesystem;

constexpr int STEP = 64 * 1024;
constexpr int LZC_PREFIX = 5; // our header bytes before the .Z layout

// Processor time (user and system) of this process, and of its finished
// children: the figures hold on a busy machine too.
double CpuSelf() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double CpuChildren() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Compresses into `stream` (sized beforehand, so that no allocation or
// first touch of memory is timed) in calls of 64 KiB in and out; returns
// the stream's size.
std::size_t CompressOurs(int handle, const Bytes &data, Bytes &stream) {
    const int total = static_cast<int>(data.size());
    int pos = 0;
    std::size_t size = 0;
    int option = CS_OPT_NEW_STREAM | CS_OPT_LZC;
    for (;;) {
        int read = 0;
        int written = 0;
        int room = static_cast<int>(std::min<std::size_t>(STEP, stream.size() - size));
        int rc = CsRCompress(handle, total, data.data() + pos, std::min(STEP, total - pos), stream.data() + size, room,
                             option, &read, &written);
        option = 0;
        pos += read;
        size += static_cast<std::size_t>(written);
        if (rc == CS_RC_END_OF_STREAM) {
            return size;
        }
        if (rc < 0 || (rc == CS_RC_OUTPUT_FULL && size == stream.size())) {
            std::fprintf(stderr, "compress: %d\n", rc);
            std::exit(1);
        }
    }
}

// Decompresses into `data` (sized beforehand) in calls of 64 KiB.
void DecompressOurs(int handle, const unsigned char *stream, std::size_t size, Bytes &data) {
    const int total = static_cast<int>(size);
    int pos = 0;
    std::size_t produced = 0;
    int option = CS_OPT_NEW_STREAM;
    for (;;) {
        int read = 0;
        int written = 0;
        int room = static_cast<int>(std::min<std::size_t>(STEP, data.size() - produced));
        int rc = CsRDecompress(handle, stream + pos, std::min(STEP, total - pos), data.data() + produced, room, option,
                               &read, &written);
        option = 0;
        pos += read;
        produced += static_cast<std::size_t>(written);
        if (rc == CS_RC_END_OF_STREAM) {
            return;
        }
        if (rc < 0 || (rc == CS_RC_NEED_INPUT && pos == total)) {
            std::fprintf(stderr, "decompress: %d\n", rc);
            std::exit(1);
        }
    }
}

void WriteFile(const fs::path &path, const unsigned char *p, std::size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(p), static_cast<std::streamsize>(n));
}

Bytes ReadFile(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Processor time of a shell command (the shell's own share included);
// exits when it fails.
double TimeShell(const std::string &command) {
    double t0 = CpuChildren();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return CpuChildren() - t0;
}

void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bench::Corpus corpus = bench::BuildMixedCorpus();
    const Bytes &data = corpus.bytes;
    const fs::path dir = fs::temp_directory_path() / ("cs_lzc_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = "'" + dir.string() + "'";
    WriteFile(dir / "corpus", data.data(), data.size());

    int handle = 0;
    if (CsRGetHandle(&handle) != 0) {
        return 1;
    }
    double oursC = 1e30, oursD = 1e30, theirsC = 1e30, theirsD = 1e30;
    Bytes stream(data.size() + data.size() / 2 + 1024, 0);
    Bytes back(data.size(), 0);
    std::size_t size = 0;
    for (int r = 0; r < rounds; ++r) {
        double t0 = CpuSelf();
        size = CompressOurs(handle, data, stream);
        oursC = std::min(oursC, CpuSelf() - t0);
        t0 = CpuSelf();
        DecompressOurs(handle, stream.data(), size, back);
        oursD = std::min(oursD, CpuSelf() - t0);
        Check(back == data, "our round trip");
        theirsC = std::min(theirsC, TimeShell("compress -c -b 13 < " + d + "/corpus > " + d + "/corpus.Z"));
        theirsD = std::min(theirsD, TimeShell("compress -dc < " + d + "/corpus.Z > " + d + "/back"));
        Check(ReadFile(dir / "back") == data, "ncompress round trip");
    }
    WriteFile(dir / "ours.Z", stream.data() + LZC_PREFIX, size - LZC_PREFIX);
    TimeShell("compress -dc < " + d + "/ours.Z > " + d + "/ours.out");
    Check(ReadFile(dir / "ours.out") == data, "ncompress decoding our stream");
    const std::size_t theirSize = fs::file_size(dir / "corpus.Z");
    fs::remove_all(dir);

    const double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("corpus: %.1f MB (text %.1f, binaries %.1f, random %.1f), one stream\n", mb,
                static_cast<double>(corpus.textBytes) / 1e6, static_cast<double>(corpus.binaryBytes) / 1e6,
                static_cast<double>(data.size() - corpus.textBytes - corpus.binaryBytes) / 1e6);
    std::printf("%-28s %12s %12s %14s\n", "", "compr MB/s", "decomp MB/s", "compressed");
    std::printf("%-28s %12.1f %12.1f %14zu\n", "ours (LZC)", mb / oursC, mb / oursD, size);
    std::printf("%-28s %12.1f %12.1f %14zu\n", "ncompress (-b 13)", mb / theirsC, mb / theirsD, theirSize);
    std::printf("ours/ncompress: compress %.3f  decompress %.3f  size %.4f\n", theirsC / oursC, theirsD / oursD,
                static_cast<double>(size) / static_cast<double>(theirSize));
    return 0;
}

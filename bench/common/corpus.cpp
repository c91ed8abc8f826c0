/*
 * Fills one byte vector in a fixed order: header text, libraries, programs, then pseudo-random
 * bytes until 64 MiB is reached. Append adds one kind at a time, and BuildMixedCorpus reads the
 * vector's size between the calls to learn how much each kind gave. That makes the order of the
 * calls matter: textBytes and binaryBytes are differences of sizes, not counts kept by Append.
 */
#include "corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace bench {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kTextBytes = 28 * kMiB;
constexpr std::size_t kBinaryBytes = 28 * kMiB;
constexpr std::size_t kCorpusBytes = 64 * kMiB;
constexpr std::size_t kFileCap = 4 * kMiB; // no single file dominates a kind

// One kind of data: files below a folder whose names pass a test.
struct Source {
    const char *dir;
    bool (*keep)(const fs::path &);
    std::size_t bytes;
};

bool IsSource(const fs::path &p) {
    const std::string e = p.extension().string();
    // Standard C++ headers such as vector have no extension, hence the empty case.
    return e == ".h" || e == ".hpp" || e == ".hh" || e == ".c" || e == ".cc" || e.empty();
}

bool IsLibrary(const fs::path &p) {
    // A versioned name such as libz.so.1 has the extension ".1", so it is found by the ".so."
    // inside it.
    return p.extension() == ".so" || p.string().find(".so.") != std::string::npos || p.extension() == ".a";
}

bool Any(const fs::path &) { return true; }

// Appends regular files of the source until its share is in.
void Append(const Source &src, Bytes &corpus) {
    const std::size_t goal = corpus.size() + src.bytes;
    std::error_code ec;
    fs::recursive_directory_iterator it(src.dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator() && corpus.size() < goal; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec) || !src.keep(it->path()))
            continue;
        std::ifstream f(it->path(), std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The smallest of file size, cap and room left wins: with 1 MiB left, a 10 MiB file gives
        // 1 MiB.
        data.resize(std::min({data.size(), kFileCap, goal - corpus.size()}));
        corpus.insert(corpus.end(), data.begin(), data.end());
    }
}

} // namespace

Corpus BuildMixedCorpus() {
    Corpus corpus;
    Append({"/usr/include", IsSource, kTextBytes}, corpus.bytes);
    corpus.textBytes = corpus.bytes.size();
    Append({"/usr/lib/x86_64-linux-gnu", IsLibrary, kBinaryBytes / 2}, corpus.bytes);
    Append({"/usr/bin", Any, kBinaryBytes / 2}, corpus.bytes);
    corpus.binaryBytes = corpus.bytes.size() - corpus.textBytes;
    std::mt19937 gen(1);
    while (corpus.bytes.size() < kCorpusBytes)
        corpus.bytes.push_back(static_cast<unsigned char>(gen()));
    return corpus;
}

} // namespace bench

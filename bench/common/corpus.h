// The mixed corpus of the compression benchmarks: source text from
// /usr/include, binaries from /usr/lib and /usr/bin, and random bytes, 64 MiB
// in all (whatever /usr lacks is made up with random bytes).  The same
// machine gives the same corpus on every run.
#pragma once
#include <cstddef>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

struct Corpus {
    Bytes bytes;
    std::size_t textBytes = 0;
    std::size_t binaryBytes = 0; // the rest is random
};

Corpus BuildMixedCorpus();

} // namespace bench

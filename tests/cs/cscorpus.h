// Test data and stream helpers shared by the compression tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cs/cslib.h"

namespace cstest {

using Bytes = std::vector<unsigned char>;

// The option word of LZH compression at level (1 to 9).
constexpr int LzhOption(int level) { return CS_OPT_LZH | (level << CS_OPT_LEVEL_SHIFT); }

// Reproducible random bytes.
Bytes RandomBytes(std::size_t n, std::uint32_t seed);
// Word-like text of about n bytes with lines; many short, near matches.
Bytes Text(std::size_t n);
// Runs of one byte value, each exactly 258 bytes (the longest match).
Bytes Runs258(std::size_t runs);
// A random block repeated with small gaps, so that the repeats stand at
// distances just below, at and above the farthest the compressor searches.
Bytes FarMatches();

struct CorpusEntry {
    std::string name;
    Bytes data;
};
// The corpus of the round-trip checks.
const std::vector<CorpusEntry> &Corpus();

struct CompressResult {
    int rc = 0;   // last result of the driver
    Bytes stream; // all bytes written
    int calls = 0;
};

// Compresses data on a handle with the option (bit 0 is added for the first
// call), offering at most inStep input and outStep output bytes per call
// (the first call at least the 8 header bytes),
// until the driver returns 1 or something other than 2, 3 and 0.
CompressResult CompressOnHandle(int handle, const Bytes &data, int option, int inStep, int outStep);

// Success when the stream, decoded by zlib's raw inflate after the header
// and the 2 to 5 prefix bits are skipped, gives exactly data, and ends with
// one 0x00 byte after the final block.
::testing::AssertionResult InflatesTo(const Bytes &stream, const Bytes &data);

} // namespace cstest

// Feeds arbitrary bytes to the decompression driver as they are: LZH
// streams above all, and whatever algorithm and framing their header names.
#include "decode_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzcs::DecodeInSteps(data, size, fuzzcs::KEEP_ALGORITHM);
    return 0;
}

// Feeds arbitrary bytes to the LZC decoder through the decompression driver:
// header byte 4 is set to LZC, framed when the seed byte is odd.
#include "decode_harness.h"

namespace {

constexpr int LZC = 0x11;
constexpr int LZC_FRAMED = 0x19;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 0) {
        fuzzcs::DecodeInSteps(data, size, (data[0] & 1) != 0 ? LZC_FRAMED : LZC);
    }
    return 0;
}

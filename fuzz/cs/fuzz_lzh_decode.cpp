// Feeds arbitrary bytes to the LZH decoder through the decompression driver,
// split into calls of random sizes.  The first byte seeds the split; the
// rest is the stream.  Every call gets input and output buffers of exactly
// its sizes, so a read or write past them is caught.  Traps when a call
// claims more than it was given, when a call makes no progress although it
// asks for more, or when the output grows beyond the header's length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cs/cslib.h"

namespace {

constexpr int MAX_CALLS = 1 << 20;
constexpr std::uint32_t SMALL_STEP = 64;       // most calls are this small or less
constexpr std::uint32_t LARGE_STEP = 70000;    // the others up to this (past a 16 KiB window)

int Handle()
{
    static int handle = [] {
        int h = 0;
        return CsRGetHandle(&h) == 0 ? h : -1;
    }();
    return handle;
}

std::uint32_t Step(std::mt19937 &gen)
{
    std::uint32_t limit = gen() % 4 == 0 ? LARGE_STEP : SMALL_STEP;
    return 1 + gen() % limit;
}

void Check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || Handle() < 0) {
        return 0;
    }
    std::mt19937 gen(data[0]);
    const std::uint8_t *stream = data + 1;
    const std::size_t len = size - 1;
    const int declared = len >= CS_HEAD_SIZE ? CsRGetLen(stream) : -1;
    std::size_t pos = 0;
    std::size_t produced = 0;
    int option = CS_OPT_NEW_STREAM;
    for (int call = 0; call < MAX_CALLS; ++call) {
        std::size_t inLen = std::min<std::size_t>(len - pos, Step(gen));
        if (option != 0) {
            inLen = std::min<std::size_t>(len, std::max<std::size_t>(inLen, CS_HEAD_SIZE));
        }
        const std::uint32_t outLen = Step(gen);
        std::vector<std::uint8_t> in(stream + pos, stream + pos + inLen);
        std::vector<std::uint8_t> out(outLen);
        int read = -1;
        int written = -1;
        int rc = CsRDecompress(Handle(), in.data(), static_cast<int>(inLen), out.data(),
                               static_cast<int>(outLen), option, &read, &written);
        option = 0;
        Check(read >= 0 && static_cast<std::size_t>(read) <= inLen);
        Check(written >= 0 && static_cast<std::uint32_t>(written) <= outLen);
        pos += static_cast<std::size_t>(read);
        produced += static_cast<std::size_t>(written);
        if (rc < 0 || rc == CS_RC_END_OF_STREAM) {
            break;
        }
        Check(declared >= 0 && produced <= static_cast<std::size_t>(declared));
        Check(rc == CS_RC_OUTPUT_FULL || rc == CS_RC_NEED_INPUT);
        if (rc == CS_RC_OUTPUT_FULL) {
            Check(written > 0);
        } else if (pos == len) {
            break;
        } else {
            Check(read > 0);
        }
    }
    Check(declared < 0 || produced <= static_cast<std::size_t>(declared));
    return 0;
}

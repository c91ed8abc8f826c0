// Shared by the converter fuzz targets: the abort that reports a broken
// invariant, and one engine call over input and output buffers of exactly
// their size (a read or write beyond them stops the sanitizer) whose
// positions must stay inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rscp/rscpc.h"

namespace rscpfuzz {

inline void Check(bool ok) {
    if (!ok)
        std::abort();
}

inline void ConvertExact(rscpCObj_t *object, const uint8_t *input, size_t length, size_t room) {
    std::vector<unsigned char> in(input, input + length);
    std::vector<unsigned char> out(room);
    unsigned char *outPosition = out.data();
    const unsigned char *inPosition = in.data();
    rscpCConvert(object, &outPosition, out.data() + room, &inPosition, in.data() + in.size());
    Check(outPosition >= out.data() && outPosition <= out.data() + room);
    Check(inPosition >= in.data() && inPosition <= in.data() + in.size());
}

} // namespace rscpfuzz

// Arbitrary bytes through rscpCConvert with the converters beyond the main
// road: the Unicode forms and swaps, the East Asian multi-byte pages,
// Shift-JIS and Chinese and Korean pages to JIS, ISO-2022-JP both ways (one
// object stops restartable, so its shift state carries over between
// inputs), GB18030 both ways, and objects whose families are set by hand
// for EUC and GOF output and for mbget_tab over GOF, UTF-16 and Shift-JIS
// input, families the built-in data have no tables of.  Byte 0 picks the
// converter, byte 1 the output room, the rest is the input.  Input and
// output sit in buffers of exactly their size, so a read or write beyond
// them stops the sanitizer; both positions stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rscp/rscp.h"
#include "engine_fuzz.h"
#include "rscp/rscpc.h"

namespace {

using rscpfuzz::Check;
using rscpfuzz::ConvertExact;

// A converter: its pair, how it ends a broken character, and for the
// families set by hand the method and the families (method 0: as
// activated).
struct Pair {
    const char *in, *out;
    uint32_t broken;
    uint32_t method, inMajor, outMajor, languDep;
};

const Pair kPairs[] = {
    {"4110", "4102", 0, 0, 0, 0, 0},    {"4102", "4110", 1, 0, 0, 0, 0},   {"4103", "4102", 0, 0, 0, 0, 0},
    {"4104", "4110", 1, 0, 0, 0, 0},    {"4110", "4105", 1, 0, 0, 0, 0},   {"8000", "8200", 1, 0, 0, 0, 0},
    {"8200", "8000", 0, 0, 0, 0, 0},    {"8200", "4110", 2, 0, 0, 0, 0},   {"4110", "8200", 1, 0, 0, 0, 0},
    {"8300", "8200", 1, 0, 0, 0, 0},    {"6250", "8200", 1, 0, 0, 0, 0},   {"8401", "4110", 1, 0, 0, 0, 0},
    {"4110", "8401", 1, 0, 0, 0, 0},    {"8500", "4110", 0, 0, 0, 0, 0},   {"8000", "8200", 1, 6, 1, 20, 1},
    {"8000", "8200", 0, 6, 3, 1, 3},    {"8000", "8200", 1, 6, 39, 21, 6}, {"8000", "8200", 1, 6, 20, 20, 20},
    {"1100", "4110", 1, 8, 20, 12, 20}, {"1100", "4110", 0, 8, 21, 3, 21}, {"1100", "4110", 1, 8, 13, 12, 13},
    {"1100", "4110", 1, 8, 3, 12, 3},
};
constexpr unsigned kPairCount = sizeof kPairs / sizeof kPairs[0];

rscpCObj_t *Converter(unsigned pair) {
    static rscpCObj_t objects[kPairCount];
    static bool active[kPairCount];
    if (!active[pair]) {
        const Pair &p = kPairs[pair];
        rscpCodePage_t in, out;
        std::memcpy(in, p.in, 4);
        std::memcpy(out, p.out, 4);
        rscpCObj_t &o = objects[pair];
        rscpCInit(&o, &in, &out, 1, p.broken, 0);
        rscpCSetCtrlCodeCv(&o, 1);
        Check(rscpCActivate(&o) == 0);
        if (p.method != 0) {
            o.method = p.method;
            o.in_major = p.inMajor;
            o.out_major = p.outMajor;
            o.langu_dep_in_major = p.languDep;
        }
        active[pair] = true;
    }
    return &objects[pair];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool initialised = rscpi_init(~0u) == 0;
    Check(initialised);
    if (size < 2)
        return 0;
    ConvertExact(Converter(data[0] % kPairCount), data + 2, size - 2, data[1]);
    return 0;
}

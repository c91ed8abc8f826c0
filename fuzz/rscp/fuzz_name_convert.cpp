// Arbitrary bytes as an entry name: from UTF-8 in place through
// Utf8sToUcsOverlap (in the archive reader's 4,352-byte buffer) and back
// through UcsToUtf8s, and through rscpCConvert for a pair of code pages
// chosen by byte 0, with the output room from byte 1.  Byte 2 then chooses
// one of the engine's wrappers (big-endian Unicode on both sides, the padded
// form, big-endian input, one character, base units), a pair with UTF-16 or
// UCS-2 on one side, and whether input and output start at odd addresses.  Input and output sit
// in buffers of exactly their size, so a read or write beyond them stops the
// sanitizer.  Positions stay inside their buffers; a converted name holds
// '/' or NUL only where the input had one; a name of the process code page
// comes back from UTF-8 unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rscp/rscp.h"
#include "engine_fuzz.h"
#include "rscp/rscpc.h"
#include "rscp/rscpcneu.h"
#include "rscp/rscpcone.h"

namespace {

constexpr int32_t kNameBuffer = 4352;

using rscpfuzz::Check;
using rscpfuzz::ConvertExact;

// The pairs of the main road and of UTF-16; the engine takes the first
// seven, the wrappers those from the fourth on.
const char *const kPairs[][2] = {{"1100", "4110"}, {"4110", "1100"}, {"4103", "1100"}, {"4102", "1100"},
                                 {"1100", "4103"}, {"8000", "4110"}, {"4104", "1100"}, {"4101", "4102"},
                                 {"4110", "4100"}, {"4102", "4103"}, {"8000", "4101"}};
constexpr unsigned kPairCount = sizeof kPairs / sizeof kPairs[0];
constexpr unsigned kEnginePairs = 7;
constexpr unsigned kWrapperFirst = 3;

rscpCObj_t *Converter(unsigned pair) {
    static rscpCObj_t objects[kPairCount];
    static bool active[kPairCount];
    if (!active[pair]) {
        rscpCodePage_t in, out;
        std::memcpy(in, kPairs[pair][0], 4);
        std::memcpy(out, kPairs[pair][1], 4);
        rscpCInit(&objects[pair], &in, &out, 1, 1, 0);
        rscpCSetCtrlCodeCv(&objects[pair], 1);
        Check(rscpCActivate(&objects[pair]) == 0);
        active[pair] = true;
    }
    return &objects[pair];
}

void ThroughTheEngine(const uint8_t *data, size_t size) {
    ConvertExact(Converter(data[0] % kEnginePairs), data + 2, size - 2, data[1]);
}

using Wrapper = rscpReturnCode_t(rscpCObj_t *, unsigned char **, const unsigned char *, const unsigned char **,
                                 const unsigned char *);
Wrapper *const kWrappers[] = {rscpCConvertNeutral, rscpCConvertNeutralA, rscpCConvertInNeutral, rscpCConvOneChar,
                              rscpCConvBaseChars};
constexpr unsigned kWrapperCount = sizeof kWrappers / sizeof kWrappers[0];

// Input and output in buffers that end where they end, each starting one
// byte in when its bit of byte 2 asks.
void ThroughTheWrappers(const uint8_t *data, size_t size) {
    const unsigned choice = data[2];
    const unsigned pair = kWrapperFirst + data[0] % (kPairCount - kWrapperFirst);
    const bool oddIn = (choice & 0x40) != 0;
    const bool oddOut = (choice & 0x80) != 0;
    const std::size_t length = size - 3;
    const std::size_t room = data[1];
    std::vector<unsigned char> in(data + 3 - oddIn, data + size);
    std::vector<unsigned char> out(room + oddOut);
    rscpCObj_t *object = Converter(pair);
    const uint32_t broken = object->broken;
    unsigned char *const outStart = out.data() + oddOut;
    const unsigned char *const inStart = in.data() + oddIn;
    unsigned char *outPosition = outStart;
    const unsigned char *inPosition = inStart;
    kWrappers[choice % kWrapperCount](object, &outPosition, outStart + room, &inPosition, inStart + length);
    Check(outPosition >= outStart && outPosition <= outStart + room);
    Check(inPosition >= inStart && inPosition <= inStart + length);
    Check(object->broken == broken);
}

bool Has(const char *text, std::size_t length, char c) { return std::memchr(text, c, length) != nullptr; }

void TheNameRoad(const uint8_t *data, size_t size) {
    if (size >= static_cast<std::size_t>(kNameBuffer))
        return;
    std::vector<char> buffer(kNameBuffer, '\0');
    std::memcpy(buffer.data(), data, size);
    const std::size_t inputLength = std::strlen(buffer.data());
    const bool slash = Has(buffer.data(), inputLength, '/');
    uint32_t n = 0;
    Utf8sToUcsOverlap(buffer.data(), kNameBuffer, &n, buffer.data());
    Check(n < static_cast<uint32_t>(kNameBuffer) && buffer[n] == '\0');
    Check(std::strlen(buffer.data()) == n);
    Check(slash || !Has(buffer.data(), n, '/'));

    // Back to UTF-8 and once more: the process code page's name returns.
    std::vector<char> utf8(3 * n + 1);
    uint32_t m = 0;
    Check(UcsToUtf8s(utf8.data(), static_cast<int32_t>(utf8.size()), &m, buffer.data()) == 0);
    std::vector<char> again(n + 1);
    uint32_t k = 0;
    Check(Utf8sToUcs(again.data(), static_cast<int32_t>(again.size()), &k, utf8.data()) == 0);
    Check(k == n && std::memcmp(again.data(), buffer.data(), n) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool initialised = rscpi_init(~0u) == 0;
    Check(initialised);
    TheNameRoad(data, size);
    if (size >= 2)
        ThroughTheEngine(data, size);
    if (size >= 3)
        ThroughTheWrappers(data, size);
    return 0;
}

// Runs the four Base64 and Base16 decoders on arbitrary text.  The first
// bytes choose the decoder, the variant (valid or not), the flags and the
// destination size; the rest is the text.  The destination is allocated at
// exactly its size, so a write past it is caught.  Traps on a result outside
// the codec's codes, an end position outside the text, an output length on
// failure, or a successful decode whose output, encoded and decoded again,
// does not come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "smf/hacodec.h"
#include "smf/hadigest.h"

namespace {

using DecodeFn = int32_t (*)(const char *, int64_t, uint32_t, uint32_t, uint8_t *, uint64_t, uint64_t *, const char **);

constexpr DecodeFn kDecoders[] = {haDecBase64SB, haDecBase64UC, haDecBase16SB, haDecBase16UC};
constexpr std::size_t kHeader = 4;

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// The text of bytes in the variant's alphabet, as its own encoder writes it.
std::vector<char> Reencode(uint32_t variant, const uint8_t *bytes, uint64_t n) {
    std::vector<char> text(2 * n + 8);
    uint64_t len = 0;
    if (variant >= HA_B16_B7) {
        len = haHexEncodeBlob(bytes, static_cast<uint32_t>(n), text.data(), 0);
    } else if (variant >= HA_B64_UC) {
        Check(haEncBase64UC(bytes, n, variant, 0, nullptr, text.data(), text.size(), &len) == HA_B64_OK);
    } else {
        Check(haEncBase64SB(bytes, n, variant, 0, nullptr, text.data(), text.size(), &len) == HA_B64_OK);
    }
    text.resize(len);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < kHeader) {
        return 0;
    }
    const DecodeFn decode = kDecoders[data[0] % 4];
    const uint32_t variant = data[1] % 11; // 0 and 10 are no variant
    const uint32_t flags = data[2] % 8;
    const char *src = reinterpret_cast<const char *>(data + kHeader);
    const std::size_t len = size - kHeader;
    // Destinations from none at all to more than any decode needs.
    const uint64_t dstSize = data[3] == 0xFF ? len : data[3] % 64;

    auto *dst = static_cast<uint8_t *>(std::malloc(dstSize == 0 ? 1 : dstSize));
    uint64_t outLen = 12345;
    const char *end = nullptr;
    const int32_t rc = decode(src, static_cast<int64_t>(len), variant, flags, dst, dstSize, &outLen, &end);
    Check(rc <= 0 && rc >= HA_B64_EINCOMPLETE);
    Check(end >= src && end <= src + len);
    Check(rc == HA_B64_OK ? outLen <= dstSize : outLen == 0);

    if (rc == HA_B64_OK) {
        const std::vector<char> text = Reencode(variant, dst, outLen);
        std::vector<uint8_t> again(outLen + 1);
        uint64_t againLen = 0;
        Check(decode(text.data(), static_cast<int64_t>(text.size()), variant, 0, again.data(), outLen, &againLen,
                     nullptr) == HA_B64_OK);
        Check(againLen == outLen && std::memcmp(again.data(), dst, outLen) == 0);
    }
    std::free(dst);
    return 0;
}

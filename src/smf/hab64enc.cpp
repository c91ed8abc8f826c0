// hab64enc.cpp - Base64 encoders with optional line breaking.
#include <cstring>

#include "smf/hacodec.h"

namespace {

// Turns bytes into Base64 text in a caller's buffer, optionally broken into lines. Both public
// encoders run CheckArguments, test the variant against those they accept and pass the matching
// alphabet to Encode. Encode compares the size from NeededSize with the buffer before it writes,
// so its loop needs no bounds checks.
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The size the output must have, or false when it does not fit 64 bits.
bool NeededSize(uint64_t srcLen, uint64_t lineLen, uint64_t lineEndLen, uint64_t *size) {
    // Rounds up by testing the remainder, since srcLen + 2 could overflow.
    const uint64_t groups = srcLen / 3 + (srcLen % 3 != 0 ? 1 : 0);
    uint64_t enc = 0;
    if (__builtin_mul_overflow(groups, 4, &enc)) {
        return false;
    }
    if (lineLen == 0) {
        *size = enc;
        return true;
    }
    // Reserves at least as many breaks as Encode writes. Ten bytes give 16 characters; with
    // lineLen 6 this counts 3 lines, but Encode breaks after 8 and 16 and writes only 2.
    const uint64_t lines = enc / lineLen + (enc % lineLen != 0 ? 1 : 0);
    uint64_t breaks = 0;
    return !__builtin_mul_overflow(lines, lineEndLen, &breaks) && !__builtin_add_overflow(enc, breaks, size);
}

int32_t Encode(const uint8_t *src, uint64_t srcLen, const char *alphabet, uint64_t lineLen, const char *lineEnd,
               char *dst, uint64_t dstSize, uint64_t *outLen) {
    if (lineLen != 0 && lineEnd == nullptr) {
        return HA_B64_EINPUT;
    }
    const uint64_t lineEndLen = lineLen != 0 ? std::strlen(lineEnd) : 0;
    uint64_t needed = 0;
    // A size overflow, a short buffer and a null dst all give the same code. A null dst passes
    // only when there is nothing to write.
    if (!NeededSize(srcLen, lineLen, lineEndLen, &needed) || needed > dstSize || (dst == nullptr && needed != 0)) {
        return HA_B64_ESPACE;
    }
    char *out = dst;
    uint64_t column = 0;
    for (uint64_t i = 0; i < srcLen; i += 3) {
        const uint64_t left = srcLen - i;
        // Missing bytes count as zero bits. The single byte 0x4D makes the group 0x4D0000, which
        // is written as "TQ==".
        const uint32_t group = static_cast<uint32_t>(src[i]) << 16 |
                               (left > 1 ? static_cast<uint32_t>(src[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<uint32_t>(src[i + 2]) : 0);
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[group >> 12 & 0x3F];
        out[2] = left > 1 ? alphabet[group >> 6 & 0x3F] : '=';
        out[3] = left > 2 ? alphabet[group & 0x3F] : '=';
        out += 4;
        column += 4;
        // The column grows in steps of 4 and can jump past lineLen, hence the comparison with >=.
        if (lineLen != 0 && column >= lineLen) {
            std::memcpy(out, lineEnd, lineEndLen);
            out += lineEndLen;
            column = 0;
        }
    }
    // Ends a last line that is not full. A full one already got its break in the loop and left
    // column at 0.
    if (lineLen != 0 && column != 0) {
        std::memcpy(out, lineEnd, lineEndLen);
        out += lineEndLen;
    }
    *outLen = static_cast<uint64_t>(out - dst);
    return HA_B64_OK;
}

// The checks both encoders make in this order before they look at the variant.
bool CheckArguments(const uint8_t *src, uint64_t srcLen, uint64_t *outLen, int32_t *rc) {
    if (outLen == nullptr) {
        *rc = HA_B64_EINPUT;
        return false;
    }
    *outLen = 0;
    // False tells the caller to return *rc at once, which may also be success: a null source of
    // length 0 yields HA_B64_OK before the variant is looked at.
    if (src == nullptr) {
        *rc = srcLen != 0 ? HA_B64_EINPUT : HA_B64_OK;
        return false;
    }
    return true;
}

} // namespace

int32_t haEncBase64SB(const uint8_t *src, uint64_t srcLen, uint32_t variant, uint64_t lineLen, const char *lineEnd,
                      char *dst, uint64_t dstSize, uint64_t *outLen) {
    int32_t rc = HA_B64_OK;
    if (!CheckArguments(src, srcLen, outLen, &rc)) {
        return rc;
    }
    if (variant < HA_B64_B7 || variant > HA_B64URL_UTF8) {
        return HA_B64_EVARIANT;
    }
    const char *alphabet = variant == HA_B64URL_B7 || variant == HA_B64URL_UTF8 ? kUrlSafe : kStandard;
    return Encode(src, srcLen, alphabet, lineLen, lineEnd, dst, dstSize, outLen);
}

int32_t haEncBase64UC(const uint8_t *src, uint64_t srcLen, uint32_t variant, uint64_t lineLen, const char *lineEnd,
                      char *dst, uint64_t dstSize, uint64_t *outLen) {
    int32_t rc = HA_B64_OK;
    if (!CheckArguments(src, srcLen, outLen, &rc)) {
        return rc;
    }
    if (variant != HA_B64_UC && variant != HA_B64URL_UC) {
        return HA_B64_EVARIANT;
    }
    return Encode(src, srcLen, variant == HA_B64URL_UC ? kUrlSafe : kStandard, lineLen, lineEnd, dst, dstSize, outLen);
}

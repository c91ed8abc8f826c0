// hadigest.cpp - the generic digest interface: one context, dispatched by the
// algorithm id to the per-algorithm functions, and the printable forms.
#include <cstring>

#include "smf/hacodec.h"
#include "smf/hadigest.h"

namespace {

// Carries one message through init, any number of updates, final and the printable forms, all
// within the caller's context. The algorithm field decides which member of the state union is
// live, so it must not change between haInit and haFinal. haFinal and the hex form derive the
// sizes afresh from that field, while the Base64 form takes digestSize as it stands. haHashAll
// chains the same steps and stops at the first result that is not 0.
constexpr int32_t HA_OK = 0;
constexpr int32_t HA_EPOINTER = 1;
constexpr int32_t HA_EALGORITHM = 4;
constexpr int32_t HA_EBASE64 = 6;

struct HaSizes {
    uint32_t blockSize;
    uint32_t digestSize;
};

// Block and digest size of an algorithm; false for no algorithm.
bool SizesOf(HaAlgId alg, HaSizes *sizes) {
    // An unknown id leaves *sizes untouched, so the caller has to test the result before using it.
    switch (alg) {
    case HA_MD5:
        *sizes = {64, 16};
        return true;
    case HA_SHA1:
        *sizes = {64, 20};
        return true;
    case HA_SHA256:
        *sizes = {64, 32};
        return true;
    case HA_SHA512:
        *sizes = {128, 64};
        return true;
    case HA_SHA384:
        *sizes = {128, 48};
        return true;
    case HA_CRC32:
        *sizes = {4, 4};
        return true;
    default:
        return false;
    }
}

// Sets the sizes from the context's algorithm; false when it has none.
bool SetSizes(HaContextType *ctx) {
    HaSizes sizes{};
    // Both size fields stay as they were when the id is unknown, because they are assigned only
    // after the lookup succeeds.
    if (!SizesOf(ctx->algorithm, &sizes)) {
        return false;
    }
    ctx->blockSize = sizes.blockSize;
    ctx->digestSize = sizes.digestSize;
    return true;
}

} // namespace

int32_t haInit(HaContextType *ctx, HaAlgId alg) {
    if (ctx == nullptr) {
        return HA_EPOINTER;
    }
    // The whole context is cleared, not just the live union member, so digest, hex and Base64 text
    // of an earlier run are gone as well.
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->algorithm = alg;
    if (!SetSizes(ctx)) {
        // With the id back at 0, a later haUpdate or haFinal on this context also ends in
        // HA_EALGORITHM.
        ctx->algorithm = 0;
        return HA_EALGORITHM;
    }
    switch (alg) {
    case HA_MD5:
        haMD5Init(&ctx->state.md5);
        break;
    case HA_SHA1:
        haSHA1Reset(&ctx->state.sha1);
        break;
    case HA_SHA256:
        haSHA256Reset(&ctx->state.sha256);
        break;
    case HA_SHA512:
        haSHA512Reset(&ctx->state.sha512);
        break;
    case HA_SHA384:
        // SHA-384 runs in the sha512 member, since both use the same context type; only the
        // functions called and the digest length differ.
        haSHA384Reset(&ctx->state.sha512);
        break;
    // Only CRC-32 can arrive here, because SetSizes has already refused unknown ids. An algorithm
    // added to SizesOf needs its own case here and in haFinal, or it would be run as a CRC.
    default:
        haCRC32Init(&ctx->state.crc32);
        break;
    }
    return HA_OK;
}

int32_t haUpdate(HaContextType *ctx, const uint8_t *data, uint32_t len) {
    // Tested before the pointers, so haHashAll with null data and length 0 still goes on to the
    // digest of the empty message.
    if (len == 0) {
        return HA_OK;
    }
    if (ctx == nullptr || data == nullptr) {
        return HA_EPOINTER;
    }
    switch (ctx->algorithm) {
    case HA_MD5:
        // The MD5 and CRC-32 functions return nothing, so success is reported here; the SHA
        // functions pass on their own result codes.
        haMD5Update(&ctx->state.md5, data, len);
        return HA_OK;
    case HA_SHA1:
        return haSHA1Input(&ctx->state.sha1, data, len);
    case HA_SHA256:
        return haSHA256Input(&ctx->state.sha256, data, len);
    case HA_SHA512:
        return haSHA512Input(&ctx->state.sha512, data, len);
    case HA_SHA384:
        return haSHA384Input(&ctx->state.sha512, data, len);
    case HA_CRC32:
        haCRC32Update(&ctx->state.crc32, data, len);
        return HA_OK;
    default:
        return HA_EALGORITHM;
    }
}

int32_t haFinal(HaContextType *ctx) {
    if (ctx == nullptr) {
        return HA_EPOINTER;
    }
    if (!SetSizes(ctx)) {
        return HA_EALGORITHM;
    }
    switch (ctx->algorithm) {
    case HA_MD5:
        // This also clears the MD5 state, initial words included, so haInit has to come before the
        // next message.
        haMD5Final(ctx->digest, &ctx->state.md5);
        return HA_OK;
    case HA_SHA1:
        return haSHA1Result(&ctx->state.sha1, ctx->digest);
    case HA_SHA256:
        return haSHA256Result(&ctx->state.sha256, ctx->digest);
    case HA_SHA512:
        return haSHA512Result(&ctx->state.sha512, ctx->digest);
    case HA_SHA384:
        return haSHA384Result(&ctx->state.sha512, ctx->digest);
    default:
        haCRC32Final(&ctx->state.crc32, ctx->digest);
        return HA_OK;
    }
}

int32_t haHexEncodeDigest(HaContextType *ctx) {
    if (ctx == nullptr) {
        return HA_EPOINTER;
    }
    if (!SetSizes(ctx)) {
        return HA_EALGORITHM;
    }
    // Group 0 means no blanks. The longest digest, 64 bytes, gives 128 digits, and the NUL then
    // takes index 128, the last of the 129 characters in hex.
    ctx->hexLength = haHexEncodeBlob(ctx->digest, ctx->digestSize, ctx->hex, 0);
    ctx->hex[ctx->hexLength] = '\0';
    return HA_OK;
}

int32_t haBase64EncodeDigest(HaContextType *ctx) {
    if (ctx == nullptr) {
        return HA_EPOINTER;
    }
    // Cleared before the checks, so the size check below returns with an empty string and length 0
    // instead of the text of an earlier digest.
    std::memset(ctx->base64, 0, sizeof(ctx->base64));
    ctx->base64Length = 0;
    // The size field is the caller's to spoil; never read past the digest.
    if (ctx->digestSize > sizeof(ctx->digest)) {
        return HA_EBASE64;
    }
    uint64_t written = 0;
    // A 64-byte digest makes 22 groups of four, 88 characters, which fits the 89 bytes of base64.
    if (haEncBase64UC(ctx->digest, ctx->digestSize, HA_B64_UC, 0, nullptr, ctx->base64, sizeof(ctx->base64),
                      &written) != HA_B64_OK) {
        return HA_EBASE64;
    }
    ctx->base64Length = static_cast<uint32_t>(written);
    return HA_OK;
}

int32_t haHashAll(HaContextType *ctx, const uint8_t *data, uint32_t len, HaAlgId alg, uint8_t wantHex,
                  uint8_t wantBase64) {
    // haInit also catches a null context, so the later steps run only on a valid one.
    int32_t rc = haInit(ctx, alg);
    if (rc == HA_OK) {
        rc = haUpdate(ctx, data, len);
    }
    if (rc == HA_OK) {
        rc = haFinal(ctx);
    }
    if (rc != HA_OK) {
        return rc;
    }
    // Only the value 1 asks for a form; 2, for example, counts as no. The digest is already in the
    // context, so a failure here or in the Base64 step does not undo it.
    if (wantHex == 1) {
        rc = haHexEncodeDigest(ctx);
        if (rc != HA_OK) {
            return rc;
        }
    }
    return wantBase64 == 1 ? haBase64EncodeDigest(ctx) : HA_OK;
}

uint32_t haHexEncodeBlob(const uint8_t *data, uint32_t len, char *out, uint32_t group) {
    static constexpr char hex_nibble[] = "0123456789ABCDEF";
    if (data == nullptr || out == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < len; ++i) {
        // High nibble first: the byte 0xAF becomes 'A' and then 'F'.
        out[n++] = hex_nibble[data[i] >> 4];
        out[n++] = hex_nibble[data[i] & 0x0F];
        // With group 2, the bytes 01 02 03 04 become "0102 0304 ", which is 2 * 4 + 4 / 2 = 10
        // characters including the trailing blank.
        if (group != 0 && (i + 1) % group == 0) {
            out[n++] = ' ';
        }
    }
    return n;
}

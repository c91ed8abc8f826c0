// hacrc32.cpp - the CRC-32 digest: the archive's own CRC-32 kernel, with the
// register kept finished (complemented) between calls.
#include "cs/cscrc32.h"
#include "smf/hadigest.h"

void haCRC32Init(HaCRC32Context *ctx) {
    if (ctx != nullptr) {
        ctx->crc = 0;
        ctx->finished = 0;
    }
}

void haCRC32Update(HaCRC32Context *ctx, const uint8_t *data, uint32_t len) {
    if (ctx == nullptr || data == nullptr || len == 0) {
        return;
    }
    ctx->crc = ~CRC32Buf(~ctx->crc, data, len);
}

void haCRC32Final(HaCRC32Context *ctx, uint8_t digest[4]) {
    if (ctx == nullptr || digest == nullptr) {
        return;
    }
    ctx->finished = 1;
    digest[0] = static_cast<uint8_t>(ctx->crc >> 24);
    digest[1] = static_cast<uint8_t>(ctx->crc >> 16);
    digest[2] = static_cast<uint8_t>(ctx->crc >> 8);
    digest[3] = static_cast<uint8_t>(ctx->crc);
}

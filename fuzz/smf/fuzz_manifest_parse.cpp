// Fuzzes the manifest parser, the body search and the comparison of two
// manifests on arbitrary texts.  Each text lives in a heap block of exactly
// its size, so a read past its end is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "smf/smftext_internal.h"

namespace {

SmfAdminType *Load(const uint8_t *data, size_t size) {
    auto *ctx = static_cast<SmfAdminType *>(std::calloc(1, sizeof(SmfAdminType)));
    char *text = static_cast<char *>(std::malloc(size != 0 ? size : 1));
    std::memcpy(text, data, size);
    ctx->heapText = text;
    ctx->text = text;
    ctx->capacity = size + 1;
    ctx->textLength = size;
    ctx->mode = 2;
    ParseManifest(ctx, &ctx->parserState, 0);
    return ctx;
}

void Release(SmfAdminType *ctx) {
    ManifestClose(ctx);
    std::free(ctx);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte splits the rest into two manifests.
    size_t split = 1 + (data[0] * (size - 1)) / 255;
    SmfAdminType *internal = Load(data + 1, split - 1);
    SmfAdminType *external = Load(data + split, size - split);
    if (internal->bodyRecords != nullptr) {
        // Search the external body for the internal body's first name.
        SmfFileType record{};
        record.context = external;
        record.name = const_cast<char *>(ManifestListedName(internal, internal->bodyRecords));
        record.nameLength = internal->bodyRecords->nameLength;
        FindFileInBody(external, &record, data[0] & 1);
    }
    ManifestCompare(internal, external);
    Release(internal);
    Release(external);
    return 0;
}

// sntxxmft.cpp - start-up, clean-up, per-file digests, signing and
// verification of the manifest library.
//
// The crypto library is reached only through an SSF binding, which this build
// does not carry: loading always fails, so ManifestInit records that failure
// and every signing or verifying operation fails the same way.  A file record
// is therefore never opened, and the per-file operations answer as they do
// for a record whose open failed.
#include "smf/sntxxmft.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "smf/smfctx_internal.h"

namespace {

constexpr const char *kLibraryNotLoaded = "QOR Crypto Library could not be loaded";
constexpr const char *kNullRecord = "Manifest context handle null";
constexpr const char *kEmptyName = "Invalid empty input file name passed";
constexpr const char *kUpdateWithoutName = "File (update) (name is null) not found in manifest";
constexpr const char *kCloseWithoutName = "File (close) (name is null) not found in manifest";
constexpr const char *kNullExternal = "Invalid null argument passed for the manifest handle";

// Clears a context the caller owns; what it held is the caller's business.
void ClearContext(SmfAdminType *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->text = ctx->textBuffer;
}

// The library's own static context: release what it holds, then clear it.
void RenewStaticContext() {
    SmfAdminType *shared = SmfIContext(nullptr);
    ManifestClose(shared);
    ClearContext(shared);
}

SMF_RC LibraryUnavailable(SmfAdminType *ctx, SmfCategoryStep step) {
    SmfIRecordError(ctx, kLibraryNotLoaded, step);
    return SmfIReturn(ctx, SMF_ELIBRARY);
}

void ReleaseFileRecord(SmfFileType *file) {
    std::free(file->name);
    file->name = nullptr;
    file->nameLength = 0;
}

} // namespace

SMF_RC ManifestInit(SmfAdminType *context, const char * /*cryptoLibrary*/, const char * /*fileHashName*/,
                    const char * /*signatureFormat*/, const char * /*signatureHashName*/) {
    SmfAdminType *ctx = SmfIContext(context);
    RenewStaticContext();
    if (ctx != SmfIContext(nullptr))
        ClearContext(ctx);
    // Loading failed, so the next call tries the whole start-up again.
    return LibraryUnavailable(ctx, SmfCategoryStep::WarningIfNone);
}

SMF_RC ManifestOpenFile(SmfAdminType *context, SmfFileType *file, const char *name, uint32_t nameLength,
                        uint8_t /*partial*/) {
    SmfAdminType *ctx = SmfIContext(context);
    if (file == nullptr) {
        SmfIRecordFirstError(ctx, kNullRecord);
        return SmfIReturn(ctx, SMF_EINVARG);
    }
    std::memset(file, 0, sizeof *file);
    if (name == nullptr || nameLength == 0) {
        SmfIRecordFirstError(ctx, kEmptyName);
        return SmfIReturn(ctx, SMF_EINVARG);
    }
    file->context = ctx;
    return LibraryUnavailable(ctx, SmfCategoryStep::WarningIfNone);
}

SMF_RC ManifestUpdateFile(SmfFileType *file, const unsigned char * /*data*/, uint32_t /*length*/) {
    if (file == nullptr)
        return SMF_EINVARG;
    if (file->context == nullptr)
        return SMF_OK; // never opened: there is no digest to feed
    // Only a successful open leaves a name, and no open succeeds here.
    SmfIRecordFirstError(file->context, kUpdateWithoutName);
    ReleaseFileRecord(file);
    file->bytesDigested = 0;
    return SmfIReturn(file->context, SMF_EFILENOTFOUND);
}

SMF_RC ManifestCloseFile(SmfFileType *file) {
    if (file == nullptr)
        return SMF_EINVARG;
    if (file->context == nullptr)
        return SMF_EFILENOTFOUND;
    SmfIRecordFirstError(file->context, kCloseWithoutName);
    ReleaseFileRecord(file);
    return SmfIReturn(file->context, SMF_EFILENOTFOUND);
}

SMF_RC ManifestSign(SmfAdminType *context, const char * /*key*/, const char * /*pin*/, const char * /*tsaUrl*/,
                    const char * /*proxyUrl*/, char * /*output*/, uint32_t * /*outputLength*/) {
    return LibraryUnavailable(SmfIContext(context), SmfCategoryStep::WarningIfNone);
}

SMF_RC ManifestVerifyEx(SmfAdminType *context, const char * /*text*/, uint32_t /*length*/, const char * /*key*/,
                        const char * /*pin*/, const unsigned char * /*crl*/, int32_t /*crlLength*/, int /*checkFiles*/,
                        uint8_t /*keepNames*/) {
    return LibraryUnavailable(SmfIContext(context), SmfCategoryStep::ForceError);
}

SMF_RC ManifestVerify(SmfAdminType *context, const char *text, uint32_t length, const char *key, const char *pin,
                      const unsigned char *crl, int32_t crlLength) {
    return ManifestVerifyEx(context, text, length, key, pin, crl, crlLength, 0, 1);
}

SMF_RC ManifestVerifyFiles(SmfAdminType *context, const char *text, uint32_t length, const char *key, const char *pin,
                           const unsigned char *crl, int32_t crlLength) {
    return ManifestVerifyEx(context, text, length, key, pin, crl, crlLength, 1, 1);
}

SMF_RC ManifestVerifyBody(SmfAdminType *context, const char *path) {
    SmfAdminType *ctx = SmfIContext(context);
    if (path == nullptr) {
        ctx->errorCategory = SMF_CATEGORY_ERROR;
        return SmfIReturn(ctx, SMF_EINVARG);
    }
    return LibraryUnavailable(ctx, SmfCategoryStep::ForceError);
}

SMF_RC ManifestCompare(SmfAdminType *context, SmfAdminType *external) {
    SmfAdminType *ctx = SmfIContext(context);
    if (external == nullptr) {
        SmfIRecordError(ctx, kNullExternal, SmfCategoryStep::ForceError);
        return SmfIReturn(ctx, SMF_EINVARG);
    }
    return LibraryUnavailable(ctx, SmfCategoryStep::ForceError);
}

SMF_RC ManifestClose(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    if (ctx->capacity != 0) {
        std::free(ctx->heapText);
        ctx->heapText = nullptr;
    }
    for (char **owned : {&ctx->errorText, &ctx->subject, &ctx->issuer, &ctx->signatureFormat, &ctx->signatureHash}) {
        std::free(*owned);
        *owned = nullptr;
    }
    while (ctx->bodyRecords != nullptr) {
        SmfBodyRecord *next = ctx->bodyRecords->next;
        std::free(ctx->bodyRecords);
        ctx->bodyRecords = next;
    }
    return SMF_OK;
}

int ManifestCleanup() {
    // The crypto library is never started in this build, and cleaning up
    // after no start-up does nothing.
    return 0;
}

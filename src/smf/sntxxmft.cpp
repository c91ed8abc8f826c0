// sntxxmft.cpp - start-up, clean-up, signing and verification of the
// manifest library.
//
// Start-up does not bind the crypto library yet: it records that the library
// could not be loaded, and signing and verifying fail the same way.
#include "smf/sntxxmft.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "smf/smfctx_internal.h"

namespace {

constexpr const char *kLibraryNotLoaded = "QOR Crypto Library could not be loaded";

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

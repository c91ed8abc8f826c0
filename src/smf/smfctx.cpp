// smfctx.cpp - the library's static context, error recording, and the queries
// that turn a context's state into codes, names and texts.
#include "smf/smfctx_internal.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Each context carries its own error state: a text, a library code, a crypto-library code and a
// category; calls with a null context share one static context. Recording adds a message and sets
// the category, while the code is normally settled afterwards by SmfIReturn. The signer queries
// first drop a stale minor error, so they change the state they read. Growth of the text buffer is
// handled here as well and reports its failure through the same recording.
SmfAdminType s_Manifest;

// Indexed directly by code in ManifestErrorName, so a name's position must equal its code's value;
// the 27 entries cover codes 0 to 26.
const char *const smfErrorNames[] = {
    "SMF_OK",
    "SMF_ERROR",
    "SMF_ENOMEM",
    "SMF_EINVARG",
    "SMF_ENOTIMPL",
    "SMF_EINTERNAL",
    "SMF_EINIT",
    "SMF_EEOL",
    "SMF_ESIGNATURE",
    "SMF_ESSFLIB",
    "SMF_EDIGEST",
    "SMF_EDIGESTLIB",
    "SMF_ELIBRARY",
    "SMF_EENCODE",
    "SMF_EDECODE",
    "SMF_ECONV",
    "SMF_EPARSE",
    "SMF_EFILENOTFOUND",
    "SMF_EBODY_NOT_EQUAL",
    "SMF_ETSA",
    "SMF_ECRL",
    "SMF_ECRL_REVOKED",
    "SMF_ECRL_MISSING",
    "SMF_ECRL_OUTDATED",
    "SMF_ESIGNATURE_EXTERNAL",
    "SMF_ESIGNATURE_VALIDATION",
    "SMF_ESIGNATURE_UNKNOWN",
};
constexpr SMF_RC kSmfCodeCount = sizeof smfErrorNames / sizeof smfErrorNames[0];

constexpr const char *kNullText = "NULL";
constexpr const char *kNoBufferMemory = "No memory allocated for manifest buffer";
constexpr uint64_t kFirstHeapSize = 131072;
constexpr const char *kUnknownSigner = "Unknown signer";
constexpr const char *kNoSubject = "No subject name available, because an error occurred before";
constexpr const char *kNoIssuer = "No issuer name available, because an error occurred before";

// Appends "\n" + message to the existing text; on allocation failure the old
// text stays.
void AppendErrorText(SmfAdminType *ctx, const char *message) {
    size_t oldLength = std::strlen(ctx->errorText);
    size_t messageLength = std::strlen(message);
    // One extra byte is for the line feed and one for the NUL: "abc" plus "de" needs 3 + 1 + 2 + 1
    // = 7 bytes.
    char *joined = static_cast<char *>(std::malloc(oldLength + 1 + messageLength + 1));
    if (joined == nullptr)
        return;
    std::memcpy(joined, ctx->errorText, oldLength);
    joined[oldLength] = '\n';
    std::memcpy(joined + oldLength + 1, message, messageLength + 1);
    std::free(ctx->errorText);
    ctx->errorText = joined;
}

// Never lowers a category: WarningIfNone leaves an existing warning or error as it is.
void ApplyCategory(SmfAdminType *ctx, SmfCategoryStep step) {
    if (step == SmfCategoryStep::ForceError)
        ctx->errorCategory = SMF_CATEGORY_ERROR;
    else if (ctx->errorCategory == SMF_CATEGORY_OK)
        ctx->errorCategory = SMF_CATEGORY_WARNING;
}

// No signature was ever read and nothing failed: the signer queries answer
// "NULL" without complaint.
bool NothingVerified(const SmfAdminType *ctx) {
    return ctx->signaturePart == nullptr && ctx->lastSsfCode == 0 && ctx->lastSmfCode == 0;
}

// Shared by the subject and issuer queries: the stored name, or a note that
// it is missing because an earlier step failed.
const char *SignerDetail(SmfAdminType *context, char *SmfAdminType::*field, const char *missingNote) {
    // The reset must come before NothingVerified, which would otherwise see a stale code and
    // report a missing name as a failure.
    SmfAdminType *ctx = SmfIContext(context);
    ResetLastError(ctx);
    if (NothingVerified(ctx))
        return kNullText;
    if (ctx->*field != nullptr)
        return ctx->*field;
    SmfIRecordError(ctx, missingNote, SmfCategoryStep::WarningIfNone);
    // Recording sets no code for a first message or in mode 2, so it is set here. SMF_ERROR is low
    // enough for the next query to drop this note again, unless a crypto-library code is present.
    if (ctx->lastSmfCode == SMF_OK)
        ctx->lastSmfCode = SMF_ERROR;
    return kNullText;
}

// The error line ends where the trace puts the site's location: a line
// feed that ends a message is not written before it.
void TraceErrorLine(const char *line, SmfISite site) {
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        --length;
    // An empty line, or one holding just a line feed, writes nothing; this is how kSmfNoTraceLine
    // silences a site.
    if (length > 0)
        ErrITrcError(site.file, site.line, "%.*s", static_cast<int>(length), line);
}

} // namespace

void SmfITraceTo(int entry, CTRC_HDL trace, const char *format, ...) {
    if (ct_level < entry)
        return;
    va_list args;
    va_start(args, format);
    // EntLev is changed only under the lock and set to 2 again before unlocking, so the entry
    // level applies to this one line.
    DpLock();
    EntLev = entry;
    DpTrcVar(trace, format, args);
    EntLev = 2;
    DpUnlock();
    va_end(args);
}

SmfAdminType *SmfIContext(SmfAdminType *context) { return context != nullptr ? context : &s_Manifest; }

void SmfIRecordError(SmfAdminType *ctx, const char *message, SmfCategoryStep step, const char *traceLine,
                     SmfISite site) {
    // Compares pointers, not text: kSmfTraceMessage is null and selects the message, while the
    // empty kSmfNoTraceLine is a real string and is passed on.
    TraceErrorLine(traceLine != kSmfTraceMessage ? traceLine : message, site);
    if (ctx->errorText != nullptr) {
        AppendErrorText(ctx, message);
        // A reading verification's messages keep their code open for its
        // result: code 1 would mark them as a stale note that the next
        // query drops, and the report would lose their reasons.
        if (ctx->lastSmfCode == SMF_OK && ctx->mode != 2)
            ctx->lastSmfCode = SMF_ERROR;
    } else {
        // A first message leaves the code untouched; the operation supplies it on return, usually
        // through SmfIReturn.
        ctx->errorText = strdup(message);
    }
    ApplyCategory(ctx, step);
}

void SmfIRecordFirstError(SmfAdminType *ctx, const char *message, const char *traceLine, SmfISite site) {
    if (ctx->errorText == nullptr)
        SmfIRecordError(ctx, message, SmfCategoryStep::WarningIfNone, traceLine, site);
}

SMF_RC SmfIReturn(SmfAdminType *ctx, SMF_RC rc) {
    // The caller gets its own rc even when an earlier code is kept, so the returned value and
    // ManifestLastErrorCode can differ.
    if (rc != SMF_OK && ctx->lastSmfCode == SMF_OK)
        ctx->lastSmfCode = rc;
    return rc;
}

void ResetLastError(SmfAdminType *ctx) {
    // A text with code SMF_OK is dropped too, but a code without a text stays.
    if (ctx->errorText != nullptr && ctx->lastSsfCode == 0 && ctx->lastSmfCode <= SMF_EINTERNAL) {
        std::free(ctx->errorText);
        ctx->errorText = nullptr;
        ctx->lastSmfCode = SMF_OK;
    }
}

uint64_t SmfIRoom(const SmfAdminType *ctx) {
    uint64_t limit = ctx->capacity != 0 ? ctx->capacity - 1 : SMF_TEXT_BUFFER_SIZE - 1;
    // The comparison keeps the unsigned subtraction from wrapping. With capacity 131072 and 131000
    // bytes of text, the limit is 131071 and 71 bytes remain.
    return ctx->textLength < limit ? limit - ctx->textLength : 0;
}

int ExtendManifestBuffer(SmfAdminType *ctx, uint64_t extra) {
    if (ctx == nullptr)
        return 0;
    uint64_t size;
    // Capacity 0 means the text still lives in the context's built-in textBuffer rather than on
    // the heap.
    if (extra > 0 && ctx->capacity == 0) {
        if (ctx->textLength + extra < SMF_TEXT_BUFFER_SIZE)
            return 1;
        size = extra + kFirstHeapSize;
    } else if (extra > 0) {
        // The strict comparison keeps a byte for the NUL.
        if (ctx->textLength + extra < ctx->capacity)
            return 1;
        // With capacity 131072, 130500 bytes of text and extra 1000, the check above fails and the
        // new size is 1000 + 262144 = 263144.
        size = extra + 2 * ctx->capacity;
    } else {
        size = ctx->capacity != 0 ? 2 * ctx->capacity : kFirstHeapSize;
    }
    // Positions inside the text move with it.
    const ptrdiff_t bodyAt = ctx->bodyStart != nullptr ? ctx->bodyStart - ctx->text : -1;
    const ptrdiff_t signatureAt = ctx->signaturePart != nullptr ? ctx->signaturePart - ctx->text : -1;
    // realloc may move the block, so the offsets are taken beforehand. On failure the old block
    // remains valid and no pointer has been changed yet.
    char *grown = static_cast<char *>(std::realloc(ctx->heapText, size));
    if (grown == nullptr) {
        SmfIRecordError(ctx, kNoBufferMemory, SmfCategoryStep::WarningIfNone);
        return 0;
    }
    ctx->bodyStart = bodyAt >= 0 ? grown + bodyAt : nullptr;
    ctx->signaturePart = signatureAt >= 0 ? grown + signatureAt : nullptr;
    // On the first growth realloc has no built-in text to carry over, so it is copied here,
    // without a NUL. This test relies on capacity being updated last.
    if (ctx->capacity == 0) {
        std::memcpy(grown, ctx->textBuffer, ctx->textLength);
        ctx->textBuffer[0] = '\0';
    }
    ctx->heapText = grown;
    // The text may now be at a new address; callers must fetch ctx->text again after this call, as
    // AppendBodyLine does.
    ctx->text = grown;
    ctx->capacity = size;
    return 1;
}

const char *ManifestErrorName(SMF_RC code) {
    if (code < 0 || code >= kSmfCodeCount)
        return "SMF_UNKNOWN_ERROR";
    return smfErrorNames[code];
}

const char *ManifestSsfErrorName(SSF_RC code) { return SsfErrorName(code); }

const char *ManifestGetLastError(SmfAdminType *context) {
    const SmfAdminType *ctx = SmfIContext(context);
    // The pointer belongs to the context and is good only until a later recording or reset frees
    // the text.
    return ctx->errorText != nullptr ? ctx->errorText : "";
}

int ManifestLastErrorCode(SmfAdminType *context) { return SmfIContext(context)->lastSmfCode; }

int ManifestLastSsfErrorCode(SmfAdminType *context) { return SmfIContext(context)->lastSsfCode; }

int ManifestGetErrorCategory(SmfAdminType *context) {
    const SmfAdminType *ctx = SmfIContext(context);
    // ResetLastError frees the text but leaves errorCategory, so the stored category counts only
    // while a text exists.
    return ctx->errorText != nullptr ? static_cast<int>(ctx->errorCategory) : static_cast<int>(SMF_CATEGORY_OK);
}

const char *ManifestGetErrorCategoryName(SmfAdminType *context) {
    switch (SmfIContext(context)->errorCategory) {
    case SMF_CATEGORY_OK:
        return "OK";
    case SMF_CATEGORY_LOGGABLE_WARNING:
        return "LOGGABLE_WARNING";
    case SMF_CATEGORY_ERROR:
        return "ERROR";
    default:
        return "WARNING";
    }
}

const char *ManifestSignatureName(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    ResetLastError(ctx);
    if (NothingVerified(ctx))
        return kNullText;
    // Unlike a missing subject or issuer, a missing signer name records no error.
    return ctx->signerName != nullptr ? ctx->signerName : kUnknownSigner;
}

const char *ManifestSignatureSubject(SmfAdminType *context) {
    return SignerDetail(context, &SmfAdminType::subject, kNoSubject);
}

const char *ManifestSignatureIssuer(SmfAdminType *context) {
    return SignerDetail(context, &SmfAdminType::issuer, kNoIssuer);
}

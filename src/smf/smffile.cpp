// smffile.cpp - per-file digests of the manifest (written as body lines in
// write mode, compared with them in read mode), local files checked against
// a manifest, the comparison of two manifests, and the text queries.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ending/ending.h"
#include "base/ux/uxfile.h"
#include "rscp/rscp.h"
#include "smf/smfctx_internal.h"
#include "smf/smftext_internal.h"
#include "text/rfbfmt.h"
#include "text/rcase.h"

namespace {

constexpr const char *kNullRecord = "Manifest context handle null";
constexpr const char *kEmptyName = "Invalid empty input file name passed";
constexpr const char *kNoNameMemory = "No Memory for ManifestOpenFile";
constexpr const char *kConversionFailed = "Error in UcnToUtf8nCP";
constexpr const char *kNameTooLong = "File name longer than 32767 bytes";
constexpr const char *kHaInitFailed = "Error in haInit";
constexpr const char *kHaUpdateFailed = "Error in haUpdate";
constexpr const char *kHaFinalFailed = "Error in haFinal";
constexpr const char *kUpdateWithoutName = "File (update) (name is null) not found in manifest";
constexpr const char *kCloseWithoutName = "File (close) (name is null) not found in manifest";
constexpr const char *kNullExternal = "Invalid null argument passed for the manifest handle";
constexpr const char *kNoEntry = "Manifest entry null";
constexpr const char *kEmptyContent = "Empty manifest content";
constexpr const char *kNoFileHash = "No file hash available";
constexpr const char *kUpdateWithoutRecord = "Manifest (update) context handle null.";
constexpr const char *kCloseWithoutRecord = "Manifest (close) context handle null.";
constexpr const char *kCloseWithoutNameTrace = "File not found in manifest\n";
constexpr const char *kCompareEnded = "The comparison of the manifests was ended by a signal";
constexpr const char *kNoCompareMemory = "No memory to compare the manifests";
constexpr size_t kReadChunk = 65536;
constexpr size_t kMessageSize = 512;
// A site's trace line with a library's result code and the like.
constexpr size_t kTraceLineSize = 128;

// Releases what an open record holds; the context stays.
void ReleaseRecord(SmfFileType *file, bool finishDigest) {
    if (file->name != nullptr && finishDigest)
        haFinal(&file->digestContext);
    if (file->nameInText == 0)
        std::free(file->name);
    file->name = nullptr;
    file->nameLength = 0;
    file->nameInText = 0;
}

// A message with the record's name, formatted like "... >%*.*s< ...".
void RecordWithName(SmfAdminType *ctx, const char *format, const char *name, uint32_t length, SmfCategoryStep step,
                    SmfISite site = SmfISite::Here()) {
    char message[kMessageSize];
    snprintf_sRFB(message, sizeof message, format, static_cast<int>(length), static_cast<int>(length), name);
    SmfIRecordError(ctx, message, step, kSmfTraceMessage, site);
}

// Records a failed call of the digest or conversion functions with the
// site's trace line, which carries the call's result.
void RecordCallFailure(SmfAdminType *ctx, const char *message, SmfISite site, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void RecordCallFailure(SmfAdminType *ctx, const char *message, SmfISite site, const char *format, ...) {
    char line[kTraceLineSize];
    va_list args;
    va_start(args, format);
    vsnprintf_sRFB(line, sizeof line, format, args);
    va_end(args);
    SmfIRecordError(ctx, message, SmfCategoryStep::WarningIfNone, line, site);
}

bool WriteMode(const SmfAdminType *ctx) { return ctx->textLength == 0 || ctx->mode == 1; }

// The digest of a body line equals the computed one.  The lower-case hex
// that manifests are written in compares as text, without a branch per
// digit; any other spelling is decoded.
bool SameDigest(const char *line, const HaContextType &digest) {
    char hex[2 * HA_MAX_DIGEST_SIZE];
    HexEncodeBlob(digest.digest, digest.digestSize, hex);
    if (std::memcmp(hex, line, 2 * static_cast<size_t>(digest.digestSize)) == 0)
        return true;
    uint8_t bytes[HA_MAX_DIGEST_SIZE];
    HexDecodeBlob(line, bytes, digest.digestSize);
    return std::memcmp(bytes, digest.digest, digest.digestSize) == 0;
}

// Converts the name to UTF-8 into the record.  Writing, every '\\' becomes
// "/", the separator the manifest lists; reading, the name stays byte for
// byte, so that the digest is the one of the line that lists this very name
// and never that of another spelling ("d\\b.bin" is not "d/b.bin").
SMF_RC TakeName(SmfAdminType *ctx, SmfFileType *file, const char *name, uint32_t length) {
    char *utf8 = static_cast<char *>(std::malloc(3 * static_cast<size_t>(length) + 3));
    if (utf8 == nullptr) {
        SmfIRecordError(ctx, kNoNameMemory, SmfCategoryStep::WarningIfNone);
        return SMF_ENOMEM;
    }
    file->name = utf8;
    file->context = ctx;
    char *out = utf8;
    const QOR_UC *in = name;
    rscpReturnCode_t rc = UcnToUtf8nCP(nullptr, &out, utf8 + 3 * static_cast<size_t>(length) + 2, &in, name + length);
    if (rc != 0) {
        RecordCallFailure(ctx, kConversionFailed, SmfISite::Here(), "Error in UcnToUtf8nCP %d", static_cast<int>(rc));
        return SMF_ECONV;
    }
    *out = '\0';
    file->nameLength = static_cast<uint32_t>(out - utf8);
    if (file->nameLength > SMF_MAX_NAME_LENGTH) {
        // The body line's length field holds no more.
        SmfIRecordError(ctx, kNameTooLong, SmfCategoryStep::WarningIfNone);
        return SMF_EINVARG;
    }
    if (WriteMode(ctx))
        for (char *c = utf8; *c != '\0'; ++c)
            if (*c == '\\')
                *c = '/';
    return SMF_OK;
}

// The file's digest begun with the context's file digest; a failure is
// recorded.
SMF_RC StartDigest(SmfAdminType *ctx, SmfFileType *file) {
    const int32_t rc = haInit(&file->digestContext, ctx->fileHashId);
    if (rc == 0)
        return SMF_OK;
    RecordCallFailure(ctx, kHaInitFailed, SmfISite::Here(), "Error in haInit %d, Hash AlgId %d", rc,
                      static_cast<int>(ctx->fileHashId));
    return SMF_EDIGESTLIB;
}

SMF_RC AppendBodyLine(SmfAdminType *ctx, const SmfFileType *file) {
    const uint32_t digits = 2 * file->digestContext.digestSize;
    if (!ExtendManifestBuffer(ctx, file->nameLength + digits + 8))
        return SMF_EPARSE;
    char *at = ctx->text + ctx->textLength;
    HexEncodeBlob(file->digestContext.digest, file->digestContext.digestSize, at);
    at[digits] = ' ';
    const uint8_t length[2] = {static_cast<uint8_t>(file->nameLength >> 8), static_cast<uint8_t>(file->nameLength)};
    HexEncodeBlob(length, 2, at + digits + 1);
    at[digits + 5] = ' ';
    std::memcpy(at + digits + 6, file->name, file->nameLength);
    at[digits + 6 + file->nameLength] = '\n';
    at[digits + 7 + file->nameLength] = '\0';
    const uint32_t lineLength = digits + 7 + file->nameLength;
    ctx->bodyLength += lineLength;
    ctx->textLength += lineLength;
    ++ctx->fileCount;
    return SMF_OK;
}

// Read mode after a mismatch: with a partial match, another listed file
// whose name is or ends like this one may carry the digest.
bool PartialMatchElsewhere(SmfAdminType *ctx, const SmfFileType *file) {
    if (file->partialMatch != 1 || ctx->bodyRecords == nullptr)
        return false;
    for (uint32_t i = 0; i < ctx->fileCount; ++i) {
        const SmfBodyRecord *r = &ctx->bodyRecords[i];
        const char *name = ManifestListedName(ctx, r);
        const uint32_t a = r->nameLength, b = file->nameLength;
        bool related = (a >= b && std::memcmp(name + (a - b), file->name, b) == 0) ||
                       (a < b && std::memcmp(file->name + (b - a), name, a) == 0);
        if (related && SameDigest(ManifestListedDigest(ctx, r), file->digestContext))
            return true;
    }
    return false;
}

// Records that the file's data are not the ones its line stands for.
SMF_RC DigestNotCorrect(SmfAdminType *ctx, const SmfFileType *file) {
    RecordWithName(ctx, "Digest of file >%*.*s< is not correct", file->name, file->nameLength,
                   SmfCategoryStep::ForceError);
    ctx->lastSmfCode = SMF_EDIGEST;
    return SMF_EDIGEST;
}

SMF_RC CompareDigest(SmfAdminType *ctx, SmfFileType *file) {
    const int length = static_cast<int>(file->nameLength);
    if (SameDigest(file->line, file->digestContext)) {
        ErrITrcPlain(3, "SMF: Hash found for entry >%*.*s< \n", length, length, file->name);
        return SMF_OK;
    }
    if (PartialMatchElsewhere(ctx, file)) {
        ErrITrcPlain(3, "SMF: Hash found for (partial search) entry >%*.*s< \n", length, length, file->name);
        return SMF_OK;
    }
    return DigestNotCorrect(ctx, file);
}

SMF_RC CompareFailure(SmfAdminType *ctx, const char *message, SMF_RC rc, SmfISite site = SmfISite::Here()) {
    SmfIRecordError(ctx, message, SmfCategoryStep::ForceError, kSmfTraceMessage, site);
    return SmfIReturn(ctx, rc);
}

// Whether the bodies are equal byte for byte, compared a slice at a time;
// *ended when the program is ending.
bool SameBodies(const SmfAdminType *internal, const SmfAdminType *external, bool *ended) {
    const char *a = internal->text + internal->headerLength;
    const char *b = external->text + external->headerLength;
    SmfEndingLook look;
    *ended = false;
    for (uint64_t at = 0; at < internal->bodyLength; at += SMF_ENDING_SLICE) {
        *ended = look.Ended(at);
        if (*ended || std::memcmp(a + at, b + at, std::min<uint64_t>(SMF_ENDING_SLICE, internal->bodyLength - at)) != 0)
            return false;
    }
    return true;
}

// Step 6 of the comparison: every external line matches one internal line
// of the same name (each internal line at most once, a name's lines in the
// order listed) and digest.  The internal lines are found by name through
// the index, so that any order of the external lines costs alike.
SMF_RC CompareLineByLine(SmfAdminType *internal, SmfAdminType *external) {
    SmfLineTaker taker(internal);
    if (!taker.Ready() && QorEndingSignal() != 0)
        return CompareFailure(internal, kCompareEnded, SMF_EINTERNAL);
    if (!taker.Ready())
        return CompareFailure(internal, kNoCompareMemory, SMF_ENOMEM);
    const char *end = external->bodyStart + external->bodyLength;
    const char *p = external->bodyStart;
    SmfEndingLook look;
    for (uint32_t i = 0; i < external->fileCount; ++i) {
        if (look.Ended(static_cast<uint64_t>(p - external->bodyStart)))
            return CompareFailure(internal, kCompareEnded, SMF_EINTERNAL);
        if (p >= end || *p == '\n')
            return CompareFailure(internal, "The manifest content is not equal", SMF_EBODY_NOT_EQUAL);
        SmfFileType line{};
        line.context = external;
        uint64_t offset = 0;
        uint32_t count = external->fileCount;
        int split = ReadBodyLine(p, end, &offset, &line);
        external->fileCount = count;
        if (split != 0)
            return CompareFailure(internal, "The external manifest body could not be read", SMF_EBODY_NOT_EQUAL);
        bool listed = false;
        const char *match = taker.Take(std::string_view(line.name, line.nameLength), &listed);
        if (match == nullptr) {
            if (listed) // listed more often here than there
                return CompareFailure(internal, "The manifest content is not equal", SMF_EBODY_NOT_EQUAL);
            char message[kMessageSize];
            snprintf_sRFB(message, sizeof message, "External file >%*.*s< was not found in the internal manifest",
                          static_cast<int>(line.nameLength), static_cast<int>(line.nameLength), line.name);
            return CompareFailure(internal, message, SMF_EFILENOTFOUND);
        }
        if (strncasecmpR(match, p, 2 * internal->digestSize) != 0) {
            char message[kMessageSize];
            snprintf_sRFB(message, sizeof message,
                          "External manifest file >%*.*s< digest is different to internal manifest",
                          static_cast<int>(line.nameLength), static_cast<int>(line.nameLength), line.name);
            SmfIRecordError(internal, message, SmfCategoryStep::ForceError);
            internal->lastSmfCode = SMF_EDIGEST;
            return SMF_EDIGEST;
        }
        p += offset + 1;
    }
    return SMF_OK;
}

// The query rule: drop a stale error, then the value or a recorded note.
bool Available(SmfAdminType *ctx, bool available, const char *note, SmfISite site = SmfISite::Here()) {
    ResetLastError(ctx);
    if (available)
        return true;
    SmfIRecordError(ctx, note, SmfCategoryStep::WarningIfNone, kSmfTraceMessage, site);
    ctx->lastSmfCode = SMF_EINTERNAL;
    return false;
}

bool HasText(const SmfAdminType *ctx) { return ctx->text != nullptr && ctx->textLength != 0; }

// A local file that cannot be opened or read through: its name and the
// system's reason, as the check's failure.
SMF_RC LocalFileNotRead(SmfFileType *record, int error) {
    char message[kMessageSize];
    snprintf_sRFB(message, sizeof message, "Local File >%*.*s< was not found. System error code %d. %s",
                  static_cast<int>(record->nameLength), static_cast<int>(record->nameLength), record->name, error,
                  QorRegularFileErrorText(error));
    SmfIRecordError(record->context, message, SmfCategoryStep::WarningIfNone);
    return SMF_EFILENOTFOUND;
}

} // namespace

SMF_RC ManifestOpenFile(SmfAdminType *context, SmfFileType *file, const char *name, uint32_t nameLength,
                        uint8_t partial) {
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
    SMF_RC rc = TakeName(ctx, file, name, nameLength);
    if (rc == SMF_OK)
        rc = StartDigest(ctx, file);
    if (rc == SMF_OK && ctx->textLength == 0) {
        rc = SmfIWriteHeader(ctx);
    } else if (rc == SMF_OK && ctx->mode != 1) {
        if (FindFileInBody(ctx, file, partial) != SMF_OK) {
            char message[kMessageSize];
            snprintf_sRFB(message, sizeof message, "File%s>%*.*s< was not found in manifest",
                          partial == 1 ? " (partial search) " : " ", static_cast<int>(file->nameLength),
                          static_cast<int>(file->nameLength), file->name);
            SmfIRecordError(ctx, message, SmfCategoryStep::ForceError);
            // Like a differing digest, an unlisted file is the result, also
            // after a verification that passed with a loggable warning.
            ctx->lastSmfCode = SMF_EFILENOTFOUND;
            rc = SMF_EFILENOTFOUND;
        }
    }
    if (rc != SMF_OK) {
        SmfIReturn(ctx, rc);
        ReleaseRecord(file, false);
    }
    return rc;
}

SMF_RC ManifestOpenListedFile(SmfAdminType *context, SmfFileType *file, const SmfBodyRecord *line) {
    SmfAdminType *ctx = SmfIContext(context);
    if (file == nullptr || line == nullptr) {
        SmfIRecordFirstError(ctx, kNullRecord);
        return SmfIReturn(ctx, SMF_EINVARG);
    }
    std::memset(file, 0, sizeof *file);
    // A listed empty name is refused as ManifestOpenFile refuses it.
    if (line->nameLength == 0) {
        SmfIRecordFirstError(ctx, kEmptyName);
        return SmfIReturn(ctx, SMF_EINVARG);
    }
    file->name = const_cast<char *>(ManifestListedName(ctx, line));
    file->nameLength = line->nameLength;
    file->nameInText = 1;
    file->line = ManifestListedDigest(ctx, line);
    file->context = ctx;
    const SMF_RC rc = StartDigest(ctx, file);
    if (rc != SMF_OK) {
        SmfIReturn(ctx, rc);
        ReleaseRecord(file, false);
    }
    return rc;
}

SMF_RC ManifestUpdateFile(SmfFileType *file, const unsigned char *data, uint32_t length) {
    if (file == nullptr) {
        SmfITraceError("%s", kUpdateWithoutRecord);
        return SMF_EINVARG;
    }
    if (file->context == nullptr)
        return SMF_OK; // never opened: there is no digest to feed
    SmfAdminType *ctx = file->context;
    SMF_RC rc = SMF_OK;
    int32_t digestRc;
    if (file->name == nullptr || file->nameLength == 0) {
        SmfIRecordFirstError(ctx, kUpdateWithoutName);
        rc = SMF_EFILENOTFOUND;
    } else if ((digestRc = haUpdate(&file->digestContext, data, length)) != 0) {
        RecordCallFailure(ctx, kHaUpdateFailed, SmfISite::Here(), "Error in haUpdate %d", digestRc);
        rc = SMF_EDIGESTLIB;
    } else {
        file->bytesDigested += length;
        return SMF_OK;
    }
    ReleaseRecord(file, true);
    file->bytesDigested = 0;
    return SmfIReturn(ctx, rc);
}

SMF_RC ManifestCloseFile(SmfFileType *file) {
    if (file == nullptr) {
        SmfITraceError("%s", kCloseWithoutRecord);
        return SMF_EINVARG;
    }
    SmfAdminType *ctx = file->context;
    if (ctx == nullptr)
        return SMF_EFILENOTFOUND;
    SMF_RC rc;
    int32_t digestRc;
    if (file->name == nullptr || file->nameLength == 0) {
        // Usually the open found no line for the file and said so: the
        // close only notes it.
        ErrITrcPlain(2, "%s", kCloseWithoutNameTrace);
        SmfIRecordFirstError(ctx, kCloseWithoutName, kSmfNoTraceLine);
        rc = SMF_EFILENOTFOUND;
    } else if ((digestRc = haFinal(&file->digestContext)) != 0) {
        RecordCallFailure(ctx, kHaFinalFailed, SmfISite::Here(), "Error in haFinal %d", digestRc);
        rc = SMF_EDIGESTLIB;
    } else if (WriteMode(ctx)) {
        rc = AppendBodyLine(ctx, file);
    } else {
        rc = CompareDigest(ctx, file);
    }
    ReleaseRecord(file, false);
    return SmfIReturn(ctx, rc);
}

SMF_RC ManifestRefuseFile(SmfFileType *file) {
    if (file == nullptr || file->context == nullptr || file->name == nullptr || file->nameLength == 0)
        return ManifestCloseFile(file);
    SmfAdminType *ctx = file->context;
    haFinal(&file->digestContext);
    const SMF_RC rc = WriteMode(ctx) ? SMF_EINVARG : DigestNotCorrect(ctx, file);
    ReleaseRecord(file, false);
    return SmfIReturn(ctx, rc);
}

void ManifestDiscardFile(SmfFileType *file) {
    if (file != nullptr)
        ReleaseRecord(file, false);
}

SMF_RC VerifyExternalFile(SmfFileType *record) {
    if (record == nullptr || record->context == nullptr)
        return SMF_EINVARG;
    SmfAdminType *ctx = record->context;
    if (record->name == nullptr) {
        SmfIRecordError(ctx, kNoEntry, SmfCategoryStep::WarningIfNone);
        return SMF_EINVARG;
    }
    // The name inside the text is not terminated.  The name comes from the
    // manifest: whatever stands there instead of a regular file (a FIFO, a
    // device, a directory) is refused at the open instead of waited on.
    std::string path(record->name, record->nameLength);
    FILE *file = QorOpenRegularStream(path.c_str());
    if (file == nullptr)
        return LocalFileNotRead(record, errno);
    HaContextType digest;
    std::vector<uint8_t> chunk(kReadChunk);
    bool ok = haInit(&digest, ctx->fileHashId) == 0;
    int readError = 0;
    size_t n;
    while (ok && readError == 0 && (n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        ok = haUpdate(&digest, chunk.data(), static_cast<uint32_t>(n)) == 0;
        // A large file is given up on when the program is ending.
        if (QorEndingSignal() != 0)
            readError = EINTR;
    }
    if (readError == 0 && std::ferror(file))
        readError = errno != 0 ? errno : EIO;
    ok = ok && haFinal(&digest) == 0;
    std::fclose(file);
    if (readError != 0)
        return LocalFileNotRead(record, readError);
    if (!ok)
        return SMF_EDIGESTLIB;
    if (SameDigest(record->line, digest))
        return SMF_OK;
    RecordWithName(ctx, "Local File >%*.*s< digest is different to manifest", record->name, record->nameLength,
                   SmfCategoryStep::ForceError);
    ctx->lastSmfCode = SMF_EDIGEST;
    return SMF_EDIGEST;
}

SMF_RC ManifestCompare(SmfAdminType *context, SmfAdminType *external) {
    SmfAdminType *internal = SmfIContext(context);
    if (external == nullptr)
        return CompareFailure(internal, kNullExternal, SMF_EINVARG);
    if (internal->fileHashId != external->fileHashId)
        return CompareFailure(internal, "The file hash algorithms are not equal", SMF_EBODY_NOT_EQUAL);
    char message[kMessageSize];
    if (external->bodyLength < internal->bodyLength || external->bodyLength > internal->bodyLength + 2) {
        snprintf_sRFB(message, sizeof message,
                      "Incompatible content length of the internal(%d) and external(%d) manifest",
                      static_cast<int>(internal->bodyLength), static_cast<int>(external->bodyLength));
        return CompareFailure(internal, message, SMF_EBODY_NOT_EQUAL);
    }
    bool ended = false;
    if (SameBodies(internal, external, &ended))
        return SMF_OK;
    if (ended)
        return CompareFailure(internal, kCompareEnded, SMF_EINTERNAL);
    if (internal->fileCount == 0 && external->fileCount == 0)
        return CompareFailure(internal, "No manifest files found", SMF_EBODY_NOT_EQUAL);
    if (internal->fileCount != external->fileCount) {
        snprintf_sRFB(message, sizeof message, "Different size of files in the internal(%d) and external(%d) manifest",
                      static_cast<int>(internal->fileCount), static_cast<int>(external->fileCount));
        return CompareFailure(internal, message, SMF_EBODY_NOT_EQUAL);
    }
    if (internal->bodyStart == nullptr || external->bodyStart == nullptr)
        return CompareFailure(internal, "The manifest content is not equal", SMF_EBODY_NOT_EQUAL);
    return CompareLineByLine(internal, external);
}

const char *ManifestFileHashAlgorithm(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    return Available(ctx, ctx->fileHashId != 0, kNoFileHash) ? haGetAlgorithmName(ctx->fileHashId) : nullptr;
}

const char *ManifestGetFile(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    return Available(ctx, HasText(ctx), kEmptyContent) ? ctx->text : nullptr;
}

uint64_t ManifestGetFileLength(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    return Available(ctx, HasText(ctx), kEmptyContent) ? ctx->textLength : 0;
}

uint32_t ManifestGetFileCounter(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    return Available(ctx, HasText(ctx), kEmptyContent) ? ctx->fileCount : 0;
}

SmfBodyRecord *ManifestGetFileList(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    return Available(ctx, HasText(ctx), kEmptyContent) ? ctx->bodyRecords : nullptr;
}

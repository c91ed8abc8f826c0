// smfsign.cpp - signing a manifest that was written: the empty line that
// closes the body, a detached PKCS#7 signature over the whole text by the
// crypto library, for the time-stamp format an RFC 3161 token added by the
// time-stamp client, and the Base64 signature block behind the text.
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "smf/hacodec.h"
#include "smf/smfctx_internal.h"
#include "smf/smftext_internal.h"
#include "smf/smftsa.h"
#include "smf/ssflib.h"

namespace {

constexpr const char *kDefaultKey = "INQytulgoqvco";
constexpr const char kSignerIdentity[] = "<implicit>";
constexpr const char *kDefaultSignatureHash = "SHA256";
// Room for the closing empty line, made before it is written.
constexpr uint64_t kClosingRoom = 52;
constexpr uint64_t kBase64LineLength = 64;
constexpr const char kBeginMarker[] = "-----BEGIN SIGNATURE-----\n";
constexpr const char kEndMarker[] = "\n-----END SIGNATURE-----";
// What a probe of the signer signs: a text that nobody keeps.
constexpr char kProbeText[] = "probe";

// What tells ManifestSign and ManifestLocalSign apart.
struct SignVariant {
    const char *requiredFormat; // the prefix signatureFormat must have; also its default
    const char *readModeMessage;
    const char *formatMessage;
    const char *formatTraceLine;
    const char *traceLine;
    bool timeStamp;
};

constexpr SignVariant kWithTimeStamp = {
    SMF_FORMAT_TSTAMP,
    "Manifest context is not ready to sign (read mode) ",
    "Invalid SSF format supplied (must be PKCS7-TSTAMP)",
    "SMF: Format must be PKCS7-TSTAMP ",
    "ManifestSign: create signature\n",
    true,
};

constexpr SignVariant kLocal = {
    SMF_FORMAT_PLAIN,
    "ManifestLocalSign: Manifest context is not ready to sign (read mode) ",
    "Invalid SSF format supplied (must be PKCS7)",
    "SMF: Format must be PKCS7 ",
    "ManifestLocalSign: create signature\n",
    false,
};

// The signature the block will carry, released with the library however
// signing ends.
struct SignatureBytes {
    unsigned char *bytes = nullptr;
    uint32_t length = 0;
    ~SignatureBytes() { SsfLibDELSsfOctetstring(&s_SsfLib, &bytes, &length); }
};

bool Given(const char *text) { return text != nullptr && text[0] != '\0'; }

void Record(SmfAdminType *ctx, const char *message, const char *traceLine = kSmfTraceMessage,
            SmfISite site = SmfISite::Here()) {
    SmfIRecordError(ctx, message, SmfCategoryStep::WarningIfNone, traceLine, site);
}

// Appends count bytes and a NUL behind them; false without room.
bool AppendBytes(SmfAdminType *ctx, const char *bytes, uint64_t count) {
    if (SmfIRoom(ctx) < count)
        return false;
    std::memcpy(ctx->text + ctx->textLength, bytes, count);
    ctx->textLength += count;
    ctx->text[ctx->textLength] = '\0';
    return true;
}

// The context's format must be the variant's (none: the variant's own).
SMF_RC CheckFormat(SmfAdminType *ctx, const SignVariant &variant) {
    const size_t prefix = std::strlen(variant.requiredFormat);
    if (ctx->signatureFormat != nullptr && std::strncmp(ctx->signatureFormat, variant.requiredFormat, prefix) != 0) {
        Record(ctx, variant.formatMessage, variant.formatTraceLine);
        return SMF_EINVARG;
    }
    return SMF_OK;
}

// Steps before the signature: the context must be writing, its format the
// variant's; the body is closed with an empty line.
SMF_RC PrepareText(SmfAdminType *ctx, const SignVariant &variant) {
    if (ctx->mode != 1) {
        Record(ctx, variant.readModeMessage);
        return SMF_EINTERNAL;
    }
    const SMF_RC rc = CheckFormat(ctx, variant);
    if (rc != SMF_OK)
        return rc;
    if (ctx->signatureFormat == nullptr && (ctx->signatureFormat = strdup(variant.requiredFormat)) == nullptr)
        return SMF_ENOMEM;
    if (ExtendManifestBuffer(ctx, kClosingRoom) == 0 || !AppendBytes(ctx, "\n", 1))
        return SMF_EPARSE;
    ctx->bodyLength += 1;
    return SMF_OK;
}

// ManifestSetTimeStampLimit's value in milliseconds; 0 for the default.
int32_t timeStampLimit = 0;

// The time-stamp request; its result signature is the request's until it
// is released, however signing ends.
struct TimeStampRequest {
    SmfUtilTimestampRequestType *record = nullptr;
    ~TimeStampRequest() { SmfUtilTimestampRequestAPIRelease(record); }
};

// A time stamp needs the authority's URL.
SMF_RC CheckAuthority(SmfAdminType *ctx, const char *tsaUrl) {
    if (tsaUrl != nullptr)
        return SMF_OK;
    Record(ctx, "No Timestamp Authority set");
    return SMF_ETSA;
}

// A new request record for the authority's URLs, or SMF_ESSFLIB recorded.
SMF_RC NewRequest(SmfAdminType *ctx, const char *tsaUrl, const char *proxyUrl, TimeStampRequest &request) {
    request.record = SmfUtilTimestampRequestAPIGet();
    if (request.record == nullptr) {
        Record(ctx, "TSA initialization method failed ");
        return SMF_ESSFLIB;
    }
    request.record->library = &s_SsfLib;
    request.record->tsaUrl = tsaUrl;
    request.record->proxyUrl = proxyUrl;
    return SMF_OK;
}

// The time-stamp client's failure of a request, recorded: SMF_ESIGNATURE.
SMF_RC RequestFailed(SmfAdminType *ctx, const TimeStampRequest &request) {
    if (request.record->result->message != nullptr)
        Record(ctx, request.record->result->message);
    return SMF_ESIGNATURE;
}

// What the time-stamp client refuses of the authority's URLs (and the
// proxy's) before it connects, as the request would refuse it.
SMF_RC CheckAuthorityUrls(SmfAdminType *ctx, const char *tsaUrl, const char *proxyUrl) {
    TimeStampRequest request;
    const SMF_RC rc = NewRequest(ctx, tsaUrl, proxyUrl, request);
    if (rc != SMF_OK)
        return rc;
    SmfUtilTimestampCheckUrls(request.record);
    return request.record->result->code != 0 ? RequestFailed(ctx, request) : SMF_OK;
}

// The authority's token added to the signature by the time-stamp client.
SMF_RC AddTimeStamp(SmfAdminType *ctx, const char *signer, const char *pin, const char *tsaUrl, const char *proxyUrl,
                    const SignatureBytes &signature, TimeStampRequest &request) {
    SMF_RC rc = CheckAuthority(ctx, tsaUrl);
    if (rc == SMF_OK)
        rc = NewRequest(ctx, tsaUrl, proxyUrl, request);
    if (rc != SMF_OK)
        return rc;
    SmfUtilTimestampRequestType &r = *request.record;
    r.signature = signature.bytes;
    r.signatureLength = static_cast<int32_t>(signature.length);
    r.signatureFormat = SMF_FORMAT_PLAIN;
    r.hashAlgorithm = ctx->signatureHash;
    r.signerPse = signer;
    r.psePin = pin;
    r.timeLimit = timeStampLimit;
    SmfUtilTimestampRequest(&r);
    return r.result->code != 0 ? RequestFailed(ctx, request) : SMF_OK;
}

// The signature block: BEGIN line, Base64 in lines of 64 characters, END
// line without a line feed behind it.
SMF_RC AppendSignatureBlock(SmfAdminType *ctx, const unsigned char *signature, uint32_t length) {
    const uint64_t groups = (static_cast<uint64_t>(length) + 4) / 3;
    if (ExtendManifestBuffer(ctx, 2 * ((4 * groups / kBase64LineLength) + 2 * groups + 28)) == 0)
        return SMF_EPARSE;
    if (!AppendBytes(ctx, kBeginMarker, sizeof kBeginMarker - 1))
        return SMF_EPARSE;
    uint64_t encoded = 0;
    int32_t rc = haEncBase64SB(signature, length, HA_B64_B7, kBase64LineLength, "\n", ctx->text + ctx->textLength,
                               SmfIRoom(ctx), &encoded);
    if (rc == HA_B64_ESPACE) {
        if (ExtendManifestBuffer(ctx, ctx->textLength) == 0)
            return SMF_EPARSE;
        rc = haEncBase64SB(signature, length, HA_B64_B7, kBase64LineLength, "\n", ctx->text + ctx->textLength,
                           SmfIRoom(ctx), &encoded);
    }
    if (rc != HA_B64_OK) {
        Record(ctx, "Error in Base64 Encoder. Buffer too small");
        return SMF_EENCODE;
    }
    ctx->textLength += encoded;
    // The encoder's last line feed becomes the one in front of the END line.
    if (ctx->text[ctx->textLength - 1] == '\n')
        --ctx->textLength;
    if (ExtendManifestBuffer(ctx, sizeof kEndMarker) == 0 || !AppendBytes(ctx, kEndMarker, sizeof kEndMarker - 1))
        return SMF_EPARSE;
    if (std::memchr(ctx->text, '\0', ctx->textLength) != nullptr) {
        Record(ctx, "Error in Signature Length Calculation");
        return SMF_EINTERNAL;
    }
    return SMF_OK;
}

// Copies the signed text to the caller as the length place asks.
SMF_RC HandOut(SmfAdminType *ctx, char *output, uint32_t *outputLength) {
    if (outputLength == nullptr)
        return SMF_OK;
    const uint64_t needed = ctx->textLength;
    const uint32_t offered = *outputLength;
    *outputLength = static_cast<uint32_t>(needed);
    if (needed > UINT32_MAX) {
        Record(ctx, "Output buffer for manifest file too small");
        return SMF_EINVARG;
    }
    if (offered == 0)
        return SMF_OK;
    if (offered < needed) {
        Record(ctx, "Output buffer for manifest file too small");
        return SMF_EINVARG;
    }
    if (output == nullptr) {
        Record(ctx, "Output buffer for manifest file is null");
        return SMF_EINVARG;
    }
    std::memcpy(output, ctx->text, needed);
    return SMF_OK;
}

// The PSE that signs for a key: the key's, else the validation key.
const char *SignerOf(const char *key) { return Given(key) ? key : kDefaultKey; }

// The signer's PSE held open as a profile of the library while this lives,
// so that the signature and the time stamp's check of the authority open
// it once.  One that does not open holds nothing: the signature that
// follows opens it and tells why it does not.
class HeldSigner {
  public:
    HeldSigner(const char *signer, const char *pin) {
        const uint32_t pinLength = Given(pin) ? static_cast<uint32_t>(std::strlen(pin)) : 0;
        SsfLibOpenProfile(&s_SsfLib, signer, static_cast<uint32_t>(std::strlen(signer)), pinLength != 0 ? pin : nullptr,
                          pinLength, 0, nullptr, &m_pHandle);
    }
    ~HeldSigner() { SsfLibCloseProfile(&s_SsfLib, &m_pHandle); }
    HeldSigner(const HeldSigner &) = delete;
    HeldSigner &operator=(const HeldSigner &) = delete;
    // The profile goes to the caller, who closes it.
    void *Release() { return std::exchange(m_pHandle, nullptr); }

  private:
    void *m_pHandle = nullptr;
};

SMF_RC Sign(SmfAdminType *ctx, const SignVariant &variant, const char *key, const char *pin, const char *tsaUrl,
            const char *proxyUrl, char *output, uint32_t *outputLength) {
    SMF_RC rc = PrepareText(ctx, variant);
    if (rc != SMF_OK)
        return rc;
    const char *signer = SignerOf(key);
    const HeldSigner held(signer, pin);
    // The time stamp is the library's separate step: the signature itself
    // is a plain one.
    const bool stampFormat = std::strncmp(ctx->signatureFormat, SMF_FORMAT_TSTAMP, std::strlen(SMF_FORMAT_TSTAMP)) == 0;
    const char *ssfFormat = stampFormat ? SMF_FORMAT_PLAIN : ctx->signatureFormat;
    ErrITrcPlain(3, "%s", variant.traceLine);
    SignatureBytes signature;
    rc = CreateManifestSignature(ctx, ssfFormat, static_cast<uint32_t>(std::strlen(ssfFormat)), ctx->text,
                                 ctx->textLength, &signature.bytes, &signature.length, &s_SsfLib, signer, pin);
    if (rc != SMF_OK) {
        ErrITrcPlain(2, "CreateManifestSignature failed with %s\n", ManifestErrorName(rc));
        return rc;
    }
    TimeStampRequest request;
    if (variant.timeStamp && (rc = AddTimeStamp(ctx, signer, pin, tsaUrl, proxyUrl, signature, request)) != SMF_OK)
        return rc;
    rc = request.record != nullptr
             ? AppendSignatureBlock(ctx, request.record->resultSignature, request.record->resultSignatureLength)
             : AppendSignatureBlock(ctx, signature.bytes, signature.length);
    if (rc != SMF_OK)
        return rc;
    return HandOut(ctx, output, outputLength);
}

// Records a failed SSF call r of signing, the detail being the signer
// entry's own result when there is one.
SMF_RC SsfFailure(SmfAdminType *ctx, SsfLibType *lib, SSF_RC r, SSF_RC detail) {
    if (ctx->lastSmfCode == SMF_OK)
        ctx->lastSmfCode = SMF_ESSFLIB;
    if (ctx->lastSsfCode == 0)
        ctx->lastSsfCode = r;
    if (ctx->errorText == nullptr) {
        ctx->errorText = GetLastSsfError(lib, false, r, detail);
        if (ctx->errorCategory == SMF_CATEGORY_OK)
            ctx->errorCategory = SMF_CATEGORY_WARNING;
    }
    return SMF_ESSFLIB;
}

// What one signing call holds from the library until it ends.
struct SignerCall {
    SsfLibType *lib;
    SigRcpSsfInfoList *signers = nullptr;
    unsigned char *encoded = nullptr;
    uint32_t encodedLength = 0;
    ~SignerCall() {
        SsfLibDELSigRcpSsfInfoList(lib, &signers);
        SsfLibDELSsfOctetstring(lib, &encoded, &encodedLength);
    }
};

} // namespace

SMF_RC CreateManifestSignature(SmfAdminType *ctx, const char *format, uint32_t formatLength, const char *data,
                               uint64_t dataLength, unsigned char **signature, uint32_t *signatureLength,
                               SsfLibType *lib, const char *key, const char *pin) {
    const char *usedKey = Given(key) ? key : nullptr;
    const char *usedPin = Given(pin) ? pin : nullptr;
    // The library takes lengths in 32 bits.
    if (dataLength > UINT32_MAX)
        return SsfFailure(ctx, lib, SSF_API_INVALID_FUNCARGS, 0);
    SignerCall call{lib};
    SigRcpSsfInfo *entry = nullptr;
    SSF_RC r = SsfLibNEWSigRcpSsfInfo(lib, kSignerIdentity, sizeof kSignerIdentity - 1, nullptr, 0, usedKey,
                                      usedKey != nullptr ? static_cast<uint32_t>(std::strlen(usedKey)) : 0, usedPin,
                                      usedPin != nullptr ? static_cast<uint32_t>(std::strlen(usedPin)) : 0,
                                      SSF_API_UNDEFINED_RESULT, &entry);
    if (r != SSF_API_OK)
        return SsfFailure(ctx, lib, r, 0);
    ErrITrcPlain(3, "SsfSign set signer key:        %s\n", usedKey != nullptr ? usedKey : "");
    if (usedPin != nullptr)
        ErrITrcPlain(3, "SsfSign set password for signer key\n");
    r = SsfLibINSSigRcpSsfInfo(lib, entry, &call.signers);
    if (r != SSF_API_OK) {
        SsfLibDELSigRcpSsfInfo(lib, &entry);
        return SsfFailure(ctx, lib, r, 0);
    }
    r = SsfLibEncode(lib, format, formatLength, reinterpret_cast<const unsigned char *>(data),
                     static_cast<uint32_t>(dataLength), &call.encoded, &call.encodedLength);
    if (r != SSF_API_OK)
        return SsfFailure(ctx, lib, r, 0);
    ErrITrcPlain(3, "SsfSign set signature format : %.*s\n", static_cast<int>(formatLength), format);
    if (ctx->signatureHash == nullptr) {
        ErrITrcPlain(2, "SMF: No signature hash algorithm defined, use default\n");
        if ((ctx->signatureHash = strdup(kDefaultSignatureHash)) == nullptr)
            return SMF_ENOMEM;
    }
    ErrITrcPlain(3, "SsfSign set signature alg.   : %s\n", ctx->signatureHash);
    r = SsfLibSign(lib, format, formatLength, ctx->signatureHash,
                   static_cast<uint32_t>(std::strlen(ctx->signatureHash)), 1, 1, call.encoded, call.encodedLength,
                   call.signers, signature, signatureLength);
    if (r != SSF_API_OK) {
        ErrITrcPlain(3, "SsfSign failed (%d)\n", r);
        const SSF_RC detail = call.signers != nullptr && call.signers->info != nullptr ? call.signers->info->result : 0;
        return SsfFailure(ctx, lib, r, detail);
    }
    return SMF_OK;
}

SMF_RC ManifestSign(SmfAdminType *context, const char *key, const char *pin, const char *tsaUrl, const char *proxyUrl,
                    char *output, uint32_t *outputLength) {
    SmfAdminType *ctx = SmfIContext(context);
    return SmfIReturn(ctx, Sign(ctx, kWithTimeStamp, key, pin, tsaUrl, proxyUrl, output, outputLength));
}

SMF_RC ManifestLocalSign(SmfAdminType *context, const char *key, const char *pin, char *output,
                         uint32_t *outputLength) {
    SmfAdminType *ctx = SmfIContext(context);
    return SmfIReturn(ctx, Sign(ctx, kLocal, key, pin, nullptr, nullptr, output, outputLength));
}

SMF_RC ManifestProbeSign(SmfAdminType *context, const char *key, const char *pin, const char *tsaUrl,
                         const char *proxyUrl, void **signer) {
    SmfAdminType *ctx = SmfIContext(context);
    *signer = nullptr;
    SMF_RC rc = CheckFormat(ctx, kWithTimeStamp);
    if (rc != SMF_OK)
        return SmfIReturn(ctx, rc);
    const char *signerPse = SignerOf(key);
    HeldSigner held(signerPse, pin);
    // The signature itself is a plain one, as ManifestSign's before its stamp.
    SignatureBytes signature;
    rc =
        CreateManifestSignature(ctx, SMF_FORMAT_PLAIN, static_cast<uint32_t>(std::strlen(SMF_FORMAT_PLAIN)), kProbeText,
                                sizeof kProbeText - 1, &signature.bytes, &signature.length, &s_SsfLib, signerPse, pin);
    if (rc == SMF_OK)
        rc = CheckAuthority(ctx, tsaUrl);
    if (rc == SMF_OK)
        rc = CheckAuthorityUrls(ctx, tsaUrl, proxyUrl);
    if (rc == SMF_OK)
        *signer = held.Release();
    return SmfIReturn(ctx, rc);
}

void ManifestReleaseSigner(void **signer) {
    // Nothing held: the library, which may be gone, is not called.
    if (signer != nullptr && *signer != nullptr)
        SsfLibCloseProfile(&s_SsfLib, signer);
}

void ManifestSetTimeStampLimit(int32_t seconds) {
    // Milliseconds in 32 bits: a longer limit is the longest one they hold.
    timeStampLimit = seconds <= 0 ? 0 : seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
}

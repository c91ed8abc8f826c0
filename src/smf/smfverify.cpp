// smfverify.cpp - verification of a signed manifest: the text is copied
// (unless the context took it over) and parsed, its signature block decoded, the signature checked by the crypto
// library with the caller's key or the production key and then the
// validation key, the signer's and the time-stamp authority's certificates
// checked against a revocation list, and on request the local files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/ending/ending.h"
#include "base/ux/uxfile.h"
#include "smf/hacodec.h"
#include "smf/smfctx_internal.h"
#include "smf/smftext_internal.h"
#include "smf/ssf_internal.h"
#include "text/rfbfmt.h"

namespace {

constexpr const char *kProductionProfile = "LTScatwhf";
constexpr const char *kValidationProfile = "INQytulgoqvco";
constexpr const char *kUnknownSigner = "Unknown signer";
constexpr const char *kExternalSigner = "External";
constexpr const char *kProductionSigner = "QOR software";
constexpr const char *kValidationSigner = "QOR validation";
constexpr const char kBeginMarker[] = "-----BEGIN SIGNATURE-----\n";
constexpr const char kEndMarker[] = "\n-----END SIGNATURE-----";
constexpr uint64_t kBeginLength = sizeof kBeginMarker - 1; // 26
constexpr uint64_t kEndLength = sizeof kEndMarker - 1;     // 24
// The published revocation list; its host is a build setting.
constexpr const char *kCrlAddress = "https://" QORKAB_CRL_HOST "/crl/crlbag.p7s";
constexpr uint32_t kMinimumPatchLevel = 35;
constexpr const char *kCheckEnded = "The signature check was ended by a signal";

// What one verification holds from the library until it ends.
struct Verification {
    SmfAdminType *ctx = nullptr;
    SsfLibType *lib = &s_SsfLib;
    const char *profile = nullptr;
    uint32_t profileLength = 0;
    const char *pin = nullptr;
    uint32_t pinLength = 0;
    // The decoded signature, in memory that nothing filled first.
    std::unique_ptr<uint8_t[]> signature;
    uint64_t signatureLength = 0;
    // The signed text as the crypto library encoded it.
    unsigned char *content = nullptr;
    uint32_t contentLength = 0;
    SigRcpSsfInfoList *entries = nullptr;
    unsigned char *out = nullptr;
    uint32_t outLength = 0;
    SMF_RC planned = SMF_OK;
    bool ssfFailure = false;
    // A plain signature's note waits for the signature to verify: when it
    // fails, its own reason is the one to report.
    bool withoutTimeStamp = false;

    ~Verification() {
        SsfLibDELSigRcpSsfInfoList(lib, &entries);
        SsfLibDELSsfOctetstring(lib, &out, &outLength);
        SsfLibDELSsfOctetstring(lib, &content, &contentLength);
    }
    const SigRcpSsfInfo *Entry(int index) const {
        const SigRcpSsfInfoList *node = entries;
        for (int i = 0; node != nullptr && i < index; ++i)
            node = node->next;
        return node != nullptr ? node->info : nullptr;
    }
};

void Force(SmfAdminType *ctx, SmfErrorCategory category) { ctx->errorCategory = category; }

// The program is ending: the check gives up, with no finding.
bool Ending() { return QorEndingSignal() != 0; }
SMF_RC CheckEnded(SmfAdminType *ctx) {
    SmfIRecordError(ctx, kCheckEnded, SmfCategoryStep::ForceError);
    return SMF_EINTERNAL;
}

void AtLeastWarning(SmfAdminType *ctx) {
    if (ctx->errorCategory == SMF_CATEGORY_OK)
        ctx->errorCategory = SMF_CATEGORY_WARNING;
}

void ReplaceErrorText(SmfAdminType *ctx, char *text) {
    std::free(ctx->errorText);
    ctx->errorText = text;
}

// Steps 1 to 4: the text copied into the context and parsed; a text that
// the context took over (ManifestTakeText) is parsed where it lies.
SMF_RC LoadText(SmfAdminType *ctx, const char *text, uint32_t length) {
    if (text == nullptr || length == 0) {
        SmfIRecordError(ctx, "No signed manifest file passed ", SmfCategoryStep::ForceError);
        return SMF_EINVARG;
    }
    if (ctx->textLength != 0 && ctx->text == nullptr) {
        SmfIRecordError(ctx, "No manifest context available ", SmfCategoryStep::WarningIfNone);
        return SMF_EINTERNAL;
    }
    if (text == ctx->heapText && length < ctx->capacity) {
        ctx->text = ctx->heapText;
    } else if (length > SMF_TEXT_BUFFER_SIZE) {
        char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
        if (copy == nullptr) {
            SmfIRecordError(ctx, "Error in allocation memory for manifest file", SmfCategoryStep::WarningIfNone);
            return SMF_EINTERNAL;
        }
        ManifestTakeText(ctx, copy, length);
    } else {
        ctx->text = ctx->textBuffer;
    }
    if (ctx->text != text)
        std::memcpy(ctx->text, text, length);
    ctx->textLength = length;
    ctx->mode = 2;
    ctx->parserState = 0;
    if (ParseManifest(ctx, &ctx->parserState, 0) != SMF_OK) {
        // A parse that the ending cut short found nothing wrong.
        if (Ending())
            return CheckEnded(ctx);
        SmfIRecordError(ctx, "Error in manifest parser", SmfCategoryStep::ForceError);
        return SMF_EPARSE;
    }
    // A text that parses to no manifest fails with its reason: without one
    // the report would end in an empty line.
    if (ctx->bodyStart == nullptr) {
        SmfIRecordError(ctx, "The text holds no manifest header and body", SmfCategoryStep::ForceError);
        return SMF_EPARSE;
    }
    if (ctx->signaturePart == nullptr) {
        SmfIRecordError(ctx, "The manifest has no signature block behind its body", SmfCategoryStep::ForceError);
        return SMF_EPARSE;
    }
    return SMF_OK;
}

// The first place of `what` in `text` from `from` on, looked for a slice at
// a time; npos when there is none, or when the program is ending.
size_t FindUntilEnding(std::string_view text, std::string_view what, size_t from) {
    SmfEndingLook look;
    for (size_t at = from; at < text.size(); at += SMF_ENDING_SLICE) {
        if (look.Ended(at - from))
            return std::string_view::npos;
        const size_t found = text.substr(at, SMF_ENDING_SLICE + what.size() - 1).find(what);
        if (found != std::string_view::npos)
            return at + found;
    }
    return std::string_view::npos;
}

// The reason a signature block of `length` bytes is not one: it must start
// with the BEGIN line and end with its first END line, with no line feed or
// other byte behind it: neither a second block nor a second END line, whose
// letters the Base64 decoder, skipping dashes and blanks, would take for
// more bytes of the signature; NULL when it is one.  A search that the
// program's ending cut short is kCheckEnded.
const char *SignatureBlockFault(const char *block, uint64_t length) {
    constexpr const char *kNoMarkers = "The signature block of the manifest lacks its BEGIN or END SIGNATURE line";
    if (length < kBeginLength + kEndLength || std::memcmp(block, kBeginMarker, kBeginLength) != 0)
        return kNoMarkers;
    // The END line may share its line feed with the BEGIN line.
    const std::string_view text(block, length), end(kEndMarker, kEndLength);
    const size_t firstEnd = FindUntilEnding(text, end, kBeginLength - 1);
    if (firstEnd == std::string_view::npos)
        return Ending() ? kCheckEnded : kNoMarkers;
    if (firstEnd == length - kEndLength)
        return nullptr;
    return "The signature block of the manifest has text after its END SIGNATURE line";
}

// Step 6: the Base64 text between the two markers, decoded into a buffer of
// its own.  A block without both markers is no signature block.
SMF_RC DecodeSignature(Verification &v) {
    SmfAdminType *ctx = v.ctx;
    const uint64_t signedLength = ctx->headerLength + ctx->bodyLength;
    const uint64_t l = ctx->textLength > signedLength ? ctx->textLength - signedLength : 0;
    const char *block = ctx->signaturePart;
    if (const char *fault = SignatureBlockFault(block, l)) {
        SmfIRecordError(ctx, fault, SmfCategoryStep::ForceError);
        return fault == kCheckEnded ? SMF_EINTERNAL : SMF_EPARSE;
    }
    // Four characters give at most three bytes.
    const uint64_t encoded = l - kBeginLength - kEndLength;
    const uint64_t room = encoded / 4 * 3 + 3;
    v.signature.reset(new (std::nothrow) uint8_t[room]);
    int32_t rc = v.signature != nullptr ? haDecBase64SBUntil(block + kBeginLength, static_cast<int64_t>(encoded),
                                                             HA_B64_UTF8, HA_DEC_SKIP_INVALID, v.signature.get(), room,
                                                             &v.signatureLength, nullptr, Ending)
                                        : HA_B64_ESPACE;
    if (rc == HA_B64_ESTOPPED)
        return CheckEnded(ctx);
    if (rc != HA_B64_OK) {
        SmfIRecordError(ctx, "Error in Base64 Decoder", SmfCategoryStep::WarningIfNone);
        return SMF_EDECODE;
    }
    return SMF_OK;
}

// Step 8: "PKCS7-TSTAMP" passes, "PKCS7" passes with a warning (its note is
// recorded once the signature verified).
SMF_RC CheckFormat(Verification &v) {
    SmfAdminType *ctx = v.ctx;
    const char *format = ctx->signatureFormat;
    if (format != nullptr && std::strncmp(format, SMF_FORMAT_TSTAMP, std::strlen(SMF_FORMAT_TSTAMP)) == 0)
        return SMF_OK;
    if (format != nullptr && std::strncmp(format, SMF_FORMAT_PLAIN, std::strlen(SMF_FORMAT_PLAIN)) == 0) {
        Force(ctx, SMF_CATEGORY_LOGGABLE_WARNING);
        v.withoutTimeStamp = true;
        v.planned = SMF_ESIGNATURE_EXTERNAL;
        return SMF_OK;
    }
    SmfIRecordError(ctx, "The signature format is invalid", SmfCategoryStep::WarningIfNone);
    Force(ctx, SMF_CATEGORY_WARNING);
    if (ctx->lastSsfCode == 0)
        ctx->lastSsfCode = SSF_API_SIGNER_ERRORS;
    return SMF_ESIGNATURE;
}

void KeepSsfFailure(Verification &v, SSF_RC code, SSF_RC detail) {
    SmfAdminType *ctx = v.ctx;
    if (ctx->lastSsfCode == 0)
        ctx->lastSsfCode = detail != 0 ? detail : code;
    if (ctx->errorText == nullptr)
        ctx->errorText = GetLastSsfError(v.lib, true, code, detail);
    v.ssfFailure = true;
}

SSF_RC Verify(Verification &v, const char *profile, uint32_t profileLength) {
    SsfLibDELSigRcpSsfInfoList(v.lib, &v.entries);
    SsfLibDELSsfOctetstring(v.lib, &v.out, &v.outLength);
    const char *format = v.ctx->signatureFormat;
    return SsfLibVerify(v.lib, format, static_cast<uint32_t>(std::strlen(format)), 1, v.signature.get(),
                        static_cast<uint32_t>(v.signatureLength), v.content, v.contentLength, profile, profileLength,
                        v.pin, v.pinLength, &v.entries, &v.out, &v.outLength);
}

// Steps 9 to 11: the signed text encoded, the signature verified.  Each
// call of the crypto library takes the whole text; the library gives its
// copy or digest up when the run is ending, and the ending is looked at
// before each call and after a failed one, whose failure is then no finding.
SMF_RC CheckSignature(Verification &v, bool externalKey) {
    SmfAdminType *ctx = v.ctx;
    const char *format = ctx->signatureFormat;
    if (Ending())
        return CheckEnded(ctx);
    SSF_RC rc = SsfLibEncode(v.lib, format, static_cast<uint32_t>(std::strlen(format)),
                             reinterpret_cast<const unsigned char *>(ctx->text),
                             static_cast<uint32_t>(ctx->headerLength + ctx->bodyLength), &v.content, &v.contentLength);
    if (rc != SSF_API_OK && Ending())
        return CheckEnded(ctx);
    if (rc != SSF_API_OK) {
        AtLeastWarning(ctx);
        KeepSsfFailure(v, rc, 0);
        return SMF_ESSFLIB;
    }
    ErrITrcPlain(3, "Encoded content byte buffer, call now SsfVerify \n");
    if (Ending())
        return CheckEnded(ctx);
    rc = Verify(v, v.profile, v.profileLength);
    // The key's note stands where the signature verified with it; a refusal
    // is told by the library's reason, which names the certificate at
    // fault, as without a key.
    if (externalKey && rc == SSF_API_OK)
        SmfIRecordError(ctx, "The signature was verified with an external key", SmfCategoryStep::WarningIfNone);
    if (rc == SSF_API_OK) {
        ctx->signerName = externalKey ? kExternalSigner : kProductionSigner;
    } else if (!externalKey && rc == SSF_API_SIGNER_ERRORS && v.Entry(0) != nullptr &&
               v.Entry(0)->result == SSF_API_UNKNOWN_SIGNER) {
        if (Ending())
            return CheckEnded(ctx);
        v.profile = kValidationProfile;
        v.profileLength = static_cast<uint32_t>(std::strlen(kValidationProfile));
        rc = Verify(v, v.profile, v.profileLength);
        if (rc == SSF_API_OK) {
            Force(ctx, SMF_CATEGORY_LOGGABLE_WARNING);
            v.planned = SMF_ESIGNATURE_VALIDATION;
            ctx->signerName = kValidationSigner;
        }
    }
    if (rc != SSF_API_OK && Ending())
        return CheckEnded(ctx);
    if (rc == SSF_API_OK) {
        ErrITrcPlain(3, " SsfVerify returns %d [%s %d]\n", 0, __FILE__, __LINE__);
        if (v.withoutTimeStamp)
            SmfIRecordError(ctx, "The signature was without time stamp", SmfCategoryStep::WarningIfNone);
        return SMF_OK;
    }
    ctx->signerName = kUnknownSigner;
    ErrITrcPlain(2, "SsfVerify failed with %d\n", rc);
    const SigRcpSsfInfo *signer = v.Entry(0), *tsa = v.Entry(1);
    const SSF_RC detail = signer != nullptr ? signer->result : 0;
    if (signer != nullptr && tsa != nullptr)
        ErrITrcPlain(3, " SsfVerify returned the SignerList and signer_rc=%d,tsa_rc=%d\n", signer->result, tsa->result);
    else
        ErrITrcPlain(3, " SsfVerify returned an invalid Signer List. Signer (%p), TSA (%p)\n",
                     static_cast<const void *>(signer), static_cast<const void *>(tsa));
    SMF_RC result;
    if (rc == SSF_API_SIGNER_ERRORS) {
        ErrITrcPlain(3, " Signature invalid\n");
        Force(ctx, detail == SSF_API_UNKNOWN_SIGNER && externalKey ? SMF_CATEGORY_WARNING : SMF_CATEGORY_ERROR);
        result = SMF_ESIGNATURE;
    } else {
        ErrITrcPlain(3, " SSF Error %s\n", SsfErrorName(rc));
        Force(ctx, SMF_CATEGORY_WARNING);
        result = SMF_ESSFLIB;
    }
    KeepSsfFailure(v, rc, detail);
    return result;
}

char *CopyText(const char *bytes, uint32_t length) {
    char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (copy != nullptr) {
        std::memcpy(copy, bytes, length);
        copy[length] = '\0';
    }
    return copy;
}

// Step 12: the subject and issuer of the signer's certificate.
SMF_RC KeepNames(Verification &v) {
    SmfAdminType *ctx = v.ctx;
    const SigRcpSsfInfo *signer = v.Entry(0);
    if (signer == nullptr || signer->pin == nullptr || signer->pinLength == 0) {
        SmfIRecordError(ctx, "No signer information available.\n", SmfCategoryStep::WarningIfNone);
        return SMF_ESSFLIB;
    }
    char *subject = CopyText(signer->id != nullptr ? signer->id : "", signer->id != nullptr ? signer->idLength : 0);
    if (subject == nullptr) {
        SmfIRecordError(ctx, "No memory available for signer Id.", SmfCategoryStep::WarningIfNone);
        return SMF_ENOMEM;
    }
    std::free(ctx->subject);
    ctx->subject = subject;
    ErrITrcPlain(3, "Signer Id returned\n");
    auto fromAsn1 = SsfIFunction<SsfCertfromASN1_fn>(v.lib, SSF_SLOT_SsfCertfromASN1);
    auto parse = SsfIFunction<SsfParseCertificate_fn>(v.lib, SSF_SLOT_SsfParseCertificate);
    auto freeCertificate = SsfIFunction<SsfFreeCertificate_fn>(v.lib, SSF_SLOT_SsfFreeCertificate);
    VkCertificate *certificate = nullptr;
    if (fromAsn1 == nullptr || freeCertificate == nullptr ||
        fromAsn1(reinterpret_cast<const unsigned char *>(signer->pin), signer->pinLength, &certificate) != 0 ||
        certificate == nullptr) {
        SmfIRecordError(ctx, "SsfCertfromASN1 failed", SmfCategoryStep::WarningIfNone);
        if (certificate != nullptr)
            freeCertificate(&certificate);
        return SMF_ESSFLIB;
    }
    unsigned char *issuer = nullptr;
    uint32_t issuerLength = 0;
    SSF_RC rc =
        parse != nullptr ? parse(certificate, "ISSUER", 6, &issuer, &issuerLength) : SSF_API_SECTK_FUNCTION_NOT_AVAIL;
    freeCertificate(&certificate);
    if (rc != SSF_API_OK) {
        SmfIRecordError(ctx, "SsfParseCertificate failed", SmfCategoryStep::WarningIfNone);
        return SMF_ESSFLIB;
    }
    char *copy = CopyText(reinterpret_cast<const char *>(issuer), issuerLength);
    SsfLibDELSsfOctetstring(v.lib, &issuer, &issuerLength);
    if (copy == nullptr) {
        SmfIRecordError(ctx, "No memory available for signer issuer.", SmfCategoryStep::WarningIfNone);
        return SMF_ENOMEM;
    }
    std::free(ctx->issuer);
    ctx->issuer = copy;
    ErrITrcPlain(3, "Signer Issuer returned\n");
    return SMF_OK;
}

// One certificate of a result entry checked against the CRL array: 0, or
// the result of the failure (recorded).  *outdated notes a code 44.
SMF_RC CheckCertificate(Verification &v, const SigRcpSsfInfo *entry, SsfCrl **crls, uint32_t count, const char *time,
                        uint32_t timeLength, const char *decodeFailure, const char *checkFailure, const char *revoked,
                        bool *outdated) {
    SmfAdminType *ctx = v.ctx;
    VkCertificate *certificate = nullptr;
    auto fromAsn1 = SsfIFunction<SsfCertfromASN1_fn>(v.lib, SSF_SLOT_SsfCertfromASN1);
    auto freeCertificate = SsfIFunction<SsfFreeCertificate_fn>(v.lib, SSF_SLOT_SsfFreeCertificate);
    if (fromAsn1 == nullptr || freeCertificate == nullptr ||
        fromAsn1(reinterpret_cast<const unsigned char *>(entry->pin), entry->pinLength, &certificate) != 0) {
        SmfIRecordError(ctx, decodeFailure, SmfCategoryStep::WarningIfNone);
        return SMF_ESSFLIB;
    }
    int32_t reason = -1;
    SigRcpSsfInfo *result = nullptr;
    SSF_RC rc = SsfLibCheckCertWithCrlArray(v.lib, certificate, crls, count, 1, v.profile, v.profileLength, v.pin,
                                            v.pinLength, time, timeLength, &reason, &result);
    freeCertificate(&certificate);
    const SSF_RC detail = result != nullptr ? result->result : rc;
    SsfLibDELSigRcpSsfInfo(v.lib, &result);
    if (rc == SSF_API_OK)
        return SMF_OK;
    if (ctx->lastSsfCode == 0)
        ctx->lastSsfCode = rc;
    if (rc == SSF_API_CRL_OUTDATED) {
        *outdated = true;
        return SMF_OK;
    }
    char *text = GetLastSsfError(v.lib, false, rc, detail);
    if (text == nullptr) {
        SmfIRecordError(ctx, checkFailure, SmfCategoryStep::WarningIfNone);
        return SMF_ECRL;
    }
    ReplaceErrorText(ctx, text);
    if (rc == SSF_API_REVOCATION_CERT_REVOKED) {
        ctx->lastSmfCode = SMF_ECRL_REVOKED;
        Force(ctx, SMF_CATEGORY_ERROR);
        char reasonLine[sizeof "Revocation Reason Code = -2147483648"];
        snprintf_sRFB(reasonLine, sizeof reasonLine, "Revocation Reason Code = %d", static_cast<int>(reason));
        SmfIRecordError(ctx, revoked, SmfCategoryStep::ForceError, reasonLine);
        return SMF_ECRL_REVOKED;
    }
    ctx->lastSmfCode = SMF_ECRL;
    Force(ctx, SMF_CATEGORY_WARNING);
    return SMF_ECRL;
}

// Step 13: the signer's and the TSA's certificates against the CRL.  No CRL
// (or an empty one) is only a warning while nothing else was.
SMF_RC CheckRevocation(Verification &v, const unsigned char *crl, int32_t crlLength) {
    SmfAdminType *ctx = v.ctx;
    if (crl == nullptr || crlLength <= 0) {
        if (ctx->errorCategory != SMF_CATEGORY_OK)
            return v.planned;
        Force(ctx, SMF_CATEGORY_LOGGABLE_WARNING);
        std::string message = std::string("CRL missing. Download and use CRL from ") + kCrlAddress;
        SmfIRecordError(ctx, message.c_str(), SmfCategoryStep::WarningIfNone);
        return SMF_ECRL_MISSING;
    }
    const SigRcpSsfInfo *signer = v.Entry(0), *tsa = v.Entry(1);
    const char *listProblem = v.entries == nullptr                          ? "Invalid (null) signer list.\n"
                              : signer == nullptr || signer->pin == nullptr ? "No signer information available.\n"
                              : tsa == nullptr || tsa->pin == nullptr       ? "No TSA singing information available.\n"
                                                                            : nullptr;
    if (listProblem != nullptr) {
        SmfIRecordError(ctx, listProblem, SmfCategoryStep::WarningIfNone);
        return SMF_EINVARG;
    }
    SsfCrl **crls = nullptr;
    uint32_t count = 0;
    SSF_RC rc = SsfLibDecodeCrlArray(v.lib, crl, static_cast<uint32_t>(crlLength), &crls, &count);
    if (rc != SSF_API_OK) {
        if (ctx->lastSsfCode == 0)
            ctx->lastSsfCode = rc;
        char *text = GetLastSsfError(v.lib, false, rc, 0);
        if (text != nullptr)
            ReplaceErrorText(ctx, text);
        else
            SmfIRecordError(ctx, "Error in CRL Decode", SmfCategoryStep::WarningIfNone);
        AtLeastWarning(ctx);
        return SMF_ECRL;
    }
    bool outdated = false;
    SMF_RC result =
        CheckCertificate(v, signer, crls, count, signer->text, signer->textLength, "Error in Signer Certificate Decode",
                         "Error in Signer SsfCheckCertWithCrlArray", "Signer Certificate revoked", &outdated);
    if (result == SMF_OK)
        result = CheckCertificate(v, tsa, crls, count, nullptr, 0, "Error in TSA Certificate Decoder",
                                  "Error in TSA SsfCheckCertWithCrlArray", "Timestamp Certificate revoked", &outdated);
    SsfLibFreeCrlArray(v.lib, &crls, &count);
    if (result == SMF_OK && outdated) {
        std::string message = std::string("CRL outdated. Download and use CRL from ") + kCrlAddress;
        SmfIRecordError(ctx, message.c_str(), SmfCategoryStep::WarningIfNone);
        ctx->lastSmfCode = SMF_ECRL_OUTDATED;
        Force(ctx, SMF_CATEGORY_WARNING);
        return SMF_ECRL_OUTDATED;
    }
    if (result != SMF_OK) {
        AtLeastWarning(ctx);
        return result;
    }
    return v.planned;
}

// A manifest whose file digest another content can match binds no file to
// its data, however good its signature: refused as an invalid signature.
SMF_RC CheckFileDigest(SmfAdminType *ctx) {
    if (haIsCollisionResistant(ctx->fileHashId))
        return SMF_OK;
    const char *name = haGetAlgorithmName(ctx->fileHashId);
    const std::string message = std::string("The file digest >") + (name != nullptr ? name : "unknown") +
                                "< of the manifest is too weak: SHA256, SHA384 or SHA512 is required";
    Force(ctx, SMF_CATEGORY_ERROR);
    SmfIRecordError(ctx, message.c_str(), SmfCategoryStep::ForceError);
    ctx->signerName = kUnknownSigner;
    return SMF_ESIGNATURE;
}

// Steps 5 to 15 after a successful load.
SMF_RC VerifySignature(SmfAdminType *ctx, const char *key, const char *pin, const unsigned char *crl, int32_t crlLength,
                       bool keepNames) {
    Verification v;
    v.ctx = ctx;
    SMF_RC rc = DecodeSignature(v);
    if (rc != SMF_OK)
        return rc;
    const bool externalKey = key != nullptr && key[0] != '\0';
    ctx->signerName = kUnknownSigner;
    if (externalKey) {
        Force(ctx, SMF_CATEGORY_WARNING);
        ctx->signerName = kExternalSigner;
        v.planned = SMF_ESIGNATURE_EXTERNAL;
        v.profile = key;
    } else {
        ctx->signerName = kValidationSigner;
        v.profile = kProductionProfile;
    }
    v.profileLength = static_cast<uint32_t>(std::strlen(v.profile));
    v.pin = pin;
    v.pinLength = pin != nullptr ? static_cast<uint32_t>(std::strlen(pin)) : 0;
    rc = CheckFormat(v);
    if (rc == SMF_OK)
        rc = CheckSignature(v, externalKey);
    if (rc == SMF_OK && keepNames)
        rc = KeepNames(v);
    if (rc == SMF_OK)
        rc = CheckRevocation(v, crl, crlLength);
    if (rc == SMF_ESIGNATURE_VALIDATION)
        SmfIRecordError(
            ctx, "The signature was verified successfully, but it was used the QOR validation (not productive) key",
            SmfCategoryStep::WarningIfNone);
    if (rc == SMF_OK) {
        ctx->errorCategory = SMF_CATEGORY_OK;
        return SMF_OK;
    }
    SmfIReturn(ctx, rc);
    if (ctx->errorText == nullptr)
        ctx->errorText = strdup(ManifestErrorName(rc));
    // A failure recorded after a loggable warning must not pass as one.
    if (rc != SMF_ECRL_MISSING && rc != SMF_ESIGNATURE_EXTERNAL && rc != SMF_ESIGNATURE_VALIDATION &&
        ctx->errorCategory < SMF_CATEGORY_WARNING)
        ctx->errorCategory = SMF_CATEGORY_WARNING;
    if (ctx->errorCategory == SMF_CATEGORY_LOGGABLE_WARNING)
        ErrITrcPlain(3, "ValidateManifestSignature with validation returned with %s\n", ManifestErrorName(rc));
    else
        ErrITrcPlain(2, "ValidateManifestSignature failed with %s\n", ManifestErrorName(rc));
    return rc;
}

// The `size` bytes of the open manifest file and the two bytes the parser
// reads past its end: a line feed, and a second one when the text does not
// end in one; read in pieces into a block that is never filled with zeros
// first, which the context `into` takes over.  The read gives up when the
// program is ending.  A failure is recorded in ctx.
SMF_RC ReadManifestBytes(SmfAdminType *ctx, int fd, size_t size, SmfAdminType *into) {
    auto *text = static_cast<char *>(std::malloc(size + 2));
    if (text == nullptr) {
        SmfIRecordError(ctx, "Not able to allocate memory for the buffer of external manifest file",
                        SmfCategoryStep::WarningIfNone);
        return SMF_ENOMEM;
    }
    ManifestTakeText(into, text, size + 1);
    if (QorReadUntilEnding(fd, text, size) != size) {
        SmfIRecordError(ctx,
                        QorEndingSignal() != 0 ? "The external manifest was not read: the program is ending"
                                               : "Error while parsing the external manifest",
                        SmfCategoryStep::WarningIfNone);
        return SMF_EPARSE;
    }
    text[size] = '\n';
    text[size + 1] = text[size - 1] != '\n' ? '\n' : '\0';
    into->textLength = size;
    return SMF_OK;
}

// The external manifest file whole (ReadManifestBytes) as the text of the
// context `into`.  Only a regular file is read, of at most
// SMF_MANIFEST_FILE_MAX bytes, told by its size before anything is
// allocated.  A failure is recorded in ctx.
SMF_RC ReadExternalManifest(SmfAdminType *ctx, const char *path, SmfAdminType *into) {
    char message[4096];
    // A FIFO or device under the name is refused instead of waited on.
    const int fd = QorOpenRegularForReading(path);
    struct stat64 st;
    if (fd < 0 || fstat64(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        snprintf_sRFB(message, sizeof message,
                      "External manifest file >%s< could not be opened. System error code >%d< >%s<", path, error,
                      QorRegularFileErrorText(error));
        SmfIRecordError(ctx, message, SmfCategoryStep::WarningIfNone);
        return SMF_EFILENOTFOUND;
    }
    SMF_RC rc;
    if (st.st_size == 0) {
        SmfIRecordError(ctx, "Error while parsing the external manifest", SmfCategoryStep::WarningIfNone);
        rc = SMF_EPARSE;
    } else if (static_cast<uint64_t>(st.st_size) > SMF_MANIFEST_FILE_MAX) {
        snprintf_sRFB(message, sizeof message, "External manifest file >%s< is larger than a manifest can be", path);
        SmfIRecordError(ctx, message, SmfCategoryStep::WarningIfNone);
        rc = SMF_EINVARG;
    } else {
        rc = ReadManifestBytes(ctx, fd, static_cast<size_t>(st.st_size), into);
    }
    close(fd);
    return rc;
}

} // namespace

char *GetLastSsfError(SsfLibType *lib, bool requireMakerLibrary, SSF_RC code, SSF_RC detail) {
    const SSF_RC described = detail != 0 ? detail : code;
    char text[128];
    uint32_t patch = 0;
    if (SsfSupToolkitIsQORCrypto(lib)) {
        SsfSupToolkitVersion(lib, nullptr, &patch);
        if (patch < kMinimumPatchLevel) {
            snprintf_sRFB(text, sizeof text, "QORCRYPTOLIB must have patch level %d", static_cast<int>(patch));
            return strdup(text);
        }
    } else if (requireMakerLibrary) {
        return strdup("Manifest verification library must be QORCRYPTOLIB");
    }
    int32_t found = 0;
    char *message = nullptr, *detailText = nullptr;
    uint32_t messageLength = 0, detailLength = 0;
    if (SsfSupLastErrorInfo(lib, described, &found, &message, &messageLength, &detailText, &detailLength) != 0)
        return strdup("SsfSupLastErrorInfo failed");
    char *result;
    if (detailText != nullptr && detailText[0] != '\0')
        result = strdup(detailText);
    else if (message != nullptr && message[0] != '\0')
        result = strdup(message);
    else
        result = strdup(SsfErrorDescription(described));
    std::free(message);
    std::free(detailText);
    return result;
}

void ManifestSignersCheck(bool on) {
    auto set = SsfIFunction<qorcr_set_property_int_fn>(&s_SsfLib, SSF_SLOT_qorcr_set_property_int);
    if (set != nullptr)
        set(QORCR_PROPERTY_SIGNERS_CHECK, on ? 1 : 0);
}

SMF_RC ManifestVerifyEx(SmfAdminType *context, const char *text, uint32_t length, const char *key, const char *pin,
                        const unsigned char *crl, int32_t crlLength, int checkFiles, uint8_t keepNames) {
    SmfAdminType *ctx = SmfIContext(context);
    SMF_RC rc = LoadText(ctx, text, length);
    if (rc == SMF_OK)
        rc = CheckFileDigest(ctx);
    if (rc != SMF_OK)
        return SmfIReturn(ctx, rc);
    rc = VerifySignature(ctx, key, pin, crl, crlLength, keepNames == 1);
    if ((checkFiles & 0xFF) != 1 || ctx->errorCategory == SMF_CATEGORY_ERROR)
        return rc;
    SMF_RC files = ParseManifest(ctx, &ctx->parserState, 1);
    if (files == SMF_OK)
        return rc;
    ctx->errorCategory = SMF_CATEGORY_ERROR;
    return SmfIReturn(ctx, files);
}

void ManifestTakeText(SmfAdminType *context, char *text, uint64_t length) {
    SmfAdminType *ctx = SmfIContext(context);
    if (ctx->capacity != 0)
        std::free(ctx->heapText);
    ctx->heapText = text;
    ctx->capacity = text != nullptr ? length + 1 : 0;
    ctx->text = text != nullptr ? text : ctx->textBuffer;
    ctx->textLength = 0;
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
    auto *external = static_cast<SmfAdminType *>(std::calloc(1, sizeof(SmfAdminType)));
    SMF_RC rc = SMF_OK;
    if (external == nullptr) {
        SmfIRecordError(ctx, "Not able to allocate memory for the buffer of external manifest file",
                        SmfCategoryStep::WarningIfNone);
        rc = SMF_ENOMEM;
    } else if (path == nullptr) {
        SmfIRecordError(ctx, "Invalid null argument passed for the manifest file name", SmfCategoryStep::WarningIfNone);
        rc = SMF_EINVARG;
    } else if ((rc = ReadExternalManifest(ctx, path, external)) == SMF_OK) {
        if (ParseManifest(external, &external->parserState, 0) != SMF_OK) {
            SmfIRecordError(
                ctx, external->errorText != nullptr ? external->errorText : "Error while parsing the external manifest",
                SmfCategoryStep::WarningIfNone);
            rc = SMF_EPARSE;
        } else {
            rc = ManifestCompare(ctx, external);
        }
    }
    if (external != nullptr) {
        ManifestClose(external);
        std::free(external);
    }
    if (rc != SMF_OK) {
        SmfIReturn(ctx, rc);
        ctx->errorCategory = SMF_CATEGORY_ERROR;
    }
    return rc;
}

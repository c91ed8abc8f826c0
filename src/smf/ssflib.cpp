// ssflib.cpp - the SSF call wrappers.  Each fetches its function from the
// record's table; a record or function that is missing answers through
// SsfIUnavailable (outputs cleared, 1 or 16) instead of calling anything, so
// that a library which lacks a function cannot crash the program.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>

#include "base/ending/ending.h"
#include "base/ending/signals.h"
#include "smf/ssf_internal.h"

namespace {

// The function type a wrapper forwards to: its own parameters without the record.
template <class Wrapper> struct Forwarded;
// Drops the record from the parameter list: SsfLibCloseProfile, SSF_RC(SsfLibType *, void **),
// gives SSF_RC (*)(void **). The general template is only declared, so a wrapper that does not
// start with the record fails to compile.
template <class R, class... Args> struct Forwarded<R(SsfLibType *, Args...)> { using type = R (*)(Args...); };
// The library is called through the wrapper's own declared parameters. Changing a wrapper's
// signature therefore changes the call into the library too, and the compiler cannot notice a
// mismatch, because the table holds untyped pointers.
#define SSF_FN(wrapper) Forwarded<decltype(wrapper)>::type

// A library text handed back as a heap copy needs the release function too.
bool CanRelease(const SsfLibType *lib) { return lib->functions[SSF_SLOT_SsfDELSsfOctetstring] != nullptr; }

// Makes `call`, of a function that takes a whole manifest text (a copy or a
// digest of up to 256 MiB, no network), with the signals that end the run
// held on this thread: one sent meanwhile stays pending, which the library
// looks for and then gives the work up, and reaches the program's handler
// when the old mask is restored, before the caller's next look at the
// ending.  A signal that came before they were held is no longer pending,
// and the library would run the whole call: the ending is looked at once
// they are held, and the call is then not made, its outputs cleared and
// `ended` returned, as the library gives a call up.
template <class Call, class... Out> SSF_RC CallHoldingEnding(SSF_RC ended, Call call, Out *...outputs) {
    // The arguments must be ready before this is entered, and the outputs passed at the end are
    // the ones the call would have set. They are used only when the call is skipped.
    const sigset_t ending = QorEndingSignalSet();
    sigset_t former;
    // Remembers whether the mask was changed at all. If blocking fails, `former` holds nothing
    // usable and must not be restored; the call is still made, just without the signals held.
    const bool held = pthread_sigmask(SIG_BLOCK, &ending, &former) == 0;
    SSF_RC rc = ended;
    // Must come after the blocking. Looked at earlier, a signal arriving between the look and the
    // block would be handled already, and the whole call would run regardless.
    if (QorEndingSignal() == 0)
        rc = call();
    else
        SsfIClearOutputs(outputs...);
    // Puts back the former mask instead of unblocking the set, so a signal the caller had blocked
    // itself stays blocked.
    if (held)
        pthread_sigmask(SIG_SETMASK, &former, nullptr);
    return rc;
}

} // namespace

// Hands out a terminated heap copy, to be released with free, and not the library's own memory.
// Both output pointers are required: with one of them null the library is not asked.
SSF_RC SsfLibVersion(SsfLibType *lib, char **text, uint32_t *textLength) {
    auto fn = SsfIFunction<SsfVersion_fn>(lib, SSF_SLOT_SsfVersion);
    // The function is tested first, since CanRelease reads the table without checking the record.
    if (fn == nullptr || !CanRelease(lib) || text == nullptr || textLength == nullptr)
        return SsfIUnavailable(lib, text, textLength);
    unsigned char *libraryText = nullptr;
    uint32_t libraryLength = 0;
    SSF_RC rc = fn(&libraryText, &libraryLength);
    // Runs whatever the library answered, because this is also the step that gives the library's
    // text back.
    SSF_RC copied = SsfICopyOut(lib, libraryText, libraryLength, text, textLength);
    // The library's own error goes before a failed copy; SSF_API_NOMEMORY shows only when the
    // library succeeded.
    return rc != SSF_API_OK ? rc : copied;
}

// Works like SsfLibVersion, with a property name and optional input added. `nameLength` is passed
// on as given, so it must match the name: SsfSupGetVelkrypVersionString passes 10 for
// "FIPS_140_2".
SSF_RC SsfLibQueryProperties(SsfLibType *lib, const char *name, uint32_t nameLength, const unsigned char *in,
                             uint32_t inLength, char **value, uint32_t *valueLength) {
    auto fn = SsfIFunction<SsfQueryProperties_fn>(lib, SSF_SLOT_SsfQueryProperties);
    if (fn == nullptr || !CanRelease(lib) || value == nullptr || valueLength == nullptr)
        return SsfIUnavailable(lib, value, valueLength);
    unsigned char *libraryValue = nullptr;
    uint32_t libraryLength = 0;
    SSF_RC rc = fn(name, nameLength, in, inLength, &libraryValue, &libraryLength);
    // Copies and releases in one step, so there is nothing of the library's left to clean up on
    // the way out.
    SSF_RC copied = SsfICopyOut(lib, libraryValue, libraryLength, value, valueLength);
    return rc != SSF_API_OK ? rc : copied;
}

// The output pointers go straight to the library, so the bytes returned are the library's own and
// not a malloc copy as in SsfLibVersion. They carry no added NUL; the length counts.
SSF_RC SsfLibEncode(SsfLibType *lib, const char *format, uint32_t formatLength, const unsigned char *data,
                    uint32_t dataLength, unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibEncode)>(lib, SSF_SLOT_SsfEncode);
    if (fn == nullptr)
        return SsfIUnavailable(lib, out, outLength);
    // The lambda captures by reference, which is sound because CallHoldingEnding runs it before
    // returning. The outputs are named once more behind it, to be cleared if the run is already
    // ending.
    return CallHoldingEnding(
        SSF_API_ENCODE_FAILED, [&] { return fn(format, formatLength, data, dataLength, out, outLength); }, out,
        outLength);
}

// The counterpart of SsfLibEncode, with the same handling of signals and outputs. A run that is
// ending answers SSF_API_DECODE_FAILED, so the caller sees a failed call and no separate code for
// the interruption.
SSF_RC SsfLibDecode(SsfLibType *lib, const char *format, uint32_t formatLength, const unsigned char *data,
                    uint32_t dataLength, unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibDecode)>(lib, SSF_SLOT_SsfDecode);
    if (fn == nullptr)
        return SsfIUnavailable(lib, out, outLength);
    return CallHoldingEnding(
        SSF_API_DECODE_FAILED, [&] { return fn(format, formatLength, data, dataLength, out, outLength); }, out,
        outLength);
}

// `detached` and `includeCertificates` are passed on unchanged, and the signer list is handed over
// as the caller built it.
SSF_RC SsfLibSign(SsfLibType *lib, const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,
                  unsigned char includeCertificates, unsigned char detached, const unsigned char *content,
                  uint32_t contentLength, SigRcpSsfInfoList *signers, unsigned char **signature,
                  uint32_t *signatureLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibSign)>(lib, SSF_SLOT_SsfSign);
    if (fn == nullptr)
        return SsfIUnavailable(lib, signature, signatureLength);
    // A call skipped because of the ending returns SSF_API_ENCODE_FAILED, the same code
    // SsfLibEncode uses, with the signature cleared to match.
    return CallHoldingEnding(
        SSF_API_ENCODE_FAILED,
        [&] {
            return fn(format, formatLength, hash, hashLength, includeCertificates, detached, content, contentLength,
                      signers, signature, signatureLength);
        },
        signature, signatureLength);
}

// Has three outputs, the entry list and the content pair, and names all of them both for the
// missing function and for the ending. An output left out of either list would keep the caller's
// old value.
SSF_RC SsfLibVerify(SsfLibType *lib, const char *format, uint32_t formatLength, unsigned char contentSupplied,
                    const unsigned char *signature, uint32_t signatureLength, const unsigned char *content,
                    uint32_t contentLength, const char *profile, uint32_t profileLength, const char *pin,
                    uint32_t pinLength, SigRcpSsfInfoList **entries, unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibVerify)>(lib, SSF_SLOT_SsfVerify);
    if (fn == nullptr)
        return SsfIUnavailable(lib, entries, out, outLength);
    // An interrupted check answers SSF_API_UNDEFINED_RESULT, not SSF_API_OK, so it cannot be taken
    // for a verified signature.
    return CallHoldingEnding(
        SSF_API_UNDEFINED_RESULT,
        [&] {
            return fn(format, formatLength, contentSupplied, signature, signatureLength, content, contentLength,
                      profile, profileLength, pin, pinLength, entries, out, outLength);
        },
        entries, out, outLength);
}

// Called directly, without CallHoldingEnding: the signals that end the run are not held here and
// may reach the handler during the call.
SSF_RC SsfLibEnvelope(SsfLibType *lib, const char *format, uint32_t formatLength, const char *cipher,
                      uint32_t cipherLength, const unsigned char *content, uint32_t contentLength, const char *profile,
                      uint32_t profileLength, const char *pin, uint32_t pinLength, SigRcpSsfInfoList *recipients,
                      unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibEnvelope)>(lib, SSF_SLOT_SsfEnvelope);
    if (fn == nullptr)
        return SsfIUnavailable(lib, out, outLength);
    return fn(format, formatLength, cipher, cipherLength, content, contentLength, profile, profileLength, pin,
              pinLength, recipients, out, outLength);
}

// Takes a single recipient, where SsfLibEnvelope takes a list, and no profile or PIN arguments of
// its own.
SSF_RC SsfLibDevelope(SsfLibType *lib, const char *format, uint32_t formatLength, const unsigned char *envelope,
                      uint32_t envelopeLength, SigRcpSsfInfo *recipient, unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibDevelope)>(lib, SSF_SLOT_SsfDevelope);
    if (fn == nullptr)
        return SsfIUnavailable(lib, out, outLength);
    return fn(format, formatLength, envelope, envelopeLength, recipient, out, outLength);
}

// The existing signature is a const input and the result arrives in `out`, so the caller keeps
// both buffers apart. There is no `detached` argument as in SsfLibSign.
SSF_RC SsfLibAddSign(SsfLibType *lib, const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,
                     unsigned char includeCertificates, const unsigned char *signature, uint32_t signatureLength,
                     const unsigned char *content, uint32_t contentLength, SigRcpSsfInfoList *signers,
                     unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibAddSign)>(lib, SSF_SLOT_SsfAddSign);
    if (fn == nullptr)
        return SsfIUnavailable(lib, out, outLength);
    return fn(format, formatLength, hash, hashLength, includeCertificates, signature, signatureLength, content,
              contentLength, signers, out, outLength);
}

// Also a direct call without held signals. Here `detached` stands before the hash name, unlike in
// SsfLibSign, which matters when a call is rewritten from one to the other.
SSF_RC SsfLibDigest(SsfLibType *lib, const char *format, uint32_t formatLength, unsigned char detached,
                    const char *hash, uint32_t hashLength, const unsigned char *content, uint32_t contentLength,
                    unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibDigest)>(lib, SSF_SLOT_SsfDigest);
    if (fn == nullptr)
        return SsfIUnavailable(lib, out, outLength);
    return fn(format, formatLength, detached, hash, hashLength, content, contentLength, out, outLength);
}

// `bytes` and `length` are the caller's to begin with, so they are not named to SsfIUnavailable:
// clearing them would lose a pointer that had not been released.
SSF_RC SsfLibDELSsfOctetstring(SsfLibType *lib, unsigned char **bytes, uint32_t *length) {
    auto fn = SsfIFunction<SSF_FN(SsfLibDELSsfOctetstring)>(lib, SSF_SLOT_SsfDELSsfOctetstring);
    if (fn == nullptr)
        return SsfIUnavailable(lib);
    return fn(bytes, length);
}

// `result` is an input, passed on by value; only `info` is an output and is cleared when the
// function is missing.
SSF_RC SsfLibNEWSigRcpSsfInfo(SsfLibType *lib, const char *id, uint32_t idLength, const char *text, uint32_t textLength,
                              const char *profile, uint32_t profileLength, const char *pin, uint32_t pinLength,
                              SSF_RC result, SigRcpSsfInfo **info) {
    auto fn = SsfIFunction<SSF_FN(SsfLibNEWSigRcpSsfInfo)>(lib, SSF_SLOT_SsfNEWSigRcpSsfInfo);
    if (fn == nullptr)
        return SsfIUnavailable(lib, info);
    return fn(id, idLength, text, textLength, profile, profileLength, pin, pinLength, result, info);
}

// As with SsfLibDELSsfOctetstring, a missing function leaves the caller's pointer as it was.
SSF_RC SsfLibDELSigRcpSsfInfo(SsfLibType *lib, SigRcpSsfInfo **info) {
    auto fn = SsfIFunction<SSF_FN(SsfLibDELSigRcpSsfInfo)>(lib, SSF_SLOT_SsfDELSigRcpSsfInfo);
    if (fn == nullptr)
        return SsfIUnavailable(lib);
    return fn(info);
}

// `list` is both input and output. It is not cleared when the function is missing, so entries
// inserted earlier are not lost.
SSF_RC SsfLibINSSigRcpSsfInfo(SsfLibType *lib, SigRcpSsfInfo *info, SigRcpSsfInfoList **list) {
    auto fn = SsfIFunction<SSF_FN(SsfLibINSSigRcpSsfInfo)>(lib, SSF_SLOT_SsfINSSigRcpSsfInfo);
    if (fn == nullptr)
        return SsfIUnavailable(lib);
    return fn(info, list);
}

// Takes the address of the list, and leaves it alone if the library cannot be asked.
SSF_RC SsfLibDELSigRcpSsfInfoList(SsfLibType *lib, SigRcpSsfInfoList **list) {
    auto fn = SsfIFunction<SSF_FN(SsfLibDELSigRcpSsfInfoList)>(lib, SSF_SLOT_SsfDELSigRcpSsfInfoList);
    if (fn == nullptr)
        return SsfIUnavailable(lib);
    return fn(list);
}

// `handle` is the only output, and is cleared when the function is missing, so no stale handle is
// taken for an open profile.
SSF_RC SsfLibOpenProfile(SsfLibType *lib, const char *profile, uint32_t profileLength, const char *pin,
                         uint32_t pinLength, uint32_t mode, void *reserved, void **handle) {
    auto fn = SsfIFunction<SSF_FN(SsfLibOpenProfile)>(lib, SSF_SLOT_SsfOpenProfile);
    if (fn == nullptr)
        return SsfIUnavailable(lib, handle);
    return fn(profile, profileLength, pin, pinLength, mode, reserved, handle);
}

// Takes the address of the handle; a missing function leaves the handle in place and says so only
// through the return code.
SSF_RC SsfLibCloseProfile(SsfLibType *lib, void **handle) {
    auto fn = SsfIFunction<SSF_FN(SsfLibCloseProfile)>(lib, SSF_SLOT_SsfCloseProfile);
    if (fn == nullptr)
        return SsfIUnavailable(lib);
    return fn(handle);
}

// Has no outputs to clear, so the code returned is the whole answer.
SSF_RC SsfLibCreateProfile(SsfLibType *lib, const char *profile, uint32_t profileLength, const char *pin,
                           uint32_t pinLength, const char *subject, uint32_t subjectLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibCreateProfile)>(lib, SSF_SLOT_SsfCreateProfile);
    if (fn == nullptr)
        return SsfIUnavailable(lib);
    return fn(profile, profileLength, pin, pinLength, subject, subjectLength);
}

// The slot is called SsfReadPse although the wrapper has a longer name; only the slot decides
// which function is called, the wrapper's name gives just the type.
SSF_RC SsfLibReadPSEFromFile(SsfLibType *lib, const char *file, uint32_t fileLength, uint32_t flags,
                             unsigned char **pse, uint32_t *pseLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibReadPSEFromFile)>(lib, SSF_SLOT_SsfReadPse);
    if (fn == nullptr)
        return SsfIUnavailable(lib, pse, pseLength);
    return fn(file, fileLength, flags, pse, pseLength);
}

// Reverses the direction of SsfLibReadPSEFromFile: here the PSE bytes are const input. `flags`
// comes after them, not before.
SSF_RC SsfLibStorePSEToFile(SsfLibType *lib, const char *file, uint32_t fileLength, const unsigned char *pse,
                            uint32_t pseLength, uint32_t flags, unsigned char overwrite) {
    auto fn = SsfIFunction<SSF_FN(SsfLibStorePSEToFile)>(lib, SSF_SLOT_SsfStorePse);
    if (fn == nullptr)
        return SsfIUnavailable(lib);
    return fn(file, fileLength, pse, pseLength, flags, overwrite);
}

SSF_RC SsfLibSignEx(SsfLibType *lib, const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,
                    unsigned char includeCertificates, unsigned char detached, const unsigned char *content,
                    uint32_t contentLength, SigRcpSsfInfoList *signers, void *parameters, uint32_t flags,
                    unsigned char **signature, uint32_t *signatureLength, char **text, uint32_t *textLength,
                    SigRcpSsfInfoList **results, int32_t *reason, unsigned char **query, uint32_t *queryLength) {
    // The library's text comes back in a pair of our own, so that the caller
    // gets a terminated heap copy; a caller asking for only half gets neither.
    using SignEx =
        SSF_RC (*)(const char *, uint32_t, const char *, uint32_t, unsigned char, unsigned char, const unsigned char *,
                   uint32_t, SigRcpSsfInfoList *, void *, uint32_t, unsigned char **, uint32_t *, unsigned char **,
                   uint32_t *, SigRcpSsfInfoList **, int32_t *, unsigned char **, uint32_t *);
    // The type is written out because the library's text is unsigned char ** while the wrapper
    // offers char **, so SSF_FN would give the wrong type.
    auto fn = SsfIFunction<SignEx>(lib, SSF_SLOT_SsfSignEx);
    // The release function is required only if a text is wanted; without one the call can go ahead
    // in a library that lacks it.
    bool wantText = text != nullptr && textLength != nullptr;
    if (fn == nullptr || (wantText && !CanRelease(lib)))
        return SsfIUnavailable(lib, signature, signatureLength, text, textLength, results, reason, query, queryLength);
    // The library is not given these two pointers, so nothing else would clear them when the call
    // fails or only half was asked for.
    if (text != nullptr)
        *text = nullptr;
    if (textLength != nullptr)
        *textLength = 0;
    unsigned char *libraryText = nullptr;
    uint32_t libraryLength = 0;
    SSF_RC rc = fn(format, formatLength, hash, hashLength, includeCertificates, detached, content, contentLength,
                   signers, parameters, flags, signature, signatureLength, wantText ? &libraryText : nullptr,
                   wantText ? &libraryLength : nullptr, results, reason, query, queryLength);
    if (!wantText)
        return rc;
    // A failed call hands out no text: the library's is released uncopied and the outputs stay
    // NULL and 0.
    if (rc != SSF_API_OK) {
        if (libraryText != nullptr)
            SsfIFunction<SsfDELSsfOctetstring_fn>(lib, SSF_SLOT_SsfDELSsfOctetstring)(&libraryText, &libraryLength);
        return rc;
    }
    // The library has succeeded here, yet SSF_API_NOMEMORY may be returned if the copy fails. The
    // signature and the other outputs are already set then, and still the caller's to deal with.
    return SsfICopyOut(lib, libraryText, libraryLength, text, textLength);
}

// Adds CRL, time stamp profile, time and flags to what SsfLibVerify takes. Unlike that one it is
// called directly, with no signals held.
SSF_RC SsfLibVerifyEx(SsfLibType *lib, const char *format, uint32_t formatLength, unsigned char contentSupplied,
                      const unsigned char *signature, uint32_t signatureLength, const unsigned char *content,
                      uint32_t contentLength, const char *profile, uint32_t profileLength, const char *pin,
                      uint32_t pinLength, const unsigned char *crl, uint32_t crlLength, const char *tsaProfile,
                      uint32_t tsaProfileLength, const char *time, uint32_t timeLength, void *parameters,
                      uint32_t flags, void *reserved, uint32_t reservedLength, SigRcpSsfInfoList **entries,
                      unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibVerifyEx)>(lib, SSF_SLOT_SsfVerifyEx);
    if (fn == nullptr)
        return SsfIUnavailable(lib, entries, out, outLength);
    return fn(format, formatLength, contentSupplied, signature, signatureLength, content, contentLength, profile,
              profileLength, pin, pinLength, crl, crlLength, tsaProfile, tsaProfileLength, time, timeLength, parameters,
              flags, reserved, reservedLength, entries, out, outLength);
}

// The two counts are outputs like the content, so all four are cleared when the function is
// missing and no old count is read as a result.
SSF_RC SsfLibEnvelopeEx(SsfLibType *lib, const char *format, uint32_t formatLength, const char *cipher,
                        uint32_t cipherLength, const unsigned char *content, uint32_t contentLength,
                        const char *profile, uint32_t profileLength, const char *pin, uint32_t pinLength,
                        SigRcpSsfInfoList *recipients, const char *hash, uint32_t hashLength,
                        unsigned char includeCertificates, void *parameters, uint32_t flags, void *reserved,
                        uint32_t reservedLength, unsigned char detached, unsigned char **out, uint32_t *outLength,
                        uint32_t *recipientCount, uint32_t *failedCount) {
    auto fn = SsfIFunction<SSF_FN(SsfLibEnvelopeEx)>(lib, SSF_SLOT_SsfEnvelopeEx);
    if (fn == nullptr)
        return SsfIUnavailable(lib, out, outLength, recipientCount, failedCount);
    return fn(format, formatLength, cipher, cipherLength, content, contentLength, profile, profileLength, pin,
              pinLength, recipients, hash, hashLength, includeCertificates, parameters, flags, reserved, reservedLength,
              detached, out, outLength, recipientCount, failedCount);
}

// Differs from SsfLibDevelope in the profile passed before the recipient.
SSF_RC SsfLibDevelopeEx(SsfLibType *lib, const char *format, uint32_t formatLength, const unsigned char *envelope,
                        uint32_t envelopeLength, const char *profile, uint32_t profileLength, SigRcpSsfInfo *recipient,
                        unsigned char **out, uint32_t *outLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibDevelopeEx)>(lib, SSF_SLOT_SsfDevelopeEx);
    if (fn == nullptr)
        return SsfIUnavailable(lib, out, outLength);
    return fn(format, formatLength, envelope, envelopeLength, profile, profileLength, recipient, out, outLength);
}

// Fills an array of CRL pointers and its count, the same pair that SsfLibFreeCrlArray takes back.
SSF_RC SsfLibDecodeCrlArray(SsfLibType *lib, const unsigned char *data, uint32_t dataLength, SsfCrl ***crls,
                            uint32_t *count) {
    auto fn = SsfIFunction<SSF_FN(SsfLibDecodeCrlArray)>(lib, SSF_SLOT_SsfDecodeCrlArray);
    if (fn == nullptr)
        return SsfIUnavailable(lib, crls, count);
    return fn(data, dataLength, crls, count);
}

// Array and count are left unchanged when the function is missing, so the caller still holds what
// was not released.
SSF_RC SsfLibFreeCrlArray(SsfLibType *lib, SsfCrl ***crls, uint32_t *count) {
    auto fn = SsfIFunction<SSF_FN(SsfLibFreeCrlArray)>(lib, SSF_SLOT_SsfFreeCrlArray);
    if (fn == nullptr)
        return SsfIUnavailable(lib);
    return fn(crls, count);
}

// Takes the CRL in encoded form, as bytes and length, not as an element of the array from
// SsfLibDecodeCrlArray.
SSF_RC SsfLibVerifyCRL(SsfLibType *lib, const unsigned char *crl, uint32_t crlLength, const char *profile,
                       uint32_t profileLength, const char *pin, uint32_t pinLength, int32_t *reason,
                       SigRcpSsfInfo **entry) {
    auto fn = SsfIFunction<SSF_FN(SsfLibVerifyCRL)>(lib, SSF_SLOT_SsfVerifyCRL);
    if (fn == nullptr)
        return SsfIUnavailable(lib, reason, entry);
    return fn(crl, crlLength, profile, profileLength, pin, pinLength, reason, entry);
}

// Uses the array from SsfLibDecodeCrlArray one pointer level down: `crls` is the array itself, not
// its address.
SSF_RC SsfLibCheckCertWithCrlArray(SsfLibType *lib, VkCertificate *certificate, SsfCrl **crls, uint32_t count,
                                   unsigned char verifySignature, const char *profile, uint32_t profileLength,
                                   const char *pin, uint32_t pinLength, const char *time, uint32_t timeLength,
                                   int32_t *reason, SigRcpSsfInfo **entry) {
    // SSF_FN cannot serve here, since the library's function takes two arguments more than the
    // wrapper; the next call supplies them as the fixed 1 and 0 after verifySignature.
    auto fn = SsfIFunction<SsfCheckCertWithCrlArray_fn>(lib, SSF_SLOT_SsfCheckCertWithCrlArray);
    if (fn == nullptr)
        return SsfIUnavailable(lib, reason, entry);
    return fn(certificate, crls, count, verifySignature, 1, 0, profile, profileLength, pin, pinLength, time, timeLength,
              reason, entry);
}

// The signature is the input and the query the output.
SSF_RC SsfLibGetTimeStampReq(SsfLibType *lib, const char *format, uint32_t formatLength, const char *hash,
                             uint32_t hashLength, unsigned char certificateRequired, const unsigned char *signature,
                             uint32_t signatureLength, unsigned char **query, uint32_t *queryLength) {
    auto fn = SsfIFunction<SSF_FN(SsfLibGetTimeStampReq)>(lib, SSF_SLOT_SsfGetTimeStampReq);
    if (fn == nullptr)
        return SsfIUnavailable(lib, query, queryLength);
    return fn(format, formatLength, hash, hashLength, certificateRequired, signature, signatureLength, query,
              queryLength);
}

// Here `query` is a const input beside the reply, and the extended signature comes back in `out`;
// the signature passed in is not changed.
SSF_RC SsfLibAddTimeStampResp(SsfLibType *lib, const char *format, uint32_t formatLength,
                              const unsigned char *signature, uint32_t signatureLength, const unsigned char *query,
                              uint32_t queryLength, const unsigned char *reply, uint32_t replyLength, const char *pse,
                              uint32_t pseLength, const char *pin, uint32_t pinLength, SigRcpSsfInfo **tsaEntry,
                              unsigned char **out, uint32_t *outLength) {
    // Again a type of its own, because of the fixed 1 and 0 that the call below inserts after
    // formatLength. Moving them would shift each later argument by position.
    auto fn = SsfIFunction<SsfAddTimeStampResp_fn>(lib, SSF_SLOT_SsfAddTimeStampResp);
    if (fn == nullptr)
        return SsfIUnavailable(lib, tsaEntry, out, outLength);
    return fn(format, formatLength, 1, 0, signature, signatureLength, query, queryLength, reply, replyLength, pse,
              pseLength, pin, pinLength, tsaEntry, out, outLength);
}

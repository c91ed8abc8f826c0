// crl.cpp - certificate revocation lists: decoding the forms they are
// published in, and checking one certificate against them.
//
// A revocation is judged whatever its date: a key revoked after a signature
// was made may have been compromised before, so the signing time does not
// excuse it.  An outdated list (44) still answers "revoked" when it lists the
// certificate; otherwise the caller decides what outdated means to it.
#include "provider/engine/internal.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <vector>

namespace vke {

namespace {

using CrlList = std::vector<CrlPtr>;

// Takes a new reference to each CRL in the stack, because the list outlives the PKCS7 structure
// that owns the stack. A bag without CRLs has a null stack, whose count is -1, so the loop does
// not run.
bool TakeCrls(STACK_OF(X509_CRL) * crls, CrlList *list) {
    for (int i = 0; i < sk_X509_CRL_num(crls); i++) {
        X509_CRL *crl = sk_X509_CRL_value(crls, i);
        // The reference must exist before the CrlPtr does: the handle frees its CRL on
        // destruction, and the bag frees the same one.
        if (!X509_CRL_up_ref(crl))
            return false;
        list->emplace_back(crl);
    }
    return true;
}

// The CRLs of a PKCS#7 SignedData bag (DER or PEM).  The bag's own signature
// does not matter: every CRL is signed by its issuer and checked on use.
void FromBag(const unsigned char *data, uint32_t length, CrlList *list) {
    // The decoder advances the pointer it is given, so it gets a copy and the PEM attempt still
    // starts at the first byte.
    const unsigned char *p = data;
    Pkcs7Ptr bag(d2i_PKCS7(nullptr, &p, length));
    if (!bag) {
        BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(length)));
        bag.reset(bio ? PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    // The type is tested before d.sign is read, because d is a union whose members are valid only
    // for the matching content type.
    if (bag && PKCS7_type_is_signed(bag.get()) && bag->d.sign)
        TakeCrls(bag->d.sign->crl, list);
}

// Adds one DER CRL or a run of PEM CRLs. An empty list afterwards tells vke_SsfDecodeCrlArray to
// try FromBag.
void FromDerOrPem(const unsigned char *data, uint32_t length, CrlList *list) {
    const unsigned char *p = data;
    CrlPtr der(d2i_X509_CRL(nullptr, &p, length));
    // DER counts only when it uses up the input. A 600-byte CRL with one byte after it stops at
    // 600 of 601, so it is dropped and the data is read as PEM.
    if (der && p == data + length) {
        list->push_back(std::move(der));
        return;
    }
    BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(length)));
    // The read fails at the end of the data too, so a null result is the normal way out and the
    // CRLs already read are kept.
    while (bio) {
        CrlPtr crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
        if (!crl)
            break;
        list->push_back(std::move(crl));
    }
}

// 0, 46 for a critical extension we do not know, 45 for a critical issuing
// distribution point that limits what the list covers.
SSF_RC CheckExtensions(X509_CRL *crl) {
    for (int i = 0; i < X509_CRL_get_ext_count(crl); i++) {
        X509_EXTENSION *ext = X509_CRL_get_ext(crl, i);
        // Extensions not marked critical may be ignored by a reader that does not know them, so
        // they do not affect the result.
        if (!X509_EXTENSION_get_critical(ext))
            continue;
        int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
        if (nid == NID_issuing_distribution_point) {
            std::unique_ptr<ISSUING_DIST_POINT, Deleter<ISSUING_DIST_POINT_free>> idp(
                static_cast<ISSUING_DIST_POINT *>(X509V3_EXT_d2i(ext)));
            // An extension that does not decode counts as limiting. One that only names a
            // distribution point passes.
            if (!idp || idp->onlyuser || idp->onlyCA || idp->onlyattr || idp->onlysomereasons || idp->indirectCRL)
                return SSF_API_CRL_CRITICAL_ISSUINGDISTPOINT;
            continue;
        }
        // A critical delta CRL indicator also ends here with 46, so a list holding only changes is
        // not taken for a full one.
        if (nid != NID_crl_number && nid != NID_authority_key_identifier)
            return SSF_API_CRL_CRITICAL_EXTENSION;
    }
    return SSF_API_OK;
}

// 0 when one of the trusted certificates named like the CRL's issuer signed
// it; 41 when none is named so; 49 when none of them signed it.
SSF_RC CheckIssuer(X509_CRL *crl, STACK_OF(X509) * trusted) {
    // The code becomes 49 once a name has matched. The loop still goes on, since an issuer with a
    // renewed key can have two certificates of one name: if the first fails and the second
    // verifies, the result is 0.
    SSF_RC rc = SSF_API_BAD_CRLSIGNER_CERT;
    for (int i = 0; i < sk_X509_num(trusted); i++) {
        X509 *candidate = sk_X509_value(trusted, i);
        if (X509_NAME_cmp(X509_get_subject_name(candidate), X509_CRL_get_issuer(crl)) != 0)
            continue;
        EVP_PKEY *key = X509_get0_pubkey(candidate);
        // Only 1 means a good signature; the call can also return 0 or a negative value.
        if (key && X509_CRL_verify(crl, key) == 1)
            return SSF_API_OK;
        rc = SSF_API_CRL_SIGNATURE_NOT_VERIFIED;
    }
    return rc;
}

// Returns a pointer borrowed from the caller's array, or null when no list bears the name of the
// certificate's issuer. Only names are compared here; the signature is left to CheckIssuer.
X509_CRL *NewestFor(X509 *cert, SsfCrl **crls, uint32_t count) {
    X509_CRL *best = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        auto *crl = reinterpret_cast<X509_CRL *>(crls[i]);
        if (!crl || X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0)
            continue;
        // With equal dates the earlier array element stays, as the comparison must be greater than
        // 0. Lists of 1 March, 5 March and 5 March give the second.
        if (!best || ASN1_TIME_compare(X509_CRL_get0_lastUpdate(crl), X509_CRL_get0_lastUpdate(best)) > 0)
            best = crl;
    }
    return best;
}

} // namespace

} // namespace vke

using namespace vke;

VKE_API SSF_RC vke_SsfDecodeCrlArray(const unsigned char *data, uint32_t dataLength, SsfCrl ***crls, uint32_t *count) {
    BeginCall();
    if (!crls || !count)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfDecodeCrlArray: no output");
    *crls = nullptr;
    *count = 0;
    // The upper limit protects the casts to int: a larger length would turn negative, which
    // BIO_new_mem_buf takes as a request to measure a C string.
    if (!data || dataLength == 0 || dataLength > INT32_MAX)
        return Fail(SSF_API_BAD_CRL, "no CRL data");
    CrlList list;
    FromDerOrPem(data, dataLength, &list);
    if (list.empty())
        FromBag(data, dataLength, &list);
    if (list.empty())
        return Fail(SSF_API_BAD_CRL, "no CRL found in the data");
    // Allocated while the list still owns the CRLs, so a failure here frees them all on return.
    // The release below then moves ownership to the array, which vke_SsfFreeCrlArray gives back.
    auto *array = static_cast<SsfCrl **>(calloc(list.size(), sizeof(SsfCrl *)));
    if (!array)
        return Fail(SSF_API_NOMEMORY, "out of memory");
    for (size_t i = 0; i < list.size(); i++)
        array[i] = reinterpret_cast<SsfCrl *>(list[i].release());
    *crls = array;
    *count = static_cast<uint32_t>(list.size());
    // Attempts at the wrong form leave errors in OpenSSL's queue even when a later one succeeds.
    ERR_clear_error();
    return SSF_API_OK;
}

// Does not call BeginCall, so a caller can clean up after a failure and still ask for its error.
// Clearing the pointer and count makes a repeated call harmless.
VKE_API SSF_RC vke_SsfFreeCrlArray(SsfCrl ***crls, uint32_t *count) {
    if (crls && *crls) {
        for (uint32_t i = 0; count && i < *count; i++)
            X509_CRL_free(reinterpret_cast<X509_CRL *>((*crls)[i]));
        free(*crls);
    }
    if (crls)
        *crls = nullptr;
    if (count)
        *count = 0;
    return SSF_API_OK;
}

// Checks run in a fixed order: choice of list, its critical extensions, its signature if asked
// for, its issue date, the certificate's entry, and last the list's age. The first that fails
// decides the result.
VKE_API SSF_RC vke_SsfCheckCertWithCrlArray(VkCertificate *certificate, SsfCrl **crls, uint32_t count,
                                            unsigned char verifySignature, int32_t requireCrl, int32_t,
                                            const char *profileName, uint32_t profileLength, const char *pin,
                                            uint32_t pinLength, const char *time, uint32_t timeLength, int32_t *reason,
                                            SigRcpSsfInfo **entry) {
    BeginCall();
    if (entry)
        *entry = nullptr;
    X509 *cert = certificate ? static_cast<X509 *>(certificate->native) : nullptr;
    if (!cert || (!crls && count))
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfCheckCertWithCrlArray: missing argument");
    std::string subject = SubjectText(cert);
    std::string when(View(time, timeLength));
    // Builds the entry and records any failure for every outcome past the argument check. It
    // captures `when` by reference, so a later change to that text shows in the entry.
    auto finish = [&](SSF_RC rc, const std::string &why) {
        if (entry)
            *entry = NewEntry(subject, when, View(profileName, profileLength), "", rc);
        return rc == SSF_API_OK ? rc : Fail(rc, why + ": " + subject);
    };

    X509_CRL *crl = NewestFor(cert, crls, count);
    if (!crl)
        return finish(requireCrl ? SSF_API_NO_CRL_FOR_CERT : SSF_API_OK, "no CRL of the certificate's issuer");
    SSF_RC rc = CheckExtensions(crl);
    if (rc != SSF_API_OK)
        return finish(rc, "the CRL has a critical extension that limits it");
    if (verifySignature) {
        PsePtr profile;
        rc = OpenPse(View(profileName, profileLength), View(pin, pinLength), &profile);
        if (rc != SSF_API_OK)
            return finish(rc, "cannot open the profile");
        CertStack trusted = NewCertStack();
        // The certificates go into a separate stack, so the anchors added below do not enter the
        // profile's own. A null stack skips the loop and is reported after it.
        for (int i = 0; trusted && i < sk_X509_num(profile->certificates.get()); i++)
            PushCert(trusted.get(), sk_X509_value(profile->certificates.get(), i));
        if (!trusted)
            return finish(SSF_API_NOMEMORY, "out of memory");
        AddTsaAnchors(trusted.get());
        rc = CheckIssuer(crl, trusted.get());
        if (rc != SSF_API_OK)
            return finish(rc, rc == SSF_API_BAD_CRLSIGNER_CERT ? "the CRL's issuer is not known"
                                                               : "the CRL's signature does not verify");
    }
    time_t issued = 0;
    // An unreadable issue date is refused as well. With the skew of 300 seconds, a list dated 200
    // seconds ahead passes and one 400 seconds ahead does not. The parameter `time` hides the
    // function, hence the `::`.
    if (!TimeOf(X509_CRL_get0_lastUpdate(crl), &issued) || issued > ::time(nullptr) + kFutureSkewSeconds)
        return finish(SSF_API_BAD_CRL, "the CRL is from the future");

    X509_REVOKED *revoked = nullptr;
    // The lookup returns 2 for an entry whose reason is removeFromCRL, which is not a revocation,
    // so only 1 counts. The entry found belongs to the CRL and is not freed here.
    if (X509_CRL_get0_by_cert(crl, &revoked, cert) == 1 && revoked) {
        std::unique_ptr<ASN1_ENUMERATED, Deleter<ASN1_ENUMERATED_free>> code(
            static_cast<ASN1_ENUMERATED *>(X509_REVOKED_get_ext_d2i(revoked, NID_crl_reason, nullptr, nullptr)));
        // The reason extension is optional; without it the value is 0, unspecified.
        long value = code ? ASN1_ENUMERATED_get(code.get()) : 0;
        if (reason)
            *reason = static_cast<int32_t>(value);
        // From here the entry's text is the revocation date instead of the time the caller passed.
        when = TimeText(X509_REVOKED_get0_revocationDate(revoked));
        // Reason 6, certificate hold, gets its own code; reason 1, key compromise, gives the plain
        // revoked code.
        return finish(value == CRL_REASON_CERTIFICATE_HOLD ? SSF_API_REVOCATION_CERT_ON_HOLD
                                                           : SSF_API_REVOCATION_CERT_REVOKED,
                      "certificate revoked, reason " + std::to_string(value));
    }
    // The next update is an optional field, and a list without one does not become outdated.
    const ASN1_TIME *next = X509_CRL_get0_nextUpdate(crl);
    if (next && X509_cmp_current_time(next) < 0)
        return finish(SSF_API_CRL_OUTDATED, "the CRL is outdated");
    VKE_TRACE(2, "certificate not revoked: " + subject);
    return finish(SSF_API_OK, "");
}

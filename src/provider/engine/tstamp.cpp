// tstamp.cpp - RFC 3161 time stamps over a signature value: the query, the
// check of a reply and its token, and the token's place in the signature
// (unsigned attribute id-aa-timeStampToken of the single SignerInfo).
#include "provider/engine/internal.h"

#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace vke {

namespace {

// Makes a time-stamp query for a finished signature and later puts the authority's answer into
// that signature. vke_SsfGetTimeStampReq hashes the signature value into a query.
// vke_SsfAddTimeStampResp takes the reply through TokenFromReply, CheckToken and JudgeTsaChain, in
// that order because the chain check needs the certificate and time CheckToken found, and then
// attaches the token. Verification uses the same parsing and token checks, so a change to them
// affects both adding and verifying. Signer, token and certificate pointers are mostly borrowed
// from the parsed object, which must outlive them.
constexpr const char *kTokenOid = "1.2.840.113549.1.9.16.2.14";

// Built once on first use and shared by later calls, so callers must not free it. The 1 makes
// OpenSSL accept only the dotted form.
ASN1_OBJECT *TokenOid() {
    static ASN1_OBJECT *oid = OBJ_txt2obj(kTokenOid, 1);
    return oid;
}

// Hash of the bytes; false when the digest fails.
bool Digest(const EVP_MD *md, const unsigned char *data, size_t n, unsigned char *out, unsigned *outLength) {
    return EVP_Digest(data, n, out, outLength, md, nullptr) == 1;
}

// With no extra certificates passed, the signer is looked up among those inside the token; a token
// that carries none gives null. Only the stack is freed: the certificate still belongs to the
// token and must not be used after it.
X509 *TokenSigner(PKCS7 *token) {
    STACK_OF(X509) *signers = PKCS7_get0_signers(token, nullptr, 0);
    X509 *tsa = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    return tsa;
}

// The digest the token's signer used, which is separate from the imprint's digest; CheckToken
// judges both. Anything but exactly one signer gives NID_undef.
int TokenDigestNid(PKCS7 *token) {
    STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(token);
    if (sk_PKCS7_SIGNER_INFO_num(infos) != 1)
        return NID_undef;
    X509_ALGOR *digest = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(infos, 0), nullptr, &digest, nullptr);
    return digest ? OBJ_obj2nid(digest->algorithm) : NID_undef;
}

// Joins number, texts and failure bits into one line: status 2 with the text "busy" and bit 25 set
// gives "time-stamp request refused, status 2: busy, failure bit 25".
std::string StatusText(TS_STATUS_INFO *status) {
    std::string text =
        "time-stamp request refused, status " + std::to_string(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status)));
    const STACK_OF(ASN1_UTF8STRING) *texts = TS_STATUS_INFO_get0_text(status);
    for (int i = 0; i < sk_ASN1_UTF8STRING_num(texts); i++) {
        const ASN1_UTF8STRING *t = sk_ASN1_UTF8STRING_value(texts, i);
        text += ": " + std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(t)),
                                   static_cast<size_t>(ASN1_STRING_length(t)));
    }
    const ASN1_BIT_STRING *failure = TS_STATUS_INFO_get0_failure_info(status);
    // Bits past the end of a short string read as 0, so the fixed bound of 32 needs no length
    // check.
    for (int bit = 0; failure && bit < 32; bit++)
        if (ASN1_BIT_STRING_get_bit(failure, bit))
            text += ", failure bit " + std::to_string(bit);
    return text;
}

} // namespace

SSF_RC ParseSignedData(const unsigned char *der, uint32_t length, CmsPtr *out) {
    if (!der || length == 0)
        return SSF_API_ERROR_DECODING_PKCS7;
    const unsigned char *p = der;
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, length));
    // The decoder stops after one complete structure. Requiring p at the very end refuses trailing
    // bytes: 1000 bytes of CMS followed by 3 more leave p at 1000 of 1003.
    if (!cms || p != der + length)
        return SSF_API_ERROR_DECODING_PKCS7;
    // Enveloped or plain data decodes as CMS too, but has no signers. The output is assigned only
    // after this check, so a failure leaves it as it was.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return SSF_API_PKCS7_NO_SIGNEDDATA;
    *out = std::move(cms);
    return SSF_API_OK;
}

// The result points into cms. No signer and several signers both give null.
CMS_SignerInfo *SingleSigner(CMS_ContentInfo *cms) {
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms);
    return sk_CMS_SignerInfo_num(infos) == 1 ? sk_CMS_SignerInfo_value(infos, 0) : nullptr;
}

// A signature without a time stamp is not an error: the result is SSF_API_OK with an empty token,
// so callers must test the token as well. The search takes the first matching attribute.
SSF_RC TokenOf(CMS_SignerInfo *signer, Pkcs7Ptr *token) {
    token->reset();
    int at = CMS_unsigned_get_attr_by_OBJ(signer, TokenOid(), -1);
    if (at < 0)
        return SSF_API_OK;
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, at), 0);
    if (!value || value->type != V_ASN1_SEQUENCE)
        return SSF_API_ERROR_DECODING_TSTOKEN;
    // A value of type SEQUENCE keeps its full encoding, tag and length included, so it can go
    // straight to the PKCS7 decoder.
    const unsigned char *p = ASN1_STRING_get0_data(value->value.sequence);
    long n = ASN1_STRING_length(value->value.sequence);
    token->reset(d2i_PKCS7(nullptr, &p, n));
    return *token ? SSF_API_OK : SSF_API_ERROR_DECODING_TSTOKEN;
}

// On success signer points into cms, so the caller has to keep cms alive as long as it uses the
// signer.
SSF_RC ParseSingleSigner(const unsigned char *der, uint32_t length, CmsPtr *cms, CMS_SignerInfo **signer) {
    SSF_RC rc = ParseSignedData(der, length, cms);
    if (rc != SSF_API_OK)
        return Fail(rc, "not a signature");
    *signer = SingleSigner(cms->get());
    return *signer ? SSF_API_OK : Fail(SSF_API_TSTAMP_ONLY_WITH_SINGLE_SIGNER, "a time stamp needs exactly one signer");
}

// Judges a token against the signature value it should cover. tsa in the result is borrowed from
// token. It is filled in before the later checks, so a caller can name the authority even when the
// token is refused.
TokenCheck CheckToken(PKCS7 *token, const ASN1_OCTET_STRING *signatureValue) {
    TokenCheck check;
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(token));
    if (!info) {
        check.result = SSF_API_ERROR_DECODING_TSTINFO;
        return check;
    }
    const ASN1_GENERALIZEDTIME *genTime = TS_TST_INFO_get_time(info.get());
    check.tsa = TokenSigner(token);
    // Without a readable time there is no moment to judge certificates at, and without a single
    // signer certificate nothing to check the signature with.
    if (!TimeOf(genTime, &check.genTime) || !check.tsa) {
        check.result = SSF_API_BAD_TSTOKEN;
        return check;
    }
    check.genTimeText = TimeText(genTime);
    X509_ALGOR *imprintAlgorithm = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()));
    // Both digests matter: the imprint's ties the token to this signature value, the signer's
    // protects the token itself. An insecure one keeps its own code; other refusals become a bad
    // token.
    SSF_RC digests = JudgeDigest(OBJ_obj2nid(imprintAlgorithm->algorithm));
    if (digests == SSF_API_OK)
        digests = JudgeDigest(TokenDigestNid(token));
    if (digests != SSF_API_OK) {
        check.result = digests == SSF_API_INSECURE_MDALG ? digests : SSF_API_BAD_TSTOKEN;
        return check;
    }
    // The token's own TSA certificate is its only anchor here: this checks
    // the token's signature, ESS certificate id, imprint and the critical
    // timeStamping usage.  Whether that TSA is trusted is a separate check.
    TsVerifyPtr ctx(TS_VERIFY_CTX_new());
    CertStack anchor = NewCertStack();
    BIO *data = BIO_new_mem_buf(ASN1_STRING_get0_data(signatureValue), ASN1_STRING_length(signatureValue));
    // The store is set to the token's time, so a TSA certificate that has expired since then does
    // not spoil an older token.
    StorePtr store = anchor && PushCert(anchor.get(), check.tsa) ? TrustStore(anchor.get(), check.genTime) : nullptr;
    if (!ctx || !data || !store) {
        // Until it is handed to ctx the BIO has no owner, so this exit has to free it.
        BIO_free(data);
        check.result = SSF_API_NOMEMORY;
        return check;
    }
    // TS_VFY_DATA makes OpenSSL hash the signature value itself and compare the result with the
    // token's imprint.
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    TS_VERIFY_CTX_set_data(ctx.get(), data);
    // ctx owns the store and the BIO from here on and frees them with itself; keeping the store in
    // its smart pointer would free it twice.
    TS_VERIFY_CTX_set_store(ctx.get(), store.release());
    if (TS_RESP_verify_token(ctx.get(), token) != 1) {
        check.result = SSF_API_BAD_TSTOKEN;
        return check;
    }
    // A clock that runs slightly ahead is tolerated: a time exactly at the allowed skew passes,
    // one second more does not.
    if (check.genTime > time(nullptr) + kFutureSkewSeconds)
        check.result = SSF_API_TSTAMP_FROM_THE_FUTURE;
    return check;
}

// Decides whether the authority is trusted, which CheckToken leaves open. token must come from a
// CheckToken that found tsa and genTime. The trusted certificates go into a separate stack, so
// adding the installation's anchors does not alter the profile's list.
SignerVerdict JudgeTsaChain(const TokenCheck &token, PKCS7 *tokenContainer, STACK_OF(X509) * trusted) {
    SignerVerdict verdict;
    CertStack anchors = NewCertStack();
    for (int i = 0; anchors && i < sk_X509_num(trusted); i++)
        PushCert(anchors.get(), sk_X509_value(trusted, i));
    if (anchors)
        AddTsaAnchors(anchors.get());
    StorePtr store = anchors ? TrustStore(anchors.get(), token.genTime) : nullptr;
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // Certificates sent along in the token may serve as links of the chain, but do not become
    // anchors.
    STACK_OF(X509) *untrusted = tokenContainer->d.sign ? tokenContainer->d.sign->cert : nullptr;
    if (!store || !ctx || !X509_STORE_CTX_init(ctx.get(), store.get(), token.tsa, untrusted)) {
        // Any failed preparation is given as out of memory, which TsaChainResult turns into
        // SSF_API_NOMEMORY rather than a verdict on the certificate.
        verdict.error = X509_V_ERR_OUT_OF_MEM;
        return verdict;
    }
    // Makes the chain check demand a certificate fit for time stamping, besides the path and the
    // dates.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_TIMESTAMP_SIGN);
    if (X509_verify_cert(ctx.get()) != 1)
        RecordChainFault(ctx.get(), &verdict);
    return verdict;
}

std::string TsaRefusal(const SignerVerdict &verdict, X509 *tsa, std::string_view pse) {
    const std::string certificate = "the certificate of the time-stamp authority, " + SubjectText(tsa) + ",";
    // A missing root can be cured by adding it to the PSE, so that case gets advice; other faults
    // are described as they are.
    if (LeadsToNoAnchor(verdict.error))
        return certificate + " leads to no root that the PSE " + std::string(pse) +
               " holds, nor to a time-stamp anchor of the installation: add the authority's root to the PSE "
               "(SSF_API_BAD_TSA_CERT)";
    return certificate + " is refused: " + ChainFaultText(verdict) + " (SSF_API_BAD_TSA_CERT)";
}

SSF_RC TsaChainResult(const SignerVerdict &verdict) {
    switch (verdict.error) {
    case X509_V_OK:
        return SSF_API_OK;
    case X509_V_ERR_OUT_OF_MEM:
        return SSF_API_NOMEMORY;
    default:
        return SSF_API_BAD_TSA_CERT;
    }
}

} // namespace vke

using namespace vke;

VKE_API SSF_RC vke_SsfGetTimeStampReq(const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,
                                      unsigned char certificateRequired, const unsigned char *signature,
                                      uint32_t signatureLength, unsigned char **query, uint32_t *queryLength) {
    SSF_RC rc = BeginOutputCall("SsfGetTimeStampReq", format, formatLength, query, queryLength);
    if (rc != SSF_API_OK)
        return rc;
    const EVP_MD *md = nullptr;
    CmsPtr cms;
    CMS_SignerInfo *signer = nullptr;
    // The digest name is resolved before the signature is parsed, so a bad name is reported first
    // when both are wrong.
    if ((rc = DigestByName(View(hash, hashLength), &md)) != SSF_API_OK ||
        (rc = ParseSingleSigner(signature, signatureLength, &cms, &signer)) != SSF_API_OK)
        return rc;

    // The imprint is the hash of the signature value: the token then vouches
    // that this signature existed at its time.
    const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(signer);
    unsigned char imprint[EVP_MAX_MD_SIZE];
    unsigned imprintLength = 0;
    TsReqPtr req(TS_REQ_new());
    std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT_free>> msg(TS_MSG_IMPRINT_new());
    std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR_free>> algorithm(X509_ALGOR_new());
    // The nonce ties a reply to this query. Nothing here stores it: the caller must keep the
    // encoded query and pass it back for TokenFromReply to compare.
    std::unique_ptr<BIGNUM, Deleter<BN_free>> nonce(BN_new());
    std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER_free>> nonceInteger;
    // Evaluation stops at the first failure, so the digest and the random number are made only
    // once all four objects exist.
    bool ok = req && msg && algorithm && nonce &&
              Digest(md, ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)), imprint,
                     &imprintLength) &&
              BN_rand(nonce.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    if (ok) {
        X509_ALGOR_set_md(algorithm.get(), md);
        nonceInteger.reset(BN_to_ASN1_INTEGER(nonce.get(), nullptr));
        // The setters copy their arguments, so the smart pointers still own the originals.
        // certificateRequired asks the authority to include its certificate, which TokenSigner
        // needs to find in the token.
        ok = nonceInteger && TS_MSG_IMPRINT_set_algo(msg.get(), algorithm.get()) &&
             TS_MSG_IMPRINT_set_msg(msg.get(), imprint, static_cast<int>(imprintLength)) &&
             TS_REQ_set_version(req.get(), 1) && TS_REQ_set_msg_imprint(req.get(), msg.get()) &&
             TS_REQ_set_nonce(req.get(), nonceInteger.get()) &&
             TS_REQ_set_cert_req(req.get(), certificateRequired ? 1 : 0);
    }
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the buffer, which is freed below whether or not the copy
    // succeeds.
    int n = ok ? i2d_TS_REQ(req.get(), &der) : -1;
    if (n <= 0)
        return Fail(SSF_API_ENCODE_FAILED, "the time-stamp query cannot be made");
    ok = CopyOut(der, static_cast<size_t>(n), query, queryLength);
    OPENSSL_free(der);
    return ok ? SSF_API_OK : Fail(SSF_API_NOMEMORY, "out of memory");
}

namespace {

// The reply's token after the checks that need only the reply and the query.
SSF_RC TokenFromReply(const unsigned char *reply, uint32_t replyLength, const unsigned char *query,
                      uint32_t queryLength, bool checkQuery, TsRespPtr *resp, std::string *why) {
    const unsigned char *p = reply;
    resp->reset(reply && replyLength ? d2i_TS_RESP(nullptr, &p, replyLength) : nullptr);
    if (!*resp) {
        *why = "not a time-stamp reply";
        return SSF_API_ERROR_DECODING_TSTAMP_RESP;
    }
    TS_STATUS_INFO *status = TS_RESP_get_status_info(resp->get());
    long code = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    // Status 0 is granted and 1 granted with modifications; the others are refusals, and their
    // text goes to the caller.
    if (code != 0 && code != 1) {
        *why = StatusText(status);
        return SSF_API_WRONG_TSTAMP_RESP;
    }
    if (!TS_RESP_get_token(resp->get())) {
        *why = "the reply holds no token";
        return SSF_API_MISSING_TSTOKEN;
    }
    // Skipping the query does not loosen the tie to the signature, since CheckToken still compares
    // the imprint with the signature value.
    if (!checkQuery)
        return SSF_API_OK;
    p = query;
    TsReqPtr req(query && queryLength ? d2i_TS_REQ(nullptr, &p, queryLength) : nullptr);
    if (!req) {
        *why = "not a time-stamp query";
        return SSF_API_ERROR_DECODING_TSTAMP_REQ;
    }
    TsVerifyPtr ctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    if (!ctx)
        return SSF_API_NOMEMORY;
    // Replaces the flags derived from the query. The token's signature is not among them, so no
    // store is needed here; CheckToken verifies it.
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    if (TS_RESP_verify_response(ctx.get(), resp->get()) != 1) {
        *why = "the reply does not answer the query";
        return SSF_API_WRONG_TSTAMP_RESP;
    }
    return SSF_API_OK;
}

} // namespace

VKE_API SSF_RC vke_SsfAddTimeStampResp(const char *format, uint32_t formatLength, int32_t checkQuery, int32_t reserved,
                                       const unsigned char *signature, uint32_t signatureLength,
                                       const unsigned char *query, uint32_t queryLength, const unsigned char *reply,
                                       uint32_t replyLength, const char *pse, uint32_t pseLength, const char *pin,
                                       uint32_t pinLength, SigRcpSsfInfo **tsaEntry, unsigned char **out,
                                       uint32_t *outLength) {
    // Cleared before anything can fail, so the caller finds either null or a real entry.
    if (tsaEntry)
        *tsaEntry = nullptr;
    SSF_RC rc = BeginOutputCall("SsfAddTimeStampResp", format, formatLength, out, outLength);
    if (rc != SSF_API_OK)
        return rc;
    if (reserved != 0)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfAddTimeStampResp: reserved argument not 0");
    CmsPtr cms;
    CMS_SignerInfo *signer = nullptr;
    if ((rc = ParseSingleSigner(signature, signatureLength, &cms, &signer)) != SSF_API_OK)
        return rc;
    // TokenOf reads only the first such attribute, so a second token would go unnoticed in
    // verification.
    if (CMS_unsigned_get_attr_by_OBJ(signer, TokenOid(), -1) >= 0)
        return Fail(SSF_API_INVALID_FUNCARGS, "the signature has a time stamp already");
    TsRespPtr resp;
    std::string why;
    rc = TokenFromReply(reply, replyLength, query, queryLength, checkQuery != 0, &resp, &why);
    if (rc != SSF_API_OK)
        return Fail(rc, why);
    // The token belongs to resp, and check.tsa in turn to the token, so resp has to live until the
    // end of the call.
    PKCS7 *token = TS_RESP_get_token(resp.get());

    TokenCheck check = CheckToken(token, CMS_SignerInfo_get0_signature(signer));
    PsePtr profile;
    SignerVerdict tsaChain;
    // From here each step runs only while the result is still SSF_API_OK, so the first fault is
    // the one reported. The PSE is not opened for a token that has already failed.
    if (check.result == SSF_API_OK)
        check.result = OpenPse(View(pse, pseLength), View(pin, pinLength), &profile);
    if (check.result == SSF_API_OK) {
        tsaChain = JudgeTsaChain(check, token, profile->certificates.get());
        check.result = TsaChainResult(tsaChain);
    }
    // The signer must have been valid when the time stamp was made.
    X509 *signerCert = nullptr;
    if (check.result == SSF_API_OK) {
        // Links the signer to its certificate among those in the signature; without this step no
        // certificate would be returned for it.
        if (CMS_set1_signers_certs(cms.get(), nullptr, 0) >= 0)
            CMS_SignerInfo_get0_algs(signer, nullptr, &signerCert, nullptr, nullptr);
        // X509_cmp_time gives -1 for earlier or equal, 1 for later and 0 for an unreadable date.
        // With a token time of 12:00:00, a notAfter of 12:00:00 is refused and a notBefore of
        // 12:00:00 passes; an unreadable date is refused on either side. A certificate not yet
        // valid gets the same code as an expired one.
        time_t t = check.genTime;
        if (!signerCert)
            check.result = SSF_API_PKCS7_BAD_SIGNEDDATA;
        else if (X509_cmp_time(X509_get0_notAfter(signerCert), &t) <= 0 ||
                 X509_cmp_time(X509_get0_notBefore(signerCert), &t) >= 0)
            check.result = SSF_API_SIGNER_CERT_EXPIRED_BEFORE_TSTAMP;
    }
    // Made on failure too, provided the token named its authority, so the caller can show whose
    // stamp was refused and why.
    if (tsaEntry && check.tsa)
        *tsaEntry = NewEntry(SubjectText(check.tsa), check.genTimeText, "", DerOf(check.tsa), check.result);
    if (check.result == SSF_API_BAD_TSA_CERT)
        return Fail(check.result, TsaRefusal(tsaChain, check.tsa, View(pse, pseLength)));
    if (check.result != SSF_API_OK)
        return Fail(check.result, "the time stamp is not acceptable");

    // The token becomes an unsigned attribute; the signed part is untouched.
    unsigned char *tokenDer = nullptr;
    int tokenLength = i2d_PKCS7(token, &tokenDer);
    // The attribute takes a copy of the bytes, so tokenDer can be freed right after.
    bool added =
        tokenLength > 0 && CMS_unsigned_add1_attr_by_OBJ(signer, TokenOid(), V_ASN1_SEQUENCE, tokenDer, tokenLength);
    OPENSSL_free(tokenDer);
    unsigned char *der = nullptr;
    int n = added ? i2d_CMS_ContentInfo(cms.get(), &der) : -1;
    if (n <= 0)
        return Fail(SSF_API_ENCODE_FAILED, "the time-stamped signature cannot be encoded");
    // The encoded result is parsed again and its signature checked before it is handed out.
    // CMS_SignerInfo_verify covers the signed attributes, not the content, so a detached signature
    // needs no content here.
    CmsPtr again;
    bool intact = ParseSignedData(der, static_cast<uint32_t>(n), &again) == SSF_API_OK &&
                  CMS_set1_signers_certs(again.get(), nullptr, 0) >= 0 && SingleSigner(again.get()) &&
                  CMS_SignerInfo_verify(SingleSigner(again.get())) == 1;
    bool copied = intact && CopyOut(der, static_cast<size_t>(n), out, outLength);
    OPENSSL_free(der);
    // Tested before copied, which is false in this case as well and would wrongly report a lack of
    // memory.
    if (!intact)
        return Fail(SSF_API_PKCS7_BAD_SIGNEDDATA, "the time-stamped signature does not verify");
    if (!copied)
        return Fail(SSF_API_NOMEMORY, "out of memory");
    VKE_TRACE(2, "time stamp of " + check.genTimeText + " added");
    return SSF_API_OK;
}

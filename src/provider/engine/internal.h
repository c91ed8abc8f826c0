// internal.h - what the engine's modules share: owning handles for OpenSSL
// objects, the thread's last error, the trace, key stores (PSEs) and the
// helpers that copy results out to callers.
#ifndef PROVIDER_ENGINE_INTERNAL_H
#define PROVIDER_ENGINE_INTERNAL_H

#include "provider/engine/engine.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vke {

// Owning handles: every OpenSSL object the engine makes is freed on every path.
template <auto Free> struct Deleter {
    template <class T> void operator()(T *p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO_free>>;
using TsReqPtr = std::unique_ptr<TS_REQ, Deleter<TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, Deleter<TS_RESP_free>>;
using TsVerifyPtr = std::unique_ptr<TS_VERIFY_CTX, Deleter<TS_VERIFY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
struct CertStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;
CertStack NewCertStack();
// Adds a new reference to `cert` to the stack; false when memory runs out.
bool PushCert(STACK_OF(X509) * stack, X509 *cert);

// Clock skew allowed for a time stamp or a CRL from the future.
constexpr time_t kFutureSkewSeconds = 300;

// --- last error of the calling thread, and the trace (errors.cpp) ---------
// Every operation starts with BeginCall: the thread's record and OpenSSL's
// error queue are cleared.  Fail records `code` (and the detail code of the
// entry behind it) with a message and the queue's lines, traces it at level
// 1, and returns `code`.
void BeginCall();
SSF_RC Fail(SSF_RC code, const std::string &message, SSF_RC entryCode = 0);
void Trace(int level, const char *file, int line, const std::string &message);
// True when a line of `level` would reach a registered callback now.
bool TraceWanted(int level);
// The OpenSSL error queue, emptied: its codes and its lines as the detail of
// the thread's last error shows them.
struct OpensslErrors {
    std::vector<unsigned long> codes;
    std::string lines;
};
OpensslErrors TakeOpensslErrors();
// Records an SSL-side failure `code` (th_last_error) with a message and the
// queue taken before, traces it at level 1, and returns 0 (the SSL side's
// failure answer).
int32_t FailSsl(uint32_t code, const std::string &message, OpensslErrors errors = TakeOpensslErrors());
// BeginCall for an SSF call that hands out bytes: also clears the output pair
// and checks it and the format.  0, or the failure's code (recorded).
SSF_RC BeginOutputCall(const char *function, const char *format, uint32_t formatLength, unsigned char **out,
                       uint32_t *outLength);
// A text passed as pointer and length (NULL: empty).
inline std::string_view View(const char *p, uint32_t n) { return p ? std::string_view(p, n) : std::string_view(); }
#define VKE_TRACE(level, message) ::vke::Trace((level), __FILE__, __LINE__, (message))

// --- the engine's own BIO kinds (biokind.cpp) ------------------------------
// The functions of a BIO kind; a null one stays unset.
struct BioFunctions {
    int (*read)(BIO *, char *, int);
    int (*write)(BIO *, const char *, int);
    long (*ctrl)(BIO *, int, long, void *);
    int (*create)(BIO *);
    int (*destroy)(BIO *);
};
// A new method of the BIO `type` called `name`; NULL when memory runs out.
BIO_METHOD *NewBioMethod(int type, const char *name, const BioFunctions &functions);

// --- large contents (content.cpp) -----------------------------------------
// True when a signal that ends the caller's run (base/ending/signals.h) is
// pending for the thread or the process (held blocked by the caller) and the
// process does not ignore it: the run is ending, and work over a large
// content is given up.
bool TerminationPending();
// Copies `length` bytes into `copy` a slice (1 MiB) at a time; false, with
// the copy unfinished, when a termination signal is pending before a slice.
bool CopyUnlessEnding(unsigned char *copy, const unsigned char *bytes, size_t length);
// A source BIO over the caller's bytes (not copied), which looks for a
// pending termination signal every slice read and then fails the read and
// every later one; NULL when memory runs out.
BioPtr NewContentReader(const unsigned char *bytes, size_t length);
// True when the reader gave up on a termination signal.
bool ContentReaderStopped(BIO *reader);
// The method of those readers (NULL when memory ran out).  Its read of a
// size of 0 or less reads nothing and returns 0; OpenSSL's BIO_read refuses
// a negative size before it calls the method.
const BIO_METHOD *ContentReaderMethod();

// --- results handed to callers (entries.cpp) ------------------------------
// Copies bytes into a new malloc'd buffer (with a NUL after them, which the
// length does not count); false when memory runs out.
bool CopyOut(const void *bytes, size_t length, unsigned char **out, uint32_t *outLength);
bool CopyOut(std::string_view bytes, unsigned char **out, uint32_t *outLength);
// A new entry from texts (any may be empty); NULL when memory runs out.
SigRcpSsfInfo *NewEntry(std::string_view id, std::string_view text, std::string_view profile, std::string_view pin,
                        SSF_RC result);
// Appends an entry to a list; false (entry untouched) when memory runs out.
bool AppendEntry(SigRcpSsfInfoList **list, SigRcpSsfInfo *entry);
void FreeEntry(SigRcpSsfInfo *entry);
void FreeEntryList(SigRcpSsfInfoList *list);

// --- names, times and digests (names.cpp) ----------------------------------
// "CN=..., O=..., C=..." most specific first, UTF-8 unescaped.
std::string NameText(const X509_NAME *name);
std::string SubjectText(const X509 *cert);
// "YYYYMMDDHHMMSSZ"; empty when the time cannot be read.
std::string TimeText(const ASN1_TIME *time);
// "valid from <notBefore> to <notAfter> only", in TimeText's form.
std::string ValidityText(const X509 *cert);
// Seconds since the epoch of an ASN.1 time; false when unreadable.
bool TimeOf(const ASN1_TIME *time, time_t *out);
std::string DerOf(X509 *cert);
// The digest of a hash name ("SHA256", "sha-384", ...): 0 with the digest,
// 19 for SHA-1 and MD5, 10 for anything else (recorded as the last error).
SSF_RC DigestByName(std::string_view name, const EVP_MD **md);
// 0 for SHA-256/384/512, 19 for SHA-1 and MD5, 10 for others.
SSF_RC JudgeDigest(int nid);
// The format must begin with "PKCS7"; true when it asks for a time stamp.
bool FormatOk(const char *format, uint32_t length);
bool FormatWantsTimeStamp(const char *format, uint32_t length);

// --- key stores (pse.cpp) ---------------------------------------------------
// An opened PSE: at most one key, its certificate, and every certificate of
// the store (the identity included), which together form the trust list.
struct Pse {
    KeyPtr key;
    X509Ptr identity;
    CertStack certificates;
};
using PsePtr = std::unique_ptr<Pse>;
// Opens a PSE by name: 0, or 23 missing, 24 unreadable, 25 wrong PIN.  The
// built-in names resolve in the key directory and give an empty store when
// no file is there.  A PSE that a profile holds open with that PIN is taken
// as it was opened.
SSF_RC OpenPse(std::string_view name, std::string_view pin, PsePtr *out);
// The PSE that a profile holds open under `name` with `pin`
// (SsfOpenProfile, profiles.cpp), its key and certificates shared into
// *out: true, else false.
bool HeldPse(std::string_view name, std::string_view pin, PsePtr *out);
// Why the PSE `name` did not open with OpenPse's code `rc`, naming it as
// given: "cannot open the PSE <name>: the PIN is wrong or missing
// (SSF_API_INVALID_PASSWORD)".  Signing and verification tell it alike.
std::string PseOpenFailure(std::string_view name, SSF_RC rc);
// Opens a PSE for a TLS context.  Without a PIN, a protected PSE takes the
// PIN of its line in "$SECUDIR/pse-pins" (honoured only when that file is the
// user's own and hidden from others).  Codes as OpenPse.
SSF_RC OpenPseForTls(std::string_view name, std::string_view pin, PsePtr *out);
// Extra anchors for time-stamp authorities from the key directory ("tsa.pem"),
// added to `stack`.
void AddTsaAnchors(STACK_OF(X509) * stack);
// A verification store whose anchors are `anchors`: every one trusted as it
// is (a pinned leaf or intermediate works too), checked at `when`.
StorePtr TrustStore(STACK_OF(X509) * anchors, time_t when);
// The same, checked at the time of each check.
StorePtr TrustStoreNow(STACK_OF(X509) * anchors);

// --- the paths up from a PSE's identity (paths.cpp) -----------------------
// The paths from the PSE's identity through the issuers that the PSE holds
// up to each self-signed certificate that it holds (a root: one whose own
// signature verifies, whatever its key usage), the root included: to each
// root the path of fewest links, at most 10, each certificate once.  In
// `paths` shortest first; at equal length in the order verification takes
// issuers at each link from the identity up (those valid now in the PSE's
// order, then the one valid longest; an issuer without keyCertSign too).
// A self-signed identity is its own one path.  Empty when no path reaches
// a root; false when memory runs out.  Time in proportion to the square of
// the PSE's certificates.
bool PathsToRoots(const Pse &pse, std::vector<CertStack> *paths);
// Where no path reaches a root: the identity and, at each link, the first
// issuer in verification's order that the PSE holds, up to a certificate
// whose issuer the PSE does not hold or 10 links, each certificate once;
// NULL when memory runs out.
CertStack PathOfFirstIssuers(const Pse &pse);
// The chain a TLS context sends: the identity and, at each link, the first
// issuer in verification's order whose own path reaches a root that the PSE
// holds within the links left (the first of PathsToRoots where that walk
// closes in on itself), up to that root, `toRoot` set; else
// PathOfFirstIssuers, `toRoot` cleared.  So a PSE that holds a root, its
// cross-certificate from an older root and that older root sends the
// cross-certificate where it comes first.  NULL when memory runs out.
CertStack IssuingChain(const Pse &pse, bool *toRoot);

// --- whether a signer may sign content (purpose.cpp) ----------------------
// Empty when `cert` may sign content: its key usage, where stated, allows
// signatures, and the extended key usages stated in `chain` (`cert` first,
// then its issuers) leave it signing mail or code.  Otherwise the usage that
// forbids it and what signing needs, "the key usage of <subject> is Key
// Encipherment, without digitalSignature or nonRepudiation".
std::string ContentSigningRefusal(X509 *cert, STACK_OF(X509) * chain);
// The judgement of a signer's chain, signing's and verification's alike.
struct SignerVerdict {
    // X509_V_OK, OpenSSL's verify error, or X509_V_ERR_INVALID_PURPOSE when
    // the purpose rule refuses.
    int error = X509_V_OK;
    X509Ptr at;          // the certificate at fault, where OpenSSL names one
    std::string refusal; // the purpose rule's refusal
    X509Ptr by;          // the issuer whose name constraints `at` breaks
};
// OpenSSL's check of the chain from `cert` to an anchor of `store` (with
// its parameters: time, flags), linked through `untrusted`, and then
// ContentSigningRefusal along the chain it built.
SignerVerdict JudgeSigner(X509 *cert, X509_STORE *store, STACK_OF(X509) * untrusted);
// Records in `verdict` why the check of `ctx` failed: OpenSSL's error (an
// unspecified one where it set none) and the certificate it was at.
void RecordChainFault(X509_STORE_CTX *ctx, SignerVerdict *verdict);
// The judgement of what a signature carries: `path` holds the signer and
// then its issuers, as PathsToRoots or PathOfFirstIssuers link them,
// without the self-signed `root` above them that the PSE holds, where the
// path reaches one.  With a
// root, the path is judged as verification under that root judges it, the
// root's constraints included; only the root's own dates are forgiven, for
// a verifier may hold it renewed.  Without one, the top of `path` is trusted
// as it stands, for the link above it is the verifier's anchors' to supply;
// where it issues, it is judged as the intermediate it is to every verifier
// that holds such an anchor: a CA (CA:TRUE).
SignerVerdict JudgeCarriedPath(STACK_OF(X509) * path, X509 *root);
// A refused chain's entry code and its reason, signing's and verification's
// alike: the certificate at fault and its fault, then the code's name,
// "the certificate <subject> is valid from ... only (SSF_API_CERT_EXPIRED)",
// "<subject> issues certificates, but its basic constraints say it is no CA
// (CA:FALSE) (SSF_API_ERROR_VERIFY_CERT)", the purpose rule's refusal, ....
// `stamped`: judged at a time stamp's time, so that a certificate out of its
// dates expired before the stamp (SSF_API_SIGNER_CERT_EXPIRED_BEFORE_TSTAMP).
struct ChainRefusal {
    SSF_RC code;
    std::string reason;
};
ChainRefusal RefusalOf(const SignerVerdict &verdict, bool stamped);
// What is wrong with a refused chain, naming the certificate at fault,
// without a code: RefusalOf's reason before the code's name.
std::string ChainFaultText(const SignerVerdict &verdict);
// Whether OpenSSL's verify `error` says that the chain found no anchor: an
// issuer neither carried nor trusted, a self-signed certificate not trusted.
bool LeadsToNoAnchor(int error);

// --- certificate handles (certs.cpp) ---------------------------------------
// A new handle holding its own reference to `cert`; NULL when memory runs out.
VkCertificate *NewCertificateHandle(X509 *cert);
void FreeCertificateHandle(VkCertificate *handle);

// --- signed data (tstamp.cpp) -------------------------------------------------
// Parses a DER signature: 0, 256 undecodable, 328 not SignedData.
SSF_RC ParseSignedData(const unsigned char *der, uint32_t length, CmsPtr *out);
// The only SignerInfo; NULL when there is none or more than one.
CMS_SignerInfo *SingleSigner(CMS_ContentInfo *cms);
// ParseSignedData and SingleSigner, a failure recorded: 0, 256, 328, or 334
// when there is not exactly one signer.
SSF_RC ParseSingleSigner(const unsigned char *der, uint32_t length, CmsPtr *cms, CMS_SignerInfo **signer);
// The time-stamp token in the signer's unsigned attributes: 0 with the token
// (NULL when there is none), or 322 when it cannot be decoded.
SSF_RC TokenOf(CMS_SignerInfo *signer, Pkcs7Ptr *token);

// --- time-stamp tokens (tstamp.cpp) -----------------------------------------
struct TokenCheck {
    SSF_RC result = 0;
    time_t genTime = 0;
    std::string genTimeText;
    X509 *tsa = nullptr; // owned by the token
};
// Checks a token against the signature value it stamps, anchored on its own
// TSA certificate: signature, ESS certificate id, imprint and the TSA's
// critical timeStamping usage (325), digests (19), genTime ahead (333).
TokenCheck CheckToken(PKCS7 *token, const ASN1_OCTET_STRING *signatureValue);
// The TSA's chain at genTime against the profile's trust list and the
// installation's TSA anchors: X509_V_OK, or OpenSSL's verify error with the
// certificate at fault.
SignerVerdict JudgeTsaChain(const TokenCheck &token, PKCS7 *tokenContainer, STACK_OF(X509) * trusted);
// JudgeTsaChain's verdict as an entry code: 0, 330, or 4 when memory ran
// out.
SSF_RC TsaChainResult(const SignerVerdict &verdict);
// Why a signer refuses a time stamp whose authority's chain `verdict`
// refused, for the user of the PSE `pse`: where the chain leads to no
// anchor, what to add to the PSE; else the certificate at fault and its
// fault.  Ends with "(SSF_API_BAD_TSA_CERT)".
std::string TsaRefusal(const SignerVerdict &verdict, X509 *tsa, std::string_view pse);

// --- verification (verify.cpp) ------------------------------------------------
// Whether the calling thread checks an existing signature for the signer
// who signs next with the profile (QORCR_PROPERTY_SIGNERS_CHECK): an
// authority the profile does not anchor is then told as TsaRefusal tells
// it.  Off until set.
void SetSignersCheck(bool on);
bool SignersCheck();

} // namespace vke

#endif

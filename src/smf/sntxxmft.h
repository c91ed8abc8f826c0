// sntxxmft.h - the signed-manifest library: contexts, per-file digests,
// signing, verification and the queries that turn results into messages.
//
// Contract: every function that takes a context accepts NULL and then works
// on the library's single static context.  Results are SMF_RC codes; a
// failure is recorded in the context (error text, category, codes) and can be
// read back with the query functions.  Returned texts are constants or owned
// by the context: callers copy what they keep.
#ifndef SMF_SNTXXMFT_H
#define SMF_SNTXXMFT_H

#include <cstddef>
#include <cstdint>

#include "smf/hadigest.h"
#include "smf/ssfsup.h"

using SMF_RC = int32_t;

constexpr SMF_RC SMF_OK = 0;
constexpr SMF_RC SMF_ERROR = 1;
constexpr SMF_RC SMF_ENOMEM = 2;
constexpr SMF_RC SMF_EINVARG = 3;
constexpr SMF_RC SMF_ENOTIMPL = 4;
constexpr SMF_RC SMF_EINTERNAL = 5;
constexpr SMF_RC SMF_EINIT = 6;
constexpr SMF_RC SMF_EEOL = 7;
constexpr SMF_RC SMF_ESIGNATURE = 8;
constexpr SMF_RC SMF_ESSFLIB = 9;
constexpr SMF_RC SMF_EDIGEST = 10;
constexpr SMF_RC SMF_EDIGESTLIB = 11;
constexpr SMF_RC SMF_ELIBRARY = 12;
constexpr SMF_RC SMF_EENCODE = 13;
constexpr SMF_RC SMF_EDECODE = 14;
constexpr SMF_RC SMF_ECONV = 15;
constexpr SMF_RC SMF_EPARSE = 16;
constexpr SMF_RC SMF_EFILENOTFOUND = 17;
constexpr SMF_RC SMF_EBODY_NOT_EQUAL = 18;
constexpr SMF_RC SMF_ETSA = 19;
constexpr SMF_RC SMF_ECRL = 20;
constexpr SMF_RC SMF_ECRL_REVOKED = 21;
constexpr SMF_RC SMF_ECRL_MISSING = 22;
constexpr SMF_RC SMF_ECRL_OUTDATED = 23;
constexpr SMF_RC SMF_ESIGNATURE_EXTERNAL = 24;
constexpr SMF_RC SMF_ESIGNATURE_VALIDATION = 25;
constexpr SMF_RC SMF_ESIGNATURE_UNKNOWN = 26;

// Error category of a context; meaningful only while an error text is set.
enum SmfErrorCategory : uint32_t {
    SMF_CATEGORY_OK = 0,
    SMF_CATEGORY_LOGGABLE_WARNING = 1, // a verification with it counts as success
    SMF_CATEGORY_WARNING = 2,
    SMF_CATEGORY_ERROR = 3,
};

constexpr size_t SMF_TEXT_BUFFER_SIZE = 65536;

// One line of a parsed manifest body, told by its place in the text: 8
// bytes whatever the line, so that a body of short lines costs little
// beside its text.  The records of a body lie in one array in body order
// (ManifestGetFileList); ManifestListedName, ManifestListedDigest and
// ManifestListedPlace read a record.
struct SmfBodyRecord {
    uint32_t nameOffset; // the name's first byte, from the start of the text
    uint32_t nameLength;
};

// The manifest context.  Owners clear it to zero before ManifestInit and
// release it with ManifestClose.
struct SmfBodyStore;
struct SmfAdminType {
    char textBuffer[SMF_TEXT_BUFFER_SIZE];
    char *heapText; // the text once it outgrew textBuffer
    char *text;     // textBuffer or heapText
    char *bodyStart;
    char *signaturePart; // NULL until a parse reached the signature block
    uint64_t capacity;   // size of heapText, 0 while textBuffer is used
    uint64_t headerLength;
    uint64_t bodyLength;
    uint64_t textLength;
    uint32_t fileHashId;
    uint32_t errorCategory; // SmfErrorCategory
    int32_t lastSsfCode;
    int32_t lastSmfCode;
    uint32_t digestSize;
    uint8_t mode; // 0 fresh, 1 writing, 2 reading
    int32_t parserState;
    uint32_t fileCount;
    const char *signerName; // a constant text, never freed
    // Reading: one record for each of the fileCount lines, or NULL when
    // the parse could not keep them.
    SmfBodyRecord *bodyRecords;
    // Reading: the body records and their index by name, built on the
    // first lookup.
    struct SmfBodyStore *bodyStore;
    char *subject;
    char *issuer;
    char *signatureFormat;
    char *signatureHash;
    char *errorText; // accumulated messages, one a line; NULL = none
};

// The per-file digest record embedded in each file entry of an archive.
struct SmfFileType {
    char *name; // UTF-8, owned unless nameInText; writing with "/" for every '\\'
    uint32_t nameLength;
    uint8_t nameInText; // reading: the name is the body line's own, inside the text
    uint64_t bytesDigested;
    const char *line; // reading: the matching body line
    SmfAdminType *context;
    uint8_t partialMatch;
    HaContextType digestContext;
};

// The first ManifestInit of the process opens the trace file (in the
// current directory) when the environment variable holds a level 1 to 3.
inline constexpr char SMF_TRACE_FILE[] = "dev_ruvidezever.trc";
inline constexpr char SMF_TRACE_LEVEL_VARIABLE[] = "RUVIDEZEVER_TRACELEVEL";
SMF_RC ManifestInit(SmfAdminType *context, const char *cryptoLibrary, const char *fileHashName,
                    const char *signatureFormat, const char *signatureHashName);
// The process start-up of ManifestInit without a context: the library is
// bound and checked into the static context; 0 at once when it is bound.
SMF_RC ManifestStartup(const char *cryptoLibrary);
SMF_RC ManifestOpenFile(SmfAdminType *context, SmfFileType *file, const char *name, uint32_t nameLength,
                        uint8_t partial);
// Reading: the first body line that lists the name (UTF-8, byte for byte),
// NULL when none does or the context holds no parsed body.  One lookup in
// the index of the body, which the first call builds.
const SmfBodyRecord *ManifestFindListedFile(SmfAdminType *context, const char *name, uint32_t nameLength);
// The first body line whose name an earlier line lists too, NULL when every
// name is listed once, and when the program is ending before the index is
// built: no finding then.  Reading, of the parsed body; writing, of the
// lines written so far, which the call lists.
const SmfBodyRecord *ManifestFirstRepeatedFile(SmfAdminType *context);
// Reading: a record's name (not terminated) and hex digest, inside the
// context's text, and its place in the body, from 0.
const char *ManifestListedName(SmfAdminType *context, const SmfBodyRecord *line);
const char *ManifestListedDigest(SmfAdminType *context, const SmfBodyRecord *line);
uint32_t ManifestListedPlace(SmfAdminType *context, const SmfBodyRecord *line);
// Reading: opens the record of a file for the listed line `line` (of this
// context's body) as ManifestOpenFile does once it found that line: the
// name is neither converted nor looked up again, and the record's name is
// the line's own, not a copy.  0, or 3 without a line or for a line of an
// empty name ("Invalid empty input file name passed", as ManifestOpenFile
// gives it), 11 when the digest cannot start.
SMF_RC ManifestOpenListedFile(SmfAdminType *context, SmfFileType *file, const SmfBodyRecord *line);
SMF_RC ManifestUpdateFile(SmfFileType *file, const unsigned char *data, uint32_t length);
SMF_RC ManifestCloseFile(SmfFileType *file);
// Reading: closes the record of a file whose data the caller found to be
// other than the ones the digest saw (data that run on past the file's
// size): nothing is compared, "Digest of file >name< is not correct" is
// recorded as for a differing digest, and 10 returned.  A record that
// holds no open file gets what ManifestCloseFile gives it; writing, 3.
SMF_RC ManifestRefuseFile(SmfFileType *file);
// Frees what the open took for a record whose file is abandoned before its
// close (the run ended between the two); nothing for a closed record.
void ManifestDiscardFile(SmfFileType *file);
// Signing a manifest that was written (header and body lines): the body is
// closed with an empty line, the whole text signed (PKCS#7, detached) with
// the key or PSE (the validation key "INQytulgoqvco" when NULL or empty),
// and the Base64 signature block appended; the context keeps the text, and
// a length place gets it copied (*outputLength 0 asks for the size only).
// ManifestSign wants the format "PKCS7-TSTAMP" and adds a time stamp from
// the authority's URL (19 without one); ManifestLocalSign signs any "PKCS7"
// format without one.  A context that failed to sign is closed, not signed
// again: its text already carries the closing empty line.
SMF_RC ManifestSign(SmfAdminType *context, const char *key, const char *pin, const char *tsaUrl, const char *proxyUrl,
                    char *output, uint32_t *outputLength);
SMF_RC ManifestLocalSign(SmfAdminType *context, const char *key, const char *pin, char *output, uint32_t *outputLength);
// Before a ManifestSign of the context, what it would refuse without asking
// the authority, in its order: a format other than "PKCS7-TSTAMP", a
// signer whose signature (of the key as ManifestSign takes it, over a text
// of the probe's own) the library refuses, no authority's URL, and URLs of
// the authority or the proxy that the time-stamp client refuses before it
// connects; the refusal is recorded as ManifestSign records it.  The context's text is
// not touched.  On success *signer holds the signer's PSE open in the
// library (NULL where the library cannot hold it): the ManifestSign calls
// that follow, and their time stamps, take it as it was opened and judged,
// without reading the key file again, until ManifestReleaseSigner closes
// it, which the caller does as soon as it has signed.
SMF_RC ManifestProbeSign(SmfAdminType *context, const char *key, const char *pin, const char *tsaUrl,
                         const char *proxyUrl, void **signer);
// Closes what ManifestProbeSign holds (nothing for NULL) and sets it NULL.
void ManifestReleaseSigner(void **signer);
// The time limit, in seconds, of each later ManifestSign's request to the
// authority (connect, writes and reads together); 0 or less sets the
// default of 60 s back.
void ManifestSetTimeStampLimit(int32_t seconds);
// The SSF part of signing: a signer entry for the key (none when NULL or
// empty) and PIN, the data wrapped and signed in `format` with the context's
// signatureHash (set to "SHA256" when unset).  0, or 9 with the library's
// text recorded; *signature is released with SsfLibDELSsfOctetstring.
SMF_RC CreateManifestSignature(SmfAdminType *context, const char *format, uint32_t formatLength, const char *data,
                               uint64_t dataLength, unsigned char **signature, uint32_t *signatureLength,
                               SsfLibType *lib, const char *key, const char *pin);
// Reading: the context takes over a manifest text of `length` bytes in a
// heap block (malloc) of at least length + 1 bytes, as its own text, and
// frees it when it is closed or takes another.  A verification of exactly
// that text (ManifestVerify... with the block and the length) then parses
// and checks it where it lies instead of copying it first.
void ManifestTakeText(SmfAdminType *context, char *text, uint64_t length);
SMF_RC ManifestVerify(SmfAdminType *context, const char *text, uint32_t length, const char *key, const char *pin,
                      const unsigned char *crl, int32_t crlLength);
SMF_RC ManifestVerifyFiles(SmfAdminType *context, const char *text, uint32_t length, const char *key, const char *pin,
                           const unsigned char *crl, int32_t crlLength);
SMF_RC ManifestVerifyEx(SmfAdminType *context, const char *text, uint32_t length, const char *key, const char *pin,
                        const unsigned char *crl, int32_t crlLength, int checkFiles, uint8_t keepNames);
// Whether the verifications of the calling thread check an existing
// signature for the signer who signs next with the key they name (the old
// signature of an archive signed again): a time-stamp authority that the
// key does not anchor is then told as signing tells it, with what to add
// to the key.  Off until set; a library without the setting is left as it is.
void ManifestSignersCheck(bool on);
// The largest manifest file read whole, by the library and by its callers:
// nearly two million body lines of SHA-256 digests and names of 70 bytes.
// The text is held in memory, copied and indexed by line, so a larger file
// is refused by its size before anything of it is read.
constexpr uint64_t SMF_MANIFEST_FILE_MAX = 256u << 20;
static_assert(SMF_MANIFEST_FILE_MAX < UINT32_MAX, "a manifest's length is passed in 32 bits");
// Compares the manifest file at path with the context's manifest; a file
// larger than SMF_MANIFEST_FILE_MAX gives SMF_EINVARG.
SMF_RC ManifestVerifyBody(SmfAdminType *context, const char *path);
SMF_RC ManifestCompare(SmfAdminType *context, SmfAdminType *external);

// The digest name, the text and its file list (ManifestGetFileCounter
// records); unavailable values give NULL or 0 with "No file hash available"
// or "Empty manifest content" recorded.
const char *ManifestFileHashAlgorithm(SmfAdminType *context);
const char *ManifestGetFile(SmfAdminType *context);
uint64_t ManifestGetFileLength(SmfAdminType *context);
uint32_t ManifestGetFileCounter(SmfAdminType *context);
SmfBodyRecord *ManifestGetFileList(SmfAdminType *context);
SMF_RC ManifestClose(SmfAdminType *context);
int ManifestCleanup();

const char *ManifestGetLastError(SmfAdminType *context);
int ManifestLastErrorCode(SmfAdminType *context);
int ManifestLastSsfErrorCode(SmfAdminType *context);
int ManifestGetErrorCategory(SmfAdminType *context);
const char *ManifestGetErrorCategoryName(SmfAdminType *context);
const char *ManifestSignatureName(SmfAdminType *context);
const char *ManifestSignatureSubject(SmfAdminType *context);
const char *ManifestSignatureIssuer(SmfAdminType *context);
const char *ManifestErrorName(SMF_RC code);
const char *ManifestSsfErrorName(SSF_RC code);

#endif

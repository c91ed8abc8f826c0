// The signed-manifest entry, and the verification of a read archive's
// signature, digests and coverage.
#include "kabfmt/signedmanifest.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kabfmt/archive.h"
#include "kabfmt/cutils.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/run.h"
#include "kabfmt/status.h"
#include "kabfmt/strategy.h"
#include "rscp/rscp.h"

namespace {

constexpr char kManifestName[] = "SIGNATURE.SMF";
constexpr char kTimeStampLimitVariable[] = "QORKAB_TSA_TIMEOUT";
constexpr uint32_t kManifestMode = kModeDirectory | 0600;
// How the entry's data are read: like a file's with permissions 0600.
constexpr uint32_t kReadMode = 0600;

// What a signed manifest of the archive's entries can need: its header, one
// body line per entry (the longest digest in hex, the length field, three
// separators and the name), and the signature block.  A signature entry
// beyond that is refused before any of it is read: its data are held in
// memory whole.
class CManifestSizeBound {
  public:
    void Add(uint64_t nameLength) { m_uNeed += kLongestDigestHex + kLineFrame + nameLength; }
    void Check(const CDirEntry &manifest, const std::string &archive) const {
        const int64_t size = manifest.GetHeader().TotalSize();
        if (size < 0 || static_cast<uint64_t>(size) > m_uNeed)
            throw CInvalManifestExcept(
                "The signature entry of archive " + archive + " is larger than its manifest can be", SMF_EINVARG, 0);
    }

  private:
    static constexpr uint64_t kHeaderRoom = 4096;
    static constexpr uint64_t kSignatureBlockRoom = 1024 * 1024;
    static constexpr uint64_t kLongestDigestHex = 2 * 64;
    static constexpr uint64_t kLineFrame = 7; // " " length " " name "\n"
    uint64_t m_uNeed = kHeaderRoom + kSignatureBlockRoom;
};

// Restores the archive file's position on every way out of a walk.
class CPositionKeeper {
  public:
    explicit CPositionKeeper(CArchive &archive) : m_oArchive(archive) {
        if (!archive.GetStream().GetPos(&m_lSaved))
            throw CReadExcept(archive.GetName(), archive.GetStream().GetLastError());
    }
    ~CPositionKeeper() noexcept(false) {
        if (!m_oArchive.GetStream().SetPos(m_lSaved) && std::uncaught_exceptions() == 0)
            throw CReadExcept(m_oArchive.GetName(), m_oArchive.GetStream().GetLastError());
    }
    CPositionKeeper(const CPositionKeeper &) = delete;
    CPositionKeeper &operator=(const CPositionKeeper &) = delete;

  private:
    CArchive &m_oArchive;
    int64_t m_lSaved = 0;
};

// The offset of the header of the entry just read: the archive stands
// right behind its header, name and access information.
int64_t HeaderPosition(CArchive &archive, const EntryHeader &header) {
    int64_t here = 0;
    if (!archive.GetStream().GetPos(&here))
        throw CReadExcept(archive.GetName(), archive.GetStream().GetLastError());
    return here - static_cast<int64_t>(kEntryHeaderSize) - header.nameLength - header.accessLength;
}

// Whether an entry of this raw header can be the signed manifest: by its
// tag, or by the file tag and the manifest's mode word (its name decides).
bool MayBeSignedManifest(const unsigned char *raw) {
    return IsTag(raw, kTagManifest) || (IsTag(raw, kTagFile) && GetLittleEndian(raw + kOffsetMode, 4) == kManifestMode);
}

// The first signed-manifest entry of the archive, walked from its start
// over the headers alone (only an entry that may be it is built); null when
// there is none.  *position gets the offset of its header, *bound what a
// manifest of the entries before it can need.
std::unique_ptr<CDirEntry, EntryDestroyer> FindManifestEntry(CArchive &archive, int64_t *position,
                                                             CManifestSizeBound *bound) {
    archive.Reset();
    const auto passed = [bound](const unsigned char *raw) { bound->Add(GetLittleEndian(raw + kOffsetNameLength, 2)); };
    for (CDirEntry *next = archive.FirstWanted(MayBeSignedManifest, passed); next;
         next = archive.NextWanted(MayBeSignedManifest, passed)) {
        std::unique_ptr<CDirEntry, EntryDestroyer> entry(next);
        if (!entry->IsSignedManifest()) {
            bound->Add(entry->GetHeader().nameLength);
            continue;
        }
        *position = HeaderPosition(archive, entry->GetHeader());
        return entry;
    }
    return nullptr;
}

// A context of its own for the old signature of an archive, closed however
// the walk ends.
struct CTemporaryContext {
    std::unique_ptr<SmfAdminType> context = std::make_unique<SmfAdminType>();
    ~CTemporaryContext() { ManifestClose(context.get()); }
};

// With `on`, the verifications of this thread check an old signature for
// the signer who signs next with the key they name, until it goes
// (ManifestSignersCheck).
class CSignersCheck {
  public:
    explicit CSignersCheck(bool on) : m_bOn(on) {
        if (m_bOn)
            ManifestSignersCheck(true);
    }
    ~CSignersCheck() {
        if (m_bOn)
            ManifestSignersCheck(false);
    }
    CSignersCheck(const CSignersCheck &) = delete;
    CSignersCheck &operator=(const CSignersCheck &) = delete;

  private:
    bool m_bOn;
};

// The old signature entry, from its header to the end of the file (where
// it stands as the archive's last entry), for a failed append or sign to
// put back.
void KeepOldSignature(CArchive &archive, IKabRun &run, int64_t position) {
    CFileStream &stream = archive.GetStream();
    int64_t size = 0;
    if (!stream.GetSize(&size) || !stream.SetPos(position))
        throw CReadExcept(archive.GetName(), stream.GetLastError());
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size - position));
    uint64_t got = 0;
    if (!stream.Read(bytes.data(), bytes.size(), &got))
        throw CReadExcept(archive.GetName(), stream.GetLastError());
    if (got != bytes.size())
        throw CReadExcept(archive.GetName());
    run.HoldArchiveTail(position, std::move(bytes));
}

// Starts a context for signing with the run's crypto library (-L), file
// digest (-H), format (-F) and signature digest (-y); a refusal raises
// CInvalManifestExcept with the library's reason.
void StartSigningManifest(SmfAdminType *context, const KabOptions &cmd) {
    const SMF_RC rc = ManifestInit(context, cmd.m_pCryptoLib, cmd.m_pHashAlg, cmd.m_pSigFormat, cmd.m_pSigHash);
    if (rc == SMF_OK)
        return;
    // A start that the program's ending cut short found nothing.
    CheckInterrupt();
    throw CInvalManifestExcept(ManifestGetLastError(context), rc, 0);
}

// QORKAB_TSA_TIMEOUT: the seconds a request to the time-stamp authority may
// take; unset, empty or not a positive number gives the default of 60 s.
int32_t TimeStampLimit() {
    const char *text = std::getenv(kTimeStampLimitVariable);
    if (text == nullptr)
        return 0;
    char *end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || seconds <= 0)
        return 0;
    return seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
}

// The largest -crl file read.  The revocation lists of the largest public
// authorities run to some tens of megabytes; the list is held in memory
// whole and handed on with a 32-bit length.
constexpr uint64_t kLargestCrlFile = 256u << 20;

// The whole -crl file, or nothing without the option.
CHeapBytes ReadCrl(const char *path) {
    CHeapBytes crl;
    if (path == nullptr)
        return crl;
    const CUtils::WholeFile read = CUtils::ReadWholeFile(path, kLargestCrlFile, crl);
    if (read == CUtils::WholeFile::kRead)
        return crl;
    CheckInterrupt();
    if (read == CUtils::WholeFile::kTooLarge)
        throw CInvalManifestExcept(std::string("CRL file >") + path + "< is larger than a revocation list can be", 0,
                                   0);
    if (!CUtils::ExistsFile(path))
        throw CInvalManifestExcept(std::string("Cannot open CRL file >") + path + "<", 0, 0);
    throw CInvalManifestExcept("CRL file could not be read ", 0, 0);
}

// An entry name in the manifest's encoding, UTF-8, byte for byte, into
// `utf8` (whose room is used again from entry to entry): no separator is
// turned into another, so that "d\\b.bin" never passes for the listed
// "d/b.bin".  Empty when it cannot be converted (no body line can match it
// then).
void ToManifestName(const std::string &name, std::string &utf8) {
    utf8.resize(3 * name.size() + 3);
    char *out = utf8.data();
    const QOR_UC *in = name.data();
    if (UcnToUtf8nCP(nullptr, &out, utf8.data() + utf8.size() - 1, &in, name.data() + name.size()) != 0)
        out = utf8.data();
    utf8.resize(static_cast<std::size_t>(out - utf8.data()));
}

std::string ListedName(SmfAdminType *context, const SmfBodyRecord *line) {
    return {ManifestListedName(context, line), line->nameLength};
}

// A manifest refused before it is signed: 54 as the manifest library's
// refusals of what it is given, "(error 54). SMF-RC: SMF_EINVARG", the
// reason as the detail.
[[noreturn]] void RefuseToSign(const std::string &reason) { throw CInvalManifestExcept(reason, SMF_EINVARG, 0); }

// A manifest that verification would refuse is not signed: one that lists
// no file (a signature covers files only), or one that lists a name twice
// (a file appended again under its name, an archive that holds a name
// twice), which CManifestCoverage refuses.
void RefuseUnverifiableManifest(SmfAdminType *context, const std::string &archive) {
    if (context->textLength == 0)
        RefuseToSign("Nothing to sign: archive " + archive + " holds no file, and a signature covers files only");
    const SmfBodyRecord *repeated = ManifestFirstRepeatedFile(context);
    // A search that the ending cut short found nothing.
    CheckInterrupt();
    if (repeated != nullptr)
        RefuseToSign("Cannot hash file " + ListedName(context, repeated) +
                     ": the archive holds another file of that name, and a manifest lists a name once");
}

} // namespace

CSignedManifest::CSignedManifest(const std::string &name, const EntryHeader &header, char *accessInfo,
                                 SmfAdminType *context)
    : CDirEntry(name, header, accessInfo), m_pContext(context) {
    m_sHeader.mode = kReadMode;
}

CSignedManifest::CSignedManifest(SmfAdminType *context) : CDirEntry(kManifestName, &m_oFinder), m_pContext(context) {}

bool CSignedManifest::FillEntryHeader(EntryHeader &header) {
    header.SetTag(kTagFile);
    header.mode = kManifestMode;
    header.size = m_pContext != nullptr ? static_cast<int64_t>(m_pContext->textLength) : 0;
    header.highSize = 0;
    header.mtime = static_cast<int64_t>(std::time(nullptr));
    header.reserved = 0;
    header.accessLength = 0;
    header.nameLength = static_cast<uint16_t>(m_sName.size());
    return true;
}

void CSignedManifest::CreateEntry() {
    if (m_pStream == &m_oStream)
        CDirEntry::CreateEntry();
}

bool CSignedManifest::IsTypeManifest(const EntryHeader *header, const char *name, const void *) {
    if (header == nullptr || header->SizeAsDouble() == 0)
        return false;
    if (header->HasTag(kTagManifest))
        return true;
    // The whole name: a longer one is another entry.
    return header->HasTag(kTagFile) && header->mode == kManifestMode && name != nullptr &&
           std::strcmp(name, kManifestName) == 0;
}

void CSignedManifest::CheckArchiveSigned(CArchive *archive, unsigned char mustBeSigned, const std::string &message,
                                         int code) {
    int64_t position = 0;
    GetManifestContent(archive, nullptr, &position);
    if (mustBeSigned ? position == 0 : position > 0)
        throw CExcept(message, code, false);
}

void CSignedManifest::GetManifestContent(CArchive *archive, CHeapBytes *text, int64_t *position) {
    CPositionKeeper keep(*archive);
    int64_t found = 0;
    CManifestSizeBound bound;
    const auto entry = FindManifestEntry(*archive, &found, &bound);
    if (!entry)
        return;
    if (position != nullptr)
        *position = found;
    if (text == nullptr)
        return;
    bound.Check(*entry, archive->GetName());
    auto &manifest = static_cast<CSignedManifest &>(*entry);
    manifest.ReadText(archive);
    if (manifest.m_oBuffer.GetLength() >= UINT32_MAX)
        throw CInvalManifestExcept("The signed manifest of the archive is too large", SMF_EINVARG, 0);
    *text = manifest.m_oBuffer.Release();
}

void CSignedManifest::ThrowFailure(SmfAdminType *context, int rc) {
    // A library call that gave up because the run is ending found nothing.
    CheckInterrupt();
    const std::string detail = ManifestGetLastError(context);
    if (rc == SMF_ESIGNATURE)
        throw CInvalSignatureExcept(detail, ManifestLastSsfErrorCode(context));
    throw CInvalManifestExcept(detail, rc, ManifestLastSsfErrorCode(context));
}

int CSignedManifest::CSmfVerify(SmfAdminType *context, CHeapBytes text, IKabRun *run, unsigned char checkFiles) {
    const KabOptions &cmd = run->Options();
    const CHeapBytes crl = ReadCrl(cmd.m_pCrl);
    // An empty list is no list: the library reports it as missing.
    const unsigned char *crlBytes = crl.Empty() ? nullptr : crl.Data();
    const auto crlLength = static_cast<int32_t>(crl.Size());
    // The context holds the text as its own, verified where it lies.
    if (!text.Reserve(text.Size() + 1))
        throw std::bad_alloc();
    const auto length = static_cast<uint32_t>(text.Size());
    char *manifest = reinterpret_cast<char *>(text.Release());
    ManifestTakeText(context, manifest, length);
    int rc;
    // The signer's subject and issuer are kept for the report of -v only.
    if (!cmd.m_bVerbose)
        rc =
            ManifestVerifyEx(context, manifest, length, cmd.m_pKeyFile, cmd.m_pPin, crlBytes, crlLength, checkFiles, 0);
    else if (checkFiles == 1)
        rc = ManifestVerifyFiles(context, manifest, length, cmd.m_pKeyFile, cmd.m_pPin, crlBytes, crlLength);
    else
        rc = ManifestVerify(context, manifest, length, cmd.m_pKeyFile, cmd.m_pPin, crlBytes, crlLength);
    // A file read that the ending cut short is no finding.
    CheckInterrupt();
    if (ManifestGetErrorCategory(context) == SMF_CATEGORY_LOGGABLE_WARNING || rc == SMF_ESIGNATURE_EXTERNAL)
        return SMF_OK;
    return rc;
}

void CSignedManifest::VerifyArchiveSignature(CArchive *archive, IKabRun *run) {
    const KabOptions &cmd = run->Options();
    if (!cmd.VerifiesArchive())
        return;
    CHeapBytes text;
    GetManifestContent(archive, &text, nullptr);
    if (text.Empty())
        throw CArchivePassedOver::Unsigned(archive->GetName());
    SmfAdminType *context = archive->GetManifestContext();
    int rc = ManifestInit(context, cmd.m_pCryptoLib, "SHA256", "PKCS7-TSTAMP", "SHA256");
    if (rc == SMF_OK)
        rc = CSmfVerify(context, std::move(text), run, 0);
    if (rc == SMF_OK && cmd.m_pManifest != nullptr && CUtils::ExistsFile(cmd.m_pManifest))
        rc = ManifestVerifyBody(context, cmd.m_pManifest);
    if (rc != SMF_OK)
        ThrowFailure(context, rc);
}

void CSignedManifest::VerifyArchiveSignature(bool writing, CArchive *archive, IKabRun *run) {
    if (!writing) {
        VerifyArchiveSignature(archive, run);
        return;
    }
    const KabOptions &cmd = run->Options();
    if (!cmd.HandlesSignatures())
        return;
    // The signature entry would go where the header check left the file:
    // over the data of whatever the file is.  New entries need the version
    // this program writes.
    if (cmd.m_iCommand != kCmdCreate &&
        (!archive->IsValid() ||
         (cmd.m_iCommand == kCmdAppend && std::memcmp(archive->getVersion(), kVersion201, kVersionSize) != 0)))
        throw CExcept("QORKAB: invalid archive " + archive->GetName(), kStatusManifest, false);
    StartSigningManifest(archive->GetManifestContext(), cmd);
    if (cmd.m_iCommand != kCmdCreate)
        ReadExistingEntries(archive, run);
}

void CSignedManifest::ReadExistingEntries(CArchive *archive, IKabRun *run) {
    const KabOptions &cmd = run->Options();
    CTemporaryContext old;
    CManifestSizeBound bound;
    unsigned int failures = 0;
    int64_t signatureAt = -1;
    archive->Reset();
    for (CDirEntry *next = archive->First(); next; next = archive->Next()) {
        std::unique_ptr<CDirEntry, EntryDestroyer> entry(next);
        // The new signature takes the old one's place: entries behind it
        // would be overwritten though the new manifest lists them.
        if (signatureAt >= 0)
            throw CInvalManifestExcept("Entry >" + entry->GetName() + "< of archive " + archive->GetName() +
                                           " follows its signature: the archive cannot be signed again",
                                       0, 0);
        if (!entry->IsSignedManifest()) {
            bound.Add(entry->GetHeader().nameLength);
            entry->AddToDirEx(archive, true);
            if (entry->DoManifestAPI() && !entry->IsEntrySigned())
                ++failures;
            continue;
        }
        signatureAt = HeaderPosition(*archive, entry->GetHeader());
        bound.Check(*entry, archive->GetName());
        auto &manifest = static_cast<CSignedManifest &>(*entry);
        manifest.m_pContext = old.context.get();
        manifest.ReadText(archive);
        if (!cmd.m_bSignatureProcessing)
            continue;
        int rc = ManifestInit(old.context.get(), cmd.m_pCryptoLib, "SHA256", "PKCS7-TSTAMP", "SHA256");
        if (rc == SMF_OK && manifest.m_oBuffer.GetLength() >= UINT32_MAX)
            rc = SMF_EINVARG;
        if (rc == SMF_OK) {
            // The key that signs next is told what it lacks as signing
            // tells it.
            const CSignersCheck check(cmd.m_pKeyFile != nullptr && cmd.m_pKeyFile[0] != '\0');
            rc = CSmfVerify(old.context.get(), manifest.m_oBuffer.Release(), run, 0);
        }
        if (rc != SMF_OK)
            ThrowFailure(old.context.get(), rc);
    }
    const bool modified = cmd.m_bSignatureProcessing && old.context->textLength != 0 &&
                          ManifestCompare(archive->GetManifestContext(), old.context.get()) != SMF_OK;
    // A comparison that the ending cut short is no finding.
    CheckInterrupt();
    if (modified)
        throw CInvalManifestExcept(
            "Archive " + archive->GetName() +
                " is already signed, but the content was modified.\n        This is not supported!",
            0, 0);
    CheckErrors(archive, nullptr, &failures);
    if (signatureAt > 0)
        KeepOldSignature(*archive, *run, signatureAt);
    CFileStream &stream = archive->GetStream();
    if (!(signatureAt > 0 ? stream.SetPos(signatureAt) : stream.MoveToEnd()))
        throw CReadExcept(archive->GetName(), stream.GetLastError());
}

void CSignedManifest::ReadText(CArchive *archive) {
    // One byte more: the manifest library holds a text with room for a
    // terminator, and takes this one over as it stands.
    m_oBuffer.Reserve(static_cast<uint64_t>(m_sHeader.TotalSize()) + 1);
    UseBuffer();
    AddToDirEx(archive, true);
}

int CSignedManifest::CSmfSign(SmfAdminType *context, IKabRun *run) {
    const KabOptions &cmd = run->Options();
    ManifestSetTimeStampLimit(TimeStampLimit());
    const int rc = ManifestSign(context, cmd.m_pKeyFile, cmd.m_pPin, cmd.m_pTsaUrl, cmd.m_pProxy, nullptr, nullptr);
    // A signal ends the authority's waits: the run ends as interrupted, not
    // as a failed signature.
    CheckInterrupt();
    return rc;
}

CProbedSigner CSignedManifest::ProbeSigner(IKabRun *run) {
    const KabOptions &cmd = run->Options();
    CTemporaryContext probe;
    SmfAdminType *context = probe.context.get();
    StartSigningManifest(context, cmd);
    void *held = nullptr;
    const int rc = ManifestProbeSign(context, cmd.m_pKeyFile, cmd.m_pPin, cmd.m_pTsaUrl, cmd.m_pProxy, &held);
    if (rc != SMF_OK)
        ThrowFailure(context, rc);
    return CProbedSigner(held);
}

void CSignedManifest::CreateArchiveSignature(CArchive *archive, IKabRun *run, ICompressStrategy *strategy,
                                             unsigned int) {
    const KabOptions &cmd = run->Options();
    if (!cmd.HandlesSignatures())
        return;
    SmfAdminType *context = archive->GetManifestContext();
    RefuseUnverifiableManifest(context, run->GetArchiveName());
    if (cmd.m_pManifest != nullptr) {
        const int rc = ManifestVerifyBody(context, cmd.m_pManifest);
        if (rc != SMF_OK)
            ThrowFailure(context, rc);
    }
    const int rc = CSmfSign(context, run);
    if (rc != SMF_OK)
        ThrowFailure(context, rc);
    auto entry = std::make_unique<CSignedManifest>(context);
    if (!entry->m_oBuffer.Write(context->text, context->textLength, nullptr))
        throw CWriteExcept(archive->GetName());
    entry->m_oBuffer.Rewind();
    entry->UseBuffer();
    strategy->SetDirectoryEntry(entry.get());
    entry->Store(archive);
    // What is left of a longer old signature entry goes.
    if (archive->HoldsSignedManifest() && !archive->GetStream().Truncate())
        throw CWriteExcept(archive->GetName());
    if (cmd.m_bVerbose)
        run->Log()->PrintString("QORKAB: Signature of archive " + run->GetArchiveName() + " was successfully created");
}

void CSignedManifest::Store(CArchive *archive) {
    // Written under its own name whatever -X, -T or -P say: under another
    // name no reader would find the signature.
    if (m_bScanOnly)
        return;
    FillEntryHeader(m_sHeader);
    m_lBytesWritten = 0;
    m_lByteCount = 0;
    WriteHeader(archive, m_sHeader);
    m_pCompressStrategy->execute(archive);
}

void CSignedManifest::CheckErrors(CArchive *archive, CDirEntry *entry, unsigned int *count) {
    if (entry != nullptr && count != nullptr) {
        if (entry->DoManifestAPI()) {
            entry->AddToDirEx(archive, true);
            if (!entry->IsEntrySigned())
                ++*count;
        }
        return;
    }
    if (count == nullptr || *count == 0)
        return;
    SmfAdminType *context = archive->GetManifestContext();
    std::string detail = ManifestGetLastError(context);
    if (*count > 1)
        detail = std::to_string(*count) + " files of the archive are invalid:\n" + detail;
    throw CInvalManifestExcept(detail, ManifestLastErrorCode(context), ManifestLastSsfErrorCode(context));
}

void CSignedManifest::PrintMessage(CArchive *archive, IKabRun *run) {
    SmfAdminType *context = archive->GetManifestContext();
    // The verification's category and reasons before the signer queries:
    // a query drops a text it takes for a stale note of an earlier call.
    const std::string category = ManifestGetErrorCategoryName(context);
    const bool warned = ManifestGetErrorCategory(context) != SMF_CATEGORY_OK;
    const std::string reasons = ManifestGetLastError(context);
    const std::string signer = ManifestSignatureName(context);
    const std::string subject = ManifestSignatureSubject(context);
    const std::string issuer = ManifestSignatureIssuer(context);
    if (!run->Options().m_bVerbose)
        return;
    CLogSink &log = *run->Log();
    log.PrintString("QORKAB: Error category    >" + category + "<");
    // One line per message the verification recorded.
    for (std::size_t at = 0; warned && at < reasons.size();) {
        const std::size_t end = std::min(reasons.find('\n', at), reasons.size());
        if (end > at)
            log.PrintString("QORKAB: Validation reason >" + reasons.substr(at, end - at) + "<");
        at = end + 1;
    }
    log.PrintString("QORKAB: Signature Subject >" + subject + "<");
    log.PrintString("QORKAB: Signature Issuer  >" + issuer + "<");
    log.PrintString("QORKAB: Signature Type    >" + signer + "<");
}

CManifestCoverage::CManifestCoverage(CArchive &archive, bool active) : m_oArchive(archive), m_bActive(active) {
    SmfAdminType *context = archive.GetManifestContext();
    // Nothing verified: nothing to cover.
    m_bActive = m_bActive && context->textLength != 0;
    if (!m_bActive)
        return;
    m_vCarried.assign(ManifestGetFileCounter(context), false);
    // A name listed twice would bind only its first line's digest.
    const SmfBodyRecord *r = ManifestFirstRepeatedFile(context);
    // A search that the ending cut short found nothing.
    CheckInterrupt();
    if (r != nullptr)
        throw CInvalManifestExcept("File >" + ListedName(context, r) + "< is listed more than once in the manifest",
                                   SMF_EFILENOTFOUND, 0);
}

void CManifestCoverage::Note(CDirEntry &entry) {
    if (!m_bActive)
        return;
    if (m_bSignatureMet)
        throw CInvalManifestExcept("Entry >" + entry.GetName() + "< follows the signature of the archive",
                                   SMF_EFILENOTFOUND, 0);
    if (entry.IsSignedManifest()) {
        m_bSignatureMet = true;
        return;
    }
    if (!entry.DoManifestAPI())
        return;
    // Refused before any of its data is read or written: the digest lookup
    // alone would take the entry for a listed file of a similar name.  The
    // name bound is the stored one, whatever -lower and -flat make of it.
    ToManifestName(entry.GetStoredName(), m_sName);
    const SmfBodyRecord *line =
        ManifestFindListedFile(m_oArchive.GetManifestContext(), m_sName.data(), static_cast<uint32_t>(m_sName.size()));
    if (line == nullptr)
        throw CInvalManifestExcept("File >" + entry.GetStoredName() + "< was not found in manifest", SMF_EFILENOTFOUND,
                                   0);
    const uint32_t place = ManifestListedPlace(m_oArchive.GetManifestContext(), line);
    if (place < m_vCarried.size())
        m_vCarried[place] = true;
    entry.SetListedLine(line);
}

void CManifestCoverage::CheckComplete() {
    if (!m_bActive)
        return;
    // The first listed file that no entry carried, in the manifest's order.
    SmfAdminType *context = m_oArchive.GetManifestContext();
    const SmfBodyRecord *lines = ManifestGetFileList(context);
    const uint32_t count = lines != nullptr ? ManifestGetFileCounter(context) : 0;
    for (uint32_t place = 0; place < count; ++place)
        if (place >= m_vCarried.size() || !m_vCarried[place])
            throw CInvalManifestExcept("File >" + ListedName(context, &lines[place]) +
                                           "< of the manifest is missing in the archive",
                                       SMF_EBODY_NOT_EQUAL, 0);
}

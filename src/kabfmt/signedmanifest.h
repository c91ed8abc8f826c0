// The signed-manifest entry "SIGNATURE.SMF", and what the archive tool does
// with the manifest library for a whole archive that is written or read.
//
// An archive is signed when one of its entries carries data and either has
// the manifest tag kTagManifest (whatever its name and mode) or has the file
// tag kTagFile, the mode word 0x4180 and the name "SIGNATURE.SMF" exactly.
// The entry is read like a file of mode 0600; its data, the signed manifest
// text, go to the entry's buffer when the signature is verified, or to the
// -manifest file when it is extracted with that option (the entry then takes
// its name).
//
// Signing (create and append with -S, and the sign command): the archive's
// manifest is prepared before the first entry is written; append and sign
// first read every entry already in the archive into it (with -V, or S
// after a, the old signature is verified and must cover exactly those
// entries).  After the last entry the manifest is signed and stored as the
// entry "SIGNATURE.SMF" where the old one began, the file cut behind it.
// An archive that is not of format version 2, or whose entries go on behind
// its signature, is refused with 54 before anything is written.
//
// Verifying a read archive (-V, or -S with list, test or extract): the
// signature is checked before the first entry, every file entry's digest
// as it is read, and after the walk every file the manifest lists must
// have been met.  Failures leave as exceptions: CExcept 59 for an archive
// without a signature, CInvalSignatureExcept (60) for an invalid
// signature, CInvalManifestExcept with the exit status that the library's
// result selects (55 to 61, else 54).
#pragma once
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "kabfmt/cutils.h"
#include "kabfmt/direntry.h"
#include "kabfmt/kabformat.h"
#include "smf/sntxxmft.h"

class CArchive;
class IKabRun;
class ICompressStrategy;

// The signer's PSE that CSignedManifest::ProbeSigner judged, held open in
// the crypto library so that the run's signature and its time stamp take
// it as judged, without reading the key file again; closed when this goes
// or is given an empty one, as soon as the run has signed.
class CProbedSigner {
  public:
    CProbedSigner() = default;
    explicit CProbedSigner(void *held) : m_pHeld(held) {}
    ~CProbedSigner() { ManifestReleaseSigner(&m_pHeld); }
    CProbedSigner(CProbedSigner &&other) noexcept : m_pHeld(other.m_pHeld) { other.m_pHeld = nullptr; }
    CProbedSigner &operator=(CProbedSigner &&other) noexcept {
        std::swap(m_pHeld, other.m_pHeld);
        return *this;
    }
    CProbedSigner(const CProbedSigner &) = delete;
    CProbedSigner &operator=(const CProbedSigner &) = delete;

  private:
    void *m_pHeld = nullptr;
};

class CSignedManifest : public CDirEntry {
  public:
    // Reading: the entry as the factory met it; the mode becomes 0600.  The
    // context (not owned) is the archive's.
    CSignedManifest(const std::string &name, const EntryHeader &header, char *accessInfo, SmfAdminType *context);
    // Writing: the entry "SIGNATURE.SMF" with the context's text as data.
    explicit CSignedManifest(SmfAdminType *context);

    uint64_t GetSpaceNeeded() override { return 0; }
    void Write() override {}
    // File tag, mode 0x4180, the context's text length as size, now as time.
    bool FillEntryHeader(EntryHeader &header) override;
    bool IsSignedManifest() const override { return true; }
    // Into the buffer nothing on disk is touched.
    void CreateEntry() override;

    // The data go to the entry's buffer; by default they go to the file of
    // the entry's name.
    void UseBuffer() { m_pStream = &m_oBuffer; }

    // True when the header (with its entry name) is the signed manifest;
    // false for a null header.  The third argument is not used.
    static bool IsTypeManifest(const EntryHeader *header, const char *name, const void *unused);
    // Walks the archive's entries from the start, leaving the file position
    // where it was.  Raises CExcept with message and code (the code text
    // appended, no system text) when the archive holds no signed manifest
    // and mustBeSigned is set, or holds one and mustBeSigned is clear.  The
    // failures of reading the archive leave as they are.
    static void CheckArchiveSigned(CArchive *archive, unsigned char mustBeSigned, const std::string &message, int code);
    // The first signed manifest of the archive: *position (when given) gets
    // the offset of its header, 0 when there is none; with a text place,
    // its data are read into it (left empty when there is none).  A text of
    // 4 GiB or more raises CInvalManifestExcept: the manifest library takes
    // its length in 32 bits.  The file position stays.
    static void GetManifestContent(CArchive *archive, CHeapBytes *text, int64_t *position);
    // Before the entries of a read archive, under verification: the archive
    // must carry a signature (else CExcept 59), which is verified into the
    // archive's context, and compared with the -manifest file when that
    // exists.
    static void VerifyArchiveSignature(CArchive *archive, IKabRun *run);
    // Before the entries of a written archive (writing true): the archive's
    // manifest is prepared with -L, -H, -F and -y; for append and sign the
    // entries already in the archive are digested into it and the write
    // position is set where the old signature entry begins (the end of the
    // file without one).  writing false is the read archive's form above.
    static void VerifyArchiveSignature(bool writing, CArchive *archive, IKabRun *run);
    // After the last entry: signs the manifest (-key, -pwd, -tsaurl,
    // -proxy; with -manifest it must equal that file first), stores it as
    // "SIGNATURE.SMF" at the write position and cuts the file behind it.
    // A manifest that verification would refuse is not signed (54): one
    // that lists no file ("Nothing to sign") or a name twice ("Cannot hash
    // file").  The open mode is not used.
    static void CreateArchiveSignature(CArchive *archive, IKabRun *run, ICompressStrategy *strategy,
                                       unsigned int openMode);
    // Before anything is written, what signing the archive would refuse
    // without asking the authority: a manifest that does not start with
    // -L, -H, -F and -y, a format that takes no time stamp, a signer whose
    // PSE (-key, -pwd) does not open or whose signature (without a time
    // stamp, over a text of its own that nobody keeps) is refused, no
    // -tsaurl, and a -tsaurl or -proxy that the time-stamp client refuses
    // before it connects, in the order signing meets them.  A refusal
    // raises what signing the archive would raise (56 for a library that
    // does not load, 60 for a URL, else 54, with the reason).  The signer's
    // PSE stays open in what it returns.
    static CProbedSigner ProbeSigner(IKabRun *run);
    // ManifestSign with the command line's values and the time limit of
    // QORKAB_TSA_TIMEOUT (seconds, 60 by default): 0 or its SMF_RC.  A
    // signal that ended the authority's waits raises CInterrupt.
    static int CSmfSign(SmfAdminType *context, IKabRun *run);
    // With an entry: reads a file entry's data (dropped), checks its digest
    // and counts a failure.  Without: raises when the count is not 0.
    static void CheckErrors(CArchive *archive, CDirEntry *entry, unsigned int *count);
    // With -v: the verification's category, reason, subject, issuer and
    // signer type.
    static void PrintMessage(CArchive *archive, IKabRun *run);
    // Verifies a signed manifest text (less than 4 GiB) with -key, -pwd and
    // -crl (a -crl file that cannot be read raises CInvalManifestExcept
    // 54), with the local files it lists when checkFiles is 1.  The context
    // takes the text over and checks it where it lies, without a copy.  0
    // also for a loggable warning or the caller's own key, else the
    // library's result.
    static int CSmfVerify(SmfAdminType *context, CHeapBytes text, IKabRun *run, unsigned char checkFiles);
    // Raises the library's failure rc of the context as its exception.
    [[noreturn]] static void ThrowFailure(SmfAdminType *context, int rc);

  private:
    // Append and sign: the archive's entries digested into its manifest.
    static void ReadExistingEntries(CArchive *archive, IKabRun *run);
    // Reads the data, the manifest text, into the entry's buffer, which
    // holds its size (checked against the bound before) from the start.
    void ReadText(CArchive *archive);
    // Writes header and data blocks of the entry at the archive's position.
    void Store(CArchive *archive);

    CBufferedStream m_oBuffer;
    strFileData m_oFinder;
    SmfAdminType *m_pContext;
};

// The rule that a signature covers its archive exactly: a manifest that
// lists a name twice is refused (CInvalManifestExcept 58); every entry of
// the walk, selected or not, is noted; a file entry whose name is not
// listed byte for byte, or one that follows the signed manifest, is not
// covered by it (58), and after the walk a file that the manifest lists but
// no entry carries fails with 55.  Inactive (no verification, or nothing
// verified) it checks nothing.
class CManifestCoverage {
  public:
    CManifestCoverage(CArchive &archive, bool active);
    // Checks the entry against the rule; a file entry is given the line
    // that lists it (SetListedLine), which its digest is checked against.
    void Note(CDirEntry &entry);
    void CheckComplete();

  private:
    CArchive &m_oArchive;
    bool m_bActive;
    bool m_bSignatureMet = false;
    // Whether an entry carried the body line, by the line's place.
    std::vector<bool> m_vCarried;
    // The last entry's name in UTF-8; its room serves every entry.
    std::string m_sName;
};

// The run of a command as the archive code sees it: its one contact with the
// program that drives it.
//
// The program implements IKabRun and passes it by reference to every
// CArchive, which hands it on to its entries and extraction targets.  It
// gives the options the archive code reads (KabOptions, a plain struct of
// command-line fields), the log sink, the exit status and the counting of
// entries, and answers the questions that need the program's lists: which
// names are excluded, which are renamed, and what to do with a file that
// cannot be archived.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kabfmt/logsink.h"

// Command codes.
enum KabCommand {
    kCmdNone = 0,
    kCmdCreate = 1,
    kCmdTest = 2,
    kCmdExtract = 3,
    kCmdList = 4,
    kCmdAppend = 5,
    kCmdMerge = 6,
    kCmdScan = 7,
    kCmdSign = 8,           // S without c, x or a: sign an existing archive
    kCmdVerifyManifest = 9, // M
};

// The command-line fields that the archive code reads.  Option values are
// null when the option is absent.
struct KabOptions {
    int m_iCommand = kCmdNone;
    bool m_bVerbose = false;             // -v, v
    bool m_bAbsolutePaths = false;       // -P
    bool m_bResolveLinks = true;         // r clears
    bool m_bStatistics = false;          // -n, n
    bool m_bSetDirPerms = true;          // -h, h, -j, j clear
    bool m_bForce = false;               // -j, j
    bool m_bSign = false;                // S
    bool m_bSignatureProcessing = false; // -V, V, M, S after c or a, S with x, t or d
    bool m_bNoPathValidation = false;    // -xnopvalid
    int m_iPermMode = 0;                 // -p; 0 means none
    char *m_pRDir = nullptr;             // -R
    char *m_pXFile = nullptr;            // -X
    char *m_pTFile = nullptr;            // -T
    char *m_pHashAlg = nullptr;          // -H
    char *m_pKeyFile = nullptr;          // -key
    char *m_pPin = nullptr;              // -pwd
    char *m_pCryptoLib = nullptr;        // -L
    char *m_pSigFormat = nullptr;        // -F
    char *m_pSigHash = nullptr;          // -y
    char *m_pManifest = nullptr;         // -manifest
    char *m_pCrl = nullptr;              // -crl
    char *m_pTsaUrl = nullptr;           // -tsaurl
    char *m_pProxy = nullptr;            // -proxy

    // The one decision whether the run makes or checks signatures: -V, the
    // letters V and M, and S wherever it stands.  Create, append and sign
    // then sign; list, test and extract verify the signature, every digest
    // and the coverage.
    bool HandlesSignatures() const { return m_bSignatureProcessing || m_bSign || m_iCommand == kCmdSign; }
    // A reading command (list, test, extract) that handles signatures.
    bool VerifiesArchive() const {
        return HandlesSignatures() && (m_iCommand == kCmdList || m_iCommand == kCmdTest || m_iCommand == kCmdExtract);
    }
};

class IKabRun {
  public:
    virtual ~IKabRun() = default;

    virtual const KabOptions &Options() const = 0;
    // The log sink; null when the program has installed none.
    virtual CLogSink *Log() const = 0;
    // From now on every message of the run, the program's own included,
    // goes to standIn; null gives the former sink back.  The writing
    // pipeline queues messages this way while it lives.
    virtual void DivertLog(CLogSink *standIn) = 0;

    // The exit status: whatever was stored last, 0 until then.
    virtual int GetErrorCode() const = 0;
    virtual void SetErrorCode(int code) = 0;
    // Counts one entry for the -n report.
    virtual void CountEntry() = 0;

    // A file that cannot be archived (detail: why, or empty).
    virtual void FileNotAvail(const std::string &name, const std::string &detail) = 0;
    void FileNotAvail(const std::string &name) { FileNotAvail(name, std::string()); }
    // True when name equals an entry of the -X list.
    virtual bool ExcludeThis(const std::string &name) const = 0;
    // The name the -T list gives name; newName unchanged when it gives none.
    virtual void FindNewName(const std::string &name, std::string &newName) const = 0;
    // The archive named on the command line.
    virtual const std::string &GetArchiveName() const = 0;
    // The bytes of the archive from offset on (its old signature entry),
    // which a failed append or sign puts back.
    virtual void HoldArchiveTail(int64_t offset, std::vector<unsigned char> bytes) = 0;
};

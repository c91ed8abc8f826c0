// Archive entries: one file-system object on its way into an archive, or one
// archive entry on its way back.
//
// EntryHeader, the decoded 34-byte entry header, is in kabfmt/kabformat.h.
// CDirEntry is the abstract entry; its kinds are CFile, CDirectory and CLink (kabfmt/entries.h).  Writing:
// AddToArchive applies -X, -P, -T, -n and -v, fills the header from the file
// system, writes header, name and access information and lets the compression
// strategy write a file's data; an object that cannot be stored is reported
// through CProcessor::FileNotAvail and nothing of it is written.  Reading:
// AddToDir/AddToDirEx extract or test the entry (kabfmt/direntry_read.cpp),
// TypeInfo prints the listing line.  Failures leave as CExcept exceptions.
//
// Entry objects are built in place in buffers of their owner (a command or
// an archive) and destroyed with their destructor before the next of the
// same kind is built.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kabfmt/cutils.h"
#include "kabfmt/filestream.h"
#include "kabfmt/kabformat.h"

class CArchive;
class CCompressMan;
class CProcessor;
class IKabRun;
class CTargetPath;
class ICompressStrategy;
struct SmfBodyRecord;
struct SmfFileType;
struct strFileData;

// Reading: keeps the file system as one thread leaves it while work for
// earlier entries is still in flight (the extract command's writers on
// other threads), should that work fail.
class ITargetGuard {
  public:
    virtual ~ITargetGuard() = default;
    // Told each entry's target name before extraction changes anything of
    // it, so that the work the change could meet is finished first.
    // `deferred`: the entry's file will be written by those writers too.
    virtual void BeforeChanging(const std::string &target, bool deferred) = 0;
    // Before the entry makes what could not be taken back: a file of its
    // own, a link, a missing directory on its way.  The work in flight is
    // finished first, and its failure thrown.
    virtual void BeforeMaking() = 0;
    // The entry made the directory `target`, stored with `mode`, where
    // nothing was: it is removed again should work before it fail, and
    // made again as it was made.
    virtual void MadeDirectory(const std::string &target, uint32_t mode) = 0;
};

class CDirEntry {
  public:
    // Writing: all three names are the path of the walk; `data` is the
    // walk's record of the object (kept, not owned).
    CDirEntry(const std::string &path, strFileData *data);
    // Reading: the name as read from the archive, its decoded header and
    // its access information, which the entry now owns (new[]).
    CDirEntry(const std::string &name, const EntryHeader &header, char *accessInfo);
    virtual ~CDirEntry();
    CDirEntry(const CDirEntry &) = delete;
    CDirEntry &operator=(const CDirEntry &) = delete;

    // Reading: extract (command 3) or test the entry; forced creates the
    // target whatever the command and prints and counts nothing.
    virtual void AddToDir(CArchive *archive);
    virtual void AddToDirEx(CArchive *archive, bool forced);
    virtual const std::string &GetName() const { return m_sName; }
    virtual const std::string &GetTempName() const { return m_sTempName; }
    virtual uint64_t GetSpaceNeeded() = 0;
    virtual void Write() = 0;
    // Reading: prepares the target file and opens the entry's stream on it.
    virtual void CreateEntry();
    // Prints the listing line of the entry.
    virtual void TypeInfo();
    virtual bool IsSignedManifest() const { return false; }
    virtual bool IsEntrySigned() const { return false; }
    virtual bool DoManifestAPI() const { return false; }
    // Fills the header from the file system; false when the object cannot
    // be examined (the header is then unchanged).  The base's filling (mode,
    // size, time, name length, -p) is what every kind calls first.
    virtual bool FillEntryHeader(EntryHeader &header) = 0;
    // Writes header, UTF-8 name and access information in one write.
    virtual void WriteHeader(CArchive *archive, EntryHeader &header);
    // Writing: a link stored as a link appends "|" and its target to the
    // stored name.
    virtual bool ResolveLink() { return true; }
    virtual bool IsDirectory() const { return false; }
    virtual SmfFileType *GetManifestEntry() { return nullptr; }

    // Writing: stores the object and returns true, or passes it over and
    // returns false: left out by -X, reported as inaccessible, or only
    // checked once the run is scanning.  The entry takes the archive's run.
    bool AddToArchive(CArchive *archive);
    // -X, -P, -T, -n, -v for the object; excluded := whether to skip it.
    void ProcessOptions(bool &excluded);
    static bool CheckIfIsSymlink(const std::string &name);
    // Runs the compress strategy; the writers call the strategy directly, so
    // this only completes the entry's interface.
    void CompressMe(CArchive *archive);
    // Reading: one decompression pass (one stream, or one stored block).
    // A block asked for behind the last block is a damaged entry (code
    // 100).  Bytes beyond the entry's size go into CRC and digest only.
    void DecompressMe(CArchive *archive, uint32_t &crc, uint32_t &storedCrc, bool extract);
    // Right after the entry was written: rewrites the size field of its
    // header with the byte count.
    void WriteFileSize(CArchive *archive);
    // The line that tells that a file changed size while it was archived.
    static std::string ChangedSizeText(const std::string &name, int64_t stored);
    // Signing: CInvalManifestExcept (54, "Cannot hash file") naming the
    // file and `why` it cannot be signed.
    [[noreturn]] void ThrowUnsignable(const std::string &why) const;

    const EntryHeader &GetHeader() const { return m_sHeader; }
    // Reading: the access information as read (owned by the entry), and
    // whether the directory existed before extraction created it.
    const char *GetAccessInfo() const { return m_pAccessInfo; }
    bool ExistedBefore() const { return m_bExistedBefore; }
    // The stream the entry's data are read from or written to.
    CFileStream *GetStream() const { return m_pStream; }
    // Reading, before AddToDir: the data of a file to extract go into
    // `data`, from which the caller makes the file later under a temporary
    // name and moves it to the final one.  The entry creates the missing
    // directories of its path, but no file; nothing of it is on disk to
    // discard when it fails.
    void DeferFile(CFileStream &data) {
        m_pStream = &data;
        m_bDeferred = true;
    }
    // Reading under verification: the manifest's line that lists the entry,
    // which its digest record is opened on (ManifestOpenListedFile) instead
    // of looking its name up once more.  The line lives in the archive's
    // manifest context.
    void SetListedLine(const SmfBodyRecord *line) { m_pListedLine = line; }
    // Reading: the name as the archive stores it, where -lower or -flat
    // made GetName another; the manifest binds the stored name.
    void SetStoredName(const std::string &name) { m_sStoredName = name; }
    const std::string &GetStoredName() const { return m_sStoredName; }
    // Writes to the archive's stream (CWriteExcept when short), counting
    // the bytes the entry takes in the archive.
    void WriteToArchive(CArchive *archive, const void *bytes, uint64_t count);
    // The bytes of data stored (the strategies count them) or read so far.
    int64_t GetByteCount() const { return m_lByteCount; }
    void SetByteCount(int64_t count) { m_lByteCount = count; }
    // Writing: whether the read of the last piece, which asks for one byte
    // beyond the size the header records, found it (a strategy notes it).
    void NoteByteBeyond(bool found) { m_oByteBeyond = found; }

    // The run the entry belongs to: given by the archive that read it, or
    // by the archive it is added to or extracted from.
    void SetRun(IKabRun &run) { m_pRun = &run; }
    IKabRun &Run() const { return *m_pRun; }

    // The program's processor: created by the program before main runs and
    // never read by the entries, which reach their run instead.
    static CProcessor *m_pTheProcessor;
    // The last directory excluded by -X: its members are excluded too.
    static std::string m_sLastDir;
    static ICompressStrategy *m_pCompressStrategy;
    static CCompressMan *m_pTheCompressor;
    // Set once a file could not be archived (without -i): from then on the
    // remaining files are only checked, no entry is written.
    static bool m_bScanOnly;
    // Reading: the guard of the extraction's targets, null when nothing
    // works ahead of the entries.
    static ITargetGuard *m_pTargetGuard;

  protected:
    IKabRun *m_pRun = nullptr;
    uint32_t m_uStreamSpan200 = kStreamSpan200;
    std::string m_sName;
    std::string m_sTempName;
    std::string m_sStoredName;
    EntryHeader m_sHeader;
    CFileStream *m_pStream;
    char *m_pAccessInfo = nullptr;
    strFileData *m_pFinderData = nullptr;
    // Writing: what the header was filled from, which the file opened for
    // its data must be.
    ExaminedFile m_oExamined;
    int64_t m_lHeaderPos = 0;
    int64_t m_lByteCount = 0;
    // Writing: what the read of the last piece found beyond the recorded
    // size; unknown before such a read.
    std::optional<bool> m_oByteBeyond;
    // Bytes of this entry written to the archive: finds its header again
    // without asking the stream for positions on every entry.
    int64_t m_lBytesWritten = 0;
    bool m_bDigestCorrect = false;
    const SmfBodyRecord *m_pListedLine = nullptr;
    // Reading: the entry's last block and its CRC were read.
    bool m_bLastBlockRead = false;
    bool m_bExistedBefore = false;
    bool m_bDeferred = false;
    CFileStream m_oStream;
    // Writing: read instead of a file replaced since it was examined.
    CBufferedStream m_oNothing;
    uint16_t m_uSizeFieldOffset = 6;

  private:
    // Reading: the entry's data blocks, whose passes for the size must
    // deliver it and which end with the last block and a matching CRC; the
    // blocks of a file that grew while it was archived run on past the
    // size and are read to the last one for the CRC.
    void ReadData(CArchive *archive, bool extract);
    // Reading: opens the digest record of the entry in the archive's
    // manifest, on the listed line when the coverage check gave it; true
    // when it is open.
    bool OpenManifestRecord(CArchive *archive);
    // CExcept 100 for an entry whose data do not match its size.
    [[noreturn]] void ThrowDataMismatch() const;
    // Signing: the manifest lists every '\\' of a name as "/" while a
    // verification looks names up as they stand, so a file whose stored name
    // holds one could never verify; CInvalManifestExcept (54, "Cannot hash
    // file") before any of it is written.
    void RefuseUnsignableName() const;
    // Writing: after the data were stored, tells the user when the file
    // delivered fewer bytes than its size (shrank) or has more.
    void ReportChangedSize(bool shrank);
    // Writing: whether the file holds a byte beyond the size its header
    // records, as the read of the last piece found, or else a read now.
    bool HasByteBeyond();
    // Create on several threads: queues the header of a small file and
    // hands the file over whole to the writing pipeline; false when the
    // file is not one for that, or cannot be opened: `failedOpen` then
    // holds that open's result, which the walk reports as its own.
    bool HandOverWhole(CArchive *archive, bool digest, std::optional<int> &failedOpen);
    // Writing: opens the entry's stream on the file as the walk found it
    // (CUtils::OpenRecorded), on one thread as on several, or takes the
    // result of the open already made, `opened`: a file is opened once, so
    // that a lease on it holds the run once.  A file that another took the
    // place of since reads as empty: what the walk examined is gone, and
    // what is there now is not stored under its name.  A stream left closed
    // leaves the open's errno.
    void OpenForReading(std::optional<int> opened);
    // A deferred file failed while its data were read: had its temporary
    // file been made first, as the entry makes its own, a failure to make
    // it would have come first; it is thrown instead then.
    void CheckTemporaryWouldOpen();
    // The stored name in UTF-8 (CConversionExcept when it cannot be
    // converted); false when it does not fit the name field of a reader.
    bool EncodeStoredName();
    std::string m_sUtf8Name;
};

// Extraction targets as the command line places them: an entry name below
// the -R directory ("<dir>/<name>" with every '\' of dir turned into '/',
// for a name that is neither empty nor absolute), and its CTargetPath,
// reached from that directory.  Links on the way are followed only where
// names are not cleaned (-xnopvalid, or a command other than extract): there
// is no root then to keep the entries under.
std::string PrefixRoot(const IKabRun &run, const std::string &name);
CTargetPath ExtractionTarget(const IKabRun &run, const std::string &name);

// Installs a command's compression manager and strategy (none for the
// reading commands) in the entry statics for the command's duration.
class CCompressInstall {
  public:
    explicit CCompressInstall(CCompressMan *compressor, ICompressStrategy *strategy = nullptr);
    ~CCompressInstall();
    CCompressInstall(const CCompressInstall &) = delete;
    CCompressInstall &operator=(const CCompressInstall &) = delete;
};

// A buffer for building one entry of kind T in place.
template <class T> std::unique_ptr<unsigned char[]> EntryBuffer() {
    return std::unique_ptr<unsigned char[]>(new unsigned char[sizeof(T)]);
}

// Destroys an entry built in place, leaving its buffer to the owner.
struct EntryDestroyer {
    void operator()(CDirEntry *entry) const { entry->~CDirEntry(); }
};

// One open archive of format version 2.
//
// The flag word of the constructor selects the mode: 0x40000000 reads
// (list, extract, test, merge source), 0x02000000 updates in place (signing),
// 0x20000000 creates and 0x30000000 appends; the two with bit 0x20000000 are
// writing objects whose header ("KAB " "2.01") counts as read and valid.
// Every writing mode holds an exclusive lock on the archive file from the
// moment it is opened until the descriptors are closed, so a second writer
// waits for the first; create empties the file only once it holds the lock.
// Neither that wait nor the open's wait for a lease that another process
// holds on the file outlasts the run's end.
// Append writes the header into a missing or empty file, refuses a file
// that is not an archive of version "2.01" and one that ends inside an
// entry, and writes behind the last entry.  Writers end with Close, which
// reports what the last buffered write could not write.
//
// A reading object checks the 8-byte header on the first IsValid or First,
// then hands out one entry object at a time (First, Next), built in a buffer
// of the archive: the caller destroys it (EntryDestroyer) before asking for
// the next.  Data left unread are skipped by seeking (read past where the
// archive is a pipe or a FIFO, which reads in order); an archive that ends
// inside an entry (its header, name, access information or data) is a read
// error, also where the data were only skipped.  Writers refuse an archive
// that is not a regular file (COpenExcept).  Every failure is a CExcept:
// COpenExcept, CReadExcept, CWriteExcept, CUnsupportedArchiveException,
// CConversionExcept, CNotAnArchiveExcept, or code 100 for an oversized or
// unterminated name, an unknown entry or block tag, an oversized block and a
// failed skip.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kabfmt/fileplace.h"
#include "kabfmt/filestream.h"
#include "kabfmt/kabformat.h"
#include "kabfmt/run.h"
#include "smf/sntxxmft.h"

class CDirEntry;

// How the reading side changes entry names: lower case (-lower), and only
// the text behind the last "/" (-flat).
struct CNameTransform {
    bool lower = false;
    bool flat = false;
};

// Whose name the archive's is.  A name the user typed is opened as it
// stands, through a symbolic link too, and read from a pipe or a FIFO.  The
// program's own default name, which the user never typed, is a writer's
// only where it holds a regular file of one name: a link left in its place
// (by an extracted archive, say) or a file with other names elsewhere is
// refused.  A reader takes it only where it opens a regular file: a FIFO
// another user made there, which would hold the run until a signal ends
// it, a directory or a device is refused as the writers refuse them.  A
// name that a wildcard matched in a directory is no more the user's choice
// of that file than the default name is: a reader takes it, too, only
// where it opens a regular file; a writer opens it as a typed name.
enum class CArchiveNaming { Typed, Default, Matched };

class CArchive {
  public:
    static constexpr uint32_t kOpenRead = CFileStream::kFlagRead;
    static constexpr uint32_t kOpenCreate = CFileStream::kFlagWrite;
    static constexpr uint32_t kOpenAppend = CFileStream::kFlagAppend | CFileStream::kFlagWrite;
    static constexpr uint32_t kOpenUpdate = CFileStream::kFlagUpdate;
    static constexpr std::size_t kHeaderSize = kArchiveHeaderSize;

    // run: the command's run, which the archive hands on to its entries.
    // naming has no default: whoever opens an archive says whose name it
    // is, so that the program's default name never goes without its check.
    CArchive(IKabRun &run, const std::string &name, uint32_t flags, CNameTransform transform, CArchiveNaming naming);
    ~CArchive();
    CArchive(const CArchive &) = delete;
    CArchive &operator=(const CArchive &) = delete;

    // Reopens the stream (closed by the caller before).
    void Open(const std::string &name, uint32_t flags);
    // Writing: writes what is buffered and closes the file; CWriteExcept
    // when that fails.  A copy of the descriptor (DuplicateLock) keeps the
    // lock beyond it.
    void Close();
    // Writes "KAB " and the version.
    void WriteHeader();
    // True for an archive of this format; the header is read once.
    bool IsValid();
    // Back to offset 0; the next IsValid or First reads the header again.
    // CReadExcept for an archive that is read in order (a pipe).
    void Reset();
    const char *getVersion() const { return m_cVersion; }
    std::string getVersionString() const { return std::string(m_cVersion, 4); }

    // The first or next entry object, null at the end (or, for First, when
    // the archive is not valid or its first tag is not an entry tag).
    CDirEntry *First();
    CDirEntry *Next();
    // The same over raw headers: an entry whose raw header (kEntryHeaderSize
    // bytes) `wanted` does not take is passed over unbuilt, its name,
    // access information and data skipped unread, once `passed` saw the
    // header; the next one it takes is built and handed out as First and
    // Next do.  A walk that looks for one entry costs a header per entry.
    using RawHeaderTest = std::function<bool(const unsigned char *raw)>;
    using RawHeaderSeen = std::function<void(const unsigned char *raw)>;
    CDirEntry *FirstWanted(const RawHeaderTest &wanted, const RawHeaderSeen &passed);
    CDirEntry *NextWanted(const RawHeaderTest &wanted, const RawHeaderSeen &passed);
    // Reads one data block into buffer; true when more blocks follow.
    bool GetEntryData(unsigned char *buffer, uint32_t bufferSize, uint64_t &length, uint32_t &crc, bool &compressed);
    // True when a data block follows at the current position (nothing is
    // consumed).
    bool BlockFollows();

    const std::string &GetName() const { return m_sArchiveName; }
    IKabRun &Run() const { return m_oRun; }
    CFileStream &GetStream() { return m_oStream; }
    SmfAdminType *GetManifestContext() { return m_pManifest.get(); }
    bool HoldsSignedManifest() const { return m_bHoldsSignedManifest; }
    // The archive's length when the writer took it over, or
    // kNoFormerArchive when the writer created it (or create emptied it).
    static constexpr int64_t kNoFormerArchive = -1;
    int64_t GetFormerLength() const { return m_lFormerLength; }
    // Writing: a second descriptor of the archive file (close-on-exec); the
    // lock holds while it stays open.  -1 when there is none.
    int DuplicateLock() const;
    // Writing: where the archive file stands (through a symbolic link, its
    // target), so that a failed run finds it again.
    const CFilePlace &Place() const { return m_oPlace; }
    // True when path names the archive file itself (same device and inode).
    bool IsArchiveFile(const std::string &path) const;
    // The same for a file whose status is known.
    bool IsArchiveFile(const struct stat64 &status) const;

    // Little-endian 8-byte sizes.  The reading side decodes its headers in
    // the byte-layout module; BytesToUllong completes the pair.
    static int64_t BytesToUllong(const unsigned char *bytes);
    static void UllongToBytes(int64_t value, unsigned char *bytes);

  private:
    void OpenStream(uint32_t flags);
    // Opens the file for writing and waits for its lock; the descriptor, or
    // -1 with errno.  `created` tells whether this call made the file.
    int OpenLocked(bool mayCreate, bool &created);
    // The rest of opening a writer on the locked descriptor fd: the stream
    // over it, create's emptying, append's checks.
    void TakeOver(int fd, uint32_t flags, bool created);
    // Refuses the open file where it is no regular file (COpenExcept): a
    // directory with EISDIR, anything else (a pipe, a FIFO, a device) with
    // ESPIPE.  Decided on the open descriptor, so that no name swapped in
    // after the open changes it.
    void RefuseUnlessRegular() const;
    // Refuses the default name's file opened as fd (COpenRefusedExcept)
    // where another user may change its directory and the file is his, or
    // another user may write it (by its mode or its access list) and it is
    // more open than the file the run would make in its place; a file this
    // run made (`created`) is the run's own.
    void RefuseUnlessOwnDefault(int fd, bool created) const;
    // Closes fd, the file first removed when this run made it (`created`),
    // and refuses the archive's name for `reason` (COpenRefusedExcept).
    [[noreturn]] void RefuseOpened(int fd, bool created, const char *reason) const;
    // Makes the archive file by its name, exclusively, and records its
    // place there; the descriptor, or -1 with errno.
    int CreateInPlace();
    // Removes the file of fd, which this run made, from the place where it
    // was made (RemoveFromPlace), where that name still holds it: a file
    // moved away meanwhile stays.
    void RemoveIfNamed(int fd) const;
    // Append: writes the header into an empty file, else checks the header
    // and walks the entries to the end of the file.
    void PrepareAppend();
    void CheckEntriesComplete(int64_t size);
    // Reads exactly count bytes; false at the end of the file before the
    // first byte; CReadExcept when the file ends after it, or the read
    // fails.
    bool ReadExact(void *buffer, std::size_t count);
    // Reads exactly count bytes, or CReadExcept (the file ends first, or
    // the read fails).
    void ReadWhole(void *buffer, std::size_t count);
    // First's reading: the raw header at the archive's start; false when
    // the archive is not valid or holds no entry.
    bool ReadFirstHeader();
    // Next's reading: the next raw header, behind the data blocks the
    // previous entry left unread; false at the end.
    bool ReadNextHeader();
    // From a raw header read: the first entry from there on that `wanted`
    // takes, built; null at the end.
    CDirEntry *SkipToWanted(bool read, const RawHeaderTest &wanted, const RawHeaderSeen &passed);
    // CInterrupt when a signal ended the read that failed, else
    // CReadExcept: ThrowReadError where the file ends before what it must
    // hold, ThrowFailedRead, with the reason the stream recorded, where a
    // call on the stream failed.
    [[noreturn]] void ThrowReadError() const;
    [[noreturn]] void ThrowFailedRead() const;
    // At the end of the file: CReadExcept when the entry before still
    // expected data or a skip went past the end.
    void CheckCleanEnd();
    void ReadEntryName();
    void ReadEntryAccessInfo();
    // The entry of the header just read, given the archive's run.
    CDirEntry *EntryFactory();
    CDirEntry *BuildEntry();
    CDirEntry *ReadEntry();

    unsigned char m_cRawHeader[kEntryHeaderSize] = {};
    char m_cNameBuffer[kMaxEntryName] = {};
    char *m_pAccessInfo = nullptr;
    IKabRun &m_oRun;
    std::string m_sArchiveName;
    CFileStream m_oStream;
    char m_cMagic[kMagicSize] = {kArchiveMagic[0], kArchiveMagic[1], kArchiveMagic[2], kArchiveMagic[3]};
    char m_cVersion[kVersionSize] = {kVersion201[0], kVersion201[1], kVersion201[2], kVersion201[3]};
    EntryHeader m_sEntryHeader;
    bool m_bHeaderRead = false;
    bool m_bValid = false;
    std::string m_sManifestName = "SIGNATURE.SMF";
    std::unique_ptr<SmfAdminType> m_pManifest;
    bool m_bHoldsSignedManifest = false;
    CNameTransform m_oTransform;
    // Entry buffers of the reading modes, one per kind.
    std::unique_ptr<unsigned char[]> m_pDirBuffer;
    std::unique_ptr<unsigned char[]> m_pFileBuffer;
    std::unique_ptr<unsigned char[]> m_pLinkBuffer;
    std::unique_ptr<unsigned char[]> m_pManifestBuffer;
    // The name of the entry just read was "SIGNATURE.SMF" before -lower
    // and -flat changed it.
    bool m_bManifestName = false;
    // The name of the entry just read as the archive stores it, kept while
    // -lower or -flat change it: the manifest lists the stored names.
    std::string m_sStoredEntryName;
    // The current entry carries data that no block has ended yet.
    bool m_bDataPending = false;
    int64_t m_lFormerLength = 0;
    dev_t m_uDevice = 0;
    ino_t m_uInode = 0;
    CArchiveNaming m_eNaming;
    CFilePlace m_oPlace;
};

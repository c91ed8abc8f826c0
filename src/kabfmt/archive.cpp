// The archive container: opening, the 8-byte header, walking the entries
// and reading single data blocks.
#include "kabfmt/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "base/ending/ending.h"
#include "base/ux/uxacl.h"
#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"
#include "base/ux/uxrunfiles.h"
#include "kabfmt/entries.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/signedmanifest.h"
#include "kabfmt/status.h"
#include "rscp/rscp.h"

namespace {

// The archive is read and written through a buffer this large: a tree of
// small files moves its bytes in a sixteenth of the system calls that a
// buffer of one file-system block takes.
constexpr std::size_t kStreamBuffer = 64 * 1024;

// The kinds of entry the factory builds, by tag.
enum class EntryKind { File, Directory, Link, Unknown };

EntryKind KindOf(const unsigned char *raw) {
    if (IsTag(raw, kTagFile) || IsTag(raw, kTagManifest))
        return EntryKind::File;
    if (IsTag(raw, kTagDirectory))
        return EntryKind::Directory;
    if (IsTag(raw, kTagOldLink) || IsTag(raw, kTagLink))
        return EntryKind::Link;
    return EntryKind::Unknown;
}

// A format error (code 100) with the system error text: no system call
// failed, so there is none to quote, and an errno an earlier call left (a
// pipe's EAGAIN between its reads) must not show as its reason.
[[noreturn]] void ThrowFormatError(const char *text) {
    errno = 0;
    throw CExcept(text);
}

[[noreturn]] void ThrowUnknownEntryType() { ThrowFormatError("QORKAB: unknown entry type encountered"); }

// Whether an entry with this raw header is followed by data blocks.
bool CarriesData(const unsigned char *raw) {
    EntryHeader header;
    DecodeEntryHeader(raw, header);
    return KindOf(raw) == EntryKind::File && header.TotalSize() > 0;
}

constexpr char kIntegrity[] = "QORKAB: violation of data integrity - value of "
                              "entry-name-length exceeds allocated buffer size!";

// The name field's length; readers refuse one longer than their buffer.
std::size_t NameLength(const unsigned char *raw) {
    const std::size_t n = GetLittleEndian(raw + kOffsetNameLength, 2);
    if (n > kMaxEntryName)
        ThrowFormatError(kIntegrity);
    return n;
}

// Waits for the exclusive lock on fd; a signal that ends the run ends the
// wait.  A file system without locks is written without one, as before
// locks existed.
void WaitForLock(int fd) {
    if (QorLockUntilEnding(fd) == 0 || errno != EINTR)
        return;
    close(fd);
    throw CInterrupt(QorEndingSignal());
}

// What the name holds is a symbolic link that leads to no file: a writer
// does not create a file through it.
bool IsDanglingLink(const std::string &name) {
    struct stat64 st;
    return lstat64(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat64(name.c_str(), &st) != 0 && errno == ENOENT;
}

constexpr char kDanglingLink[] = "a symbolic link to a missing file";
constexpr char kDefaultNameLink[] = "a symbolic link, not followed for the default name";
constexpr char kAnotherUsersFile[] = "a file of another user, in a directory other users may change";
constexpr char kFileOthersMayWrite[] = "a file other users may write, in a directory other users may change";

// Bytes of a data block behind its tag: length field, payload and, for a
// last block, the CRC.
int64_t BlockTail(const unsigned char *raw, const unsigned char *length) {
    return static_cast<int64_t>(kBlockLengthSize + GetLittleEndian(length, kBlockLengthSize) +
                                (IsLastBlockTag(raw) ? kCrcSize : 0));
}

uint32_t LittleEndian32(const unsigned char *raw) { return static_cast<uint32_t>(GetLittleEndian(raw, 4)); }

} // namespace

CArchive::CArchive(IKabRun &run, const std::string &name, uint32_t flags, CNameTransform transform,
                   CArchiveNaming naming)
    : m_oRun(run), m_sArchiveName(name), m_pManifest(std::make_unique<SmfAdminType>()), m_oTransform(transform),
      m_eNaming(naming) {
    if (flags & CFileStream::kFlagWrite) {
        m_bHeaderRead = true;
        m_bValid = true;
    } else {
        m_pDirBuffer = EntryBuffer<CDirectory>();
        m_pFileBuffer = EntryBuffer<CFile>();
        m_pLinkBuffer = EntryBuffer<CLink>();
        m_pManifestBuffer = EntryBuffer<CSignedManifest>();
    }
    OpenStream(flags);
    struct stat64 st;
    if (fstat64(m_oStream.GetDescriptor(), &st) == 0) {
        m_uDevice = st.st_dev;
        m_uInode = st.st_ino;
        // No trace of the run writes over the archive (a damaged one of a
        // trace file's name included).
        QorRunFilesAdd(m_uDevice, m_uInode);
    }
}

CArchive::~CArchive() { ManifestClose(m_pManifest.get()); }

void CArchive::OpenStream(uint32_t flags) {
    if (flags == kOpenRead) {
        Open(m_sArchiveName, flags);
        if (m_eNaming != CArchiveNaming::Typed)
            RefuseUnlessRegular();
        return;
    }
    // Every writer goes through an update stream: a header written before a
    // file shrank must be corrected in place, which an append-only stream
    // cannot do, and a "w" stream would empty the file before its lock is
    // taken.
    bool created = false;
    const int fd = OpenLocked(flags != kOpenUpdate, created);
    if (fd < 0)
        throw COpenExcept(m_sArchiveName);
    try {
        // A file this call made has its place already, where it was made.
        if (!created)
            m_oPlace = FilePlaceOf(fd, m_sArchiveName);
        TakeOver(fd, flags, created);
    } catch (...) {
        // A file this call made does not stay behind empty.  It goes while
        // the descriptor still holds its lock, so that no writer waiting for
        // the lock takes it up.
        if (created)
            RemoveIfNamed(fd);
        if (!m_oStream.Open())
            close(fd);
        throw;
    }
}

void CArchive::TakeOver(int fd, uint32_t flags, bool created) {
    m_oStream.OpenDescriptor(fd, kOpenUpdate);
    if (!m_oStream.Open())
        throw COpenExcept(m_sArchiveName);
    // A writer goes back to correct headers and cuts a failed run off: a
    // pipe or a device, which cannot be, is refused before anything is
    // written.
    RefuseUnlessRegular();
    m_oStream.Buffered(kStreamBuffer);
    if (flags == kOpenCreate) {
        if (ftruncate64(fd, 0) != 0)
            throw COpenExcept(m_sArchiveName);
        m_lFormerLength = kNoFormerArchive;
        return;
    }
    if (created)
        m_lFormerLength = kNoFormerArchive;
    else if (!m_oStream.GetSize(&m_lFormerLength))
        throw COpenExcept(m_sArchiveName);
    if (flags == kOpenAppend)
        PrepareAppend();
}

void CArchive::RefuseUnlessRegular() const {
    if (!m_oStream.IsSequential())
        return;
    struct stat64 st;
    throw NotRegularArchiveExcept(m_sArchiveName, fstat64(m_oStream.GetDescriptor(), &st) == 0 && S_ISDIR(st.st_mode));
}

void CArchive::RemoveIfNamed(int fd) const { RemoveFromPlace(m_oPlace, fd); }

int CArchive::CreateInPlace() {
    const auto [directory, leaf] = QorSplitPath(m_sArchiveName);
    if (leaf.empty()) {
        errno = EISDIR;
        return -1;
    }
    // The file is made in the directory held open, so that its place is
    // the one it was made in, whatever moves it before it is recorded.
    const int dir = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const int fd = openat(dir, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
        m_oPlace = FilePlaceIn(dir, directory, leaf, fd);
    QorCloseKeepingErrno(dir);
    return fd;
}

int CArchive::OpenLocked(bool mayCreate, bool &created) {
    // The default name, which the user never typed, is not followed through
    // a symbolic link: one left in its place (by an extracted archive, say)
    // must not lead a writer out of the directory.
    const bool defaultName = m_eNaming == CArchiveNaming::Default;
    const int noFollow = defaultName ? O_NOFOLLOW : 0;
    // Each turn ends on a signal: names that keep changing under the run
    // cannot hold it.
    for (;; CheckInterrupt()) {
        created = false;
        // Past another process's lease on the file, which only the run's
        // end cuts short.
        int fd = QorOpenPastLeases(m_sArchiveName.c_str(), O_RDWR | O_CLOEXEC | noFollow);
        if (fd < 0 && errno == EINTR)
            CheckInterrupt();
        if (fd < 0 && errno == ELOOP && noFollow)
            throw COpenRefusedExcept(m_sArchiveName, IsDanglingLink(m_sArchiveName) ? kDanglingLink : kDefaultNameLink);
        if (fd < 0 && errno == ENOENT && mayCreate) {
            fd = CreateInPlace();
            created = fd >= 0;
            // The name exists, yet the open found no file: a dangling link,
            // refused, or a file another writer made meanwhile, opened on
            // the next turn.
            if (fd < 0 && errno == EEXIST) {
                if (IsDanglingLink(m_sArchiveName))
                    throw COpenRefusedExcept(m_sArchiveName, kDanglingLink);
                continue;
            }
        }
        if (fd < 0)
            return -1;
        if (defaultName)
            RefuseUnlessOwnDefault(fd, created);
        WaitForLock(fd);
        // The writer before may have removed or replaced the file while this
        // one waited: the lock counts only on the file the name still names.
        struct stat64 held, named;
        const int looked = noFollow ? lstat64(m_sArchiveName.c_str(), &named) : stat64(m_sArchiveName.c_str(), &named);
        if (fstat64(fd, &held) == 0 && looked == 0 && QorSameFile(held, named)) {
            // Nor is a file of several names written under the default
            // name: another of its names may stand anywhere.  They are
            // counted on the name, after the open.
            if (noFollow && named.st_nlink > 1)
                RefuseOpened(fd, created, QorRegularFileErrorText(EMLINK));
            return fd;
        }
        close(fd);
    }
}

void CArchive::RefuseUnlessOwnDefault(int fd, bool created) const {
    // Where another user may change the directory, a file under the default
    // name may be one he put there, or linked in from elsewhere and unlinks
    // again, where he reads what is written into it: one of his, or one of
    // the user's that he may write (the user's 0666 file from another
    // directory).  Its owner, mode and access list, read on the descriptor,
    // are what he cannot change; the number of its names he can, while the
    // open is under way.  The user's own file that others may write is
    // still written where it is open no further than the file the run
    // would make in its place (the user's 0664 archive of an earlier run
    // under umask 002): written there, the archive is no more theirs.
    if (created)
        return;
    struct stat64 held;
    const bool own = fstat64(fd, &held) == 0 && held.st_uid == geteuid();
    if ((own && !QorOthersMayWriteFile(fd)) || !QorOthersMayChangeNamesBeside(m_sArchiveName.c_str()))
        return;
    if (!own || !QorNoMoreOpenThanNewFileBeside(fd, m_sArchiveName.c_str()))
        RefuseOpened(fd, false, own ? kFileOthersMayWrite : kAnotherUsersFile);
}

void CArchive::RefuseOpened(int fd, bool created, const char *reason) const {
    if (created)
        RemoveIfNamed(fd);
    close(fd);
    throw COpenRefusedExcept(m_sArchiveName, reason);
}

void CArchive::PrepareAppend() {
    if (m_lFormerLength <= 0) {
        // A missing or empty file becomes a new archive.
        WriteHeader();
        return;
    }
    char header[kArchiveHeaderSize];
    uint64_t got = 0;
    if (!m_oStream.Read(header, sizeof header, &got) || got != sizeof header ||
        std::memcmp(header, kArchiveMagic, kMagicSize) != 0 ||
        std::memcmp(header + kMagicSize, m_cVersion, kVersionSize) != 0)
        throw CNotAnArchiveExcept(m_sArchiveName);
    CheckEntriesComplete(m_lFormerLength);
    if (!m_oStream.MoveToEnd())
        throw COpenExcept(m_sArchiveName);
}

void CArchive::CheckEntriesComplete(int64_t size) {
    // Entries written behind a torn one could never be read: walk the
    // headers by their lengths, seeking only, up to the end of the file.
    int64_t position = kArchiveHeaderSize;
    bool dataPending = false;
    while (position < size) {
        if (!m_oStream.SetPos(position))
            ThrowFailedRead();
        if (!ReadExact(m_cRawHeader, kTagSize))
            ThrowReadError();
        if (IsBlockTag(m_cRawHeader)) {
            unsigned char length[kBlockLengthSize];
            if (!ReadExact(length, sizeof length))
                ThrowReadError();
            position += kTagSize + BlockTail(m_cRawHeader, length);
            dataPending = dataPending && !IsLastBlockTag(m_cRawHeader);
            continue;
        }
        if (!ReadExact(m_cRawHeader + kTagSize, kEntryHeaderSize - kTagSize))
            ThrowReadError();
        if (KindOf(m_cRawHeader) == EntryKind::Unknown)
            ThrowUnknownEntryType();
        position +=
            kEntryHeaderSize + NameLength(m_cRawHeader) + GetLittleEndian(m_cRawHeader + kOffsetAccessLength, 2);
        dataPending = CarriesData(m_cRawHeader);
    }
    if (position != size || dataPending)
        ThrowReadError();
}

void CArchive::Close() {
    if (!m_oStream.Close()) {
        errno = m_oStream.GetLastError();
        throw CWriteExcept(m_sArchiveName);
    }
}

int CArchive::DuplicateLock() const {
    const int fd = m_oStream.GetDescriptor();
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void CArchive::Open(const std::string &name, uint32_t flags) {
    m_oStream.Open(name, flags, 0);
    if (!m_oStream.Open()) {
        // A lease on the file held the open until the run ended.
        CheckInterrupt();
        throw COpenExcept(name);
    }
    m_oStream.Buffered(kStreamBuffer);
}

void CArchive::WriteHeader() {
    char header[kArchiveHeaderSize];
    std::memcpy(header, m_cMagic, sizeof m_cMagic);
    std::memcpy(header + sizeof m_cMagic, m_cVersion, sizeof m_cVersion);
    if (!m_oStream.Write(header, sizeof header, nullptr))
        throw CWriteExcept(m_sArchiveName);
}

bool CArchive::IsValid() {
    if (m_bHeaderRead)
        return m_bValid;
    m_bValid = false;
    char header[kArchiveHeaderSize];
    ReadWhole(header, sizeof header);
    m_bHeaderRead = true;
    std::memcpy(m_cMagic, header, sizeof m_cMagic);
    std::memcpy(m_cVersion, header + sizeof m_cMagic, sizeof m_cVersion);
    const bool backup = std::memcmp(m_cMagic, kBackupMagic, kMagicSize) == 0;
    if (!backup && std::memcmp(m_cMagic, kArchiveMagic, kMagicSize) != 0)
        return false;
    if (std::memcmp(m_cVersion, kVersion200, kVersionSize) != 0 &&
        std::memcmp(m_cVersion, kVersion201, kVersionSize) != 0)
        throw CUnsupportedArchiveException("archive version " + getVersionString() +
                                           " is not supported by this release; to extract this "
                                           "archive you need to use a newer QORKAB release\n");
    m_bValid = true;
    if (backup)
        throw CUnsupportedArchiveException("archive is a windows backup archive that can be "
                                           "extracted with a unicode-enabled QORKAB on windows only");
    return true;
}

void CArchive::Reset() {
    // An archive read in order cannot be read a second time.
    if (!m_oStream.SetPos(0))
        ThrowFailedRead();
    m_bHeaderRead = false;
}

bool CArchive::ReadExact(void *buffer, std::size_t count) {
    uint64_t got = 0;
    if (!m_oStream.Read(buffer, count, &got))
        ThrowFailedRead();
    if (got == 0 && count != 0)
        return false;
    if (got != count)
        ThrowReadError();
    return true;
}

void CArchive::ReadWhole(void *buffer, std::size_t count) {
    if (!ReadExact(buffer, count))
        ThrowReadError();
}

void CArchive::ThrowReadError() const {
    // A read of a pipe that a signal gave up is no damage of the archive:
    // the run ends as interrupted.
    CheckInterrupt();
    throw CReadExcept(m_sArchiveName);
}

void CArchive::ThrowFailedRead() const {
    CheckInterrupt();
    throw CReadExcept(m_sArchiveName, m_oStream.GetLastError());
}

void CArchive::CheckCleanEnd() {
    int64_t position = 0;
    int64_t size = 0;
    // A skip lands behind the end of a file cut inside the data it skipped.
    if (m_bDataPending)
        ThrowReadError();
    if (!m_oStream.GetPos(&position) || !m_oStream.GetSize(&size))
        ThrowFailedRead();
    if (position > size)
        ThrowReadError();
}

CDirEntry *CArchive::First() { return ReadFirstHeader() ? ReadEntry() : nullptr; }

CDirEntry *CArchive::Next() {
    CheckInterrupt();
    return ReadNextHeader() ? ReadEntry() : nullptr;
}

CDirEntry *CArchive::FirstWanted(const RawHeaderTest &wanted, const RawHeaderSeen &passed) {
    return SkipToWanted(ReadFirstHeader(), wanted, passed);
}

CDirEntry *CArchive::NextWanted(const RawHeaderTest &wanted, const RawHeaderSeen &passed) {
    CheckInterrupt();
    return SkipToWanted(ReadNextHeader(), wanted, passed);
}

CDirEntry *CArchive::SkipToWanted(bool read, const RawHeaderTest &wanted, const RawHeaderSeen &passed) {
    for (; read; read = ReadNextHeader()) {
        if (KindOf(m_cRawHeader) == EntryKind::Unknown)
            ThrowUnknownEntryType();
        if (wanted(m_cRawHeader))
            return ReadEntry();
        passed(m_cRawHeader);
        const uint64_t fields = NameLength(m_cRawHeader) + GetLittleEndian(m_cRawHeader + kOffsetAccessLength, 2);
        if (!m_oStream.MoveFlPtr(static_cast<int64_t>(fields)))
            ThrowFailedRead();
        m_bDataPending = CarriesData(m_cRawHeader);
        CheckInterrupt();
    }
    return nullptr;
}

bool CArchive::ReadFirstHeader() {
    m_bDataPending = false;
    if (!IsValid())
        return false;
    if (!ReadExact(m_cRawHeader, kEntryHeaderSize)) {
        CheckCleanEnd();
        return false;
    }
    return true;
}

bool CArchive::ReadNextHeader() {
    if (!ReadExact(m_cRawHeader, kTagSize)) {
        CheckCleanEnd();
        return false;
    }
    // Data blocks that the previous entry left unread are skipped unseen.
    while (IsBlockTag(m_cRawHeader)) {
        unsigned char length[kBlockLengthSize];
        if (!ReadExact(length, sizeof length))
            ThrowReadError();
        if (!m_oStream.MoveFlPtr(BlockTail(m_cRawHeader, length) - kBlockLengthSize)) {
            // A skip of a pipe is a read that a signal can give up: the run
            // then ends as interrupted, as a failed read does.
            CheckInterrupt();
            throw CExcept("QORKAB: error in second MoveFlPtr()");
        }
        m_bDataPending = m_bDataPending && !IsLastBlockTag(m_cRawHeader);
        if (!ReadExact(m_cRawHeader, kTagSize)) {
            CheckCleanEnd();
            return false;
        }
    }
    if (!ReadExact(m_cRawHeader + kTagSize, kEntryHeaderSize - kTagSize))
        ThrowReadError();
    return true;
}

CDirEntry *CArchive::ReadEntry() {
    // Bytes that do not start an entry are refused before they are read as
    // a name: the first entry as any other.
    if (KindOf(m_cRawHeader) == EntryKind::Unknown)
        ThrowUnknownEntryType();
    ReadEntryName();
    ReadEntryAccessInfo();
    return EntryFactory();
}

void CArchive::ReadEntryName() {
    std::memset(m_cNameBuffer, 0, sizeof m_cNameBuffer);
    const std::size_t n = NameLength(m_cRawHeader);
    uint64_t got = 0;
    if (!m_oStream.Read(m_cNameBuffer, n, &got))
        ThrowFailedRead();
    // A full-length name must end with its NUL inside the buffer; nothing
    // may read past it.
    if (n == sizeof m_cNameBuffer && m_cNameBuffer[n - 1] != '\0')
        ThrowFormatError(kIntegrity);
    uint32_t length = 0;
    if (Utf8sToUcsOverlap(m_cNameBuffer, sizeof m_cNameBuffer, &length, m_cNameBuffer) != 0)
        throw CConversionExcept(std::string());
    // The signed manifest is recognised by its stored name, whatever -lower
    // and -flat make of it.
    m_bManifestName = m_sManifestName == m_cNameBuffer;
    if (m_oTransform.lower || m_oTransform.flat)
        m_sStoredEntryName = m_cNameBuffer;
    if (m_oTransform.lower)
        for (std::size_t i = 0; i < n; ++i)
            m_cNameBuffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_cNameBuffer[i])));
    if (m_oTransform.flat) {
        if (const char *slash = std::strrchr(m_cNameBuffer, '/'))
            std::memmove(m_cNameBuffer, slash + 1, std::strlen(slash + 1) + 1);
    }
    if (got < n)
        ThrowReadError();
}

void CArchive::ReadEntryAccessInfo() {
    const std::size_t length = GetLittleEndian(m_cRawHeader + kOffsetAccessLength, 2);
    m_pAccessInfo = nullptr;
    if (length == 0)
        return;
    std::unique_ptr<char[]> info(new char[length]);
    ReadWhole(info.get(), length);
    m_pAccessInfo = info.release();
}

CDirEntry *CArchive::EntryFactory() {
    CDirEntry *entry = BuildEntry();
    if (entry != nullptr) {
        entry->SetRun(m_oRun);
        if (m_oTransform.lower || m_oTransform.flat)
            entry->SetStoredName(m_sStoredEntryName);
    }
    return entry;
}

CDirEntry *CArchive::BuildEntry() {
    DecodeEntryHeader(m_cRawHeader, m_sEntryHeader);
    // The entry built takes the access information over.
    char *access = m_pAccessInfo;
    m_pAccessInfo = nullptr;
    const std::string name = m_cNameBuffer;
    const EntryHeader &h = m_sEntryHeader;
    m_bDataPending = CarriesData(m_cRawHeader);
    switch (KindOf(m_cRawHeader)) {
    case EntryKind::File: {
        const KabOptions &cmd = m_oRun.Options();
        if (CSignedManifest::IsTypeManifest(&h, m_bManifestName ? m_sManifestName.c_str() : nullptr, nullptr)) {
            m_bHoldsSignedManifest = true;
            // With -manifest the entry takes that file's name: extracting
            // it writes the manifest there.
            const std::string manifestName = cmd.m_pManifest != nullptr ? cmd.m_pManifest : name;
            return new (m_pManifestBuffer.get()) CSignedManifest(manifestName, h, access, m_pManifest.get());
        }
        return new (m_pFileBuffer.get()) CFile(name, h, access, CFile::DigestWanted(cmd));
    }
    case EntryKind::Directory:
        return new (m_pDirBuffer.get()) CDirectory(name, h, access);
    case EntryKind::Link:
        return new (m_pLinkBuffer.get()) CLink(name, h, access);
    case EntryKind::Unknown:
        break;
    }
    delete[] access;
    ThrowUnknownEntryType();
}

bool CArchive::GetEntryData(unsigned char *buffer, uint32_t bufferSize, uint64_t &length, uint32_t &crc,
                            bool &compressed) {
    unsigned char head[kTagSize + kBlockLengthSize];
    ReadWhole(head, sizeof head);
    const uint32_t payload = LittleEndian32(head + kTagSize);
    if (payload > bufferSize)
        ThrowFormatError("QORKAB: error in GetEntryData(); entry data length exceeds buffer limit");
    ReadWhole(buffer, payload);
    length = payload;
    if (!IsBlockTag(head))
        ThrowFormatError("QORKAB: error in GetEntryData(); unknown block type");
    compressed = IsCompressedBlockTag(head);
    if (!IsLastBlockTag(head))
        return true;
    unsigned char stored[kCrcSize];
    ReadWhole(stored, sizeof stored);
    crc = LittleEndian32(stored);
    m_bDataPending = false;
    return false;
}

bool CArchive::BlockFollows() {
    unsigned char tag[kTagSize];
    uint64_t got = 0;
    if (!m_oStream.Peek(tag, sizeof tag, &got)) {
        if (got == 0)
            return false;
        ThrowFailedRead();
    }
    return got == sizeof tag && IsBlockTag(tag);
}

bool CArchive::IsArchiveFile(const std::string &path) const {
    struct stat64 st;
    return m_uInode != 0 && stat64(path.c_str(), &st) == 0 && IsArchiveFile(st);
}

bool CArchive::IsArchiveFile(const struct stat64 &status) const {
    return m_uInode != 0 && status.st_dev == m_uDevice && status.st_ino == m_uInode;
}

int64_t CArchive::BytesToUllong(const unsigned char *bytes) { return static_cast<int64_t>(GetLittleEndian(bytes, 8)); }

void CArchive::UllongToBytes(int64_t value, unsigned char *bytes) {
    PutLittleEndian(bytes, static_cast<uint64_t>(value), 8);
}

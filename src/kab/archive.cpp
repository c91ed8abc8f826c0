// The archive container: opening, the 8-byte header, walking the entries
// and reading single data blocks.
#include "kab/archive.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "kab/cmdline.h"
#include "kab/entries.h"
#include "kab/except.h"
#include "kab/processor.h"
#include "rscp/rscp.h"

namespace {

// Four bytes without a terminating NUL, compared with memcmp. The backup magic differs only in its
// fourth byte, NUL instead of a blank, so a test of fewer than four bytes could not tell the two
// apart.
constexpr char kMagic[4] = {'K', 'A', 'B', ' '};
// The magic of backup archives of another platform: recognised, refused.
constexpr char kBackupMagic[4] = {'K', 'A', 'B', '\0'};
constexpr std::size_t kTagSize = 2;
constexpr std::size_t kLengthSize = 4;
constexpr std::size_t kCrcSize = 4;

bool IsTag(const unsigned char *raw, const char *tag) { return raw[0] == tag[0] && raw[1] == tag[1]; }

bool IsEntryTag(const unsigned char *raw) {
    for (const char *tag : {"RG", "DR", "SC", "LK", "SV", "SM"})
        if (IsTag(raw, tag))
            return true;
    return false;
}

// A block is a tag, a 4-byte payload length and the payload. DA and ED hold compressed data, UD
// and UE stored data; ED and UE end the entry's data and carry a 4-byte checksum after the
// payload.
bool IsBlockTag(const unsigned char *raw) {
    return IsTag(raw, "DA") || IsTag(raw, "ED") || IsTag(raw, "UD") || IsTag(raw, "UE");
}

bool IsLastBlockTag(const unsigned char *raw) { return IsTag(raw, "ED") || IsTag(raw, "UE"); }

uint32_t LittleEndian32(const unsigned char *raw) { return static_cast<uint32_t>(GetLittleEndian(raw, 4)); }

// Needs a processor with a command line already in place, since both pointers are dereferenced
// without a test.
const CCmdLine &CmdLine() { return *CProcessor::GetTheProcessor()->GetCmdLine(); }

} // namespace

// An archive opened with the write flag counts as valid from the start, so IsValid does not touch
// its stream. Only the other case gets the buffers in which EntryFactory builds its entries.
CArchive::CArchive(const std::string &name, uint32_t flags)
    : m_sArchiveName(name), m_pManifest(std::make_unique<SmfAdminType>()) {
    if (flags & CFileStream::kFlagWrite) {
        m_bHeaderRead = true;
        m_bValid = true;
    } else {
        m_pDirBuffer = EntryBuffer<CDirectory>();
        m_pFileBuffer = EntryBuffer<CFile>();
        m_pLinkBuffer = EntryBuffer<CLink>();
    }
    OpenStream(flags);
    // The stat follows the open so that a file OpenStream has just created gets its device and
    // inode recorded too. A former length is filled in only while it is still 0, which keeps a
    // marker set by OpenStream.
    struct stat64 st;
    if (stat64(name.c_str(), &st) == 0) {
        m_uDevice = st.st_dev;
        m_uInode = st.st_ino;
        if (m_lFormerLength == 0)
            m_lFormerLength = st.st_size;
    }
}

CArchive::~CArchive() { ManifestClose(m_pManifest.get()); }

void CArchive::OpenStream(uint32_t flags) {
    if (flags != kOpenAppend) {
        Open(m_sArchiveName, flags);
        return;
    }
    // Appending goes through an update stream positioned at the end rather
    // than an append-only one: a header written before a file shrank must
    // be corrected in place, which an append-only stream cannot do.  A
    // missing archive is created, as appending always did.
    m_oStream.Open(m_sArchiveName, kOpenUpdate, 0);
    // Only a missing file leads to a create; after any other error the stream stays closed and the
    // test below throws.
    if (!m_oStream.Open() && m_oStream.GetLastError() == ENOENT) {
        m_oStream.Open(m_sArchiveName, kOpenCreate, 0);
        m_lFormerLength = kNoFormerArchive;
    }
    if (!m_oStream.Open() || !m_oStream.MoveToEnd())
        throw COpenExcept(m_sArchiveName);
}

void CArchive::Open(const std::string &name, uint32_t flags) {
    m_oStream.Open(name, flags, 0);
    if (!m_oStream.Open())
        throw COpenExcept(name);
}

void CArchive::WriteHeader() {
    char header[kHeaderSize];
    std::memcpy(header, m_cMagic, sizeof m_cMagic);
    std::memcpy(header + sizeof m_cMagic, m_cVersion, sizeof m_cVersion);
    if (!m_oStream.Write(header, sizeof header, nullptr))
        throw CWriteExcept(m_sArchiveName);
}

// The first call consumes the eight header bytes and leaves the stream at the first entry; later
// calls return the remembered answer. A foreign magic gives false, while a known magic with an
// unsupported version throws.
bool CArchive::IsValid() {
    if (m_bHeaderRead)
        return m_bValid;
    m_bHeaderRead = true;
    m_bValid = false;
    char header[kHeaderSize];
    uint64_t got = 0;
    if (!m_oStream.Read(header, sizeof header, &got) || got != sizeof header) {
        // Taken back so that a later call reads again instead of returning a remembered false.
        m_bHeaderRead = false;
        throw CReadExcept(m_sArchiveName);
    }
    std::memcpy(m_cMagic, header, sizeof m_cMagic);
    std::memcpy(m_cVersion, header + sizeof m_cMagic, sizeof m_cVersion);
    const bool backup = std::memcmp(m_cMagic, kBackupMagic, sizeof kBackupMagic) == 0;
    if (!backup && std::memcmp(m_cMagic, kMagic, sizeof kMagic) != 0)
        return false;
    if (std::memcmp(m_cVersion, "2.00", 4) != 0 && std::memcmp(m_cVersion, "2.01", 4) != 0)
        throw CUnsupportedArchiveException("archive version " + getVersionString() +
                                           " is not supported by this release; to extract this "
                                           "archive you need to use a newer QORKAB release\n");
    m_bValid = true;
    if (backup)
        throw CUnsupportedArchiveException("archive is a windows backup archive that can be "
                                           "extracted with a unicode-enabled QORKAB on windows only");
    return true;
}

// Clearing the flag belongs to the rewind: otherwise First would skip IsValid's read and take the
// eight header bytes for the start of an entry.
void CArchive::Reset() {
    m_oStream.SetPos(0);
    m_bHeaderRead = false;
}

// Returns false only at a clean end, when a successful read yields nothing. Of a 2-byte tag, 0
// bytes give false, but 1 byte means a cut-off archive and throws.
bool CArchive::ReadExact(void *buffer, std::size_t count) {
    uint64_t got = 0;
    const bool ok = m_oStream.Read(buffer, count, &got);
    if (ok && got == 0 && count != 0)
        return false;
    if (!ok || got != count)
        throw CReadExcept(m_sArchiveName);
    return true;
}

CDirEntry *CArchive::First() {
    // The order of the tests matters, as IsValid must consume the archive header before the entry
    // header is read. An unknown tag gives null here, whereas Next leaves it to EntryFactory,
    // which throws.
    if (!IsValid() || !ReadExact(m_cRawHeader, kEntryHeaderSize) || !IsEntryTag(m_cRawHeader))
        return nullptr;
    return ReadEntry();
}

CDirEntry *CArchive::Next() {
    // Only the tag is read at first, because a block header (6 bytes) is shorter than an entry
    // header. The rest is fetched once the tag proves not to be a block's.
    if (!ReadExact(m_cRawHeader, kTagSize))
        return nullptr;
    // Data blocks that the previous entry left unread are skipped unseen.
    while (IsBlockTag(m_cRawHeader)) {
        unsigned char length[kLengthSize];
        if (!ReadExact(length, sizeof length))
            throw CReadExcept(m_sArchiveName);
        // Held in 64 bits so that adding the checksum to a length near 4 GiB cannot wrap. An ED
        // block of length 100 skips 104 bytes.
        int64_t skip = LittleEndian32(length);
        if (IsLastBlockTag(m_cRawHeader))
            skip += kCrcSize;
        if (!m_oStream.MoveFlPtr(skip))
            throw CExcept("QORKAB: error in second MoveFlPtr()");
        if (!ReadExact(m_cRawHeader, kTagSize))
            return nullptr;
    }
    if (!ReadExact(m_cRawHeader + kTagSize, kEntryHeaderSize - kTagSize))
        throw CReadExcept(m_sArchiveName);
    return ReadEntry();
}

CDirEntry *CArchive::ReadEntry() {
    // The name precedes the access information in the stream, so these two reads cannot change
    // places.
    ReadEntryName();
    ReadEntryAccessInfo();
    return EntryFactory();
}

void CArchive::ReadEntryName() {
    static const char kIntegrity[] = "QORKAB: violation of data integrity - value of "
                                     "entry-name-length exceeds allocated buffer size!";
    // Zeroing the buffer terminates every name shorter than it; only a full-length name needs the
    // check below.
    std::memset(m_cNameBuffer, 0, sizeof m_cNameBuffer);
    const std::size_t n = GetLittleEndian(m_cRawHeader + 32, 2);
    if (n > sizeof m_cNameBuffer)
        throw CExcept(kIntegrity);
    uint64_t got = 0;
    // The outcome is judged only at the end, so an integrity or conversion error is reported ahead
    // of a short read.
    const bool ok = m_oStream.Read(m_cNameBuffer, n, &got);
    // A full-length name must end with its NUL inside the buffer; nothing
    // may read past it.
    if (n == sizeof m_cNameBuffer && m_cNameBuffer[n - 1] != '\0')
        throw CExcept(kIntegrity);
    uint32_t length = 0;
    if (Utf8sToUcsOverlap(m_cNameBuffer, sizeof m_cNameBuffer, &length, m_cNameBuffer) != 0)
        throw CConversionExcept(std::string());
    const CCmdLine &cmd = CmdLine();
    if (cmd.m_bLower)
        for (std::size_t i = 0; i < n; ++i)
            m_cNameBuffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_cNameBuffer[i])));
    if (cmd.m_bFlat) {
        // Source and target overlap, hence memmove; the extra byte moves the NUL along.
        // "a/b/c.txt" becomes "c.txt".
        if (const char *slash = std::strrchr(m_cNameBuffer, '/'))
            std::memmove(m_cNameBuffer, slash + 1, std::strlen(slash + 1) + 1);
    }
    if (!ok || got < n)
        throw CReadExcept(m_sArchiveName);
}

void CArchive::ReadEntryAccessInfo() {
    const std::size_t length = GetLittleEndian(m_cRawHeader + 30, 2);
    m_pAccessInfo = nullptr;
    if (length == 0)
        return;
    // Owned locally until the read succeeds, so a throw frees it and the member stays null.
    std::unique_ptr<char[]> info(new char[length]);
    uint64_t got = 0;
    if (!m_oStream.Read(info.get(), length, &got) || got != length)
        throw CReadExcept(m_sArchiveName);
    m_pAccessInfo = info.release();
}

CDirEntry *CArchive::EntryFactory() {
    DecodeEntryHeader(m_cRawHeader, m_sEntryHeader);
    // The entry built takes the access information over.
    char *access = m_pAccessInfo;
    m_pAccessInfo = nullptr;
    const std::string name = m_cNameBuffer;
    const EntryHeader &h = m_sEntryHeader;
    // The signed-manifest entry is read like a file until its own kind
    // exists.
    if (h.HasTag("RG") || h.HasTag("SM")) {
        const CCmdLine &cmd = CmdLine();
        const bool digest = cmd.m_bSignatureProcessing || cmd.m_iCommand == kCmdSign;
        // Built in place in the buffer for its kind, so the pointer returned must not be deleted,
        // and the next entry of that kind reuses the same memory.
        return new (m_pFileBuffer.get()) CFile(name, h, access, digest);
    }
    if (h.HasTag("DR"))
        return new (m_pDirBuffer.get()) CDirectory(name, h, access);
    if (h.HasTag("SC") || h.HasTag("LK"))
        return new (m_pLinkBuffer.get()) CLink(name, h, access);
    // No entry took the access information over, so it is freed here before the throw.
    delete[] access;
    throw CExcept("QORKAB: unknown entry type encountered", 100, true);
}

// Expects the stream at a block header. Returns true while more blocks follow and false after the
// last one; crc is set only then.
bool CArchive::GetEntryData(unsigned char *buffer, uint32_t bufferSize, uint64_t &length,
                            uint32_t &crc, bool &compressed) {
    unsigned char head[kTagSize + kLengthSize];
    uint64_t got = 0;
    if (!m_oStream.Read(head, sizeof head, &got) || got != sizeof head)
        throw CReadExcept(m_sArchiveName);
    const uint32_t payload = LittleEndian32(head + kTagSize);
    // Checked before the read, so an oversized length never reaches the caller's buffer.
    if (payload > bufferSize)
        throw CExcept("QORKAB: error in GetEntryData(); entry data length exceeds buffer limit");
    if (!m_oStream.Read(buffer, payload, &length) || length != payload)
        throw CReadExcept(m_sArchiveName);
    compressed = IsTag(head, "DA") || IsTag(head, "ED");
    if (IsTag(head, "DA") || IsTag(head, "UD"))
        return true;
    if (!IsLastBlockTag(head))
        throw CExcept("QORKAB: error in GetEntryData(); unknown block type");
    unsigned char stored[kCrcSize];
    if (!m_oStream.Read(stored, sizeof stored, &got) || got != sizeof stored)
        throw CReadExcept(m_sArchiveName);
    crc = LittleEndian32(stored);
    return false;
}

// Compares device and inode rather than names, so another path, a hard link or a symbolic link to
// the archive is recognised too. Inode 0 means that no identity was recorded.
bool CArchive::IsArchiveFile(const std::string &path) const {
    struct stat64 st;
    return m_uInode != 0 && stat64(path.c_str(), &st) == 0 && st.st_dev == m_uDevice &&
           st.st_ino == m_uInode;
}

void CArchive::InitManifest(const char *library, const char *fileHash, const char *format,
                            const char *signatureHash) {
    // The context belongs to the archive and is closed by its destructor.
    SmfAdminType *context = m_pManifest.get();
    const SMF_RC rc = ManifestInit(context, library, fileHash, format, signatureHash);
    if (rc != 0)
        throw CInvalManifestExcept(ManifestGetLastError(context), rc, 0);
}

// The bytes are in little-endian order: 00 01 followed by six zeros gives 256. UllongToBytes is
// the inverse, and -1 becomes eight FF bytes.
int64_t CArchive::BytesToUllong(const unsigned char *bytes) {
    return static_cast<int64_t>(GetLittleEndian(bytes, 8));
}

void CArchive::UllongToBytes(int64_t value, unsigned char *bytes) {
    PutLittleEndian(bytes, static_cast<uint64_t>(value), 8);
}

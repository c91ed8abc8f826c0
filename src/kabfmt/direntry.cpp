// Archive entries: the statics, the header bytes, and the writing side
// (from the file system into the archive).
#include "kabfmt/direntry.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "kabfmt/archive.h"
#include "kabfmt/compressman.h"
#include "kabfmt/cutils.h"
#include "kabfmt/entryinfo.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/run.h"
#include "kabfmt/status.h"
#include "kabfmt/strategy.h"
#include "kabfmt/writepipe.h"
#include "rscp/rscp.h"
#include "smf/sntxxmft.h"

std::string CDirEntry::m_sLastDir;
ICompressStrategy *CDirEntry::m_pCompressStrategy = nullptr;
CCompressMan *CDirEntry::m_pTheCompressor = nullptr;
bool CDirEntry::m_bScanOnly = false;
ITargetGuard *CDirEntry::m_pTargetGuard = nullptr;

namespace {

// The conversion to UTF-8 needs at most this many bytes per character.
constexpr std::size_t kUtf8BytesPerChar = 6;

// The pipeline that writes for a create on several threads, or null.
CWritePipeline *WritePipeline() {
    return CDirEntry::m_pTheCompressor ? CDirEntry::m_pTheCompressor->GetWritePipeline() : nullptr;
}

// What the line of a file that cannot be opened adds: the open's reason
// where another process's lease held the file past the kernel's
// lease-break time (EWOULDBLOCK), so that the user learns it was held, not
// missing; nothing for the other failures, whose line has always been bare.
std::string OpenFailureDetail(int error) { return error == EWOULDBLOCK ? std::strerror(error) : std::string(); }

} // namespace

CCompressInstall::CCompressInstall(CCompressMan *compressor, ICompressStrategy *strategy) {
    CDirEntry::m_pTheCompressor = compressor;
    CDirEntry::m_pCompressStrategy = strategy;
}

CCompressInstall::~CCompressInstall() {
    CDirEntry::m_pTheCompressor = nullptr;
    CDirEntry::m_pCompressStrategy = nullptr;
}

CDirEntry::CDirEntry(const std::string &path, strFileData *data)
    : m_sName(path), m_sTempName(path), m_sStoredName(path), m_pStream(&m_oStream), m_pFinderData(data) {}

CDirEntry::CDirEntry(const std::string &name, const EntryHeader &header, char *accessInfo)
    : m_sName(name), m_sTempName(name), m_sStoredName(name), m_sHeader(header), m_pStream(&m_oStream),
      m_pAccessInfo(accessInfo) {}

CDirEntry::~CDirEntry() { delete[] m_pAccessInfo; }

void CDirEntry::TypeInfo() {
    Run().Log()->PrintListing(CEntryInfo(m_sHeader, m_sName, m_bDigestCorrect).GetInfoText());
}

bool CDirEntry::CheckIfIsSymlink(const std::string &name) {
    try {
        return CUtils::IsLink(name);
    } catch (const CAccessExcept &) {
        return false;
    }
}

void CDirEntry::CompressMe(CArchive *archive) { m_pCompressStrategy->execute(archive); }

void CDirEntry::ProcessOptions(bool &excluded) {
    IKabRun &run = Run();
    const KabOptions &cmd = run.Options();
    excluded = false;
    if (cmd.m_pXFile) {
        if (run.ExcludeThis(m_sName)) {
            excluded = true;
            if (IsDirectory())
                m_sLastDir = m_sName;
            return;
        }
        if (!m_sLastDir.empty() && !m_sName.empty()) {
            std::string prefix = m_sLastDir;
            if (prefix.back() != '/')
                prefix += '/';
            if (m_sName.compare(0, prefix.size(), prefix) == 0) {
                excluded = true;
                return;
            }
        }
    }
    if (cmd.m_bAbsolutePaths && !m_sName.empty() && m_sName.front() != '/') {
        char cwd[kPathBufferSize];
        if (!getcwd(cwd, sizeof cwd))
            throw CGetCwdExcept();
        std::string path = cwd;
        ToSlashes(path);
        if (path.back() != '/')
            path += '/';
        m_sName = path + m_sName;
        m_sStoredName = m_sName;
    }
    if (cmd.m_pTFile)
        run.FindNewName(m_sName, m_sStoredName);
    if (cmd.m_bStatistics)
        run.CountEntry();
    if (cmd.m_bVerbose && !IsSignedManifest())
        run.Log()->PrintListing((m_bScanOnly ? "t " : "a ") + PrintableName(m_sName));
}

bool CDirEntry::FillEntryHeader(EntryHeader &header) {
    const KabOptions &cmd = Run().Options();
    if (!CUtils::GetFileInformation(m_pFinderData, m_sName, header.mode, header.size, header.highSize, header.mtime,
                                    header.spare, header.reserved, cmd.m_bResolveLinks, &m_oExamined))
        return false;
    header.nameLength = static_cast<uint16_t>(std::min<std::size_t>(m_sStoredName.size(), UINT16_MAX));
    if (cmd.m_iPermMode != 0)
        header.mode = (header.mode & kModeTypeMask) | static_cast<uint32_t>(cmd.m_iPermMode);
    return true;
}

bool CDirEntry::EncodeStoredName() {
    std::unique_ptr<char[]> utf8(new char[kUtf8BytesPerChar * m_sStoredName.size() + 1]);
    uint32_t length = 0;
    if (UcsToUtf8s(utf8.get(), static_cast<int32_t>(kUtf8BytesPerChar * m_sStoredName.size() + 1), &length,
                   m_sStoredName.c_str()) != 0)
        throw CConversionExcept(m_sStoredName);
    m_sUtf8Name.assign(utf8.get(), length);
    // Every reader refuses a name field longer than its buffer, and would
    // stop reading the archive at this entry.
    return length + 1 <= kMaxEntryName;
}

void CDirEntry::WriteHeader(CArchive *archive, EntryHeader &header) {
    if (m_sUtf8Name.empty())
        EncodeStoredName();
    const std::size_t nameField = m_sUtf8Name.size() + 1;
    header.nameLength = static_cast<uint16_t>(nameField);
    std::string buffer(kEntryHeaderSize + nameField + header.accessLength, '\0');
    auto *raw = reinterpret_cast<unsigned char *>(buffer.data());
    EncodeEntryHeader(header, raw);
    if (CWritePipeline *pipeline = WritePipeline())
        pipeline->BeginEntry();
    std::copy(m_sUtf8Name.begin(), m_sUtf8Name.end(), buffer.begin() + kEntryHeaderSize);
    if (header.accessLength != 0)
        std::copy(m_pAccessInfo, m_pAccessInfo + header.accessLength,
                  buffer.begin() + static_cast<std::ptrdiff_t>(kEntryHeaderSize + nameField));
    WriteToArchive(archive, buffer.data(), buffer.size());
}

void CDirEntry::WriteToArchive(CArchive *archive, const void *bytes, uint64_t count) {
    if (CWritePipeline *pipeline = WritePipeline())
        pipeline->Write(bytes, count);
    else if (!archive->GetStream().Write(bytes, count, nullptr))
        throw CWriteExcept(archive->GetName());
    m_lBytesWritten += static_cast<int64_t>(count);
}

void CDirEntry::WriteFileSize(CArchive *archive) {
    CFileStream &stream = archive->GetStream();
    int64_t current = 0;
    unsigned char bytes[8];
    CArchive::UllongToBytes(m_lByteCount, bytes);
    if (CWritePipeline *pipeline = WritePipeline()) {
        pipeline->PatchEntry(m_uSizeFieldOffset, bytes, sizeof bytes);
        return;
    }
    if (!stream.GetPos(&current))
        throw CWriteExcept(archive->GetName());
    // Called right after the entry's last byte: its header lies that many
    // bytes back.
    m_lHeaderPos = current - m_lBytesWritten;
    if (!stream.SetPos(m_lHeaderPos + m_uSizeFieldOffset) || !stream.Write(bytes, sizeof bytes, nullptr) ||
        !stream.SetPos(current))
        throw CWriteExcept(archive->GetName());
}

bool CDirEntry::AddToArchive(CArchive *archive) {
    SetRun(archive->Run());
    IKabRun &run = Run();
    CheckInterrupt();
    m_oByteBeyond.reset();
    const bool digest = DoManifestAPI();
    bool excluded = false;
    ProcessOptions(excluded);
    if (excluded)
        return false;
    ResolveLink();
    if (!FillEntryHeader(m_sHeader)) {
        if (CheckIfIsSymlink(m_sName)) {
            run.SetErrorCode(kStatusBrokenLink);
            run.FileNotAvail(m_sName, "broken link");
        } else {
            run.FileNotAvail(m_sName);
        }
        return false;
    }
    if (!EncodeStoredName()) {
        run.FileNotAvail(m_sName, "name too long");
        return false;
    }
    if (m_sHeader.IsDirectory()) {
        if (!m_bScanOnly) {
            WriteHeader(archive, m_sHeader);
            if (IsSignedManifest())
                m_pCompressStrategy->execute(archive);
        }
        return !m_bScanOnly;
    }
    // A link stored as a link carries no data: nothing to open.
    if (m_sHeader.IsLink() && !run.Options().m_bResolveLinks) {
        if (!m_bScanOnly)
            WriteHeader(archive, m_sHeader);
        return !m_bScanOnly;
    }
    std::optional<int> failedOpen;
    if (HandOverWhole(archive, digest, failedOpen))
        return true;
    OpenForReading(failedOpen);
    if (!m_pStream->Open()) {
        const int openError = errno;
        // A lease on the file may have held its open until the run ended:
        // the file is not inaccessible then.
        CheckInterrupt();
        if (!CheckIfIsSymlink(m_sName)) {
            run.FileNotAvail(m_sName, OpenFailureDetail(openError));
        } else {
            run.SetErrorCode(kStatusBrokenLink);
            run.FileNotAvail(m_sName, "broken link");
        }
        return false;
    }
    if (m_bScanOnly)
        return false;
    // Pieces are read whole into the strategy's buffer.
    m_pStream->Unbuffered();

    if (digest)
        RefuseUnsignableName();
    const bool hasData = m_sHeader.size != 0 || m_sHeader.highSize != 0;
    m_lBytesWritten = 0;
    WriteHeader(archive, m_sHeader);
    SmfFileType *record = GetManifestEntry();
    if (!hasData) {
        if (m_sHeader.HasTag(kTagFile) && digest)
            m_bDigestCorrect = ManifestOpenFile(archive->GetManifestContext(), record, m_sStoredName.c_str(),
                                                static_cast<uint32_t>(m_sStoredName.size()), 0) == 0 &&
                               ManifestUpdateFile(record, nullptr, 0) == 0 && ManifestCloseFile(record) == 0;
        m_lByteCount = 0;
        ReportChangedSize(false);
        return true;
    }
    if (digest && ManifestOpenFile(archive->GetManifestContext(), record, m_sStoredName.c_str(),
                                   static_cast<uint32_t>(m_sStoredName.size()), 0) != 0)
        throw CInvalManifestExcept("QORKAB: Cannot hash file " + m_sName, 0, 0);
    m_lByteCount = 0;
    m_pCompressStrategy->execute(archive);
    if (digest) {
        if (ManifestCloseFile(record) != 0) {
            std::string text = "QORKAB: Manifest file hash creation invalid for " + m_sName;
            if (run.Options().m_bVerbose)
                text += std::string(" Error \n") + ManifestGetLastError(archive->GetManifestContext());
            throw CInvalManifestExcept(text, 0, 0);
        }
        m_bDigestCorrect = true;
    }
    // The file ended before the size it had when examined: the header must
    // record the bytes actually stored, or every later entry is misread.
    const bool shrank = m_lByteCount < m_sHeader.TotalSize();
    if (shrank) {
        WriteFileSize(archive);
        m_sHeader.size = m_lByteCount;
    }
    ReportChangedSize(shrank);
    return true;
}

void CDirEntry::RefuseUnsignableName() const {
    // The process code page keeps '\\' a byte of its own, as UTF-8 does.
    if (m_sStoredName.find('\\') != std::string::npos)
        ThrowUnsignable("its name holds a \"\\\", which the manifest lists as \"/\"");
}

void CDirEntry::ThrowUnsignable(const std::string &why) const {
    throw CInvalManifestExcept("QORKAB: Cannot hash file " + m_sName + ": " + why, 0, 0);
}

bool CDirEntry::HandOverWhole(CArchive *archive, bool digest, std::optional<int> &failedOpen) {
    CWritePipeline *pipeline = WritePipeline();
    const int64_t size = m_sHeader.TotalSize();
    if (!pipeline || m_bScanOnly || digest || m_pStream != &m_oStream || !CWritePipeline::TakesWholeFile(size))
        return false;
    int failed = -1;
    CWritePipeline::CPiece *piece = pipeline->OpenWholeFile(m_sName, m_oExamined, size, &failed);
    if (!piece) {
        failedOpen = failed;
        return false;
    }
    m_lBytesWritten = 0;
    WriteHeader(archive, m_sHeader);
    pipeline->CompressWholeFile(piece, m_sName, m_uSizeFieldOffset);
    return true;
}

void CDirEntry::OpenForReading(std::optional<int> opened) {
    CWritePipeline *pipeline = WritePipeline();
    const int fd = opened     ? *opened
                   : pipeline ? pipeline->OpenFile(m_sName, m_oExamined)
                              : CUtils::OpenRecorded(m_oExamined, m_sName);
    if (fd == CUtils::kReplaced) {
        m_oNothing.Rewind();
        m_pStream = &m_oNothing;
        return;
    }
    if (fd < 0)
        return;
    // The open found a regular file: the stream need not ask again.
    m_pStream->OpenDescriptor(fd, CFileStream::kFlagRead, CFileStream::FileKind::Regular);
    if (!m_pStream->Open())
        close(fd);
}

std::string CDirEntry::ChangedSizeText(const std::string &name, int64_t stored) {
    return "QORKAB: file '" + name + "' changed size while archiving (" + std::to_string(stored) + " bytes stored)";
}

void CDirEntry::ReportChangedSize(bool shrank) {
    // Bytes behind the size the file had when examined stay out of the
    // archive (its header records that size); that the file grew is told.
    if (!shrank && !HasByteBeyond())
        return;
    Run().Log()->PrintString(ChangedSizeText(m_sName, m_lByteCount));
}

bool CDirEntry::HasByteBeyond() {
    if (m_oByteBeyond)
        return *m_oByteBeyond;
    unsigned char probe = 0;
    uint64_t got = 0;
    return m_pStream->Read(&probe, 1, &got) && got != 0;
}

// Reading entries back into the file system: extraction and test.
//
// Targets are created below the extraction root through CTargetPath, so no
// entry is ever written, opened or changed through a symbolic link that an
// earlier entry left there (unless -xnopvalid).  Every failure while an
// entry's data are written removes its temporary file before the exception
// leaves, so no half-written file stays behind.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include <unistd.h>

#include "cs/cslib.h"
#include "kabfmt/archive.h"
#include "kabfmt/blockprefetch.h"
#include "kabfmt/compressman.h"
#include "kabfmt/cutils.h"
#include "kabfmt/direntry.h"
#include "kabfmt/entries.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/run.h"
#include "kabfmt/safepath.h"
#include "kabfmt/status.h"
#include "smf/sntxxmft.h"

namespace {

// An existing directory is opened to this mode so that entries can be
// written below it; the command gives it its stored mode at the end.
constexpr uint32_t kOpenedDirMode = 0700;
// A decompression call that continues the stream of the call before.
constexpr CsOption kContinueStream = 0;

bool ExtractCommand(const IKabRun &run) { return run.Options().m_iCommand == kCmdExtract; }

// Opens the target's parent, making the directories missing on the way;
// before it makes any, the work in flight for earlier entries ends.
bool OpenOrMakeParent(CTargetPath &target) {
    if (target.OpenParent(false))
        return true;
    if (CDirEntry::m_pTargetGuard)
        CDirEntry::m_pTargetGuard->BeforeMaking();
    return target.OpenParent(true);
}

// The -n count and the -v line of an entry that is read.
void ReportEntry(IKabRun &run, const std::string &name, bool extract) {
    const KabOptions &cmd = run.Options();
    if (cmd.m_bStatistics)
        run.CountEntry();
    if (cmd.m_bVerbose)
        run.Log()->PrintListing((extract ? "x " : "d ") + PrintableName(name));
}

// The path an entry is created under: cleaned (extract without -xnopvalid)
// and placed below the -R directory.
std::string TargetName(const IKabRun &run, std::string name) {
    if (ExtractCommand(run) && !run.Options().m_bNoPathValidation)
        CUtils::ValidateFilePath(name);
    return PrefixRoot(run, name);
}

// Closes the stream and removes the file it wrote; true when no file stays.
bool DiscardTarget(const IKabRun &run, CFileStream &stream, const std::string &file) {
    stream.Close();
    CTargetPath target = ExtractionTarget(run, file);
    return target.OpenParent(false) && (target.Remove() || errno == ENOENT);
}

// Discards the target of a failed extraction; when the file cannot be
// removed, that failure (with `code`) is what the user must learn.
void DiscardOrThrow(const IKabRun &run, CFileStream &stream, const std::string &file, int code) {
    if (!DiscardTarget(run, stream, file))
        throw CExcept("QORKAB: could not delete " + file, code, true);
}

// Number of decompression passes for `total` bytes, one per `span`; a
// negative size reads nothing, and the count saturates where the archive
// would end long before.
uint32_t PassCount(int64_t total, uint64_t span) {
    if (total <= 0)
        return 0;
    const uint64_t passes = (static_cast<uint64_t>(total) + span - 1) / span;
    return passes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(passes);
}

} // namespace

namespace {

// The -R directory as the prefix of target names ("" without -R).
std::string RootPrefix(const IKabRun &run) {
    const char *dir = run.Options().m_pRDir;
    if (dir == nullptr)
        return std::string();
    std::string prefix(dir);
    ToSlashes(prefix);
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    return prefix;
}

} // namespace

std::string PrefixRoot(const IKabRun &run, const std::string &name) {
    if (name.empty() || name[0] == '/')
        return name;
    return RootPrefix(run) + name;
}

CTargetPath ExtractionTarget(const IKabRun &run, const std::string &name) {
    return CTargetPath(name, RootPrefix(run), run.Options().m_bNoPathValidation || !ExtractCommand(run));
}

void CDirEntry::AddToDir(CArchive *archive) { AddToDirEx(archive, false); }

void CDirEntry::AddToDirEx(CArchive *archive, bool forced) {
    SetRun(archive->Run());
    const bool extract = (IsSignedManifest() && forced) || ExtractCommand(Run());
    if (!forced)
        ReportEntry(Run(), m_sName, extract);
    if (extract)
        CreateEntry();
    // Only a file written here is discarded on failure and flushed at the
    // end; the command gives it its mode and time and closes it.
    const bool ownFile = extract && m_pStream == &m_oStream && m_oStream.Open();
    try {
        if (!IsDirectory())
            ReadData(archive, extract);
        // Data still buffered must reach the file now: a failing write is a
        // failed write, not a silently short file.
        if (ownFile && !m_oStream.Flush()) {
            const int error = m_oStream.GetLastError();
            DiscardOrThrow(Run(), m_oStream, m_sTempName, kStatusWrite);
            errno = error;
            throw CWriteExcept(m_sName);
        }
    } catch (...) {
        // A short or damaged archive must not leave a partial file.
        if (ownFile)
            DiscardTarget(Run(), m_oStream, m_sTempName);
        else if (m_bDeferred)
            CheckTemporaryWouldOpen();
        throw;
    }
}

void CDirEntry::CheckTemporaryWouldOpen() {
    CTargetPath target = ExtractionTarget(Run(), m_sName);
    std::string tempName;
    const int fd = target.OpenParent(false) ? target.CreateUnique(tempName) : -1;
    if (fd < 0)
        throw CExcept("QORKAB: could not create a temporary file for " + m_sName, kStatusTarget, true);
    close(fd);
    CTargetPath temp = ExtractionTarget(Run(), tempName);
    temp.ShareParent(target);
    temp.Remove();
}

void CDirEntry::ReadData(CArchive *archive, bool extract) {
    const bool digest = DoManifestAPI();
    // Digesting without verifying writes the entry into a new manifest.
    const bool signing = digest && !Run().Options().VerifiesArchive();
    const int64_t total = m_sHeader.TotalSize();
    if (m_sHeader.size < 0)
        ThrowDataMismatch();
    if (signing)
        RefuseUnsignableName();
    m_lByteCount = 0;
    m_bLastBlockRead = false;
    if (total == 0) {
        if (m_sHeader.HasTag(kTagFile) && digest) {
            SmfFileType *record = GetManifestEntry();
            m_bDigestCorrect = OpenManifestRecord(archive) && ManifestUpdateFile(record, nullptr, 0) == SMF_OK &&
                               ManifestCloseFile(record) == SMF_OK;
        }
        // An entry without data owns no blocks: blocks here mean that its
        // size is wrong.
        if (archive->BlockFollows())
            ThrowDataMismatch();
        return;
    }
    const uint64_t span = archive->getVersionString() == std::string(kVersion201, kVersionSize)
                              ? static_cast<uint64_t>(CCompressMan::kBlockSize)
                              : m_uStreamSpan200;
    const uint32_t passes = PassCount(total, span);
    uint32_t crc = 0;
    uint32_t storedCrc = 0;
    if (digest && !OpenManifestRecord(archive))
        return;
    // The passes the size needs must deliver it: data that end before the
    // size are a damaged entry.
    for (uint32_t pass = 0; pass < passes; ++pass)
        DecompressMe(archive, crc, storedCrc, extract);
    if (m_lByteCount < total)
        ThrowDataMismatch();
    // A file that grew while it was archived was stored as far as it could
    // be read, behind a header with its earlier size: its blocks run on, and
    // only the CRC over all of them tells whether the data are sound.
    while (!m_bLastBlockRead)
        DecompressMe(archive, crc, storedCrc, extract);
    // The bytes tested and written must be exactly the bytes digested: data
    // that run on past the size (a size field lowered behind the signature,
    // which does not cover it) fail the entry.  Signed, they would give a
    // digest of bytes that no reader writes: the archive could never verify.
    const bool runsOn = m_lByteCount > total;
    if (digest) {
        SmfFileType *record = GetManifestEntry();
        m_bDigestCorrect = (runsOn ? ManifestRefuseFile(record) : ManifestCloseFile(record)) == SMF_OK;
    }
    if (storedCrc != crc) {
        if (extract && !m_bDeferred)
            DiscardOrThrow(Run(), *m_pStream, m_sTempName, kStatusChecksum);
        throw CChecksumExcept(m_sName);
    }
    if (runsOn && signing)
        ThrowUnsignable("its data run on past its size");
}

bool CDirEntry::OpenManifestRecord(CArchive *archive) {
    SmfAdminType *context = archive->GetManifestContext();
    SmfFileType *record = GetManifestEntry();
    if (m_pListedLine != nullptr)
        return ManifestOpenListedFile(context, record, m_pListedLine) == SMF_OK;
    return ManifestOpenFile(context, record, m_sStoredName.c_str(), static_cast<uint32_t>(m_sStoredName.size()), 0) ==
           SMF_OK;
}

void CDirEntry::ThrowDataMismatch() const {
    throw CExcept("QORKAB: violation of data integrity - data of entry " + PrintableName(m_sName) +
                      " do not match its size",
                  kStatusFormat, false);
}

void CDirEntry::DecompressMe(CArchive *archive, uint32_t &crc, uint32_t &storedCrc, bool extract) {
    unsigned char *input = m_pTheCompressor->GetDataBuffer();
    unsigned char *output = m_pTheCompressor->GetBlockBuffer();
    const int64_t total = m_sHeader.TotalSize();
    // CRC and digest take every byte stored; the target takes the bytes
    // of the entry's size only (the rest grew after the file's stat).
    // `crcFromZero`: the CRC of the data alone, when a worker took it; it
    // is carried onto the CRC so far instead of going over the bytes again.
    const auto consume = [&](const unsigned char *data, uint64_t count, const uint32_t *crcFromZero = nullptr) {
        const uint64_t wanted = m_lByteCount < total ? std::min(count, static_cast<uint64_t>(total - m_lByteCount)) : 0;
        m_lByteCount += static_cast<int64_t>(count);
        crc = crcFromZero ? CRC32Combine(crc, *crcFromZero, count) : CCompressMan::UpdateCrc(crc, data, count);
        if (DoManifestAPI())
            ManifestUpdateFile(GetManifestEntry(), data, static_cast<uint32_t>(count));
        if (!extract || wanted == 0)
            return;
        if (!m_pStream->Open())
            throw CWriteExcept(m_sName);
        if (!m_pStream->Write(data, wanted, nullptr)) {
            if (!m_bDeferred)
                DiscardOrThrow(Run(), *m_pStream, m_sTempName, kStatusWrite);
            throw CWriteExcept(m_sName);
        }
    };
    const auto fail = [&](CsReturnCode result) {
        const std::string text = m_sName + " (cslib error " + std::to_string(result) + ")";
        if (extract && !m_bDeferred)
            DiscardOrThrow(Run(), *m_pStream, m_sTempName, kStatusDecompress);
        throw CDecompExcept(text);
    };

    CBlockPrefetch *prefetch = m_pTheCompressor->GetPrefetch();
    CsOption option = CS_OPT_NEW_STREAM;
    for (;;) {
        CheckInterrupt();
        // Nothing of the entry lies behind its last block.
        if (m_bLastBlockRead)
            ThrowDataMismatch();
        int64_t offset = -1;
        if (prefetch && !archive->GetStream().GetPos(&offset))
            offset = -1;
        uint64_t length = 0;
        bool compressed = false;
        m_bLastBlockRead = !archive->GetEntryData(input, static_cast<uint32_t>(m_pTheCompressor->GetReadLimit()),
                                                  length, storedCrc, compressed);
        const int64_t end =
            offset + static_cast<int64_t>(kBlockHeaderSize + length + (m_bLastBlockRead ? kCrcSize : 0));
        if (!compressed) {
            consume(input, length);
            return;
        }
        const unsigned char *next = input;
        int left = static_cast<int>(length);
        for (;;) {
            int read = 0;
            int written = 0;
            CsReturnCode result = 0;
            const unsigned char *decoded = output;
            // A stream's first call may have been made ahead on a worker,
            // from the bytes read here, with the same room.
            CFirstCall ahead;
            const uint32_t *aheadCrc = nullptr;
            if (option == CS_OPT_NEW_STREAM && offset >= 0 &&
                prefetch->Take(offset, end, static_cast<uint32_t>(length), ahead)) {
                result = ahead.result;
                read = ahead.read;
                written = ahead.written;
                decoded = ahead.output;
                aheadCrc = &ahead.crc;
            } else {
                result = _CsDecomprEx(next, left, output, CCompressMan::kBlockSize, option, &read, &written, __FILE__,
                                      __LINE__);
            }
            if (result < 0 || read < 0 || written < 0 || read > left)
                fail(result);
            consume(decoded, static_cast<uint64_t>(written), aheadCrc);
            if (result == CS_RC_END_OF_STREAM)
                return;
            option = kContinueStream;
            if (result != CS_RC_OUTPUT_FULL)
                break; // input used up: the stream goes on in the next block
            // A full output that took and gave nothing would never end.
            if (read == 0 && written == 0)
                fail(result);
            next += read;
            left -= read;
        }
    }
}

void CDirEntry::CreateEntry() {
    const bool extract = ExtractCommand(Run());
    m_sName = TargetName(Run(), m_sName);
    m_sTempName = m_sName;
    // A file of its own is not taken back should work in flight before it
    // fail: that work ends first.
    if (m_pTargetGuard && m_bDeferred)
        m_pTargetGuard->BeforeChanging(m_sName, true);
    else if (m_pTargetGuard)
        m_pTargetGuard->BeforeMaking();
    CTargetPath target = ExtractionTarget(Run(), m_sName);
    if (m_sName.empty() || !OpenOrMakeParent(target))
        throw CCreateDirExcept(m_sName);
    // The caller makes the file from the data, under a temporary name.
    if (m_bDeferred)
        return;
    // A file that goes through a temporary name replaces the old one only
    // by the final rename, once it is complete and its CRC checked, so -j
    // never deletes the old one before.
    const bool temporary = extract && !IsSignedManifest() && m_pStream == &m_oStream;
    if (!temporary && Run().Options().m_bForce && target.Exists() && !target.Remove())
        throw CExcept("QORKAB: force mode (option -j): could not delete " + m_sName, kStatusTarget, true);

    if (m_pStream != &m_oStream) {
        // A stream of the caller's (the signed manifest's buffer) takes the data.
        m_pStream->Open(m_sName, CFileStream::kFlagWrite, 0);
        return;
    }
    int fd = -1;
    if (temporary) {
        fd = target.CreateUnique(m_sTempName);
        if (fd < 0)
            throw CExcept("QORKAB: could not create a temporary file for " + m_sName, kStatusTarget, true);
    } else {
        fd = target.OpenForWriting();
    }
    if (fd >= 0)
        m_oStream.OpenDescriptor(fd, CFileStream::kFlagWrite);
    // Decoded output comes in whole pieces: written as they come, a file
    // costs no buffer of its own and no status query of the file.
    m_oStream.Unbuffered();
    if (!m_oStream.Open()) {
        const std::string file = m_sTempName;
        const CExcept failure("QORKAB: could not open for writing " + file, kStatusTarget, true);
        if (fd >= 0)
            close(fd);
        if (m_sTempName != m_sName)
            DiscardTarget(Run(), m_oStream, m_sTempName);
        throw failure;
    }
}

void CDirectory::CreateEntry() {
    m_sName = TargetName(Run(), m_sName);
    m_sTempName = m_sName;
    if (m_sName.empty()) {
        // As access("") reports it.
        errno = ENOENT;
        throw CCreateDirExcept(m_sName);
    }
    if (m_pTargetGuard)
        m_pTargetGuard->BeforeChanging(m_sName, false);
    CTargetPath dir = ExtractionTarget(Run(), m_sName);
    struct stat st;
    const bool parentOpen = dir.OpenParent(false);
    if (parentOpen && dir.Stat(st)) {
        // Changing it would change what the link points to.
        if (S_ISLNK(st.st_mode))
            throw CLinkInPathExcept(m_sName);
        // A file (or FIFO, or device) under the name is no directory: the
        // directory's mode and time would land on it.
        if (!S_ISDIR(st.st_mode)) {
            errno = EEXIST;
            throw CCreateDirExcept(m_sName);
        }
        m_bExistedBefore = true;
        if (Run().Options().m_bSetDirPerms) {
            CDirModeJournal::Record(dir, st.st_mode);
            if (!dir.SetMode(kOpenedDirMode))
                throw CChgModExcept(m_sName);
        }
        return;
    }
    if (errno != ENOENT)
        throw CAccessExcept(m_sName);
    if (!parentOpen && !OpenOrMakeParent(dir))
        throw CCreateDirExcept(m_sName);
    // A directory made while work before it is in flight is removed again
    // should that work fail.  When it cannot be made, that work may have
    // taken the room one thread would still have found: it ends first, and
    // the directory is tried once more.
    if (dir.MakeDirToFill(m_sHeader.mode)) {
        if (m_pTargetGuard)
            m_pTargetGuard->MadeDirectory(m_sName, m_sHeader.mode);
        return;
    }
    if (errno != EEXIST && m_pTargetGuard) {
        m_pTargetGuard->BeforeMaking();
        if (dir.MakeDirToFill(m_sHeader.mode))
            return;
    }
    // Something took the name meanwhile: only a directory will do.
    const int failure = errno;
    if (failure == EEXIST && dir.Stat(st) && S_ISDIR(st.st_mode))
        return;
    errno = failure;
    throw CCreateDirExcept(m_sName);
}

void CLink::AddToDir(CArchive *archive) {
    SetRun(archive->Run());
    const bool extract = ExtractCommand(Run());
    ReportEntry(Run(), m_sName, extract);
    if (!extract)
        return;
    m_sName = TargetName(Run(), m_sName);
    m_sTempName = m_sName;
    if (m_pTargetGuard)
        m_pTargetGuard->BeforeMaking();
    CTargetPath link = ExtractionTarget(Run(), m_sName);
    if (m_sName.empty() || !link.OpenParent(true))
        throw CCreateDirExcept(m_sName);
    if (link.MakeLink(m_sTarget))
        return;
    Run().Log()->PrintString("QORKAB: could not create symbolic link (error 36). " + CUtils::GetErrorText());
    Run().SetErrorCode(kStatusCreateLink);
}

// File, memory and null streams of the archive tool.
#include "kabfmt/filestream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/ending/ending.h"
#include "base/ux/uxfile.h"
#include "kabfmt/interrupt.h"

namespace {

// The C mode a flag word selects; null when it selects none.
const char *ModeOf(uint32_t flags) {
    if (flags & CFileStream::kFlagAppend)
        return "a";
    if (flags & CFileStream::kFlagWrite)
        return "w";
    if (flags & CFileStream::kFlagRead)
        return "r";
    if (flags & CFileStream::kFlagUpdate)
        return "r+";
    return nullptr;
}

// Opens `name` for reading without waiting for a FIFO's writer, nor past
// the run's end for another process's lease on the file: a file that is
// not a regular file stays non-blocking, and its reads wait for bytes
// where a signal can end the wait.  `kind`: what the open found.
FILE *OpenForReading(const std::string &name, CFileStream::FileKind &kind) {
    kind = CFileStream::FileKind::Unknown;
    const int fd = QorOpenPastLeases(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat64 st;
    if (fstat64(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        kind = CFileStream::FileKind::Regular;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return QorStreamOnDescriptor(fd, "r");
}

void SetCount(uint64_t *out, uint64_t count) {
    if (out != nullptr)
        *out = count;
}

} // namespace

CFileStream::CFileStream(const std::string &name, uint32_t flags) { Open(name, flags, 0); }

CFileStream::~CFileStream() {
    // Whoever must know whether the bytes reached the file calls Close;
    // here the stream is only given back.
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
    else if (m_iFd >= 0)
        close(m_iFd);
}

bool CFileStream::Fail() {
    m_iLastError = errno;
    return false;
}

bool CFileStream::NoFile(uint64_t *count) {
    SetCount(count, 0);
    m_iLastError = EBADF;
    return false;
}

void CFileStream::Open(const std::string &name, uint32_t flags, uint32_t /*share*/) {
    // One file at a time: a stream reopened without Close lets the old go.
    if (m_iFd >= 0)
        Close();
    const char *mode = ModeOf(flags);
    if (mode == nullptr) {
        m_iLastError = EINVAL;
        return;
    }
    m_bReadOnly = std::strcmp(mode, "r") == 0;
    m_uBufferSize = 0;
    FileKind kind = FileKind::Unknown;
    m_pFile = m_bReadOnly ? OpenForReading(name, kind) : fopen64(name.c_str(), mode);
    m_iFd = m_pFile != nullptr ? fileno(m_pFile) : -1;
    // Appending writes land at the end, wherever the position stood.
    m_lPosition = m_pFile != nullptr && (flags & kFlagAppend) == 0 ? 0 : -1;
    if (m_pFile == nullptr)
        Fail();
    NoteFileKind(kind);
}

bool CFileStream::Open() { return m_iFd >= 0; }

void CFileStream::Unbuffered() {
    if (m_iFd < 0)
        return;
    // The C library would read again after a short read to learn that the
    // file ended: a second system call for every small file of a walk.
    m_bStraight = m_bReadOnly && !m_bSequential;
    if (!m_bStraight && File() != nullptr)
        setvbuf(m_pFile, nullptr, _IONBF, 0);
}

void CFileStream::Buffered(std::size_t size) {
    if (File() == nullptr)
        return;
    m_aBuffer = std::make_unique<char[]>(size);
    m_uBufferSize = setvbuf(m_pFile, m_aBuffer.get(), _IOFBF, size) == 0 ? size : 0;
}

void CFileStream::OpenDescriptor(int fd, uint32_t flags, FileKind kind) {
    if (m_iFd >= 0)
        Close();
    const char *mode = ModeOf(flags);
    m_bReadOnly = mode != nullptr && std::strcmp(mode, "r") == 0;
    // A descriptor read from gets the C library's stream at its first use
    // (File), which one read straight never makes.
    m_pFile = mode != nullptr && !m_bReadOnly ? fdopen(fd, mode) : nullptr;
    m_iFd = m_bReadOnly || m_pFile != nullptr ? fd : -1;
    m_uBufferSize = 0;
    m_lPosition = -1;
    NoteFileKind(kind);
    if (m_iFd >= 0)
        return;
    if (mode == nullptr)
        errno = EINVAL;
    Fail();
}

FILE *CFileStream::File() {
    // Only a stream opened on a descriptor for reading is without one: its
    // mode is "r".  Making it costs a system call (the C library asks for
    // the descriptor's flags), for every small file of a walk that needed
    // none.
    if (m_pFile == nullptr && m_iFd >= 0 && (m_pFile = fdopen(m_iFd, "r")) == nullptr)
        Fail();
    return m_pFile;
}

bool CFileStream::ThroughDescriptor() const { return m_bStraight || m_pFile == nullptr; }

void CFileStream::NoteFileKind(FileKind kind) {
    struct stat64 st;
    m_bSequential = m_iFd >= 0 && kind == FileKind::Unknown && fstat64(m_iFd, &st) == 0 && !S_ISREG(st.st_mode);
    m_vAhead.clear();
    m_lEnd = -1;
    m_bReadStarted = false;
    m_bStraight = false;
}

bool CFileStream::ReadThrough(CReadSource *source) {
    if (source == nullptr && m_pSource != nullptr) {
        m_pSource = nullptr;
        // What the file's own buffer held is stale by now: it reads again
        // at the stream's position.
        if (SeekFile(m_lPosition, SEEK_SET))
            return true;
        m_lPosition = -1;
        return Fail();
    }
    // A source serves bytes at any offset: a file read in order has none
    // to give it.
    if (m_iFd < 0 || m_bSequential || !GetPos(nullptr))
        return false;
    m_pSource = source;
    return true;
}

bool CFileStream::Read(void *buffer, uint64_t count, uint64_t *read) {
    if (m_iFd < 0)
        return NoFile(read);
    auto *bytes = static_cast<unsigned char *>(buffer);
    const uint64_t kept = std::min<uint64_t>(count, m_vAhead.size());
    std::copy_n(m_vAhead.begin(), kept, bytes);
    m_vAhead.erase(m_vAhead.begin(), m_vAhead.begin() + static_cast<std::ptrdiff_t>(kept));
    Advance(static_cast<int64_t>(kept));
    uint64_t got = 0;
    const bool ok = kept == count || ReadFile(bytes + kept, count - kept, &got);
    SetCount(read, kept + got);
    return ok;
}

bool CFileStream::Peek(void *buffer, uint64_t count, uint64_t *read) {
    uint64_t got = 0;
    const bool ok = Read(buffer, count, &got);
    SetCount(read, got);
    if (!ok)
        return false;
    if (!m_bSequential)
        return MoveFlPtr(-static_cast<int64_t>(got));
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    m_vAhead.insert(m_vAhead.begin(), bytes, bytes + got);
    Advance(-static_cast<int64_t>(got));
    return true;
}

bool CFileStream::ReadFile(void *buffer, uint64_t count, uint64_t *read) {
    if (m_pSource != nullptr) {
        const int64_t got = m_pSource->ReadAt(m_lPosition, buffer, count);
        SetCount(read, got > 0 ? static_cast<uint64_t>(got) : 0);
        if (got < 0)
            return Fail();
        Advance(got);
        return true;
    }
    uint64_t got = 0;
    const bool ok = FillFromFile(static_cast<unsigned char *>(buffer), count, got);
    Advance(static_cast<int64_t>(got));
    SetCount(read, got);
    if (!ok)
        return Fail();
    // A short read at the end of the file is no failure: the count says so.
    if (got < count && m_lEnd < 0)
        m_lEnd = m_lPosition;
    return true;
}

bool CFileStream::FillFromFile(unsigned char *bytes, uint64_t count, uint64_t &got) {
    if (m_bStraight)
        return ReadStraight(bytes, count, got);
    // A FIFO whose writer has not come yet reads as ended: its first read
    // waits for bytes (or the writer's end).
    if (m_bSequential && !m_bReadStarted && !WaitForBytes())
        return false;
    m_bReadStarted = true;
    FILE *file = File();
    if (file == nullptr)
        return false;
    for (;;) {
        got += std::fread(bytes + got, 1, count - got, file);
        if (got == count || std::feof(file))
            return true;
        // A pipe without bytes yet: waited for where a signal ends the wait.
        if (!m_bSequential || !std::ferror(file) || errno != EAGAIN)
            return false;
        std::clearerr(file);
        if (!WaitForBytes())
            return false;
    }
}

bool CFileStream::ReadStraight(unsigned char *bytes, uint64_t count, uint64_t &got) {
    // A regular file gives what it holds up to the count: fewer bytes mean
    // that it ended.  A signal before the first byte asks again.
    for (;;) {
        const ssize_t n = read(m_iFd, bytes + got, count - got);
        if (n >= 0) {
            got += static_cast<uint64_t>(n);
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

bool CFileStream::SeekFile(int64_t offset, int whence) {
    // The C library's stream keeps an offset of its own that reads past it
    // leave stale.
    if (ThroughDescriptor())
        return lseek64(m_iFd, offset, whence) >= 0;
    return fseeko64(m_pFile, offset, whence) == 0;
}

int64_t CFileStream::TellFile() const { return ThroughDescriptor() ? lseek64(m_iFd, 0, SEEK_CUR) : ftello64(m_pFile); }

bool CFileStream::WaitForBytes() {
    pollfd ready = {m_iFd, POLLIN, 0};
    for (;;) {
        if (InterruptSignal() != 0) {
            errno = EINTR;
            return false;
        }
        const int count = poll(&ready, 1, kQorEndingSliceMs);
        if (count > 0)
            return true;
        if (count < 0 && errno != EINTR)
            return false;
    }
}

bool CFileStream::SkipAhead(uint64_t count) {
    unsigned char scrap[16384];
    while (count > 0) {
        uint64_t got = 0;
        if (!Read(scrap, std::min<uint64_t>(count, sizeof scrap), &got))
            return false;
        if (got == 0)
            break;
        count -= got;
    }
    Advance(static_cast<int64_t>(count));
    return true;
}

bool CFileStream::NoMoveBack() {
    errno = ESPIPE;
    return Fail();
}

bool CFileStream::Write(const void *buffer, uint64_t count, uint64_t *written) {
    if (m_iFd < 0)
        return NoFile(written);
    FILE *file = File();
    const uint64_t put = file != nullptr ? std::fwrite(buffer, 1, count, file) : 0;
    SetCount(written, put);
    if (put == count) {
        Advance(static_cast<int64_t>(put));
        return true;
    }
    m_lPosition = -1;
    return Fail();
}

bool CFileStream::Close() {
    FILE *file = m_pFile;
    const int fd = m_iFd;
    m_pFile = nullptr;
    m_iFd = -1;
    m_pSource = nullptr;
    m_lPosition = -1;
    NoteFileKind(FileKind::Unknown);
    if (fd < 0 || (file != nullptr ? std::fclose(file) : close(fd)) == 0)
        return true;
    return Fail();
}

// Without the C library's stream no byte waits to be written.
bool CFileStream::Flush() { return m_iFd >= 0 && (m_pFile == nullptr || std::fflush(m_pFile) == 0 || Fail()); }

int CFileStream::GetDescriptor() const { return m_iFd; }

bool CFileStream::GetSize(int64_t *size) {
    struct stat64 st;
    if (m_iFd < 0)
        return false;
    if (m_bSequential) {
        if (m_lEnd < 0)
            return NoMoveBack();
        *size = m_lEnd;
        return true;
    }
    if (fstat64(m_iFd, &st) != 0)
        return Fail();
    *size = st.st_size;
    return true;
}

bool CFileStream::GetPos(int64_t *position) {
    if (m_iFd < 0)
        return false;
    if (m_lPosition < 0)
        m_lPosition = TellFile();
    const int64_t offset = m_lPosition;
    if (offset < 0)
        return Fail();
    if (position != nullptr)
        *position = offset;
    return true;
}

bool CFileStream::SetPos(int64_t offset) {
    if (m_iFd < 0)
        return false;
    if (m_pSource != nullptr) {
        if (offset < 0) {
            errno = EINVAL;
            return Fail();
        }
        m_lPosition = offset;
        return true;
    }
    if (m_bSequential)
        return m_lPosition >= 0 && offset >= m_lPosition ? SkipAhead(static_cast<uint64_t>(offset - m_lPosition))
                                                         : NoMoveBack();
    m_lPosition = -1;
    if (!SeekFile(offset, SEEK_SET))
        return Fail();
    m_lPosition = offset;
    return true;
}

bool CFileStream::MoveToEnd() {
    if (m_pSource != nullptr)
        return GetSize(&m_lPosition);
    if (m_bSequential)
        return NoMoveBack();
    m_lPosition = -1;
    return m_iFd >= 0 && (SeekFile(0, SEEK_END) || Fail());
}

bool CFileStream::MoveFlPtr(int64_t offset) {
    if (m_iFd < 0)
        return false;
    if (m_pSource != nullptr)
        return SetPos(m_lPosition + offset);
    if (m_bSequential)
        return offset >= 0 ? SkipAhead(static_cast<uint64_t>(offset)) : NoMoveBack();
    if (SkipsByReading(offset))
        return SkipAhead(static_cast<uint64_t>(offset));
    if (!SeekFile(offset, SEEK_CUR)) {
        m_lPosition = -1;
        return Fail();
    }
    Advance(offset);
    return true;
}

bool CFileStream::SkipsByReading(int64_t offset) const {
    // The C library's seek sets the descriptor's offset anew with a system
    // call even where its buffer holds the bytes: once per entry that would
    // be most of what a walk over many small entries costs.  A longer move
    // seeks and leaves the bytes unread.
    return m_bReadOnly && offset > 0 && static_cast<uint64_t>(offset) < m_uBufferSize;
}

bool CFileStream::Truncate() {
    if (m_iFd < 0)
        return false;
    // Buffered bytes must reach the file first, or a later flush would write
    // them behind the cut.
    if (!Flush())
        return false;
    const int64_t offset = TellFile();
    if (offset < 0 || ftruncate64(m_iFd, offset) != 0)
        return Fail();
    return true;
}

bool CFileStream::BckpRead(void *, uint64_t, uint64_t *) { return false; }

bool CFileStream::BckpWrite(const void *, uint64_t, uint64_t *) { return false; }

bool CFileStream::BckpDone() { return false; }

bool CBufferedStream::Read(void *buffer, uint64_t count, uint64_t *read) {
    if (!m_oCursor) {
        SetCount(read, 0);
        return false;
    }
    const uint64_t available = m_oData.Size() - std::min<uint64_t>(*m_oCursor, m_oData.Size());
    const uint64_t taken = std::min(count, available);
    if (taken > 0)
        std::memcpy(buffer, m_oData.Data() + *m_oCursor, taken);
    *m_oCursor += taken;
    SetCount(read, taken);
    return true;
}

bool CBufferedStream::Write(const void *buffer, uint64_t count, uint64_t *written) {
    if (!m_oData.Append(buffer, count))
        throw std::bad_alloc();
    SetCount(written, count);
    return true;
}

void CBufferedStream::Reserve(uint64_t count) {
    if (!m_oData.Reserve(count))
        throw std::bad_alloc();
}

bool CNullStream::Read(void *, uint64_t count, uint64_t *read) {
    SetCount(read, count);
    return true;
}

bool CNullStream::Write(const void *, uint64_t count, uint64_t *written) {
    SetCount(written, count);
    return true;
}

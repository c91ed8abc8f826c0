// Streams through which the archive tool reads and writes all data.
//
// CFileStream is a file opened with 64-bit offsets, its C mode chosen by a
// word of flag bits; CBufferedStream collects written bytes in memory and
// reads them back; CNullStream accepts and supplies any amount of data
// without touching it.  None of them throws: operations return true or false
// and a file stream keeps the errno of its last failure (GetLastError); the
// callers turn failures into exceptions that name the file.
//
// A file stream may read through a CReadSource for a while (ReadThrough):
// its reads, moves and position then go to the source at the stream's own
// position, and the file's position is set there when the source is taken
// away.  Only reading goes through a source.
//
// A file that is not a regular file (a pipe, a FIFO, a terminal) is read in
// order only: a move ahead reads past the bytes, Peek keeps the bytes it saw
// for the next read, and a move back fails with ESPIPE.  Its size is the
// offset at which a read met its end, unknown (ESPIPE) before.  Opened by
// name for reading, it does not wait for a FIFO's writer; its reads wait
// for bytes in slices and fail with EINTR once a signal ends the run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kabfmt/heapbytes.h"

// Bytes of a file served from elsewhere than the stream's own reads (the
// shared window of the decoder ahead).
class CReadSource {
  public:
    virtual ~CReadSource() = default;
    // Copies up to count bytes of the file at offset; the count copied, short
    // only where the file ends, or -1 with errno when reading fails.
    virtual int64_t ReadAt(int64_t offset, void *buffer, uint64_t count) = 0;
};

class CFileStream {
  public:
    // Open flags, tested in this order; the first bit set decides the mode.
    static constexpr uint32_t kFlagAppend = 0x10000000; // "a"
    static constexpr uint32_t kFlagWrite = 0x20000000;  // "w": create or truncate
    static constexpr uint32_t kFlagRead = 0x40000000;   // "r"
    static constexpr uint32_t kFlagUpdate = 0x02000000; // "r+": existing file

    CFileStream() = default;
    CFileStream(const std::string &name, uint32_t flags);
    // Closes an open file without a word: a caller that must know whether
    // the last bytes were written calls Close.
    virtual ~CFileStream();
    CFileStream(const CFileStream &) = delete;
    CFileStream &operator=(const CFileStream &) = delete;

    // Reads up to count bytes; true when all were read or the end of the
    // file was reached (the count read tells which).  `read` may be null.
    virtual bool Read(void *buffer, uint64_t count, uint64_t *read);
    // Reads as Read does and leaves the position where it was: the next read
    // gives the same bytes.
    bool Peek(void *buffer, uint64_t count, uint64_t *read);
    // True when all count bytes were written.  `written` may be null.
    virtual bool Write(const void *buffer, uint64_t count, uint64_t *written);
    // Opens name in the mode the flags select; `share` is ignored.  A failure
    // leaves the stream closed; ask Open() afterwards.
    virtual void Open(const std::string &name, uint32_t flags, uint32_t share);
    // True when a file is open.
    virtual bool Open();
    // Reads and writes of the open file go straight between the caller's
    // buffer and the file, with no buffer (and no status query) of the
    // stream's own; before the first transfer.  A regular file opened for
    // reading only is then read with one system call per read: fewer bytes
    // than asked for mean that the file ended there.
    void Unbuffered();
    // Transfers of the open file go through a buffer of `size` bytes of the
    // stream's own instead of the system's default; before the first
    // transfer.  A file opened for reading only then moves ahead by less
    // than the buffer by reading past the bytes, without a system call
    // while the buffer holds them.
    void Buffered(std::size_t size);
    // What the opener of a descriptor knows of its file: nothing, or that
    // it is a regular file, which the stream then asks the system no more.
    enum class FileKind { Unknown, Regular };
    // Takes over the open descriptor fd in the mode the flags select (it
    // must allow that mode).  A failure leaves the stream closed and fd
    // open: the caller's to close.  Read from, it asks the system nothing
    // here: a file read straight (Unbuffered) costs its reads alone.
    void OpenDescriptor(int fd, uint32_t flags, FileKind kind = FileKind::Unknown);
    // Reads from now on through `source`: false, and nothing changed, when
    // no file is open, its position is unknown or it is read in order.  Null: through the file
    // again, from the position the source reads left (false when the file
    // cannot be placed there; the position is then unknown).
    bool ReadThrough(CReadSource *source);

    // No file is open afterwards.  True when an open file closed cleanly
    // (its buffered bytes written) or none was open.
    bool Close();
    // Writes the buffered bytes to the file; false when that fails.
    bool Flush();
    // The open file's descriptor, -1 without a file.
    int GetDescriptor() const;
    // True while the open file is not a regular file: it is read in order.
    bool IsSequential() const { return m_bSequential; }
    // The file's length in bytes; false without a file or when fstat fails,
    // and for a file read in order until a read met its end.
    bool GetSize(int64_t *size);
    // Each of these is false when no file is open.  The position is known
    // to the stream once asked for (or from the opening of a file by name)
    // and carried along by its own moves: only the first query costs a
    // system call.
    bool GetPos(int64_t *position);
    bool SetPos(int64_t offset); // absolute
    bool MoveToEnd();
    bool MoveFlPtr(int64_t offset); // relative to the current position
    bool Truncate();                // at the current position
    int GetLastError() const { return m_iLastError; }

    // Backup-mode transfers exist on other platforms only: always false.
    // Nothing here calls them; they complete the stream interface.
    bool BckpRead(void *buffer, uint64_t count, uint64_t *read);
    bool BckpWrite(const void *buffer, uint64_t count, uint64_t *written);
    bool BckpDone();

  protected:
    // Records errno as the last error; returns false for the caller's result.
    bool Fail();
    // A transfer without an open file: nothing moved, EBADF, false.
    bool NoFile(uint64_t *count);

    int m_iLastError = 0;
    // The C library's stream on the open file, where one was made (File).
    FILE *m_pFile = nullptr;

  private:
    // The open file's descriptor; -1 without a file.
    int m_iFd = -1;
    // The C library's stream on the open file, made here at its first use;
    // null (with the last error) when it cannot be made.
    FILE *File();
    // Moves and the position go through the descriptor: no stream of the C
    // library reads ahead of it.
    bool ThroughDescriptor() const;
    // Where the file's position stands; -1 when the stream does not know.
    int64_t m_lPosition = -1;
    CReadSource *m_pSource = nullptr;
    // The buffer Buffered gave the file; it outlives the file's close.
    std::unique_ptr<char[]> m_aBuffer;
    std::size_t m_uBufferSize = 0;
    // The file is open for reading only.
    bool m_bReadOnly = false;
    void Advance(int64_t count) {
        if (m_lPosition >= 0)
            m_lPosition += count;
    }
    // Reads from the source or the file, past what Peek kept.
    bool ReadFile(void *buffer, uint64_t count, uint64_t *read);
    // Notes whether the file just opened is read in order only: asked of
    // the system where the opener did not know.
    void NoteFileKind(FileKind kind);
    // Reads past `count` bytes; a move to beyond the file's end lands
    // there, as a seek of a regular file does.
    bool SkipAhead(uint64_t count);
    // Whether a move ahead by `offset` reads past the bytes instead of
    // seeking.
    bool SkipsByReading(int64_t offset) const;
    // Reads count bytes into `bytes` from the file, or as many as there are
    // before its end (`got`); a file read in order waits for them.  False
    // when a read fails.
    bool FillFromFile(unsigned char *bytes, uint64_t count, uint64_t &got);
    // Waits until the file read in order has bytes or its writer's end,
    // in slices, so that the run's ending signal ends the wait (EINTR).
    bool WaitForBytes();
    // A file read in order cannot go back: ESPIPE, false.
    bool NoMoveBack();
    // One read of up to count bytes straight from the descriptor into
    // `bytes` (`got`); false when it fails.
    bool ReadStraight(unsigned char *bytes, uint64_t count, uint64_t &got);
    // Moves the open file's position as fseeko64 does, and tells it as
    // ftello64 does: through the descriptor for a file read straight.
    bool SeekFile(int64_t offset, int whence);
    int64_t TellFile() const;

    bool m_bSequential = false;
    // What Peek took from a file read in order, for the next reads.
    std::vector<unsigned char> m_vAhead;
    // Where a read of a file read in order met its end; -1 before.
    int64_t m_lEnd = -1;
    // The first read of the file was made.
    bool m_bReadStarted = false;
    // A regular file read without the C library's stream (Unbuffered).
    bool m_bStraight = false;
};

// Bytes held in memory: writes append, reads go from a cursor that the owner
// places at the start with Rewind().  Always "open".
class CBufferedStream : public CFileStream {
  public:
    // No cursor: false.  At or past the end: 0 bytes, true.
    bool Read(void *buffer, uint64_t count, uint64_t *read) override;
    // Appends the bytes; the cursor stays where it is.
    bool Write(const void *buffer, uint64_t count, uint64_t *written) override;
    void Open(const std::string &, uint32_t, uint32_t) override {}
    bool Open() override { return true; }

    // Places the cursor at the first byte.
    void Rewind() { m_oCursor = 0; }
    // Makes room for `count` bytes in all, so that writes up to there
    // append without moving the bytes held.
    // std::bad_alloc when memory runs out.
    void Reserve(uint64_t count);
    const uint8_t *GetData() const { return m_oData.Data(); }
    uint64_t GetLength() const { return m_oData.Size(); }
    // Hands the bytes over without a copy; the stream is empty, without a
    // cursor, afterwards.
    CHeapBytes Release() {
        m_oCursor.reset();
        return std::exchange(m_oData, {});
    }

  private:
    // Kept as an offset, not a pointer, so that a write which moves the
    // bytes cannot leave the cursor pointing into released memory.
    std::optional<uint64_t> m_oCursor;
    CHeapBytes m_oData;
};

// Accepts and supplies any number of bytes without touching a byte.
class CNullStream : public CFileStream {
  public:
    bool Read(void *buffer, uint64_t count, uint64_t *read) override;
    bool Write(const void *buffer, uint64_t count, uint64_t *written) override;
    void Open(const std::string &, uint32_t, uint32_t) override {}
    bool Open() override { return true; }
};

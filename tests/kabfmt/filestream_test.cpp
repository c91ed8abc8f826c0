// File, memory and null streams: modes chosen by flag words, short reads,
// operations without a file, a buffer of the stream's own, a file read
// straight, reads through a source, Peek, a FIFO read in order, the memory
// stream's cursor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kabfmt/filestream.h"
#include "support/scratch.h"

using testsupport::ScratchDir;

namespace {

std::string ReadAll(CFileStream &stream, uint64_t chunk) {
    std::string text(chunk, '\0');
    uint64_t got = 0;
    EXPECT_TRUE(stream.Read(text.data(), chunk, &got));
    text.resize(got);
    return text;
}

// 300 letters a..z over and over: each position's byte tells where it is.
std::string Letters() {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// What each flag word does to an existing file "old" when "new" is written.
struct ModeCase {
    uint32_t flags;
    const char *after;
    const char *why;
};

TEST(FileStream, FlagWordsSelectTheMode) {
    const ModeCase cases[] = {
        {0x10000000, "oldnew", "append"},
        {0x30000000, "oldnew", "append wins over write"},
        {0x70000000, "oldnew", "append wins over write and read"},
        {0x20000000, "new", "create or truncate"},
        {0x02000000, "new", "update in place from the start"},
    };
    for (const ModeCase &c : cases) {
        ScratchDir dir;
        dir.Write("f", "old");
        {
            CFileStream stream(dir / "f", c.flags);
            ASSERT_TRUE(stream.Open()) << c.why;
            EXPECT_TRUE(stream.Write("new", 3, nullptr)) << c.why;
        }
        EXPECT_EQ(dir.Read("f"), c.after) << c.why;
    }
}

TEST(FileStream, ReadModeDoesNotWrite) {
    ScratchDir dir;
    dir.Write("f", "old");
    CFileStream stream(dir / "f", CFileStream::kFlagRead);
    ASSERT_TRUE(stream.Open());
    uint64_t written = 99;
    EXPECT_FALSE(stream.Write("x", 1, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(ReadAll(stream, 10), "old");
}

TEST(FileStream, OpeningAMissingFileFails) {
    ScratchDir dir;
    for (uint32_t flags : {CFileStream::kFlagRead, CFileStream::kFlagUpdate}) {
        CFileStream stream(dir / "missing", flags);
        EXPECT_FALSE(stream.Open()) << std::hex << flags;
        EXPECT_EQ(stream.GetLastError(), ENOENT) << std::hex << flags;
    }
    EXPECT_FALSE(dir.Exists("missing"));
}

TEST(FileStream, FlagWordWithoutAModeLeavesTheStreamClosed) {
    ScratchDir dir;
    CFileStream stream(dir / "f", 0x01000000);
    EXPECT_FALSE(stream.Open());
    EXPECT_NE(stream.GetLastError(), 0);
    EXPECT_FALSE(dir.Exists("f"));
}

TEST(FileStream, ReadPastTheEndReturnsTheShortCount) {
    ScratchDir dir;
    dir.Write("f", std::string(30, 'x'));
    CFileStream stream(dir / "f", CFileStream::kFlagRead);
    EXPECT_EQ(ReadAll(stream, 100).size(), 30u);
    EXPECT_EQ(ReadAll(stream, 100).size(), 0u);
}

TEST(FileStream, OperationsWithoutAFileFail) {
    CFileStream stream;
    EXPECT_FALSE(stream.Open());
    int64_t pos = 42;
    EXPECT_FALSE(stream.GetPos(&pos));
    EXPECT_EQ(pos, 42);
    EXPECT_FALSE(stream.SetPos(0));
    EXPECT_FALSE(stream.MoveToEnd());
    EXPECT_FALSE(stream.MoveFlPtr(1));
    EXPECT_FALSE(stream.Truncate());
    char byte = 0;
    uint64_t count = 7;
    EXPECT_FALSE(stream.Read(&byte, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(stream.Write(&byte, 1, &count));
    EXPECT_EQ(stream.GetLastError(), EBADF);
    EXPECT_FALSE(stream.BckpRead(&byte, 1, &count));
    EXPECT_FALSE(stream.BckpWrite(&byte, 1, &count));
    EXPECT_FALSE(stream.BckpDone());
}

TEST(FileStream, PositionsAndTruncation) {
    ScratchDir dir;
    dir.Write("f", "0123456789");
    CFileStream stream(dir / "f", CFileStream::kFlagUpdate);
    ASSERT_TRUE(stream.Open());

    int64_t pos = -1;
    EXPECT_TRUE(stream.MoveToEnd());
    EXPECT_TRUE(stream.GetPos(&pos));
    EXPECT_EQ(pos, 10);
    EXPECT_TRUE(stream.SetPos(2));
    EXPECT_TRUE(stream.MoveFlPtr(3));
    EXPECT_TRUE(stream.GetPos(nullptr));
    EXPECT_EQ(ReadAll(stream, 2), "56");
    EXPECT_FALSE(stream.MoveFlPtr(-100));
    EXPECT_EQ(stream.GetLastError(), EINVAL);

    // Written bytes still in the stream's buffer must survive the cut.
    EXPECT_TRUE(stream.SetPos(3));
    EXPECT_TRUE(stream.Write("AB", 2, nullptr));
    EXPECT_TRUE(stream.Truncate());
    EXPECT_TRUE(stream.Close());
    EXPECT_FALSE(stream.Open());
    EXPECT_EQ(dir.Read("f"), "012AB");
}

// A stream with a buffer of its own, smaller than what is written: a patch
// behind the buffered bytes, a read back, a write after the read and a
// truncation all see and leave the bytes a stream with the default buffer
// does.
TEST(FileStream, OwnBufferKeepsTheBytesInOrder) {
    ScratchDir dir;
    std::string result[2];
    for (const bool own : {false, true}) {
        dir.Write("f", "");
        CFileStream stream(dir / "f", CFileStream::kFlagUpdate);
        ASSERT_TRUE(stream.Open());
        if (own)
            stream.Buffered(64);
        const std::string text = Letters();
        EXPECT_TRUE(stream.Write(text.data(), text.size(), nullptr));
        EXPECT_TRUE(stream.SetPos(10));
        EXPECT_TRUE(stream.Write("PATCH", 5, nullptr));
        EXPECT_TRUE(stream.SetPos(100));
        EXPECT_EQ(ReadAll(stream, 100), text.substr(100, 100));
        EXPECT_TRUE(stream.SetPos(250));
        EXPECT_TRUE(stream.Write("END", 3, nullptr));
        EXPECT_TRUE(stream.Truncate());
        EXPECT_TRUE(stream.Close());
        result[own ? 1 : 0] = dir.Read("f");
    }
    EXPECT_EQ(result[1], result[0]);
    EXPECT_EQ(result[1].size(), 253u);
    EXPECT_EQ(result[1].substr(8, 9), "ijPATCHpq");
}

// A file read through a buffer of the stream's own moves ahead as a seek
// does, whether the move stays within the buffer, crosses it or runs past
// the end of the file: the same position, the same next bytes, and a seek
// back reads again.
TEST(FileStream, MovesAheadLandWhereASeekLands) {
    ScratchDir dir;
    const std::string text = Letters();
    dir.Write("f", text);
    constexpr int64_t kBuffer = 64;
    for (const int64_t move : {int64_t{1}, kBuffer - 1, kBuffer, 3 * kBuffer, int64_t{400}}) {
        SCOPED_TRACE(move);
        CFileStream stream(dir / "f", CFileStream::kFlagRead);
        ASSERT_TRUE(stream.Open());
        stream.Buffered(kBuffer);
        EXPECT_EQ(ReadAll(stream, 10), text.substr(0, 10));
        EXPECT_TRUE(stream.MoveFlPtr(move));
        int64_t position = -1;
        EXPECT_TRUE(stream.GetPos(&position));
        EXPECT_EQ(position, 10 + move);
        EXPECT_EQ(ReadAll(stream, 20), text.substr(std::min<std::size_t>(10 + move, text.size()), 20));
        EXPECT_TRUE(stream.SetPos(5));
        EXPECT_EQ(ReadAll(stream, 3), text.substr(5, 3));
    }
}

// A regular file read straight, with one system call per read (opened for
// reading only and unbuffered, by name or by a descriptor whose opener
// knew it for a regular file), reads and moves as through the C library's
// stream: a seek before the first read, reads after a seek, a move back
// after reads, Peek, the position asked, the end and a read past it.  So
// does a descriptor read through the C library's stream, which the stream
// makes at its first read, after the seek; a descriptor is closed with the
// stream.
TEST(FileStream, FileReadStraightMovesAsABufferedOne) {
    ScratchDir dir;
    const std::string text = Letters();
    dir.Write("f", text);
    enum class Way { Buffered, Straight, StraightDescriptor, Descriptor };
    std::vector<std::string> seen[4];
    for (const Way way : {Way::Buffered, Way::Straight, Way::StraightDescriptor, Way::Descriptor}) {
        SCOPED_TRACE(static_cast<int>(way));
        CFileStream stream;
        const bool descriptor = way == Way::StraightDescriptor || way == Way::Descriptor;
        if (descriptor)
            stream.OpenDescriptor(open((dir / "f").c_str(), O_RDONLY), CFileStream::kFlagRead,
                                  CFileStream::FileKind::Regular);
        else
            stream.Open(dir / "f", CFileStream::kFlagRead, 0);
        ASSERT_TRUE(stream.Open());
        EXPECT_FALSE(stream.IsSequential());
        if (way == Way::Straight || way == Way::StraightDescriptor)
            stream.Unbuffered();
        std::vector<std::string> &log = seen[static_cast<int>(way)];
        const auto position = [&] {
            int64_t at = -1;
            EXPECT_TRUE(stream.GetPos(&at));
            log.push_back(std::to_string(at));
        };
        EXPECT_TRUE(stream.SetPos(3));
        log.push_back(ReadAll(stream, 10));
        EXPECT_TRUE(stream.SetPos(100));
        log.push_back(ReadAll(stream, 5));
        EXPECT_TRUE(stream.MoveFlPtr(-20));
        log.push_back(ReadAll(stream, 5));
        position();
        char two[2] = {};
        uint64_t got = 0;
        EXPECT_TRUE(stream.Peek(two, sizeof two, &got));
        log.push_back(std::string(two, got));
        log.push_back(ReadAll(stream, 3));
        EXPECT_TRUE(stream.MoveFlPtr(7));
        log.push_back(ReadAll(stream, 4));
        EXPECT_TRUE(stream.MoveToEnd());
        position();
        EXPECT_TRUE(stream.SetPos(290));
        log.push_back(ReadAll(stream, 50));
        position();
        const int fd = stream.GetDescriptor();
        EXPECT_TRUE(stream.Close());
        if (descriptor) {
            EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        }
    }
    const std::vector<std::string> expected = {text.substr(3, 10),   text.substr(100, 5),
                                               text.substr(85, 5),   "90",
                                               text.substr(90, 2),   text.substr(90, 3),
                                               text.substr(100, 4),  "300",
                                               text.substr(290, 10), "300"};
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);
    EXPECT_EQ(seen[2], expected);
    EXPECT_EQ(seen[3], expected);
}

// Serves a text in upper case, so that a read shows where its bytes came
// from; notes the offset of every read and fails on demand.
class UpperSource : public CReadSource {
  public:
    explicit UpperSource(std::string text) : m_sText(std::move(text)) {}
    int64_t ReadAt(int64_t offset, void *buffer, uint64_t count) override {
        offsets.push_back(offset);
        if (failing) {
            errno = EIO;
            return -1;
        }
        const std::size_t from = std::min(static_cast<std::size_t>(offset), m_sText.size());
        const std::size_t served = std::min(static_cast<std::size_t>(count), m_sText.size() - from);
        for (std::size_t i = 0; i < served; ++i)
            static_cast<char *>(buffer)[i] = static_cast<char>(std::toupper(m_sText[from + i]));
        return static_cast<int64_t>(served);
    }
    std::vector<int64_t> offsets;
    bool failing = false;

  private:
    std::string m_sText;
};

TEST(FileStream, ReadsThroughASourceAtItsOwnPosition) {
    ScratchDir dir;
    dir.Write("f", "abcdefghij");
    UpperSource source("abcdefghij");
    CFileStream stream;
    EXPECT_FALSE(stream.ReadThrough(&source)) << "no file";
    stream.Open(dir / "f", CFileStream::kFlagRead, 0);
    // The file's own buffer holds the rest of the file after this.
    EXPECT_EQ(ReadAll(stream, 2), "ab");
    ASSERT_TRUE(stream.ReadThrough(&source));
    EXPECT_EQ(ReadAll(stream, 3), "CDE");
    // Moves cost the source no read; a read at the end is short, not failed.
    EXPECT_TRUE(stream.MoveFlPtr(2));
    EXPECT_EQ(ReadAll(stream, 10), "HIJ");
    int64_t pos = -1;
    EXPECT_TRUE(stream.MoveFlPtr(-4));
    EXPECT_TRUE(stream.GetPos(&pos));
    EXPECT_EQ(pos, 6);
    EXPECT_TRUE(stream.MoveToEnd());
    EXPECT_FALSE(stream.SetPos(-1));
    EXPECT_EQ(stream.GetLastError(), EINVAL);
    EXPECT_TRUE(stream.GetPos(&pos));
    EXPECT_EQ(pos, 10);

    source.failing = true;
    EXPECT_TRUE(stream.SetPos(1));
    uint64_t got = 99;
    char byte = 0;
    EXPECT_FALSE(stream.Read(&byte, 1, &got));
    EXPECT_EQ(got, 0U);
    EXPECT_EQ(stream.GetLastError(), EIO);

    // Back to the file, from where the source reads left it.
    EXPECT_TRUE(stream.SetPos(4));
    ASSERT_TRUE(stream.ReadThrough(nullptr));
    EXPECT_EQ(ReadAll(stream, 3), "efg");
    EXPECT_EQ(source.offsets, (std::vector<int64_t>{2, 7, 1}));
}

// Peek gives the next bytes and leaves them to the next read, in a file and
// in a FIFO.  The FIFO is read in order: moves ahead read past the bytes (to
// beyond the end, as a seek of a file lands), moves back fail, no source
// serves it, and its size is known once a read met its end.
TEST(FileStream, PeekKeepsTheBytesAndAFifoIsReadInOrder) {
    ScratchDir dir;
    dir.Write("f", "0123456789");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader of its own lets the writer open at once; the stream's open
    // finds the writer there and does not wait.
    const int holder = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_EQ(write(writer, "0123456789", 10), 10);
    CFileStream piped(fifo, CFileStream::kFlagRead);
    close(writer);
    close(holder);
    CFileStream file(dir / "f", CFileStream::kFlagRead);
    for (CFileStream *stream : {&file, &piped}) {
        const bool sequential = stream == &piped;
        SCOPED_TRACE(sequential ? "FIFO" : "file");
        ASSERT_TRUE(stream->Open());
        EXPECT_EQ(stream->IsSequential(), sequential);
        char two[2] = {};
        uint64_t got = 0;
        EXPECT_TRUE(stream->Peek(two, sizeof two, &got));
        EXPECT_EQ(std::string(two, got), "01");
        EXPECT_EQ(ReadAll(*stream, 3), "012");
        EXPECT_TRUE(stream->MoveFlPtr(2));
        EXPECT_TRUE(stream->SetPos(6));
        EXPECT_EQ(ReadAll(*stream, 2), "67");
        EXPECT_EQ(stream->MoveFlPtr(-1), !sequential);
        EXPECT_EQ(stream->SetPos(0), !sequential);
        UpperSource source("0123456789");
        EXPECT_EQ(stream->ReadThrough(&source), !sequential);
        stream->ReadThrough(nullptr);
    }
    int64_t size = -1;
    EXPECT_FALSE(piped.GetSize(&size)) << "unknown before the end";
    EXPECT_EQ(piped.GetLastError(), ESPIPE);
    EXPECT_TRUE(piped.MoveFlPtr(10));
    EXPECT_EQ(ReadAll(piped, 4), "");
    int64_t position = -1;
    EXPECT_TRUE(piped.GetPos(&position));
    EXPECT_EQ(position, 18);
    EXPECT_TRUE(piped.GetSize(&size));
    EXPECT_EQ(size, 10);
}

TEST(BufferedStream, WritesAppendAndReadsFollowTheCursor) {
    CBufferedStream stream;
    EXPECT_TRUE(stream.Open());
    uint64_t count = 0;
    EXPECT_TRUE(stream.Write("abc", 3, &count));
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(stream.Write("defg", 4, nullptr));
    EXPECT_EQ(stream.GetLength(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(stream.GetData()), 7), "abcdefg");

    stream.Rewind();
    EXPECT_EQ(ReadAll(stream, 5), "abcde");
    EXPECT_EQ(ReadAll(stream, 5), "fg");
    EXPECT_EQ(ReadAll(stream, 5), "");
}

TEST(BufferedStream, WithoutCursorReadsNothing) {
    CBufferedStream stream;
    stream.Write("abc", 3, nullptr);
    char buffer[4] = {};
    uint64_t count = 9;
    EXPECT_FALSE(stream.Read(buffer, 3, &count));
    EXPECT_EQ(count, 0u);
}

TEST(BufferedStream, WriteAfterRewindKeepsTheCursorValid) {
    CBufferedStream stream;
    stream.Write("ab", 2, nullptr);
    stream.Rewind();
    EXPECT_EQ(ReadAll(stream, 1), "a");
    stream.Write(std::string(4096, 'z').data(), 4096, nullptr);
    EXPECT_EQ(ReadAll(stream, 3), "bzz");
}

TEST(NullStream, ReportsEveryCountAsTransferred) {
    CNullStream stream;
    EXPECT_TRUE(stream.Open());
    char buffer[2] = {'p', 'q'};
    uint64_t count = 0;
    EXPECT_TRUE(stream.Read(buffer, 1000000, &count)) << "the buffer is never touched";
    EXPECT_EQ(count, 1000000u);
    EXPECT_EQ(buffer[0], 'p');
    EXPECT_TRUE(stream.Write(nullptr, 5, &count));
    EXPECT_EQ(count, 5u);
    EXPECT_TRUE(stream.Read(nullptr, 3, nullptr));
}

} // namespace

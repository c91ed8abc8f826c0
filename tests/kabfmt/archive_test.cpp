// Archive format pieces that whole-program runs cannot reach: the CRC, the
// listing line, and a file whose size changes between stat and read, on one
// thread and on the workers that read small files whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kabfmt/archive.h"
#include "kabfmt/compressman.h"
#include "kabfmt/entries.h"
#include "kabfmt/entryinfo.h"
#include "kabfmt/except.h"
#include "kabfmt/strategy.h"
#include "kabfmt/workers.h"
#include "kabfmt/writepipe.h"
#include "support/kabfmt.h"
#include "support/scratch.h"
#include "testrun.h"

namespace {

using testsupport::CTestRun;
using testsupport::ScratchDir;

uint32_t Crc(const std::string &text) {
    return CCompressMan::UpdateCrc(0, reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

TEST(ArchiveCrc, KnownValues) {
    EXPECT_EQ(Crc("123456789"), 0x2DFD2D88u);
    EXPECT_EQ(Crc("abc"), 0xCA6598D0u);
    EXPECT_EQ(Crc(""), 0u);
    EXPECT_EQ(CCompressMan::crc_32_tab[1], 0x77073096u);
    EXPECT_EQ(CCompressMan::crc_32_tab[255], 0x2D02EF8Du);
    // Carried over pieces, as the blocks of one entry are.
    EXPECT_EQ(CCompressMan::UpdateCrc(Crc("1234"), reinterpret_cast<const unsigned char *>("56789"), 5), 0x2DFD2D88u);
}

struct LineCase {
    const char *why;
    uint32_t mode;
    int64_t size;
    uint32_t high;
    bool digest;
    std::string line;
};

TEST(EntryInfo, ListingLines) {
    const std::string date = "    08 Dec 2025 14:05 ";
    const LineCase cases[] = {
        {"regular file", 0100644, 1234, 0, false, "-rw-r--r--        1234" + date + "n"},
        {"directory", 040755, 4096, 0, false, "drwxr-xr-x        4096" + date + "n"},
        {"link", 0120777, 0, 0, false, "lrwxrwxrwx           0" + date + "n"},
        {"verified digest", 0100600, 1, 0, true, "srw-------           1" + date + "n"},
        {"directory wins over the digest letter", 040700, 1, 0, true, "drwx------           1" + date + "n"},
        {"set-user-ID without execute", 0104644, 1, 0, false, "-rwsr--r--           1" + date + "n"},
        {"set-group-ID and sticky", 0103755, 1, 0, false, "-rwxr-sr-s           1" + date + "n"},
        {"13 digits touch the mode", 0100644, 1000000000000, 0, false, "-rw-r--r--1000000000000" + date + "n"},
        {"the high word counts 2^32 units", 0100644, 1, 1, false, "-rw-r--r--  4294967297" + date + "n"},
    };
    for (const LineCase &c : cases) {
        EntryHeader header;
        header.mode = c.mode;
        header.size = c.size;
        header.highSize = c.high;
        header.mtime = kabfmt::kDefaultMtime;
        EXPECT_EQ(CEntryInfo(header, "n", c.digest).GetInfoText(), c.line) << c.why;
    }
}

// A file whose size, as the header records it, differs by `delta` from what
// the file holds when it is read.
class CChangedFile : public CFile {
  public:
    CChangedFile(const std::string &path, int64_t delta) : CFile(path, nullptr, false), m_lDelta(delta) {}
    bool FillEntryHeader(EntryHeader &header) override {
        if (!CFile::FillEntryHeader(header))
            return false;
        header.size += m_lDelta;
        return true;
    }

  private:
    int64_t m_lDelta;
};

class ChangedSize : public testing::Test {
  protected:
    void SetUp() override { CDirEntry::m_bScanOnly = false; }
    void TearDown() override { CDirEntry::m_bScanOnly = false; }

    // Stores the file "f" (holding `data`) with the header's size off by
    // delta; returns the archive as the independent reader sees it.
    kabfmt::ParseResult Store(const std::string &data, int64_t delta) {
        dir.Write("f", data);
        {
            CArchive archive(run, dir / "a.kab", CArchive::kOpenCreate, CNameTransform{}, CArchiveNaming::Typed);
            archive.WriteHeader();
            CChangedFile entry(dir / "f", delta);
            strategy.SetDirectoryEntry(&entry);
            entry.AddToArchive(&archive);
            CFile after(dir / "g", nullptr, false);
            dir.Write("g", "next");
            strategy.SetDirectoryEntry(&after);
            after.AddToArchive(&archive);
        }
        return kabfmt::ParseArchive(dir.Read("a.kab"));
    }

    ScratchDir dir;
    CTestRun run;
    CCompressMan compressor;
    CNormalCompress strategy;
    CCompressInstall install{&compressor, &strategy};
};

TEST_F(ChangedSize, ShrunkFileRecordsWhatWasStored) {
    const std::string data(100000, 's');
    const auto result = Store(data, 70000);
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.archive.entries.size(), 2u);
    EXPECT_EQ(result.archive.entries[0].size, 100000);
    EXPECT_EQ(result.archive.entries[0].data, data);
    EXPECT_EQ(result.archive.entries[1].data, "next");
    EXPECT_EQ(run.lines, std::vector<std::string>{"QORKAB: file '" + (dir / "f") +
                                                  "' changed size while archiving (100000 bytes stored)"});
    EXPECT_TRUE(run.unavailable.empty()) << "a changed size alone is no failure";
}

TEST_F(ChangedSize, FileEmptiedAfterStatGetsNoDataSection) {
    const auto result = Store("", 5);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.archive.entries.at(0).size, 0);
    EXPECT_TRUE(result.archive.entries.at(0).blocks.empty());
    EXPECT_EQ(result.archive.entries.at(1).data, "next");
}

TEST_F(ChangedSize, GrownFileIsReadOnlyUpToItsRecordedSize) {
    const std::string data(100000, 'g');
    const auto result = Store(data, -30000);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.archive.entries.at(0).data, data.substr(0, 70000));
    EXPECT_EQ(result.archive.entries.at(1).data, "next");
    EXPECT_EQ(run.lines, std::vector<std::string>{"QORKAB: file '" + (dir / "f") +
                                                  "' changed size while archiving (70000 bytes stored)"});
    EXPECT_TRUE(run.unavailable.empty());
}

// What storing the entries made in turn by `entries` writes and prints: on
// one thread, or through the pipeline whose eight workers read a small file
// whole and compress the pieces of a larger one.  The files are written
// once for both ways, or given the same time: their times are in the
// headers.
struct Stored {
    std::string archive;
    std::vector<std::string> lines;
};

using MakeEntry = std::function<std::unique_ptr<CFile>()>;

Stored StoreEntries(const ScratchDir &dir, const std::vector<MakeEntry> &entries, bool workers) {
    CDirEntry::m_bScanOnly = false;
    // The streams' prefix bits come from this thread's draws, as in a
    // program that starts with them.
    srand(1);
    CTestRun run;
    CCompressMan compressor;
    {
        CArchive archive(run, dir / "a.kab", CArchive::kOpenCreate, CNameTransform{}, CArchiveNaming::Typed);
        CWorkerTeam team(8);
        std::optional<CWritePipeline> pipeline;
        std::unique_ptr<CNormalCompress> strategy;
        if (workers) {
            pipeline.emplace(archive, team, run);
            strategy = std::make_unique<CParallelCompress>(*pipeline);
        } else {
            strategy = std::make_unique<CNormalCompress>();
        }
        compressor.SetWritePipeline(pipeline ? &*pipeline : nullptr);
        CCompressInstall install(&compressor, strategy.get());
        archive.WriteHeader();
        for (const MakeEntry &make : entries) {
            const std::unique_ptr<CFile> entry = make();
            strategy->SetDirectoryEntry(entry.get());
            entry->AddToArchive(&archive);
        }
        if (pipeline)
            pipeline->Finish(false);
    }
    return {dir.Read("a.kab"), run.lines};
}

// The entry `first` stored `times` times, then the files `later`: the
// blocks of the later entries show the stream prefixes drawn after the
// first.
Stored StoreFirst(const ScratchDir &dir, const MakeEntry &first, bool workers, int times = 1,
                  const std::vector<std::string> &later = {"g", "g", "g"}) {
    std::vector<MakeEntry> entries(static_cast<std::size_t>(times), first);
    for (const std::string &name : later)
        entries.push_back([&dir, name] { return std::make_unique<CFile>(dir / name, nullptr, false); });
    return StoreEntries(dir, entries, workers);
}

TEST(ChangedSmallFileThreads, WorkersStoreAndReportAsOneThread) {
    struct Case {
        const char *why;
        std::size_t size;
        int64_t delta;
        const char *message; // the changed-size line's tail, or none
    };
    const Case cases[] = {
        {"unchanged", 4000, 0, nullptr},
        {"grew by one byte", 4001, -1, "(4000 bytes stored)"},
        {"grew a lot", 8000, -7000, "(1000 bytes stored)"},
        {"the largest whole file, grown", 8193, -1, "(8192 bytes stored)"},
        {"the largest whole file", 8192, 0, nullptr},
        {"shrank", 100, 50, "(100 bytes stored)"},
        {"one byte", 1, 0, nullptr},
        {"one byte, grown", 2, -1, "(1 bytes stored)"},
        // No block, so no stream prefix drawn, as on one thread: the later
        // entries' blocks, compressed with the prefixes drawn for them
        // before the file was found empty, are made again.
        {"emptied", 0, 20000, "(0 bytes stored)"},
        {"the largest whole file, emptied", 0, 65536, "(0 bytes stored)"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string data(c.size, 'w');
        for (std::size_t i = 0; i < data.size(); i += 7)
            data[i] = static_cast<char>('a' + i % 26);
        dir.Write("f", data);
        dir.Write("g", kabfmt::Compressible(20000));
        std::mt19937 gen(3);
        std::string random(3000, '\0');
        for (char &byte : random)
            byte = static_cast<char>(gen());
        dir.Write("h", random);
        dir.Write("i", kabfmt::Compressible(200000));
        const auto changed = [&] { return std::make_unique<CChangedFile>(dir / "f", c.delta); };
        // Twice, then files compressed, stored and of several pieces.
        const std::vector<std::string> later = {"g", "h", "i"};
        const Stored one = StoreFirst(dir, changed, false, 2, later);
        const Stored many = StoreFirst(dir, changed, true, 2, later);
        EXPECT_TRUE(one.archive == many.archive) << c.why;
        EXPECT_EQ(one.lines, many.lines) << c.why;
        const std::string line =
            "QORKAB: file '" + (dir / "f") + "' changed size while archiving " + (c.message ? c.message : "");
        const std::vector<std::string> expected =
            c.message ? std::vector<std::string>{line, line} : std::vector<std::string>{};
        EXPECT_EQ(many.lines, expected) << c.why;
        const auto parsed = kabfmt::ParseArchive(many.archive);
        ASSERT_TRUE(parsed.ok()) << c.why << ": " << parsed.error;
        EXPECT_EQ(parsed.archive.entries.at(0).data,
                  data.substr(0, static_cast<std::size_t>(static_cast<int64_t>(c.size) + c.delta)))
            << c.why;
    }
}

// Every third of 60 files emptied between the walk's look and its read,
// among files whose blocks the workers compress meanwhile (text, random
// bytes, files of several pieces): each emptied file gives its stream
// prefix back while the blocks behind it are in flight, and those are made
// again with the prefixes one thread would have drawn for them.  The
// archive and the lines are one thread's; the suite's name puts the give-
// back under the thread sanitizer (make tsan-test).
TEST(ChangedSmallFileThreads, ManyFilesEmptiedAmongOthersStoreAsOneThread) {
    ScratchDir dir;
    std::mt19937 gen(7);
    std::vector<MakeEntry> entries;
    for (int i = 0; i < 60; ++i) {
        const std::string path = dir / ("f" + std::to_string(i));
        if (i % 3 == 0) {
            dir.Write("f" + std::to_string(i), "");
            const int64_t recorded = 1 + i * 1000;
            entries.push_back([path, recorded] { return std::make_unique<CChangedFile>(path, recorded); });
            continue;
        }
        std::string bytes = kabfmt::Compressible(i % 10 == 5 ? 150000 : static_cast<std::size_t>(200 + i * 131));
        if (i % 3 == 1)
            for (char &byte : bytes)
                byte = static_cast<char>(gen());
        dir.Write("f" + std::to_string(i), bytes);
        entries.push_back([path] { return std::make_unique<CFile>(path, nullptr, false); });
    }
    const Stored one = StoreEntries(dir, entries, false);
    const Stored many = StoreEntries(dir, entries, true);
    EXPECT_TRUE(one.archive == many.archive);
    EXPECT_EQ(one.lines, many.lines);
    EXPECT_EQ(many.lines.size(), 20u);
    const auto parsed = kabfmt::ParseArchive(many.archive);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.archive.entries.size(), 60u);
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(parsed.archive.entries[static_cast<std::size_t>(i)].data == dir.Read("f" + std::to_string(i))) << i;
}

// A file that changes while its pieces are read: before the read of the
// given number (from 1), the file is cut to `cut` bytes, or grows by `grow`
// bytes, or that read gives at most `deliver` bytes, as a read may.
struct Change {
    int read;
    int64_t cut = -1;
    std::size_t grow = 0;
    uint64_t deliver = 0;
};

class CChangingStream : public CFileStream {
  public:
    CChangingStream(std::string path, std::vector<Change> changes)
        : m_sPath(std::move(path)), m_vChanges(std::move(changes)) {}
    bool Read(void *buffer, uint64_t count, uint64_t *read) override {
        ++m_iReads;
        for (const Change &change : m_vChanges) {
            if (change.read != m_iReads)
                continue;
            if (change.cut >= 0) {
                EXPECT_EQ(truncate(m_sPath.c_str(), change.cut), 0);
            }
            if (change.grow != 0) {
                FILE *file = std::fopen(m_sPath.c_str(), "ab");
                const std::string more(change.grow, 'n');
                EXPECT_EQ(std::fwrite(more.data(), 1, more.size(), file), more.size());
                std::fclose(file);
            }
            if (change.deliver != 0)
                count = std::min(count, change.deliver);
        }
        return CFileStream::Read(buffer, count, read);
    }

  private:
    std::string m_sPath;
    std::vector<Change> m_vChanges;
    int m_iReads = 0;
};

class CChangingFile : public CFile {
  public:
    CChangingFile(const std::string &path, std::vector<Change> changes)
        : CFile(path, nullptr, false), m_oChanging(path, std::move(changes)) {
        m_pStream = &m_oChanging;
    }

  private:
    CChangingStream m_oChanging;
};

// A file of 200,000 bytes that a read finds shorter than its size, while
// it goes on or after it was cut and before it grows again (as log rotation
// by truncation does): each piece is filled until it is full or a read
// gives nothing, and a piece that is short is the last.  The archive holds
// blocks of 65,536 bytes but the last, the size stored and the line that
// tells it, the file's bytes as they were read, and the next entry whole;
// alike on one thread and through the workers.
TEST(ChangedLargeFile, ShortReadsEndOnlyTheLastPiece) {
    struct Case {
        const char *why;
        std::vector<Change> changes;
        int64_t stored;
    };
    const Case cases[] = {
        {"a read gives less while the file goes on", {{2, -1, 0, 30000}}, 200000},
        {"cut inside the second piece, grown before its next read", {{2, 70000}, {3, -1, 100000}}, 170000},
        {"cut inside the second piece, grown after a read gave nothing", {{2, 70000}, {4, -1, 100000}}, 70000},
        {"cut at the end of the second piece, then grown", {{3, 131072}, {4, -1, 100000}}, 131072},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        std::string original(200000, 'o');
        for (std::size_t i = 0; i < original.size(); i += 11)
            original[i] = static_cast<char>('a' + i % 26);
        dir.Write("g", "next");
        Stored stored[2];
        for (const bool workers : {false, true}) {
            dir.Write("f", original);
            const utimbuf times{1700000000, 1700000000};
            ASSERT_EQ(utime((dir / "f").c_str(), &times), 0);
            stored[workers] = StoreFirst(
                dir, [&] { return std::make_unique<CChangingFile>(dir / "f", c.changes); }, workers);
        }
        EXPECT_TRUE(stored[0].archive == stored[1].archive);
        EXPECT_EQ(stored[0].lines, stored[1].lines);
        const auto parsed = kabfmt::ParseArchive(stored[1].archive);
        EXPECT_TRUE(parsed.ok()) << parsed.error;
        if (!parsed.ok())
            continue;
        const kabfmt::Entry &entry = parsed.archive.entries.at(0);
        EXPECT_EQ(entry.size, c.stored);
        EXPECT_TRUE(entry.data == dir.Read("f").substr(0, static_cast<std::size_t>(c.stored)));
        EXPECT_EQ(parsed.archive.entries.at(1).data, "next");
        const std::vector<std::string> told =
            c.stored == 200000
                ? std::vector<std::string>{}
                : std::vector<std::string>{"QORKAB: file '" + (dir / "f") + "' changed size while archiving (" +
                                           std::to_string(c.stored) + " bytes stored)"};
        EXPECT_EQ(stored[1].lines, told);
    }
}

// A symbolic link to a missing file in the archive's place: the writers
// that may create the archive refuse it at once with the reason, and make
// nothing through it; one that only updates finds no archive there.
TEST(ArchiveOpen, ALinkToAMissingFileIsRefused) {
    ScratchDir dir;
    ASSERT_EQ(symlink("nowhere.kab", (dir / "d.kab").c_str()), 0);
    CTestRun run;
    for (const uint32_t flags : {CArchive::kOpenCreate, CArchive::kOpenAppend}) {
        try {
            CArchive archive(run, dir / "d.kab", flags, CNameTransform{}, CArchiveNaming::Typed);
            ADD_FAILURE() << "opened for " << flags;
        } catch (const COpenRefusedExcept &e) {
            EXPECT_EQ(e.GetCode(), 6);
            EXPECT_EQ(e.GetMsg(),
                      "QORKAB: error opening " + (dir / "d.kab") + " (error 6). a symbolic link to a missing file");
        }
    }
    EXPECT_THROW(CArchive(run, dir / "d.kab", CArchive::kOpenUpdate, CNameTransform{}, CArchiveNaming::Typed),
                 COpenExcept);
    EXPECT_FALSE(dir.Exists("nowhere.kab"));
}

} // namespace

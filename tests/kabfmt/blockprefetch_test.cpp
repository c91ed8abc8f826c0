// The decoder ahead, driven as test and extract drive it: the blocks of a
// large entry are decoded ahead from the bytes the reader reads through it,
// each with the room the reader would give it, and with its CRC; over an
// archive many times its window, the reader reads the file's own bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cs/cslib.h"
#include "kabfmt/blockprefetch.h"
#include "kabfmt/compressman.h"
#include "kabfmt/filestream.h"
#include "kabfmt/kabformat.h"
#include "kabfmt/workers.h"
#include "support/kabfmt.h"
#include "support/scratch.h"

namespace {

using testsupport::ScratchDir;

void ReadExactly(CFileStream &stream, void *buffer, std::size_t count) {
    uint64_t got = 0;
    ASSERT_TRUE(stream.Read(buffer, count, &got));
    ASSERT_EQ(got, count);
}

TEST(BlockPrefetchThreads, BlocksOfALargeEntryAreDecodedAhead) {
    // Runs of a few letters: every block of 64 KiB compresses to a small
    // payload, so that one job gathers many blocks of the entry.
    constexpr std::size_t kBlocks = 40;
    std::string data;
    for (int i = 0; data.size() < kBlocks * kBlockSize; ++i)
        data.append(static_cast<std::size_t>(1000 + i % 7), static_cast<char>('a' + i % 5));
    data.resize(kBlocks * kBlockSize);
    kabfmt::ArchiveWriter writer;
    kabfmt::FileOptions compressed;
    compressed.storage = kabfmt::Storage::Compressed;
    writer.AddFile("big", data, compressed);
    ScratchDir dir;
    dir.Write("a.kab", writer.Serialize());

    CFileStream archive(dir / "a.kab", CFileStream::kFlagRead);
    unsigned char head[kEntryHeaderSize];
    ReadExactly(archive, head, kArchiveHeaderSize);
    CWorkerTeam team(3);
    ASSERT_GT(team.Size(), 0);
    std::size_t taken = 0;
    std::size_t blocks = 0;
    {
        CBlockPrefetch prefetch(team, archive, true);
        ReadExactly(archive, head, kEntryHeaderSize);
        ASSERT_TRUE(archive.MoveFlPtr(static_cast<int64_t>(GetLittleEndian(head + kOffsetNameLength, 2) +
                                                           GetLittleEndian(head + kOffsetAccessLength, 2))));
        std::vector<unsigned char> payload(kReadLimit);
        for (bool last = false; !last; ++blocks) {
            int64_t offset = 0;
            ASSERT_TRUE(archive.GetPos(&offset));
            ReadExactly(archive, head, kBlockHeaderSize);
            const auto length = static_cast<uint32_t>(GetLittleEndian(head + kTagSize, kBlockLengthSize));
            ReadExactly(archive, payload.data(), length);
            last = IsLastBlockTag(head);
            if (last)
                ReadExactly(archive, head, kCrcSize);
            int64_t end = 0;
            ASSERT_TRUE(archive.GetPos(&end));
            // A reader slower than the workers finds every block it did
            // not start with decoded.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            CFirstCall call;
            if (!prefetch.Take(offset, end, length, call))
                continue;
            ++taken;
            EXPECT_EQ(call.result, CS_RC_END_OF_STREAM) << blocks;
            ASSERT_EQ(call.written, kBlockSize) << blocks;
            const std::string expected = data.substr(blocks * kBlockSize, kBlockSize);
            EXPECT_TRUE(std::string(reinterpret_cast<const char *>(call.output), kBlockSize) == expected) << blocks;
            // The reader takes the block's CRC as the worker found it.
            EXPECT_EQ(call.crc, CCompressMan::UpdateCrc(0, reinterpret_cast<const unsigned char *>(expected.data()),
                                                        expected.size()))
                << blocks;
        }
    }
    EXPECT_EQ(blocks, kBlocks);
    // The first block the reader meets before any walk, and on a loaded
    // machine a worker may still be in the middle of a few more; a job
    // without room for its blocks' output would leave most of them to the
    // reader.
    EXPECT_GE(taken, kBlocks / 2);
}

TEST(BlockPrefetchThreads, AnArchiveLargerThanTheWindowReadsAsTheFile) {
    // Stored entries of random bytes between compressed ones, of sizes that
    // put headers and payloads across every place where the window wraps.
    std::mt19937 random(7);
    kabfmt::ArchiveWriter writer;
    std::vector<std::string> contents;
    for (int i = 0; i < 16; ++i) {
        const std::size_t size = 150000 + 77777 * static_cast<std::size_t>(i);
        std::string data(size, '\0');
        const bool stored = i % 2 == 0;
        for (std::size_t at = 0; at < size; ++at)
            data[at] = static_cast<char>(stored ? random() : 'a' + at / 300 % 7);
        kabfmt::FileOptions options;
        options.storage = stored ? kabfmt::Storage::Stored : kabfmt::Storage::Compressed;
        writer.AddFile(std::to_string(i) + ".bin", data, options);
        contents.push_back(std::move(data));
    }
    ScratchDir dir;
    const std::string bytes = writer.Serialize();
    ASSERT_GT(bytes.size(), 5u * 1024 * 1024);
    dir.Write("a.kab", bytes);

    CFileStream archive(dir / "a.kab", CFileStream::kFlagRead);
    unsigned char head[kEntryHeaderSize];
    ReadExactly(archive, head, kArchiveHeaderSize);
    CWorkerTeam team(3);
    CBlockPrefetch prefetch(team, archive, true);
    std::vector<unsigned char> payload(kReadLimit);
    const auto position = [&archive] {
        int64_t at = -1;
        EXPECT_TRUE(archive.GetPos(&at));
        return static_cast<std::size_t>(at);
    };
    for (std::size_t entry = 0; entry < contents.size(); ++entry) {
        ReadExactly(archive, head, kEntryHeaderSize);
        ASSERT_TRUE(archive.MoveFlPtr(static_cast<int64_t>(GetLittleEndian(head + kOffsetNameLength, 2) +
                                                           GetLittleEndian(head + kOffsetAccessLength, 2))));
        std::size_t done = 0;
        for (bool last = false; !last;) {
            const std::size_t offset = position();
            ReadExactly(archive, head, kBlockHeaderSize);
            const auto length = static_cast<uint32_t>(GetLittleEndian(head + kTagSize, kBlockLengthSize));
            ReadExactly(archive, payload.data(), length);
            ASSERT_EQ(std::string(reinterpret_cast<const char *>(payload.data()), length),
                      bytes.substr(offset + kBlockHeaderSize, length))
                << entry << " at " << offset;
            last = IsLastBlockTag(head);
            if (last)
                ReadExactly(archive, head, kCrcSize);
            if (!IsCompressedBlockTag(head)) {
                done += length;
                continue;
            }
            CFirstCall call;
            if (prefetch.Take(static_cast<int64_t>(offset), static_cast<int64_t>(position()), length, call)) {
                ASSERT_EQ(std::string(reinterpret_cast<const char *>(call.output), call.written),
                          contents[entry].substr(done, call.written))
                    << entry << " at " << offset;
            }
            done += kBlockSize;
        }
    }
}

} // namespace

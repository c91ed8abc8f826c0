// An archive whose compressed block holds an LZC stream (written by
// ncompress behind the 5 bytes of our header) extracts with the program.
#include <gtest/gtest.h>

#include <string>

#include "cscorpus.h"
#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/run.h"
#include "support/scratch.h"

// Builds an LZC stream with the system's compress, puts the length and algorithm byte in front,
// makes it the single ED block of an archive entry, and checks that the program extracts the
// original text.
TEST(LzcInArchive, EdBlockWithAnLzcStreamExtracts) {
    QOR_TEST_NEEDS_COMMAND("compress", "ncompress");
    testsupport::ScratchDir dir;
    const cstest::Bytes text = cstest::Text(60000);
    const std::string data(text.begin(), text.end());
    dir.Write("plain", data);
    ASSERT_EQ(testsupport::RunShell(dir.path(), "compress -c -b 13 < plain > plain.Z").status, 0);
    const std::string z = dir.Read("plain.Z");
    const auto n = static_cast<std::uint32_t>(data.size());
    // Little-endian length, then the algorithm byte: 60000 is 0xEA60, so the five bytes are 60 EA
    // 00 00 11.
    std::string stream = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 24), 0x11};
    stream += z;

    kabfmt::ArchiveWriter writer;
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    kabfmt::Entry &entry = writer.AddFile("f.txt", data, stored);
    // Replaces the entry's block list, so the archive carries the compressed stream although the
    // entry was created from the plain data.
    entry.blocks = {{"ED", stream}};
    dir.Write("a.kab", writer.Serialize());

    testsupport::RunResult r = testsupport::RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(dir.Exists("out/f.txt")) << r.out;
    EXPECT_TRUE(dir.Read("out/f.txt") == data);
}

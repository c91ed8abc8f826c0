// The embedding interface, called in this process and from a C program: an
// extraction's result and collected output, calls in a row, and the
// caller's log manager before and after.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kab/apilogman.h"
#include "kabfmt/oldfixture.h"
#include "kab/processor.h"
#include "kab/qorkabapi.h"
#include "kabfmt/userinfo.h"
#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace {

using testsupport::ScratchDir;

// An archive of one file "f" holding "hello"; a damaged one fails its CRC.
std::string OneFile(bool damaged = false) {
    kabfmt::ArchiveWriter writer;
    kabfmt::Entry &entry = writer.AddFile("f", "hello");
    if (damaged)
        entry.crc = *entry.crc ^ 1;
    return writer.Serialize();
}

std::string Processing(const std::string &archive) {
    return "QORKAB: processing archive " + archive + " (version 2.01)\n";
}

TEST(EmbeddingInterface, SuccessfulExtractionCollectsTheCommandsOutput) {
    ScratchDir dir;
    dir.Write("a.kab", OneFile());
    EXPECT_EQ(extractQORKABArchive((dir / "a.kab").c_str(), (dir / "out").c_str()), 0);
    ASSERT_NE(getQORKABOutput(), nullptr);
    EXPECT_EQ(std::string(getQORKABOutput()), Processing(dir / "a.kab") + "QORKAB: 1 file(s) extracted\n");
    EXPECT_EQ(dir.Read("out/f"), "hello");
    std::free(getQORKABOutput()); // the caller's to free
}

TEST(EmbeddingInterface, FailureGivesItsStatusAndEndsWithItsMessage) {
    ScratchDir dir;
    dir.Write("bad.kab", OneFile(true));
    EXPECT_EQ(extractQORKABArchive((dir / "bad.kab").c_str(), (dir / "out").c_str()), 12);
    const std::string expected = Processing(dir / "bad.kab") + "QORKAB: checksum error in " + (dir / "out/f") + "\n";
    EXPECT_EQ(std::string(getQORKABOutput()), expected);
    EXPECT_FALSE(dir.Exists("out/f"));
    std::free(getQORKABOutput());
}

TEST(EmbeddingInterface, EachCallCollectsOnlyItsOwnOutput) {
    ScratchDir dir;
    dir.Write("a.kab", OneFile());
    dir.Write("b.kab", OneFile());
    ASSERT_EQ(extractQORKABArchive((dir / "missing.kab").c_str(), (dir / "out").c_str()), 6);
    char *first = getQORKABOutput();
    const std::string firstText = first;
    EXPECT_EQ(extractQORKABArchive((dir.path() + "/a.kab " + dir.path() + "/b.kab").c_str(), (dir / "out2").c_str()), 0)
        << "the status of the call before is not carried over";
    const std::string second = getQORKABOutput();
    EXPECT_EQ(second, Processing(dir / "a.kab") + "QORKAB: 1 file(s) extracted\n" + Processing(dir / "b.kab") +
                          "QORKAB: 2 file(s) extracted\n");
    EXPECT_NE(getQORKABOutput(), first);
    EXPECT_EQ(std::string(first), firstText) << "the first text stays as it was";
    std::free(first);
    std::free(getQORKABOutput());
}

// Keeps what reaches it.
class RecordingLogMan : public CLogMan {
  public:
    void PrintString(const std::string &text) override { lines.push_back(text); }
    void PrintInfo(const CUserInfo &info) override { lines.push_back(info.GetInfoText()); }
    std::vector<std::string> lines;
};

TEST(EmbeddingInterface, TheCallersLogManagerIsPutBackUntouched) {
    ScratchDir dir;
    CProcessor *processor = CProcessor::GetTheProcessor();
    std::unique_ptr<CLogMan> before(processor->ReleaseLogMan());
    auto *own = new RecordingLogMan;
    processor->SetLogMan(own);
    extractQORKABArchive((dir / "missing.kab").c_str(), (dir / "out").c_str());
    EXPECT_EQ(processor->GetLogMan(), own);
    EXPECT_TRUE(own->lines.empty());
    std::free(getQORKABOutput());
    processor->GetLogMan()->PrintString("still usable");
    EXPECT_EQ(own->lines.size(), 1u);
    // Later tests print where they printed before this one.
    processor->SetLogMan(before.release());
}

TEST(EmbeddingInterface, CollectingLogManagerEndsEveryTextWithOneLineBreak) {
    CAPILogMan log;
    log.PrintString("a");
    log.PrintString(std::string("b\0c", 3));
    log.PrintString("");
    EXPECT_EQ(log.GetOutput(), std::string("a\nb\0c\n\n", 7));
}

// A C program built by the C compiler against the installed tree alone (its
// two C headers, its static libraries and qorkab.pc; see tests/CMakeLists.txt):
// the old-format reader extracts into its current directory, then the
// embedding call into its target; nothing goes to standard error, not even
// from the start of the code-page library that no main has started.
TEST(EmbeddingInterface, CProgramExtractsThroughTheHeaders) {
    QOR_TEST_NEEDS_COMMAND("pkg-config", "pkgconf");
    ScratchDir dir;
    dir.Write("a.kab", OneFile());
    dir.Write("old.kab", oldfixture::Build({oldfixture::File("o.txt", "old\n")}));
    dir.Write("cwd/.keep", "");
    const std::string command = "cd " + (dir / "cwd") + " && " + testsupport::TreePath(KAB_CAPI_PROBE) + " " +
                                (dir / "a.kab") + " " + (dir / "out") + " " + (dir / "old.kab") + " 2>" +
                                (dir / "stderr");
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[256];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        printed.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << "exit status 3: output before the first call";
    EXPECT_EQ(printed, "1 0\n0\n" + Processing(dir / "a.kab") + "QORKAB: 1 file(s) extracted\n");
    EXPECT_EQ(dir.Read("stderr"), "");
    EXPECT_EQ(dir.Read("out/f"), "hello");
    EXPECT_EQ(dir.Read("cwd/o.txt"), "old\n");
}

} // namespace

// The library's trace: "cstrace.trc" from the Ex entry points, the debug
// switch's step lines, the early-decompress check and the hex dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cs/cscheck.h"
#include "cs/cslib.h"
#include "cscorpus.h"
#include "support/run.h"
#include "support/scratch.h"

using cstest::Bytes;

namespace {

// Capture has to match a plain function pointer that carries no context, so the text it collects
// lives outside the fixture.
std::string captured;

int Capture(const char *format, ...) {
    char line[4096];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A line longer than the buffer is cut to 4095 characters here, while the returned count is
    // still the full formatted length.
    captured += line;
    return n;
}

// Sets the trace function and the debug switch for one test.
class TraceTo : public ::testing::Test {
  protected:
    void SetUp() override {
        captured.clear();
        pCsTrc = Capture;
    }
    // Both settings are global to the library; left as they are, they would make later tests trace
    // as well.
    void TearDown() override {
        g_cs_debug = 0;
        pCsTrc = nullptr;
    }
};

// Compresses and decompresses on fresh handles; the round trip's result.
bool RoundTrip(const Bytes &data, int option, int step) {
    int h = 0;
    if (CsRGetHandle(&h) != 0) {
        return false;
    }
    cstest::CompressResult r = cstest::CompressOnHandle(h, data, option, step, step);
    CsRCloseHandle(h);
    if (r.rc != CS_RC_END_OF_STREAM) {
        return false;
    }
    // The spare byte leaves room after the last expected one, so a decoder that produces too much
    // gives a longer result and fails the comparison.
    Bytes out(data.size() + 1);
    int read = 0;
    int written = 0;
    CsRGetHandle(&h);
    // The start gets only the 8 header bytes and no output space. The loop then goes on from the
    // count read with option 0, offering all the remaining input and output each time.
    int rc = CsRDecompress(h, r.stream.data(), CS_HEAD_SIZE, nullptr, 0, CS_OPT_NEW_STREAM, &read, &written);
    std::size_t pos = static_cast<std::size_t>(read);
    std::size_t produced = 0;
    while (rc >= 0 && rc != CS_RC_END_OF_STREAM) {
        rc = CsRDecompress(h, r.stream.data() + pos, static_cast<int>(r.stream.size() - pos), out.data() + produced,
                           static_cast<int>(out.size() - produced), 0, &read, &written);
        pos += static_cast<std::size_t>(read);
        produced += static_cast<std::size_t>(written);
        // A call that neither reads nor writes would be repeated with the same arguments forever,
        // so the loop gives up and the round trip counts as failed.
        if (read == 0 && written == 0 && rc != CS_RC_END_OF_STREAM) {
            break;
        }
    }
    CsRCloseHandle(h);
    out.resize(produced);
    return rc == CS_RC_END_OF_STREAM && out == data;
}

} // namespace

TEST(TraceFile, ShortDecompressionStartThroughExCreatesIt) {
    if (std::getenv("CS_TRACE_CHILD") != nullptr) {
        // The child: a fresh process, whose first trace opens the file in
        // its working directory.
        unsigned char in[7] = {};
        unsigned char out[16];
        int read = 0;
        int written = 0;
        int rc = _CsDecomprEx(in, 7, out, 16, CS_OPT_NEW_STREAM, &read, &written, "t.c", 7);
        std::exit(rc == CS_RC_BAD_INPUT_LENGTH ? 0 : 1);
    }
    testsupport::ScratchDir dir;
    char self[4096];
    // readlink does not terminate the path, so one byte of the buffer is held back for the zero
    // added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The variable sends the new process into the branch at the top, and the filter limits it to
    // this test. Its exit status carries the result back, and running it in dir puts the trace
    // file there.
    testsupport::RunResult r =
        testsupport::RunShell(dir.path(), std::string("CS_TRACE_CHILD=1 '") + self +
                                              "' --gtest_filter=TraceFile.ShortDecompressionStartThroughExCreatesIt");
    EXPECT_EQ(r.status, 0) << "-11 for 7 input bytes\n" << r.out;
    ASSERT_TRUE(dir.Exists("cstrace.trc"));
    EXPECT_EQ(dir.Read("cstrace.trc"), "\nERROR: CsRDecompress(init): inlen = 7\n");
}

TEST_F(TraceTo, DebugStepsTraceBothDriversAndChangeNoResult) {
    g_cs_debug = 1;
    const Bytes data = cstest::Text(30000);
    EXPECT_TRUE(RoundTrip(data, CS_OPT_ARCHIVE_BLOCK, 5000));
    EXPECT_TRUE(RoundTrip(data, 0x2B, 5000));
    // Most of these texts stop before the value, since handles, lengths and CRCs are not fixed by
    // the test.
    for (const char *line : {">>CsRCompress: handle = ", "    stream length = 30000\n",
                             "    new block:  length = ", "<<CsRCompress: end of stream: original CRC = ",
                             ">>CsRDecompress: handle = ", "<<CsRDecompress: end of stream: original CRC = "}) {
        EXPECT_NE(captured.find(line), std::string::npos) << line;
    }
}

TEST_F(TraceTo, EarlyDecompressCheckPassesGoodStreamsAndReleasesItsHandle) {
    g_cs_debug = 2;
    const Bytes data = cstest::Text(100000);
    // The LZC options lack the start bit, which CompressOnHandle adds. A step of 1 << 20 offers
    // all the data in one call, while 3000 spreads it over many.
    for (int option : {CS_OPT_ARCHIVE_BLOCK, 0x2B, CS_OPT_LZC, CS_OPT_LZC | CS_OPT_BLOCK_CRC}) {
        SCOPED_TRACE(option);
        for (int step : {1 << 20, 3000}) {
            EXPECT_TRUE(RoundTrip(data, option, step)) << step;
            EXPECT_EQ(decomprh, 0) << "released at the stream's end";
        }
    }
}

TEST_F(TraceTo, ApiTraceWritesOneLinePerExCall) {
    g_cs_debug = 16;
    const Bytes data = cstest::Text(1000);
    Bytes out(4096);
    int read = 0;
    int written = 0;
    ASSERT_EQ(_CsComprEx(1000, data.data(), 1000, out.data(), 4096, CS_OPT_ARCHIVE_BLOCK, &read, &written, "a.c", 12),
              CS_RC_END_OF_STREAM);
    ASSERT_EQ(_CsInitDecomprEx(out.data(), "b.c", 34), 0);
    // Comparing the whole text also shows that this switch brings no step lines with it. The
    // second line reports rc = 3 although the function itself returned 0.
    EXPECT_EQ(captured, "CS: a.c(12): CsCompr:  option = 35  rc = 1\nCS: b.c(34): CsInitDecompr:  rc = 3\n");
}

TEST_F(TraceTo, HexDumpPlacesBytesAtTheirStreamColumns) {
    const std::string text = "ABCDEFGHIJKLMNOPQRSTU\x01";
    // The 22 bytes end at stream position 25, so they begin at 25 - 22 = 3. With 20 columns a row,
    // the first row has three blanks and 17 bytes, A to Q; the other five follow at 20, and the
    // unprintable 0x01 is shown as a dot.
    TshowBuf(reinterpret_cast<const unsigned char *>(text.data()), 22, 25);
    EXPECT_EQ(captured, "         0 |       41 4243444546 4748494a4b 4c4d4e4f5051 |    ABCDEFGHIJKLMNOPQ\n"
                        "        20 | 52535455 01                                 | RSTU.\n");
}

// File helpers: round trips with every algorithm and buffer setting, their
// totals, their failures, and file comparison.
#include <gtest/gtest.h>

#include <string>

#include "cs/cslib.h"
#include "cscorpus.h"
#include "support/scratch.h"

using cstest::Bytes;

namespace {

// Built from the whole range and not from a C string, so zero bytes in the random data do not cut
// it short.
std::string AsString(const Bytes &b) { return {b.begin(), b.end()}; }

// The handle a search would hand out next.
int NextHandle() {
    int h = 0;
    // Taking and releasing at once only looks at the table. As a search takes the lowest free
    // slot, a helper that kept its handle would make the next call return a different number.
    CsRGetHandle(&h);
    CsRCloseHandle(h);
    return h;
}

} // namespace

TEST(FileHelpers, CompressedFilesDecompressToTheSameBytes) {
    testsupport::ScratchDir dir;
    // Text that compresses well is followed by random bytes that do not, so one file leads the
    // helpers through both kinds of data.
    const std::string data = AsString(cstest::Text(300000)) + AsString(cstest::RandomBytes(50000, 2));
    dir.Write("in", data);
    struct Case {
        const char *why;
        bool withParams;
        CsFileParams params;
    };
    const Case cases[] = {
        {"no record: LZC, 8096-byte buffers", false, {}},
        {"LZH as the archive writes it", true, {35, 65536, 65536, 0, 0, 0}},
        {"negative option means 35", true, {-1, 0, 0, 0, 0, 0}},
        {"framed LZH in small buffers", true, {0x2B, 51, 51, 0, 0, 0}},
        {"framed LZC", true, {9, 10000, 3000, 0, 0, 0}},
    };
    const int before = NextHandle();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The helpers write their totals into the record, so each case works on a copy. The same
        // copy then goes to the decompression, whose totals must replace the earlier ones: inBytes
        // changes from the size of "in" to the size of "z".
        CsFileParams p = c.params;
        CsFileParams *pp = c.withParams ? &p : nullptr;
        ASSERT_EQ(CsFileCompress((dir / "in").c_str(), (dir / "z").c_str(), pp), CS_RC_END_OF_STREAM);
        if (pp != nullptr) {
            EXPECT_EQ(p.inBytes, static_cast<int>(data.size()));
            EXPECT_EQ(p.outBytes, static_cast<int>(dir.Read("z").size()));
        }
        ASSERT_EQ(CsFileDecompress((dir / "z").c_str(), (dir / "out").c_str(), pp), CS_RC_END_OF_STREAM);
        if (pp != nullptr) {
            EXPECT_EQ(p.inBytes, static_cast<int>(dir.Read("z").size()));
            EXPECT_EQ(p.outBytes, static_cast<int>(data.size()));
        }
        EXPECT_EQ(CsVerifyFiles((dir / "in").c_str(), (dir / "out").c_str()), 0);
    }
    EXPECT_EQ(NextHandle(), before) << "every helper released its handle";
}

// Framed streams read in every input buffer size the helper takes: the
// reads end at every place of the framing.
TEST(FileHelpers, FramedStreamsDecompressWithEveryInputBufferSize) {
    testsupport::ScratchDir dir;
    dir.Write("in", AsString(cstest::Text(20000)) + AsString(cstest::RandomBytes(3000, 4)));
    // Both options contain the framing bit 8 and the start bit: 0x2B is 0x20 + 8 + 2 + 1, level 2
    // with LZH, and 9 is 8 + 1.
    for (const int option : {0x2B, 9}) {
        SCOPED_TRACE(option == 9 ? "LZC" : "LZH");
        CsFileParams p{option, 0, 0, 0, 0, 0};
        ASSERT_EQ(CsFileCompress((dir / "in").c_str(), (dir / "z").c_str(), &p), CS_RC_END_OF_STREAM);
        for (int size = 51; size <= 400; ++size) {
            // The record is rebuilt for each size because the previous call stored totals in it.
            // Only the input size changes; with the output fixed at 4096, a failure points to
            // where a read ended.
            p = CsFileParams{option, size, 4096, 0, 0, 0};
            ASSERT_EQ(CsFileDecompress((dir / "z").c_str(), (dir / "out").c_str(), &p), CS_RC_END_OF_STREAM)
                << "input buffer " << size;
            ASSERT_EQ(CsVerifyFiles((dir / "in").c_str(), (dir / "out").c_str()), 0) << "input buffer " << size;
        }
    }
}

TEST(FileHelpers, FailuresGiveTheirResultAndReleaseTheHandle) {
    testsupport::ScratchDir dir;
    dir.Write("empty", "");
    dir.Write("text", AsString(cstest::Text(20000)));
    // At 19 bytes this is longer than the 8-byte header, so it is refused for its content and not
    // for being too short.
    dir.Write("junk", "not a stream at all");
    ASSERT_EQ(CsFileCompress((dir / "text").c_str(), (dir / "z").c_str(), nullptr), CS_RC_END_OF_STREAM);
    const std::string z = dir.Read("z");
    // Half of the stream still has its whole header, so decompression starts normally and fails
    // only when the file runs out before the end of the stream.
    dir.Write("short", z.substr(0, z.size() / 2));
    const std::string missing = dir / "missing";
    const std::string noDir = dir / "no/such/dir/out";
    const int before = NextHandle();
    struct Case {
        const char *why;
        bool compress;
        std::string in;
        std::string out;
        int rc;
    };
    // Each case has a single cause: the uncreatable output is paired with a good input, and the
    // missing inputs with an output that can be created.
    const Case cases[] = {
        {"empty input", true, dir / "empty", dir / "o", CS_RC_FILE_EMPTY},
        {"missing input", true, missing, dir / "o", CS_RC_FILE_IN},
        {"output not creatable", true, dir / "text", noDir, CS_RC_FILE_OUT},
        {"not a stream", false, dir / "junk", dir / "o", CS_RC_FILE_HEADER},
        {"stream cut short", false, dir / "short", dir / "o", CS_RC_EXPECT_INPUT},
        {"missing stream", false, missing, dir / "o", CS_RC_FILE_IN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        int rc = c.compress ? CsFileCompress(c.in.c_str(), c.out.c_str(), nullptr)
                            : CsFileDecompress(c.in.c_str(), c.out.c_str(), nullptr);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(NextHandle(), before) << "no handle stays taken";
    }
}

TEST(FileHelpers, VerifyComparesEveryByteAndTheLength) {
    testsupport::ScratchDir dir;
    dir.Write("a", "same bytes");
    dir.Write("b", "same bytes");
    dir.Write("c", "same bytez");
    dir.Write("d", "same bytes and more");
    dir.Write("e", "");
    struct Case {
        const char *first;
        const char *second;
        int rc;
    };
    // "a" is a prefix of "d", and both orders are tried so that neither file may end early
    // unnoticed; "c" differs from "a" in its last byte only. A missing second file gives
    // CS_RC_FILE_OUT although it is only read here.
    for (Case c : {Case{"a", "b", 0}, Case{"a", "c", CS_RC_FILES_DIFFER}, Case{"a", "d", CS_RC_FILES_DIFFER},
                   Case{"d", "a", CS_RC_FILES_DIFFER}, Case{"e", "e", 0}, Case{"x", "a", CS_RC_FILE_IN},
                   Case{"a", "x", CS_RC_FILE_OUT}}) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        EXPECT_EQ(CsVerifyFiles((dir / c.first).c_str(), (dir / c.second).c_str()), c.rc);
    }
}

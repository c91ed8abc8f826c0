// LZC streams: gzip and compress (ncompress) as oracles in both directions,
// call splits, the argument checks, the decoder's refusals and its stop at
// the header's length.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cs/cslib.h"
#include "cscorpus.h"
#include "support/needs.h"
#include "support/scratch.h"

using cstest::Bytes;

namespace {

// Checks LZC compression and decompression through the CsR calls, against gzip and compress as
// well as against hand-packed code streams. The fixture opens one handle per test; its compress
// helper and the decode loop both run on that handle, so each stream must start with the
// new-stream option, which drops the state of the one before. The decode loop feeds a stream in
// chosen steps and collects output, result and bytes taken. Sample data is picked to reach all
// code widths and table clears, while the 9-bit packer makes short streams whose exact codes are
// known.
constexpr int LZC_PREFIX = 5; // length and algorithm byte before the .Z layout

struct Decoded {
    // Result of the last call made; a negative value is a refusal, and data then holds what
    // earlier calls delivered.
    int rc = 0;
    Bytes data;
    int read = 0; // input bytes taken over all calls
};

// Decodes a stream on a handle, offering at most inStep input and outStep
// output bytes per call (the first call the header and up to inStep more).
Decoded DecodeOnHandle(int handle, const Bytes &stream, int inStep, int outStep) {
    Decoded d;
    Bytes out(static_cast<std::size_t>(outStep));
    const int total = static_cast<int>(stream.size());
    int option = CS_OPT_NEW_STREAM;
    // The cap turns a decoder that makes no progress into a failed test instead of a hang. It must
    // stay above the calls needed for 1-byte steps over 3 MiB of output, which is more than three
    // million.
    for (int calls = 0; calls < 10000000; ++calls) {
        // The first call must carry the complete 8-byte header, so inStep counts on top of it: a
        // step of 1 offers 9 bytes first, then 1 at a time.
        int inLen = std::min(total - d.read, option != 0 ? CS_HEAD_SIZE + inStep : inStep);
        int read = -1;
        int written = -1;
        d.rc = CsRDecompress(handle, stream.data() + d.read, inLen, out.data(), outStep, option, &read, &written);
        // Later calls continue the same stream; passing the option again would restart it.
        option = 0;
        // Leaves before the counts are used, so a refused call adds nothing to read or data.
        if (d.rc < 0) {
            return d;
        }
        d.read += read;
        d.data.insert(d.data.end(), out.begin(), out.begin() + written);
        // Wanting input when all of it is taken means the stream is cut short, and another call
        // could not help. With input left, or with the output full, the loop goes on.
        if (d.rc == CS_RC_END_OF_STREAM || (d.rc == CS_RC_NEED_INPUT && d.read == total)) {
            return d;
        }
    }
    return d;
}

class Lzc : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so tests can use the handle unchecked.
    void SetUp() override { ASSERT_EQ(CsRGetHandle(&handle), 0); }
    void TearDown() override { CsRCloseHandle(handle); }

    // The default steps are larger than any sample's input and give the reference stream. A failed
    // compression is reported by EXPECT, because ASSERT cannot be used in a function that returns
    // a value; the caller still gets the bytes made so far.
    Bytes Compress(const Bytes &data, int inStep = 1 << 30, int outStep = 1 << 20) {
        cstest::CompressResult r = cstest::CompressOnHandle(handle, data, CS_OPT_LZC, inStep, outStep);
        EXPECT_EQ(r.rc, CS_RC_END_OF_STREAM);
        return r.stream;
    }

    int handle = 0;
};

// A file that cannot be opened reads as empty, which then fails the comparison with the non-empty
// samples.
Bytes ReadFile(const std::string &path) {
    Bytes b;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        // An int, so that the byte 0xFF stays distinct from EOF.
        int c;
        while ((c = std::getc(f)) != EOF) {
            b.push_back(static_cast<unsigned char>(c));
        }
        std::fclose(f);
    }
    return b;
}

// The asserts return from this helper alone; the calling test is marked failed but keeps running.
void WriteFile(const std::string &path, const unsigned char *p, std::size_t n) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(p, 1, n, f), n);
    std::fclose(f);
}

// Runs a shell command in the scratch directory; its exit status.
int Shell(const testsupport::ScratchDir &dir, const std::string &command) {
    // The result of std::system is in the platform's own encoding, so callers compare it with 0
    // and nothing else. The quotes keep a directory path with spaces in one piece.
    return std::system(("cd '" + dir.path() + "' && " + command).c_str());
}

// Text, then random bytes (the ratio drops: the table is cleared), then
// text again: every code width, full tables and clears.
Bytes TextRandomText() {
    Bytes b = cstest::Text(1 << 20);
    Bytes r = cstest::RandomBytes(1 << 20, 9);
    b.insert(b.end(), r.begin(), r.end());
    Bytes t = cstest::Text(1 << 20);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

struct Sample {
    const char *name;
    Bytes data;
};

// Built on the first call and kept, so the 3 MiB sample is generated once.
const std::vector<Sample> &Samples() {
    static const std::vector<Sample> samples = {
        {"one byte", {'x'}},
        {"two bytes", {'a', 'a'}},
        {"zeros", Bytes(70000, 0)},
        {"text 100k", cstest::Text(100000)},
        {"random 300k", cstest::RandomBytes(300000, 3)},
        {"text, random, text 3M", TextRandomText()},
    };
    return samples;
}

constexpr int PAD_GROUP = -1; // in a code list: the rest of the group is padding

// A stream of 9-bit codes after a header for `length` bytes; PAD_GROUP
// pads to the next 9-byte group, as a clear code does.
Bytes NineBitStream(int length, const std::vector<int> &codes, unsigned char flags = 0x8D) {
    Bytes s(CS_HEAD_SIZE);
    CsRSetHead(s.data(), length, 0x11, flags);
    // Codes are packed lowest bit first. For {'a', 257} the accumulator gives 0x61 and keeps one
    // zero bit; 257 shifted by 1 is 0x202, which gives 0x02 and leaves two bits, flushed at the
    // end as another 0x02.
    unsigned long acc = 0;
    int bits = 0;
    for (int code : codes) {
        if (code == PAD_GROUP) {
            if (bits > 0) {
                s.push_back(static_cast<unsigned char>(acc));
            }
            acc = 0;
            bits = 0;
            // Eight 9-bit codes fill nine bytes, and the group is counted from the end of the
            // header. After {'a', 256} three bytes are written, so six zero bytes follow. A group
            // that is already full gets no padding.
            while ((s.size() - CS_HEAD_SIZE) % 9 != 0) {
                s.push_back(0);
            }
            continue;
        }
        acc |= static_cast<unsigned long>(code) << bits;
        bits += 9;
        while (bits >= 8) {
            s.push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) {
        s.push_back(static_cast<unsigned char>(acc));
    }
    return s;
}

} // namespace

TEST_F(Lzc, OurStreamsAreClassicCompressStreamsBehindFiveBytes) {
    QOR_TEST_NEEDS_COMMAND("compress", "ncompress");
    testsupport::ScratchDir dir;
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name);
        Bytes stream = Compress(s.data);
        ASSERT_GT(stream.size(), static_cast<std::size_t>(CS_HEAD_SIZE));
        EXPECT_EQ(CsRGetLen(stream.data()), static_cast<int>(s.data.size()));
        EXPECT_EQ(stream[4], 0x11);
        EXPECT_EQ(stream[7], 0x8D);
        WriteFile(dir / "s.Z", stream.data() + LZC_PREFIX, stream.size() - LZC_PREFIX);
        ASSERT_EQ(Shell(dir, "gzip -dc < s.Z > g.out && compress -dc < s.Z > c.out"), 0);
        EXPECT_TRUE(ReadFile(dir / "g.out") == s.data) << "gzip";
        EXPECT_TRUE(ReadFile(dir / "c.out") == s.data) << "compress";
        // The output step of 4 MiB exceeds the largest sample, so output space does not split the
        // decoding.
        Decoded d = DecodeOnHandle(handle, stream, 1 << 30, 1 << 22);
        EXPECT_EQ(d.rc, CS_RC_END_OF_STREAM);
        EXPECT_TRUE(d.data == s.data);
    }
}

TEST_F(Lzc, OneByteIsHeaderOneCodeAndItsFlush) {
    const Bytes stream = Compress({'A'});
    // 'A' is 0x41 in 9 bits: the low eight make the byte 0x41, and the ninth, a zero, is flushed
    // as the closing 0.
    const Bytes expected = {1, 0, 0, 0, 0x11, 0x1F, 0x9D, 0x8D, 'A', 0};
    EXPECT_EQ(stream, expected);
}

TEST_F(Lzc, EveryCallSplitWritesTheSameBytesAndDecodes) {
    const Bytes data = TextRandomText();
    const Bytes whole = Compress(data);
    struct Split {
        int inStep;
        int outStep;
    };
    // Steps of 1 stop the coder at each byte boundary, 7 and 3 drift against the 9-bit and wider
    // codes, and the large pairs cross whole buffers. Equal bytes show that the pauses leave no
    // trace in the stream.
    for (Split sp : {Split{1, 1}, Split{7, 3}, Split{4096, 13}, Split{65536, 100000}}) {
        SCOPED_TRACE(testing::Message() << "in " << sp.inStep << " out " << sp.outStep);
        Bytes part = Compress(data, sp.inStep, sp.outStep);
        EXPECT_TRUE(part == whole);
        Decoded d = DecodeOnHandle(handle, whole, sp.inStep, sp.outStep);
        EXPECT_EQ(d.rc, CS_RC_END_OF_STREAM);
        EXPECT_TRUE(d.data == data);
    }
}

TEST_F(Lzc, CompressStreamsDecodeUpToFourteenBitsAndWiderAreRefused) {
    QOR_TEST_NEEDS_COMMAND("compress", "ncompress");
    testsupport::ScratchDir dir;
    const Bytes data = TextRandomText();
    WriteFile(dir / "in", data.data(), data.size());
    struct Case {
        int bits;
        int rc;
    };
    // The number is the widest code compress may use, which it records in the flag byte. Up to 14
    // the stream must decode to its end; 15 and 16 must be refused.
    for (Case c : {Case{10, 1}, Case{12, 1}, Case{13, 1}, Case{14, 1}, Case{15, -51}, Case{16, -51}}) {
        SCOPED_TRACE(c.bits);
        ASSERT_EQ(Shell(dir, "compress -c -b " + std::to_string(c.bits) + " < in > in.Z"), 0);
        Bytes z = ReadFile(dir / "in.Z");
        Bytes stream(CS_HEAD_SIZE);
        CsRSetHead(stream.data(), static_cast<int>(data.size()), 0x11, 0);
        // Keeps the length and the algorithm byte alone; the .Z file brings its own 1F 9D and
        // flags, so the flags of 0 given above are cut off.
        stream.resize(LZC_PREFIX);
        stream.insert(stream.end(), z.begin(), z.end());
        Decoded d = DecodeOnHandle(handle, stream, 100000, 65536);
        EXPECT_EQ(d.rc, c.rc);
        if (c.rc == CS_RC_END_OF_STREAM) {
            EXPECT_TRUE(d.data == data);
            // The last code ends in the last byte, so a complete stream leaves no input behind.
            EXPECT_EQ(d.read, static_cast<int>(stream.size()));
        }
    }
}

TEST_F(Lzc, DecodingStopsAtTheLengthAndLeavesTrailingBytesUnread) {
    const Bytes data = cstest::Text(50000);
    Bytes stream = Compress(data);
    const int size = static_cast<int>(stream.size());
    const Bytes junk = {'t', 'r', 'a', 'i', 'l', 'i', 'n', 'g'};
    stream.insert(stream.end(), junk.begin(), junk.end());
    // The spare 100 bytes make sure that the header's length ends the decoding and not a full
    // output buffer.
    Bytes out(data.size() + 100);
    int read = -1;
    int written = -1;
    EXPECT_EQ(CsRDecompress(handle, stream.data(), static_cast<int>(stream.size()), out.data(),
                            static_cast<int>(out.size()), CS_OPT_NEW_STREAM, &read, &written),
              CS_RC_END_OF_STREAM);
    EXPECT_EQ(read, size);
    EXPECT_EQ(written, static_cast<int>(data.size()));
    // Offers the eight junk bytes to the finished stream: the end is reported again and they stay
    // unread.
    EXPECT_EQ(CsRDecompress(handle, stream.data() + read, 8, out.data(), 100, 0, &read, &written), CS_RC_END_OF_STREAM)
        << "a call after the end reads nothing";
    EXPECT_EQ(read, 0);
}

TEST_F(Lzc, DecoderRefusesBrokenStreamsAndStaysRefused) {
    Bytes badMagic = NineBitStream(1, {'a'});
    badMagic[6] = 0x9E;
    Bytes highLength = NineBitStream(1, {'a'});
    // Byte 3 is the top byte of the little-endian length, so 0x80 sets bit 31 and the length would
    // be negative as an int.
    highLength[3] = 0x80;
    struct Case {
        const char *why;
        Bytes stream;
        int rc;
    };
    // Each length is larger than the output made before the bad code; otherwise the decoder would
    // stop at the length without looking at it. Code 256 is the clear code, so after 'a' the next
    // free code is 257 and 258 lies beyond it. Right after a clear the table is empty, so 257 is
    // wrong there too.
    const Case cases[] = {
        {"magic", badMagic, CS_RC_BAD_HEADER},
        {"length with bit 31", highLength, CS_RC_BAD_HEADER},
        {"15-bit codes", NineBitStream(1, {'a'}, 0x8F), CS_RC_BAD_CODE_WIDTH},
        {"first code no byte", NineBitStream(2, {300, 'a'}), CS_RC_CORRUPT_CODES},
        {"code beyond the next free one", NineBitStream(4, {'a', 258}), CS_RC_CORRUPT_CODES},
        {"after a clear, a code beyond", NineBitStream(4, {'a', 256, PAD_GROUP, 257}), CS_RC_CORRUPT_CODES},
        {"8-bit codes", NineBitStream(1, {'a'}, 0x88), CS_RC_BAD_CODE_WIDTH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Bytes out(64);
        int read = -1;
        int written = -1;
        // The header goes in alone, which separates faults seen in the header from faults in the
        // codes. A case refused here has no second step.
        int rc =
            CsRDecompress(handle, c.stream.data(), CS_HEAD_SIZE, out.data(), 64, CS_OPT_NEW_STREAM, &read, &written);
        if (rc < 0) {
            EXPECT_EQ(rc, c.rc) << "refused with the header";
            continue;
        }
        const int rest = static_cast<int>(c.stream.size()) - CS_HEAD_SIZE;
        EXPECT_EQ(CsRDecompress(handle, c.stream.data() + CS_HEAD_SIZE, rest, out.data(), 64, 0, &read, &written),
                  c.rc);
        // The same input again must give the same error, so the failure is kept with the handle
        // and not recomputed from the bytes.
        EXPECT_EQ(CsRDecompress(handle, c.stream.data() + CS_HEAD_SIZE, rest, out.data(), 64, 0, &read, &written), c.rc)
            << "a broken stream cannot continue";
    }
    struct Good {
        const char *why;
        Bytes stream;
        Bytes data;
    };
    // Code 257 directly after 'a' names the entry still being made: the previous string "a" plus
    // its own first byte, "aa". Together that gives three bytes. In the second stream 'b' is read
    // from the next 9-byte group, past the padding.
    const Good good[] = {
        {"the code being made: the previous string and its first byte", NineBitStream(3, {'a', 257}), {'a', 'a', 'a'}},
        {"after a clear a new 9-bit group", NineBitStream(2, {'a', 256, PAD_GROUP, 'b'}), {'a', 'b'}},
    };
    for (const Good &g : good) {
        SCOPED_TRACE(g.why);
        Decoded d = DecodeOnHandle(handle, g.stream, 100, 100);
        EXPECT_EQ(d.rc, CS_RC_END_OF_STREAM);
        EXPECT_EQ(d.data, g.data);
    }
}

TEST_F(Lzc, ArgumentChecks) {
    Bytes buf(64, 0);
    Bytes in(16, 'x');
    int read = -1;
    int written = -1;
    // One row shape serves both directions; streamLen is passed to the compressor and ignored in
    // the decompress loop.
    struct Case {
        const char *why;
        int streamLen;
        const unsigned char *in;
        int inLen;
        unsigned char *out;
        int outLen;
        int rc;
    };
    const Case compress[] = {
        {"negative input length", 16, in.data(), -1, buf.data(), 64, CS_RC_BAD_INPUT_LENGTH},
        {"negative output length", 16, in.data(), 16, buf.data(), -1, CS_RC_OUTPUT_TOO_SMALL},
        {"no output buffer", 16, in.data(), 16, nullptr, 64, CS_RC_NO_BUFFER},
        {"same buffer", 16, buf.data(), 16, buf.data(), 64, CS_RC_SAME_BUFFER},
        {"output below 8 at the start", 16, in.data(), 16, buf.data(), 7, CS_RC_OUTPUT_TOO_SMALL},
        {"empty stream", 0, in.data(), 0, buf.data(), 64, CS_RC_BAD_STREAM_LENGTH},
    };
    for (const Case &c : compress) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CsRCompress(handle, c.streamLen, c.in, c.inLen, c.out, c.outLen, CS_OPT_NEW_STREAM | CS_OPT_LZC,
                              &read, &written),
                  c.rc);
        // Both counts were preset to -1, so a refused call must have written the zeros itself.
        EXPECT_EQ(read, 0);
        EXPECT_EQ(written, 0);
    }
    // A null input is accepted at the start when its length is 0: the call writes the 8-byte
    // header and asks for data. The continuation below makes the same call without the new-stream
    // option and is refused.
    ASSERT_EQ(CsRCompress(handle, 16, nullptr, 0, buf.data(), 64, CS_OPT_NEW_STREAM | CS_OPT_LZC, &read, &written),
              CS_RC_NEED_INPUT);
    EXPECT_EQ(written, CS_HEAD_SIZE);
    EXPECT_EQ(CsRCompress(handle, 16, nullptr, 0, buf.data(), 64, CS_OPT_LZC, &read, &written), CS_RC_NO_BUFFER)
        << "a continuation needs an input buffer";

    const Bytes stream = NineBitStream(1, {'a'});
    const Case decompress[] = {
        {"negative input length", 0, stream.data(), -1, buf.data(), 64, CS_RC_BAD_INPUT_LENGTH},
        {"no input buffer", 0, nullptr, 8, buf.data(), 64, CS_RC_NO_BUFFER},
        {"same buffer", 0, buf.data(), 8, buf.data(), 64, CS_RC_SAME_BUFFER},
        {"seven header bytes", 0, stream.data(), 7, buf.data(), 64, CS_RC_BAD_INPUT_LENGTH},
    };
    for (const Case &c : decompress) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CsRDecompress(handle, c.in, c.inLen, c.out, c.outLen, CS_OPT_NEW_STREAM, &read, &written), c.rc);
    }
    // A start that offers the bare header needs no output buffer: the header is taken and the call
    // reports that it wants room.
    ASSERT_EQ(CsRDecompress(handle, stream.data(), 8, nullptr, 0, CS_OPT_NEW_STREAM, &read, &written),
              CS_RC_OUTPUT_FULL);
    EXPECT_EQ(read, CS_HEAD_SIZE);
    // Output length 0 is refused here but does not break the stream, since the next call passes
    // the same two bytes with room and reaches the end.
    EXPECT_EQ(CsRDecompress(handle, stream.data() + 8, 2, buf.data(), 0, 0, &read, &written), CS_RC_OUTPUT_TOO_SMALL);
    EXPECT_EQ(CsRDecompress(handle, stream.data() + 8, 2, buf.data(), 64, 0, &read, &written), CS_RC_END_OF_STREAM);
    EXPECT_EQ(buf[0], 'a');
}

// LZH decoder through the decompression driver: streams of our compressor
// and of zlib decode exactly however the calls are split; hand-made streams
// give their exact result.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>

#include "cs/cslib.h"
#include "cscorpus.h"

using cstest::Bytes;

namespace {

// Drives the LZH decoder with three kinds of stream: those of the library's own compressor, raw
// deflate from zlib shifted behind the 8-byte header, and blocks written bit by bit. One loop
// feeds a stream to a handle in chosen input and output steps and records result, output and
// counts; the fixture runs it with several splits and expects equal results. The bit writer and
// the block helpers must be called in stream order: block header, code lengths, symbols, then the
// final assembly with the length. Broken streams are expected to give one exact error code each.
constexpr int BIG = 1 << 22;
constexpr int WINDOW = 16384;
// A negative value tells zlib to write neither header nor checksum; 14 bits give 2^14 = 16384
// bytes of history, the same as WINDOW, so zlib's distances stay within what the decoder accepts.
constexpr int ZLIB_WINDOW_BITS = -14; // raw deflate, 16 KiB history
constexpr int ZLIB_MEM_LEVEL = 8;

// The length is stored lowest byte first: 300000 is 0x493E0 and gives E0 93 04 00.
Bytes Header(std::uint32_t len) {
    Bytes h(CS_HEAD_SIZE);
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<unsigned char>(len >> (8 * i));
    }
    h[4] = 0x12;
    h[5] = 0x1F;
    h[6] = 0x9D;
    h[7] = 2;
    return h;
}

// Raw deflate from zlib behind the header and two zero prefix bits, with
// the 0x00 byte that ends every stream.
Bytes ZlibStream(const Bytes &data, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, ZLIB_WINDOW_BITS, ZLIB_MEM_LEVEL, strategy), Z_OK);
    // deflateBound is large enough for the whole result, which is why a single deflate call with
    // Z_FINISH can reach Z_STREAM_END.
    Bytes raw(deflateBound(&z, data.size()));
    // zlib's next_in is not a const pointer by default, but deflate does not write through it.
    z.next_in = const_cast<unsigned char *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    raw.resize(z.total_out);
    deflateEnd(&z);
    Bytes s = Header(static_cast<std::uint32_t>(data.size()));
    unsigned carry = 0; // every deflate bit moves two places up
    for (unsigned char b : raw) {
        // Deflate fills bytes from the lowest bit, so two bits in front push each byte up by two
        // and its top two bits move into the next one. For 4B 04: 4B gives 2C with carry 1, then
        // 04 gives 11.
        s.push_back(static_cast<unsigned char>((b << 2) | carry));
        carry = b >> 6;
    }
    // A zero carry needs no byte of its own, because the closing 0x00 supplies the same zero bits.
    if (carry != 0) {
        s.push_back(static_cast<unsigned char>(carry));
    }
    s.push_back(0);
    return s;
}

struct LzhDecoded {
    int rc = 0;
    Bytes out;
    std::size_t read = 0;     // input consumed in all
    // Kept per call so that a test can check how full each output was.
    std::vector<int> written; // per call
};

// Decodes on a handle offering at most inStep input and outStep output
// bytes per call (the first call gets at least the header), until a result
// other than 2, or 3 with input left.
LzhDecoded LzhDecodeOnHandle(int handle, const Bytes &stream, int inStep, int outStep) {
    LzhDecoded d;
    Bytes out(static_cast<std::size_t>(outStep));
    int option = CS_OPT_NEW_STREAM;
    for (;;) {
        const int left = static_cast<int>(stream.size() - d.read);
        // The first call needs the complete header, so a step of 1 is raised to 8 there. A stream
        // shorter than that is offered as it is, which the 7-byte row of the broken streams
        // depends on.
        const int inLen = std::min(left, option != 0 ? std::max(inStep, CS_HEAD_SIZE) : inStep);
        int read = -1;
        int written = -1;
        d.rc = CsRDecompress(handle, stream.data() + d.read, inLen, out.data(), outStep, option, &read, &written);
        option = 0;
        // The counts are used whatever the result is, so this loop depends on the call setting
        // both of them on errors too.
        d.read += static_cast<std::size_t>(read);
        d.out.insert(d.out.end(), out.begin(), out.begin() + written);
        d.written.push_back(written);
        // A full output means more to deliver even when no input is left, so the next call may
        // offer zero bytes. A wish for input counts as unfinished just while some remains;
        // otherwise the stream is cut short and that result is returned.
        bool more = d.rc == CS_RC_OUTPUT_FULL || (d.rc == CS_RC_NEED_INPUT && d.read < stream.size());
        if (!more) {
            return d;
        }
    }
}

class DecodeHandle : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CsRGetHandle(&handle), 0); }
    void TearDown() override { CsRCloseHandle(handle); }

    // Decodes in one call, byte of input by byte, and byte of output by byte.
    void ExpectDecodesEveryWay(const Bytes &stream, const Bytes &data, const std::string &what) {
        const struct {
            int inStep;
            int outStep;
            const char *name;
        } splits[] = {{BIG, BIG, "one call"}, {1, BIG, "1-byte input"}, {BIG, 1, "1-byte output"}};
        for (const auto &split : splits) {
            LzhDecoded d = LzhDecodeOnHandle(handle, stream, split.inStep, split.outStep);
            EXPECT_EQ(d.rc, CS_RC_END_OF_STREAM) << what << ", " << split.name;
            EXPECT_TRUE(d.out == data) << what << ", " << split.name;
            // Given byte by byte, the closing 0x00 may never be needed.
            std::size_t unread = split.inStep == 1 ? stream.size() - d.read : 0;
            EXPECT_EQ(d.read + unread, stream.size()) << what << ", " << split.name;
            EXPECT_LE(unread, 1u) << what << ", " << split.name;
        }
    }

    int handle = 0;
};

// ------------------------------------------------------------ good streams

TEST_F(DecodeHandle, OurStreamsEveryLevelInOneCall) {
    // Compression gets a handle of its own, so the decoder's state comes from the streams alone.
    int compr = 0;
    ASSERT_EQ(CsRGetHandle(&compr), 0);
    for (const auto &entry : cstest::Corpus()) {
        for (int level = 1; level <= 9; ++level) {
            // The level goes into the option word as a shifted field next to the algorithm flag.
            auto c = cstest::CompressOnHandle(compr, entry.data, CS_OPT_LZH | (level << CS_OPT_LEVEL_SHIFT), BIG, BIG);
            ASSERT_EQ(c.rc, CS_RC_END_OF_STREAM) << entry.name;
            LzhDecoded d = LzhDecodeOnHandle(handle, c.stream, BIG, BIG);
            EXPECT_EQ(d.rc, CS_RC_END_OF_STREAM) << entry.name << " level " << level;
            EXPECT_TRUE(d.out == entry.data) << entry.name << " level " << level;
        }
    }
    CsRCloseHandle(compr);
}

TEST_F(DecodeHandle, OurStreamsInByteSizedCalls) {
    int compr = 0;
    ASSERT_EQ(CsRGetHandle(&compr), 0);
    for (const auto &entry : cstest::Corpus()) {
        // Two levels instead of nine, because each stream is decoded three times and two of the
        // runs go byte by byte.
        for (int level : {2, 9}) {
            auto c = cstest::CompressOnHandle(compr, entry.data, CS_OPT_LZH | (level << CS_OPT_LEVEL_SHIFT), BIG, BIG);
            ASSERT_EQ(c.rc, CS_RC_END_OF_STREAM) << entry.name;
            ExpectDecodesEveryWay(c.stream, entry.data, entry.name + " level " + std::to_string(level));
        }
    }
    CsRCloseHandle(compr);
}

// Bytes of a structured binary: little-endian records with slowly growing
// fields, the kind of data that compresses without stored blocks.
Bytes Records(std::size_t n) {
    Bytes b;
    for (std::uint32_t i = 0; b.size() < n; ++i) {
        // Record 100 is {100, 42, 0x1003, 103}: 300 / 7 is 42, 100 % 97 is 3, and 100 ^ 3 is 103.
        // Neighbouring records differ in few bytes, which gives many matches.
        std::uint32_t rec[4] = {i, i * 3 / 7, 0x1000 + (i % 97), i ^ (i >> 5)};
        const auto *p = reinterpret_cast<const unsigned char *>(rec);
        b.insert(b.end(), p, p + sizeof rec);
    }
    // Records are 16 bytes, so the last one is cut when n is not a multiple of that.
    b.resize(n);
    return b;
}

TEST_F(DecodeHandle, ZlibStreamsEverySplit) {
    const struct {
        const char *name;
        Bytes data;
    } inputs[] = {
        {"text", cstest::Text(300000)},
        {"records", Records(200000)},
        {"zeros", Bytes(70000, 0)},
        {"runs", cstest::Runs258(100)},
        {"window", cstest::Text(WINDOW)},
        {"one byte", {'q'}},
        {"empty", {}},
    };
    // Z_FIXED forces blocks with the fixed codes, Z_RLE limits matches to distance 1, and the
    // others let zlib choose per block. The seven inputs compress well or are tiny, since a stored
    // block would be refused by the decoder.
    const struct {
        int level;
        int strategy;
    } settings[] = {{1, Z_DEFAULT_STRATEGY}, {4, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {6, Z_RLE},
                    {6, Z_FILTERED}};
    for (const auto &in : inputs) {
        for (const auto &s : settings) {
            ExpectDecodesEveryWay(ZlibStream(in.data, s.level, s.strategy), in.data,
                                  std::string(in.name) + " level " + std::to_string(s.level) + " strategy " +
                                      std::to_string(s.strategy));
        }
    }
}

// ------------------------------------------------------ hand-made streams

class BitWriter {
  public:
    // Every stream here starts with the prefix: a count of 0 in 2 bits.
    BitWriter() { Put(0, 2); }

    // For plain numbers, such as counts and extra bits: the lowest bit goes first, the opposite of
    // PutCode.
    void Put(unsigned value, int n) {
        for (int i = 0; i < n; ++i) {
            PutBit((value >> i) & 1);
        }
    }
    // A Huffman code: its first bit is the highest.
    void PutCode(unsigned code, int len) {
        for (int i = len - 1; i >= 0; --i) {
            PutBit((code >> i) & 1);
        }
    }
    // Counts the two prefix bits as well, so its value modulo 8 is the true position in the
    // stream's current byte.
    std::size_t Bits() const { return m_bits; }
    // Header for a stream of len bytes, the bits, and the closing 0x00.
    Bytes Stream(std::uint32_t len, bool closingZero = true) const {
        Bytes s = Header(len);
        s.insert(s.end(), m_bytes.begin(), m_bytes.end());
        if (closingZero) {
            s.push_back(0);
        }
        return s;
    }

  private:
    void PutBit(unsigned bit) {
        // A new zero byte starts at each multiple of 8, and bits fill it from the lowest place.
        // After the prefix, the header of a final fixed block sets bits 2 and 3, so the first byte
        // is 0x0C.
        if (m_bits % 8 == 0) {
            m_bytes.push_back(0);
        }
        m_bytes.back() |= static_cast<unsigned char>(bit << (m_bits % 8));
        ++m_bits;
    }
    Bytes m_bytes;
    std::size_t m_bits = 0;
};

using Lengths = std::vector<int>;

// Gives each symbol its code from the lengths alone, as deflate does: shorter codes first, equal
// lengths in symbol order. With lengths 'a' 1, 256 2, 'b' 3 and 'c' 3, the first codes per length
// are 0, 2 and 6, so the codes are 0, 10, 110 and 111. Lengths must lie between 0 and 16.
std::vector<unsigned> CanonicalCodes(const Lengths &lens) {
    int count[17] = {};
    for (int len : lens) {
        ++count[len];
    }
    // Unused symbols have length 0 and must not take up code space; counting them would shift all
    // codes.
    count[0] = 0;
    unsigned next[17] = {};
    for (int len = 1; len <= 16; ++len) {
        next[len] = (next[len - 1] + count[len - 1]) << 1;
    }
    std::vector<unsigned> codes(lens.size());
    for (std::size_t s = 0; s < lens.size(); ++s) {
        if (lens[s] != 0) {
            codes[s] = next[lens[s]]++;
        }
    }
    return codes;
}

// Works the codes out again for each symbol, which is slow but keeps no state. The symbol must
// have a non-zero length, or no bit is written.
void PutSymbol(BitWriter &w, const Lengths &lens, int sym) {
    w.PutCode(CanonicalCodes(lens)[static_cast<std::size_t>(sym)], lens[static_cast<std::size_t>(sym)]);
}

constexpr int BLOCK_FIXED = 1;
constexpr int BLOCK_DYNAMIC = 2;

void PutBlockHeader(BitWriter &w, bool final, int type) {
    w.Put(final ? 1 : 0, 1);
    w.Put(static_cast<unsigned>(type), 2);
}

Lengths FixedLitLens() {
    Lengths l(288);
    for (int s = 0; s < 288; ++s) {
        // The table includes 286 and 287: they take part in the code, so they can be written, but
        // they stand for no length.
        l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    return l;
}

// RFC 1951 length and distance codes, to write any match.
constexpr int LEN_BASE[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int LEN_EXTRA[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int DIST_BASE[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                             193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int DIST_EXTRA[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Finds the last base not above the value. Length 200 gives index 26, base 195, so symbol 283 is
// written with 5 in 5 extra bits. Distance 1000 gives code 19, base 769, with 231 in 8 extra bits.
// The value must be at least the first base.
template <std::size_t N> int CodeFor(const int (&base)[N], int value) {
    int code = static_cast<int>(N) - 1;
    while (base[code] > value) {
        --code;
    }
    return code;
}

// A match in a block with the given codes (fixed ones by default).
void PutMatch(BitWriter &w, int len, int dist, const Lengths &lit = FixedLitLens(),
              const Lengths &distLens = Lengths(30, 5)) {
    int lc = len == 258 ? 28 : CodeFor(LEN_BASE, len);
    PutSymbol(w, lit, 257 + lc);
    w.Put(static_cast<unsigned>(len - LEN_BASE[lc]), LEN_EXTRA[lc]);
    int dc = CodeFor(DIST_BASE, dist);
    PutSymbol(w, distLens, dc);
    w.Put(static_cast<unsigned>(dist - DIST_BASE[dc]), DIST_EXTRA[dc]);
}

// Order of the code-length code lengths in a dynamic header.
constexpr int CLEN_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// A complete code-length code: lengths 0 to 15 each 4 bits, no repeats.
const Lengths PLAIN_CLENS = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0};

void PutDynamicCounts(BitWriter &w, bool final, int nLit, int nDist, const Lengths &clens) {
    PutBlockHeader(w, final, BLOCK_DYNAMIC);
    w.Put(static_cast<unsigned>(nLit - 257), 5);
    w.Put(static_cast<unsigned>(nDist - 1), 5);
    // The count is sent less 4, so 15 announces all 19 code-length lengths, including the zero
    // ones.
    w.Put(19 - 4, 4);
    // The lengths travel in this fixed order, 3 bits each, so the index into clens is the symbol
    // and not the position.
    for (int sym : CLEN_ORDER) {
        w.Put(static_cast<unsigned>(clens[static_cast<std::size_t>(sym)]), 3);
    }
}

// A dynamic block header that sends every length as a plain code.
void PutDynamicHeader(BitWriter &w, bool final, const Lengths &lit, const Lengths &dist) {
    // The counts come from the sizes of the two sets, so trailing zeros count as announced
    // lengths. With PLAIN_CLENS each length is sent as its own value in 4 bits.
    PutDynamicCounts(w, final, static_cast<int>(lit.size()), static_cast<int>(dist.size()), PLAIN_CLENS);
    for (const Lengths *set : {&lit, &dist}) {
        for (int len : *set) {
            PutSymbol(w, PLAIN_CLENS, len);
        }
    }
}

// Literal/length lengths with the given symbols set, all others 0.
Lengths LitLens(std::initializer_list<std::pair<int, int>> set) {
    // Holds symbols 0 to 256, the smallest set a dynamic block can announce; a block with matches
    // needs entries appended.
    Lengths l(257, 0);
    for (auto [sym, len] : set) {
        l[static_cast<std::size_t>(sym)] = len;
    }
    return l;
}

// 'a' 1 bit, end of block 2 bits, 'b' and 'c' 3 bits: complete.
const Lengths SMALL_LIT = LitLens({{'a', 1}, {256, 2}, {'b', 3}, {'c', 3}});
const Lengths TWO_DIST = {1, 1};

struct Row {
    const char *why;
    Bytes stream;
    int rc;
};

// Each row has one fault, and what comes before it is valid, so the expected code belongs to that
// fault. Rows with a header fault need no body.
std::vector<Row> BrokenStreams() {
    std::vector<Row> rows;
    Bytes h = Header(10);
    rows.push_back({"start with 7 bytes", Bytes(h.begin(), h.end() - 1), CS_RC_BAD_INPUT_LENGTH});
    Bytes magic = h;
    magic[6] = 0x9E;
    rows.push_back({"bytes 5 and 6 not 1F 9D", magic, CS_RC_BAD_HEADER});
    Bytes longLen = h;
    longLen[3] = 0x80;
    rows.push_back({"stream length with bit 31 set", longLen, CS_RC_BAD_HEADER});
    {
        BitWriter w;
        PutBlockHeader(w, true, 0);
        rows.push_back({"stored block", w.Stream(10), CS_RC_BAD_BLOCK_TYPE});
    }
    {
        BitWriter w;
        PutBlockHeader(w, true, 3);
        rows.push_back({"block type 3", w.Stream(10), CS_RC_BAD_BLOCK_TYPE});
    }
    {
        BitWriter w;
        // The 5-bit field can carry 287 - 257 = 30, so the count is well formed as bits and must
        // be refused by its value. The same holds for 31 distance codes, sent as 30.
        PutDynamicCounts(w, true, 287, 1, PLAIN_CLENS);
        rows.push_back({"287 literal/length codes", w.Stream(10), CS_RC_TOO_MANY_CODES});
    }
    {
        BitWriter w;
        PutDynamicCounts(w, true, 257, 31, PLAIN_CLENS);
        rows.push_back({"31 distance codes", w.Stream(10), CS_RC_TOO_MANY_CODES});
    }
    {
        BitWriter w;
        Lengths clens(19, 0);
        // Three codes of one bit would need 3/2 of the code space.
        clens[0] = clens[1] = clens[2] = 1;
        PutDynamicCounts(w, true, 257, 1, clens);
        rows.push_back({"three code-length codes of 1 bit", w.Stream(10), CS_RC_BAD_CODE_LENGTHS});
    }
    {
        BitWriter w;
        Lengths clens(19, 0);
        // A single 1-bit code leaves half of the space unused, which is refused here although a
        // lone distance code is accepted.
        clens[1] = 1;
        PutDynamicCounts(w, true, 257, 1, clens);
        rows.push_back({"incomplete code-length code", w.Stream(10), CS_RC_BAD_CODE_LENGTHS});
    }
    {
        BitWriter w;
        PutDynamicHeader(w, true, LitLens({{'a', 1}, {256, 2}}), {1});
        rows.push_back({"incomplete literal/length code", w.Stream(10), CS_RC_BAD_CODE_LENGTHS});
    }
    {
        BitWriter w;
        // Three quarters for the 2-bit codes plus one half for the end of block make 5/4.
        PutDynamicHeader(w, true, LitLens({{'a', 2}, {'b', 2}, {'c', 2}, {256, 1}}), {1});
        rows.push_back({"over-subscribed literal/length code", w.Stream(10), CS_RC_BAD_CODE_LENGTHS});
    }
    {
        BitWriter w;
        PutDynamicHeader(w, true, SMALL_LIT, {1, 2});
        rows.push_back({"incomplete distance code of two codes", w.Stream(10), CS_RC_BAD_CODE_LENGTHS});
    }
    {
        BitWriter w;
        PutDynamicHeader(w, true, SMALL_LIT, {0});
        rows.push_back({"no distance code at all", w.Stream(10), CS_RC_BAD_CODE_LENGTHS});
    }
    {
        // 258 lengths announced; code 18 writes 138 zeros twice: 276.
        Lengths clens(19, 0);
        clens[18] = 1;
        clens[8] = 1;
        BitWriter w;
        // Announces 257 + 1 = 258 lengths. A run of 138 is sent as 127 in 7 bits; the first fits,
        // the second would end at 276.
        PutDynamicCounts(w, true, 257, 1, clens);
        for (int i = 0; i < 2; ++i) {
            PutSymbol(w, clens, 18);
            w.Put(138 - 11, 7);
        }
        rows.push_back({"zero run past the announced lengths", w.Stream(10), CS_RC_BAD_CODE});
    }
    for (int sym : {286, 287}) {
        BitWriter w;
        PutBlockHeader(w, true, BLOCK_FIXED);
        PutSymbol(w, FixedLitLens(), 'a');
        PutSymbol(w, FixedLitLens(), sym);
        // Spare bits, so that the decoder meets the bad symbol and does not stop to ask for input
        // first.
        w.Put(0, 16);
        rows.push_back({sym == 286 ? "fixed code 286" : "fixed code 287", w.Stream(10), CS_RC_BAD_CODE});
    }
    {
        BitWriter w;
        PutBlockHeader(w, true, BLOCK_FIXED);
        PutSymbol(w, FixedLitLens(), 'a');
        PutSymbol(w, FixedLitLens(), 257);
        // Written as raw bits because PutMatch picks its code from DIST_BASE, which ends at code
        // 29.
        w.PutCode(30, 5);
        w.Put(0, 16);
        rows.push_back({"fixed distance code 30", w.Stream(10), CS_RC_BAD_CODE});
    }
    {
        BitWriter w;
        PutBlockHeader(w, true, BLOCK_FIXED);
        PutSymbol(w, FixedLitLens(), 'a');
        // One byte has been produced, so distance 2 points in front of the output.
        PutMatch(w, 3, 2);
        rows.push_back({"distance before the stream's first byte", w.Stream(10), CS_RC_BAD_CODE});
    }
    {
        BitWriter w;
        PutBlockHeader(w, true, BLOCK_FIXED);
        PutSymbol(w, FixedLitLens(), 'a');
        // Makes 1 + 64 * 258 = 16513 bytes, more than the 16385 the next match reaches back. The
        // stream's length of 20000 is not exceeded either, so the window limit is the one rule
        // broken.
        for (int i = 0; i < 64; ++i) {
            PutMatch(w, 258, 1);
        }
        PutMatch(w, 3, WINDOW + 1);
        rows.push_back({"distance 16,385 with history enough", w.Stream(20000), CS_RC_BAD_CODE});
    }
    {
        BitWriter w;
        PutBlockHeader(w, true, BLOCK_FIXED);
        PutSymbol(w, FixedLitLens(), 'a');
        PutSymbol(w, FixedLitLens(), 'b');
        PutSymbol(w, FixedLitLens(), 256);
        rows.push_back({"more literals than the header's length", w.Stream(1), CS_RC_BAD_CODE});
    }
    {
        BitWriter w;
        PutBlockHeader(w, true, BLOCK_FIXED);
        PutSymbol(w, FixedLitLens(), 'a');
        // One literal and a copy of 10 would make 11 bytes where the header allows 5.
        PutMatch(w, 10, 1);
        PutSymbol(w, FixedLitLens(), 256);
        rows.push_back({"a copy past the header's length", w.Stream(5), CS_RC_BAD_CODE});
    }
    return rows;
}

TEST_F(DecodeHandle, BrokenStreamsGiveTheirResult) {
    for (const Row &row : BrokenStreams()) {
        // The result must not depend on how the input arrives, whether the bad code is seen at
        // once or a byte at a time.
        for (int inStep : {BIG, 1}) {
            LzhDecoded d = LzhDecodeOnHandle(handle, row.stream, inStep, BIG);
            EXPECT_EQ(d.rc, row.rc) << row.why << ", input step " << inStep;
        }
    }
}

TEST_F(DecodeHandle, ErrorsStayUntilANewStream) {
    BitWriter w;
    PutBlockHeader(w, true, 0);
    const Bytes stored = w.Stream(10);
    const int rest = static_cast<int>(stored.size()) - CS_HEAD_SIZE;
    int read = 0;
    int written = 0;
    unsigned char out[16];
    EXPECT_EQ(CsRDecompress(handle, stored.data(), CS_HEAD_SIZE, out, 16, CS_OPT_NEW_STREAM, &read, &written),
              CS_RC_NEED_INPUT);
    // The second round repeats the call to show that the error is remembered. The new stream after
    // the loop then clears it on the same handle.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(CsRDecompress(handle, stored.data() + CS_HEAD_SIZE, rest, out, 16, 0, &read, &written),
                  CS_RC_BAD_BLOCK_TYPE);
    }
    LzhDecoded d = LzhDecodeOnHandle(handle, ZlibStream({'o', 'k'}, 6, Z_DEFAULT_STRATEGY), BIG, BIG);
    EXPECT_EQ(d.rc, CS_RC_END_OF_STREAM);
}

// ------------------------------------------------ what callers observe

TEST_F(DecodeHandle, HeaderOnlyStartWantsInput) {
    Bytes s = ZlibStream(cstest::Text(1000), 6, Z_DEFAULT_STRATEGY);
    int read = -1;
    int written = -1;
    unsigned char out[2000];
    EXPECT_EQ(CsRDecompress(handle, s.data(), CS_HEAD_SIZE, out, 2000, CS_OPT_NEW_STREAM, &read, &written),
              CS_RC_NEED_INPUT);
    EXPECT_EQ(read, CS_HEAD_SIZE);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(CsRDecompress(handle, s.data() + 8, static_cast<int>(s.size()) - 8, out, 2000, 0, &read, &written),
              CS_RC_END_OF_STREAM);
    EXPECT_EQ(written, 1000);
    EXPECT_EQ(0, std::memcmp(out, cstest::Text(1000).data(), 1000));
}

TEST_F(DecodeHandle, InitFunctionsReadOnlyTheHeader) {
    Bytes s = ZlibStream(cstest::Text(100), 6, Z_DEFAULT_STRATEGY);
    // This call takes no handle, and like the handle version it gets a pointer without a length,
    // so at least the 8 header bytes must be readable there.
    EXPECT_EQ(_CsInitDecomprEx(s.data(), __FILE__, __LINE__), 0);
    Bytes bad = s;
    bad[5] = 0;
    EXPECT_EQ(_CsInitDecomprEx(bad.data(), __FILE__, __LINE__), CS_RC_BAD_HEADER);
    // After this the header is already taken, so decoding goes on at byte 8 without the new-stream
    // option.
    EXPECT_EQ(CsRInitDecompress(handle, s.data()), 0);
    int read = 0;
    int written = 0;
    unsigned char out[100];
    EXPECT_EQ(CsRDecompress(handle, s.data() + 8, static_cast<int>(s.size()) - 8, out, 100, 0, &read, &written),
              CS_RC_END_OF_STREAM);
    EXPECT_EQ(written, 100);
}

TEST_F(DecodeHandle, BytesAfterTheEndCountAsRead) {
    Bytes s = ZlibStream(cstest::Text(500), 6, Z_DEFAULT_STRATEGY);
    s.insert(s.end(), {0xAB, 0xCD, 0xEF});
    int read = 0;
    int written = 0;
    Bytes out(500);
    EXPECT_EQ(_CsDecomprEx(s.data(), static_cast<int>(s.size()), out.data(), 500, CS_OPT_ARCHIVE_BLOCK, &read, &written,
                           __FILE__, __LINE__),
              CS_RC_END_OF_STREAM);
    // All input counts as read, including the three extra bytes, so a caller cannot find the end
    // of the stream from this count. The LZC decoder differs: it leaves trailing bytes unread.
    EXPECT_EQ(read, static_cast<int>(s.size()));
    EXPECT_TRUE(out == cstest::Text(500));
}

TEST_F(DecodeHandle, StreamWithoutItsClosingZeroWantsInput) {
    // The end-of-block code is 2 bits, but a code of this block is looked
    // up with 3; 'a' literals (1 bit each) make the code end on a byte.
    BitWriter w;
    PutDynamicHeader(w, true, SMALL_LIT, TWO_DIST);
    int as = 0;
    // The prefix and block header take 76 bits and the 259 lengths 1036, together 1112 or 139
    // whole bytes. Six 'a' and the 2-bit end code then fill byte 140 exactly.
    while ((w.Bits() + 2) % 8 != 0) {
        PutSymbol(w, SMALL_LIT, 'a');
        ++as;
    }
    PutSymbol(w, SMALL_LIT, 256);
    const Bytes data(static_cast<std::size_t>(as), 'a');
    // Two bits are left where the lookup wants three, so without the closing 0x00 the end code
    // cannot be resolved and the decoder asks for more.
    EXPECT_EQ(LzhDecodeOnHandle(handle, w.Stream(as, false), BIG, BIG).rc, CS_RC_NEED_INPUT);
    LzhDecoded d = LzhDecodeOnHandle(handle, w.Stream(as, true), BIG, BIG);
    EXPECT_EQ(d.rc, CS_RC_END_OF_STREAM);
    EXPECT_TRUE(d.out == data);
}

TEST_F(DecodeHandle, RfcAllowancesStillDecode) {
    {
        // One distance code of 1 bit, among four announced: incomplete, and
        // allowed.  Four 'b', then a copy of 3 from 4 back.
        Lengths lit = LitLens({{'b', 1}, {256, 2}});
        lit.push_back(2); // code 257: length 3
        // Distance code 3 stands for distance 4 and has no extra bits, so the match below needs
        // just this one code.
        const Lengths dist = {0, 0, 0, 1};
        BitWriter w;
        PutDynamicHeader(w, true, lit, dist);
        for (int i = 0; i < 4; ++i) {
            PutSymbol(w, lit, 'b');
        }
        PutMatch(w, 3, 4, lit, dist);
        PutSymbol(w, lit, 256);
        ExpectDecodesEveryWay(w.Stream(7), Bytes(7, 'b'), "single distance code");
    }
    {
        // Code 16 first: repeats the length 0 (of symbols 0 to 2).
        Lengths clens(19, 0);
        // Three 2-bit and two 3-bit codes fill the space: 3/4 + 2/8 = 1. They cover the lengths 0
        // to 3 that SMALL_LIT uses, plus the repeat code.
        clens[0] = clens[1] = clens[2] = 2;
        clens[3] = clens[16] = 3;
        BitWriter w;
        PutDynamicCounts(w, true, 257, 2, clens);
        PutSymbol(w, clens, 16);
        // The repeat count is sent less 3, so 0 means three times. No length comes before it, and
        // the decoder starts from 0, which is right for symbols 0 to 2.
        w.Put(3 - 3, 2);
        for (std::size_t i = 3; i < SMALL_LIT.size(); ++i) {
            PutSymbol(w, clens, SMALL_LIT[i]);
        }
        PutSymbol(w, clens, 1);
        PutSymbol(w, clens, 1);
        PutSymbol(w, SMALL_LIT, 'c');
        PutSymbol(w, SMALL_LIT, 256);
        ExpectDecodesEveryWay(w.Stream(1), {'c'}, "leading code 16");
    }
    {
        // Distance 16,384: the farthest; 'x' then 16,383 'a' then a copy of 3.
        BitWriter w;
        PutBlockHeader(w, true, BLOCK_FIXED);
        PutSymbol(w, FixedLitLens(), 'x');
        PutSymbol(w, FixedLitLens(), 'a');
        int have = 2;
        // Copies 'a' from distance 1 up to one full window: 2 + 63 * 258 + 128 = 16384. A match
        // cannot be shorter than 3, hence the lower bound on len.
        while (have < WINDOW) {
            int len = std::min(258, WINDOW - have);
            PutMatch(w, len < 3 ? 3 : len, 1);
            have += len < 3 ? 3 : len;
        }
        PutMatch(w, 3, WINDOW);
        PutSymbol(w, FixedLitLens(), 256);
        Bytes data(static_cast<std::size_t>(have), 'a');
        data[0] = 'x';
        // Taken out first, because a vector cannot insert a range of itself. The farthest copy
        // starts at the first byte, so it yields 'x', 'a', 'a'.
        const Bytes copied(data.end() - WINDOW, data.end() - WINDOW + 3);
        data.insert(data.end(), copied.begin(), copied.end());
        ExpectDecodesEveryWay(w.Stream(static_cast<std::uint32_t>(data.size())), data, "distance 16384");
    }
}

TEST_F(DecodeHandle, NewStreamCannotReachIntoTheLastOne) {
    // A stream that would copy from where the previous stream's bytes stand.
    Bytes secret = cstest::Text(30000);
    LzhDecoded first = LzhDecodeOnHandle(handle, ZlibStream(secret, 6, Z_DEFAULT_STRATEGY), BIG, BIG);
    ASSERT_EQ(first.rc, CS_RC_END_OF_STREAM);
    BitWriter w;
    PutBlockHeader(w, true, BLOCK_FIXED);
    // The first symbol is already a copy, from 1000 bytes back, when this stream has produced
    // nothing. The window memory may still hold the previous stream, so the check must count the
    // bytes of the current one.
    PutMatch(w, 200, 1000);
    PutSymbol(w, FixedLitLens(), 256);
    LzhDecoded d = LzhDecodeOnHandle(handle, w.Stream(200), BIG, BIG);
    EXPECT_EQ(d.rc, CS_RC_BAD_CODE);
    EXPECT_TRUE(d.out.empty());
}

TEST_F(DecodeHandle, OutputComesInWholeWindows) {
    const Bytes data = cstest::Text(3 * WINDOW + 5000);
    const Bytes s = ZlibStream(data, 6, Z_DEFAULT_STRATEGY);
    // 1000 bytes per call: every call but the last fills its output.
    LzhDecoded d = LzhDecodeOnHandle(handle, s, BIG, 1000);
    ASSERT_EQ(d.rc, CS_RC_END_OF_STREAM);
    // The length is 54152, so this means 54 calls with 1000 bytes and a last one with 152.
    for (std::size_t i = 0; i + 1 < d.written.size(); ++i) {
        ASSERT_EQ(d.written[i], 1000) << "call " << i;
    }
    EXPECT_TRUE(d.out == data);
    // Output for a window and a half: one whole window, then 2.
    int read = 0;
    int written = 0;
    Bytes out(WINDOW + WINDOW / 2);
    EXPECT_EQ(CsRDecompress(handle, s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()),
                            CS_OPT_NEW_STREAM, &read, &written),
              CS_RC_OUTPUT_FULL);
    // All 24576 bytes are filled: the call delivers one window and half of the next, and the rest
    // waits for later calls.
    EXPECT_EQ(written, static_cast<int>(out.size()));
    // A stream of exactly one window ends in the call that delivers it.
    const Bytes one = cstest::Text(WINDOW);
    const Bytes s1 = ZlibStream(one, 6, Z_DEFAULT_STRATEGY);
    out.assign(WINDOW, 0);
    // The output is exactly used up, yet the result is the end of the stream and not a full
    // output, so no empty extra call is needed.
    EXPECT_EQ(CsRDecompress(handle, s1.data(), static_cast<int>(s1.size()), out.data(), WINDOW, CS_OPT_NEW_STREAM,
                            &read, &written),
              CS_RC_END_OF_STREAM);
    EXPECT_EQ(written, WINDOW);
    EXPECT_TRUE(out == one);
}

TEST_F(DecodeHandle, DriverChecksOfTheCallSequence) {
    const Bytes s = ZlibStream(cstest::Text(40000), 6, Z_DEFAULT_STRATEGY);
    const int size = static_cast<int>(s.size());
    int read = 0;
    int written = 0;
    unsigned char out[100];
    EXPECT_EQ(CsRDecompress(handle, s.data(), 20, out, 100, CS_OPT_NEW_STREAM, &read, &written), CS_RC_NEED_INPUT);
    // After a wish for input, a call without any is refused as such; when output room is missing
    // too, the next line gets a different result.
    EXPECT_EQ(CsRDecompress(handle, s.data() + 20, 0, out, 100, 0, &read, &written), CS_RC_EXPECT_INPUT);
    EXPECT_EQ(CsRDecompress(handle, s.data() + 20, 0, out, 0, 0, &read, &written), CS_RC_NO_SPACE);

    // Starting over on the same handle is accepted after the refused calls. 100 bytes of room for
    // 40000 leave the stream waiting for output, so the next call must bring some.
    EXPECT_EQ(CsRDecompress(handle, s.data(), size, out, 100, CS_OPT_NEW_STREAM, &read, &written), CS_RC_OUTPUT_FULL);
    EXPECT_EQ(CsRDecompress(handle, s.data() + read, size - read, out, 0, 0, &read, &written), CS_RC_EXPECT_OUTPUT);
    EXPECT_EQ(CsRDecompress(999, s.data(), 20, out, 100, CS_OPT_NEW_STREAM, &read, &written), CS_RC_INVALID_HANDLE);
}

} // namespace

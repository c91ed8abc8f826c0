// Test data and stream helpers shared by the compression tests.
#include "cscorpus.h"

#include <zlib.h>

#include <algorithm>
#include <random>

#include "cs/cslib.h"

namespace cstest {

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform;
// each byte is the low eight bits of one draw.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &c : b) {
        c = static_cast<unsigned char>(gen());
    }
    return b;
}

// The seed is fixed, so a shorter text is a prefix of a longer one.
Bytes Text(std::size_t n) {
    static const char *const words[] = {"the",     "archive", "of",      "compressed", "blocks", "and",    "a",
                                        "stream",  "header",  "with",    "length",     "level",  "handle", "window",
                                        "history", "match",   "literal", "distance",   "code",   "tree",   "Huffman",
                                        "dynamic", "fixed",   "output",  "input",      "buffer", "result", "call"};
    std::mt19937 gen(7);
    Bytes b;
    while (b.size() < n) {
        const char *w = words[gen() % std::size(words)];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
        b.push_back(gen() % 11 == 0 ? '\n' : ' ');
    }
    // The loop ends at or past n, since it appends whole words with their separator; the cut may
    // fall inside the last word.
    b.resize(n);
    return b;
}

// 258 is the longest match deflate can code. The letter cycles through A, B and C, so neighbouring
// runs never merge into a longer one.
Bytes Runs258(std::size_t runs) {
    Bytes b;
    for (std::size_t i = 0; i < runs; ++i) {
        b.insert(b.end(), 258, static_cast<unsigned char>('A' + i % 3));
    }
    return b;
}

// Random bytes hardly match within a block, so matches come from the earlier copies. The filler
// grows by one byte each time, which puts neighbouring copies 16120, 16121 and so on up to 16125
// bytes apart; the last filler only trails.
Bytes FarMatches() {
    const Bytes block = RandomBytes(16120, 3);
    Bytes b;
    for (int gap = 0; gap <= 6; ++gap) {
        b.insert(b.end(), block.begin(), block.end());
        b.insert(b.end(), static_cast<std::size_t>(gap), static_cast<unsigned char>(gap));
    }
    return b;
}

const std::vector<CorpusEntry> &Corpus() {
    static const std::vector<CorpusEntry> corpus = {
        {"empty", {}},
        {"one_byte", {'x'}},
        {"zeros_64k", Bytes(65536, 0)},
        {"random_64k", RandomBytes(65536, 1)},
        {"text_1m", Text(1 << 20)},
        {"runs_258", Runs258(300)},
        {"far_matches", FarMatches()},
    };
    return corpus;
}

// Feeds at most inStep bytes a call and advances by what the call reports as read, so input left
// over is offered again. Once all is consumed, calls go on with inLen 0 until the library ends the
// stream. With 100000 bytes and steps of 4096 read whole, the 25th call gets the last 1696.
CompressResult CompressOnHandle(int handle, const Bytes &data, int option, int inStep, int outStep) {
    CompressResult res;
    const int total = static_cast<int>(data.size());
    int consumed = 0;
    // The first call needs room for the header.
    int outLen = std::max(outStep, static_cast<int>(CS_HEAD_SIZE));
    Bytes out(static_cast<std::size_t>(outLen));
    int opt = option | CS_OPT_NEW_STREAM;
    for (;;) {
        int inLen = std::min(inStep, total - consumed);
        int read = -1;
        int written = -1;
        res.rc = CsRCompress(handle, total, data.data() + consumed, inLen, out.data(), outLen, opt, &read, &written);
        ++res.calls;
        opt = option & ~CS_OPT_NEW_STREAM;
        outLen = outStep;
        // On an error the stream keeps only the output of earlier calls.
        if (res.rc < 0) {
            return res;
        }
        consumed += read;
        res.stream.insert(res.stream.end(), out.begin(), out.begin() + written);
        if (res.rc == CS_RC_END_OF_STREAM ||
            (res.rc != CS_RC_OUTPUT_FULL && res.rc != CS_RC_NEED_INPUT && res.rc != CS_RC_CONTINUE)) {
            return res;
        }
    }
}

namespace {

// Fills why only on failure; decoded holds the full result only when this returns true.
bool InflateLzh(const Bytes &stream, Bytes &decoded, std::string &why) {
    constexpr int HEAD = CS_HEAD_SIZE;
    if (stream.size() < HEAD + 2) {
        why = "stream shorter than header and end byte";
        return false;
    }
    const int len = CsRGetLen(stream.data());
    if (len < 0) {
        why = "header refused";
        return false;
    }
    // The prefix: a 2-bit count n, then n bits.  Hand the rest of the first
    // byte to inflate as primed bits.
    const unsigned first = stream[HEAD];
    // A count of 2 gives skip 4 and leaves 4 bits to prime. The count is at most 3, so the prefix
    // never leaves the first byte.
    const int skip = 2 + static_cast<int>(first & 3);
    z_stream z{};
    // Negative window bits select raw deflate, without a zlib header or checksum.
    if (inflateInit2(&z, -15) != Z_OK) {
        why = "inflateInit2";
        return false;
    }
    inflatePrime(&z, 8 - skip, static_cast<int>(first >> skip));
    // The spare byte lets a stream that decodes to more than the header's length show up as a
    // mismatch.
    decoded.assign(static_cast<std::size_t>(len) + 1, 0);
    z.next_in = const_cast<unsigned char *>(stream.data() + HEAD + 1);
    z.avail_in = static_cast<uInt>(stream.size() - HEAD - 1);
    z.next_out = decoded.data();
    z.avail_out = static_cast<uInt>(decoded.size());
    int zrc = inflate(&z, Z_FINISH);
    const std::size_t produced = z.total_out;
    const uInt left = z.avail_in;
    inflateEnd(&z);
    if (zrc != Z_STREAM_END) {
        why = "inflate: " + std::to_string(zrc);
        return false;
    }
    decoded.resize(produced);
    if (produced != static_cast<std::size_t>(len)) {
        why = "decoded " + std::to_string(produced) + " bytes, header says " + std::to_string(len);
        return false;
    }
    if (left != 1 || stream.back() != 0) {
        why = "stream does not end with one 0x00 byte after the final block";
        return false;
    }
    return true;
}

} // namespace

::testing::AssertionResult InflatesTo(const Bytes &stream, const Bytes &data) {
    Bytes decoded;
    std::string why;
    if (!InflateLzh(stream, decoded, why)) {
        return ::testing::AssertionFailure() << why;
    }
    if (decoded != data) {
        return ::testing::AssertionFailure() << "decoded bytes differ from the input";
    }
    return ::testing::AssertionSuccess();
}

} // namespace cstest

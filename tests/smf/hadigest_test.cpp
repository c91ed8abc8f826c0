// The digest library against openssl and zlib, its state rules, the name
// parser and the printable forms.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.h"
#include "smf/hadigest.h"
#include "smf/hasha_internal.h"
#include "support/scratch.h"

namespace {

const uint8_t *BytesOf(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Feeds data in random pieces and returns the hex digest.
std::string DigestInPieces(HaAlgId alg, const std::string &data, std::uint32_t seed) {
    HaContextType ctx;
    EXPECT_EQ(haInit(&ctx, alg), 0);
    std::mt19937 gen(seed);
    // Empty data makes no haUpdate call at all, so that case goes straight from haInit to haFinal.
    for (std::size_t fed = 0; fed < data.size();) {
        // The last piece is cut to what is left, so the sum of the pieces is exactly the data.
        const std::uint32_t n = std::min<std::uint32_t>(smftest::PieceLength(gen), data.size() - fed);
        EXPECT_EQ(haUpdate(&ctx, BytesOf(data) + fed, n), 0);
        fed += n;
    }
    EXPECT_EQ(haFinal(&ctx), 0);
    // Has to follow haFinal, since it prints the finished digest kept in the context.
    EXPECT_EQ(haHexEncodeDigest(&ctx), 0);
    return std::string(ctx.hex, ctx.hexLength);
}

struct Algorithm {
    HaAlgId id;
    const char *openssl; // openssl dgst option
    uint32_t digestSize;
    // Four characters for each started group of three bytes: 20 bytes make 7 groups and so 28
    // characters.
    uint32_t base64Length;
};

// The order matters: the block function test picks SHA-1 and SHA-256 by index 1 and 2.
const Algorithm kAlgorithms[] = {
    {HA_MD5, "-md5", 16, 24},       {HA_SHA1, "-sha1", 20, 28},     {HA_SHA256, "-sha256", 32, 44},
    {HA_SHA384, "-sha384", 48, 64}, {HA_SHA512, "-sha512", 64, 88},
};

// Lengths around every block and padding boundary of 64- and 128-byte
// blocks, and one of a few MB.
const std::size_t kLengths[] = {0, 1, 3, 55, 56, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 1000, 3 * 1048576 + 5};

// One openssl run digests every length: "-r" prints "<hex> *<file>" a line.
void ExpectAgreesWithOpenssl(const Algorithm &alg) {
    // Created once and shared by all calls. It is as long as the largest entry of kLengths, and
    // each shorter input is a prefix of it.
    static const std::string data = smftest::RandomBytes(3 * 1048576 + 5, 29);
    testsupport::ScratchDir dir;
    std::string files;
    // Padding takes one byte plus the length field: 55 + 1 + 8 fills a 64-byte block and 111 + 1 +
    // 16 a 128-byte one, so 56 and 112 are the first lengths that need another block.
    for (std::size_t len : kLengths) {
        dir.Write(std::to_string(len), data.substr(0, len));
        files += " " + std::to_string(len);
    }
    std::istringstream lines(smftest::Shell("cd '" + dir.path() + "' && openssl dgst -r " + alg.openssl + files));
    for (std::size_t len : kLengths) {
        std::string hex;
        std::string name;
        lines >> hex >> name;
        // Ties each output line to its length, and stops the comparison at once if openssl printed
        // nothing or something else.
        ASSERT_EQ(name, "*" + std::to_string(len));
        for (char &c : hex) {
            // openssl prints small letters, the library capital ones.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // The length doubles as seed, so a failing split can be repeated.
        EXPECT_EQ(DigestInPieces(alg.id, data.substr(0, len), static_cast<std::uint32_t>(len)), hex)
            << alg.openssl << " of " << len << " bytes";
    }
}

TEST(Digest, EveryAlgorithmAgreesWithOpensslInRandomSplits) {
    for (const Algorithm &alg : kAlgorithms) {
        ExpectAgreesWithOpenssl(alg);
    }
}

// Both block functions of SHA-1 and SHA-256, whichever the processor would pick.
TEST(Digest, ShaBlockFunctionsAgreeWithOpenssl) {
    struct Slot {
        // A reference to the library's own function pointer; storing into it changes which block
        // function all later digests in this process use.
        std::atomic<HaShaBlocksFn> &slot;
        HaShaBlocksFn portable;
        HaShaBlocksFn shaNi;
        const Algorithm &alg;
    } const slots[] = {
        {haSha1Blocks, HaSha1BlocksPortable, HaSha1BlocksShaNi, kAlgorithms[1]},
        {haSha256Blocks, HaSha256BlocksPortable, HaSha256BlocksShaNi, kAlgorithms[2]},
    };
    for (const Slot &s : slots) {
        // Kept so that the choice can be put back at the end of the loop. A failed ASSERT in
        // ExpectAgreesWithOpenssl returns only from that helper, so the restore still runs.
        const HaShaBlocksFn chosen = s.slot.load();
        s.slot = s.portable;
        ExpectAgreesWithOpenssl(s.alg);
        // Without these instructions the processor could not execute the second function.
        if (HaCpuHasShaNi()) {
            s.slot = s.shaNi;
            ExpectAgreesWithOpenssl(s.alg);
        }
        s.slot = chosen;
    }
    // Skipped only after the loop, so the portable functions have been checked on every machine.
    if (!HaCpuHasShaNi()) {
        GTEST_SKIP() << "no SHA instructions: only the portable block functions were tested";
    }
}

TEST(Digest, HashAllGivesHexAndBase64Forms) {
    HaContextType ctx;
    // The last two arguments ask for the hex and the Base64 form. A null pointer is accepted
    // because the length is 0.
    ASSERT_EQ(haHashAll(&ctx, nullptr, 0, HA_SHA256, 1, 1), 0);
    EXPECT_STREQ(ctx.hex, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(ctx.hexLength, 64u);
    EXPECT_STREQ(ctx.base64, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(ctx.base64Length, 44u);

    const std::string abc = "abc";
    for (const Algorithm &alg : kAlgorithms) {
        // The context still holds the hex form of the previous digest, so the zero hex length
        // expected below also shows that a new run clears it.
        ASSERT_EQ(haHashAll(&ctx, BytesOf(abc), 3, alg.id, 0, 1), 0);
        EXPECT_EQ(ctx.digestSize, alg.digestSize);
        EXPECT_EQ(ctx.hexLength, 0u) << "no hex form asked for";
        EXPECT_EQ(ctx.base64Length, alg.base64Length);
        const std::string binary = smftest::Filter(std::string("openssl dgst -binary ") + alg.openssl, abc);
        EXPECT_EQ(ctx.base64, smftest::Filter("base64 -w 0", binary)) << alg.openssl;
    }
    ASSERT_EQ(haHashAll(&ctx, BytesOf(abc), 3, HA_CRC32, 1, 1), 0);
    EXPECT_STREQ(ctx.hex, "352441C2");
    EXPECT_EQ(ctx.base64Length, 8u);
    EXPECT_EQ(haHashAll(&ctx, BytesOf(abc), 3, 0x1234, 1, 1), 4);
    EXPECT_EQ(haHashAll(nullptr, BytesOf(abc), 3, HA_MD5, 1, 1), 1);
}

TEST(Crc32Digest, CheckValuesAndZlibInRandomSplits) {
    const std::string digits = "123456789";
    HaContextType ctx;
    ASSERT_EQ(haHashAll(&ctx, BytesOf(digits), 9, HA_CRC32, 0, 0), 0);
    // The checksum 0xCBF43926 is stored with its most significant byte first, whatever the byte
    // order of the machine.
    EXPECT_EQ(std::vector<uint8_t>(ctx.digest, ctx.digest + 4), (std::vector<uint8_t>{0xCB, 0xF4, 0x39, 0x26}));
    ASSERT_EQ(haHashAll(&ctx, nullptr, 0, HA_CRC32, 0, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(ctx.digest, ctx.digest + 4), (std::vector<uint8_t>(4, 0)));

    const std::string data = smftest::RandomBytes(1048576 + 3, 7);
    // Each seed cuts the same data into different pieces; the checksum must not depend on the
    // cuts.
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        // Eight digits and the terminating NUL.
        char expected[9];
        snprintf(expected, sizeof expected, "%08lX", crc32(0, BytesOf(data), static_cast<uInt>(data.size())));
        EXPECT_EQ(DigestInPieces(HA_CRC32, data, seed), expected);
    }
}

TEST(DigestState, NullAndUnknownAlgorithm) {
    const uint8_t byte = 0;
    EXPECT_EQ(haUpdate(nullptr, nullptr, 0), 0) << "length 0 comes before the pointer test";
    EXPECT_EQ(haUpdate(nullptr, &byte, 1), 1);
    EXPECT_EQ(haInit(nullptr, HA_MD5), 1);
    EXPECT_EQ(haFinal(nullptr), 1);
    EXPECT_EQ(haHexEncodeDigest(nullptr), 1);
    EXPECT_EQ(haBase64EncodeDigest(nullptr), 1);

    HaContextType ctx;
    // Filled with a pattern first, so the zeros found afterwards were written by haInit even
    // though it failed.
    std::memset(&ctx, 0xAB, sizeof ctx);
    EXPECT_EQ(haInit(&ctx, 0x1234), 4);
    const HaContextType zero{};
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0) << "context left all zero";
    // A context left all zero names no known algorithm, so later calls keep answering 4 and do not
    // work on stale state.
    EXPECT_EQ(haUpdate(&ctx, &byte, 1), 4);
    EXPECT_EQ(haFinal(&ctx), 4);
    EXPECT_EQ(haHexEncodeDigest(&ctx), 4);
    ASSERT_EQ(haInit(&ctx, HA_SHA1), 0);
    EXPECT_EQ(haUpdate(&ctx, nullptr, 1), 1);
}

TEST(DigestState, ShaInputAfterFinalIsStickyAndFinalRepeats) {
    const std::string abc = "abc";
    HaContextType ctx;
    ASSERT_EQ(haInit(&ctx, HA_SHA1), 0);
    ASSERT_EQ(haUpdate(&ctx, BytesOf(abc), 3), 0);
    ASSERT_EQ(haFinal(&ctx), 0);
    EXPECT_EQ(haUpdate(&ctx, BytesOf(abc), 3), 3);
    EXPECT_EQ(haFinal(&ctx), 3);
    // An empty update succeeds even now, but it does not clear the recorded error, as the next
    // haFinal shows.
    EXPECT_EQ(haUpdate(&ctx, BytesOf(abc), 0), 0);
    EXPECT_EQ(haFinal(&ctx), 3) << "still 3 on every later final";
    ASSERT_EQ(haInit(&ctx, HA_SHA1), 0) << "a new init makes it usable again";
    EXPECT_EQ(haUpdate(&ctx, BytesOf(abc), 3), 0);

    // MD5 is left out because its final clears the state, so a second one could not give the same
    // digest.
    for (HaAlgId alg : {HA_SHA256, HA_SHA512, HA_CRC32}) {
        ASSERT_EQ(haHashAll(&ctx, BytesOf(abc), 3, alg, 0, 0), 0);
        const std::vector<uint8_t> first(ctx.digest, ctx.digest + ctx.digestSize);
        // The stored digest is erased, so the second haFinal has to produce it again.
        std::memset(ctx.digest, 0, sizeof ctx.digest);
        ASSERT_EQ(haFinal(&ctx), 0);
        EXPECT_EQ(std::vector<uint8_t>(ctx.digest, ctx.digest + ctx.digestSize), first) << std::hex << alg;
    }
}

TEST(DigestState, Md5FinalWipesItsState) {
    HaContextType ctx;
    ASSERT_EQ(haHashAll(&ctx, BytesOf(std::string("abc")), 3, HA_MD5, 1, 0), 0);
    EXPECT_STREQ(ctx.hex, "900150983CD24FB0D6963F7D28E17F72");
    const HaMD5Context zero{};
    // Only the working state is cleared; the hex form checked above lives elsewhere in the
    // context.
    EXPECT_EQ(std::memcmp(&ctx.state.md5, &zero, sizeof zero), 0);
}

// A bit counter about to overflow: the input that would overflow it is
// refused, and the failure sticks until the next init.
TEST(DigestState, ShaCounterOverflowIsReportedAndSticks) {
    const std::string data(16, 'x');
    HaContextType ctx;
    ASSERT_EQ(haInit(&ctx, HA_SHA256), 0);
    ctx.state.sha256.lengthHigh = 0xFFFFFFFF;
    // The counter holds bits. 0xFFFFFF78 plus the 128 bits of 16 bytes is 0xFFFFFFF8, which still
    // fits; the 8 bits of one more byte would carry out of the high word, which is full already.
    ctx.state.sha256.lengthLow = 0xFFFFFF78;
    EXPECT_EQ(haUpdate(&ctx, BytesOf(data), 16), 0) << "exactly up to the last bit that fits";
    EXPECT_EQ(haUpdate(&ctx, BytesOf(data), 1), 1);
    EXPECT_EQ(haUpdate(&ctx, BytesOf(data), 1), 1);
    EXPECT_EQ(haFinal(&ctx), 1);

    ASSERT_EQ(haInit(&ctx, HA_SHA384), 0);
    // SHA-384 keeps its counter in the SHA-512 state. It stands 8 below the 128-bit limit, so the
    // 16 bits of two bytes do not fit.
    ctx.state.sha512.lengthHigh = ~0ull;
    ctx.state.sha512.lengthLow = ~0ull - 7;
    EXPECT_EQ(haUpdate(&ctx, BytesOf(data), 2), 1);
    EXPECT_EQ(haFinal(&ctx), 1);
}

TEST(AlgorithmNames, ParserTable) {
    struct Case {
        const char *name;
        // An upper limit on what is read, not the exact length: "SHA-384" with 6 is seen as
        // "SHA-38" and refused, while "MD5" with 99 ends at its NUL.
        uint64_t len;
        HaAlgId id;
    } const cases[] = {
        {"sha-384", 7, HA_SHA384},
        {"SHA-384", 6, 0},
        {"MD5", 3, HA_MD5},
        {"md-5", 4, HA_MD5},
        {"MD5X", 4, 0},
        {"MD", 2, 0},
        {"MX5", 3, 0},
        {"CRC32", 5, HA_CRC32},
        {"crc-32", 6, HA_CRC32},
        {"CRC3", 4, 0},
        {"CRC-33", 6, 0},
        {"SH", 2, 0},
        {"SHA", 3, 0},
        {"SHA256X", 7, 0},
        {"SHA2256", 7, HA_SHA256},
        {"SHA-251", 7, HA_SHA1},
        {"SHA1", 4, HA_SHA1},
        {"sha-1", 5, HA_SHA1},
        {"Sha512", 6, HA_SHA512},
        {"SHA-512", 7, HA_SHA512},
        {"SHA384", 6, HA_SHA384},
        {"SHA-2", 5, 0},
        {"SHA_256", 7, 0},
        {"XYZ", 3, 0},
        {"", 0, 0},
        {nullptr, 5, 0},
        {"MD5", 99, HA_MD5},
        {"SHA1\0junk", 9, HA_SHA1},
    };
    for (const Case &c : cases) {
        // Streaming a null character pointer is not allowed, hence the substitute text.
        EXPECT_EQ(haGetAlgorithm(c.name, c.len), c.id) << (c.name ? c.name : "NULL") << " / " << c.len;
    }
    for (HaAlgId id : {HA_MD5, HA_SHA1, HA_SHA256, HA_SHA384, HA_SHA512, HA_CRC32}) {
        const char *name = haGetAlgorithmName(id);
        // Must stop here on null, as strlen below would read through the pointer.
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(haGetAlgorithm(name, std::strlen(name)), id) << name;
    }
    EXPECT_STREQ(haGetAlgorithmName(HA_SHA512), "SHA512");
    EXPECT_EQ(haGetAlgorithmName(0), nullptr);
    EXPECT_EQ(haGetAlgorithmName(0xA506), nullptr);
}

TEST(HexBlob, GroupsAndCounts) {
    const uint8_t four[] = {0xAA, 0xBB, 0xCC, 0xDD};
    struct Case {
        uint32_t len;
        // Bytes between blanks, 0 for none. The blank follows each full group, even the last one,
        // but not a partial one: three bytes in twos give "AABB CC", four give "AABB CCDD ".
        uint32_t group;
        const char *text;
    } const cases[] = {
        {4, 2, "AABB CCDD "}, {3, 0, "AABBCC"}, {3, 1, "AA BB CC "}, {3, 2, "AABB CC"}, {0, 1, ""},
    };
    for (const Case &c : cases) {
        // The longest text here has 10 characters, so a filler byte remains behind it for the
        // check below.
        char out[16];
        std::memset(out, '#', sizeof out);
        const uint32_t n = haHexEncodeBlob(four, c.len, out, c.group);
        EXPECT_EQ(std::string(out, n), c.text);
        EXPECT_EQ(out[n], '#') << "nothing written behind, no NUL";
    }
    // A null source yields length 0 despite the count of 4, and the null destination is not
    // written to.
    EXPECT_EQ(haHexEncodeBlob(nullptr, 4, nullptr, 0), 0u);
}

} // namespace

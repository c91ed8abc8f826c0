// The engine's wrappers: big-endian two-byte Unicode on either side at even
// and odd addresses, their work buffers from the storage hook, the padded
// form, the conversion that reports what it could not convert, the engine
// with lengths and the one-call activation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "rscp/rscpcneu.h"
#include "rscp/rscpml.h"

namespace {

using namespace rscptest;

using Bytes = std::vector<unsigned char>;
using WrapperFn = rscpReturnCode_t(rscpCObj_t *, unsigned char **, const unsigned char *, const unsigned char **,
                                   const unsigned char *);

// Filled by Run after the wrapper returns. The bytes from the start of the output up to its final
// position are split in two: the leading untouched ones are counted in skipped, the rest are
// copied into out. Both are empty or zero when the wrapper did not move its output position.
struct Result {
    rscpReturnCode_t rc;
    Bytes out; // from the output position passed in to the one left
    long consumed;
    long skipped; // bytes between the output passed in and the first written
};

// Storage-hook blocks handed out and given back; limit: how many gets
// succeed before the hook answers no memory.
int gets = 0;
// Counts each call of the free hook, while gets counts only successful requests, so equal counters
// mean that each block handed out came back.
int frees = 0;
// The default is far above what one test requests and so means no limit. With 0 the first request
// fails, with 1 the second.
int getLimit = 1000;
// A refused request leaves gets unchanged. An accepted one goes on to rscph_rstg_get, so the
// wrappers work with real storage and only the counting is added.
void *CountingGet(int kind, int zero, const char owner[8], std::size_t size, int fill, int minusOne) {
    if (gets >= getLimit)
        return nullptr;
    ++gets;
    return rscph_rstg_get(kind, zero, owner, size, fill, minusOne);
}
int CountingFree(int kind, void *block, int code, int minusOne) {
    ++frees;
    return rscph_rstg_free(kind, block, code, minusOne);
}

std::vector<std::string> calls;
// Keeps the function name alone. The caller clears the list first and later looks for a name that
// must be absent.
void RecordCall(const char *function, int, int, int, void *) { calls.emplace_back(function); }
void IgnoreReturn(long, int, int, void *) {}

// The hooks and counters are global, so SetUp starts each test from zero counts and no limit, and
// TearDown takes the hooks out before the base fixture is torn down.
class Neutral : public ConvTest {
  protected:
    void SetUp() override {
        ConvTest::SetUp();
        gets = frees = 0;
        getLimit = 1000;
        rscpSetHook_rstg_get(CountingGet);
        rscpSetHook_rstg_free(CountingFree);
    }
    void TearDown() override {
        rscpSetHook_rstg_get(nullptr);
        rscpSetHook_rstg_free(nullptr);
        ConvTest::TearDown();
    }

    // input placed at offset inOdd of a buffer, output at offset outOdd;
    // both buffers aligned to 8 bytes.
    static Result Run(WrapperFn *wrapper, rscpCObj_t &o, const Bytes &input, std::size_t outSize, int inOdd = 0,
                      int outOdd = 0) {
        // Whole 8-byte words give the alignment, and two extra words leave room for the rounding
        // and the odd offset. An output of 5 bytes gets 5 / 8 + 2 = 2 words, 16 bytes, of which
        // offset 1 uses bytes 1 to 5.
        std::vector<uint64_t> inStore(input.size() / 8 + 2), outStore(outSize / 8 + 2);
        unsigned char *inBase = reinterpret_cast<unsigned char *>(inStore.data()) + inOdd;
        unsigned char *outBase = reinterpret_cast<unsigned char *>(outStore.data()) + outOdd;
        std::memcpy(inBase, input.data(), input.size());
        // The pattern marks bytes the wrapper has not touched, which is how the padding byte is
        // found afterwards. A result that itself began with EE would be counted as skipped, so
        // test data must not produce one.
        std::memset(outBase, 0xEE, outSize);
        const unsigned char *in = inBase;
        unsigned char *out = outBase;
        const rscpReturnCode_t rc = wrapper(&o, &out, outBase + outSize, &in, inBase + input.size());
        long skipped = 0;
        // Bounded by the output position the wrapper left, so an unmoved position gives 0 and does
        // not run through the untouched rest of the buffer.
        while (skipped < out - outBase && outBase[skipped] == 0xEE)
            ++skipped;
        return {rc, Bytes(outBase + skipped, out), in - inBase, skipped};
    }
};

TEST_F(Neutral, BigEndianOnBothSidesAtEvenAndOddAddresses) {
    // Two-byte text is given and expected big-endian whatever order the code page itself has: 1100
    // to 4103 yields 00 41 although 4103 is little-endian. UTF-8 and single-byte sides are
    // unaffected.
    struct Case {
        const char *in, *out, *input, *output;
    } const cases[] = {
        {"4103", "4103", "00 41 00 42", "00 41 00 42"}, // little-endian both sides
        {"4102", "1100", "00 41 00 E9", "41 E9"},
        {"4101", "4110", "00 41 00 E9", "41 C3 A9"}, // UCS-2 little-endian input
        {"1100", "4103", "41 E9", "00 41 00 E9"},
        {"4110", "4101", "E2 82 AC", "20 AC"},
        {"4103", "4102", "D8 3D DE 00", "D8 3D DE 00"}, // a surrogate pair
    };
    for (const Case &c : cases) {
        rscpCObj_t o = Object(c.in, c.out);
        // The same object serves all four combinations of addresses, so a call must not leave
        // anything in it that changes the next one.
        for (int inOdd = 0; inOdd < 2; ++inOdd) {
            for (int outOdd = 0; outOdd < 2; ++outOdd) {
                SCOPED_TRACE(std::string(c.in) + "->" + c.out + " odd in " + std::to_string(inOdd) + " odd out " +
                             std::to_string(outOdd));
                const Bytes input = HexBytes(c.input);
                const Result r = Run(rscpCConvertNeutral, o, input, 16, inOdd, outOdd);
                EXPECT_EQ(r.rc, 0u);
                EXPECT_EQ(HexText(r.out), c.output);
                EXPECT_EQ(r.consumed, static_cast<long>(input.size()));
                EXPECT_EQ(r.skipped, 0);
            }
        }
    }
}

TEST_F(Neutral, OnlyTheInputIsBigEndianInTheInputForm) {
    rscpCObj_t o = Object("4101", "4103");
    // The input is read big-endian from an odd address, but the output keeps the order of 4103: 00
    // 41 20 AC becomes 41 00 AC 20. rscpCConvertNeutral would have exchanged the output too.
    const Result r = Run(rscpCConvertInNeutral, o, HexBytes("00 41 20 AC"), 8, 1, 0);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "41 00 AC 20");
}

TEST_F(Neutral, OddInputTakesTheLocalBufferUpTo2048BytesElseOneFromTheStorageHook) {
    rscpCObj_t o = Object("4100", "4110");
    // The two lengths lie on either side of the limit: 2048 bytes still fit the local buffer, and
    // the next even length, 2050, needs one block. The output is UTF-8 and needs no buffer, so the
    // single request belongs to the input.
    for (const std::size_t length : {std::size_t{2048}, std::size_t{2050}}) {
        SCOPED_TRACE(length);
        gets = frees = 0;
        Bytes input(length);
        // Only the second byte of each pair is set, the first stays 0, which makes every unit a
        // big-endian 00 41. Each becomes one byte of output, hence length / 2 letters.
        for (std::size_t i = 0; i < length; i += 2)
            input[i + 1] = 'A';
        const Result r = Run(rscpCConvertNeutral, o, input, length, 1, 0);
        EXPECT_EQ(r.rc, 0u) << LastText() << LastP3();
        EXPECT_EQ(r.out, Bytes(length / 2, 'A'));
        EXPECT_EQ(gets, length > 2048 ? 1 : 0);
        EXPECT_EQ(frees, gets);
    }
}

TEST_F(Neutral, NoMemoryForAWorkBufferGivesBackWhatWasTakenAndMovesNothing) {
    struct Case {
        const char *in, *out;
        int inOdd, outOdd, limit, location, frees;
    } const cases[] = {
        {"4101", "4110", 0, 0, 0, 236, 0}, // the exchanging copy of the input
        {"4100", "4110", 1, 0, 0, 237, 0}, // the plain copy of an odd input
        {"4100", "4102", 1, 1, 1, 238, 1}, // the output's after the input's
    };
    // 4000 bytes exceed the local buffer, so each work buffer has to come from the hook. In the
    // last case the input's block is granted and the output's refused, and the wrapper must free
    // the first block before it returns, hence one free.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        rscpCObj_t o = Object(c.in, c.out);
        gets = frees = 0;
        getLimit = c.limit;
        const Result r = Run(rscpCConvertNeutral, o, Bytes(4000, 0x41), 4000, c.inOdd, c.outOdd);
        // Lifted right after the call, so that the shortage covers the wrapper alone.
        getLimit = 1000;
        EXPECT_EQ(r.rc, RSCPEINTERN);
        EXPECT_EQ(LastId(), "CP8");
        EXPECT_EQ(LastText(), "not enough memory");
        EXPECT_EQ(LastP3(), "4000&");
        EXPECT_EQ(Last().location, c.location);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(frees, c.frees);
    }
}

TEST_F(Neutral, RefusedInputs) {
    struct Case {
        WrapperFn *wrapper;
        const char *in, *out, *input;
        bool same;
        rscpReturnCode_t rc;
        const char *id, *text, *p3;
        int location;
    } const cases[] = {
        {rscpCConvertNeutral, "4102", "1100", "00 41", true, RSCPEINVAL, "CP9", "overlapping buffers",
         "rscpCConvertNeutral&", 164},
        {rscpCConvertNeutralA, "4102", "1100", "00 41", true, RSCPEINVAL, "CP9", "overlapping buffers",
         "rscpCConvertNeutralA&", 167},
        {rscpCConvertNeutral, "4104", "4110", "00 00 00 41", false, RSCPENOCONV, "F2K",
         "rscpCConvertNeutral with UCS4 (not impl)", "UCS4", 165},
        {rscpCConvertInNeutral, "4110", "4105", "41", false, 0, "", "", "", 0}, // only a UCS-4 input counts
        {rscpCConvertNeutralA, "4102", "1100", "00 41 00", false, RSCPEINVAL, "CP7", "Unicode and odd bytes", "3&",
         169},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        rscpCObj_t o = Object(c.in, c.out);
        // Clears the error of the previous case, so that the texts compared below can only come
        // from this call.
        rscpce_clear_error();
        Bytes buffer = HexBytes(c.input);
        buffer.resize(16);
        // The overlapping cases start the output on the input's first byte. The others start it 8
        // bytes on, behind the longest input of 4 bytes.
        unsigned char *out = c.same ? buffer.data() : buffer.data() + 8;
        const unsigned char *in = buffer.data();
        unsigned char *const outStart = out;
        const rscpReturnCode_t rc =
            c.wrapper(&o, &out, outStart + 8, &in, buffer.data() + std::strlen(c.input) / 3 + 1);
        EXPECT_EQ(rc, c.rc);
        if (c.rc == 0)
            continue;
        EXPECT_EQ(LastId(), c.id);
        EXPECT_EQ(LastText(), c.text);
        // Compares only the beginning, since the parameter may go on behind the expected text.
        EXPECT_EQ(LastP3().rfind(c.p3, 0), 0u) << LastP3();
        EXPECT_EQ(Last().location, c.location);
        EXPECT_EQ(out, outStart);
        EXPECT_EQ(in, buffer.data());
    }
}

// An input end before its start is never copied into a work buffer: the
// engine refuses the length, and nothing moves.
TEST_F(Neutral, LengthsTheEngineRefusesReachItUncopied) {
    rscpCObj_t o = Object("4103", "4110");
    gets = 0;
    unsigned char buffer[8] = {0x41, 0, 0x42, 0};
    for (WrapperFn *wrapper : {rscpCConvertNeutral, rscpCConvertNeutralA, rscpCConvertInNeutral}) {
        unsigned char *out = buffer + 5;
        // The end passed below is the buffer's start, so the input length is -4. Taken as an
        // unsigned size for a copy it would be enormous, so the wrappers have to leave it to the
        // engine's own check.
        const unsigned char *in = buffer + 4;
        EXPECT_EQ(wrapper(&o, &out, buffer + 8, &in, buffer), RSCPEINVAL);
        EXPECT_EQ(in, buffer + 4);
        EXPECT_EQ(out, buffer + 5);
        EXPECT_EQ(gets, 0);
    }
}

TEST_F(Neutral, PaddedFormSkipsAnOddOutputByteOrReturns32WithoutTheEngine) {
    rscpCObj_t o = Object("1100", "4103");
    // Of the 5 bytes, the first only brings the output to an even address. The other 4 hold
    // exactly two characters.
    Result r = Run(rscpCConvertNeutralA, o, HexBytes("41 42"), 5, 0, 1);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(HexText(r.out), "00 41 00 42");

    // The recording hook is installed to show whether the engine was entered. The array is local,
    // so its pointer must be withdrawn before the test ends.
    unsigned char switches[RSCP_SWITCH_BYTES] = {0, 1};
    rscpSetHook_rstrswbptr(switches);
    rscpSetHook_rstrwcf__(RecordCall);
    rscpSetHook_rstrwrf__(IgnoreReturn);
    calls.clear();
    // An odd output address with no room at all: not even the byte to skip fits, so the wrapper
    // must answer by itself.
    r = Run(rscpCConvertNeutralA, o, HexBytes("41 42"), 0, 0, 1);
    rscpSetHook_rstrswbptr(nullptr);
    rscpSetHook_rstrwcf__(nullptr);
    rscpSetHook_rstrwrf__(nullptr);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rscpCConvert"), 0);
}

TEST_F(Neutral, PaddedFormFillsWithBlanksWhatTheEngineDidNotWrite) {
    // The third character is dropped by its output rule: consumed, nothing
    // written.
    rscpCObj_t o = Object("1100", "4101", 1, 1, 0, 1, 1);
    constexpr uint16_t kDropBlock = 0x4000 | 72;
    // The entry is chosen by the character number divided by 128: E9 is 233 and selects entry 1,
    // while 41 and 42 select entry 0 and are still converted normally.
    rscpT2(o.out_no)[0xE9 >> 7] = kDropBlock;
    o.on_drop = 2;
    const Result r = Run(rscpCConvertNeutralA, o, HexBytes("41 42 E9"), 8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.consumed, 3);
    // The fill follows the characters consumed, not the buffer size: three characters make 6
    // bytes, two written and one blank, and the last 2 of the 8 bytes stay unused. The blank is
    // big-endian like the rest.
    EXPECT_EQ(HexText(r.out), "00 41 00 42 00 20");
}

TEST_F(Neutral, InfoSubstReportsTheFirstUnconvertibleCharacterThenSubstitutes) {
    rscpCObj_t o = Object("4110", "1100");
    const std::string input = "AB\xE2\x82\xAC"
                              "CD";
    unsigned char buffer[16];
    unsigned char *out = buffer;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(input.data());
    // Starts at 5 to show that the call adds to the caller's counter and does not reset it: one
    // substitution gives 6.
    uint32_t substitutions = 5;
    int32_t consumed = -1, written = -1;
    unsigned char info[4];
    // Holds the capacity of info on entry and the number of bytes filled in on return.
    int32_t infoLength = sizeof info;
    const rscpReturnCode_t rc = rscpCConvertInfoSubst(&o, &out, buffer + sizeof buffer, &in, in + input.size(),
                                                      &substitutions, &consumed, &written, info, &infoLength);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), out - buffer), "AB#CD");
    // Both counts mark the place of the first fault, behind "AB", although the conversion went on
    // to the end of the input.
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(infoLength, 4);
    // The info is input text from the fault onwards, up to its capacity: the three bytes of the
    // euro sign and the "C" behind it.
    EXPECT_EQ(HexText(Bytes(info, info + infoLength)), "E2 82 AC 43");
    EXPECT_EQ(substitutions, 6u);

    // A conversion without fault leaves no info.
    out = buffer;
    in = reinterpret_cast<const unsigned char *>(input.data());
    infoLength = sizeof info;
    // The input ends before the euro sign. The three counters are optional and may be null.
    EXPECT_EQ(rscpCConvertInfoSubst(&o, &out, buffer + sizeof buffer, &in, in + 2, nullptr, nullptr, nullptr, info,
                                    &infoLength),
              0u);
    EXPECT_EQ(infoLength, 0);
}

TEST_F(Neutral, EngineWithLengths) {
    rscpCObj_t o = Object("4110", "1100");
    unsigned char out[2];
    // Both lengths are sizes on entry and counts on return: C3 A9 and "x" fill the two output
    // bytes, so 3 input bytes are taken and "y" is left.
    int32_t outLength = sizeof out, inLength = 4;
    EXPECT_EQ(rscpc_convert(out, &outLength, reinterpret_cast<const unsigned char *>("\xC3\xA9xy"), &inLength, &o),
              RSCPETOOLONG);
    EXPECT_EQ(outLength, 2);
    EXPECT_EQ(inLength, 3);
    EXPECT_EQ(out[0], 0xE9);
}

TEST_F(Neutral, OneCallActivation) {
    const rscpCodePage_t in = {'4', '1', '1', '0'}, out = {'1', '1', '0', '0'};
    rscpCObj_t o;
    ASSERT_EQ(rscplct2_lookup_convert_tables(&o, &in, &out, 0, 1, 1, ~0u), 0u);
    // A substitute of 0 in the call selects "#", number 35.
    EXPECT_EQ(o.subst_code, 35);
    EXPECT_EQ(o.subst_code_U4, 35u);
    EXPECT_EQ(o.use_c_subst, 1);
    EXPECT_EQ(o.use_1_subst, 1);
    EXPECT_EQ(o.allow_bytes, 1);
    EXPECT_EQ(Convert(o, "a\xE2\x82\xAC", 4).out, "a#");

    const uint16_t star = U4_to_QOR('*');
    // With the bit above the 16-bit code set, the low half is taken as the substitute. It is kept
    // twice, as the internal number and as the Unicode number.
    ASSERT_EQ(rscplct2_lookup_convert_tables(&o, &in, &out, 0x10000u | star, 0, 0, ~0u), 0u);
    EXPECT_EQ(o.subst_code, star);
    EXPECT_EQ(o.subst_code_U4, static_cast<uint32_t>('*'));
    EXPECT_EQ(Convert(o, "a\xE2\x82\xAC", 4).out, "a*");

    EXPECT_EQ(rscplct2_lookup_convert_tables(nullptr, &in, &out, 0, 0, 0, ~0u), RSCPEINVAL);
    EXPECT_EQ(LastId(), "F38");
    EXPECT_EQ(LastP3(), "0");
}

} // namespace

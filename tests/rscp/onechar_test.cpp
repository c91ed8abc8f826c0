// Single characters of a converter object: the first character's length,
// one character converted, base units with substitution, key comparison,
// snapshots and the shortcut type.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "rscp/rscpccc.h"
#include "rscp/rscpcone.h"

namespace {

using namespace rscptest;

using Bytes = std::vector<unsigned char>;

// Checks the calls that treat one character or one base unit at a time, plus the object key,
// snapshot and shortcut helpers. Each test builds a converter object for a pair of code pages,
// calls the function under test and compares return code, output bytes and bytes consumed with a
// table of cases. The conversion tests go through Run, which gives both conversion functions the
// same bounded buffers. Some tests also read or change shared state, such as the cache area behind
// rscpmp and the last error, so the order of their steps matters.
class OneChar : public ConvTest {
  protected:
    struct Step {
        rscpReturnCode_t rc;
        std::string out;
        long consumed;
    };
    using Function = rscpReturnCode_t(rscpCObj_t *, unsigned char **, const unsigned char *, const unsigned char **,
                                      const unsigned char *);
    // The function gets the addresses of both positions and moves them itself; output and consumed
    // are computed from where they stop. The buffer has one byte more than the function is told
    // about, preset to EE, so a write at the stated end shows up. With outSize 1 and input C3 A9
    // 41, the output is E9 and consumed is 2.
    static Step Run(Function *f, rscpCObj_t &o, const Bytes &input, std::size_t outSize) {
        std::vector<unsigned char> out(outSize + 1, 0xEE);
        unsigned char *position = out.data();
        const unsigned char *in = input.data();
        const rscpReturnCode_t rc = f(&o, &position, out.data() + outSize, &in, input.data() + input.size());
        EXPECT_EQ(out[outSize], 0xEE) << "written past the output end";
        return {rc, HexText(Bytes(out.data(), position)), in - input.data()};
    }
};

TEST_F(OneChar, LengthOfTheFirstCharacter) {
    struct Case {
        const char *in, *text;
        rscpReturnCode_t rc;
        int32_t length;
    } const cases[] = {
        {"4110", "E2 82 AC 41", 0, 3}, {"4110", "E2 82", RSCPEUNIQ, 0}, // cut off
        {"4110", "41", 0, 1},          {"8000", "82 A0 41", 0, 2},      // through the input tables
        {"8000", "82", RSCPEUNIQ, 0},  {"8000", "41 82", 0, 1},
        {"1100", "E9", 0, 1},          {"4103", "3D D8 00 DE", 0, 4}, // a surrogate pair
        {"4103", "41", RSCPEUNIQ, 0},  {"4110", "", RSCPENOCONV, 0},  // "character unknown"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " " + c.text);
        // The output page differs from the input page in each case: 1100, or 4110 when 1100 is
        // itself the input.
        rscpCObj_t o = Object(c.in, std::string(c.in) == "1100" ? "4110" : "1100");
        const Bytes text = HexBytes(c.text);
        const uint64_t measured = h_rscp_measured_bytes;
        // Starts at -1 so that an expected 0 proves the function wrote the length even when it
        // failed.
        int32_t length = -1;
        EXPECT_EQ(rscplfc_length_of_1st_char(text.data(), static_cast<int32_t>(text.size()), &o, &length, ~0u), c.rc);
        EXPECT_EQ(length, c.length);
        if (c.rc == RSCPEUNIQ) {
            EXPECT_EQ(LastText(), "input character broken");
            EXPECT_EQ(LastId(), "F40");
        }
        // Page 8000 adds the measured length to a running counter, so the test compares with the
        // value from before the call: 82 A0 41 adds 2, 41 82 adds 1. Failed measurements are left
        // out of this check.
        if (std::string(c.in) == "8000" && c.rc == 0) {
            EXPECT_EQ(h_rscp_measured_bytes, measured + static_cast<uint64_t>(c.length));
        }
    }
    int32_t length = -1;
    EXPECT_EQ(rscplfc_length_of_1st_char(HexBytes("41").data(), 1, nullptr, &length, ~0u), RSCPENOCONV);
    EXPECT_EQ(LastText(), "missing char code param");
}

// A single-byte page in a locale of wider characters, when the cache asks
// for it, measures by the locale; a text of one byte is not read past.
TEST_F(OneChar, LengthBySingleByteLocale) {
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    rscpmp->mbc_in_sbcs = 1;
    rscpCObj_t o = Object("1100", "4110");
    struct Case {
        const char *text;
        rscpReturnCode_t rc;
        // 1100 is a single-byte page, yet C3 A9 counts as one character of 2 bytes here because
        // the UTF-8 locale decides. A lone C3 is an incomplete sequence there, so it fails with
        // length 0.
        int32_t length;
    } const cases[] = {{"C3 A9", 0, 2}, {"C3", RSCPEUNIQ, 0}, {"41 42", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes bytes = HexBytes(c.text);
        // The buffer ends with the last text byte, so a memory checker can notice a read behind
        // the single C3.
        const std::vector<unsigned char> exact(bytes.begin(), bytes.end());
        int32_t length = -1;
        EXPECT_EQ(rscplfc_length_of_1st_char(exact.data(), static_cast<int32_t>(exact.size()), &o, &length, ~0u), c.rc);
        EXPECT_EQ(length, c.length);
    }
    // The checks in the loop are EXPECTs, so a failed case still reaches these lines and later
    // tests find the switch off and the old locale.
    rscpmp->mbc_in_sbcs = 0;
    std::setlocale(LC_CTYPE, saved.c_str());
}

// One call converts one character whole or not at all. U+1F600 needs two UTF-16 units, written low
// byte first as 3D D8 00 DE. The euro sign needs two bytes in 4103, so with room for one the call
// returns RSCPETOOLONG, writes nothing and leaves the input position at 0.
TEST_F(OneChar, ConvertsExactlyOneCharacter) {
    struct Case {
        const char *in, *out, *input;
        std::size_t outSize;
        rscpReturnCode_t rc;
        const char *output;
        long consumed;
    } const cases[] = {
        {"4110", "1100", "C3 A9 41", 1, 0, "E9", 2},             // a one-byte output span
        {"4110", "1100", "41 42", 4, 0, "41", 1},                // only the first of several
        {"4110", "4103", "E2 82 AC", 8, 0, "AC 20", 3},          // output of a whole unit
        {"4110", "4103", "F0 9F 98 80", 8, 0, "3D D8 00 DE", 4}, // two output units
        {"4110", "4103", "E2 82 AC", 1, RSCPETOOLONG, "", 0},
        {"4110", "1100", "E2 82", 4, RSCPEUNIQ, "", 0}, // cut off at the input end
        {"4103", "1100", "41", 4, RSCPEUNIQ, "", 0},    // less than one unit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + "->" + c.out + " " + c.input);
        rscpCObj_t o = Object(c.in, c.out);
        const Step s = Run(rscpCConvOneChar, o, HexBytes(c.input), c.outSize);
        EXPECT_EQ(s.rc, c.rc);
        EXPECT_EQ(s.out, c.output);
        EXPECT_EQ(s.consumed, c.consumed);
        EXPECT_EQ(o.broken, 1u) << "the object's broken mode comes back";
    }
    // An object built with 3 as its fifth argument is refused as a wrong call, although 41 itself
    // is convertible.
    rscpCObj_t o = Object("4110", "1100", 1, 1, 3);
    EXPECT_EQ(Run(rscpCConvOneChar, o, HexBytes("41"), 4).rc, RSCPECALL);
    EXPECT_EQ(LastId(), "CQS");
}

// Unlike the one-character call, this one runs on to the end of the input and keeps what it has
// done when it fails: 41 00 42 00 43 gives 41 42 with 4 bytes consumed, and only the odd fifth
// byte is left over.
TEST_F(OneChar, BaseUnitsSubstituteWhatDoesNotConvert) {
    struct Case {
        const char *in, *out, *input;
        rscpReturnCode_t rc;
        const char *output;
        long consumed;
    } const cases[] = {
        {"4103", "1100", "41 00 42 00 43", RSCPEUNIQ, "41 42", 4},     // half a unit at the end
        {"4103", "1100", "41 00 AC 20 42 00", 0, "41 23 42", 6},       // no image: '#'
        {"4103", "4110", "3D D8 00 DE 41 00", 0, "F0 9F 98 80 41", 6}, // a surrogate pair whole
        {"4110", "1100", "C3 A9 E2 82 AC 41", 0, "E9 23 41", 6},
        {"4103", "1100", "41", RSCPEUNIQ, "", 0}, // less than one unit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + "->" + c.out + " " + c.input);
        // With both settings at 0 the '#' (23) in the results comes from the function itself, not
        // from the object's own substitution.
        rscpCObj_t o = Object(c.in, c.out, 0, 0); // neither substitutes nor skips
        const Step s = Run(rscpCConvBaseChars, o, HexBytes(c.input), 16);
        EXPECT_EQ(s.rc, c.rc);
        EXPECT_EQ(s.out, c.output);
        EXPECT_EQ(s.consumed, c.consumed);
    }
    // Reads the latest error, so it belongs to the last case of the table; that case has to stay
    // the one shorter than a unit.
    EXPECT_EQ(LastText(), "less than one char");
}

TEST_F(OneChar, ObjectsAreBroughtUpToAReorganisedCache) {
    rscpCObj_t o = Object("4110", "1100");
    const uint32_t before = o.timestamp;
    const QOR_UC reason[] = "test";
    // The object must exist before this call, so that it carries the timestamp of the old cache.
    // The next conversion has to succeed all the same and move the object to the current
    // reorg_version.
    ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, reason, 4, ~0u), 0u);
    const Step s = Run(rscpCConvOneChar, o, HexBytes("C3 A9"), 4);
    EXPECT_EQ(s.rc, 0u);
    EXPECT_EQ(s.out, "E9");
    EXPECT_NE(o.timestamp, before);
    EXPECT_EQ(o.timestamp, rscpmp->reorg_version);
}

TEST_F(OneChar, KeysSnapshotsAndHits) {
    // Keys compare as little-endian numbers of eight bytes, not byte by byte. With a[0] = 2 and
    // b[7] = 1, a byte-wise comparison would put a first number of 2 above b, while as numbers b
    // is far larger and the result is -1.
    unsigned char a[RSCP_COBJ_KEY] = {}, b[RSCP_COBJ_KEY] = {};
    EXPECT_EQ(rscpCmpCObjKey(a, b), 0);
    a[0] = 2; // low byte of the first number
    b[7] = 1; // its high byte
    EXPECT_EQ(rscpCmpCObjKey(a, b), -1);
    b[7] = 0;
    EXPECT_EQ(rscpCmpCObjKey(a, b), 1);
    b[0] = 2;
    b[8] = 1; // the second number decides
    EXPECT_EQ(rscpCmpCObjKey(a, b), -1);

    rscpCObj_t o = Object("4110", "1100");
    o.iso2022 = 0xF0000123;
    // The snapshot takes the low 28 bits of iso2022 and keeps its own top four: F0000123 over
    // 50000000 gives 50000123. The comparison ignores those four bits as well, so F and 5 still
    // match.
    uint32_t snapshot[2] = {0, 0x50000000};
    rscpCTakeSnapshot(&o, snapshot);
    EXPECT_EQ(snapshot[0], o.timestamp);
    EXPECT_EQ(snapshot[1], 0x50000123u) << "the top four bits stay";
    EXPECT_EQ(rscpCCmpSnapshot(&o, snapshot), 1);
    o.iso2022 = 0x00000124;
    EXPECT_EQ(rscpCCmpSnapshot(&o, snapshot), 0);
    // Puts the matching value back so that the timestamp alone causes the next mismatch.
    o.iso2022 = 0x00000123;
    ++o.timestamp;
    EXPECT_EQ(rscpCCmpSnapshot(&o, snapshot), 0);

    // The counter may already hold hits, so only the increase of 5 is checked.
    const uint32_t hits = h_rscp_thr_data_ptr->pending.clone[0];
    rscpIncObjCacheCnt(nullptr, 5);
    EXPECT_EQ(h_rscp_thr_data_ptr->pending.clone[0], hits + 5);
}

TEST_F(OneChar, ShortcutType) {
    struct Case {
        const char *in, *out;
        uint32_t ownCh;
        int type;
        const char *trace; // the start of the line for none
    } const cases[] = {
        {"4102", "4103", 0, 5, nullptr},
        {"4103", "4103", 1, 6, nullptr},
        {"1100", "4103", 0, 1, nullptr},
        {"8000", "4102", 0, 2, nullptr},
        {"4103", "1100", 0, 3, nullptr},
        {"4102", "8000", 0, 4, nullptr},
        {"1100", "4103", 1, 0,
         "rscpNoShortCutConversion (1100->4103): ctrl: t=try, own: t=try, meth: tab, drop: m=like_miss  in  ["},
        {"4103", "1100", 1, 0,
         "rscpNoShortCutConversion (4103->1100): ctrl: t=try, own: t=try, meth: su16get_tab, drop: m=like_miss in  ["},
        {"4110", "1100", 0, 0, "rscpNoShortCutConversion (4110->1100 ): in_cp_kind = Utf8 in  ["},
        {"1100", "4110", 0, 0, "rscpNoShortCutConversion (1100->4110): out_cp_kind = Utf8 in  ["},
        {"4103", "4110", 0, 0, "rscpNoShortCutConversion (4103->4110): "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + "->" + c.out);
        // The last argument, ownCh, can rule a shortcut out: 1100 to 4103 is type 1 with 0 and
        // type 0 with 1, whereas 4103 to itself still gets type 6 with 1.
        rscpCObj_t o = Object(c.in, c.out, 1, 1, 0, 1, c.ownCh);
        outlet1.clear();
        EXPECT_EQ(rscpCGetShortCutType(&o), c.type);
        // A shortcut that is found writes no trace, so there is no line to look at below.
        if (c.trace == nullptr) {
            EXPECT_TRUE(outlet1.empty());
            continue;
        }
        ASSERT_EQ(outlet1.size(), 1u);
        // rfind with position 0 matches only at the start of the line, so the rest may vary apart
        // from the "[rscpcone:" mark looked for next.
        EXPECT_EQ(outlet1[0].rfind(c.trace, 0), 0u) << outlet1[0];
        EXPECT_NE(outlet1[0].find("[rscpcone:"), std::string::npos) << outlet1[0];
    }
}

} // namespace

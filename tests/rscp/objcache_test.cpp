// The activation's object cache: hits, the size from the profile, the hit
// counters, the choice of a victim, generations, what is never kept, and
// the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "rscp/rscpc.h"
#include "rscp/rscpcdmp.h"
#include "rscp/rscpcoc.h"

namespace {

using namespace rscptest;

// Global because the callback of rscpIObjCacheList gets no context pointer, unlike CollectLine,
// which is handed its vector.
std::vector<std::string> listed;
void CollectListed(const QOR_UC *text, int length) { listed.emplace_back(text, length); }

class ObjectCache : public CacheTest {
  protected:
    // Hits so far: pending and already merged into the header.
    static uint32_t Clones() { return h_rscp_thr_data_ptr->pending.clone[0] + rscpmp->clone[0]; }
    // Returns a copy of the activated object, so tests can compare it after the cache has changed.
    // A failure is reported with EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    static rscpCObj_t Activated(const char *in, const char *out) {
        rscpCObj_t o = ConverterObject(in, out);
        EXPECT_EQ(rscpCActivate(&o), 0u) << in << "->" << out;
        return o;
    }
    // The code page is four characters, so the length is given and no terminator is expected.
    static std::string OutCode(int entry) { return std::string(hLastObjects[entry].object.outcode, 4); }
};

TEST_F(ObjectCache, SecondActivationOfEachPairIsAHit) {
    Init();
    for (const char *pair : {"11004110", "41101100"}) {
        const std::string in(pair, 4), out(pair + 4, 4);
        SCOPED_TRACE(in + "->" + out);
        const uint32_t before = Clones();
        const rscpCObj_t first = Activated(in.c_str(), out.c_str());
        EXPECT_EQ(Clones(), before);
        rscpCObj_t second = ConverterObject(in.c_str(), out.c_str());
        // A value that only a full overwrite removes: a hit that copied just the table numbers
        // would leave the 5 in place.
        second.noof_subst = 5;
        ASSERT_EQ(rscpCActivate(&second), 0u);
        EXPECT_EQ(Clones(), before + 1);
        EXPECT_EQ(second.method, 4u);
        EXPECT_EQ(second.in_no, first.in_no);
        EXPECT_EQ(second.out_no, first.out_no);
        EXPECT_EQ(second.timestamp, rscpmp->reorg_version);
        EXPECT_EQ(second.noof_subst, 0u); // the image replaced the whole object
    }
    EXPECT_EQ(hLastObjectCnt, 2);
    // An entry starts with one hit when it is stored, and the second activation adds the other.
    EXPECT_EQ(hLastObjects[0].hits, 2u);
    EXPECT_EQ(hLastObjects[1].hits, 2u);
}

TEST_F(ObjectCache, SizeFromTheProfile) {
    Init();
    const std::string name = "profile \"rscp/CActivate/cache/size\": ";
    struct Case {
        const char *value;
        int32_t size;
        std::string trace;
    } const cases[] = {
        {nullptr, 10, ""},
        {"7", 7, ""},
        {"15", 15, ""},
        {"0", 0, name + "cache switched off."},
        {"99", 15, name + "99 replaced with 15"},
        {"x", 10, name + "illegal value \"x\""},
        {"", 10, name + "illegal value \"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "absent");
        profile.erase("rscp/CActivate/cache/size");
        if (c.value != nullptr)
            profile["rscp/CActivate/cache/size"] = c.value;
        // Emptying the cache also makes the next activation read the profile again. Without it
        // every case would keep the size of the first.
        EmptyObjectCache();
        outlet1.clear();
        Activated("1100", "4110");
        EXPECT_EQ(hLastObjectMax, c.size);
        // Size 0 still activates the object but keeps no entry. Values above 15 are cut to 15, and
        // an illegal one falls back to the default of 10.
        EXPECT_EQ(hLastObjectCnt, c.size > 0 ? 1 : 0);
        EXPECT_EQ(outlet1, c.trace.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.trace});
        // Read once: a later change of the profile is not seen.
        profile["rscp/CActivate/cache/size"] = "3";
        Activated("4110", "1100");
        EXPECT_EQ(hLastObjectMax, c.size);
    }
}

TEST_F(ObjectCache, HitCounterAbove100000HalvesAll) {
    Init();
    Activated("1100", "4110");
    Activated("4110", "1100");
    // Set to the limit itself, so that the next hit makes 100001 and triggers the halving. Integer
    // division gives 50000, and the other entry's 41 becomes 20 although it was not used.
    hLastObjects[0].hits = 100000;
    hLastObjects[1].hits = 41;
    Activated("1100", "4110");
    EXPECT_EQ(hLastObjects[0].hits, 50000u);
    EXPECT_EQ(hLastObjects[1].hits, 20u);
}

TEST_F(ObjectCache, FullCacheReplacesTheFewestHits) {
    profile["rscp/CActivate/cache/size"] = "2";
    Init();
    Activated("1100", "4110");
    Activated("4110", "1100");
    Activated("4110", "1100");
    Activated("1100", "4110");
    Activated("1100", "4110"); // 3 hits against 2
    // A third pair for two places. The victim is entry 1 with 2 hits, and its count is taken off
    // the survivor, 3 - 2 = 1, so old hits do not protect an entry forever. The new entry takes
    // over the victim's place.
    Activated("1100", "4102");
    ASSERT_EQ(hLastObjectCnt, 2);
    EXPECT_EQ(OutCode(0), "4110");
    EXPECT_EQ(hLastObjects[0].hits, 1u); // 3 less the victim's 2
    EXPECT_EQ(OutCode(1), "4102");
    EXPECT_EQ(hLastObjects[1].hits, 1u);
}

TEST_F(ObjectCache, ReorganisationEndsEveryHitAndOldEntriesGoFirst) {
    profile["rscp/CActivate/cache/size"] = "2";
    Init();
    for (int i = 0; i < 5; ++i)
        Activated("1100", "4110");
    ASSERT_EQ(hLastObjects[0].hits, 5u);
    const uint32_t old = rscpmp->reorg_version;
    // Starts a new generation: the timestamp is part of what must match, so the entry stays in the
    // cache but can no longer be hit.
    ASSERT_EQ(rscpict3__invalidate_convert_tables(nullptr, nullptr, "test", 4, ~0u), 0u);
    const uint32_t before = Clones();
    const rscpCObj_t again = Activated("1100", "4110");
    EXPECT_EQ(Clones(), before); // the old generation's entry does not match
    EXPECT_NE(again.timestamp, old);
    ASSERT_EQ(hLastObjectCnt, 2);
    EXPECT_EQ(hLastObjects[1].object.timestamp, again.timestamp);
    // Full: the entry of the old generation goes, despite its hits.
    Activated("4110", "1100");
    // Entry 0 had 5 hits and entry 1 only one, so by hits alone entry 1 would have gone. The
    // generation is compared before the hits.
    EXPECT_EQ(OutCode(0), "1100");
    EXPECT_EQ(hLastObjects[0].object.timestamp, again.timestamp);
    EXPECT_EQ(OutCode(1), "4110");
}

TEST_F(ObjectCache, LanguageDependentMethodsAreNeverKept) {
    Init();
    rscpCObj_t o = Activated("1100", "4110");
    // The activation above has set up the cache and stored its own object. Resetting the count
    // drops that entry, so anything counted below comes from the direct calls.
    hLastObjectCnt = 0;
    for (uint32_t method : {5u, 7u, 9u, 28u, 34u, 36u, 38u, 40u}) {
        o.method = method;
        rscpIObjCacheStore(o);
        EXPECT_EQ(hLastObjectCnt, 0) << method;
    }
    // The kept image starts without substitutions and shift states.
    o.method = 41;
    o.noof_subst = 3;
    // Each side gets a set of shift states and a last state. The kept image must hold on to the
    // sets, 6 and 5, and have both last states back at 0.
    rscpCSet2022(&o, false, 0x6, 2);
    rscpCSet2022(&o, true, 0x5, 1);
    rscpIObjCacheStore(o);
    ASSERT_EQ(hLastObjectCnt, 1);
    const rscpCObj_t &kept = hLastObjects[0].object;
    EXPECT_EQ(kept.noof_subst, 0u);
    EXPECT_EQ(rscpCIn2022Set(&kept), 0x6u);
    EXPECT_EQ(rscpCInLast2022(&kept), 0u);
    EXPECT_EQ(rscpCOut2022Set(&kept), 0x5u);
    EXPECT_EQ(rscpCOutLast2022(&kept), 0u);
    // An equal key is kept once.
    rscpIObjCacheStore(o);
    EXPECT_EQ(hLastObjectCnt, 1);
}

TEST_F(ObjectCache, ListingOneRowPerEntry) {
    std::vector<std::string> lines;
    const unsigned char key[RSCP_COBJ_KEY] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    rscpCObjKeyDump(key, CollectLine, &lines);
    // Sixteen bytes print as four groups of four, with commas inside each half and a semicolon
    // between the halves.
    EXPECT_EQ(lines, std::vector<std::string>{"00 01 02 03,04 05 06 07;08 09 0A 0B,0C 0D 0E 0F"});

    std::memcpy(hLastObjects[0].key, key, sizeof key);
    hLastObjects[0].hits = 7;
    // Bytes from 80 up show that the listing treats the key as unsigned: FF must print as two
    // digits, without sign extension.
    const unsigned char high[RSCP_COBJ_KEY] = {0xFF, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC3};
    std::memcpy(hLastObjects[1].key, high, sizeof high);
    // Above 2147483647, so a signed format would print it as negative. Its ten digits also fill
    // the column in which the 7 is set right.
    hLastObjects[1].hits = 4000000000u;
    hLastObjectCnt = 2;
    listed.clear();
    rscpIObjCacheList(CollectListed);
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "|  1 cnt=         7 key=00 01 02 03,04 05 06 07;08 09 0A 0B,0C 0D 0E 0F",
                          "|  2 cnt=4000000000 key=FF A0 00 00,00 00 00 00;00 00 00 00,00 00 00 C3",
                      }));
}

} // namespace

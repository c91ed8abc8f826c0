// Activation: the method of code page pairs, the slots it loads, F1
// tables, the shortcut option, language resolution, ISO-2022 inputs and
// the restart after an overflow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache_fixture.h"
#include "rscp/rscpc.h"
#include "rscp/rscpcact.h"
#include "rscp/rscpcp.h"

namespace {

using namespace rscptest;

// Clears the remembered state of the shortcut option before and after each test, so that a setting
// made in one test does not act in the next.
class Activation : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        h_rscpscmck_known = 0;
    }
    void TearDown() override {
        h_rscpscmck_known = 0;
        CacheTest::TearDown();
    }
    // An object for the pair with the UTF-8 shortcuts' settings.
    static rscpCObj_t Object(const char *in, const char *out, uint32_t ctrlcodes = 1, uint32_t ownCh = 1) {
        return ConverterObject(in, out, ctrlcodes, ownCh);
    }
    // Gives write access to the cache's own record, not to a copy. A test that changes a field
    // alters it for later look-ups and has to put the old value back.
    static rscpCPInfo *Record(const char *codePage) { return const_cast<rscpCPInfo *>(Lookup(codePage)); }
};

TEST_F(Activation, MethodsOfPairs) {
    Init();
    // The method depends on the two settings as well as on the pages: 4103 to 1100 gives 39 with
    // ownCh 1 and 37 with ownCh 0.
    struct Pair {
        const char *in, *out;
        uint32_t ctrlcodes, ownCh, method;
    } const pairs[] = {
        {"1100", "4110", 1, 1, 4},  {"4110", "1100", 1, 1, 4},  {"4110", "4103", 0, 1, 23}, {"4103", "4110", 0, 1, 21},
        {"1100", "4103", 0, 1, 4},  {"4103", "1100", 0, 1, 39}, {"4102", "1100", 1, 0, 33}, {"4103", "1100", 0, 0, 37},
        {"1101", "4102", 1, 0, 49}, {"1101", "4103", 1, 0, 48}, {"4102", "4103", 0, 1, 25}, {"8000", "4110", 0, 1, 4},
        {"8000", "1100", 0, 1, 4},  {"4110", "8000", 0, 1, 4},  {"0120", "1100", 0, 1, 4},  {"4110", "4110", 0, 1, 2},
        {"8200", "4110", 0, 1, 41}, {"8200", "8000", 0, 1, 42}, {"8401", "4110", 0, 1, 4},  {"1100", "8401", 0, 1, 4},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(std::string(p.in) + "->" + p.out);
        rscpCObj_t o = Object(p.in, p.out, p.ctrlcodes, p.ownCh);
        ASSERT_EQ(rscpCActivate(&o), 0u) << LastText();
        EXPECT_EQ(o.method, p.method);
        // Equal pages, here 4110 to 4110, get method 2 without loading slots, so the checks below
        // do not apply to them.
        if (std::strcmp(p.in, p.out) == 0)
            continue;
        EXPECT_EQ(o.in_set, 1);
        EXPECT_EQ(o.out_set, 1);
        // The object notes the area's reorg_version at the time its slots were loaded.
        EXPECT_EQ(o.timestamp, rscpmp->reorg_version);
    }
}

TEST_F(Activation, MainRoadLoadsVariantThreeOfBothPages) {
    Init();
    rscpCObj_t o = Object("1100", "4110");
    ASSERT_EQ(rscpCActivate(&o), 0u);
    EXPECT_EQ(o.method, 4u);
    const rscpCPInfo *latin = Lookup("1100");
    const rscpCPInfo *utf8 = Lookup("4110");
    // The object takes t1 of the input variant but t2 of the output variant. Both are checked
    // against 0 below, since two empty slots would also compare equal.
    EXPECT_EQ(o.in_no, latin->in[3].t1);
    EXPECT_EQ(o.out_no, utf8->out[3].t2);
    EXPECT_NE(o.in_no, 0u);
    EXPECT_NE(o.out_no, 0u);
    EXPECT_EQ(latin->in[1].t1, 0); // slot 3 rests on 0 and 2 only
    EXPECT_EQ(o.in_major, 0u);
    EXPECT_EQ(o.out_major, 12u);
    EXPECT_EQ(o.in_maxln, 127); // after the icons' rule
    EXPECT_EQ(o.out_maxln, 127);
    EXPECT_EQ(o.in_space.length, 1);
    EXPECT_EQ(std::string(rscpCGetOutCp(&o).codePage, 4), "4110");
}

TEST_F(Activation, RefusalsAndShortcuts) {
    // Equal code pages without filter: no look-up at all, not even of the
    // cache.
    rscpCObj_t same = Object("9999", "9999");
    EXPECT_EQ(rscpCActivate(&same), 0u);
    EXPECT_EQ(same.method, 2u);
    // Only from here on is there a cache; the equal pair above had to succeed without one.
    Init();
    rscpCObj_t unknown = Object("9999", "4110");
    EXPECT_EQ(rscpCActivate(&unknown), 2048u);
    EXPECT_EQ(LastText(), "in character code \"9999\" unknown");
    EXPECT_EQ(LastId(), "F43");
    EXPECT_EQ(lookup_convert_tables(&unknown, 1, 0, 0, ~0u), 16u);
    EXPECT_EQ(LastText(), "use rscpcpe_code_page_exists");
    // A null object gets the same return code 16 as an unknown code page.
    EXPECT_EQ(lookup_convert_tables(nullptr, 1, 1, 1, ~0u), 16u);

    // ISO-2022 input into a single-byte page cannot tunnel.
    rscpCObj_t jis = Object("8200", "1100", 0, 1);
    EXPECT_EQ(rscpCActivate(&jis), 2048u);
    EXPECT_EQ(LastText().substr(0, 60), "'8200'->'1100': NLS_JIS->NLS_not cannot combine tab_mbtunnel");
    EXPECT_EQ(LastId(), "CPR");

    // A family pair outside the table.
    rscpCPInfo *latin = Record("1100");
    // Saved because the next steps overwrite it in the shared record. It is restored before the
    // later objects, which need 1100 with its real family.
    const uint16_t major = latin->nlsMajor;
    latin->nlsMajor = 9;
    rscpCObj_t odd = Object("1100", "4110");
    EXPECT_EQ(rscpCActivate(&odd), 2048u);
    EXPECT_EQ(LastText(), "code page '1100'->'4110' unsupported pair unknown(9)->NLS_UTF_8");
    // GOF_A to UTF-8 chooses no method and succeeds.
    latin->nlsMajor = 20;
    rscpCObj_t gof = Object("1100", "4110");
    EXPECT_EQ(rscpCActivate(&gof), 0u);
    // Return code 0 therefore does not prove that a method was chosen; the caller has to look at
    // method too.
    EXPECT_EQ(gof.method, 0u);
    latin->nlsMajor = major;

    // Copy and substitute together: reported, both substitutes cleared.
    rscpCObj_t both = Object("1100", "4110");
    both.use_1_copy = 1;
    EXPECT_EQ(rscpCActivate(&both), 0u);
    // The copy setting wins: the activation still succeeds, but the substitute is switched off.
    EXPECT_EQ(both.use_c_subst, 0);
    EXPECT_EQ(both.use_1_copy, 1);

    profile["rscp/shortcut_many_converters"] = "1";
    // The option's state was remembered by the activations above, so the new profile value takes
    // effect only after this reset.
    h_rscpscmck_known = 0;
    rscpCObj_t brute = Object("1100", "4102");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rscpCActivate(&brute), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rscpc: 1100->4102: QORCCM_BRUTE_A_U2B\n");
    EXPECT_EQ(brute.method, 29u);
    // This method works without a loaded input slot, so in_set stays 0 although the activation
    // succeeded.
    EXPECT_EQ(brute.in_set, 0);
}

TEST_F(Activation, F1Tables) {
    Init();
    // With use 2 a pair that has no F1 table is refused with 16 and method 0. With 3, 4 and 5 the
    // same pair falls back to the ordinary method 4.
    struct Case {
        const char *in, *out;
        uint32_t use, method;
        rscpReturnCode_t rc;
    } const cases[] = {{"1100", "4110", 2, 0, 16},
                       {"4110", "1100", 2, 0, 16},
                       {"1100", "4110", 3, 4, 0},
                       {"1100", "4110", 4, 4, 0},
                       {"1100", "4110", 5, 4, 0}};
    for (const Case &c : cases) {
        rscpCObj_t o = Object(c.in, c.out);
        o.enforce_f1 = c.use;
        EXPECT_EQ(rscpCActivate(&o), c.rc) << c.use;
        EXPECT_EQ(o.method, c.method) << c.use;
        if (c.rc != 0) {
            EXPECT_EQ(LastText(), "F1 cannot handle pair");
        }
    }
    rscpCObj_t a = Object("1100", "0120");
    a.enforce_f1 = 3;
    // Kept to show that the table is taken from the top downwards: one output byte for each of 256
    // input bytes moves first_t7 down by at least 256.
    const uint32_t t7 = rscpmp->first_t7;
    ASSERT_EQ(rscpCActivate(&a), 0u);
    EXPECT_EQ(a.method, 12u);
    EXPECT_EQ(a.ccci_f1_in_7, rscpmp->first_t7);
    EXPECT_LE(a.ccci_f1_in_7, t7 - 256);
    EXPECT_EQ(rscpmp->loaded_f1_count, 1u);
    EXPECT_EQ(a.in_set, 0); // no tables
    // ISO 8859-1 'A' and 'e' acute in EBCDIC 500.
    const unsigned char *table = reinterpret_cast<const unsigned char *>(rscpAreaAt(rscpmp, a.ccci_f1_in_7));
    EXPECT_EQ(table[0x41], 0xC1);
    EXPECT_EQ(table[0xE9], 0x51);
    // A second object for the same pair must find the stored table: first_t7 does not move and the
    // count stays 1.
    rscpCObj_t b = Object("1100", "0120");
    b.enforce_f1 = 3;
    ASSERT_EQ(rscpCActivate(&b), 0u);
    EXPECT_EQ(b.ccci_f1_in_7, a.ccci_f1_in_7);
    EXPECT_EQ(rscpmp->first_t7, a.ccci_f1_in_7); // stored once
    EXPECT_EQ(rscpmp->loaded_f1_count, 1u);
}

TEST_F(Activation, LanguageDependentPages) {
    // Starts at a value that neither expected result uses, as the x's in third do, so a write to
    // either can be told from none.
    uint8_t ambiguous = 9;
    char third[4] = {'x', 'x', 'x', 'x'};
    // The key x, which names no known language here, gives the same page as the others.
    for (char key : {'E', 'D', 'J', '3', 'x'})
        EXPECT_EQ(std::string(OutCodepagePlusLangu("6500", key, &ambiguous, third).codePage, 4), "6502") << key;
    EXPECT_EQ(std::string(InCodepagePlusLangu("6100", 'E', &ambiguous, third).codePage, 4), "6110");
    EXPECT_EQ(ambiguous, 1); // the front code page was asked, and the hook failed
    EXPECT_EQ(std::string(third, 4), "xxxx");
    EXPECT_EQ(std::string(InCodepagePlusLangu("6100", 'T', &ambiguous, nullptr).codePage, 4), "6190");
    EXPECT_EQ(ambiguous, 0);
    // Both result pointers may be null when only the page is wanted.
    EXPECT_EQ(std::string(InCodepagePlusLangu("6200", 'M', nullptr, nullptr).codePage, 4), "6230");
    // 1100 does not depend on the language and comes back unchanged.
    EXPECT_EQ(std::string(InCodepagePlusLangu("1100", 'J', nullptr, nullptr).codePage, 4), "1100");

    // 6100 holds the tables of 6110, which it resolves to by the language:
    // it loads 6110 and keeps l_tab.
    Init();
    rscpCObj_t o = Object("6100", "4110");
    ASSERT_EQ(rscpCActivate(&o), 0u) << LastText();
    EXPECT_EQ(o.method, 5u);
    EXPECT_EQ(o.use_other_in, 1);
    EXPECT_EQ(std::string(o.used_incode, 4), "6110");
    EXPECT_EQ(o.in_no, Lookup("6110")->in[3].t1);
    EXPECT_EQ(o.ccci_ambig_langu, 1);
    const std::string text = "abc \xE9";
    unsigned char out[16];
    // The conversion advances both pointers. The 5 input bytes become 6, since E9 turns into C3
    // A9, and position - out is that length.
    unsigned char *position = out;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text.data());
    ASSERT_EQ(rscpCConvert(&o, &position, out + sizeof out, &in, in + text.size()), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), position - out), "abc \xC3\xA9");
}

TEST_F(Activation, OverflowRestartsOnce) {
    // Room for the catalogue and 8000's input tables, not for UTF-8's
    // output tables beside them.
    profile["rsts/ccc/cachesize"] = "200000";
    Init();
    // Drops earlier lines, so that the message searched for below can only come from this
    // activation.
    outlet2.clear();
    rscpTraceFunction_t *before = rscpst_set_trace(CaptureOutlet2, 2);
    rscpCObj_t o = Object("8000", "4110");
    // The first overflow restarts the area and the load is tried again; it does not fit then
    // either, so the call gives up with 32 instead of restarting without end.
    EXPECT_EQ(rscpCActivate(&o), 32u);
    // The previous trace function is put back before the checks, so later calls no longer write to
    // outlet2.
    rscpst_set_trace(before, 2);
    EXPECT_EQ(rscpmp->noof_reorgs, 1u); // one restart
    bool logged = false;
    for (const std::string &line : outlet2)
        logged |= line.find("because of Overflow. Loading 4110 for output.") != std::string::npos;
    EXPECT_TRUE(logged);
    // The area stays usable: a pair that fits is loaded.
    rscpCObj_t fits = Object("1100", "4110", 0, 0);
    EXPECT_EQ(rscpCActivate(&fits), 0u) << LastText();
    EXPECT_EQ(fits.method, 4u);
    // Still 1: the smaller pair fitted into the area as the failed attempt left it, without
    // another restart.
    EXPECT_EQ(rscpmp->noof_reorgs, 1u);
}

} // namespace

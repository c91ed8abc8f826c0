// Service hooks with their defaults, and the trace outlets and switches.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture.h"
#include "rscp/rscphook_internal.h"
#include "support/sanitized.h"

namespace {

using namespace rscptest;

// Runs the service hooks with their defaults and with test functions in their place, and checks
// return codes, filled buffers and written lines. The Hooks tests share the captured outlet1 and
// outlet2 lines of their fixture, in which CaptureSyslog is already installed as the log writer.
// The Outlets tests have no fixture: they start from the settings they find, so the order of their
// calls matters.
class Hooks : public RscpState {};

// Fills exactly four characters without a terminator, which is why the tests build their strings
// with an explicit length of 4. It returns 0, where the default returns 128.
int UserCodePage4103(QOR_UC codePage[4]) {
    std::memcpy(codePage, "4103", 4);
    return 0;
}

TEST_F(Hooks, SettersInstallAndNullRestoresTheDefault) {
    QOR_UC codePage[4];
    EXPECT_EQ(rscpHook_GetUserUsingCodePage(codePage), 128);
    EXPECT_EQ(std::string(codePage, 4), "1100");
    // A hook setter returns the hook now in force, not the one it replaced: the new function here,
    // and the default after a null.
    EXPECT_EQ(rscpSetHook_GetUserUsingCodePage(UserCodePage4103), UserCodePage4103);
    rscpHook_GetUserUsingCodePage(codePage);
    EXPECT_EQ(std::string(codePage, 4), "4103");
    EXPECT_EQ(rscpSetHook_GetUserUsingCodePage(nullptr), dummy_GetUserUsingCodePage);
    rscpHook_GetUserUsingCodePage(codePage);
    EXPECT_EQ(std::string(codePage, 4), "1100");

    QOR_UC language = 0;
    EXPECT_EQ(rscpHook_GetUserUsingLang(&language), 128);
    EXPECT_EQ(language, 'E');
    EXPECT_EQ(rscpHook_GetUserFrontCodePage(codePage), 128);
    EXPECT_EQ(std::string(codePage, 4), "0000");
    EXPECT_STREQ(rscpg_utf16_cc(), "4103");

    // Byte 1 is the one nonzero switch, so the call trace must depend on index 1. The array is
    // local, so the default goes back in before the test ends.
    unsigned char switches[RSCP_SWITCH_BYTES] = {0, 1};
    EXPECT_FALSE(rscpICallTraceOn());
    rscpSetHook_rstrswbptr(switches);
    EXPECT_TRUE(rscpICallTraceOn());
    EXPECT_EQ(rscpSetHook_rstrswbptr(nullptr), dummy_rstrswb);
    EXPECT_FALSE(rscpICallTraceOn());

    // The getter shows what the fixture installed here, while the next two hooks still have their
    // defaults.
    EXPECT_EQ(rscpGetHook_rslgwri2(), CaptureSyslog);
    EXPECT_EQ(rscpGetHook_rstr_setlocale(), dummy_rstr_setlocale);
    EXPECT_EQ(rscpGetHook_rslgtstamp(), rscph_rslgtstamp);
}

TEST_F(Hooks, DefaultProfileAndLocksAnswerNothing) {
    EXPECT_EQ(rscpHook_qorgparam("rscp/on_error"), nullptr);
    // The outputs start with values other than the expected ones, so a default that leaves them
    // untouched fails the test.
    const char *value = "x";
    const char *effective = "y";
    unsigned char done = 9;
    EXPECT_EQ(rscpHook_qorgfparam("p", &value, nullptr, nullptr, nullptr, nullptr, &done, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, &effective),
              0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(effective, nullptr);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(rscpHook_Init1Semaphore(1, 0) + rscpHook_GetSemaphore(2, 0, 5) + rscpHook_RelSemaphore(3, 0) +
                  rscpHook_GetWritePermission(4, 1) + rscpHook_RelWritePermission(5, 1),
              0);

    std::vector<std::string> lines;
    int count = 7;
    EXPECT_EQ(rscpHook_DescrSemaphore("me", 0, CollectLine, &lines, 2, &count), 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(count, 0);
    // The fifth argument decides on the output: 2 wrote nothing and 3 writes one sentence. The
    // count pointer may be null.
    rscpHook_DescrSemaphore("me", 0, CollectLine, &lines, 3, nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"Neither semaphores nor mutexes are used."});
}

TEST_F(Hooks, StorageDefaults) {
    // The fifth argument is the byte that fills the block: 0 gives 64 zero bytes here, and 0x41
    // gives sixteen letters A below.
    unsigned char *block = static_cast<unsigned char *>(rscpHook_rstg_get(2, 0, "RSCPCCC ", 64, 0, -1));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(block[i], 0);
    // The refused call must leave the block allocated, because the next line frees the same
    // pointer.
    EXPECT_EQ(rscpHook_rstg_free(2, block, 253, -1), -1) << "only code 254 frees";
    EXPECT_EQ(rscpHook_rstg_free(2, block, 254, -1), 0);
    block = static_cast<unsigned char *>(rscpHook_rstg_get(2, 0, "RSCPML  ", 16, 0x41, -1));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), 16), std::string(16, 'A'));
    EXPECT_EQ(rscpHook_rstg_free(2, block, 254, -1), 0);

    void *area = reinterpret_cast<void *>(1);
    int flag = 5;
    int attached = 5;
    const char *kind = nullptr;
    ASSERT_EQ(rscpHook_AllocateCCCC(&area, &flag, &attached, &kind, 4096, 64, 24, 12), 0);
    EXPECT_NE(area, nullptr);
    EXPECT_EQ(flag + attached, 0);
    EXPECT_STREQ(kind, "malloc");
    int released = 0;
    EXPECT_EQ(rscpHook_ReleaseCCCC(area, 1, &released), 0);
    EXPECT_EQ(released, 1);
}

TEST_F(Hooks, FailingCacheAllocationIsReported) {
    if (testsupport::kSanitized)
        GTEST_SKIP() << "a sanitizer's allocator ends the process on a size it cannot give";
    void *area = nullptr;
    int flag = 0;
    int attached = 0;
    const char *kind = nullptr;
    // Half the address space is more than malloc can give, so the failure path runs: return code
    // 1, a null area and an error in the first record entry.
    EXPECT_EQ(rscph_AllocateCCCC(&area, &flag, &attached, &kind, SIZE_MAX / 2, 64, 24, 12), 1);
    EXPECT_EQ(area, nullptr);
    EXPECT_EQ(Field(Record()->entry[0].messageId, 3), "F33");
    EXPECT_EQ(Field(Record()->entry[0].text, 41), "cannot malloc for char code convert cache");
}

TEST_F(Hooks, DefaultSystemLogLines) {
    // Null takes CaptureSyslog out, so that the default writer and its line format are under test.
    rscpSetHook_rslgwri2(nullptr);
    const std::string block = "p3text" + std::string(58, ' ');
    rscpHook_rslgwri2('i', "E10", block.c_str());
    rscpHook_rslgwri2('k', "F34", block.c_str());
    // The first argument selects the outlet: the line for i arrives in outlet2 and the one for k
    // in outlet1.
    EXPECT_EQ(outlet2, std::vector<std::string>{"Syslog: i E10 : " + block});
    ASSERT_EQ(outlet1, std::vector<std::string>{"Syslog: k F34 : " + block});
    // The prefix has 16 characters and the block 6 + 58 = 64, together 80.
    EXPECT_EQ(outlet1[0].size(), 80u);

    outlet1.clear();
    const std::string longText(300, 't');
    rscpHook_rslgw1param("short", 5);
    rscpHook_rslgw1param(longText.c_str(), 300);
    const rscpSyslogParam_t items[] = {{3, "one"}, {300, longText.c_str()}};
    rscpHook_rslgwparams(2, items);
    // Long lines are cut at 200 characters, prefix included: 8 + 192 for the single text and 12 +
    // 188 for the second parameter. Parameters are numbered from p1.
    const std::vector<std::string> expected = {"Syslog: short", "Syslog: " + std::string(192, 't'), "Syslog: p1: one",
                                               "Syslog: p2: " + std::string(188, 't')};
    EXPECT_EQ(outlet1, expected);
}

// Keeps the contract of time(): the value is returned and also stored when a pointer is given, so
// both ways of calling get the same fixed moment.
time_t Feb2031(time_t *now) {
    const time_t t = 1927857906; // 2031-02-03 04:05:06 UTC
    if (now != nullptr)
        *now = t;
    return t;
}

TEST_F(Hooks, TimeStampAndWaitingMessages) {
    rscpIClock_t *saved = rscpIClock;
    rscpIClock = Feb2031;
    // The stamp is 16 digits; the zeroed 17th byte ends the string for the comparison.
    QOR_UC stamp[17] = {};
    rscpHook_rslgtstamp(stamp);
    EXPECT_STREQ(stamp, "2031020304050600");

    // A lambda that captures can't become a plain function pointer, so the seconds are passed out
    // through a static variable.
    static unsigned slept;
    rscpSetHook_rstr_sleep([](unsigned seconds) {
        slept = seconds;
        return 0u;
    });
    EXPECT_EQ(rscpHook_WaitBefClearCCCC(2), 0);
    // The sleep hook and the clock go back before the remaining checks, so a failure there leaves
    // neither replaced.
    rscpSetHook_rstr_sleep(nullptr);
    rscpIClock = saved;
    EXPECT_EQ(slept, 2u);
    const std::vector<std::string> expected = {"2031020304050600 WaitBeforeClearing...",
                                               "2031020304050600 ...Clearing CCCC now."};
    EXPECT_EQ(outlet1, expected);
    // 16 digits, a blank and 21 characters of text make 38.
    EXPECT_EQ(outlet1[0].size(), 38u);
}

TEST(Outlets, SettersReturnWhatWasInstalled) {
    // Unlike the hook setters, these return the previous value. The numbers 7, 3 and -1 all reach
    // the same outlet, while 1 and 2 have their own.
    EXPECT_EQ(rscpst_set_trace(CaptureOutlet1, 7), rscpwen__write_err_nowhere);
    EXPECT_EQ(rscpgt_get_trace(3), CaptureOutlet1);
    EXPECT_EQ(rscpst_set_trace(rscpwen__write_err_nowhere, -1), CaptureOutlet1);
    EXPECT_EQ(rscpgt_get_trace(1), rscpwes__write_err_stderr);
    EXPECT_EQ(rscpgt_get_trace(2), rscpwen__write_err_nowhere);

    FILE *first = std::tmpfile();
    EXPECT_EQ(rscpstf_set_trace_file(first), stderr);
    // The temporary file is taken out before it is closed, so the trace does not keep a closed
    // stream.
    EXPECT_EQ(rscpstf_set_trace_file(nullptr), first);
    EXPECT_EQ(rscpgtf_get_trace_file(), nullptr);
    std::fclose(first);

    auto stack = [](FILE *) {};
    EXPECT_EQ(rscpsst_set_stack_trace(stack), nullptr);
    EXPECT_EQ(rscpsst_set_stack_trace(nullptr), static_cast<rscpStackTrace_t *>(stack));
}

TEST(Outlets, LevelsSetSwitchPairs) {
    // Levels of 0 and below clear both switches, 1 sets the first, and 2 or more sets both.
    struct Case {
        int level;
        unsigned char first, second;
    } cases[] = {{5, 1, 1}, {1, 1, 0}, {2, 1, 1}, {0, 0, 0}, {-3, 0, 0}};
    for (const Case &c : cases) {
        rscpsv__set_verbose(c.level);
        EXPECT_EQ(h_rscp_some_stderr, c.first) << c.level;
        EXPECT_EQ(h_rscp_verbose_stderr, c.second) << c.level;
        rscpsv__set_err_trace(c.level);
        EXPECT_EQ(h_rscp_each_err_stderr, c.first) << c.level;
        EXPECT_EQ(h_rscp_each_err_trace, c.second) << c.level;
    }
    rscpsv__set_verbose(5);
    // The old level is given back as the switches hold it, so 5 returns as 2. The call also leaves
    // the switches off.
    EXPECT_EQ(rscpsv__set_verbose(0), 2);
    rscpsv__set_err_trace(1);
    EXPECT_EQ(rscpsv__set_err_trace(0), 1);
    rscpsrts_rstr_to_stderr(1);
    EXPECT_EQ(rscpgrts_rstr_to_stderr(), 1);
    rscpsrts_rstr_to_stderr(0);
}

} // namespace

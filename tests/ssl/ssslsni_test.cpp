// The automatic server name of client sessions: the caller's own name or
// refusal, the block list, and the switch-off when a caller names the
// target itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "layer_fixture.h"
#include "ssl/ssslname.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

class SsslAutoSni : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        ASSERT_TRUE(zuvirar_cfg.sni_enabled);
    }
    void TearDown() override {
        zuvirar_cfg.sni_enabled = true;
        QorSSLDone();
    }
    // The server name left for a client session towards target whose
    // caller set name (NULL: none); "(none)" when nothing is sent.
    std::string Decide(const char *target, const char *name) {
        SSSL_HDL hdl = nullptr;
        EXPECT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
        EXPECT_EQ(QorSSLSetTargetHostname(hdl, target), QOR_O_K);
        auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
        if (name != nullptr)
            ps->sni_name = strdup(name);
        zuvirar_automagic_clientSNI(hdl);
        std::string left = ps->sni_name != nullptr ? ps->sni_name : "(none)";
        EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
        return left;
    }
};

TEST_F(SsslAutoSni, CallerNamesAndTheSwitchOff) {
    TraceCapture trc(2);
    EXPECT_EQ(Decide("host.example", ""), "");
    EXPECT_NE(trc.Take().find("  Caller requested *NO* sending of TLSextSNI\n"), std::string::npos);
    // Names that differ from the target, or too short, or without a dot,
    // leave the automatic name on.
    struct Case {
        const char *target, *name;
    } keep[] = {{"host.example", "other.example"},
                {"host.example", "host.examplex"},
                {"a.b", "A.B"},
                {"hostx:443", "HOSTX"},
                {"host.example:443", "host"}};
    for (const Case &c : keep) {
        EXPECT_EQ(Decide(c.target, c.name), c.name);
        EXPECT_TRUE(zuvirar_cfg.sni_enabled) << c.name << " for " << c.target;
    }
    EXPECT_EQ(Decide("host.example", "HOST.example:443"), "HOST.example:443");
    EXPECT_FALSE(zuvirar_cfg.sni_enabled);
    EXPECT_NE(trc.Take().find("  Disabling automagic TLSextSNI--Caller-supplied SNI detected for "
                              "'HOST.example:443'!\n"),
              std::string::npos);
}

TEST_F(SsslAutoSni, BlockListedCallerNamesAreDropped) {
    ASSERT_EQ(QorISSLHostListAddEntries("*.blocked.test", 1, &zuvirar_cfg.sni_blocklist), QOR_O_K);
    TraceCapture trc(2);
    EXPECT_EQ(Decide("x.blocked.test", "X.blocked.test"), "(none)");
    EXPECT_NE(trc.Take().find("  TLSextSNI excluded/blocklisted Host 'X.blocked.test'\n"), std::string::npos);
    // With a block list a caller's name equal to the target switches nothing off.
    EXPECT_EQ(Decide("ok.test", "ok.test"), "ok.test");
    EXPECT_TRUE(zuvirar_cfg.sni_enabled);
}

} // namespace

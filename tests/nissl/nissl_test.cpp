// The SSL state of network handles: SSL codes as NI codes, the texts of
// the states, the state changes and the end of the session when SSL goes
// off (or its survival when the handle leaves it to its owner), and the
// refusal of plain message writes on an SSL handle.
#include <gtest/gtest.h>

#include <string>

#include "../ssl/layer_fixture.h"
#include "nissl/nissl.h"
#include "../ni/ni_support.h"

namespace {
using namespace nitest;

TEST(NiSsl, SslCodesAsNiCodes) {
    const struct {
        SSSL_RC ssl;
        NI_RC ni;
    } cases[] = {
        {0, QOR_O_K},         {-10, NIESSL_CONN_CLOSED},
        {-71, NIESSL_ERROR},  {-47, NIESSL_BAD_TARGET_NAME},
        {-49, -42},           {-50, NIESSL_ERROR},
        {1, NIESSL_ERROR},    {-1, NIESSL_ERROR},
        {-30, -37},           {-25, -36},
        {-20, -34},           {-14, -31},
        {-40, -38},           {-42, -39},
        {-48, -41},           {-19, -33},
        {-21, -35},           {-15, -32},
        {-400, NIESSL_ERROR}, {-29, NIESSL_ERROR},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NiISSLtoNiErr(c.ssl), c.ni) << c.ssl;
}

// The SSL layer with a default server credential for sessions to couple.
class NiSslState : public NiFixture {
  protected:
    void SetUp() override {
        NiFixture::SetUp();
        qorssl_init_params p = ssltest::Params(1 | SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    }
    void TearDown() override {
        NiFixture::TearDown();
        QorSSLDone();
    }
    // A connected handle coupled to a new server session in a state: the
    // session is marked as a start marks it (which gives the handle the SSL
    // transport), then the state is set as the test needs it.
    NITAB *Coupled(unsigned char state, SSSL_HDL *session) {
        NITAB *p = Slot(NI_CONNECTED);
        EXPECT_EQ(QorSSLSessionInit(session, SSSL_ROLE_SERVER, 0), QOR_O_K);
        p->con.mSSLHandle = *session;
        NiISSLSetActive(p, "test", __LINE__);
        p->mSSLState = state;
        return p;
    }
};

TEST_F(NiSslState, StateTexts) {
    const struct {
        unsigned char state;
        const char *text;
    } cases[] = {
        {0, "SSL: INACTIVE"},
        {2, "NIEINVAL"},
        {8, "NIEINVAL"},
        {1, "SSL: ACTIVE + HS + NO ACT"},
        {3, "SSL: ACTIVE + HS + READ"},
        {5, "SSL: ACTIVE + HS + WRITE"},
        {7, "SSL: ACTIVE + HS + READ/WRITE"},
        {9, "SSL: CONNECTED"},
        {11, "SSL: CONNECTED + READ"},
        {13, "SSL: CONNECTED + WRITE"},
        {15, "SSL: CONNECTED + READ/WRITE"},
    };
    NITAB *p = Slot(NI_CONNECTED);
    for (const auto &c : cases) {
        p->mSSLState = c.state;
        EXPECT_STREQ(NiISSLStatStr(p), c.text) << int(c.state);
    }
    p->mSSLState = 0;
    EXPECT_STREQ(NiISSLStatStr(nullptr), "NIEINVAL");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiSSLIStatStr: parameter invalid (pHdl == NULL)");
}

TEST_F(NiSslState, StateFollowsTheSslCalls) {
    const struct {
        unsigned char old;
        SSSL_IO_STATE io;
        SSSL_RC rc;
        unsigned char now;
    } cases[] = {
        {0, 0x101, SSSLRC_EWOULDBLOCK, 3}, // handshake waits to read
        {1, 0x102, QOR_O_K, 5},            // returned 0 but still in the handshake
        {3, 0x103, SSSLRC_EWOULDBLOCK, 7}, // both directions
        {3, 0, QOR_O_K, 9},                // handshake finished
        {5, 0, SSSLRC_EWOULDBLOCK, 1},     // left the handshake without success
        {9, 1, SSSLRC_EWOULDBLOCK, 9},     // a read need is not kept in the data phase
        {9, 2, SSSLRC_EWOULDBLOCK, 13},    // a write need is
        {13, 0, SSSLRC_EWOULDBLOCK, 9},    // connected stays connected
        {9, 0x202, SSSLRC_EWOULDBLOCK, 5}, // renegotiation
    };
    NITAB *p = Slot(NI_CONNECTED);
    for (const auto &c : cases) {
        p->mSSLState = c.old;
        EXPECT_EQ(NiISSLSetState(p, c.io, c.rc, 0, "test", __LINE__), QOR_O_K);
        EXPECT_EQ(p->mSSLState, c.now) << int(c.old) << " io " << c.io << " rc " << c.rc;
    }
    p->mSSLState = 0;
    EXPECT_EQ(NiISSLSetState(nullptr, 0, 0, 0, "test", __LINE__), NIEINVAL);
    unsigned char state = 99;
    EXPECT_EQ(NiHdlGetSSLState(p->mHdl, &state), QOR_O_K);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(NiHdlGetSSLState(p->mHdl, nullptr), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiHdlGetSSLState: parameter invalid (pSslState == 0)");
}

// The session's end is seen by the sanitizer build's leak check; one left
// to its owner is still a valid session.
TEST_F(NiSslState, StoppingEndsOrLeavesTheSession) {
    SSSL_HDL ended = nullptr;
    NITAB *p = Coupled(13, &ended);
    EXPECT_EQ(NiISSLStopOnConn(p), QOR_O_K);
    EXPECT_EQ(p->mSSLState, 0);
    EXPECT_EQ(p->con.mSSLHandle, nullptr);

    SSSL_HDL kept = nullptr;
    NITAB *q = Coupled(9, &kept);
    EXPECT_EQ(NiHdlSetParamNoSslSessionDone(q->mHdl, 1), QOR_O_K);
    EXPECT_EQ(NiCloseHandle(q->mHdl), QOR_O_K);
    EXPECT_TRUE(QorISSLValidHdl(kept));
    EXPECT_EQ(QorSSLSessionDone(&kept), QOR_O_K);

    // Closing a coupled handle ends its session.
    SSSL_HDL closed = nullptr;
    NITAB *r = Coupled(3, &closed);
    EXPECT_EQ(NiCloseHandle(r->mHdl), QOR_O_K);

    // Without SSL the switch is refused without error information.
    NITAB *plain = Slot(NI_CONNECTED);
    ErrClear();
    EXPECT_EQ(NiHdlSetParamNoSslSessionDone(plain->mHdl, 1), -1);
    EXPECT_FALSE(ErrIsAInfo());
    EXPECT_EQ(NiISSLInit(), QOR_O_K); // the layer runs already
}

TEST_F(NiSslState, PlainMessageWritesAreRefusedOnSslHandles) {
    SSSL_HDL session = nullptr;
    NITAB *p = Coupled(9, &session);
    ErrClear();
    uint32_t written = 7;
    EXPECT_EQ(NiWrite(p->mHdl, "x", 1, 0, &written), NIESSL_ERROR);
    EXPECT_FALSE(ErrIsAInfo());
    EXPECT_EQ(NiCloseHandle(p->mHdl), QOR_O_K);
}

} // namespace

// Return codes: names and templates, NiErrSet, and what the error funnel
// records and traces for failed socket-layer calls.
#include "ni/ni_support.h"

namespace {

using nitest::NiFixture;

TEST(NiCodes, NamesAndTemplates) {
    // Codes without a name, here -9 and -43, give a fixed text, so the result can be printed
    // without a check for null.
    const struct {
        NI_RC rc;
        const char *name;
    } names[] = {{-5, "NIETIMEOUT"},
                 {0, "QOR_O_K"},
                 {-9, "*** ERROR ***"},
                 {-12, "NIECONN_PENDING"},
                 {-104, "NIEROUT_VEXL_FAILURE"},
                 {-43, "*** ERROR ***"}};
    for (const auto &c : names)
        EXPECT_STREQ(NiErrStr(c.rc), c.name) << c.rc;
    // Kept as a pointer: the two comparisons below test the address, not the characters, and so
    // require that -7, -8 and -11 share one text.
    const char *shared = NiIErrorText(-8, tf);
    EXPECT_STREQ(shared, "internal error\n(this retcode should be handled by caller of NI-layer)");
    EXPECT_EQ(NiIErrorText(-7, tf), shared);
    EXPECT_EQ(NiIErrorText(-11, tf), shared);
    // Success has no error text either and is treated like an unassigned code.
    EXPECT_STREQ(NiIErrorText(0, tf), "*** ERROR ***");
    EXPECT_STREQ(NiIErrorText(-23, tf), "*** ERROR ***");
    // Returned as a template, with the place for the partner still open.
    EXPECT_STREQ(NiIErrorText(-10, tf), "partner '%s' not reached");
}

TEST(NiCodes, ErrSetMakesOrKeepsRecords) {
    // A record that already exists would keep its texts, so the defaults can only be seen after
    // clearing. With no partner known, '?' takes its place.
    ErrClear();
    NiErrSet(NIECONN_REFUSED);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-10");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiErrSet");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "partner '?' not reached");

    // The secure layer's record keeps its texts; only code and component change.
    ErrSet("SEC (secure layer)", 7, "sec.c", 12, "%s", -3, "%s: certificate rejected", "VEXL said no", "SecCheck");
    NiErrSet(NIEVEXL_FAILURE);
    // The code of the record changes from -3 to -17, while the two texts checked below stay as the
    // secure layer wrote them.
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-17");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_COMPONENT), "NI (network interface)");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "SecCheck: certificate rejected");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "VEXL said no");
}

TEST_F(NiFixture, RefusedConnectIsRecordedNotTraced) {
    // A port that nothing listens on.
    SI_SOCK probe;
    uint16_t port = 0;
    // The socket is bound so that the kernel picks a port, but it never listens. Once it is closed
    // the port is known and free, and a connect to it is refused at once.
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &probe), SI_OK);
    ASSERT_EQ(SiBind(&probe, SI_INADDR_LOOPBACK, 4, nullptr), SI_OK);
    ASSERT_EQ(SiGetSockName(&probe, nullptr, 0, &port), SI_OK);
    SiClose(&probe);

    sitest::TraceCapture trace(1);
    // Removes older records, so the fields checked below can only stem from this connect.
    ErrClear();
    NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
    NITAB *p = nullptr;
    EXPECT_EQ(NiIConnect(&lo, port, NI_PROTO_FAM_IPv4, -1, tf, &p), NIECONN_REFUSED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_pActiveHdlList, nullptr);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-10");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_SYSCALL), "connect");
    // NiPConnect, or NiPConnect2 when the refusal came after a pending start.
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)).rfind("NiPConnect", 0), 0u);
    // Even with tracing on, a refusal is left to the error record; neither the pending check nor
    // an error line may show up at level 1.
    EXPECT_EQ(trace.Text().find("SiPeekPendConn"), std::string::npos) << trace.Text();
    EXPECT_EQ(trace.Text().find("ERROR"), std::string::npos);
}

TEST_F(NiFixture, BusyPortInSearchIsAtMostALevelTwoLine) {
    // No port is really taken: the socket is invalid and the failure is handed to the function as
    // codes, so the test does not depend on the machine.
    SI_SOCK sock{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 98};
    unsigned char raw[4] = {127, 0, 0, 1};
    // In network order, as the function expects it; the message turns it back into 5000.
    uint16_t port = SiHtoNs(5000);
    for (int level : {1, 2}) {
        sitest::TraceCapture trace(level);
        ErrClear(); // a record left by an earlier test would keep its texts
        EXPECT_EQ(
            NiISystemError(SI_EPORT_INUSE, 8, nullptr, &sock, 98, nullptr, raw, &port, "NiIBindSocket", "x.c", 1, 0),
            NIESERV_USED);
        std::string text = trace.Text();
        EXPECT_EQ(text.find("ERROR"), std::string::npos);
        // One condition for both rounds: the line must be absent at level 1 and present at level
        // 2.
        EXPECT_EQ(text.find("SiBind failed") != std::string::npos, level == 2) << text;
        EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "service '127.0.0.1:5000' in use");
    }
}

TEST_F(NiFixture, FunnelMapsSocketLayerCodes) {
    SI_SOCK sock{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
    // The result depends on the function as well as on the code: SI_ETIMEOUT gives NIETIMEOUT with
    // 21 but NIECONN_REFUSED with 13. The unassigned code 99 falls back to NIEINTERN.
    const struct {
        SI_RC sirc;
        SI_FUNC_ID func;
        NI_RC rc;
    } cases[] = {
        {SI_EINVAL, 21, NIEINVAL},
        {SI_EINVAL_SOCK, 21, NIEINVAL},
        {SI_ESYSCALL, 21, NIEINTERN},
        {SI_ECONN_BROKEN, 21, NIECONN_BROKEN},
        {SI_ETIMEOUT, 21, NIETIMEOUT},
        {SI_ETIMEOUT, 13, NIECONN_REFUSED},
        {SI_EADDR_NAVAIL, 8, NIEMYHOST_VERIFY},
        {SI_EMFILE, 3, NIEINVAL},
        {99, 3, NIEINTERN},
    };
    // Address and port are null for every row, so the mapping has to work without them.
    for (const auto &c : cases)
        EXPECT_EQ(NiISystemError(c.sirc, c.func, nullptr, &sock, 0, nullptr, nullptr, nullptr, "test", "x.c", 1, 1),
                  c.rc)
            << c.sirc << "/" << c.func;
}

} // namespace

// Route strings and route messages: hops and their fields, the message
// bytes, the entry area's limit, the reader of received messages with
// headers that lie about their length, rewriting the destination, password
// masking and the constant-time password comparison.
#include <string>
#include <vector>

#include "ni/ni_support.h"

namespace {

using nitest::NiFixture;

using Msg = std::vector<unsigned char>;

Msg Build(const char *host, const char *serv, unsigned char raw = 0) {
    Msg m(NI_ROUTE_MSG_LEN);
    EXPECT_EQ(NiBufIHostToRoute(host, serv, raw, tf, m.data()), QOR_O_K) << host;
    return m;
}

// The entries of a message: host, service, password each.
std::vector<std::string> Entries(const Msg &m) {
    std::vector<std::string> out;
    uint32_t off = 0;
    for (int i = 0; i < m[NI_ROUTE_OFF_COUNT]; ++i) {
        char h[NI_MAX_HOSTNAME_LEN], s[NI_MAX_SERVNAME_LEN], p[NI_ROUTE_PASSWD_LEN];
        EXPECT_EQ(NiBufIRouteGetNext(m.data(), NI_ROUTE_MSG_LEN, &off, 0, tf, h, s, p, nullptr, nullptr), QOR_O_K);
        out.push_back(std::string(h) + "|" + s + "|" + p);
    }
    return out;
}

uint32_t Len(const Msg &m) { return SiGetBE32(m.data() + NI_ROUTE_OFF_LEN); }

TEST_F(NiFixture, RouteStringsSplitIntoHops) {
    const struct {
        const char *route;
        const char *serv;
        std::vector<std::string> entries;
        const char *why;
    } cases[] = {
        {"/H/r1/H/dest/S/sv", "x", {"r1|3299|", "dest|sv|"}, "a router hop without service gets 3299"},
        {"/H/r1/H/dest", "sv", {"r1|3299|", "dest|sv|"}, "the last hop takes the caller's service"},
        {"plainhost", "80", {"plainhost|80|"}, "a plain host name is one entry"},
        {"/H/r1/W/pw/H/d/S/x", "x", {"r1|3299|", "d|x|pw"}, "/W/ gives the next hop's password"},
        {"/H/r1/H/d/S/x/P/pw", "x", {"r1|3299|", "d|x|pw"}, "/P/ gives the hop's own password"},
        {"/H/r/S/1/P/ab/cd/H/d", "x", {"r|1|ab/cd", "d|x|"}, "a password runs to the end of its hop"},
        {"/H/r/W/pw/H/d/S/x/P/q", "x", {"r|3299|", "d|x/P/q|pw"}, "after a /W/ the next hop's /P/ is text"},
        {"/H/r/S/1/W/a/P/b/H/d", "x", {"r|1/W/a|b", "d|x|"}, "a /W/ before a /P/ stays in the service"},
        {"/H/r/H/d/S/x/W/pw", "x", {"r|3299|", "d|x|"}, "a /W/ in the last hop is dropped"},
        {"h\xe4st\xff", "s\x80", {"h#st#|s#|"}, "entries are sent in 7-bit ASCII"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Entries(Build(c.route, c.serv)), c.entries) << c.why;

    // The same route with the password given either way is the same message.
    EXPECT_EQ(Build("/H/r1/W/pw/H/dest/S/sv", "sv"), Build("/H/r1/H/dest/S/sv/P/pw", "sv"));
    Msg m = Build("/H/127.0.0.1/S/4711/H/dest/S/80", "80", 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.data()), 9), std::string("NI_ROUTE\0", 9));
    EXPECT_EQ(m[9], 2);
    EXPECT_EQ(m[10], 40);
    EXPECT_EQ(m[11], 2);
    EXPECT_EQ(m[12], 1);
    EXPECT_EQ(m[15], 2);
    EXPECT_EQ(Len(m), 16u + 9u);
    for (size_t i = NI_ROUTE_HDR_LEN + Len(m); i < m.size(); ++i)
        ASSERT_EQ(m[i], 0) << "beyond the entries at " << i;
}

TEST_F(NiFixture, RouteTableRowsAndLimits) {
    NI_ROUTE_TABLE rows[3];
    int count = -1;
    ASSERT_EQ(NiRouteToTable(&count, "/H/r1/H/r2/H/dest/S/sv/P/secret", rows, 3), QOR_O_K);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(rows[0].hostname, "r1");
    EXPECT_STREQ(rows[0].service, "3299");
    EXPECT_STREQ(rows[2].hostname, "dest");
    EXPECT_STREQ(rows[2].service, "sv");
    // A short table keeps the last hops; no table at all only counts.
    ASSERT_EQ(NiRouteToTable(&count, "/H/r1/H/r2/H/dest", rows, 1), QOR_O_K);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(rows[0].hostname, "dest");
    EXPECT_STREQ(rows[0].service, "");
    EXPECT_EQ(NiRouteToTable(&count, "/H/a", nullptr, 0), QOR_O_K);
    EXPECT_EQ(count, 1);

    const struct {
        int *count;
        const char *route;
        NI_ROUTE_TABLE *table;
        int size;
        const char *detail;
    } refused[] = {
        {nullptr, "/H/a", rows, 1, "NiRouteToTable: parameter invalid (pCount == NULL)"},
        {&count, nullptr, rows, 1, "NiRouteToTable: parameter invalid (pRouteString == NULL)"},
        {&count, "/H/a", nullptr, 1, "NiRouteToTable: parameter invalid (pRouteTable == NULL && tableSize != 0)"},
        {&count, "/H/a", rows, -1, "NiRouteToTable: parameter invalid (tableSize < 0)"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(NiRouteToTable(r.count, r.route, r.table, r.size), NIEINVAL) << r.detail;
        EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), r.detail);
    }

    // The entry area holds 10000 bytes, not one more.
    Msg m(NI_ROUTE_MSG_LEN);
    std::string host(10000 - 3 - 1, 'h');
    EXPECT_EQ(NiBufIHostToRoute(host.c_str(), "s", 0, tf, m.data()), QOR_O_K);
    EXPECT_EQ(Len(m), 10000u);
    host += 'h';
    EXPECT_EQ(NiBufIHostToRoute(host.c_str(), "s", 0, tf, m.data()), NIETOO_SMALL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiBufIAddRouteEntry: not enough space (10001>10000-0)");
    // Long routes: more bytes than the area holds, more hops than a count byte.
    std::string longHops, manyHops;
    for (int i = 0; i < 120; ++i)
        longHops += "/H/" + std::string(80, 'h');
    for (int i = 0; i < 256; ++i)
        manyHops += "/H/h";
    EXPECT_EQ(NiRouteToTable(&count, longHops.c_str(), rows, 3), NIETOO_SMALL);
    EXPECT_EQ(NiRouteToTable(&count, manyHops.c_str(), rows, 3), NIETOO_SMALL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiBufIAddRouteEntry: too many entries (255)");
    manyHops.resize(manyHops.size() - 4);
    EXPECT_EQ(NiRouteToTable(&count, manyHops.c_str(), rows, 3), QOR_O_K);
    EXPECT_EQ(count, 255);
}

TEST_F(NiFixture, ReceivedRouteMessagesAreReadWithinTheirBytes) {
    Msg m = Build("/H/router/S/3299/H/dest/S/sv/P/pw", "sv");
    uint32_t total = NI_ROUTE_HDR_LEN + Len(m);
    NI_ROUTE_INFO info;
    ASSERT_EQ(NiRouteGetNext(m.data(), static_cast<int>(total), &info, 0), QOR_O_K);
    EXPECT_STREQ(info.hostname, "router");
    EXPECT_EQ(info.rst_entries, 1);
    ASSERT_EQ(NiRouteGetNext(m.data(), static_cast<int>(total), &info, 0), QOR_O_K);
    EXPECT_STREQ(info.hostname, "dest");
    EXPECT_STREQ(info.service, "sv");
    EXPECT_STREQ(info.passwd, "pw");
    EXPECT_EQ(info.rst_entries, 0);
    ErrClear();
    EXPECT_EQ(NiRouteGetNext(m.data(), static_cast<int>(total), &info, 0), NIEINVAL); // no entries left
    EXPECT_FALSE(ErrIsAInfo());

    // Resolved: a numeric host and a decimal port, the port in host order.
    Msg r = Build("/H/127.0.0.1/S/4711/H/d", "x");
    ASSERT_EQ(NiRouteGetNext(r.data(), static_cast<int>(NI_ROUTE_HDR_LEN + Len(r)), &info, 1), QOR_O_K);
    EXPECT_EQ(info.port, 4711);
    EXPECT_EQ(std::memcmp(&info.nodeaddr, &NI_ADDR_LOCAL_I4_INIT, 16), 0);

    // Headers that claim more than was received, or an impossible area.
    const struct {
        uint32_t areaLen;
        int given;
        unsigned char ahead;
        const char *why;
    } lies[] = {
        {Len(m), static_cast<int>(total) - 1, 2, "entry area longer than the bytes given"},
        {10001, static_cast<int>(NI_ROUTE_MSG_LEN), 2, "entry area beyond its limit"},
        {Len(m), static_cast<int>(total), 3, "more entries ahead than the message holds"},
        {0, static_cast<int>(total), 2, "empty entry area"},
    };
    for (const auto &l : lies) {
        Msg bad = Build("/H/router/S/3299/H/dest/S/sv/P/pw", "sv");
        SiPutBE32(bad.data() + NI_ROUTE_OFF_LEN, l.areaLen);
        bad[NI_ROUTE_OFF_AHEAD] = l.ahead;
        ErrClear();
        EXPECT_EQ(NiRouteGetNext(bad.data(), l.given, &info, 0), NIEINVAL) << l.why;
        EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), l.ahead > 2 ? "NiRouteGetNext: invalid route received"
                                                            : "NiBufIRouteGetNext: invalid route received")
            << l.why;
    }
    // Texts that run past the entry area: each field's terminator.
    Msg cut = Build("/H/router/S/3299/H/dest/S/sv/P/pw", "sv");
    for (uint32_t areaLen : {3u, 7u, 12u}) {
        SiPutBE32(cut.data() + NI_ROUTE_OFF_LEN, areaLen);
        EXPECT_EQ(NiRouteGetNext(cut.data(), static_cast<int>(NI_ROUTE_MSG_LEN), &info, 0), NIEINVAL) << areaLen;
    }
    unsigned char shortMsg[23] = "NI_ROUTE";
    EXPECT_EQ(NiRouteGetNext(shortMsg, sizeof shortMsg, &info, 0), NIEINVAL);
    EXPECT_EQ(NiRouteGetNext(nullptr, 100, &info, 0), NIEINVAL);

    // A password of 113 characters arrives cut to 112.
    std::string longPw(113, 'p');
    Msg p = Build(("/H/h/S/1/P/" + longPw).c_str(), "1");
    ASSERT_EQ(NiRouteGetNext(p.data(), static_cast<int>(NI_ROUTE_HDR_LEN + Len(p)), &info, 0), QOR_O_K);
    EXPECT_EQ(std::string(info.passwd), longPw.substr(0, 112));
}

TEST_F(NiFixture, ModifyRouteReplacesTheDestination) {
    const std::string expected = "/H/r/S/3299/H/newdestination.example/S/qorservice/P/pw";
    std::vector<char> buf(expected.size() + 1);
    std::strcpy(buf.data(), "/H/r/S/3299/H/d/S/x/P/pw");
    ASSERT_EQ(NiModifyRoute(buf.data(), static_cast<int>(buf.size()), "newdestination.example", "qorservice"), QOR_O_K);
    EXPECT_EQ(std::string(buf.data()), expected);
    // One byte short: the rest does not fit, what fitted stays.
    std::strcpy(buf.data(), "/H/r/S/3299/H/d/S/x/P/pw");
    EXPECT_EQ(NiModifyRoute(buf.data(), static_cast<int>(buf.size()) - 1, "newdestination.example", "qorservice"),
              NIETOO_SMALL);
    EXPECT_EQ(std::string(buf.data()), "/H/r/S/3299/H/newdestination.example/S/qorservice");
    // A /W/ password comes back as the /P/ of the hop it belongs to.
    char w[64] = "/H/r/W/pw/H/d/S/x";
    ASSERT_EQ(NiModifyRoute(w, sizeof w, "n", "y"), QOR_O_K);
    EXPECT_STREQ(w, "/H/r/S/3299/H/n/S/y/P/pw");
    EXPECT_EQ(NiModifyRoute(w, 31, "n", "y"), NIEINVAL);
}

// The level-2 listing of a route table masks a password that stayed in a
// host or service (a "/P/" behind a hop that got its password by "/W/")
// as the traced route string does.
TEST_F(NiFixture, RouteTableListingMasksPasswordsInFields) {
    const struct {
        const char *route;
        const char *row;
    } cases[] = {
        {"/H/r/W/pw/H/d/S/x/P/secret", "d                   /x/P/***"},
        {"/H/r/W/pw/H/d/P/secret/S/x", "d/P/***             /x"},
    };
    for (const auto &c : cases) {
        sitest::TraceCapture trace(2);
        NI_ROUTE_TABLE rows[2];
        int count = 0;
        ASSERT_EQ(NiRouteToTable(&count, c.route, rows, 2), QOR_O_K) << c.route;
        std::string text = trace.Text();
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_NE(text.find(c.row), std::string::npos) << text;
    }
}

TEST_F(NiFixture, RoutePasswordsAreMaskedInTraceCopies) {
    const struct {
        const char *in;
        int len;
        const char *out;
    } cases[] = {
        {"/H/r1/W/pw/H/d/S/x", 64, "/H/r1/W/***/H/d/S/x"},
        {"/H/r/H/d/S/x/P/pw", 64, "/H/r/H/d/S/x/P/***"},
        {"/H/r/P/ab/cd", 64, "/H/r/P/***"}, // the whole password, "/" and all
        {"/H/a/W/ab/cd/H/b/P/x/y/z", 64, "/H/a/W/***/H/b/P/***"},
        {"/H/a/P/", 64, "/H/a/P/***"},
        {"/P/a", 5, "/P/"},             // the mask would not fit: dropped
        {"/P/a/H/xy", 10, "/P/***/H/"}, // masks lengthen the text: cut at the end
        {"plain", 6, "plain"},
    };
    for (const auto &c : cases) {
        char out[80];
        std::memset(out, 'Z', sizeof out);
        ASSERT_EQ(NiSecStr2(c.in, out, c.len), QOR_O_K) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(out[c.len], 'Z') << c.in << ": written past the buffer";
    }
    char out[8];
    EXPECT_EQ(NiSecStr2("/H/toolong", out, 8), NIETOO_SMALL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-8");
    EXPECT_EQ(NiSecStr2(nullptr, out, 8), NIEINVAL);

    const struct {
        const char *ref;
        const char *user;
        int rc;
    } checks[] = {{"", "", 0},       {"ab", "abc", -1},  {"abc", "ab", -1},
                  {"abc", "abc", 0}, {"abd", "abc", -1}, {"", "a", -1}};
    for (const auto &c : checks)
        EXPECT_EQ(NiITimeConstPasswordCheck(c.ref, c.user), c.rc) << c.ref << " / " << c.user;
    std::string longPw(113, 'x');
    EXPECT_EQ(NiITimeConstPasswordCheck(longPw.c_str(), longPw.c_str()), -1);
    EXPECT_EQ(NiITimeConstPasswordCheck(nullptr, "a"), NIEINVAL);
}

} // namespace

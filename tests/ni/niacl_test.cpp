// Access-control lists: the rule reader line by line, the first match
// deciding, local rules, the fallback to the last list that loaded, files,
// the dump into small buffers, matching against python3's ipaddress over
// random rule sets, and a denied peer refused by accept.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ni/niacl.h"
#include "ni/ni_support.h"
#include "si/sisel_support.h"

namespace {

using nitest::Addr4;
using sitest::TraceCapture;

class NiAcl : public nitest::NiFixture {
  protected:
    void SetUp() override {
        NiFixture::SetUp();
        uint16_t port = 0;
        lis = ListenHandle(&port);
    }
    // The listen handle with an empty list that denies unmatched peers.
    NIACLIMPL *EmptyList() {
        EXPECT_EQ(NiIAclCreate(lis, nullptr, nullptr, 1), QOR_O_K);
        return lis->lis.mAcl;
    }
    NI_RC Check(const NI_NODEADDR &peer) { return NiAclCheckAddr(lis->mHdl, &peer); }
    std::string Dump(uint32_t len) {
        std::vector<char> buf(len + 8, '@');
        EXPECT_EQ(NiAclDump(lis->mHdl, nullptr, buf.data(), len), QOR_O_K);
        EXPECT_EQ(std::string(buf.data() + len, 8), std::string(8, '@')) << "written past the buffer";
        return buf.data();
    }
    NITAB *lis = nullptr;
};

TEST_F(NiAcl, LinesAreReadOneByOne) {
    const struct {
        std::string line;
        NI_RC rc;
        int rules;         // rules in the list afterwards
        uint32_t level;    // the rule's trace level
        const char *trace; // a part of the level-1 trace
    } cases[] = {
        {"PERMIT 10.0.0.1", QOR_O_K, 1, 2, ""},
        {"deny 10.0.0.0/8 # a note", QOR_O_K, 1, 2, ""},
        {"permit 10.0.0.1 2x", QOR_O_K, 1, 2, ""},
        {"permit 10.0.0.1\t3 more", QOR_O_K, 1, 3, ""},
        {"permit 10.0.0.1 0", QOR_O_K, 1, 0, ""},
        {"# permit 10.0.0.1", QOR_O_K, 0, 0, ""},
        {"", QOR_O_K, 0, 0, ""},
        {"  \r ", QOR_O_K, 0, 0, ""},
        {"allow 10.0.0.1", NIEINVAL, 0, 0, "unexpected permission 'allow' in line 7."},
        {"permit 10.0.0.1 4", NIEINVAL, 0, 0, "invald tracelevel '4' (min=0, max=3) in 'permit 10.0.0.1 4' line 7."},
        {"permit 10.0.0.1 -1", NIEINVAL, 0, 0, "invald tracelevel '-1'"},
        {"permit 10.0.0.1 x2", NIEINVAL, 0, 0, "invald tracelevel 'x2'"},
        {"  # x", NIEINVAL, 0, 0, "missing token 'permit|deny' in '  # x' line 7."},
        {"\t", NIEINVAL, 0, 0, "missing token 'permit|deny'"},
        {"permit", NIEINVAL, 0, 0, "missing token 'addr/mask' in 'permit' line 7."},
        {"permit 10.0.0.300", NIEINVAL, 0, 0, "invalid address/mask  '10.0.0.300' in line 7."},
        {"permit 10.0.0.1" + std::string(1022 - 15, ' '), QOR_O_K, 1, 2, ""},
        {"permit 10.0.0.1" + std::string(1023 - 15, ' '), NIEINVAL, 0, 0, "line 7 longer than 1022 bytes"},
        {"#" + std::string(5000, 'c'), QOR_O_K, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        NIACLIMPL *acl = EmptyList();
        TraceCapture trace(1);
        EXPECT_EQ(NiIAclAppendRule(lis, c.line.c_str(), 7), c.rc);
        ASSERT_EQ(acl->ruleCount(), static_cast<uint32_t>(c.rules));
        if (c.rules == 1) {
            EXPECT_EQ(acl->rule(0).traceLevel, c.level);
            EXPECT_EQ(acl->rule(0).lineNo, 7u);
        }
        EXPECT_NE(trace.Text().find(c.trace), std::string::npos) << trace.Text();
    }
}

TEST_F(NiAcl, FirstMatchingRuleDecides) {
    ASSERT_EQ(NiAclCreate(lis->mHdl, "permit 10.0.0.0/8\r\ndeny *.*.*.*\n", nullptr), QOR_O_K);
    EXPECT_EQ(NiAclGetStatus(lis->mHdl), QOR_O_K);
    const NIACLIMPL *acl = lis->lis.mAcl;
    ASSERT_EQ(acl->ruleCount(), 2u);
    EXPECT_EQ(Check(Addr4(10, 1, 2, 3)), QOR_O_K);
    EXPECT_EQ(acl->rule(0).hitCount, 1u);
    EXPECT_EQ(Check(Addr4(192, 168, 1, 1)), NIEACLDENY);
    EXPECT_EQ(acl->rule(0).hitCount, 1u);
    EXPECT_EQ(acl->rule(1).hitCount, 1u);
    EXPECT_EQ(Dump(200), "1: permit 10.0.0.0/8 (count=1,line 1)\n2: deny 0.0.0.0/0 (count=1,line 2)\n");
    ASSERT_EQ(NiAclFlush(lis->mHdl), QOR_O_K);
    EXPECT_EQ(acl->rule(0).hitCount + acl->rule(1).hitCount + acl->noMatchCount(), 0u);

    // IPv6 peers are not matched by IPv4 patterns: the default decides.
    NI_NODEADDR v6;
    ASSERT_EQ(NiStrToAddr(&v6, "2001:db8::1"), QOR_O_K);
    TraceCapture trace(1);
    EXPECT_EQ(Check(v6), NIEACLDENY);
    EXPECT_EQ(acl->noMatchCount(), 1u);
    EXPECT_NE(trace.Text().find("NiAcl::checkAddress: 2001:db8::1 -> deny (no rule matched, count=1)"),
              std::string::npos)
        << trace.Text();
}

TEST_F(NiAcl, LocalRulesMatchTheHostsOwnAddresses) {
    ASSERT_EQ(NiAclCreate(lis->mHdl, "deny local\npermit localhost\npermit 203.0.113.0/24", nullptr), QOR_O_K);
    const NIACLIMPL *acl = lis->lis.mAcl;
    ASSERT_EQ(acl->ruleCount(), 3u);
    EXPECT_EQ(acl->rule(1).local, 1) << "'localhost' begins with 'local'";
    EXPECT_EQ(Check(Addr4(127, 0, 0, 1)), NIEACLDENY);
    EXPECT_EQ(Check(Addr4(203, 0, 113, 7)), QOR_O_K);
    EXPECT_EQ(acl->rule(0).hitCount, 1u);
    EXPECT_EQ(acl->rule(2).hitCount, 1u);
    EXPECT_EQ(Dump(200).substr(0, 39), "1: deny ::/0 (count=1,line 1)\n2: permit");
}

TEST_F(NiAcl, RuleTraceLevelsChooseWhenTheDecisionIsTraced) {
    ASSERT_EQ(NiAclCreate(lis->mHdl, "permit 10.0.0.1 3\npermit 10.0.0.2", nullptr), QOR_O_K);
    const std::string first = "NiAcl::checkAddress: 10.0.0.1 -> permit 10.0.0.1/32 (count=";
    const std::string second = "NiAcl::checkAddress: 10.0.0.2 -> permit 10.0.0.2/32 (count=1,rule=2,line=2)";
    for (int level : {2, 3}) {
        TraceCapture trace(level);
        EXPECT_EQ(Check(Addr4(10, 0, 0, 1)), QOR_O_K);
        EXPECT_EQ(Check(Addr4(10, 0, 0, 2)), QOR_O_K);
        EXPECT_EQ(trace.Text().find(first) != std::string::npos, level == 3) << level;
        if (level == 2) {
            EXPECT_NE(trace.Text().find(second), std::string::npos);
        }
    }
}

TEST_F(NiAcl, IncompleteAndEmptyLists) {
    std::string many;
    for (int i = 1; i <= 257; ++i)
        many += "permit 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    {
        TraceCapture trace(1);
        EXPECT_EQ(NiAclCreate(lis->mHdl, many.c_str(), nullptr), NIEINTERN);
        EXPECT_NE(trace.Text().find("NiAcl::appendRule: ACL overflow, rule = 257, max size = 256"), std::string::npos);
        EXPECT_NE(trace.Text().find("incomplete ACL (rules=256) applied to hdl"), std::string::npos);
    }
    EXPECT_EQ(lis->lis.mAcl->ruleCount(), 256u);
    EXPECT_EQ(NiAclGetStatus(lis->mHdl), NIEINTERN);
    EXPECT_EQ(Check(Addr4(10, 0, 1, 0)), QOR_O_K) << "rule 256 is in force";

    // Comments only: an empty list whose every check gives the default.
    TraceCapture trace(1);
    EXPECT_EQ(NiAclCreate(lis->mHdl, "# nothing\n\n#  here\n", nullptr), NIEINVAL);
    EXPECT_NE(trace.Text().find("empty ACL applied to hdl"), std::string::npos);
    EXPECT_EQ(Check(Addr4(10, 0, 0, 1)), NIEACLDENY);
    EXPECT_NE(trace.Text().find("10.0.0.1 -> deny (empty ACL, count=1)"), std::string::npos);
    EXPECT_EQ(NiAclGetStatus(lis->mHdl), NIEINVAL);
    EXPECT_EQ(NiAclCreate(lis->mHdl, "permit 10.0.0.1\nallow 10.0.0.2", nullptr), NIEINVAL)
        << "a list that did not load is no fallback";
    EXPECT_EQ(lis->lis.mAcl->ruleCount(), 1u);
}

TEST_F(NiAcl, AFailedLoadKeepsTheLastGoodList) {
    ASSERT_EQ(NiAclCreate(lis->mHdl, "permit 10.0.0.0/8", nullptr), QOR_O_K);
    const NIACLIMPL *good = lis->lis.mAcl;
    TraceCapture trace(1);
    EXPECT_EQ(NiAclCreate(lis->mHdl, "deny 10.0.0.0/8\nbogus", nullptr), NIEACLLOAD);
    EXPECT_NE(trace.Text().find("NiIAclCreate: can not load new ACL, keeping 'last known good'"), std::string::npos);
    EXPECT_EQ(lis->lis.mAcl, good);
    EXPECT_EQ(NiAclGetStatus(lis->mHdl), QOR_O_K);
    EXPECT_EQ(Check(Addr4(10, 1, 2, 3)), QOR_O_K);
    EXPECT_EQ(NiAclCreate(lis->mHdl, nullptr, "/nonexistent/acl"), NIEACLLOAD);
    EXPECT_EQ(NiAclCreate(lis->mHdl, "deny 10.0.0.0/8", nullptr), QOR_O_K) << "a good load replaces it";
    EXPECT_EQ(Check(Addr4(10, 1, 2, 3)), NIEACLDENY);
    EXPECT_EQ(NiAclDelete(lis->mHdl), QOR_O_K);
    EXPECT_EQ(lis->lis.mAcl, nullptr);
}

TEST_F(NiAcl, FilesReadLikeTexts) {
    std::string path = dir / "acl";
    {
        std::ofstream out(path, std::ios::binary);
        out << "# rules\r\npermit 10.0.0.0/8\r\ndeny 10.1.0.0/16 1\n";
        out.write("\0permit 10.1.0.0/16", 19);
    }
    ASSERT_EQ(NiAclCreate(lis->mHdl, nullptr, path.c_str()), QOR_O_K);
    ASSERT_EQ(lis->lis.mAcl->ruleCount(), 2u) << "a NUL byte ends the text";
    EXPECT_EQ(lis->lis.mAcl->rule(1).lineNo, 3u);
    EXPECT_EQ(lis->lis.mAcl->rule(1).traceLevel, 1u);

    NITAB *other = nullptr;
    uint16_t port = 0;
    other = ListenHandle(&port);
    TraceCapture trace(1);
    EXPECT_EQ(NiIAclCreate(other, nullptr, (dir / "missing").c_str(), 1), NIEINTERN);
    EXPECT_NE(trace.Text().find("could not open ACL file"), std::string::npos);
    std::ofstream(dir / "empty").close();
    EXPECT_EQ(NiIAclCreate(other, nullptr, (dir / "empty").c_str(), 1), NIEINVAL);

    // A FIFO is refused at once, without a writer.  Only a call that still
    // waits after a long guard gets one, which ends its wait and shows it.
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::mutex lock;
    std::condition_variable change;
    bool returned = false, rescued = false;
    std::thread late([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (change.wait_for(hold, std::chrono::seconds(30), [&] { return returned; }))
            return;
        rescued = true;
        while (!returned) {
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            change.wait_for(hold, std::chrono::milliseconds(100), [&] { return returned; });
        }
    });
    EXPECT_EQ(NiIAclCreate(other, nullptr, fifo.c_str(), 1), NIEINTERN);
    {
        std::lock_guard<std::mutex> hold(lock);
        returned = true;
    }
    change.notify_one();
    late.join();
    EXPECT_FALSE(rescued) << "the open waited for a writer";
    EXPECT_NE(trace.Text().find("ACL file '" + fifo + "' is not a regular file"), std::string::npos);
}

TEST_F(NiAcl, ArgumentsAndHandlesAreChecked) {
    const std::string prefix = "NiAclCreate: parameter invalid (";
    EXPECT_EQ(NiAclCreate(lis->mHdl, "permit 10.0.0.1", "f"), NIEINVAL);
    EXPECT_EQ(ErrGetFld(ERR_FLD_DETAIL), prefix + "pAclString != NULL && pAclFile != NULL)");
    EXPECT_EQ(NiAclCreate(lis->mHdl, nullptr, nullptr), NIEINVAL);
    EXPECT_EQ(ErrGetFld(ERR_FLD_DETAIL), prefix + "pAclString == NULL && pAclFile == NULL)");
    EXPECT_EQ(NiAclCreate(-5, "permit 10.0.0.1", nullptr), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiAclCreate: invalid hdl -5");

    NI_NODEADDR peer = Addr4(10, 0, 0, 1);
    EXPECT_EQ(NiAclCheckAddr(lis->mHdl, &peer), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIAclCheckAddr: parameter invalid (pHdl->lis.mAcl == NULL)");
    NITAB *conn = Slot(NI_CONNECTED);
    EXPECT_EQ(NiAclCreate(conn->mHdl, "permit 10.0.0.1", nullptr), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIAclCreate: parameter invalid (pHdl->mType != NI_LISTEN)");
    EXPECT_EQ(NiIAclFlush(nullptr), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIAclFlush: parameter invalid (pHdl == NULL)");

    EmptyList();
    EXPECT_EQ(NiAclCheckAddr(lis->mHdl, nullptr), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIAclCheckAddr: parameter invalid (pNodeAddr == NULL)");
    CTRC_HDL none = nullptr;
    char buf[4];
    EXPECT_EQ(NiAclDump(lis->mHdl, &none, buf, 0), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL),
                 "NiIAclDump: parameter invalid ((*ppTF == NULL && (pBuffer == NULL || len == 0)))");
}

TEST_F(NiAcl, DumpsIntoSmallBuffersStopInside) {
    ASSERT_EQ(NiAclCreate(lis->mHdl, "deny 1.0.0.0/8\npermit 10.0.0.0/8\ndeny 172.16.0.0/12", nullptr), QOR_O_K);
    const std::string first = "1: deny 1.0.0.0/8 (count=0,line 1)\n", mark = "< truncated >\n";
    ASSERT_EQ(first.size() + mark.size() + 1, 50u);
    EXPECT_EQ(Dump(50), first + mark);
    // Less room than the mark needs: as much of it as fits.
    EXPECT_EQ(Dump(49), first + mark.substr(0, 13));
    EXPECT_EQ(Dump(10), mark.substr(0, 9));
    EXPECT_EQ(Dump(1), "");
    TraceCapture trace(2);
    CTRC_HDL trc = tf;
    EXPECT_EQ(NiAclDump(lis->mHdl, &trc, nullptr, 0), QOR_O_K);
    EXPECT_NE(trace.Text().find("3: deny 172.16.0.0/12 (count=0,line 3)"), std::string::npos);
}

// The first rule whose network holds the peer decides, as python3's
// ipaddress sees it; unmatched peers are denied.
TEST_F(NiAcl, MatchingAgreesWithPythonIpaddress) {
    std::mt19937 rng(4711);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::ostringstream oracleInput;
    std::vector<std::vector<std::string>> sets;
    std::vector<std::vector<std::string>> peers;
    for (int s = 0; s < 30; ++s) {
        std::vector<std::string> rules, texts;
        std::vector<std::string> bases;
        for (int r = 0, n = 1 + pick(12); r < n; ++r) {
            std::string base, rule;
            if (pick(4) == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "2001:db8:%x:%x::%x", pick(4), pick(65536), pick(65536));
                base = text;
                rule = base + "/" + std::to_string(3 + pick(126));
            } else {
                base = std::to_string(pick(4) == 0 ? 10 : pick(256)) + "." + std::to_string(pick(4)) + "." +
                       std::to_string(pick(256)) + "." + std::to_string(pick(256));
                rule = base + "/" + std::to_string(pick(33));
            }
            bases.push_back(base);
            rules.push_back((pick(2) == 0 ? "permit " : "deny ") + rule);
        }
        for (int p = 0; p < 40; ++p) {
            // Peers near the rules' own addresses, so that long prefixes match too.
            std::string base = bases[static_cast<size_t>(pick(static_cast<int>(bases.size())))];
            NI_NODEADDR a;
            ASSERT_EQ(NiStrToAddr(&a, base.c_str()), QOR_O_K);
            int bit = 127 - pick(pick(2) == 0 ? 8 : 40);
            if (pick(3) != 0)
                a.addr[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
            char text[NI_NODEADDR_STR_LEN];
            ASSERT_EQ(NiAddrToStr(&a, text, sizeof text, 1), QOR_O_K);
            texts.push_back(text);
        }
        for (const auto &r : rules)
            oracleInput << "R " << r << "\n";
        for (const auto &t : texts)
            oracleInput << "P " << t << "\n";
        oracleInput << "E\n";
        sets.push_back(rules);
        peers.push_back(texts);
    }
    std::string in = dir / "cases", out = dir / "verdicts";
    std::ofstream(in) << oracleInput.str();
    const char *script = "import ipaddress,sys\n"
                         "rules=[]\n"
                         "for line in open(sys.argv[1]):\n"
                         "  k,_,rest=line.strip().partition(' ')\n"
                         "  if k=='R':\n"
                         "    p,n=rest.split(); rules.append((p,ipaddress.ip_network(n,strict=False)))\n"
                         "  elif k=='P':\n"
                         "    a=ipaddress.ip_address(rest)\n"
                         "    print(next((0 if p=='permit' else -25 for p,n in rules if a in n),-25))\n"
                         "  else: rules=[]\n";
    std::ofstream(dir / "oracle.py") << script;
    if (std::system(("python3 " + std::string(dir / "oracle.py") + " " + in + " > " + out + " 2>/dev/null").c_str()) !=
        0)
        GTEST_SKIP() << "python3 with ipaddress is not available";
    std::ifstream verdicts(out);
    int mismatches = 0, permitted = 0;
    for (size_t s = 0; s < sets.size(); ++s) {
        std::string text;
        for (const auto &r : sets[s])
            text += r + "\n";
        ASSERT_EQ(NiAclCreate(lis->mHdl, text.c_str(), nullptr), QOR_O_K) << text;
        for (const auto &p : peers[s]) {
            NI_NODEADDR a;
            ASSERT_EQ(NiStrToAddr(&a, p.c_str()), QOR_O_K);
            int expected = 1;
            ASSERT_TRUE(verdicts >> expected);
            permitted += expected == 0 ? 1 : 0;
            if (Check(a) != expected && ++mismatches < 5)
                ADD_FAILURE() << p << " against\n" << text << "python3 says " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(permitted, 100) << "the peers hit the rules";
}

// A connection from a peer the ACL denies: NIEACLDENY with the peer's
// address and port, the connection closed and no handle left open.
TEST_F(NiAcl, AcceptRefusesADeniedPeer) {
    uint16_t port = 0;
    NITAB *server = ListenHandle(&port);
    auto connectClient = [&]() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        socklen_t len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
        return std::make_pair(fd, ntohs(sin.sin_port));
    };
    auto activeHandles = []() {
        int n = 0;
        for (NITAB *p = g_pActiveHdlList; p != nullptr; p = p->mpNext)
            ++n;
        return n;
    };
    ASSERT_EQ(NiAclCreate(server->mHdl, "permit 10.0.0.0/8\ndeny 127.0.0.0/8", nullptr), QOR_O_K);
    auto [fd, clientPort] = connectClient();
    int before = activeHandles();
    NI_HDL got = 99;
    NI_NODEADDR peer{};
    uint16_t peerPort = 0;
    EXPECT_EQ(NiAcceptEx(server->mHdl, nitest::kPeerWait, &got, &peer, &peerPort), NIEACLDENY);
    EXPECT_EQ(got, -1);
    const NI_NODEADDR loopback = nitest::Addr4(127, 0, 0, 1);
    EXPECT_EQ(std::memcmp(&peer, &loopback, sizeof peer), 0);
    EXPECT_EQ(peerPort, clientPort);
    EXPECT_EQ(activeHandles(), before);
    pollfd pfd{fd, POLLIN, 0};
    char byte;
    EXPECT_EQ(poll(&pfd, 1, nitest::kPeerWait), 1);
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the denied connection is closed";
    close(fd);

    ASSERT_EQ(NiAclCreate(server->mHdl, "permit local", nullptr), QOR_O_K);
    auto [fd2, port2] = connectClient();
    EXPECT_EQ(NiAcceptEx(server->mHdl, nitest::kPeerWait, &got, &peer, &peerPort), QOR_O_K);
    EXPECT_EQ(peerPort, port2);
    EXPECT_EQ(NiCloseHandle(got), QOR_O_K);
    close(fd2);
}

} // namespace

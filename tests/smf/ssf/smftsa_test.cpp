// The time-stamp client against the test authority and proxy
// (tests/support/tsaserver.py, answering with `openssl ts -reply`): the
// request as the authority receives it, the stamped signature checked by the
// crypto library, URL and credential errors before any connection, and the
// faults of a reply.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <cstdio>

#include "smf/smftsa.h"
#include "smf/ssf/ssf_support.h"
#include "support/needs.h"
#include "support/tsaserver.h"

namespace {

using namespace ssftest;

const std::string kContent = "QOR-MANIFEST\nVersion: 1.0\n\nbody\n\n";
constexpr char kRequestTail[] =
    " HTTP/1.0\r\nUser-Agent: QOR\r\nAccept-Encoding: \r\nAccept: application/timestamp-reply\r\n";

struct Outcome {
    int32_t code = 0;
    std::string message;   // "" when none
    std::string signature; // the result signature
};

class TimestampClient : public SsfTest {
  protected:
    void SetUp() override {
        SsfTest::SetUp();
        Open(1);
        SmfUtilSetTracefile(tf);
        ASSERT_EQ(Bind(Sandbox()), 0) << Heard::AllErrors();
        ASSERT_EQ(providertest::Sign(kContent, "LTScatwhf", "", &signature), 0);
        SmfUtilActivateMemoryCheck(1);
    }
    void TearDown() override {
        EXPECT_EQ(SmfUtilCheckMemoryState(), 0) << "every allocation of the client released";
        SmfUtilActivateMemoryCheck(0);
        SmfUtilSetTracefile(nullptr);
        QorSSLSetTraceFile(nullptr);
        SsfTest::TearDown();
    }

    Outcome Request(const std::string &tsaUrl, const char *proxyUrl = nullptr, bool withUrl = true,
                    const int32_t *length = nullptr) {
        SmfUtilTimestampRequestType *r = SmfUtilTimestampRequestAPIGet();
        EXPECT_NE(r, nullptr);
        if (r == nullptr)
            return {-100, "", ""};
        r->library = &lib;
        r->signature = reinterpret_cast<const unsigned char *>(signature.data());
        r->signatureLength = length != nullptr ? *length : static_cast<int32_t>(signature.size());
        r->signatureFormat = "PKCS7";
        r->hashAlgorithm = "SHA256";
        r->signerPse = "LTScatwhf";
        r->psePin = nullptr;
        r->tsaUrl = withUrl ? tsaUrl.c_str() : nullptr;
        r->proxyUrl = proxyUrl;
        SmfUtilTimestampRequest(r);
        Outcome o{r->result->code, r->result->message != nullptr ? r->result->message : "",
                  std::string(reinterpret_cast<const char *>(r->resultSignature), r->resultSignatureLength)};
        SmfUtilTimestampRequestAPIRelease(r);
        return o;
    }

    // The stamped signature verifies over the content with the signer's and
    // the authority's entries.
    void ExpectStamped(const Outcome &o) {
        ASSERT_EQ(o.code, 0) << o.message;
        EXPECT_EQ(o.message, "");
        std::vector<providertest::Entry> entries;
        ASSERT_EQ(providertest::Verify("PKCS7-TSTAMP", o.signature, kContent, "LTScatwhf", "", &entries), 0);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].id, "CN=Test TSA, O=Test, C=DE");
    }

    testsupport::TsaServerOptions Authority() const {
        testsupport::TsaServerOptions o;
        o.config = Pki("tsa.cnf");
        o.record = dir / "requests";
        return o;
    }
    std::string Received() const { return dir.Exists("requests") ? dir.Read("requests") : ""; }

    testsupport::ScratchDir dir;
    std::string signature;
};

// A port on which nobody listens.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

TEST_F(TimestampClient, PostsTheQueryAndEmbedsTheToken) {
    testsupport::TsaServer tsa(Authority());
    ASSERT_NE(tsa.port(), 0);
    Outcome o = Request(tsa.Url("/tsa"));
    ExpectStamped(o);

    const std::string got = Received();
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    const std::string query = got.substr(end + 4);
    EXPECT_EQ(got.substr(0, end + 4), "POST /tsa" + std::string(kRequestTail) +
                                          "Content-Type: application/timestamp-query\r\nContent-Length: " +
                                          std::to_string(query.size()) + "\r\n\r\n");
    dir.Write("q.tsq", query);
    auto text = providertest::Sh(dir.path(), "openssl ts -query -in q.tsq -text");
    EXPECT_NE(text.out.find("Hash Algorithm: sha256"), std::string::npos) << text.out;
}

TEST_F(TimestampClient, RequestLineAndCredentials) {
    testsupport::TsaServer tsa(Authority());
    testsupport::TsaServerOptions p;
    p.proxy = true;
    p.record = dir / "proxied";
    testsupport::TsaServer proxy(p);
    ASSERT_NE(tsa.port(), 0);
    ASSERT_NE(proxy.port(), 0);
    const std::string authority = "127.0.0.1:" + std::to_string(tsa.port());
    const std::string proxyUrl = proxy.Url("");
    const struct {
        std::string url;
        const char *proxy;
        std::string start; // of what the authority receives
    } cases[] = {
        // Basic credentials follow the Accept line.
        {"http://user:pw@" + authority + "/tsa", nullptr,
         "POST /tsa" + std::string(kRequestTail) + "Authorization: Basic dXNlcjpwdw==\r\nContent-Type: "},
        // Without a path the request goes to the root.
        {"http://" + authority, nullptr, "POST /" + std::string(kRequestTail) + "Content-Type: "},
        // A proxy gets the absolute URL, without the credentials.
        {"HTTP://u:p@" + authority + "/a/b", proxyUrl.c_str(),
         "POST HTTP://" + authority + "/a/b" + kRequestTail + "Authorization: Basic dTpw\r\nContent-Type: "},
    };
    for (const auto &c : cases) {
        std::remove((dir / "requests").c_str());
        ExpectStamped(Request(c.url, c.proxy));
        EXPECT_EQ(Received().substr(0, c.start.size()), c.start) << c.url;
    }
    EXPECT_EQ(dir.Read("proxied").rfind("POST HTTP://" + authority + "/a/b HTTP/1.0\r\n", 0), 0u);
}

TEST_F(TimestampClient, UnusableRequestsFailBeforeAnythingIsSent) {
    testsupport::TsaServer tsa(Authority());
    ASSERT_NE(tsa.port(), 0);
    const std::string authority = "127.0.0.1:" + std::to_string(tsa.port());
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/tsa";
    const struct {
        std::string url;
        const char *proxy;
        int32_t code;
        std::string message; // after "Timestamp request failed <-- "
    } cases[] = {
        {"", nullptr, 2, "API usage error: URL for host not given"},
        {"127.0.0.1/tsa", nullptr, 1, "URL \"127.0.0.1/tsa\" does not have scheme/host separator (://)"},
        {"ftp://" + authority + "/tsa", nullptr, 3,
         "Host-URL \"ftp://" + authority + "/tsa\" specifies an unsupported scheme \"ftp\""},
        {"http://" + authority + "/tsa", "ftp://proxy:8080", 3,
         "Proxy-URL \"ftp://proxy:8080\" specifies an unsupported scheme \"ftp\""},
        {"http://" + authority + "/tsa", "http://me:secret@proxy:8080/", 2,
         "Proxy URL \"http://proxy:8080/\" specifies user/password; this code does not support proxy "
         "authentication"},
        // A user with an "@" of its own leaves no colon before the first one.
        {"http://a@b:pw@" + authority + "/tsa", nullptr, 1, "URL \"http://a@b:pw@"},
        {"http://\xC3\xBC:pw@" + authority + "/tsa", nullptr, 1,
         "URL includes username/password which leave the pure ASCII character set."},
        {"http://user:p\xC3\xA4ss@" + authority + "/tsa", nullptr, 1,
         "URL includes username/password which leave the pure ASCII character set."},
        // A plain authority addressed by https: the handshake fails (9, or
        // 11 when the SSL layer finds no crypto library), and nothing is
        // sent in clear text.
        {"https://" + authority + "/tsa", nullptr, 11, "Error in SSL"},
        {closed, nullptr, 4, "Connection to host/proxy failed: NiRawHandle(\"127.0.0.1\","},
    };
    for (const auto &c : cases) {
        Outcome o = Request(c.url, c.proxy, !c.url.empty());
        if (c.code == 11) {
            EXPECT_TRUE(o.code == 11 || o.code == 9) << o.code;
            EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
        } else {
            EXPECT_EQ(o.code, c.code) << c.url;
            EXPECT_EQ(o.message.rfind("Timestamp request failed <-- " + c.message, 0), 0u) << o.message;
        }
        EXPECT_EQ(o.signature, "");
    }
    EXPECT_EQ(Received(), "") << "the authority received no request";
}

// The working directory, where the client looks for "./QORSSL.pse", for
// as long as the object lives.
class InDirectory {
  public:
    explicit InDirectory(const std::string &dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(saved_); }
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;

  private:
    std::filesystem::path saved_;
};

// The check of the URLs, which a signed create makes before it opens its
// archive and every request makes before it connects, refuses what could
// reach no authority: a port outside 1 to 65535 or a name that no service
// has (of the authority or the proxy), an empty host, "[]", text after the
// "]" other than the port, a "[" that no "]" closes, and https without the
// SSL PSE that the SSL layer opens, "./QORSSL.pse" here.  Ports 1 and
// 65535, a service's name, a host name, an IPv6 address in brackets (with
// IPv6 off for names, as here) and https with the PSE pass.
TEST_F(TimestampClient, TheUrlCheckRefusesWhatCouldReachNoAuthority) {
    InDirectory in(dir.path());
    const std::string port = "\": a port is a number from 1 to 65535 or a service's name";
    const std::string bracket = "\" opens an address with \"[\", but no \"]\" closes it";
    const std::string unknown = "\", which is no service that the system knows (NIESERV_UNKNOWN)" + port.substr(1);
    const struct {
        std::string url;
        const char *proxy;
        bool pse; // with ./QORSSL.pse
        int32_t code;
        std::string message; // after "Timestamp request failed <-- "
    } cases[] = {
        {"http://127.0.0.1:0/tsa", nullptr, true, 1, "Host-URL \"http://127.0.0.1:0/tsa\" names the port \"0" + port},
        {"http://127.0.0.1:65536/tsa", nullptr, true, 1,
         "Host-URL \"http://127.0.0.1:65536/tsa\" names the port \"65536" + port},
        {"http://127.0.0.1:/tsa", nullptr, true, 1, "Host-URL \"http://127.0.0.1:/tsa\" names the port \"" + port},
        {"https://u:pw@127.0.0.1:80x", nullptr, true, 1,
         "Host-URL \"https://127.0.0.1:80x\" names the port \"80x" + port},
        {"http://127.0.0.1:1/tsa", "http://127.0.0.1:-1", true, 1,
         "Proxy-URL \"http://127.0.0.1:-1\" names the port \"-1" + port},
        {"http://[::1:80/tsa", nullptr, true, 1, "URL host \"[::1:80" + bracket},
        {"https://127.0.0.1/tsa", "http://[::1", true, 1, "URL host \"[::1" + bracket},
        {"https://127.0.0.1:443/tsa", nullptr, false, 9,
         "Host-URL \"https://127.0.0.1:443/tsa\" is https, for which the time-stamp client needs the SSL PSE "
         "\"./QORSSL.pse\" in the directory that signs (or a PSE that RUVIDEZEVER_SSL_PSE names): it does not exist "
         "<-- Error in SSL initialization: QorSSLInit() == -83 (SSSLERR_PSE_NOT_EXISTING)"},
        {"http://127.0.0.1:1/tsa", nullptr, false, 0, ""},
        {"http://127.0.0.1:65535/tsa", "http://127.0.0.1:0008080", false, 0, ""},
        {"http://127.0.0.1:99999999999999999999999/tsa", nullptr, false, 1,
         "Host-URL \"http://127.0.0.1:99999999999999999999999/tsa\" names the port \"99999999999999999999999" + port},
        {"http://127.0.0.1:nosuchservice/tsa", nullptr, false, 1,
         "Host-URL \"http://127.0.0.1:nosuchservice/tsa\" names the port \"nosuchservice" + unknown},
        {"http://127.0.0.1:1/tsa", "http://127.0.0.1:nosuchservice", false, 1,
         "Proxy-URL \"http://127.0.0.1:nosuchservice\" names the port \"nosuchservice" + unknown},
        {"http:///tsa", nullptr, false, 1, "Host-URL \"http:///tsa\" names no host"},
        {"http://u:pw@:80/tsa", nullptr, false, 1, "Host-URL \"http://:80/tsa\" names no host"},
        {"http://127.0.0.1:1/tsa", "http://:8080", false, 1, "Proxy-URL \"http://:8080\" names no host"},
        {"http://[]:80/tsa", nullptr, false, 1,
         "Host-URL \"http://[]:80/tsa\" names no address between \"[\" and \"]\""},
        {"http://[::1]x:80/tsa", nullptr, false, 1,
         "Host-URL \"http://[::1]x:80/tsa\" has \"x\" after the \"]\" of its host, where only \":\" and a port may "
         "follow"},
        {"https://127.0.0.1/tsa", "http://[::1]]", true, 1,
         "Proxy-URL \"http://[::1]]\" has \"]\" after the \"]\" of its host, where only \":\" and a port may follow"},
        {"http://localhost:http/tsa", nullptr, false, 0, ""},
        {"http://localhost/tsa", "http://127.0.0.1:http", false, 0, ""},
        {"http://[::1]:65535/tsa", nullptr, false, 0, ""},
        {"http://[::1]:https/tsa", "http://[::ffff:127.0.0.1]:1", false, 0, ""},
        {"http://[::1]:65535/tsa", "http://[::1]:1", false, 0, ""},
        {"https://[::1]/tsa", nullptr, true, 0, ""},
        {"HTTPS://127.0.0.1:1", "http://127.0.0.1:65535/", true, 0, ""},
    };
    for (const auto &c : cases) {
        std::filesystem::remove("QORSSL.pse");
        if (c.pse)
            std::filesystem::copy_file(Pki("tls-trust.pem"), "QORSSL.pse");
        SmfUtilTimestampRequestType *r = SmfUtilTimestampRequestAPIGet();
        ASSERT_NE(r, nullptr);
        r->library = &lib;
        r->tsaUrl = c.url.c_str();
        r->proxyUrl = c.proxy;
        SmfUtilTimestampCheckUrls(r);
        EXPECT_EQ(r->result->code, c.code) << c.url;
        const std::string message = r->result->message != nullptr ? r->result->message : "";
        EXPECT_EQ(message, c.code != 0 ? "Timestamp request failed <-- " + c.message : "") << c.url;
        SmfUtilTimestampRequestAPIRelease(r);
    }
    std::filesystem::remove("QORSSL.pse");
}

// The authority over TLS, served with the named certificate of the test
// PKI (tls.key).
testsupport::TsaServerOptions OverTls(testsupport::TsaServerOptions o, const std::string &cert) {
    o.tlsCert = Pki(cert + ".pem");
    o.tlsKey = Pki("tls.key");
    return o;
}

// The anonymous client of the time-stamp request takes "./QORSSL.pse" for
// its certificates and does not judge the authority's certificate: the
// token it brings back is checked on its own when the archive is verified.
TEST_F(TimestampClient, HttpsStampsWithTheAnonymousKeyStore) {
    InDirectory in(dir.path());
    std::filesystem::copy_file(Pki("tls-trust.pem"), "QORSSL.pse");
    for (const char *served : {"server", "unknown-server"}) {
        SCOPED_TRACE(served);
        testsupport::TsaServer tsa(OverTls(Authority(), served));
        ASSERT_NE(tsa.port(), 0);
        ExpectStamped(Request(tsa.Url("/tsa", "https")));
        EXPECT_EQ(Received().rfind("POST /tsa HTTP/1.0\r\n", 0), 0u) << Received();
    }
    std::filesystem::remove("QORSSL.pse");
}

// Through a proxy the TLS session runs in the tunnel that CONNECT opened; an
// IPv6 literal is bracketed in the CONNECT line.
TEST_F(TimestampClient, HttpsThroughTheProxy) {
    InDirectory in(dir.path());
    std::filesystem::copy_file(Pki("tls-trust.pem"), "QORSSL.pse");
    testsupport::TsaServer tsa(OverTls(Authority(), "server"));
    testsupport::TsaServerOptions p;
    p.proxy = true;
    p.record = dir / "proxied";
    testsupport::TsaServer proxy(p);
    ASSERT_NE(tsa.port(), 0);
    ASSERT_NE(proxy.port(), 0);
    const std::string port = std::to_string(tsa.port());
    ExpectStamped(Request(tsa.Url("/tsa", "https"), proxy.Url("").c_str()));
    EXPECT_EQ(dir.Read("proxied").rfind("CONNECT 127.0.0.1:" + port + " HTTP/1.0\r\n", 0), 0u) << dir.Read("proxied");
    // Inside the tunnel the request names the authority's whole URL, as
    // every request through a proxy does.
    EXPECT_EQ(Received().rfind("POST https://127.0.0.1:" + port + "/tsa HTTP/1.0\r\n", 0), 0u) << Received();

    std::filesystem::remove(dir / "proxied");
    Outcome o = Request("https://[::1]:" + port + "/tsa", proxy.Url("").c_str());
    EXPECT_NE(o.code, 0); // the authority listens on 127.0.0.1 only
    EXPECT_EQ(dir.Read("proxied").rfind("CONNECT [::1]:" + port + " HTTP/1.0\r\n", 0), 0u) << dir.Read("proxied");
}

// An IPv6 address in brackets is connected by its address over IPv6, also
// while the network layer has IPv6 off for host names, as here: the
// authority on ::1 over http and https, and a proxy on ::1 in front of the
// authority on 127.0.0.1.
TEST_F(TimestampClient, StampsAtAnIPv6Address) {
    QOR_TEST_NEEDS_IPV6_LOOPBACK();
    InDirectory in(dir.path());
    std::filesystem::copy_file(Pki("tls-trust.pem"), "QORSSL.pse");
    testsupport::TsaServerOptions v6 = Authority();
    v6.ipv6 = true;
    testsupport::TsaServer plain(v6);
    testsupport::TsaServer secure(OverTls(v6, "server"));
    testsupport::TsaServerOptions relay;
    relay.proxy = true;
    relay.ipv6 = true;
    testsupport::TsaServer proxy(relay);
    testsupport::TsaServer tsa(Authority());
    for (const testsupport::TsaServer *server : {&plain, &secure, &proxy, &tsa})
        ASSERT_NE(server->port(), 0);
    const struct {
        std::string url, proxy;
    } cases[] = {
        {plain.Url(), ""},
        {secure.Url("/tsa", "https"), ""},
        {tsa.Url(), proxy.Url("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url + " " + c.proxy);
        std::filesystem::remove(dir / "requests");
        ExpectStamped(Request(c.url, c.proxy.empty() ? nullptr : c.proxy.c_str()));
        EXPECT_EQ(Received().rfind("POST ", 0), 0u) << Received();
    }
    std::filesystem::remove("QORSSL.pse");
}

TEST_F(TimestampClient, FaultsOfTheReply) {
    testsupport::TsaServer tsa(Authority());
    ASSERT_NE(tsa.port(), 0);
    const struct {
        const char *fault;
        int32_t code;
        std::string message; // after "Timestamp request failed <-- "
    } cases[] = {
        {"status-500", 6,
         "Server response has response code 500 (Internal error); Body:\n>>>\nthe authority is out of order\n<<<"},
        {"length-1000001", 5, "Content length has value 1000001 (> 1000000 not supported)"},
        {"length-minus-1", 5, "Content length cannot be parsed from header line \"Content-Length: -1\""},
        {"short-body", 5,
         "Read data inconsistent: Server sent less bytes for body than announced in content-length header"},
        {"cr-without-lf", 5, "Read data inconsistent: Expected 0x10 after 0x13 in header line separator"},
        {"type-none", 7,
         "Server response does not specify content type, but \"application/timestamp-reply\" is expected to be "
         "found"},
        {"type-other", 7,
         "Server response specifies content type in header as \"text/plain\", but \"application/timestamp-reply\" "
         "is expected to be found"},
        // Accepted by the reader; the crypto library takes the reply's DER
        // object and ignores the padding after it.
        {"length-1000000", 0, ""},
        {"no-length", 0, ""},
        {"type-upper", 0, ""},
        {"bare-lf", 0, ""},
    };
    for (const auto &c : cases) {
        Outcome o = Request(tsa.Url(std::string("/fault/") + c.fault));
        if (c.code == 0) {
            ExpectStamped(o);
            continue;
        }
        EXPECT_EQ(o.code, c.code) << c.fault;
        EXPECT_EQ(o.message.rfind("Timestamp request failed <-- " + c.message, 0), 0u) << c.fault << ": " << o.message;
    }
}

TEST_F(TimestampClient, NegativeSignatureLengthMeansNoSignature) {
    const int32_t negative = -1;
    Outcome o = Request("http://127.0.0.1:1/tsa", nullptr, true, &negative);
    EXPECT_EQ(o.code, 12);
    EXPECT_EQ(o.message.rfind("Timestamp request failed <-- SsfErrorName(", 0), 0u) << o.message;
    EXPECT_NE(o.message.find("<-- SsfLibGetTimeStampReq() == "), std::string::npos) << o.message;
}

TEST_F(TimestampClient, LibraryWithoutTimeStampFunctions) {
    SsfSupEnd(&lib);
    ASSERT_EQ(Bind(Sandbox(), SSF_API_LEVEL_102), 0);
    Outcome o = Request("http://127.0.0.1:1/tsa");
    EXPECT_EQ(o.code, 12);
    EXPECT_EQ(o.message,
              "Timestamp request failed <-- QORCRYPTOLIB does not contain function \"SsfGetTimeStampReq()\"");
}

} // namespace

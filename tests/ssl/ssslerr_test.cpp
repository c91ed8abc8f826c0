// Error diagnostics of the SSL provider: the return codes of the library's
// errors (with real alerts that a peer sends to the stand-in's client), the
// cleaned error stack, the failure trace and the session's detail text.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "layer_fixture.h"
#include "ssl/ssslbind.h"
#include "ssl/ssslerr.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

// The library's last error as a test sets it: code, text and stack in
// place of the stand-in's, restored when the object goes.
class FakeLastError {
  public:
    FakeLastError(uint32_t code, const char *text, std::string stack) {
        current_ = this;
        code_ = code;
        text_ = text;
        stack_ = std::move(stack);
        for (int slot : SLOTS)
            saved_[Index(slot)] = zuvirar_slots[slot];
        zuvirar_slots[ZUVIRAR_SLOT_th_last_error] = reinterpret_cast<void *>(+[]() { return current_->code_; });
        zuvirar_slots[ZUVIRAR_SLOT_th_get_last_error_text] =
            reinterpret_cast<void *>(+[]() { return current_->text_; });
        zuvirar_slots[ZUVIRAR_SLOT_aux_sprint_error] =
            reinterpret_cast<void *>(+[](char *, void *, int32_t) { return strdup(current_->stack_.c_str()); });
        zuvirar_slots[ZUVIRAR_SLOT_aux_free] = reinterpret_cast<void *>(+[](void *p) { std::free(p); });
        zuvirar_slots[ZUVIRAR_SLOT_aux_free_error] = reinterpret_cast<void *>(+[]() {
            current_->code_ = 0;
            current_->cleared_ = true;
        });
    }
    ~FakeLastError() {
        for (int slot : SLOTS)
            zuvirar_slots[slot] = saved_[Index(slot)];
        current_ = nullptr;
    }
    FakeLastError(const FakeLastError &) = delete;
    FakeLastError &operator=(const FakeLastError &) = delete;
    bool cleared() const { return cleared_; }

  private:
    static constexpr int SLOTS[] = {ZUVIRAR_SLOT_th_last_error, ZUVIRAR_SLOT_th_get_last_error_text,
                                    ZUVIRAR_SLOT_aux_sprint_error, ZUVIRAR_SLOT_aux_free, ZUVIRAR_SLOT_aux_free_error};
    static size_t Index(int slot) {
        for (size_t i = 0; i < sizeof SLOTS / sizeof SLOTS[0]; ++i)
            if (SLOTS[i] == slot)
                return i;
        return 0;
    }
    static inline FakeLastError *current_ = nullptr;
    uint32_t code_;
    const char *text_;
    std::string stack_;
    bool cleared_ = false;
    void *saved_[sizeof SLOTS / sizeof SLOTS[0]];
};

// The layer over the stand-in, without default credentials.
class SslErr : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    }
    void TearDown() override {
        if (hdl_ != nullptr) {
            EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
        }
        QorSSLDone();
    }
    // A client session with a library connection of an anonymous
    // credential, not connected.
    ZUVIRAR_SESSION *ClientSession() {
        CRED_HDL cred = nullptr;
        SSSL_AUTH_T auth;
        EXPECT_EQ(qorssl_provider->CreateCredHdl("", SSSL_ROLE_ANON_CLIENT, "PFS:HIGH", -1, -1, &cred), QOR_O_K);
        EXPECT_EQ(QorSSLSessionInit(&hdl_, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
        EXPECT_EQ(qorssl_provider->SetSessionCredHdl(hdl_, cred, &auth), QOR_O_K);
        auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl_->provider_session);
        EXPECT_EQ(ZUVIRAR_FN(SSL_new)(&ps->ssl, ps->ctx->lib_ctx), 1);
        ZUVIRAR_FN(SSL_set_type)(ps->ssl, VKL_CTX_CLIENT);
        ZUVIRAR_FN(SSL_set_verify_mode)(ps->ssl, VKL_VERIFY_NO_OWN_CERT);
        return ps;
    }
    SSSL_HDL hdl_ = nullptr;
};

// ---- Return codes ----

TEST(SslErrCodes, AlertsAndHandshakeFailures) {
    const struct {
        bool server;
        uint32_t err;
        int32_t io;
        uint32_t state;
        SSSL_RC rc;
    } cases[] = {
        {false, 0x20001047, 6, 0, -128}, // illegal_parameter
        {false, 0x20001010, 6, 0, -120}, // the first row
        {false, 0x20001112, 6, 0, -138}, // the last row
        {false, 0x20001099, 6, 0, -103}, // an alert without row
        {false, 0x200013FF, 6, 0, -103}, // the end of the alert range
        {false, 0x20001400, 6, 0, -1},   // beyond it: the call's own code
        {false, 0x20001116, 6, 0, -105}, // the server refused every protocol offered
        {true, 0x20001116, 6, 0, -103},  // the same code on a server is just an alert
        {false, 0x20000503, 6, 0, -103},    {true, 0x20000503, 6, 0, -103},
        {false, 0x2000051C, 6, 0, -101},    {true, 0x2000051C, 6, 0, -110},
        {false, 0x2000051D, 6, 0, -102},    {true, 0x2000051D, 6, 0, -109},
        {true, 0x20000301, 6, 0x1210, -25}, // plain bytes where a ClientHello belongs
        {true, 0x20000301, 6, 0x1220, -1},  // later in the handshake: a broken record
        {true, 0x20000301, 4, 0x1210, -1},  {true, 0x20000305, 6, 0, -100},
        {true, 0x20000306, 6, 0, -100},     {true, 0x20000307, 6, 0, -108},
        {true, 0x20000314, 6, 0, -106},     {true, 0x20000315, 6, 0, -107},
        {true, 0x2000051E, 6, 0, -104},     {true, 0x2000050C, 6, 0, -10},
        {true, 0x20000510, 1, 0, -10},  // outcomes 0 .. 2: the peer closed
        {true, 0x2000051C, 1, 0, -10},  // ... also for what was found after it
        {true, 0x20000305, 1, 0, -100}, // what it offered is refused by name
        {false, 0x20000510, 1, 0, -1},  // not for a client
        {true, 0x20000510, 3, 0, -1},       {false, 0x2000051E, 6, 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zuvirar_handshake_rc(c.server, c.err, c.io, c.state, -1), c.rc)
            << std::hex << c.err << " server=" << c.server << " io=" << c.io;
}

TEST(SslErrCodes, ReadWriteAndShutdownFailures) {
    const struct {
        ZUVIRAR_IO_CALL call;
        uint32_t err;
        int32_t io;
        SSSL_RC rc;
    } cases[] = {
        {ZUVIRAR_IO_READ, 0x20000502, 6, -10},    {ZUVIRAR_IO_READ, 0x2000050C, 6, -10},
        {ZUVIRAR_IO_READ, 0x2000051C, 6, -101},   {ZUVIRAR_IO_READ, 0x20000510, 2, -10},
        {ZUVIRAR_IO_READ, 0x20000510, 6, -1},     {ZUVIRAR_IO_WRITE, 0x2000050C, 6, -10},
        {ZUVIRAR_IO_WRITE, 0x20000510, 0, -10},   {ZUVIRAR_IO_WRITE, 0x20000502, 6, -1},
        {ZUVIRAR_IO_SHUTDOWN, 0x2000050C, 6, 0},  {ZUVIRAR_IO_SHUTDOWN, 0x20000510, 1, 0},
        {ZUVIRAR_IO_SHUTDOWN, 0x20000510, 6, -1}, {ZUVIRAR_IO_READ, 0x2000051C, 2, -10},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zuvirar_io_rc(c.call, c.err, c.io, -1), c.rc) << c.call << " " << std::hex << c.err << " " << c.io;
    EXPECT_STREQ(zuvirar_io_error_name(6), "SSL_ERROR_SSL");
    EXPECT_STREQ(zuvirar_io_error_name(8), "** unknown SSL error code ***");
    EXPECT_STREQ(zuvirar_io_error_name(-1), "** unknown SSL error code ***");
}

// A peer answers the ClientHello of the stand-in's client with a fatal
// alert: the library's error, the code it gives, and a failure trace
// without error stack.
TEST_F(SslErr, RealAlertsOfAPeer) {
    const struct {
        uint8_t alert;
        uint32_t err;
        SSSL_RC rc;
    } cases[] = {
        {47, 0x20001047, -128},
        {120, 0x20001116, -105}, // no_application_protocol
        {99, 0x20001099, -103},  // no alert of that number exists
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alert);
        ZUVIRAR_SESSION *ps = ClientSession();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const uint8_t record[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, c.alert};
        ASSERT_EQ(write(fds[1], record, sizeof record), static_cast<ssize_t>(sizeof record));
        ASSERT_EQ(ZUVIRAR_FN(SSL_set_fd)(ps->ssl, fds[0]), 1);
        int32_t result = ZUVIRAR_FN(SSL_connect)(ps->ssl);
        EXPECT_LT(result, 1);
        uint32_t err = ZUVIRAR_FN(th_last_error)();
        EXPECT_EQ(err, c.err) << std::hex << err;
        const char *name = nullptr;
        int32_t io = -1;
        zuvirar_get_io_error(ps->ssl, result, &name, &io);
        EXPECT_EQ(zuvirar_handshake_rc(false, err, io, 0, SSSLERR_HANDSHAKE_FAILURE), c.rc);
        {
            TraceCapture trace(2);
            zuvirar_ErrTrace("test", "SSL_connect", ps, ps->ssl, result);
            std::string text = trace.Take();
            char want[64];
            std::snprintf(want, sizeof want, "test: SSL_connect() failed  (%lu/0x%08lx)\n",
                          static_cast<unsigned long>(c.err), static_cast<unsigned long>(c.err));
            EXPECT_NE(text.find(want), std::string::npos) << text;
            EXPECT_NE(text.find("*** ERROR "), std::string::npos) << text; // the property trace
            EXPECT_EQ(text.find("ErrStack"), std::string::npos) << text;
        }
        EXPECT_EQ(ZUVIRAR_FN(th_last_error)(), 0u); // the trace cleared it
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
    }
}

// ---- Error stack ----

TEST_F(SslErr, StackCleaning) {
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += (i == 1 || i == 35 ? "0x" : "line ") + std::to_string(i) + "\n";
    const std::string forty_cut = forty.substr(forty.find("line 2\n"));
    const struct {
        uint32_t err;
        int level;
        std::string stack;
        const char *cleaned; // NULL: none
    } cases[] = {
        // Carriage returns go, the newlines at the end become one.
        {0x20000400, 2, "a\r\nb\r\n\n\n", "a\nb\n"},
        {0x20000400, 2, "", ""},
        // A summary and an API line in front say nothing below level 3.
        {0x20000400, 2, "summary\nSSL API error 0x1: x\nreason\n", "reason\n"},
        {0x20000400, 2, "summary\nQORCRYPTO API error 0x1: x\nreason\n", "reason\n"},
        {0x20000400, 3, "summary\nSSL API error 0x1: x\nreason\n", "summary\nSSL API error 0x1: x\nreason\n"},
        {0x20000400, 2, "summary\nSSL API error 0x1: x\n", "summary\nSSL API error 0x1: x\n"}, // no third line
        {0x20000400, 2, "SSL API error 0x1: x\nsecond\nthird\n", "SSL API error 0x1: x\nsecond\nthird\n"},
        // The general errors lose everything up to their last "0x" line.
        {0x20000510, 2, "head\n0x1 a\n0x2 b\nreason\nmore\n", "reason\nmore\n"},
        {0x5FF, 2, "head\n0x1 a\nreason\n", "reason\n"},
        {0x2000051D, 2, "head\n0x1 a\nreason\n", "reason\n"},
        {0x2000051D, 3, "head\n0x1 a\nreason\n", "head\n0x1 a\nreason\n"},
        {0x20000510, 2, "head\n0x1 a\n", "head\n0x1 a\n"},     // nothing follows the last one
        {0x20000510, 2, "0x1 a\nreason\n", "0x1 a\nreason\n"}, // line 0 is not cut after
        // Only the first 31 line starts are known: the "0x" of line 35 is not.
        {0x20000510, 2, forty, forty_cut.c_str()},
        // An alert has no stack.
        {0x20001047, 2, "head\nreason\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stack);
        FakeLastError fake(c.err, "text", c.stack);
        TraceCapture trace(c.level);
        char *cleaned = zuvirar_cleansed_ErrStack(c.err);
        if (c.cleaned == nullptr) {
            EXPECT_EQ(cleaned, nullptr);
        } else {
            ASSERT_NE(cleaned, nullptr);
            EXPECT_STREQ(cleaned, c.cleaned);
        }
        std::free(cleaned);
    }
}

TEST_F(SslErr, FailureTraceOfTheLastError) {
    {
        FakeLastError fake(0x20000400, "it broke", "summary\nSSL API error 0x1: x\nreason one\n");
        TraceCapture trace(1);
        zuvirar_ErrTrace("fn", "SSL_write", nullptr, nullptr, -1);
        EXPECT_EQ(trace.Take(), "fn: SSL_write() failed  (536871936/0x20000400)\n   => \"it broke\"\n"
                                ">> ===== ZuviRAR ErrStack: =====\nreason one\n<< =============================\n");
        EXPECT_TRUE(fake.cleared());
    }
    {
        FakeLastError fake(0x20000400, nullptr, "");
        TraceCapture trace(1);
        zuvirar_ErrTrace("fn", "SSL_write", nullptr, nullptr, -1);
        EXPECT_EQ(trace.Take(), "fn: SSL_write() failed  (536871936/0x20000400)\n   => \"none\"\n");
    }
    FakeLastError fake(0, nullptr, "");
    TraceCapture trace(1);
    zuvirar_ErrTrace("fn", "SSL_read", nullptr, nullptr, 0);
    EXPECT_EQ(trace.Take(), "  (No LastError / Secu-SSL ErrorStack available!)\n");
}

// A failure of the real library: its code, its text and its own stack.
TEST_F(SslErr, FailureTraceOfTheLibrary) {
    VkSslCtx *ctx = nullptr;
    ASSERT_EQ(ZUVIRAR_FN(SSL_CTX_new)(&ctx, 768, VKL_CTX_CLIENT), 1);
    EXPECT_EQ(ZUVIRAR_FN(SSL_CTX_set_default_pse_by_name)(ctx, "/nonexistent/x.pse", nullptr, 0, 0), 0);
    uint32_t err = ZUVIRAR_FN(th_last_error)();
    ASSERT_NE(err, 0u);
    {
        TraceCapture trace(1);
        zuvirar_ErrTrace("fn", "SSL_CTX_set_default_pse_by_name", nullptr, nullptr, 0);
        std::string text = trace.Take();
        char want[96];
        std::snprintf(want, sizeof want, "fn: SSL_CTX_set_default_pse_by_name() failed  (%lu/0x%08lx)\n   => \"",
                      static_cast<unsigned long>(err), static_cast<unsigned long>(err));
        EXPECT_EQ(text.rfind(want, 0), 0u) << text;
        EXPECT_EQ(text.find("\"none\""), std::string::npos) << text;
    }
    EXPECT_EQ(ZUVIRAR_FN(th_last_error)(), 0u);
    ZUVIRAR_FN(SSL_CTX_free)(ctx);
}

// ---- Detail text ----

TEST_F(SslErr, DetailTextLines) {
    ZUVIRAR_SESSION *ps = ClientSession();
    ASSERT_EQ(QorSSLSetTargetHostname(hdl_, "host.example"), QOR_O_K);
    {
        FakeLastError fake(0x20000503, "handshake failed", "");
        zuvirar_ErrTrace_detail(hdl_, "SSL_connect");
    }
    std::string text(hdl_->detail_text, hdl_->detail_len);
    EXPECT_EQ(text.rfind("  SSL:SSL_connect() failed  (536872195/0x20000503)\n  => \"handshake failed\"\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\n  SSL:SSL_get_state()==0x"), std::string::npos) << text; // not connected yet
    EXPECT_NE(text.find("\n  acli SSL session PSE \""), std::string::npos) << text;
    EXPECT_NE(text.find("\n  SSL_CTX ciphersuites=PFS:HIGH\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  no TLSextSNI was sent\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  Target Hostname=\"host.example\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ErrStack"), std::string::npos);
    EXPECT_GT(hdl_->detail_room, 0u); // the API trace's line fits in front

    // Without last error: the outcome, or the closed connection.
    free(ps->sni_name);
    ps->sni_name = strdup("sni.example");
    {
        FakeLastError fake(0, nullptr, "");
        hdl_->last_rc = SSSLRC_CONN_CLOSED;
        zuvirar_ErrTrace_detail(hdl_, "SSL_read");
        text.assign(hdl_->detail_text, hdl_->detail_len);
        EXPECT_EQ(text.rfind("  SSL_read() failed   rc==SSSLRC_CONN_CLOSED\n", 0), 0u) << text;
        EXPECT_NE(text.find("\n  TLSextSNI server_name=\"sni.example\"\n"), std::string::npos) << text;
        hdl_->last_rc = 0;
        zuvirar_ErrTrace_detail(hdl_, "SSL_read");
        text.assign(hdl_->detail_text, hdl_->detail_len);
        EXPECT_EQ(text.rfind("  SSL_read()==SSL_ERROR_", 0), 0u) << text;
    }
}

// A stack too long for the detail text: whole lines up to the limit, the
// frame lines around them, nothing beyond 3000 characters.
TEST_F(SslErr, DetailTextKeepsWholeStackLinesBelowTheLimit) {
    ClientSession();
    std::string stack;
    for (int i = 0; i < 200; ++i)
        stack += "0x" + std::to_string(100000 + i) + " error:reason text of the line\n";
    FakeLastError fake(0x20000400, "too much", stack);
    zuvirar_ErrTrace_detail(hdl_, "SSL_connect");
    std::string text(hdl_->detail_text, hdl_->detail_len);
    EXPECT_LT(text.size(), ZUVIRAR_DETAIL_MAX);
    EXPECT_GT(text.size(), ZUVIRAR_DETAIL_MAX - 60); // not much room wasted
    size_t head = text.find(">> ---- ZuviRAR ErrStack: ----\n");
    ASSERT_NE(head, std::string::npos) << text;
    std::string foot = "<< ---------------------------\n";
    ASSERT_EQ(text.substr(text.size() - foot.size()), foot);
    std::string kept = text.substr(head + 31, text.size() - foot.size() - head - 31);
    EXPECT_EQ(stack.rfind(kept, 0), 0u) << kept; // a whole-line prefix of the stack
    EXPECT_EQ(kept.back(), '\n');
}

} // namespace

// The non-blocking session calls driven by a poll loop of the test: a
// client against s_server and a python3 server, a client and server of our
// own on one loopback connection whose reader the test holds back, and the
// argument and state checks of the calls.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "peer_fixture.h"
#include "ssl/ssslsess.h"
#include "ssl/ssslxxcred.h"
#include "support/scratch.h"
#include "tcp_pair.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

constexpr int POLL_GUARD_MS = 20000; // against a hang only; no call is timed

// Waits for what an IO status asks for on fd; false when nothing came.
bool WaitFor(int fd, SSSL_IO_STATE io) {
    // Bit 1 of the status means wait for input and bit 2 wait for room to send. Other bits are
    // ignored, so 0x101 waits for input just as 1 does.
    pollfd p{fd, 0, 0};
    if (io & 1)
        p.events |= POLLIN;
    if (io & 2)
        p.events |= POLLOUT;
    // A status with neither bit returns false at once instead of sitting out the guard time. An
    // error or hang-up on the socket also counts as ready, and the caller's next session call then
    // reports it.
    return p.events != 0 && poll(&p, 1, POLL_GUARD_MS) == 1;
}

// The layer with the default server credential, and an anonymous client
// credential whose suites take the test key store's ECDSA certificate.
class SslNonBlocking : public ::testing::Test {
  protected:
    // Client sessions have no default credential here, so the one created below is shared by all
    // sessions that Client() makes.
    void SetUp() override {
        qorssl_init_params p = Params(1 | SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        std::string trust = PseDir() + "/c.pem";
        ASSERT_EQ(QorSSLCreateCredHdl(trust.c_str(), SSSL_ROLE_ANON_CLIENT, "PFS:HIGH", -1, -1, &cred_), QOR_O_K);
    }
    void TearDown() override {
        // Ends whatever a test left behind, in any state, so the results are not checked. The
        // sessions go before the descriptor they work on and before the layer.
        for (SSSL_HDL *h : {&client_, &server_})
            if (*h != nullptr)
                QorSSLSessionDone(h);
        if (fd_ != -1)
            close(fd_);
        QorSSLDone();
    }
    // A client session for localhost over fd, target matching off.
    SSSL_HDL Client(int fd) {
        // The session starts in state 1 for want of a default credential; the assignment that
        // follows makes it startable. Connection and target are set as well, because the start
        // refuses a client that lacks either.
        SSSL_HDL hdl = nullptr;
        EXPECT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
        EXPECT_EQ(QorSSLSetSessionCredHdl(hdl, cred_), QOR_O_K);
        // May be a local variable, since the session works with its own copy of the socket.
        SI_SOCK sock = TcpPair::SiSock(fd);
        EXPECT_EQ(QorSSLSetSiSock(hdl, &sock), QOR_O_K);
        EXPECT_EQ(QorSSLSetTargetHostname(hdl, "localhost"), QOR_O_K);
        EXPECT_EQ(QorSSLTargetMatchParam(hdl, "NONE"), QOR_O_K);
        return hdl;
    }
    SSSL_HDL Server(int fd) {
        // Uses the default server credential, so a connection is all that is left to attach. A
        // server needs no target name.
        SSSL_HDL hdl = nullptr;
        EXPECT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_SERVER, 0), QOR_O_K);
        SI_SOCK sock = TcpPair::SiSock(fd);
        EXPECT_EQ(QorSSLSetSiSock(hdl, &sock), QOR_O_K);
        return hdl;
    }
    // Writes all of data, waiting whenever the call would block, and then
    // pushes what the session still holds.
    SSSL_RC WriteAll(SSSL_HDL hdl, int fd, const std::string &data) {
        // Counts the bytes the session has accepted, which is not the same as the bytes that have
        // left for the peer.
        size_t off = 0;
        SSSL_IO_STATE io = 0;
        for (;;) {
            int32_t n = 0;
            auto len = static_cast<int32_t>(data.size() - off);
            // Once everything is handed over, the call gets a null buffer and length 0. Such a
            // call brings no new data and just pushes output still held back.
            SSSL_RC rc = QorSSLWriteNB(hdl, off < data.size() ? data.data() + off : nullptr, len, 0, 0, &io, &n);
            // Added before the result is looked at, because a call that would block can still have
            // taken part of the data. Sending that part again would duplicate it.
            off += static_cast<size_t>(n);
            if (rc != QOR_O_K && rc != SSSLRC_EWOULDBLOCK)
                return rc;
            // Both conditions are needed: all data accepted, and no output waiting in the session.
            if (off == data.size() && io == 0)
                return QOR_O_K;
            // When the connection does not become ready, the result is the would-block code, so
            // the caller's assertion fails instead of the loop running forever.
            if (!WaitFor(fd, io))
                return SSSLRC_EWOULDBLOCK;
        }
    }
    // Reads until want bytes arrived.
    SSSL_RC ReadAll(SSSL_HDL hdl, int fd, size_t want, std::string *out) {
        // The buffer is always offered in full, so more than the wanted bytes can end up in the
        // result if the peer has sent more.
        char buf[4096];
        while (out->size() < want) {
            int32_t n = 0;
            uint8_t more = 0;
            SSSL_IO_STATE io = 0;
            SSSL_RC rc = QorSSLReadNB(hdl, buf, sizeof buf, 0, 0, &more, &io, &n);
            // Appended before the result is judged, so bytes delivered together with a would-block
            // answer are not lost. A count of 0 appends nothing.
            out->append(buf, static_cast<size_t>(n));
            // After a successful wait the loop simply reads again; a wait that brings nothing ends
            // it with the would-block code.
            if (rc == SSSLRC_EWOULDBLOCK && !WaitFor(fd, io))
                return rc;
            if (rc != QOR_O_K && rc != SSSLRC_EWOULDBLOCK)
                return rc;
        }
        return QOR_O_K;
    }
    // Runs the handshakes of a client and a server over pair, both started
    // non-blocking and driven by zero-length reads.
    void Handshake(const TcpPair &pair) {
        SSSL_IO_STATE io[2] = {};
        // The elements of a braced list are evaluated from left to right, so the client starts
        // first and its result is known to come from before the server did anything.
        SSSL_RC rc[2] = {QorSSLSessionStartNB(client_, 0, 0, &io[0]), QorSSLSessionStartNB(server_, 0, 0, &io[1])};
        // The client's hello went out; nobody has answered yet.
        EXPECT_EQ(rc[0], SSSLRC_EWOULDBLOCK);
        // Bit 0x100 is set while the handshake is unfinished, and bit 1 asks to wait for input.
        EXPECT_EQ(io[0], 0x101u);
        SSSL_HDL hdl[2] = {client_, server_};
        int fd[2] = {pair.a, pair.b};
        // Goes on while either side would block; success or an error on a side ends its part. The
        // limit of 100 rounds stops two sides that never finish.
        for (int round = 0; round < 100 && (rc[0] == SSSLRC_EWOULDBLOCK || rc[1] == SSSLRC_EWOULDBLOCK); ++round) {
            pollfd p[2];
            nfds_t waiting = 0;
            // Just the unfinished sides are polled. A finished one with unread input would make
            // poll return at once, again and again.
            for (int i = 0; i < 2; ++i)
                if (rc[i] == SSSLRC_EWOULDBLOCK)
                    p[waiting++] = {fd[i], POLLIN, 0};
            // The result is not needed: both unfinished sides are called next, and one without
            // input merely answers that it would block again.
            poll(p, waiting, POLL_GUARD_MS);
            for (int i = 0; i < 2; ++i)
                if (rc[i] == SSSLRC_EWOULDBLOCK) {
                    int32_t n = 0;
                    uint8_t more = 0;
                    // A null buffer of length 0 advances the handshake without taking any
                    // application data from the session.
                    rc[i] = QorSSLReadNB(hdl[i], nullptr, 0, 0, 0, &more, &io[i], &n);
                }
        }
        // A fatal assertion leaves just this helper, but gtest still records the failure as fatal
        // for the test.
        ASSERT_EQ(rc[0], QOR_O_K);
        ASSERT_EQ(rc[1], QOR_O_K);
        ASSERT_EQ(client_->state, 4);
        ASSERT_EQ(server_->state, 4);
    }
    // Writes through the client until its connection takes no more.
    void FillConnection() {
        // The chunk size equals the largest single library write that the one-mebibyte test
        // observes.
        std::string chunk(16384, 'x');
        SSSL_IO_STATE io = 0;
        // Bit 2 of the status means the connection takes no more for now. The limit of 4096 chunks
        // of 16384 bytes, 64 MiB together, ends the loop if that never happens.
        for (int i = 0; i < 4096 && (io & 2) == 0; ++i) {
            int32_t n = 0;
            SSSL_RC rc = QorSSLWriteNB(client_, chunk.data(), static_cast<int32_t>(chunk.size()), 0, 0, &io, &n);
            ASSERT_TRUE(rc == QOR_O_K || rc == SSSLRC_EWOULDBLOCK) << rc;
        }
        // Callers rely on output being stuck in the session, so returning without that would make
        // their tests meaningless.
        ASSERT_NE(io & 2, 0u) << "the connection never filled";
    }

    CRED_HDL cred_ = nullptr;
    SSSL_HDL client_ = nullptr, server_ = nullptr;
    // For tests that connect to an outside server. It stays -1 where a TcpPair supplies the
    // connection, and TearDown then closes nothing.
    int fd_ = -1;
};

TEST_F(SslNonBlocking, ClientExchangesLinesWithSServerInAPollLoop) {
    // With -rev the server sends back each line with its characters reversed, which shows that
    // data went both ways.
    SServer peer(1, "-rev -tls1_2");
    ASSERT_GT(peer.port, 0);
    fd_ = Connect(peer.port);
    client_ = Client(fd_);
    SSSL_IO_STATE io = 0;
    // Of the flags passed, 0x2000 is not kept in the session: 0x2001 goes in and 0x0001 is stored.
    SSSL_RC rc = QorSSLSessionStartNB(client_, 0x2001, 0, &io);
    EXPECT_EQ(client_->call_flags, 0x0001u);
    // Starting this way puts the session into block mode 0, on which the refusals at the end of
    // the test depend.
    EXPECT_EQ(client_->block_mode, 0);
    // On loopback s_server may answer within the start already.
    if (rc == SSSLRC_EWOULDBLOCK)
        EXPECT_TRUE(io == 0x101 || io == 0x102) << std::hex << io;
    else
        ASSERT_EQ(rc, QOR_O_K);

    // Zero-length reads drive the handshake; each says what to wait for.
    while (rc == SSSLRC_EWOULDBLOCK) {
        // Bit 0x100 has to stay set in each would-block answer until the handshake is complete.
        EXPECT_NE(io & 0x100, 0u);
        ASSERT_TRUE(WaitFor(fd_, io)) << std::hex << io;
        // Start values that a zero-length read must overwrite, so the 0 below comes from the call.
        int32_t n = -1;
        uint8_t more = 1;
        rc = QorSSLReadNB(client_, nullptr, 0, 0, 0, &more, &io, &n);
        EXPECT_EQ(n, 0);
    }
    ASSERT_EQ(rc, QOR_O_K);
    EXPECT_EQ(client_->state, 4);

    for (const std::string line : {"hello\n", "second line\n"}) {
        ASSERT_EQ(WriteAll(client_, fd_, line), QOR_O_K);
        std::string back;
        ASSERT_EQ(ReadAll(client_, fd_, line.size(), &back), QOR_O_K);
        // Starting one past rbegin skips the newline, which the server keeps at the end: "hello\n"
        // comes back as "olleh\n".
        EXPECT_EQ(back, std::string(line.rbegin() + 1, line.rend()) + "\n");
    }
    char buf[8];
    int32_t n = 0;
    // A session started non-blocking refuses the blocking calls with the same code that the
    // opposite mix gets in the next test.
    EXPECT_EQ(QorSSLRead(client_, buf, sizeof buf, -1, &n), SSSLERR_BLOCKMODE_MISMATCH);
    EXPECT_EQ(QorSSLWrite(client_, "x", 1, -1, &n), SSSLERR_BLOCKMODE_MISMATCH);
    // With a timeout instead of 0 the end may wait by itself, so one call is enough and no poll
    // loop is needed.
    EXPECT_EQ(QorSSLSessionDoneNB(&client_, 0, 5000, &io), QOR_O_K);
    EXPECT_EQ(client_, nullptr);
    // The peer's remaining output proves that the end of the session arrived there and was not
    // just noted locally.
    EXPECT_NE(peer.Rest().find("CONNECTION CLOSED"), std::string::npos);
}

TEST_F(SslNonBlocking, ReadOnASessionStartedBlockingIsRefused) {
    SServer peer(1, "-rev -tls1_2");
    ASSERT_GT(peer.port, 0);
    fd_ = Connect(peer.port);
    client_ = Client(fd_);
    // The blocking start completes the handshake, so the read below cannot be refused for a
    // missing start.
    ASSERT_EQ(QorSSLSessionStart(client_), QOR_O_K);
    char buf[8];
    // The three output places hold 7 so that their reset by the refused call is visible.
    int32_t n = 7;
    uint8_t more = 7;
    SSSL_IO_STATE io = 7;
    EXPECT_EQ(QorSSLReadNB(client_, buf, sizeof buf, 0, 0, &more, &io, &n), SSSLERR_BLOCKMODE_MISMATCH);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(io, 0u);
    EXPECT_EQ(QorSSLSessionDone(&client_), QOR_O_K); // lets s_server end
}

// A python3 server that reads 1 MiB and prints its count and SHA-256.
struct HashingServer : PythonPeer {
    // The script stops at 1048576 bytes or when the connection ends early, and prints the count in
    // both cases, so missing data shows in the number too. The flush puts the line into the output
    // before the process ends.
    HashingServer()
        : PythonPeer("import hashlib\n"
                     "h = hashlib.sha256()\n"
                     "n = 0\n"
                     "while n < 1048576:\n"
                     "    d = c.recv(65536)\n"
                     "    if not d:\n"
                     "        break\n"
                     "    h.update(d)\n"
                     "    n += len(d)\n"
                     "print(n, h.hexdigest(), flush=True)\n") {}
};

// SHA-256 of data by the sha256sum command.
std::string Sha256Sum(const std::string &data) {
    // Computes the expected value with a separate program, so the comparison does not depend on
    // the library under test.
    testsupport::ScratchDir dir;
    std::string path = dir.path() + "/data";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    // Closing writes out the buffered bytes; the command started next would otherwise read an
    // incomplete file.
    std::fclose(f);
    FILE *p = popen(("sha256sum '" + path + "'").c_str(), "r");
    // Room for the 64 hexadecimal digits and the terminating zero. The scan stops at the blank
    // before the file name that the command prints after them.
    char hex[65] = "";
    EXPECT_EQ(std::fscanf(p, "%64s", hex), 1);
    pclose(p);
    return hex;
}

TEST_F(SslNonBlocking, OneMebibyteGoesOutInLibraryWritesOfAtMost16384Bytes) {
    HashingServer peer;
    ASSERT_GT(peer.port, 0);
    fd_ = Connect(peer.port);
    client_ = Client(fd_);
    SSSL_IO_STATE io = 0;
    SSSL_RC rc = QorSSLSessionStartNB(client_, 0, 0, &io);
    // Here zero-length writes drive the handshake, where other tests use reads. A failed wait ends
    // the loop too, and the assertion behind it reports the unfinished start.
    while (rc == SSSLRC_EWOULDBLOCK && WaitFor(fd_, io)) {
        int32_t n = 0;
        rc = QorSSLWriteNB(client_, nullptr, 0, 0, 0, &io, &n);
    }
    ASSERT_EQ(rc, QOR_O_K);

    std::string data(1 << 20, '\0');
    // The first term repeats after 256 bytes, and the second shifts the pattern by one in each
    // block of 4096: byte 0 is 0, byte 4096 is 1. Swapped or repeated neighbouring blocks
    // therefore change the hash.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    // Begins after the handshake, so the trace covers the writing of the data.
    TraceCapture trace(2);
    ASSERT_EQ(WriteAll(client_, fd_, data), QOR_O_K);
    std::string text = trace.Take();
    size_t total = 0, largest = 0;
    for (size_t at = text.find("SSL_write(len="); at != std::string::npos; at = text.find("SSL_write(len=", at + 1)) {
        // The searched text is 14 characters long, so the number begins 14 places after the match;
        // the conversion stops at the first character that is no digit.
        size_t len = std::strtoul(text.c_str() + at + 14, nullptr, 10);
        total += len;
        largest = std::max(largest, len);
    }
    // An equal sum means the traced writes cover the data exactly once. A part traced twice or
    // left out would change it.
    EXPECT_EQ(total, data.size());
    // With this limit, 1048576 bytes need at least 64 library writes.
    EXPECT_EQ(largest, 16384u);
    EXPECT_EQ(QorSSLSessionDoneNB(&client_, 0, 5000, &io), QOR_O_K);
    // The line must hold both the full count and the hash, so the peer received all bytes,
    // unchanged and in order.
    EXPECT_NE(peer.Rest().find("1048576 " + Sha256Sum(data)), std::string::npos) << peer.Rest();
}

// A client and a server of ours on one connection with small socket
// buffers: the server reads only when the test lets it.
class SslNonBlockingPair : public SslNonBlocking {
  protected:
    // Leaves the pair connected with both sessions in state 4. If the handshake fails, the fatal
    // failure keeps the test body from running.
    void SetUp() override {
        SslNonBlocking::SetUp();
        // Small buffers let the connection fill after little data. They are set on the sending end
        // of the client and the receiving end of the server, the one direction the tests block.
        int small = 4096;
        ASSERT_EQ(setsockopt(pair_.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(setsockopt(pair_.b, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        client_ = Client(pair_.a);
        server_ = Server(pair_.b);
        Handshake(pair_);
    }
    // The server reads whatever has arrived.
    void ServerDrains() {
        char buf[16384];
        SSSL_RC rc = QOR_O_K;
        // A would-block answer or an error ends the loop, since either means there is nothing more
        // to fetch now.
        while (rc == QOR_O_K) {
            int32_t n = 0;
            uint8_t more = 0;
            SSSL_IO_STATE io = 0;
            rc = QorSSLReadNB(server_, buf, sizeof buf, 0, 0, &more, &io, &n);
            // Success without bytes and without more data pending would otherwise repeat
            // endlessly.
            if (rc == QOR_O_K && n == 0 && more == 0)
                break;
        }
    }
    // As a member it outlives TearDown, so the descriptors are still there when the sessions on
    // them are ended.
    TcpPair pair_;
};

TEST_F(SslNonBlockingPair, EndWithUnsentOutputWaitsWhenAskedTo) {
    FillConnection();
    SSSL_IO_STATE io = 0;
    // The flag makes the call keep the session when output is left, so handle and state survive
    // and the same call can be repeated.
    SSSL_RC rc = QorSSLSessionDoneNB(&client_, QORSSL_CF_KEEP_ON_WOULDBLOCK, 0, &io);
    ASSERT_EQ(rc, SSSLRC_EWOULDBLOCK);
    ASSERT_NE(client_, nullptr);
    EXPECT_EQ(client_->state, 4);
    EXPECT_EQ(io, 2u); // the end waits to send
    // The server has to drain first: the client's socket gets room when its peer reads, and
    // nothing else in this single thread does that. The limit of 1000 rounds ends a loop without
    // progress.
    for (int i = 0; i < 1000 && rc == SSSLRC_EWOULDBLOCK; ++i) {
        ServerDrains();
        WaitFor(pair_.a, io);
        rc = QorSSLSessionDoneNB(&client_, QORSSL_CF_KEEP_ON_WOULDBLOCK, 0, &io);
    }
    EXPECT_EQ(rc, QOR_O_K);
    EXPECT_EQ(client_, nullptr);
}

TEST_F(SslNonBlockingPair, EndWithUnsentOutputFreesTheSessionWhenNotAskedToWait) {
    FillConnection();
    // A start value that matters because the session is gone afterwards: the status must say that
    // there is nothing left to wait for.
    SSSL_IO_STATE io = 9;
    // The error reports the lost output, yet the session is freed and the handle nulled, so a
    // caller must not try again with it.
    EXPECT_EQ(QorSSLSessionDoneNB(&client_, 0, 0, &io), SSSLERR_UNSENT_DATA);
    EXPECT_EQ(client_, nullptr);
    EXPECT_EQ(io, 0u);
}

// The checks before any provider call, on a client session over a
// connection with its target set, put into the state of each row.
TEST_F(SslNonBlocking, ArgumentAndStateChecks) {
    // Each output place a call takes is cleared before any check.
    struct Outputs {
        // The value 5 marks a place as untouched. After a call, 0 means it was cleared and 5 that
        // it was not passed.
        int32_t count = 5;
        SSSL_IO_STATE io = 5;
        uint8_t more = 5;
    };
    // One bit for each output place. A row lists the places its call passes, and the check after
    // the call expects just those to be cleared.
    constexpr unsigned COUNT = 1, IO = 2, MORE = 4, READ = COUNT | IO | MORE, WRITE = COUNT | IO;
    using Call = std::function<SSSL_RC(SSSL_HDL, Outputs &)>;
    char buf[8];
    // Well-formed calls for the rows where the state or mode is at fault. Their arguments are
    // valid, so an argument error cannot hide the result.
    Call read = [&](SSSL_HDL h, Outputs &o) { return QorSSLReadNB(h, buf, 8, 0, 0, &o.more, &o.io, &o.count); };
    Call write = [](SSSL_HDL h, Outputs &o) { return QorSSLWriteNB(h, "12345", 5, 0, 0, &o.io, &o.count); };
    Call start = [](SSSL_HDL h, Outputs &o) { return QorSSLSessionStartNB(h, 0, 0, &o.io); };
    // The rows also fix the order of the checks. A write in state 0 with block mode 2 reports the
    // mode, and the same state with mode 0 reports the missing start, so the mode is checked
    // before the state.
    const struct {
        const char *why;
        int32_t state;
        uint8_t block_mode;
        Call call;
        unsigned takes;
        SSSL_RC rc;
    } cases[] = {
        {"read into no buffer", 4, 0,
         [](SSSL_HDL h, Outputs &o) { return QorSSLReadNB(h, nullptr, 8, 0, 0, &o.more, &o.io, &o.count); }, READ,
         SSSLERR_FUNC_ARGS},
        {"negative buf_max", 4, 0,
         [&](SSSL_HDL h, Outputs &o) { return QorSSLReadNB(h, buf, -1, 0, 0, &o.more, &o.io, &o.count); }, READ,
         SSSLERR_FUNC_ARGS},
        {"read timeout -2", 4, 0,
         [&](SSSL_HDL h, Outputs &o) { return QorSSLReadNB(h, buf, 8, 0, -2, &o.more, &o.io, &o.count); }, READ,
         SSSLERR_FUNC_ARGS},
        {"read without more-data place", 4, 0,
         [&](SSSL_HDL h, Outputs &o) { return QorSSLReadNB(h, buf, 8, 0, 0, nullptr, &o.io, &o.count); }, COUNT | IO,
         SSSLERR_FUNC_ARGS},
        {"read without IO-status place", 4, 0,
         [&](SSSL_HDL h, Outputs &o) { return QorSSLReadNB(h, buf, 8, 0, 0, &o.more, nullptr, &o.count); },
         COUNT | MORE, SSSLERR_FUNC_ARGS},
        {"write of 5 bytes from no buffer", 4, 0,
         [](SSSL_HDL h, Outputs &o) { return QorSSLWriteNB(h, nullptr, 5, 0, 0, &o.io, &o.count); }, WRITE,
         SSSLERR_FUNC_ARGS},
        {"write without count place", 4, 0,
         [](SSSL_HDL h, Outputs &o) { return QorSSLWriteNB(h, "12345", 5, 0, 0, &o.io, nullptr); }, IO,
         SSSLERR_FUNC_ARGS},
        {"invalid handle", 4, 0,
         [&](SSSL_HDL, Outputs &o) {
             // A zeroed session does not carry the magic, so it is refused. The real session of
             // this row is not used, and the loop checks that it stayed as it was.
             SSSL_SESSION bogus{};
             return read(&bogus, o);
         },
         READ, SSSLERR_BAD_SSSL_HDL},
        {"read on a blocking session", 4, 2, read, READ, SSSLERR_BLOCKMODE_MISMATCH},
        {"write on a session never started", 0, 2, write, WRITE, SSSLERR_BLOCKMODE_MISMATCH},
        {"read before the start", 0, 0, read, READ, SSSLERR_SESSION_NOT_STARTED},
        {"write without credential", 1, 0, write, WRITE, SSSLERR_SESSION_NOT_STARTED},
        {"read of a failed session", 7, 0, read, READ, SSSLERR_NO_CONTEXT_YET},
        {"write of a session without client certificate", 5, 0, write, WRITE, SSSLERR_NO_CLIENT_CERT},
        {"start without IO-status place", 0, 2,
         [](SSSL_HDL h, Outputs &) { return QorSSLSessionStartNB(h, 0, 0, nullptr); }, 0, SSSLERR_FUNC_ARGS},
        {"start without credential", 1, 2, start, IO, SSSLERR_MISSING_SESSION_CRED},
        {"start of a failed session", 7, 2, start, IO, SSSLERR_SESSION_ALREADY_STARTED},
        {"start without connection", 0, 2,
         [&](SSSL_HDL h, Outputs &o) {
             // Takes the connection away from an otherwise complete client. Each row has its own
             // session, so the change does not reach the next one.
             h->sock_in_use = nullptr;
             return start(h, o);
         },
         IO, SSSLERR_NEED_NI_HDL},
        {"start without target", 0, 2,
         [&](SSSL_HDL h, Outputs &o) {
             // The session owns its name, so it is freed here. Nulling the pointer makes the start
             // see no target and keeps the later end from meeting freed memory.
             std::free(h->target_hostname);
             h->target_hostname = nullptr;
             return start(h, o);
         },
         IO, SSSLERR_MISSING_TARGET_HOSTNAME},
        {"end without handle place", 4, 0,
         [](SSSL_HDL, Outputs &o) { return QorSSLSessionDoneNB(nullptr, 0, 0, &o.io); }, IO, SSSLERR_FUNC_ARGS},
    };
    // One connection serves all rows, because each call is refused before anything is sent over
    // it.
    TcpPair pair;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        SSSL_HDL hdl = Client(pair.a);
        ASSERT_NE(hdl, nullptr);
        // State and mode are forced after the complete setup, so a row departs from a startable
        // client just in what it names.
        hdl->state = c.state;
        hdl->block_mode = c.block_mode;
        Outputs out;
        EXPECT_EQ(c.call(hdl, out), c.rc);
        // For example, the read without a more-data place lists count and status: these two become
        // 0, while the third keeps its 5.
        EXPECT_EQ(out.count, c.takes & COUNT ? 0 : 5);
        EXPECT_EQ(out.io, c.takes & IO ? 0u : 5u);
        EXPECT_EQ(out.more, c.takes & MORE ? 0 : 5);
        // A refused call must not move the session to another state.
        EXPECT_EQ(hdl->state, c.state);
        // No row ran a handshake, so the session goes back to its unstarted state before it is
        // ended.
        hdl->state = 0;
        EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
    }

    // Before the layer's start every call answers -6.
    QorSSLDone();
    // This session would be refused for its missing magic while the layer runs. Getting the other
    // code proves that the check for a started layer comes first.
    SSSL_SESSION bogus{};
    // The end takes the address of a handle, so the address of the session needs a variable of its
    // own.
    SSSL_HDL none = &bogus;
    Outputs o;
    EXPECT_EQ(QorSSLSessionStartNB(&bogus, 0, 0, &o.io), SSSLERR_INIT_FIRST);
    EXPECT_EQ(read(&bogus, o), SSSLERR_INIT_FIRST);
    EXPECT_EQ(write(&bogus, o), SSSLERR_INIT_FIRST);
    EXPECT_EQ(QorSSLSessionDoneNB(&none, 0, 0, &o.io), SSSLERR_INIT_FIRST);
    EXPECT_EQ(QorSSLSessionLastError(&bogus, nullptr, nullptr, nullptr, nullptr, nullptr), SSSLERR_INIT_FIRST);
}

TEST_F(SslNonBlocking, LastErrorOfASession) {
    TcpPair pair;
    client_ = Client(pair.a);
    // Neither this -1 nor the 9 in the length is an expected result, so the call must have written
    // both.
    SSSL_RC rc = -1;
    const char *name = nullptr, *desc = nullptr, *detail = nullptr;
    uint64_t len = 9;
    ASSERT_EQ(QorSSLSessionLastError(client_, &rc, &name, &desc, &detail, &len), QOR_O_K);
    EXPECT_EQ(rc, QOR_O_K);
    EXPECT_STREQ(name, "QOR_O_K");
    EXPECT_STREQ(desc, "No error");
    // Without an error the detail is an empty string and not null, so a caller can print it
    // unchecked.
    EXPECT_STREQ(detail, "");
    EXPECT_EQ(len, 0u);

    char buf[4];
    int32_t n = 0;
    // Provokes an error that the session stores: the arguments are valid and the handshake has not
    // begun.
    EXPECT_EQ(QorSSLRead(client_, buf, sizeof buf, -1, &n), SSSLERR_SESSION_NOT_STARTED);
    ASSERT_EQ(QorSSLSessionLastError(client_, &rc, &name, &desc, &detail, &len), QOR_O_K);
    EXPECT_EQ(rc, SSSLERR_SESSION_NOT_STARTED);
    EXPECT_STREQ(name, "SSSLERR_SESSION_NOT_STARTED");
    EXPECT_STREQ(desc, "Caller Bug: session/handshake not yet started for supplied SSSL_HDL");
    // The detail names the failing call and its code on a line of its own, and its length includes
    // the newline but not the terminating zero.
    EXPECT_STREQ(detail, "QorSSLRead()==SSSLERR_SESSION_NOT_STARTED\n");
    EXPECT_EQ(len, std::strlen(detail));
    // The query leaves the stored code alone; every place may be missing.
    EXPECT_EQ(QorSSLSessionLastError(client_, nullptr, nullptr, nullptr, nullptr, nullptr), QOR_O_K);
    EXPECT_EQ(client_->last_rc, SSSLERR_SESSION_NOT_STARTED);

    SSSL_SESSION bogus{};
    // An invalid handle has no stored error to report. The places are still filled, with 0, the
    // marker texts and an empty detail, so nothing from the query before remains in them.
    EXPECT_EQ(QorSSLSessionLastError(&bogus, &rc, &name, &desc, &detail, &len), SSSLERR_BAD_SSSL_HDL);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(name, "<?>");
    EXPECT_STREQ(desc, "<?>");
    EXPECT_STREQ(detail, "");
}

} // namespace

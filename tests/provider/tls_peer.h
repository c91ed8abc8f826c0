// Helpers of the TLS tests: openssl s_server / s_client as peers on
// 127.0.0.1 (ports chosen by the kernel, every peer under a time limit),
// sockets, and the library's SSL side set up the way the SSL layer does it.
#pragma once
#include "provider/sandbox.h"

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace providertest {

// How long a peer may live and a socket wait, in seconds: a guard against
// a hang only, never what decides a test.  The tests wait for the peer's
// own events (its start line, its bytes, its end), however slow a loaded
// machine makes them.
inline constexpr int kHangGuardSeconds = 120;

// A command run with /bin/sh -c in the PKI directory, in its own process
// group, under `timeout`; standard output and error are collected.
class Process {
  public:
    explicit Process(const std::string &command, int seconds = kHangGuardSeconds);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    // Waits until a line beginning with `prefix` was printed; that line, or
    // "" when the process ended first.
    std::string WaitLine(const std::string &prefix);
    // Waits for the end; everything printed.
    std::string Finish();

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::mutex lock_;
    std::condition_variable printed_; // more output, or the end of it
    std::string out_;
    bool ended_ = false;
    std::thread reader_;
};

// `openssl s_server -rev -accept 127.0.0.1:0 -naccept <n> <options>` with
// the port it chose.  It answers each line with the line reversed (and does
// not end when its standard input does).
struct Server {
    explicit Server(const std::string &options, int naccept = 1);
    Process process;
    int port = -1;
};

// A blocking TCP connection to 127.0.0.1:port, reads and writes limited to
// kHangGuardSeconds; -1 on failure.
int Connect(int port);
// A listening socket on 127.0.0.1 with a kernel-chosen port.
int Listen(int *port);
// The connection that comes within testsupport::kPeerWaitSeconds, its reads
// and writes limited as Connect's; -1 when none came.
int AcceptOne(int listener);

// A context of the library: type 2 (client) or 3 (server), a PSE (a bare
// name is a file of the test PKI; may be empty), protocol flags (0: none set) and cipher text (NULL: none set).
VkSslCtx *Context(int type, const std::string &pse, uint32_t flags = 0x385, const char *suites = nullptr);

// A connection of the context with the verify mode, bound to `fd` (-1: not
// bound).
VkSsl *Connection(VkSslCtx *ctx, uint32_t mode, int fd);

// The thread's last error of the SSL side.
uint32_t LastError();
// Its summary and OpenSSL's lines, for failure messages.
std::string LastErrorLines();
int32_t Verdict(VkSsl *ssl, int32_t result);
uint32_t State(VkSsl *ssl);
// The subject text of the peer's certificate n (from 1), "" when none.
std::string PeerSubject(VkSsl *ssl, int n = 1);
int PeerCount(VkSsl *ssl);
std::string IanaSuiteUsed(VkSsl *ssl);

} // namespace providertest

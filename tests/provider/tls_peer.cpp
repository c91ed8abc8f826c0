/*
 * Runs the peers of TLS tests as child processes and wraps the library calls the tests share. A
 * Process forks a shell whose output a reader thread appends to one buffer under a lock; WaitLine
 * scans that buffer while the child runs, and Finish returns it after the end. Server builds on
 * this to learn its port from the peer's start line. Connect and AcceptOne supply sockets with
 * time limits, which Connection binds to a library object made from a Context. Set-up failures
 * throw, while the query helpers return an empty or default value.
 */
#include "provider/tls_peer.h"
#include "support/peerwait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace providertest {

Process::Process(const std::string &command, int seconds) {
    int pipeFds[2];
    // Close-on-exec keeps both ends out of peers started later, whose copy of the write end would
    // delay end of file here. The dup2 copies below lose the flag, so the shell keeps its output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // The command must reach the inner shell as one word, so a quote in it is closed, escaped and
    // reopened: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : command)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // With exec, timeout replaces the outer shell, so pid_ is the timeout process itself.
    std::string full = "cd '" + Pki("") + "' && exec timeout " + std::to_string(seconds) + " sh -c " + quoted;
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        setpgid(0, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first and kill(-pid_) finds
    // it.
    setpgid(pid_, pid_);
    // While the parent held a write end, read would not return 0 and the reader would never
    // finish.
    close(pipeFds[1]);
    fd_ = pipeFds[0];
    reader_ = std::thread([this] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) {
            std::lock_guard<std::mutex> hold(lock_);
            out_.append(buf, static_cast<size_t>(n));
            printed_.notify_all();
        }
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        printed_.notify_all();
    });
}

Process::~Process() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        Finish();
    }
}

std::string Process::WaitLine(const std::string &prefix) {
    std::unique_lock<std::mutex> hold(lock_);
    // at is the start of the first unexamined line and survives the waits. With "Using\nACC" it
    // stops at 6 and waits until the newline completes that line.
    for (size_t at = 0;;) {
        const size_t eol = out_.find('\n', at);
        if (eol != std::string::npos) {
            if (out_.compare(at, prefix.size(), prefix) == 0)
                return out_.substr(at, eol - at);
            at = eol + 1;
        } else if (ended_) {
            return "";
        } else {
            printed_.wait(hold);
        }
    }
}

// Can be called again, as the destructor does: finished steps are skipped. The join comes before
// the close because the reader still uses fd_.
std::string Process::Finish() {
    if (pid_ > 0) {
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    std::lock_guard<std::mutex> hold(lock_);
    return out_;
}

Server::Server(const std::string &options, int naccept)
    : process("openssl s_server -rev -accept 127.0.0.1:0 -naccept " + std::to_string(naccept) + " " + options) {
    std::string line = process.WaitLine("ACCEPT");
    size_t colon = line.rfind(':');
    if (colon == std::string::npos)
        throw std::runtime_error("s_server did not start: " + process.Finish());
    port = std::stoi(line.substr(colon + 1));
}

static void LimitTime(int fd) {
    timeval limit{kHangGuardSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    LimitTime(fd);
    return fd;
}

int Listen(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port in the zeroed address is 0, so the kernel chooses one at bind and getsockname reads
    // it back.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        throw std::runtime_error("listen");
    *port = ntohs(a.sin_port);
    return fd;
}

int AcceptOne(int listener) {
    int fd = testsupport::AcceptWithin(listener);
    if (fd >= 0)
        LimitTime(fd);
    return fd;
}

VkSslCtx *Context(int type, const std::string &pse, uint32_t flags, const char *suites) {
    VkSslCtx *ctx = nullptr;
    if (QORCR(SSL_CTX_new)(&ctx, type == VKL_CTX_SERVER ? 515 : 768, type) != 1)
        throw std::runtime_error("SSL_CTX_new");
    // "server.p12" becomes a path in the test PKI; a name with a slash or starting with "#_" is
    // passed unchanged.
    std::string path = pse.find('/') == std::string::npos && pse.rfind("#_", 0) != 0 ? Pki(pse) : pse;
    if (!pse.empty() && QORCR(SSL_CTX_set_default_pse_by_name)(ctx, path.c_str(), nullptr, 0, 0) != 1)
        throw std::runtime_error("PSE " + pse + ": " + std::to_string(LastError()));
    if (flags && QORCR(SSL_CTX_set_protocol_version_flags)(ctx, flags) != 1)
        throw std::runtime_error("flags");
    if (suites && QORCR(SSL_CTX_set_default_cipher_suites)(ctx, suites) != 1)
        throw std::runtime_error("suites");
    return ctx;
}

VkSsl *Connection(VkSslCtx *ctx, uint32_t mode, int fd) {
    VkSsl *ssl = nullptr;
    if (QORCR(SSL_new)(&ssl, ctx) != 1 || QORCR(SSL_set_verify_mode)(ssl, mode) != 1 ||
        (fd >= 0 && QORCR(SSL_set_fd)(ssl, fd) != 1))
        throw std::runtime_error("SSL_new");
    return ssl;
}

uint32_t LastError() { return QORCR(th_last_error)(); }

std::string LastErrorLines() {
    char *text = QORCR(aux_sprint_error)(nullptr, nullptr, 3);
    std::string lines = text ? text : "";
    QORCR(aux_free)(text);
    return lines;
}

int32_t Verdict(VkSsl *ssl, int32_t result) {
    int32_t v = -1;
    QORCR(SSL_check_last_io)(ssl, result, &v);
    return v;
}

uint32_t State(VkSsl *ssl) {
    uint32_t s = 0;
    QORCR(SSL_get_state)(ssl, &s);
    return s;
}

int PeerCount(VkSsl *ssl) {
    VkCertificates *list = nullptr;
    if (QORCR(SSL_get_peer_certificates)(ssl, &list) != 1)
        return 0;
    int n = 0;
    // Certificates count from 1: with two in the list, the calls for 1 and 2 succeed, 3 gives
    // null, and n stays 2.
    while (QORCR(aux_get_Certificate_n_from_Certificates)(list, n + 1))
        n++;
    return n;
}

std::string PeerSubject(VkSsl *ssl, int n) {
    VkCertificates *list = nullptr;
    if (QORCR(SSL_get_peer_certificates)(ssl, &list) != 1)
        return "";
    VkCertificate *cert = QORCR(aux_get_Certificate_n_from_Certificates)(list, n);
    char *text = cert ? QORCR(aux_sprint_DName)(nullptr, QORCR(aux_get_subject_of_Certificate)(cert)) : nullptr;
    std::string subject = text ? text : "";
    QORCR(aux_free_String)(&text);
    return subject;
}

std::string IanaSuiteUsed(VkSsl *ssl) {
    const VkCipherSuite *suite = nullptr;
    const char *name = nullptr;
    uint32_t length = 0;
    if (QORCR(SSL_get_cipher_suite_used)(ssl, &suite) != 1 ||
        QORCR(SSL_CIPHER_SUITE_get_name_info)(suite, &name, &length) != 1)
        return "";
    return std::string(name, length);
}

} // namespace providertest

// The test time-stamp authority and proxy (tsaserver.py) as a child process
// of the test: started on 127.0.0.1 with a port the system chooses, killed
// when the object goes away (and ending on its own after its time limit).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct TsaServerOptions {
    std::string config;          // TSA configuration for `openssl ts -reply`
    std::string fault;           // a fault of tsaserver.py, empty for none
    std::string tlsCert, tlsKey; // HTTPS with this certificate and key
    bool proxy = false;          // an HTTP proxy instead of a TSA
    std::string record;          // file that receives the raw requests
    bool ipv6 = false;           // on ::1 instead of 127.0.0.1
    int timeoutSeconds = 300;    // the server's own limit
};

class TsaServer {
  public:
    explicit TsaServer(const TsaServerOptions &options);
    ~TsaServer();
    TsaServer(const TsaServer &) = delete;
    TsaServer &operator=(const TsaServer &) = delete;

    // 0 when the server did not start.
    int port() const { return m_port; }
    // "scheme://127.0.0.1:<port><path>", or "scheme://[::1]:<port><path>".
    std::string Url(const std::string &path = "/tsa", const std::string &scheme = "http") const;

  private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_host; // 127.0.0.1, or [::1]
};

} // namespace testsupport

// The test PKI of the SSL layer's handshake tests (tests/pki/make-test-pki),
// made once per test program, with the layer's default key stores.
#ifndef TESTS_SSL_PKI_FIXTURE_H
#define TESTS_SSL_PKI_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/scratch.h"
#include "support/treepath.h"

namespace ssltest {

// Set in the environment of a run of this program that another run starts
// (SslPeerSilence), the directory of the PKI that the starting run made:
// taken as it is instead of a new one.
inline constexpr char kMadePkiVariable[] = "QOR_TEST_PKI";

// The PKI's directory with the server's "QORSSLS.pse" (localhost under
// tls-root) and the client's "QORSSLC.pse" (client certificate and
// tls-root), and a self-signed RSA server certificate.
inline const std::string &Pki() {
    static testsupport::ScratchDir dir;
    static const char *const given = std::getenv(kMadePkiVariable);
    static const std::string pki = given != nullptr ? given : dir.path() + "/pki";
    static const bool made = given != nullptr || [] {
        std::string cmd = "'" + testsupport::TreePath(QORSSL_TEST_PKI_SCRIPT) + "' '" + pki +
                          "' >/dev/null 2>&1 && cd '" + pki +
                          "' && cp server.p12 QORSSLS.pse && cp client.p12 QORSSLC.pse"
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem"
                          " -subj /CN=localhost -days 30 2>/dev/null";
        return std::system(cmd.c_str()) == 0;
    }();
    EXPECT_TRUE(made) << "the test PKI could not be made";
    return pki;
}

} // namespace ssltest

#endif

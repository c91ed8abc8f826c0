// Starting the SSL layer for a test: key stores made once per test program
// with the openssl command (PKCS#12 without and with a PIN), an
// initialisation record naming the stand-in library, and a guard that ends
// the layer.
#ifndef TESTS_SSL_LAYER_FIXTURE_H
#define TESTS_SSL_LAYER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ssl/ssslprov.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace ssltest {

// The crypto library stand-in as built.
inline const char *TestLibrary() {
    static const std::string path = testsupport::TreePath(QORSSL_TEST_LIBRARY);
    return path.c_str();
}

// A directory with "QORSSLS.pse" (certificate for localhost and
// 127.0.0.1 with its key, no PIN) and "pin.pse" (the same under PIN 1234).
inline const std::string &PseDir() {
    static testsupport::ScratchDir dir;
    static const bool made = [] {
        std::string d = dir.path();
        std::string cmd = "cd '" + d +
                          "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem"
                          " -out c.pem -subj /CN=localhost -days 30"
                          " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null"
                          " && openssl pkcs12 -export -inkey k.pem -in c.pem -out QORSSLS.pse -passout pass:"
                          " && openssl pkcs12 -export -inkey k.pem -in c.pem -out pin.pse -passout pass:1234";
        return std::system(cmd.c_str()) == 0;
    }();
    EXPECT_TRUE(made) << "openssl could not make the key stores";
    return dir.path();
}

// A record of the size the time-stamp client uses, naming the stand-in
// and the key-store directory.
inline qorssl_init_params Params(uint32_t mask) {
    qorssl_init_params p{};
    p.size = 120;
    p.cred_mask = mask;
    p.library = TestLibrary();
    p.secudir = PseDir().c_str();
    return p;
}

// Ends the layer when the test leaves.
struct LayerGuard {
    LayerGuard() = default;
    LayerGuard(const LayerGuard &) = delete;
    LayerGuard &operator=(const LayerGuard &) = delete;
    ~LayerGuard() { QorSSLDone(); }
};

} // namespace ssltest

#endif

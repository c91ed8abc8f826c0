// provider_keygen, the tool that makes the build's validation key and a key
// to try signing with: what it writes, and what it refuses to take for a
// key store's name.
#include "provider/sandbox.h"
#include "support/scratch.h"
#include "support/treepath.h"

#include <gtest/gtest.h>

#include <string>

using namespace providertest;

namespace {

std::string Keygen() { return testsupport::TreePath(PROVIDER_KEYGEN); }

// An option or a directory is no key store to make: a usage line, status
// 2, and nothing written anywhere.
TEST(ProviderKeygen, OptionsAndDirectoriesGetTheUsage) {
    testsupport::ScratchDir dir;
    dir.Write("keys/kept", "");
    const std::string cases[] = {"--help", "-h", "-", "keys", "keys/", "", "a.pse b.pse"};
    for (const std::string &arguments : cases) {
        const std::string argument = arguments.empty() ? "''" : arguments;
        const ShellResult run = Sh(dir.path(), Keygen() + " " + argument);
        EXPECT_EQ(run.status, 2) << argument << "\n" << run.out;
        EXPECT_NE(run.out.find("usage: "), std::string::npos) << argument << "\n" << run.out;
        EXPECT_EQ(dir.Names(""), std::vector<std::string>{"keys"}) << argument;
        EXPECT_EQ(dir.Names("keys"), std::vector<std::string>{"kept"}) << argument;
    }
}

// The store holds a private key: its owner's alone whatever the umask, a
// PKCS#12 file that openssl opens with the empty PIN.  A store that exists
// is left as it is, which keeps a build's key across builds.
TEST(ProviderKeygen, WritesAKeyItsOwnerAloneReads) {
    testsupport::ScratchDir dir;
    for (const char *umask : {"000", "022", "277"}) {
        const std::string name = std::string("k") + umask + ".pse";
        const ShellResult made =
            Sh(dir.path(), std::string("umask ") + umask + " && " + Keygen() + " " + name + " && stat -c %a " + name);
        EXPECT_EQ(made.status, 0) << umask << "\n" << made.out;
        EXPECT_EQ(made.out, "600\n") << umask;
    }
    const ShellResult peer =
        Sh(dir.path(), "openssl pkcs12 -in k022.pse -passin pass: -noenc | openssl pkey -noout -text | head -1 &&"
                       " openssl pkcs12 -in k022.pse -passin pass: -clcerts -nokeys | openssl x509 -noout -subject");
    EXPECT_EQ(peer.status, 0) << peer.out;
    EXPECT_NE(peer.out.find("Private-Key: (256 bit"), std::string::npos) << peer.out;
    EXPECT_NE(peer.out.find("CN = QORKAB Validation Signer"), std::string::npos) << peer.out;
    const std::string before = dir.Read("k022.pse");
    EXPECT_EQ(Sh(dir.path(), Keygen() + " k022.pse").status, 0);
    EXPECT_EQ(dir.Read("k022.pse"), before);
}

} // namespace

// keygen.cpp - makes the installation's validation key store at build time,
// only when it does not exist yet: a key made once stays the same for every
// later build of the same tree.  Run by hand, it makes a key to try signing
// with, under whatever name it is given.  The store holds a private key: it
// is written readable by its owner alone, whatever the umask.
// Usage: provider_keygen <path of INQytulgoqvco.pse>
#include "provider/engine/engine.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Usage(const char *program) {
    fprintf(stderr, "usage: %s <key store path>\n", program);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // The tool takes no option: a name that begins with "-" is one mistyped,
    // never a key store to make (./-name makes that file).
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0')
        return Usage(argv[0]);
    std::string path = argv[1];
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0)
        return S_ISDIR(existing.st_mode) ? Usage(argv[0]) : 0;
    // The key directory of a build tree may not exist yet; a bare name
    // stands in the working directory.
    if (std::string::size_type slash = path.rfind('/'); slash != std::string::npos)
        mkdir(path.substr(0, slash).c_str(), 0755);
    if (vke_make_validation_pse(path.c_str()) != 0) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
        return 1;
    }
    return 0;
}

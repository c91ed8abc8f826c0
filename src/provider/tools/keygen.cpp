// keygen.cpp - makes the installation's validation key store at build time,
// only when it does not exist yet: a key made once stays the same for every
// later build of the same tree.  Run by hand, it makes a key to try signing
// with, under whatever name it is given.
// Usage: provider_keygen <path of INQytulgoqvco.pse>
#include "provider/engine/engine.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <key store path>\n", argv[0]);
        return 2;
    }
    std::string path = argv[1];
    if (access(path.c_str(), F_OK) == 0)
        return 0;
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

#include "smf/ssf/ssf_support.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace ssftest {

Shell Sh(const std::string &command) {
    FILE *p = popen(("{ " + command + "; } 2>&1").c_str(), "r");
    if (p == nullptr)
        return {-1, ""};
    std::string out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0)
        out.append(buffer.data(), n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

} // namespace ssftest

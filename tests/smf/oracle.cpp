#include "oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "support/scratch.h"

namespace smftest {

std::string Filter(const std::string &command, const std::string &input) {
    testsupport::ScratchDir dir;
    dir.Write("in", input);
    return Shell(command + " < '" + (dir / "in") + "'");
}

std::string Shell(const std::string &command) {
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
        out.append(buf, n);
    }
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " failed";
    return out;
}

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

std::uint32_t PieceLength(std::mt19937 &gen) { return gen() % 8 == 0 ? 1 + gen() % 200000 : gen() % 300; }

} // namespace smftest

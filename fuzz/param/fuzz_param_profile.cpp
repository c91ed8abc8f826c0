// Arbitrary bytes as a profile: the line reader over them with a small and
// with no collect buffer, then a rebuild of the store with them as the
// instance profile (substitution of $$, $(NAME) and %(NAME), formulas) and a
// walk that reads every value.  Names and values must stay terminated inside
// their buffers, and nothing may be read or written outside a buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "param/qorparam.h"
#include "param/qorparam_get.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

std::string profile_path;

void WriteProfile(const uint8_t *data, size_t size) {
    std::FILE *f = std::fopen(profile_path.c_str(), "w");
    Check(f != nullptr);
    Check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

void Start() {
    profile_path = "/tmp/fuzz_param_" + std::to_string(getpid()) + ".pfl";
    WriteProfile(nullptr, 0);
    static std::string pf = "pf=" + profile_path;
    static char prog[] = "fuzz";
    static char *argv[] = {prog, pf.data(), nullptr};
    setenv("QORSYSTEM", "07", 1);
    qorpardem();
    qorargv2(2, argv, "/nonexistent/DEFAULT.PFL", nullptr);
    std::atexit([] { unlink(profile_path.c_str()); });
    qorparam_readfile(nullptr, 1);
}

void ReadLines(const uint8_t *data, size_t size, char *collect, size_t room) {
    std::FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!f)
        return;
    static char name[4096], value[4096];
    while (ReadParameterLine(f, name, value, collect, room) == 1) {
        Check(std::strlen(name) < sizeof name && std::strlen(value) < sizeof value);
        Check(name[0] != 0);
    }
    std::fclose(f);
    if (collect)
        Check(std::strlen(collect) < room);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    char collect[97] = "";
    ReadLines(data, size, collect, sizeof collect);
    ReadLines(data, size, nullptr, 0);

    WriteProfile(data, size);
    qorparam_readfile(nullptr, 1);
    char *name, *value, *def;
    for (qorgaparam(); qorgnparam(&name, &value, &def) != 0;) {
        Check(std::strlen(name) < 4096);
        if (value)
            Check(std::strlen(value) <= 8192);
        if (def)
            Check(std::strlen(def) <= 8192);
    }
    // Back to the store of an empty profile, so that every run frees what it
    // allocated and the leak check stays meaningful.
    WriteProfile(data, 0);
    qorparam_readfile(nullptr, 1);
    return 0;
}

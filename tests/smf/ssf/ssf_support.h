// Helpers of the SSF binding tests: the sandbox library and the fakes by
// absolute path, a record bound for one test, callback texts, a trace file,
// and the openssl command line (through the crypto library tests' helpers).
#pragma once
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "base/trace_fixture.h"
#include "provider/sandbox.h"
#include "smf/secuload.h"
#include "smf/ssflib.h"
#include "support/treepath.h"

namespace ssftest {

using providertest::Pki;
inline std::string Sandbox() { return providertest::LibraryPath(); }
inline std::string Fake(const std::string &name) { return testsupport::TreePath(SSF_FAKE_DIR "/" + name + ".so"); }

// Texts the binding handed to its callbacks.
struct Heard {
    static std::vector<std::string> errors, infos;
    static void OnError(const char *text) { errors.emplace_back(text); }
    static void OnInfo(const char *text) { infos.emplace_back(text); }
    static std::string AllErrors() {
        std::string all;
        for (const std::string &e : errors)
            all += e;
        return all;
    }
};
inline std::vector<std::string> Heard::errors, Heard::infos;

// A symbol of an already loaded library (the fakes' fake_* functions).
template <class Fn> Fn LibrarySymbol(const std::string &path, const char *name) {
    void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    void *symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (handle != nullptr)
        dlclose(handle);
    return reinterpret_cast<Fn>(symbol);
}

// Each test binds what it needs into `lib`; the record is unbound and the
// loader back in state 0 afterwards, whatever the test did.
class SsfTest : public tracetest::TraceFile {
  protected:
    void SetUp() override {
        tracetest::TraceFile::SetUp();
        Heard::errors.clear();
        Heard::infos.clear();
        ASSERT_EQ(bQorSecuInit, QORSECU_STATE_NONE);
    }
    void TearDown() override {
        // The library keeps its trace level for the process: quiet it.
        VelkrypSetTraceLevel(0);
        VelkrypSetTraceFile(nullptr);
        SsfSupEnd(&lib);
        tracetest::TraceFile::TearDown();
        EXPECT_EQ(bQorSecuInit, QORSECU_STATE_NONE);
    }
    int Bind(const std::string &path, uint32_t level = SSF_API_LEVEL_103) {
        return SsfSupInitEx(path.c_str(), &lib, Heard::OnError, Heard::OnInfo, level);
    }
    SsfLibType lib{};
};

// A shell command with absolute paths: its status and output.
inline providertest::ShellResult Sh(const std::string &command) { return providertest::Sh("/", command); }

} // namespace ssftest

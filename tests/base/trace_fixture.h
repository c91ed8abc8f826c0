// A trace file of its own for each test, and the trace state set back.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/dptrc/dptrc.h"
#include "base/dptrc/dptrcset.h"
#include "support/scratch.h"

namespace tracetest {

inline const std::string kDashes(51, '-');

inline std::string Header(const std::string &name, int level) {
    return "\n" + kDashes + "\ntrc file: \"" + name + "\", trc level: " + std::to_string(level) +
           ", release: \"793\"\n" + kDashes + "\n";
}

inline void ResetTrace() {
    if (ctrc_fp != nullptr) {
        CTrcFileClose(ctrc_fp);
    }
    tf = nullptr;
    // The crypto library's trace handle may be the file just closed: a
    // test that ended the signing code without handing it back would leave
    // the next TLS trace line writing through a closed file.
    vkl_tf = nullptr;
    ct_level = 0;
    EntLev = 2;
    thr_spec_trace = 0;
    CTrcResetMaxLinesBetweenTimestamps();
    CTrcClearTag();
    DpTrcRmAllPattern();
    DpTrcRmFileSizeHook();
    CTrcSetOutputMethod(nullptr, nullptr);
    CTrcSetFileSwitchReset();
}

class TraceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetTrace();
        ct_time_res = 0; // exact contents: no time stamps unless a test asks
    }
    void TearDown() override {
        ResetTrace();
        ct_time_res = 1;
    }

    // Opens t.trc as the main trace file at the level and keeps it in tf.
    void Open(int level, int mode = 1) {
        openLevel = level;
        tf = CTrcInit(path.c_str(), mode, level);
        ASSERT_EQ(tf, ctrc_fp);
    }
    std::string Content() const {
        if (ctrc_fp != nullptr) {
            std::fflush(ctrc_fp);
        }
        return dir.Read("t.trc");
    }
    // What follows the header of the first open.
    std::string Body() const { return Content().substr(Header("t.trc", openLevel).size()); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Body());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    testsupport::ScratchDir dir;
    std::string path = dir / "t.trc";
    int openLevel = 0;
};

} // namespace tracetest

// Helpers of the select-set tests: building each implementation, a
// recording callback object and a trace file of a test's own.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/dptrc/dptrc.h"
#include "si/siselimpl.h"
#include "support/scratch.h"

namespace sitest {

enum class Kind { POLL, EPOLL, SELECT, SEL_NT };

inline std::unique_ptr<SISEL_SPEC> MakeSet(Kind kind) {
    switch (kind) {
    case Kind::POLL:
        return std::make_unique<SISEL_POLL>();
    case Kind::EPOLL:
        return std::make_unique<SISEL_EPOLL>();
    case Kind::SELECT:
        return std::make_unique<SISEL_SELECT>();
    default:
        return std::make_unique<SISEL_SEL_NT>();
    }
}

inline const Kind kAllKinds[] = {Kind::POLL, Kind::EPOLL, Kind::SELECT, Kind::SEL_NT};

// Records every callback as a short text.
struct Recorder : SISEL_SPEC::CB_FUNCS {
    std::vector<std::string> calls;
    void createMsg(unsigned int n) override { calls.push_back("create " + std::to_string(n)); }
    void addMsg(unsigned int pos) override { calls.push_back("add " + std::to_string(pos)); }
    void moveMsg(unsigned int from, unsigned int to) override {
        calls.push_back("move " + std::to_string(from) + " " + std::to_string(to));
    }
    void removeMsg(unsigned int pos) override { calls.push_back("remove " + std::to_string(pos)); }
    void resetMsg() override { calls.push_back("reset"); }
    void selectMsg(unsigned int pos) override { calls.push_back("select " + std::to_string(pos)); }
    void dumpEntryMsg(FILE *, int) override {}
};

// The process-wide trace going to a file of the test's own while it lives.
class TraceCapture {
  public:
    explicit TraceCapture(int level) : m_path(m_dir / "t.trc") { tf = CTrcInit(m_path.c_str(), 1, level); }
    ~TraceCapture() {
        CTrcFileClose(ctrc_fp);
        tf = nullptr;
        ct_level = 0;
    }
    std::string Text() const {
        std::fflush(ctrc_fp);
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    testsupport::ScratchDir m_dir;
    std::string m_path;
};

} // namespace sitest

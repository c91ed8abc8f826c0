// Test helpers for the code-page library's error reporting: outlets and
// system-log hooks that collect what they are given, and a fixture that
// puts the library's process-wide state back after each test.
#ifndef TESTS_RSCP_CAPTURE_H
#define TESTS_RSCP_CAPTURE_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "rscp/rscperr.h"
#include "rscp/rscpstrf.h"

namespace rscptest {

inline std::vector<std::string> outlet1;
inline std::vector<std::string> outlet2;

inline void CaptureOutlet1(const QOR_UC *text, int length) { outlet1.emplace_back(text, length); }
inline void CaptureOutlet2(const QOR_UC *text, int length) { outlet2.emplace_back(text, length); }

struct SyslogCall {
    char kind;
    std::string id;
    std::string block;
};
inline std::vector<SyslogCall> syslog;

inline void CaptureSyslog(QOR_UC kind, const QOR_UC id[3], const QOR_UC block[64]) {
    syslog.push_back({kind, std::string(id, 3), std::string(block, 64)});
}

// Collects lines of a line writer into the vector given as argument.
inline void CollectLine(const QOR_UC *line, int length, void *argument) {
    static_cast<std::vector<std::string> *>(argument)->emplace_back(line, length);
}

inline std::vector<std::string> Box(const rscpErrorInfo_t *record) {
    std::vector<std::string> lines;
    rscpep4_err_print4(record, CollectLine, &lines);
    return lines;
}

inline const char kIdent[] = "@(#) $Id: //x/y/rscptest.cpp#1 $";

// A library report with the test's ident; errno is cleared first so that
// no OS block appears unless a test asks for one.
inline rscpReturnCode_t Report(rscpReturnCode_t code, const char *id, const char *p3 = nullptr, QOR_UC source = 'C',
                               uint32_t mask = ~0u, const char *text = "convert output buffer overflow") {
    errno = 0;
    return rscpe__error(code, source, mask, kIdent, 100, 42, text, id, p3, p3 ? -1 : 0, nullptr, 0);
}

inline std::string Field(const QOR_UC *field, int n) { return std::string(field, n); }

// Outlets 1 and 2 collect, the system log is captured, switches and print
// settings are at their defaults, and the record is clear without a lazy
// initialiser's name.
class RscpState : public ::testing::Test {
  protected:
    void SetUp() override {
        outlet1.clear();
        outlet2.clear();
        syslog.clear();
        savedOutlet1_ = rscpst_set_trace(CaptureOutlet1, 1);
        savedOutlet2_ = rscpst_set_trace(CaptureOutlet2, 2);
        rscpSetHook_rslgwri2(CaptureSyslog);
        Defaults();
        rscpce_clear_error();
        h_rscp_thr_data_ptr->append = 0;
    }

    void TearDown() override {
        rscpst_set_trace(savedOutlet1_, 1);
        rscpst_set_trace(savedOutlet2_, 2);
        rscpSetHook_rslgwri2(nullptr);
        Defaults();
        rscpce_clear_error();
        h_rscp_thr_data_ptr->append = 0;
    }

    static void Defaults() {
        rscpsv__set_verbose(0);
        rscpsv__set_err_trace(0);
        rscpsrts_rstr_to_stderr(0);
        rscpsps__set_pri_style(1);
        rscpspwn__set_pri_w_no(0);
        rscpspwm__set_pri_w_me(1);
        rscpsst_set_stack_trace(nullptr);
        rscptf4__trace_file = nullptr;
    }

    // The sink copies the name of a lazy initialiser when there was one;
    // tests of the box itself show a record without it.
    static rscpErrorInfo_t *Record() {
        rscpErrorInfo_t *record = rscple_last_error();
        std::fill(std::begin(record->impromptu), std::end(record->impromptu), ' ');
        return record;
    }

  private:
    rscpTraceFunction_t *savedOutlet1_ = nullptr;
    rscpTraceFunction_t *savedOutlet2_ = nullptr;
};

} // namespace rscptest

#endif

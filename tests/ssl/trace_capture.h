// Captures the SSL layer's trace in a temporary file for one test.
#ifndef TESTS_SSL_TRACE_CAPTURE_H
#define TESTS_SSL_TRACE_CAPTURE_H

#include <cstdio>
#include <string>

#include "ssl/ssslxxi.h"

class TraceCapture {
  public:
    explicit TraceCapture(int level) : fp_(std::tmpfile()) {
        savedLevel_ = ct_level;
        savedRes_ = ct_time_res;
        savedTf_ = qorssl_tf;
        ct_level = level;
        ct_time_res = 0; // no time-stamp lines between the lines under test
        qorssl_tf = fp_;
    }
    ~TraceCapture() {
        ct_level = savedLevel_;
        ct_time_res = savedRes_;
        qorssl_tf = savedTf_;
        std::fclose(fp_);
    }
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    FILE *fp() const { return fp_; }

    // Everything written so far; the file is emptied.
    std::string Take() {
        std::fflush(fp_);
        std::rewind(fp_);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp_)) > 0)
            text.append(buf, n);
        std::fclose(fp_);
        fp_ = std::tmpfile();
        qorssl_tf = fp_;
        return text;
    }

  private:
    FILE *fp_;
    int savedLevel_;
    int savedRes_;
    CTRC_HDL savedTf_;
};

#endif

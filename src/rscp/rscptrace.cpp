// rscptrace.cpp - trace outlets and message switches.
#include "rscp/rscptrace.h"

#include <cstdarg>
#include <cstring>

#include "rscp/rscphook.h"
#include "text/rfbfmt.h"

// Holds the process-wide trace outlets and message switches as plain globals. The outlet and
// trace-file setters install a new value and hand back the earlier one, so that a caller can put
// it back later. A formatted line passes from rscpITracef through Outlet to whichever function is
// installed at that moment.
rscpTraceFunction_t *rscptf1__trace_function = rscpwes__write_err_stderr;
rscpTraceFunction_t *rscptf2__trace_function = rscpwen__write_err_nowhere;
rscpTraceFunction_t *rscptf3__trace_function = rscpwen__write_err_nowhere;
FILE *rscptf4__trace_file = nullptr;
rscpStackTrace_t *rscptf5__stack_trace = nullptr;
rscpZorvlLog_t *rscptf__Zorvload_log = rscpZorvl__stderr;

unsigned char h_rscp_some_stderr = 0;
unsigned char h_rscp_verbose_stderr = 0;
unsigned char h_rscp_each_err_stderr = 0;
unsigned char h_rscp_each_err_trace = 0;
unsigned char h_rstr_to_stderr = 0;

void rscpwes__write_err_stderr(const QOR_UC *text, int length) {
    // The precision keeps the read within length bytes, so the text needs no terminator.
    std::fprintf(stderr, "%*.*s\n", length, length, text);
}

void rscpwen__write_err_nowhere(const QOR_UC * /*text*/, int /*length*/) {}

void rscpZorvl__stderr(int /*kind*/, int /*level*/, int /*flags*/, const QOR_UC *text, int length) {
    // No newline is added here, unlike in the default of outlet 1.
    std::fprintf(stderr, "%*.*s", length, length, text);
}

namespace {

constexpr std::size_t kTraceLine = 400;

// Gives the address of the pointer rather than the function, so setter, getter and rscpITracef
// share one mapping; 0 or 7 lands on outlet 3.
rscpTraceFunction_t **Outlet(int outlet) {
    if (outlet == 1)
        return &rscptf1__trace_function;
    if (outlet == 2)
        return &rscptf2__trace_function;
    return &rscptf3__trace_function;
}

// A level names a pair of switches: 0 none, 1 the first, 2 both.
int SetLevelPair(unsigned char &first, unsigned char &second, int level) {
    // The second switch counts only while the first is on, so first 0 and second 1 reads as level
    // 0.
    const int before = first ? (second ? 2 : 1) : 0;
    first = level >= 1;
    second = level >= 2;
    return before;
}

} // namespace

rscpTraceFunction_t *rscpst_set_trace(rscpTraceFunction_t *function, int outlet) {
    rscpTraceFunction_t **slot = Outlet(outlet);
    rscpTraceFunction_t *before = *slot;
    *slot = function;
    return before;
}

rscpTraceFunction_t *rscpgt_get_trace(int outlet) { return *Outlet(outlet); }

rscpStackTrace_t *rscpsst_set_stack_trace(rscpStackTrace_t *function) {
    rscpStackTrace_t *before = rscptf5__stack_trace;
    rscptf5__stack_trace = function;
    return before;
}

FILE *rscpstf_set_trace_file(FILE *stream) {
    // The result is never NULL, whereas rscpgtf_get_trace_file returns the raw pointer, which may
    // be.
    FILE *before = rscptf4__trace_file != nullptr ? rscptf4__trace_file : stderr;
    rscptf4__trace_file = stream;
    return before;
}

FILE *rscpgtf_get_trace_file() { return rscptf4__trace_file; }

int rscpsv__set_verbose(int level) { return SetLevelPair(h_rscp_some_stderr, h_rscp_verbose_stderr, level); }

int rscpsv__set_err_trace(int level) { return SetLevelPair(h_rscp_each_err_stderr, h_rscp_each_err_trace, level); }

void rscpsrts_rstr_to_stderr(unsigned char value) { h_rstr_to_stderr = value; }

unsigned char rscpgrts_rstr_to_stderr() { return h_rstr_to_stderr; }

void rscpITracef(int outlet, const char *format, ...) {
    QOR_UC line[kTraceLine];
    va_list args;
    va_start(args, format);
    vsnprintf_sRFB(line, sizeof line, format, args);
    va_end(args);
    (*Outlet(outlet))(line, static_cast<int>(std::strlen(line)));
}

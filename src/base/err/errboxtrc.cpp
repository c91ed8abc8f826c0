// errboxtrc.cpp - the box of the error-information record written into a
// trace.
#include <string>

#include "base/dptrc/dptrc.h"
#include "base/err/err_internal.h"
#include "base/err/errpr.h"

namespace {

// Writes the present error record to a trace handle as a star-framed box of labelled lines.
// ErrTrace gets the fields from ErrIGet and sends them on through Wrapped for values that may need
// several lines, or Unwrapped for short ones. Both leave out an empty value and end in BoxLine,
// which checks the trace level and holds the trace lock for one output call at a time.
constexpr int kBoxLevel = 1;
constexpr int kNormalLevel = 2;
constexpr const char *kPrefix = "*  ";
constexpr size_t kFieldBuffer = 500;

void BoxLine(CTRC_HDL handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
void BoxLine(CTRC_HDL handle, const char *format, ...) {
    if (ct_level < kBoxLevel)
        return;
    va_list args;
    va_start(args, format);
    DpLock();
    // EntLev is shared trace state, so it is changed and put back to kNormalLevel inside the lock;
    // otherwise another thread's line could go out at the box's level.
    EntLev = kBoxLevel;
    DpTrcVar(handle, format, args);
    EntLev = kNormalLevel;
    DpUnlock();
    va_end(args);
}

void Wrapped(CTRC_HDL handle, const char *label, const char *value) {
    if (*value == '\0')
        return;
    // ErrITrace appends behind the text it finds, so the buffer must start as an empty string.
    char lines[kFieldBuffer] = "";
    ErrITrace(kPrefix, label, value, lines, sizeof lines);
    BoxLine(handle, "%s", lines);
}

void Unwrapped(CTRC_HDL handle, const char *label, const char *value) {
    if (*value != '\0')
        BoxLine(handle, "%s%-12.12s%s\n", kPrefix, label, value);
}

} // namespace

int ErrTrace(CTRC_HDL handle) {
    if (handle == tf && ct_level == 0)
        return 0;
    if (!ErrIsAInfo()) {
        ErrITrcError(__FILE__, __LINE__, "ErrTrace: no error info available\n");
        return ERR_NO_INFO;
    }
    const char *f[ERR_FIELDS];
    ERR_RC rc = ErrIGet(f);
    if (rc != ERR_OK)
        return rc;
    const std::string stars(77, '*');
    BoxLine(handle, "\n%s\n*\n", stars.c_str());
    Wrapped(handle, "LOCATION", f[ERR_FLD_LOCATION]);
    Wrapped(handle, "ERROR", f[ERR_FLD_ERROR]);
    // The time line skips the empty-value test, so its label appears even when the field is empty.
    BoxLine(handle, "*\n%s%-12.12s%s\n", kPrefix, "TIME", f[ERR_FLD_TIME]);
    Unwrapped(handle, "RELEASE", f[ERR_FLD_RELEASE]);
    Unwrapped(handle, "COMPONENT", f[ERR_FLD_COMPONENT]);
    Unwrapped(handle, "VERSION", f[ERR_FLD_VERSION]);
    Unwrapped(handle, "RC", f[ERR_FLD_RC]);
    Unwrapped(handle, "MODULE", f[ERR_FLD_MODULE]);
    Unwrapped(handle, "LINE", f[ERR_FLD_LINE]);
    Wrapped(handle, "DETAIL", f[ERR_FLD_DETAIL]);
    Unwrapped(handle, "SYSTEM CALL", f[ERR_FLD_SYSCALL]);
    Unwrapped(handle, "ERRNO", f[ERR_FLD_ERRNO]);
    Wrapped(handle, "ERRNO TEXT", f[ERR_FLD_ERRNO_TEXT]);
    Unwrapped(handle, "COUNTER", f[ERR_FLD_COUNTER]);
    BoxLine(handle, "*\n%s\n\n", stars.c_str());
    return rc;
}

// errtrc.cpp - trace output of the error-information record and the
// dynamic loader on the process trace handle, in the library's calling
// convention: error lines record the source location first, plain lines
// carry their level in EntLev.
#include "base/err/errtrc.h"

#include "base/dptrc/dptrc.h"
#include "base/dptrc/dptrcset.h"
#include "base/err/err_internal.h"

namespace {

constexpr int kNormalLevel = 2;
constexpr const char *kDumpTitle = "bad err info";

void PlainLine(int level, const char *format, va_list args) {
    DpLock();
    if (level != kNormalLevel)
        EntLev = level;
    DpTrcVar(tf, format, args);
    EntLev = kNormalLevel;
    DpUnlock();
}

void Plain(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Plain(int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    PlainLine(level, format, args);
    va_end(args);
}

} // namespace

int ErrITrcLevel() { return ct_level; }

void ErrITrcError(const char *file, int line, const char *format, ...) {
    if (ct_level < 1)
        return;
    va_list args;
    va_start(args, format);
    DpLock();
    CTrcSaveLocation(file, line);
    DpTrcErrVar(tf, format, args);
    DpUnlock();
    va_end(args);
}

void ErrITrcPlain(int level, const char *format, ...) {
    if (ct_level < level)
        return;
    va_list args;
    va_start(args, format);
    PlainLine(level, format, args);
    va_end(args);
}

void ErrITrcDump(const void *data, size_t length) {
    if (ct_level == 0)
        return;
    // The dump is wanted even on a trace that shows errors only.
    int saved = ct_level;
    ct_level = kNormalLevel;
    Plain(kNormalLevel, "\n");
    if (CTrcFp(tf) == tf || CTrcCompLev(tf) > 1)
        DpPrintBin(tf, kDumpTitle, data, static_cast<int>(length), 0, 1, 0);
    Plain(kNormalLevel, "\n");
    ct_level = saved;
}

void ErrITrcLog(const char *detail, const char *systemCall, int errnum, const char *module, int line) {
    if (ct_log_level < 1)
        return;
    if (ct_level >= 1) {
        DpLock();
        EntLev = 1;
        DpTrc(tf, "***LOG Q0I=> %s: %s ", detail, systemCall);
        if (errnum != 0) {
            char text[ERR_ERRNO_TEXT];
            DpTrcNoThr(tf, "(%d: %s) ", errnum, ErrPrErrno2(errnum, text, sizeof text));
        }
        DpTrcNoThr(tf, "[%s %d]\n", module, line);
        EntLev = kNormalLevel;
        DpUnlock();
    }
    DpLock(); // the record carries this location, not another thread's
    CTrcSaveLocation(module, line);
    DpSLogFun("Q0I", detail, systemCall, "%14.14s%3d", systemCall, errnum);
    DpUnlock();
}

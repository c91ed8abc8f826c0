// Trace entry functions: one thin wrapper per kind of line, encoding, time
// flag and argument form; "***LOG" lines; records for a system log.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/dptrc/dptrc_internal.h"

// Turns calls of many shapes into calls of three line writers, and writes log lines and system-log
// records itself. A variadic wrapper only collects its arguments; encoding and flags are fixed by
// its row in the table below. The "***LOG" functions take the trace lock, resolve the handle,
// write stamp and prefix, then the text with the saved location, and flush. System-log records go
// past the trace file: fixed-width fields are filled through one installed hook and handed to
// another. Both paths read savloc, so the location must be saved before the call.
int dptrc_recursion_count;

// The bracket holds the trace lock from DpLock to DpUnlock, so that the
// level, the saved location and the lines written inside it belong to one
// thread.  The flag is written only by the holder, and read unlocked by
// DpTrcGetRecursionCount: hence the atomic accesses.
void DpLock() {
    CtrcLockAcquire();
    // Holds 0 or 1, not a depth, despite its name.
    __atomic_store_n(&dptrc_recursion_count, 1, __ATOMIC_RELAXED);
}

void DpUnlock() {
    // Cleared while the lock is still held: after the release, this store could wipe the 1 just
    // set by the next holder.
    __atomic_store_n(&dptrc_recursion_count, 0, __ATOMIC_RELAXED);
    CtrcLockRelease();
}

int DpTrcGetRecursionCount() { return __atomic_load_n(&dptrc_recursion_count, __ATOMIC_RELAXED); }

// The line family, as the table of writers, encodings and flags it is.
#define DP_VARIADIC(name, writer, encoding, flags)                                                                     \
    void name(CTRC_HDL hdl, const char *fmt, ...) {                                                                    \
        va_list args;                                                                                                  \
        va_start(args, fmt);                                                                                           \
        writer(hdl, encoding, flags, fmt, args);                                                                       \
        va_end(args);                                                                                                  \
    }
// The caller keeps ownership of its va_list: it calls va_end itself and must not read further
// arguments from the list after the call.
#define DP_LIST(name, writer, encoding, flags)                                                                         \
    void name(CTRC_HDL hdl, const char *fmt, va_list args) { writer(hdl, encoding, flags, fmt, args); }

// Short names keep each table row on one line. The flags are separate bits to be combined with |,
// so T | L | W is 1 + 2 + 4 = 7.
constexpr int T = CTRC_FLAG_TIME;
constexpr int L = CTRC_FLAG_LINE_STATE;
constexpr int W = CTRC_FLAG_WARNING;
constexpr int NATIVE = CTRC_ENC_NATIVE;
constexpr int A7 = CTRC_ENC_A7;

// In the names, NoThr leaves out L, NoTi leaves out T and A7 selects the 7-bit encoding. Errors
// and warnings share DpITrcErr, and only W tells them apart, so a warning row without it would be
// written as an error.
DP_VARIADIC(DpTrc, DpITrc, NATIVE, T | L)
DP_VARIADIC(DpTrcNoThr, DpITrc, NATIVE, T)
DP_LIST(DpTrcVar, DpITrc, NATIVE, T | L)
DP_LIST(DpTrcNoThrVar, DpITrc, NATIVE, T)
DP_VARIADIC(DpTrcA7, DpITrc, A7, T | L)
DP_VARIADIC(DpTrcNoThrA7, DpITrc, A7, T)
DP_LIST(DpTrcVarA7, DpITrc, A7, T | L)
DP_LIST(DpTrcA7Fmt, DpITrc, A7, T | L)
DP_LIST(DpTrcNoThrVarA7, DpITrc, A7, T)
DP_VARIADIC(DpTrcNoTi, DpITrc, NATIVE, L)
DP_VARIADIC(DpTrcNoTiNoThr, DpITrc, NATIVE, 0)
DP_LIST(DpTrcNoTiVar, DpITrc, NATIVE, L)
DP_LIST(DpTrcNoTiNoThrVar, DpITrc, NATIVE, 0)
DP_VARIADIC(DpTrcNoTiA7, DpITrc, A7, L)
DP_VARIADIC(DpTrcNoTiNoThrA7, DpITrc, A7, 0)
DP_LIST(DpTrcNoTiVarA7, DpITrc, A7, L)
DP_LIST(DpTrcNoTiNoThrVarA7, DpITrc, A7, 0)
DP_VARIADIC(DpTrcErr, DpITrcErr, NATIVE, T | L)
DP_LIST(DpTrcErrVar, DpITrcErr, NATIVE, T | L)
DP_VARIADIC(DpTrcErrNoThr, DpITrcErr, NATIVE, T)
DP_VARIADIC(DpTrcErrA7, DpITrcErr, A7, T | L)
DP_VARIADIC(DpTrcErrNoThrA7, DpITrcErr, A7, T)
DP_LIST(DpTrcErrVarA7, DpITrcErr, A7, T | L)
DP_VARIADIC(DpTrcWarn, DpITrcErr, NATIVE, T | L | W)
DP_VARIADIC(DpTrcWarnNoThr, DpITrcErr, NATIVE, T | W)
DP_LIST(DpTrcWarnVar, DpITrcErr, NATIVE, T | L | W)
DP_LIST(DpTrcWarnNoThrVar, DpITrcErr, NATIVE, T | W)
DP_VARIADIC(DpTrcWarnA7, DpITrcErr, A7, T | L | W)
DP_VARIADIC(DpTrcWarnNoThrA7, DpITrcErr, A7, T | W)
DP_LIST(DpTrcWarnVarA7, DpITrcErr, A7, T | L | W)
DP_VARIADIC(DpSysErr, DpISysErr, NATIVE, T | L)
DP_VARIADIC(DpSysErrNoThr, DpISysErr, NATIVE, T)
DP_VARIADIC(DpSysErrA7, DpISysErr, A7, T | L)
DP_VARIADIC(DpSysErrNoThrA7, DpISysErr, A7, T)

#undef DP_VARIADIC
#undef DP_LIST

namespace {

constexpr int RSTR_SIZE = 512;
constexpr int LOG_TEXT_SIZE = 100;
constexpr int RECORD_SIZE = 64;
// The widths of each layout must add up to RECORD_SIZE: 52 + 8 + 4 = 64 for a located text, 38 + 7
// + 7 + 8 + 4 = 64 for a function record. Changing one means adjusting another.
constexpr int SLOG_TEXT_FIELD = 52;
constexpr int SLOG_FUN_TEXT_FIELD = 38;
constexpr int SLOG_FUN_NAME_FIELD = 7;
constexpr int SLOG_FILE_FIELD = 8;
constexpr int SLOG_LINE_FIELD = 4;
// The code tells the writer which layout the record has: 32 is text without separate location
// fields, 108 text with file and line, 109 the same with two names added.
constexpr int SLOG_CODE_TEXT = 32;
constexpr int SLOG_CODE_LOCATED = 108;
constexpr int SLOG_CODE_FUNCTION = 109;

// Null until CTrcHookRslg sets them. Record::Field and SLogText call them unchecked, so the public
// functions test them first.
CTRC_RSLG_W1PARAM g_w1param;
CTRC_RSLG_WRITER g_writer;
CTRC_FIELD_COPY g_field_copy;

// Formats into a 100-character text (at most 99 kept).
void LogText(char *text, const char *fmt, va_list args) {
    std::memset(text, ' ', LOG_TEXT_SIZE);
    std::vsnprintf(text, LOG_TEXT_SIZE, fmt, args);
}

// Works in place, as out never overtakes in. A leading run also shrinks to one blank: "  a   b"
// becomes " a b". The test out == text keeps out[-1] from reading before the buffer.
void CollapseBlanks(char *text) {
    char *out = text;
    for (const char *in = text; *in != '\0'; ++in) {
        if (*in != ' ' || out == text || out[-1] != ' ') {
            *out++ = *in;
        }
    }
    *out = '\0';
}

// Prefix and indentation of a log line on the handle's stream; null when
// the handle's component is switched off.
FILE *LogHead(CTRC_HDL hdl) {
    // The caller must hold the trace lock, since the prefix written here is only the start of a
    // line that the caller completes.
    CtrcTarget t = CtrcResolve(hdl);
    // Tests the component's own level, not the effective one, so ct_level does not silence log
    // lines. A handle that is no component is not filtered here.
    if (t.comp != nullptr && t.comp->level < 1) {
        return nullptr;
    }
    // The stamp has to come before the prefix, which already belongs to the log line.
    DpITrcTime(hdl);
    if (t.comp != nullptr) {
        char prefix[64];
        CtrcPrefix(prefix, sizeof prefix, t.comp, 2 * t.comp->indent);
        CtrcPuts(t.fp, prefix);
    }
    return t.fp;
}

// A null text1 selects the short form without names. The lock covers everything from prefix to
// flush, and being recursive it may already be held by a DpLock bracket.
void WriteLogLine(const char *id, const char *text1, const char *text2, const char *fmt, va_list args) {
    CtrcLock lock;
    FILE *fp = LogHead(tf);
    if (fp == nullptr) {
        return;
    }
    char text[LOG_TEXT_SIZE];
    LogText(text, fmt, args);
    CollapseBlanks(text);
    if (text1 == nullptr) {
        // savloc holds the file name padded to 12 characters, then the line number, so savloc + 12
        // is where the digits start: "dptrcent.cpp448" prints as [dptrcent.cpp 448]. The id is cut
        // or left-padded to three characters.
        CtrcPrintf(fp, "***LOG %3.3s=> %s [%-12.12s %.5s]\n", id, text, savloc, savloc + 12);
    } else {
        CtrcPrintf(fp, "***LOG %3.3s=> %s, %s (%s) [%-12.12s %.5s]\n", id, text1, text2, text, savloc, savloc + 12);
    }
    CtrcFlush(fp);
}

// Fills the record's fields in order; each field is width characters.
struct Record {
    // One byte more than the fields need, zeroed, so that a full record still ends in a
    // terminator.
    char data[RECORD_SIZE + 1] = {};
    int pos = 0;
    void Field(const char *text, int width) {
        // The position advances by width whatever the length of the text, which keeps later fields
        // at their fixed columns.
        g_field_copy(data + pos, text, width);
        pos += width;
    }
};

// The located record of DpSLog and DpSLogFun: file name and line number.
void LocationFields(Record &rec) {
    // Names are cut to 8 characters and line numbers right-aligned in 4: "dptrcent.cpp448" gives
    // "dptrcent" and " 448".
    char file[SLOG_FILE_FIELD + 1];
    std::snprintf(file, sizeof file, "%.8s", savloc);
    rec.Field(file, SLOG_FILE_FIELD);
    char line[SLOG_LINE_FIELD + 1];
    std::snprintf(line, sizeof line, "%*.*s", SLOG_LINE_FIELD, SLOG_LINE_FIELD, savloc + 12);
    rec.Field(line, SLOG_LINE_FIELD);
}

// A text of up to 52 characters leaves room for the location. From 53 on, the text gets all 64
// columns and the location is given up.
void SLogText(const char *id, const char *text) {
    Record rec;
    if (static_cast<int>(std::strlen(text)) > SLOG_TEXT_FIELD) {
        rec.Field(text, RECORD_SIZE);
        g_writer(SLOG_CODE_TEXT, id, rec.data);
        return;
    }
    rec.Field(text, SLOG_TEXT_FIELD);
    LocationFields(rec);
    g_writer(SLOG_CODE_LOCATED, id, rec.data);
}

// The restricted trace formats its text and writes it nowhere.
void RstrFormat(const char *fmt, va_list args) {
    char text[RSTR_SIZE];
    std::vsnprintf(text, sizeof text, fmt, args);
}

} // namespace

void RstrTrc(CTRC_HDL, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RstrFormat(fmt, args);
    va_end(args);
}

void RstrTrcA7(CTRC_HDL, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RstrFormat(fmt, args);
    va_end(args);
}

void DpELog(const char *id, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    WriteLogLine(id, nullptr, nullptr, fmt, args);
    va_end(args);
}

void DpELogFun(const char *id, const char *text1, const char *text2, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Null names become empty strings, because a null text1 would make WriteLogLine choose the
    // form without names.
    WriteLogLine(id, text1 != nullptr ? text1 : "", text2 != nullptr ? text2 : "", fmt, args);
    va_end(args);
}

void DpELogErr(CTRC_HDL hdl, const char *id, const char *fmt, ...) {
    // One buffer shared by all threads, so it may be filled only after the lock below is taken.
    static char s_text[CTRC_LINE_SIZE];
    CtrcLock lock;
    FILE *fp = LogHead(hdl);
    if (fp == nullptr) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(s_text, sizeof s_text, fmt, args);
    va_end(args);
    CtrcPrintf(fp, "***LOG %3.3s=> %s [%-12.12s %.5s]\n", id, s_text, savloc, savloc + 12);
    CtrcFlush(fp);
}

void CTrcHookRslg(CTRC_RSLG_W1PARAM w1param, CTRC_RSLG_WRITER writer, CTRC_FIELD_COPY fieldCopy) {
    g_w1param = w1param;
    g_writer = writer;
    g_field_copy = fieldCopy;
}

int CTrcRslgw1param(const char *format, ...) {
    if (g_w1param == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    int rc = g_w1param(format, args);
    va_end(args);
    return rc;
}

void DpSLog(const char *id, const char *fmt, ...) {
    if (g_writer == nullptr || g_field_copy == nullptr) {
        return;
    }
    // Formatting and the hooks may change errno; restoring it lets the caller still examine its
    // own error after logging.
    int err = errno;
    char text[LOG_TEXT_SIZE];
    va_list args;
    va_start(args, fmt);
    LogText(text, fmt, args);
    va_end(args);
    SLogText(id, text);
    errno = err;
}

void DpSLogFun(const char *id, const char *text1, const char *text2, const char *fmt, ...) {
    if (g_writer == nullptr || g_field_copy == nullptr) {
        return;
    }
    char text[LOG_TEXT_SIZE];
    va_list args;
    va_start(args, fmt);
    LogText(text, fmt, args);
    va_end(args);
    // A text over 38 characters drops both names: 39 to 52 characters still give a located record,
    // longer ones text alone.
    if (static_cast<int>(std::strlen(text)) > SLOG_FUN_TEXT_FIELD) {
        SLogText(id, text);
        return;
    }
    Record rec;
    rec.Field(text, SLOG_FUN_TEXT_FIELD);
    rec.Field(text1 != nullptr ? text1 : "", SLOG_FUN_NAME_FIELD);
    rec.Field(text2 != nullptr ? text2 : "", SLOG_FUN_NAME_FIELD);
    LocationFields(rec);
    g_writer(SLOG_CODE_FUNCTION, id, rec.data);
}

void DpSLogErr(CTRC_HDL hdl, const char *id, const char *fmt, ...) {
    // Only the writer is needed here, as this record is not built from fields.
    if (g_writer == nullptr) {
        return;
    }
    // The cast is valid only once CtrcIsComp has confirmed a component record; other handles have
    // no level of their own and pass.
    if (CtrcIsComp(hdl) && static_cast<CTRC_COMP *>(hdl)->level < 1) {
        return;
    }
    char text[LOG_TEXT_SIZE];
    va_list args;
    va_start(args, fmt);
    LogText(text, fmt, args);
    va_end(args);
    // The location is appended in whatever room is left of the 100 bytes: after 90 characters of
    // text 9 more fit, after 99 none.
    std::size_t n = std::strlen(text);
    std::snprintf(text + n, sizeof text - n, "%s", savloc);
    g_writer(SLOG_CODE_TEXT, id, text);
}

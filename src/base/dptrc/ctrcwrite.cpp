// The trace line writers: plain lines, error and warning lines, system-error
// lines and time stamps, with the checks that follow a line.
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/contloct/contloct.h"
#include "base/dptrc/dptrc_internal.h"
#include "base/dptrc/dptrcset.h"
#include "base/thr/thrglob.h"
#include "text/rfbfmt.h"
#include "text/sbconv.h"

// Turns trace calls into text and sends it to a FILE or to the function set with
// CTrcSetOutputMethod. The main writers take the trace lock, resolve the handle to a target, drop
// the line if its level is too low, write a time stamp if one is due, build the line in g_line and
// pass it to CtrcWrite. The line buffer, the stamp reference and the line state are shared by all
// threads and belong to whoever holds the lock. After a plain or error line come the flush, the
// pattern check and the file-size check, whose hooks run with the lock still held.
int max_lines_between_timestamps = CTRC_DEFAULT_LINES_BETWEEN_STAMPS;
// 1 stamps by whole seconds, larger values add milliseconds and allow several stamps a second, and
// 0 or less switches stamps off.
int ct_time_res = 1;
long ctrc_max_file_size = -1;
int dpTrcFileNotSwitchable;

// While this is set it replaces the FILE completely: CtrcWrite does not touch the stream, and the
// flush and the file-size check are skipped.
CTRC_OUTPUT_FUNC output_func;
void *output_info;
FILE *output_stream;
CTRC_CONTEXT_HOOK contextinfo_hook_func;
void *contextinfo_hook_ctx;
// File name padded or cut to 12 characters, followed by the line number from offset 12 on. The
// readers rely on this fixed split.
char savloc[CTRC_SAVLOC_SIZE];
char dpTrcTag[CTRC_TAG_SIZE];
int dpTrcTagLen;
CtrcPattern ctrc_pattern[CTRC_MAX_PATTERNS];
CTRC_FILE_SIZE_HOOK ctrc_file_size_hook;

namespace {

// Recursive, because the writers call each other and the hooks while the lock is held; DpITrc, for
// one, calls DpITrcTime, which locks again.
pthread_mutex_t g_trc_mtx = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// The line buffer, the buffer of lines from 7-bit formats, and the state
// they share; all under the trace lock.
char g_line[CTRC_LINE_SIZE];
char g_a7[CTRC_LINE_SIZE];
char g_last_letter;       // component whose text was written last
bool g_line_ended = true; // whether that text ended its line
int g_lines_since_stamp;
long g_stamp_sec;
long g_stamp_usec;
// Set while the local time is worked out, so that a trace line written from in there does not
// start another stamp.
bool g_in_stamp;
// Set while the file-size hook runs, so that lines the hook itself traces do not call it again.
bool g_in_size_hook;

constexpr int CTX_SIZE = 512;
constexpr int MAX_ERR_FORMAT = 1024;
constexpr int ERRNO_TEXT_SIZE = 256;

const char *PrefixOf(int flags) { return (flags & CTRC_FLAG_WARNING) != 0 ? CTRC_WARNING_PREFIX : CTRC_ERROR_PREFIX; }

// Formats the caller's text into line + pos; the new position, or -1 when
// nothing may be written (the reason went to fp).  *cut marks a cut line.
int FormatText(FILE *fp, int pos, int encoding, const char *format, va_list args, bool *cut) {
    // The room includes the terminator. If the text is cut, length is room - 1 and the returned
    // position is CTRC_LINE_SIZE - 1, the last byte of the buffer.
    int room = CTRC_LINE_SIZE - pos;
    int length = 0;
    int rc;
    if (encoding == CTRC_ENC_A7) {
        rc = DpTrcVSprintf(g_a7, room, format, args, &length);
        if (rc != -1) {
            A7sToUcs(g_line + pos, g_a7);
        }
    } else if (encoding == CTRC_ENC_NATIVE) {
        rc = DpTrcVSprintfU(g_line + pos, room, format, args, &length);
    } else {
        CtrcPrintf(fp, "*** ERROR => Illegal encoding(%d) for Trace [%s %d]\n", encoding, __FILE__, __LINE__);
        return -1;
    }
    if (rc == -1) {
        CtrcPrintf(fp, "*** ERROR => %s err, errno=%d [%s %d]\n",
                   encoding == CTRC_ENC_A7 ? "DpTrcVSprintf" : "DpTrcVSprintfU", errno, __FILE__, __LINE__);
        return -1;
    }
    *cut = rc == -2;
    return pos + length;
}

void Append(int *pos, const char *format, ...) __attribute__((format(printf, 2, 3)));

void Append(int *pos, const char *format, ...) {
    int room = CTRC_LINE_SIZE - *pos;
    // With one byte left there is room for the terminator only. Together with the cap below this
    // keeps the position at CTRC_LINE_SIZE - 1 at most, so calls can be chained without a check in
    // between.
    if (room <= 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(g_line + *pos, static_cast<std::size_t>(room), format, args);
    va_end(args);
    if (n > 0) {
        *pos += n < room ? n : room - 1;
    }
}

void WriteCutWarning(FILE *fp, bool cut) {
    if (cut) {
        // Starts with a newline because a cut text has lost its own line end.
        CtrcPrintf(fp, "\n%sdata was truncated\n", CTRC_WARNING_PREFIX);
    }
}

void PatternCheck(CTRC_HDL hdl, FILE *fp, const char *line) {
    for (const CtrcPattern &p : ctrc_pattern) {
        if (p.text == nullptr) {
            // The table has no gaps, so the first empty entry ends it.
            break;
        }
        // The comparison is case-sensitive and sees the line as built in g_line, with any prefix,
        // tag and indentation. That matters for patterns starting with '*' or '?', which are tried
        // at the start of the line only.
        if (DpTrcPatternMatch(p.text, line, false)) {
            CtrcPrintf(fp, "\nDpTrc: found match for pattern >%s< in output\n", p.text);
            if (p.hook != nullptr) {
                p.hook(hdl, p.text);
            }
        }
    }
}

void FileSizeCheck(CTRC_HDL hdl, FILE *fp, bool plain) {
    if (ctrc_max_file_size < 1 || output_func != nullptr || g_in_size_hook || dpTrcFileNotSwitchable != 0) {
        return;
    }
    long pos = std::ftell(fp);
    // Reaching the limit is still allowed: with a limit of 1000, position 1000 passes and 1001
    // triggers. A failed ftell gives -1 and ends here too. If the hook does not change the file or
    // the limit, the next line triggers again.
    if (pos <= ctrc_max_file_size) {
        return;
    }
    if (plain) {
        CtrcPrintf(fp, "\nDpTrc: maximum file size reached: %ld (max. size %ld)\n", pos, ctrc_max_file_size);
        CtrcFlush(fp);
    } else {
        CtrcPrintf(fp, "\nDpTrc: maximum file size reached: %ld\n", pos);
    }
    if (ctrc_file_size_hook != nullptr) {
        g_in_size_hook = true;
        ctrc_file_size_hook(hdl, pos);
        g_in_size_hook = false;
    }
}

// What follows a written plain or error line: the cut warning, the flush,
// the pattern check and the file-size check.
void FinishLine(CTRC_HDL hdl, FILE *fp, bool cut, bool plain) {
    WriteCutWarning(fp, cut);
    // The flush comes before the checks, so the line is already handed on when a hook looks at the
    // file.
    CtrcFlush(fp);
    PatternCheck(hdl, fp, g_line);
    FileSizeCheck(hdl, fp, plain);
}

// Writes the text of a component or line-state line piece by piece, each
// piece ending at a newline inside the text; later pieces of a component
// start with its prefix and indentation again.
void WritePieces(CTRC_HDL hdl, const CtrcTarget &t, int flags, const char *text, int length, int indent) {
    char prefix[64];
    int prefixLen = t.comp != nullptr ? CtrcPrefix(prefix, sizeof prefix, t.comp, indent) : 0;
    int start = 0;
    // The last character is left out, so a final newline opens no new piece. "a\nb\n" is written
    // as "a\n", the prefix, then "b\n", with no lone prefix at the end. The tag is not repeated on
    // later pieces.
    for (int i = 0; i < length - 1; ++i) {
        if (text[i] != '\n') {
            continue;
        }
        CtrcWrite(t.fp, text + start, static_cast<std::size_t>(i + 1 - start));
        start = i + 1;
        // With a spacing of 1 every piece gets its own stamp. DpITrcTime builds it in a local
        // buffer, so the text still waiting in g_line is not disturbed.
        if (max_lines_between_timestamps == 1 && (flags & CTRC_FLAG_TIME) != 0) {
            DpITrcTime(hdl);
        }
        if (t.comp != nullptr) {
            CtrcWrite(t.fp, prefix, static_cast<std::size_t>(prefixLen));
        }
    }
    CtrcWrite(t.fp, text + start, static_cast<std::size_t>(length - start));
}

bool EndsLine(const char *text, int length) {
    // A newline followed by a carriage return also counts as a line end.
    return (length >= 1 && text[length - 1] == '\n') ||
           (length >= 2 && text[length - 2] == '\n' && text[length - 1] == '\r');
}

// Whether a component's line is dropped: below its level, or below its
// output block's level while those are active.
bool Dropped(const CtrcTarget &t, int minLevel) {
    // Handles without a component are never dropped here; their level has to be tested before the
    // call.
    if (t.comp == nullptr) {
        return false;
    }
    return t.comp->level < minLevel || (thr_spec_trace != 0 && t.thr != nullptr && t.thr->level < EntLev);
}

// Copies an error format, at most MAX_ERR_FORMAT characters and without a
// final newline (the location suffix ends the line).
void ErrFormat(char *dst, const char *format, bool *tooLong) {
    std::size_t n = std::strlen(format);
    *tooLong = n > MAX_ERR_FORMAT;
    if (*tooLong) {
        n = MAX_ERR_FORMAT;
    }
    // dst needs MAX_ERR_FORMAT + 1 bytes: up to that many characters are copied and the terminator
    // follows.
    std::memcpy(dst, format, n);
    dst[n] = '\0';
    if (n > 0 && dst[n - 1] == '\n') {
        dst[n - 1] = '\0';
    }
}

void AppendLocation(int *pos) { Append(pos, " [%-12.12s %.5s]\n", savloc, savloc + 12); }

// Error and warning line head: prefix, indentation and the error marker.
int ErrHead(const CtrcTarget &t, int flags) {
    int pos = 0;
    if (t.comp != nullptr) {
        int indent = 2 * t.comp->indent;
        int max = CTRC_LINE_SIZE / 2; // deep indentation leaves room for the text
        pos = CtrcPrefix(g_line, CTRC_LINE_SIZE, t.comp, indent < max ? indent : max);
    }
    Append(&pos, "%s", PrefixOf(flags));
    return pos;
}

} // namespace

void CtrcLockAcquire() { pthread_mutex_lock(&g_trc_mtx); }

void CtrcLockRelease() { pthread_mutex_unlock(&g_trc_mtx); }

CtrcLock::CtrcLock() { CtrcLockAcquire(); }

CtrcLock::~CtrcLock() { CtrcLockRelease(); }

void CtrcWrite(FILE *fp, const char *text, std::size_t length) {
    if (length == 0) {
        return;
    }
    if (output_func != nullptr) {
        // The output function gets the length separately and must rely on it, since pieces of a
        // line are passed without a terminator.
        output_func(text, static_cast<int>(length), output_info);
    } else if (fp != nullptr) {
        std::fwrite(text, 1, length, fp);
    }
}

void CtrcPuts(FILE *fp, const char *text) { CtrcWrite(fp, text, std::strlen(text)); }

void CtrcFlush(FILE *fp) {
    if (output_func == nullptr && fp != nullptr) {
        std::fflush(fp);
    }
}

void CtrcPrintf(FILE *fp, const char *format, ...) {
    // One static buffer serves all callers and no lock is taken here, so the trace lock must
    // already be held.
    static char s_message[CTRC_LINE_SIZE];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(s_message, sizeof s_message, format, args);
    va_end(args);
    if (n > 0) {
        CtrcWrite(fp, s_message, n < CTRC_LINE_SIZE ? static_cast<std::size_t>(n) : CTRC_LINE_SIZE - 1);
    }
}

void CTrcIPrintfOutputFunc(FILE *fp, const char *format, ...) {
    static char s_message[CTRC_LINE_SIZE];
    CtrcLock lock;
    va_list args;
    va_start(args, format);
    vsprintf_sRFB(s_message, sizeof s_message, format, args);
    va_end(args);
    if (output_func != nullptr) {
        output_func(s_message, static_cast<int>(std::strlen(s_message)), output_info);
    } else {
        std::fputs(s_message, fp);
    }
}

int CtrcPrefix(char *buf, int room, const CTRC_COMP *comp, int indent) {
    int pos = 0;
    if (comp->letter != 0 && room > 3) { // a file of CTrcThrOpen has no letter
        buf[pos++] = comp->letter;
        buf[pos++] = ' ';
        buf[pos++] = ' ';
    }
    // Indentation stops one byte before the end of the buffer, which leaves the place for the
    // terminator written below.
    while (indent-- > 0 && pos < room - 1) {
        buf[pos++] = ' ';
    }
    buf[pos] = '\0';
    return pos;
}

void CtrcLocalTime(time_t t, tm *result) {
    localtime_cont_r(&t, result); // no repeated hour at a switch back
}

void CtrcResetTimeStamp() {
    // A reference of 0 differs from any present second, so the next stamp that uses the shared
    // reference is due at once.
    g_stamp_sec = 0;
    g_stamp_usec = 0;
}

void CtrcResetLineState() {
    g_last_letter = 0;
    g_line_ended = true;
}

void DpITrcTime(CTRC_HDL hdl) {
    CtrcLock lock;
    CtrcTarget t = CtrcResolve(hdl);
    if ((t.comp != nullptr && t.comp->level < 1) || ct_time_res <= 0 || g_in_stamp) {
        return;
    }
    // Trace calls often sit between a failed call and the caller's look at errno, so the value is
    // put back on every path from here on.
    int savedErrno = errno;
    ++g_lines_since_stamp;
    // An output block with a reference of its own is stamped independently of the others; a sec of
    // -1 marks a block that uses the shared reference.
    bool own = t.thr != nullptr && t.thr->sec != -1;
    long &refSec = own ? t.thr->sec : g_stamp_sec;
    long &refUsec = own ? t.thr->usec : g_stamp_usec;
    long sec, usec = 0;
    if (ct_time_res == 1) {
        sec = static_cast<long>(time(nullptr));
        // No stamp while the second is unchanged and too few lines have passed. The count was
        // raised above, so with a spacing of 1 this never holds and each call stamps.
        if (g_lines_since_stamp < max_lines_between_timestamps && sec == refSec) {
            errno = savedErrno;
            return;
        }
    } else {
        timeval tv;
        if (gettimeofday(&tv, nullptr) != 0) {
            errno = savedErrno;
            return;
        }
        sec = tv.tv_sec;
        usec = tv.tv_usec;
        long step = 1000000 / ct_time_res;
        // The finest step is a tenth of a second: a resolution of 5 gives 200000 microseconds,
        // while 1000 would give 1000 and is raised to 100000.
        if (step < 100000) {
            step = 100000;
        }
        long elapsed = (sec - refSec) * 1000000 + (usec - refUsec);
        // A change of second makes a stamp due even if less than a step has passed, so elapsed
        // matters only within one second.
        if (g_lines_since_stamp < max_lines_between_timestamps && sec == refSec && elapsed < step) {
            errno = savedErrno;
            return;
        }
    }
    refSec = sec;
    refUsec = usec;
    g_in_stamp = true;
    tm local;
    CtrcLocalTime(static_cast<time_t>(sec), &local);
    g_in_stamp = false;

    char line[128];
    int pos = 0;
    bool lettered = t.comp != nullptr && t.comp->letter != 0;
    // At level 1 an empty line sets the stamp apart, and for a component it carries the letter as
    // well.
    if (ct_level == 1 && max_lines_between_timestamps > 1) {
        pos = lettered ? std::snprintf(line, sizeof line, "%c  \n%c ", t.comp->letter, t.comp->letter)
                       : std::snprintf(line, sizeof line, "\n");
    } else if (lettered) {
        pos = std::snprintf(line, sizeof line, "%c ", t.comp->letter);
    }
    if (ct_time_res == 1) {
        char text[64];
        ThrAsctime(&local, text);
        pos += std::snprintf(line + pos, sizeof line - pos, "%.24s\n", text);
    } else {
        char text[64];
        if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S", &local) == 0) {
            errno = savedErrno;
            return;
        }
        // Milliseconds are cut, not rounded, and padded to three digits: 45678 microseconds print
        // as ":045", with the year after them.
        pos += std::snprintf(line + pos, sizeof line - pos, "%.24s:%03ld %4.4d\n", text, usec / 1000,
                             local.tm_year + 1900);
    }
    CtrcWrite(t.fp, line, static_cast<std::size_t>(pos));
    CtrcFlush(t.fp);
    g_lines_since_stamp = 0;
    errno = savedErrno;
}

void DpITrc(CTRC_HDL hdl, int encoding, int flags, const char *format, va_list args) {
    CtrcLock lock;
    CtrcTarget t = CtrcResolve(hdl);
    if (Dropped(t, EntLev)) {
        return;
    }
    if ((flags & CTRC_FLAG_TIME) != 0) {
        DpITrcTime(hdl);
    }
    int indent = 0;
    int pos = 0;
    if (t.comp != nullptr) {
        indent = 2 * t.comp->indent < CTRC_MAX_PLAIN_INDENT ? 2 * t.comp->indent : CTRC_MAX_PLAIN_INDENT;
        // True if this component wrote last and left its line open. The text then joins that line
        // without prefix, tag or indentation, so one line can be built with several calls.
        bool continues = g_last_letter == t.comp->letter && !g_line_ended;
        if (!continues) {
            if (!g_line_ended) {
                CtrcWrite(t.fp, "\n", 1); // another component's line was left open
                g_line_ended = true;
            }
            pos = CtrcPrefix(g_line, CTRC_LINE_SIZE, t.comp, 0);
            // A tag that would not leave room in the line is left out as a whole.
            if (dpTrcTagLen > 0 && dpTrcTagLen < CTRC_LINE_SIZE - pos - 1) {
                std::memcpy(g_line + pos, dpTrcTag, static_cast<std::size_t>(dpTrcTagLen));
                pos += dpTrcTagLen;
            }
            for (int i = 0; i < indent; ++i) {
                g_line[pos++] = ' ';
            }
        }
    }
    // Everything before this point is the head. It is written separately, so that WritePieces
    // looks for newlines in the caller's text only.
    int textStart = pos;
    bool cut = false;
    int end = FormatText(t.fp, pos, encoding, format, args, &cut);
    if (end < 0) {
        return;
    }
    if (t.comp != nullptr || (flags & CTRC_FLAG_LINE_STATE) != 0) {
        // The line counts as open until its text is seen to end with a newline; an open line is
        // continued or closed by the next component line.
        g_line_ended = false;
        CtrcWrite(t.fp, g_line, static_cast<std::size_t>(textStart));
        WritePieces(hdl, t, flags, g_line + textStart, end - textStart, indent);
        if (EndsLine(g_line + textStart, end - textStart)) {
            g_line_ended = true;
        }
        g_last_letter = t.comp != nullptr ? t.comp->letter : 0;
    } else {
        // Plain file handles without the line-state flag are written as they are and leave the
        // open-line state alone.
        CtrcWrite(t.fp, g_line, static_cast<std::size_t>(end));
    }
    FinishLine(hdl, t.fp, cut, true);
}

void DpITrcErr(CTRC_HDL hdl, int encoding, int flags, const char *format, va_list args) {
    CtrcLock lock;
    CtrcTarget t = CtrcResolve(hdl);
    if (Dropped(t, 1)) {
        return;
    }
    static char s_ctx[CTX_SIZE];
    int ctxSize = 0;
    // The hook is asked before g_line is filled, because a line it traces would be built in the
    // same buffer. The recursion count keeps an error traced from within the hook from calling it
    // again.
    if (contextinfo_hook_func != nullptr && DpTrcGetRecursionCount() <= 1) {
        int size = CTX_SIZE - 1;
        int rc = contextinfo_hook_func(1, s_ctx, &size);
        if (rc != 0) {
            CtrcPrintf(t.fp, "\n%s contextinfo_hook_func failed %d\n", CTRC_WARNING_PREFIX, rc);
        } else {
            ctxSize = size;
        }
    }
    if ((flags & CTRC_FLAG_TIME) != 0) {
        DpITrcTime(hdl);
    }
    int pos = ErrHead(t, flags);
    static char s_format[MAX_ERR_FORMAT + 1];
    bool tooLong;
    ErrFormat(s_format, format, &tooLong);
    if (tooLong) {
        CtrcPrintf(t.fp, "%sDptrc fmt string truncated\n", CTRC_ERROR_PREFIX);
    }
    bool cut = false;
    pos = FormatText(t.fp, pos, encoding, s_format, args, &cut);
    if (pos < 0) {
        return;
    }
    // The location also supplies the newline that ErrFormat took off the format, so error texts
    // end their line whether or not the caller wrote one.
    AppendLocation(&pos);
    if (ctxSize > 0) {
        // Context goes on a second line with the component's prefix, and only if more than 80
        // bytes are left and the text fits whole; otherwise it is dropped and just the newline
        // follows.
        if (CTRC_LINE_SIZE - pos > 80) {
            if (t.comp != nullptr) {
                pos += CtrcPrefix(g_line + pos, CTRC_LINE_SIZE - pos, t.comp, 2 * t.comp->indent);
            }
            if (ctxSize + 1 < CTRC_LINE_SIZE - pos) {
                s_ctx[ctxSize < CTX_SIZE ? ctxSize : CTX_SIZE - 1] = '\0';
                Append(&pos, "%s", s_ctx);
            }
        }
        Append(&pos, "\n");
    }
    CtrcWrite(t.fp, g_line, static_cast<std::size_t>(pos));
    FinishLine(hdl, t.fp, cut, false);
}

void DpISysErr(CTRC_HDL hdl, int encoding, int flags, const char *format, va_list args) {
    // Must come first: taking the lock, stamping and formatting can all change errno, and the line
    // has to report the caller's value.
    int err = errno;
    CtrcLock lock;
    CtrcTarget t = CtrcResolve(hdl);
    if (t.comp != nullptr && t.comp->level < 1) {
        return;
    }
    if ((flags & CTRC_FLAG_TIME) != 0) {
        DpITrcTime(hdl);
    }
    int pos = ErrHead(t, 0);
    static char s_format[MAX_ERR_FORMAT + 1];
    bool tooLong;
    ErrFormat(s_format, format, &tooLong);
    bool cut = false;
    pos = FormatText(t.fp, pos, encoding, s_format, args, &cut);
    if (pos < 0) {
        return;
    }
    char text[ERRNO_TEXT_SIZE];
    int rc = strerror_rR(err, text, sizeof text);
    const char *errText = rc == 0 ? text : (rc == ERANGE ? "error text too long" : "illegal errno");
    Append(&pos, " (%d: %s) [%-12.12s %.5s]\n", err, errText, savloc, savloc + 12);
    CtrcWrite(t.fp, g_line, static_cast<std::size_t>(pos));
    WriteCutWarning(t.fp, cut);
    // System-error lines end here without FinishLine, so patterns and the file-size limit are not
    // checked for them.
    CtrcFlush(t.fp);
    errno = err;
}

int DpTrcVSprintfU(char *buf, int size, const char *format, va_list args, int *length) {
    *length = 0;
    if (size <= 0) {
        return -2;
    }
    auto limit = static_cast<std::size_t>(size);
    const char *copy = nullptr;
    const char *tail = "";
    if (std::strchr(format, '%') == nullptr) {
        copy = format;
    } else if (std::strcmp(format, "%s") == 0 || std::strcmp(format, "%s\n") == 0) {
        va_list again;
        // The argument is read from a copy of the list, so the caller's list is not advanced.
        va_copy(again, args);
        copy = va_arg(again, const char *);
        va_end(again);
        tail = format[2] == '\n' ? "\n" : "";
        if (copy == nullptr) {
            copy = "(null)";
        }
    }
    std::size_t n;
    if (copy != nullptr) {
        n = std::strlen(copy) + std::strlen(tail);
        std::snprintf(buf, limit, "%s%s", copy, tail);
    } else {
        va_list again;
        va_copy(again, args);
        int rc = std::vsnprintf(buf, limit, format, again);
        va_end(again);
        if (rc < 0) {
            buf[0] = '\0';
            return -1;
        }
        n = static_cast<std::size_t>(rc);
    }
    // n is the length the whole text would need. With size 5, "hello" needs 5 characters and a
    // terminator, so the buffer holds "hell", length is 4 and the result is -2. The value -1 is
    // kept for formats that fail.
    if (n >= limit) {
        *length = size - 1;
        return -2;
    }
    *length = static_cast<int>(n);
    return 0;
}

int DpTrcVSprintf(char *buf, int size, const char *format, va_list args, int *length) {
    return DpTrcVSprintfU(buf, size, format, args, length);
}

int CTrcSaveLocation(const char *file, int line) {
    CtrcLock lock;
    const char *base = std::strrchr(file, '/');
    // Only the part after the last '/' is stored, so long build paths do not use up the 12
    // characters.
    return std::snprintf(savloc, sizeof savloc, "%-12.12s%d", base != nullptr ? base + 1 : file, line);
}

void DpTrcTime(CTRC_HDL hdl) { DpITrcTime(hdl); }

void DpTrcTimeNoThr(CTRC_HDL hdl) { DpITrcTime(hdl); }

void perrno(CTRC_HDL hdl) {
    int err = errno;
    CtrcLock lock;
    CtrcTarget t = CtrcResolve(hdl);
    if (t.comp != nullptr && t.comp->level < 1) {
        return;
    }
    char text[ERRNO_TEXT_SIZE];
    if (strerror_rR(err, text, sizeof text) == 0) {
        // Written without a newline and without touching the line state, as an addition to text
        // that is already out.
        CtrcPrintf(t.fp, " (%d: %s)", err, text);
    } else {
        CtrcPrintf(t.fp, " (%d) - no string representation", err);
    }
    errno = err;
}

int CTrcSetOutputMethod(CTRC_OUTPUT_FUNC func, void *info) {
    CtrcLock lock;
    // A null func switches back to writing to the FILE of the handle.
    output_func = func;
    output_info = info;
    output_stream = stderr;
    return 0;
}

int CTrcSetContextInfoHook(CTRC_CONTEXT_HOOK hook, void *context, int option) {
    CtrcLock lock;
    if (option != 0) {
        if (ctrc_fp != nullptr) {
            CtrcPrintf(ctrc_fp, "CTrcSetInfoOutputFunc: option %d not supported.\n", option);
        }
        // Only option 0 is accepted; with any other value the hook installed before stays in
        // place.
        return 1;
    }
    contextinfo_hook_func = hook;
    contextinfo_hook_ctx = context;
    return 0;
}

int CTrcPrintPgmHeaderExt2(CTRC_HDL hdl, int relno, int patchlevel, int patchno, int intno, const char *sysno,
                           const char *sid, const char *profile) {
    CtrcLock lock;
    CtrcTarget t = CtrcResolve(hdl);
    if (t.comp != nullptr && t.comp->level < EntLev) {
        // The header obeys EntLev like an ordinary line, and -1 tells the caller that nothing was
        // written.
        return -1;
    }
    char prefix[4] = "";
    if (t.comp != nullptr && t.comp->letter != 0) {
        std::snprintf(prefix, sizeof prefix, "%c ", t.comp->letter);
    }
    // Null for sysno, sid or profile leaves that line out; the two shorter variants below depend
    // on this.
    if (sysno != nullptr) {
        CtrcPrintf(t.fp, "%ssysno      %s\n", prefix, sysno);
    }
    if (sid != nullptr) {
        CtrcPrintf(t.fp, "%ssid        %s\n", prefix, sid);
    }
    CtrcPrintf(t.fp, "%ssystemid   %d (%s)\n", prefix, 390, "AMD/Intel x86_64 with Linux");
    CtrcPrintf(t.fp, "%srelno      %d\n", prefix, relno);
    CtrcPrintf(t.fp, "%spatchlevel %d\n", prefix, patchlevel);
    CtrcPrintf(t.fp, "%spatchno    %d\n", prefix, patchno);
    CtrcPrintf(t.fp, "%sintno      %d\n", prefix, intno);
    CtrcPrintf(t.fp, "%smake       %s, %s%s, %s%s\n", prefix, "multithreaded", "ASCII", ", 64 bit", "optimized", "");
    if (profile != nullptr) {
        CtrcPrintf(t.fp, "%sprofile    %s\n", prefix, profile);
    }
    CtrcPrintf(t.fp, "%spid        %d\n", prefix, static_cast<int>(getpid()));
    CtrcPrintf(t.fp, "%s\n", prefix);
    CtrcFlush(t.fp);
    // Makes the first line after the header carry a fresh time stamp if it uses the shared
    // reference.
    CtrcResetTimeStamp();
    return 0;
}

int CTrcPrintPgmHeaderExt(CTRC_HDL hdl, int relno, int patchlevel, int patchno, int intno, const char *sysno,
                          const char *sid) {
    return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, sysno, sid, nullptr);
}

int CTrcPrintPgmHeader(CTRC_HDL hdl, int relno, int patchlevel, int patchno, int intno) {
    return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, nullptr, nullptr, nullptr);
}

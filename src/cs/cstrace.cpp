// The library's trace: its function pointer, the default writer of
// "cstrace.trc" and the hex dump.
#include "cs/cstrace.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "base/ux/uxrunfiles.h"
#include "cs/cslib.h"

CsTraceFunc pCsTrc;

namespace {

constexpr mode_t TRACE_FILE_MODE = 0600;
constexpr int TRACE_LINE_MAX = 1024; // longer trace lines are cut
constexpr int DUMP_WIDTH = 20;       // bytes per dump line
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The process-wide trace stream, open from the first trace call on.
std::FILE *trcfile;
// A program's writer of the library's notices, or null.
std::atomic<CsNoticeFunc> noticeWriter{nullptr};

void Notice(const char *text) {
    if (const CsNoticeFunc writer = noticeWriter.load())
        writer(text);
    else
        std::puts(text);
}

void VTrace(const char *format, std::va_list args) {
    char line[TRACE_LINE_MAX];
    std::vsnprintf(line, sizeof line, format, args);
    pCsTrc("%s", line);
}

// The dump's byte columns: a blank before the 5th, 10th and 15th byte.
bool BlankBefore(int column) { return column == 4 || column == 9 || column == 14; }

} // namespace

void CsTrcLine(const char *format, ...) {
    if (pCsTrc == nullptr) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    VTrace(format, args);
    va_end(args);
}

void CsTrcStep(const char *format, ...) {
    if (pCsTrc == nullptr || (g_cs_debug & CS_DEBUG_STEPS) == 0) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    VTrace(format, args);
    va_end(args);
}

int CsTPrintf(const char *format, ...) {
    if (trcfile == nullptr) {
        // The trace file in the current directory, which anything the user
        // or an extracted archive put there may name: opened only as a
        // regular file of one name, never through a link nor on a FIFO, and
        // never where the name holds a file the run reads or writes (an
        // archive of that name, whose damage is being traced); a new one is
        // readable by its owner alone.
        trcfile = QorOpenRunTrace(CS_TRACE_FILE, false, TRACE_FILE_MODE);
        if (trcfile == nullptr) {
            // An open that the run's ending cut short (a lease on the file
            // held it) is no refusal: the run ends as interrupted.
            if (errno != EINTR)
                Notice("\nError:trace file could not be opened");
            return 0;
        }
    }
    std::va_list args;
    va_start(args, format);
    int n = std::vfprintf(trcfile, format, args);
    va_end(args);
    std::fflush(trcfile);
    return n;
}

void CsSetNoticeWriter(CsNoticeFunc writer) { noticeWriter.store(writer); }

void TshowBuf(const unsigned char *buf, int len, int pos) {
    if (len <= 0 || pCsTrc == nullptr) {
        return;
    }
    int start = pos - len;
    int label = start / DUMP_WIDTH;
    int column = start >= 0 ? start % DUMP_WIDTH : 0;
    int i = 0;
    while (i < len) {
        char hex[DUMP_WIDTH * 3 + 4];
        char text[DUMP_WIDTH + 1];
        int h = 0;
        int t = 0;
        for (int col = 0; col < DUMP_WIDTH; ++col) {
            if (BlankBefore(col)) {
                hex[h++] = ' ';
            }
            if (col < column || i >= len) {
                hex[h++] = ' ';
                hex[h++] = ' ';
                if (col < column) {
                    text[t++] = ' ';
                }
                continue;
            }
            unsigned char c = buf[i++];
            hex[h++] = HEX_DIGITS[c >> 4];
            hex[h++] = HEX_DIGITS[c & 0x0F];
            text[t++] = c >= 0x20 && c <= 0x7F ? static_cast<char>(c) : '.';
        }
        hex[h] = '\0';
        text[t] = '\0';
        pCsTrc("%10d | %s | %s\n", label, hex, text);
        label += DUMP_WIDTH;
        column = 0;
    }
}

void CsTrcCallData(const CsTrcSide &first, const CsTrcSide &second, const char *stepFormat, int read, int written) {
    if ((g_cs_debug & CS_DEBUG_DUMP) == 0) {
        CsTrcStep(stepFormat, read, written);
        return;
    }
    for (const CsTrcSide *side : {&first, &second}) {
        CsTrcLine(side->label, side->len);
        TshowBuf(side->buf, side->len, side->pos);
    }
}

void CsApiTraceBegin(const char *format, ...) {
    if (pCsTrc == nullptr) {
        pCsTrc = CsTPrintf;
    }
    if (g_cs_debug != CS_DEBUG_API) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    VTrace(format, args);
    va_end(args);
}

void CsApiTraceEnd(int rc) {
    if (g_cs_debug == CS_DEBUG_API) {
        pCsTrc("  rc = %d\n", rc);
    }
}

// Trace and error reports of the 16-bit runtime.
#include "text/u16trace.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "text/rfbfmt.h"
#include "text/rfbstr.h"
#include "text/u16utf8_internal.h"

// Builds report text in fixed buffers on the stack and passes it to the function in
// u16_trace_func. The reporting functions test the level, format their text and meet in
// u16_traceMsg, which puts the frame around it; the dump functions skip that frame and call the
// output function line by line. Neither u16_traceMsg nor the dumps test the level, so their
// callers must. u16_set_cmdline has to run before the first block, which is the one that prints
// the command line.
int u16_trace_level = kU16TraceMedium;
u16TraceFunc u16_trace_func = u16_trace_to_stderr;

namespace {

constexpr std::size_t kCmdlineBytes = 256;
constexpr std::size_t kBlockBytes = 1024;
// Leaves room for the newline, the 50 bytes of the end line and the terminator: 968 + 1 + 50 + 1 =
// 1020 of the 1024 bytes.
constexpr std::size_t kTextEndWithEndLine = 968; // the end line follows
constexpr std::size_t kTextEnd = 1020;
constexpr std::size_t kFileShown = 60;
constexpr std::size_t kFileTail = 57;
constexpr char kEndLine[] = "--- Unicode interface ------ End of message ------";
constexpr std::size_t kRawPerLine = 16;
constexpr std::size_t kUnitsPerLine = 8;
constexpr std::size_t kDumpMax = 80;

char g_cmdline[kCmdlineBytes + 1];
bool g_cmdlineWritten = false;
// True while dbgAlignCheckStringU16 reports, so an output function that calls it again does not
// start a report within the report.
bool g_inAlignReport = false;

void Emit(const char *text) { u16_trace_func(text, std::strlen(text)); }

// "..." and the last 57 bytes of a file name of 61 bytes or more.
void ShownFileName(const char *file, char *out, std::size_t size) {
    const std::size_t len = std::strlen(file);
    if (len <= kFileShown)
        snprintf_sRFB(out, size, "%s", file);
    else
        snprintf_sRFB(out, size, "...%s", file + len - kFileTail);
}

// The result may point into buf, so buf must live as long as the name is used.
const char *LevelName(int level, char *buf, std::size_t size) {
    switch (level) {
    case kU16TraceNone:
        return "none";
    case kU16TraceLow:
        return "low";
    case kU16TraceMedium:
        return "medium";
    case kU16TraceHigh:
        return "high";
    default:
        snprintf_sRFB(buf, size, "level %d", level);
        return buf;
    }
}

// A block of printf-formatted text, when the level is not 0.
__attribute__((format(printf, 3, 4))) void Report(const char *file, int line, const char *format, ...) {
    if (u16_trace_level == kU16TraceNone)
        return;
    char text[kBlockBytes];
    va_list args;
    va_start(args, format);
    vsnprintf_sRFB(text, sizeof text, format, args);
    va_end(args);
    u16_traceMsg(text, file, line, true);
}

} // namespace

void u16_trace_to_stderr(const char *text, std::size_t length) {
    // Goes by length, so text needs no terminator. The newline is added here because blocks and
    // dump lines come without a final one.
    std::fwrite(text, 1, length, stderr);
    std::fputc('\n', stderr);
}

void u16_set_trace(u16TraceFunc func, int level) {
    const int old = u16_trace_level;
    u16_trace_level = level;
    if (func != nullptr)
        u16_trace_func = func;
    // u16_traceMsg does not test the level, so a change from 16 to 0 is still reported, while one
    // from 4 to 0 is silent.
    if (level == kU16TraceNone && old < 5)
        return;
    char name[24];
    char text[64];
    snprintf_sRFB(text, sizeof text, "U16 trace level set to %s", LevelName(level, name, sizeof name));
    u16_traceMsg(text, __FILE__, __LINE__, true);
}

void u16_set_trace_func(u16TraceFunc func) {
    // Null is ignored because the output function is called without a test for null.
    if (func != nullptr)
        u16_trace_func = func;
}

void u16_set_cmdline(const char *text) { strncpy_sRFB(g_cmdline, sizeof g_cmdline, text, kCmdlineBytes); }

void u16_traceMsg(const char *text, const char *file, int line, bool withEnd) {
    char block[kBlockBytes];
    char shown[kFileShown + 1];
    ShownFileName(file != nullptr ? file : "<unknown>", shown, sizeof shown);
    // Header and command line together stay under 420 bytes, 60 of them for the file name and 256
    // for the command line, so both fit before textEnd.
    int used = snprintf_sRFB(block, sizeof block, "--- Unicode interface [%s line %d] pid = %d time = %ld:\n", shown,
                             line, static_cast<int>(getpid()), static_cast<long>(std::time(nullptr)));
    if (!g_cmdlineWritten) {
        g_cmdlineWritten = true;
        used += snprintf_sRFB(block + used, sizeof block - used, "Cmdline : %s\n", g_cmdline);
    }
    const std::size_t textEnd = withEnd ? kTextEndWithEndLine : kTextEnd;
    std::size_t pos = std::min<std::size_t>(static_cast<std::size_t>(used), textEnd);
    // Longer text is cut without notice: after a header of 100 bytes, 868 remain when the end line
    // follows.
    const std::size_t take = std::min(std::strlen(text), textEnd - pos);
    std::memcpy(block + pos, text, take);
    pos += take;
    if (withEnd) {
        block[pos++] = '\n';
        std::memcpy(block + pos, kEndLine, sizeof kEndLine - 1);
        pos += sizeof kEndLine - 1;
    }
    block[pos] = '\0';
    u16_trace_func(block, pos);
}

// Closes a block that was begun with withEnd false, after its dumps.
void u16_endTraceMsg() { u16_trace_func(kEndLine, sizeof kEndLine - 1); }

void u16_internalErrorMsg(const char *file, int line) { Report(file, line, "%s", "Internal error"); }

void u16_malloc_error(const char *subject, const char *file, int line) {
    errno = ENOMEM;
    if (u16_trace_level == kU16TraceNone)
        return;
    char text[128];
    snprintf_sRFB(text, sizeof text, "%.64s : malloc : Out of memory.", subject);
    // Goes to standard error as well, so the message appears there even when u16_trace_func sends
    // reports elsewhere.
    std::fprintf(stderr, "%s\n", text);
    u16_traceMsg(text, file, line, true);
}

void u16_array_short(const char *limitName, const char *function, const char *arrayName, const char *file, int line) {
    Report(file, line, "Function %.64s :\nArray %.32s length %.32s is too small.", function, arrayName, limitName);
}

void u16_unknownFormatStr(const QOR_UTF16 *format, int ch, const char *file, int line) {
    if (u16_trace_level <= 3)
        return;
    constexpr std::size_t kShown = 126;
    char text[kShown + 1];
    std::size_t n = static_cast<std::size_t>(
        snprintf_sRFB(text, sizeof text, "Error in format string at or near '%c':\n", ch & 0xFF));
    // The opening line takes 39 bytes, which leaves 87 for the format. Units keep their low byte
    // only.
    for (; n < kShown && format != nullptr && *format != 0; ++format)
        text[n++] = static_cast<char>(*format & 0xFF);
    text[n] = '\0';
    u16_traceMsg(text, file, line, true);
}

void u16_traceFopen(const char *name, int fd, const char *function, const char *file, int line) {
    const std::size_t len = std::strlen(name);
    const bool cut = len > kDumpMax;
    // The end of a long name is kept: of 100 bytes, dots and bytes 20 to 99 are shown.
    Report(file, line, "%.10s \"%s%s\" (fileno 0x%x)", function, cut ? "..." : "", cut ? name + len - kDumpMax : name,
           static_cast<unsigned>(fd));
}

void u16_utf8conv_error(QOR_UTF16 *dst, const unsigned char *src, std::size_t size, const char *file, int line,
                        const char *function) {
    if (u16_trace_level == kU16TraceNone)
        return;
    // Decode again, as the conversion did, to find the failing place.
    U16DecodeError error{0, {}};
    std::size_t units = 0;
    // Ends at the invalid sequence, at the terminator or after size units. In the last two cases
    // error.count stays 0 and the text says "(but where?)".
    for (const unsigned char *s = src; units < size && *s != 0;) {
        uint32_t v = 0;
        const int length = u16utf8::Decode(s, u16utf8::kUnbounded, &v, &error.count);
        if (length == u16utf8::kInvalid) {
            // Includes the offending byte: E2 41 gives count 2 and both bytes.
            std::memcpy(error.bytes, s, static_cast<std::size_t>(error.count));
            break;
        }
        // Above 0xFFFF two surrogates are made: 0x1F600 becomes 0xD83D and 0xDE00. Taking off
        // 0x10000 would not change the low ten bits, so the second half uses v itself.
        const QOR_UTF16 pieces[2] = {static_cast<QOR_UTF16>(v < 0x10000 ? v : 0xD800 + ((v - 0x10000) >> 10)),
                                     static_cast<QOR_UTF16>(0xDC00 + (v & 0x3FF))};
        for (int k = 0; k < (v < 0x10000 ? 1 : 2) && units < size; ++k, ++units)
            if (dst != nullptr)
                dst[units] = pieces[k];
        s += length;
    }
    char text[96];
    snprintf_sRFB(text, sizeof text, "%.50s encountered invalid UTF-8%s", function,
                  error.count == 0 ? " (but where?)" : "");
    // No end line yet: the dumps belong to this block, and u16_endTraceMsg closes it after them.
    u16_traceMsg(text, file, line, false);
    u16_rawAndCharDump(&error, dst, dst != nullptr ? dst + units : nullptr);
    Emit("All bytes to process");
    u16_rawStrDump(reinterpret_cast<const char *>(src));
    u16_endTraceMsg();
}

const void *dbgAlignCheckStringU16(const void *p) {
    if (reinterpret_cast<uintptr_t>(p) % 2 == 0 || g_inAlignReport || u16_trace_level == kU16TraceNone)
        return p;
    g_inAlignReport = true;
    // The first 40 bytes, but none behind the string's terminating 0 unit.
    char text[128] = "dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\n";
    std::size_t n = std::strlen(text);
    const auto *bytes = static_cast<const unsigned char *>(p);
    // Reads bytes in pairs, since a unit must not be read from an odd address. The 68 bytes of
    // heading, 40 of text and the terminator fit the 128.
    for (std::size_t i = 0; i < 40; i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0)
            break;
        for (std::size_t k = i; k < i + 2; ++k)
            text[n++] = bytes[k] >= 0x20 && bytes[k] < 0x7F ? static_cast<char>(bytes[k]) : '.';
    }
    text[n] = '\0';
    u16_traceMsg(text, "<unknown>", 0, true);
    g_inAlignReport = false;
    return p;
}

void u16_rawDump(const unsigned char *bytes, std::size_t count) {
    for (std::size_t at = 0; at < count; at += kRawPerLine) {
        // 48 bytes of hex, " |", 16 characters, "|" and the terminator: exactly 68.
        char line[3 * kRawPerLine + kRawPerLine + 4];
        std::size_t n = 0;
        for (std::size_t i = 0; i < kRawPerLine; ++i, n += 3) {
            // A short last line is padded, so its character column stays in place.
            if (at + i < count)
                snprintf_sRFB(line + n, sizeof line - n, " %02x", bytes[at + i]);
            else
                std::memcpy(line + n, "   ", 3);
        }
        line[n++] = ' ';
        line[n++] = '|';
        for (std::size_t i = 0; i < kRawPerLine; ++i) {
            const unsigned char b = at + i < count ? bytes[at + i] : ' ';
            // A space byte shows as '.', so it can be told from the padding.
            line[n++] = at + i >= count ? ' ' : b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : '.';
        }
        line[n++] = '|';
        line[n] = '\0';
        u16_trace_func(line, n);
    }
}

void u16_rawStrDump(const char *s) { u16_rawDump(reinterpret_cast<const unsigned char *>(s), strnlenRFB(s, kDumpMax)); }

void u16_charDump(const QOR_UTF16 *units, std::size_t count) {
    for (std::size_t at = 0; at < count; at += kUnitsPerLine) {
        char line[5 * kUnitsPerLine + kUnitsPerLine + 5];
        std::size_t n = 0;
        for (std::size_t i = 0; i < kUnitsPerLine; ++i, n += 5) {
            if (at + i < count)
                snprintf_sRFB(line + n, sizeof line - n, " %04x", static_cast<unsigned>(units[at + i]));
            else
                std::memcpy(line + n, "     ", 5);
        }
        std::memcpy(line + n, "  |", 3);
        n += 3;
        for (std::size_t i = 0; i < kUnitsPerLine; ++i) {
            const unsigned u = at + i < count ? units[at + i] : ' ';
            line[n++] = at + i >= count ? ' ' : u >= 0x20 && u <= 0x7F ? static_cast<char>(u) : '.';
        }
        line[n++] = '|';
        line[n] = '\0';
        u16_trace_func(line, n);
    }
}

void u16_rawAndCharDump(const U16DecodeError *error, const QOR_UTF16 *start, const QOR_UTF16 *end) {
    // Clamped before the cast, because a negative count would become a huge size; 4 is the size of
    // error->bytes.
    u16_rawDump(error->bytes, static_cast<std::size_t>(std::clamp(error->count, 0, 4)));
    Emit("Characters previously read:");
    if (start == nullptr || end == nullptr)
        return;
    const std::size_t read = static_cast<std::size_t>(end - start);
    const std::size_t shown = std::min(read, kDumpMax);
    // The last 80 units, those just before the failure: of 100 read, units 20 to 99.
    u16_charDump(end - shown, shown);
}

void u16_rawFileDumpOpt(std::FILE *stream) {
    const char *flag = std::getenv("NLSUI_FILE_TRACE");
    if (flag == nullptr || *flag == '\0' || std::strcmp(flag, "0") == 0)
        return;
    unsigned char bytes[kDumpMax];
    // Dumps as many bytes as fread returned, which may be fewer than 80 near the end: 30 bytes
    // give two lines.
    u16_rawDump(bytes, std::fread(bytes, 1, sizeof bytes, stream));
}

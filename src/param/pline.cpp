// Reading one line of a profile file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ending/ending.h"
#include "param/qorparam_internal.h"

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool skipped(const char *name) {
    for (const char *const *s = g_param.skip_names; s && *s; ++s)
        if (std::strcmp(*s, name) == 0)
            return true;
    return false;
}

// A byte-order mark ends the first `length` bytes of the line.
bool ends_in_mark(const char *line, std::size_t length) {
    return length >= 3 && std::memcmp(line + length - 3, "\xEF\xBB\xBF", 3) == 0;
}

// Bytes of one line read between two looks at the ending.
constexpr std::size_t ENDING_LOOK_BYTES = 1 << 16;
// A line keeps PARAM_LINE_MAX - 1 bytes; two more are held while reading so
// that a byte-order mark that begins among the kept bytes still vanishes.
constexpr std::size_t HELD_MAX = PARAM_LINE_MAX + 1;

// Reads up to a line feed into the buffer: carriage returns dropped,
// byte-order marks removed as their third byte arrives, the first
// PARAM_LINE_MAX - 1 bytes kept and the rest of a longer line read and
// discarded; *raw receives the number of bytes before the line feed and
// *kept the number kept.
// False at the end of the file with nothing read, and when the program is
// ending, which is looked at before the line and between pieces of it: a
// huge line or a long run of comment lines ends with the program.
bool read_line(FILE *f, char *line, bool *eof, std::size_t *raw, std::size_t *kept) {
    std::memset(line, 0, PARAM_LINE_MAX);
    *eof = true;
    *raw = *kept = 0;
    if (QorEndingSignal() != 0)
        return false;
    char held[HELD_MAX];
    std::size_t length = 0, read = 0;
    bool any = false;
    flockfile(f);
    for (int c; (c = getc_unlocked(f)) != EOF;) {
        any = true;
        if (c == '\n') {
            *eof = false;
            break;
        }
        if (++read % ENDING_LOOK_BYTES == 0 && QorEndingSignal() != 0) {
            any = false;
            break;
        }
        if (c == '\r' || length == HELD_MAX)
            continue;
        held[length++] = static_cast<char>(c);
        if (ends_in_mark(held, length))
            length -= 3;
    }
    funlockfile(f);
    *kept = std::min(length, PARAM_LINE_MAX - 1);
    std::memcpy(line, held, *kept);
    *raw = read;
    return any;
}

// The name token of a parameter line: false for a comment, a line without
// "=" or an empty name.  Blanks, tabs and "=" before the name are skipped.
bool name_token(const char *line, const char **name, std::size_t *length) {
    if (line[0] == '#' || !std::strchr(line, '='))
        return false;
    const char *n = line;
    while (*n == ' ' || *n == '\t' || *n == '=')
        ++n;
    *name = n;
    *length = std::strcspn(n, " \t=");
    return *length > 0;
}

// Splits a parameter line into its name token and its trimmed value, the
// text after the first "=" (for "=x" both are "x").
bool split_line(char *line, char *name, char **value) {
    const char *n;
    std::size_t len;
    if (!name_token(line, &n, &len))
        return false;
    std::memcpy(name, n, len);
    name[len] = 0;
    char *v = std::strchr(line, '=') + 1;
    while (is_blank(*v))
        ++v;
    char *end = v + std::strlen(v);
    while (end > v && is_blank(end[-1]))
        --end;
    *end = 0;
    *value = v;
    return true;
}

struct CollectBuffer {
    char *text;
    std::size_t size;
};

// Appends the line and a line feed when they fit, else drops the line.
void collect_line(void *ctx, const char *line) {
    auto *b = static_cast<CollectBuffer *>(ctx);
    std::size_t have = std::strlen(b->text), len = std::strlen(line);
    if (have + len < b->size - 1) {
        std::memcpy(b->text + have, line, len);
        b->text[have + len] = '\n';
        b->text[have + len + 1] = 0;
    }
}

// "50%" of the machine's memory (in MB) or cores.
bool percentage_share(const char *name, const char *value, char *out) {
    if (!std::strchr(value, '%'))
        return false;
    int p = static_cast<int>(std::strtol(value, nullptr, 10));
    if (std::strcmp(name, "PHYS_MEMSIZE") == 0) {
        // Truncating before or after the division by 1 MiB gives the same
        // integer; after it, any percentage stays within a long.
        double mb = std::trunc(p * static_cast<double>(g_param.hardware_physmemsize) / 100.0 / 1048576.0);
        std::snprintf(out, PARAM_LINE_MAX, "%ld", static_cast<long>(mb));
        return true;
    }
    if (std::strcmp(name, "CPU_CORES") == 0) {
        // A share beyond the range of int is written whole, never wrapped.
        std::snprintf(out, PARAM_LINE_MAX, "%ld",
                      static_cast<long>(p * static_cast<double>(g_param.hardware_cpucores) / 100.0));
        return true;
    }
    return false;
}
} // namespace

int read_parameter_line(FILE *f, char *name, char *value, const LineReaderOptions &options) {
    char line[PARAM_LINE_MAX];
    char n[PARAM_LINE_MAX];
    bool eof = false;
    std::size_t raw = 0, kept = 0;
    while (read_line(f, line, &eof, &raw, &kept)) {
        char *v;
        if (!split_line(line, n, &v)) {
            // An unterminated last line is delivered too: a writer that
            // carries lines over must not lose it.
            if (options.sink)
                options.sink(options.ctx, line);
            if (eof)
                return 0;
            continue;
        }
        if (options.skip && skipped(n))
            continue;
        std::snprintf(name, PARAM_LINE_MAX, "%s", n);
        if (options.shares && percentage_share(n, v, value))
            return 1;
        std::snprintf(value, PARAM_LINE_MAX, "%s", v);
        return 1;
    }
    return 0;
}

bool read_profile_line(FILE *f, ProfileLine *line) {
    bool eof = true;
    std::size_t kept = 0;
    const bool any = read_line(f, line->head, &eof, &line->length, &kept);
    line->whole = kept == line->length;
    line->ended = !eof;
    return any;
}

bool profile_line_name(const ProfileLine &line, std::string &name) {
    const char *n;
    std::size_t len;
    if (!name_token(line.head, &n, &len))
        return false;
    name.assign(n, len);
    return true;
}

int ReadParameterLine(FILE *f, char *name, char *value, char *collect, std::size_t size) {
    CollectBuffer buffer{collect, size};
    LineReaderOptions options{collect && size > 1 ? collect_line : nullptr, &buffer, !collect, true};
    return read_parameter_line(f, name, value, options);
}

// Reading one line of a profile file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "param/qorparam_internal.h"

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool skipped(const char *name) {
    for (const char *const *s = g_param.skip_names; s && *s; ++s)
        if (std::strcmp(*s, name) == 0)
            return true;
    return false;
}

// Reads up to a line feed; false at the end of the file with nothing read.
// Carriage returns and byte-order marks vanish wherever they occur; bytes
// beyond the buffer are read and dropped.
bool read_line(FILE *f, char *line, bool *eof) {
    std::memset(line, 0, PARAM_LINE_MAX);
    std::size_t n = 0;
    bool any = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (c == '\r' || n >= PARAM_LINE_MAX - 1)
            continue;
        line[n++] = static_cast<char>(c);
        if (n >= 3 && std::memcmp(line + n - 3, "\xEF\xBB\xBF", 3) == 0) {
            n -= 3;
            std::memset(line + n, 0, 3);
        }
    }
    *eof = true;
    return any;
}

// Splits a parameter line into its name token and its trimmed value, the
// text after the first "=" (for "=x" both are "x").
bool split_line(char *line, char *name, char **value) {
    if (line[0] == '#')
        return false;
    char *eq = std::strchr(line, '=');
    if (!eq)
        return false;
    const char *n = line;
    while (*n == ' ' || *n == '\t' || *n == '=')
        ++n;
    std::size_t len = std::strcspn(n, " \t=");
    if (len == 0)
        return false;
    std::memcpy(name, n, len);
    name[len] = 0;
    char *v = eq + 1;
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
    while (read_line(f, line, &eof)) {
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

int ReadParameterLine(FILE *f, char *name, char *value, char *collect, std::size_t size) {
    CollectBuffer buffer{collect, size};
    LineReaderOptions options{collect && size > 1 ? collect_line : nullptr, &buffer, !collect, true};
    return read_parameter_line(f, name, value, options);
}

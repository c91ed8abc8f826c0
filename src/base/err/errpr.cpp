// errpr.cpp - the box text of the error-information record.
#include <cstdio>
#include <cstring>

#include "base/err/err_internal.h"
#include "base/err/errpr.h"

namespace {

// Builds the box text of the error record by appending to one bounded, NUL-terminated buffer.
// ErrPrL fetches the fields and passes them to ErrITrace, which splits a value at its newlines and
// lets a FieldWriter wrap the pieces. Append finds the end of the text anew on each call, so the
// buffer must hold a valid string before the first one.
void Append(char *output, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void Append(char *output, size_t size, const char *format, ...) {
    size_t used = strnlen(output, size);
    if (used + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    // Output that does not fit is cut: with 680 of 683 bytes used, two more characters and the NUL
    // go in, and later calls return early.
    std::vsnprintf(output + used, size - used, format, args);
    va_end(args);
}

// Where a piece of a long line ends: at column 62 when a blank stands
// there, else at the last blank before it, else at 62.
size_t BreakAt(const char *line) {
    // The caller passes only lines longer than 62, so index 62 is still inside the line.
    if (line[ERR_WRAP_COLUMNS] == ' ')
        return ERR_WRAP_COLUMNS;
    // The search stops before index 0, since a cut there would give an empty piece.
    for (size_t i = ERR_WRAP_COLUMNS - 1; i > 0; --i)
        if (line[i] == ' ')
            return i;
    return ERR_WRAP_COLUMNS;
}

// Writes the lines of one field; after the first line a prefix that
// begins with a newline loses it, so that only the field starts a new line.
class FieldWriter {
  public:
    FieldWriter(const char *prefix, char *output, size_t size) : prefix_(prefix), output_(output), size_(size) {}

    void Line(const char *label, const char *text, size_t length) {
        Append(output_, size_, "%s%-12.12s%.*s\n", prefix_, label, static_cast<int>(length), text);
        // A prefix without a leading newline, such as the trace's "*  ", stays on every line.
        if (prefix_[0] == '\n')
            ++prefix_;
    }

    // One line of the value, wrapped at ERR_WRAP_COLUMNS.
    void Wrapped(const char *label, const char *line, size_t length) {
        bool wrote = false;
        // A run of 130 characters without blanks gives pieces of 62, 62 and 6. With 63 characters
        // and a blank at index 62, the blank is skipped, nothing is left and no second line is
        // written.
        while (length > ERR_WRAP_COLUMNS) {
            size_t cut = BreakAt(line);
            Line(label, line, cut);
            wrote = true;
            if (line[cut] == ' ')
                ++cut; // one blank at the break is skipped
            line += cut;
            length -= cut;
            label = "";
        }
        // An empty line inside a value has written nothing yet, so it still gets its own line.
        if (!wrote || length > 0)
            Line(label, line, length);
    }

  private:
    const char *prefix_;
    char *output_;
    size_t size_;
};

void DropTrailingNewline(char *text) {
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        text[n - 1] = '\0';
}

} // namespace

int ErrITrace(const char *prefix, const char *label, const char *value, char *output, size_t size) {
    FieldWriter writer(prefix, output, size);
    const char *lineLabel = label;
    // A newline at the very end of the value adds no empty line, because the loop stops at the NUL
    // behind it.
    for (const char *line = value; *line != '\0';) {
        const char *newline = std::strchr(line, '\n');
        size_t length = newline != nullptr ? static_cast<size_t>(newline - line) : std::strlen(line);
        writer.Wrapped(lineLabel, line, length);
        lineLabel = "";
        if (newline == nullptr)
            break;
        line = newline + 1;
    }
    return 0;
}

const char *ErrPrL(int language) {
    if (ErrIAlloc() != ERR_OK)
        return "";
    const char *location, *error, *time, *release, *component, *version, *rc, *module, *line, *detail, *syscall,
        *errnum, *errnoText, *counter;
    char *text = ErrITextArea();
    text[0] = '\0';
    // Only a missing record ends here; for a damaged one the fields are empty and the box shrinks
    // to its TIME label.
    if (ErrGetL(language, &component, &version, &module, &line, &error, &rc, &detail, &syscall, &errnum, &location,
                &time, &release, &errnoText, &counter) == ERR_NO_INFO)
        return text;
    auto field = [text](const char *label, const char *value) {
        if (*value == '\0')
            return;
        // Each field ends with a newline and the next begins with one, so one is dropped to avoid
        // a blank line between them.
        DropTrailingNewline(text);
        ErrITrace("\n", label, value, text, ERR_TEXT_AREA);
    };
    field("LOCATION", location);
    field("ERROR", error);
    DropTrailingNewline(text);
    Append(text, ERR_TEXT_AREA, "\n%-12.12s%s", "TIME", time);
    const struct {
        const char *label;
        const char *value;
    } middle[] = {
        {"RELEASE", release}, {"COMPONENT", component},
        {"VERSION", version}, {"RC", rc},
        {"MODULE", module},   {"LINE", line},
        {"DETAIL", detail},   {"SYSTEM CALL", syscall},
        {"ERRNO", errnum},    {"ERRNO TEXT", errnoText},
    };
    for (const auto &m : middle)
        field(m.label, m.value);
    DropTrailingNewline(text);
    if (*counter != '\0')
        Append(text, ERR_TEXT_AREA, "\n%-12.12s%s", "COUNTER", counter);
    Append(text, ERR_TEXT_AREA, "\n");
    return text;
}

const char *ErrPr() { return ErrPrL(0); }

// errset.cpp - recording a failure: the text and detail formats formatted
// with one argument list, message numbers split off, and the argument values
// kept for the message-number fields.
#include <cstdio>
#include <cstring>

#include "base/err/err_internal.h"

namespace {

// The message-number length of this system; no operation changes it.
constexpr size_t kMsgNoLength = 0;
// A conversion runs up to the first of these letters. Length letters such as l and h are absent,
// so "%ld" is read through to its d.
constexpr const char *kConversionEnds = "douxXeEfgnis";
// Stands between two argument values, so "%s in %d" is filtered to "%s;;;;%d".
constexpr const char *kVargSeparator = ";;;;";

// Formats "text::::detail" with the arguments and splits the result at the
// first "::::".
void FormatPair(const char *first, const char *second, size_t joinSize, size_t resultMax, va_list args, char *before,
                char *after) {
    // One format call serves both parts because they share one argument list: the second part goes
    // on with the arguments the first one left. joinSize counts the terminator and resultMax does
    // not, hence the + 1 below.
    char joined[ERR_JOIN_BUF + 1];
    std::snprintf(joined, joinSize, "%s%s%s", first, ERR_SPLIT, second);
    char result[ERR_JOIN_BUF];
    std::vsnprintf(result, resultMax + 1, joined, args);
    char *split = std::strstr(result, ERR_SPLIT);
    // The separator is missing when truncation cut it off. What remains then belongs to the first
    // part, and the second is empty.
    if (split == nullptr) {
        std::snprintf(before, ERR_JOIN_BUF, "%s", result);
        after[0] = '\0';
        return;
    }
    *split = '\0';
    std::snprintf(before, ERR_JOIN_BUF, "%s", result);
    std::snprintf(after, ERR_JOIN_BUF, "%s", split + std::strlen(ERR_SPLIT));
}

// A format taken apart; format points into the caller's string behind the number, so that string
// must outlive this object.
struct Split {
    char msgNo[ERR_MSGNO_MAX + 1];
    bool found;
    const char *format;
};

Split SplitOff(const char *format) {
    Split s;
    s.format = ErrISplitMsgNo(format, s.msgNo, &s.found);
    return s;
}

// The common body of ErrSet and ErrSetSys.
ERR_RC Record(const char *component, int version, const char *module, int line, int logFlag, const char *text, int rc,
              const char *detail, const char *systemCall, int errnum, bool alwaysVargs, size_t joinSize,
              size_t resultMax, va_list args) {
    // The numbers come off before filtering and formatting, so neither result contains them.
    Split t = SplitOff(text);
    Split d = SplitOff(detail);
    char filteredText[ERR_FMT_BUF], filteredDetail[ERR_FMT_BUF];
    ErrFmtFilter(filteredText, sizeof filteredText, t.format);
    ErrFmtFilter(filteredDetail, sizeof filteredDetail, d.format);
    char textVargs[ERR_JOIN_BUF], detailVargs[ERR_JOIN_BUF];
    va_list copy;
    // The list is read twice from its first argument, once for the values and once for the full
    // texts. The filtered formats keep the conversions in their order, so both passes fetch the
    // same arguments.
    va_copy(copy, args);
    // For the text "open %s", the detail "rc %d" and the arguments "f" and 5, the filtered pair is
    // "%s::::%d" and yields "f" and "5"; the second call yields "open f" and "rc 5".
    FormatPair(filteredText, filteredDetail, joinSize, resultMax, copy, textVargs, detailVargs);
    va_end(copy);
    char errorText[ERR_JOIN_BUF], detailText[ERR_JOIN_BUF];
    FormatPair(t.format, d.format, joinSize, resultMax, args, errorText, detailText);
    // Argument values go with a message number only (or always for a
    // failed system call).
    bool textHasNo = t.found && t.msgNo[0] != '\0';
    bool detailHasNo = d.found && d.msgNo[0] != '\0';
    return ErrISetSys(component, version, module, line, logFlag, errorText, rc, detailText, systemCall, errnum, t.msgNo,
                      alwaysVargs || textHasNo ? textVargs : "", d.msgNo,
                      alwaysVargs || detailHasNo ? detailVargs : "");
}

} // namespace

// Returns a pointer into format, behind the parentheses if a number was found, else format itself.
// msgNo is a terminated string in either case. With the length 0 set above, "()text" gives found,
// an empty number and "text", while "(12) x" comes back whole.
const char *ErrISplitMsgNo(const char *format, char msgNo[ERR_MSGNO_MAX + 1], bool *found) {
    msgNo[0] = '\0';
    *found = false;
    // The order of the tests matters: strnlen confirms that enough characters follow the
    // parenthesis before the closing one is looked up behind them, so a short format is not read
    // past its end.
    if (format[0] != '(' || strnlen(format + 1, kMsgNoLength) < kMsgNoLength || format[1 + kMsgNoLength] != ')')
        return format;
    size_t n = kMsgNoLength < ERR_MSGNO_MAX ? kMsgNoLength : ERR_MSGNO_MAX;
    std::memcpy(msgNo, format + 1, n);
    msgNo[n] = '\0';
    *found = true;
    return format + kMsgNoLength + 2;
}

// Reduces a format to its conversions: "open %-5s: %ld%%" becomes "%-5s;;;;%ld". Formatting the
// result with the original arguments gives just their values. size must be at least 1, because the
// terminator is written in every case.
void ErrFmtFilter(char *destination, size_t size, const char *format) {
    size_t out = 0;
    // Characters that no longer fit are dropped, and one byte stays reserved for the terminator.
    auto put = [&](char c) {
        if (out + 1 < size)
            destination[out++] = c;
    };
    bool first = true;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        // "%%" takes no argument. Both characters are skipped, or the second would be taken for
        // the start of a conversion.
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (!first)
            for (const char *s = kVargSeparator; *s != '\0'; ++s)
                put(*s);
        first = false;
        put(*p++);
        // Flags, width, precision and length letters run on to the
        // conversion letter.
        while (*p != '\0' && std::strchr(kConversionEnds, *p) == nullptr)
            put(*p++);
        // The format ended inside a conversion. Leaving here keeps the loop's own step from moving
        // p past the terminator.
        if (*p == '\0')
            break;
        put(*p);
    }
    destination[out] = '\0';
}

ERR_RC ErrSet(const char *component, int version, const char *module, int line, const char *textFormat, int rc,
              const char *detailFormat, ...) {
    char text[ERR_FMT_BUF], detail[ERR_FMT_BUF];
    // Null formats become empty strings, and longer ones are cut to the buffer. Copying through
    // "%s" leaves their conversions uninterpreted until Record formats them.
    std::snprintf(text, sizeof text, "%s", textFormat != nullptr ? textFormat : "");
    std::snprintf(detail, sizeof detail, "%s", detailFormat != nullptr ? detailFormat : "");
    va_list args;
    va_start(args, detailFormat);
    ERR_RC result = Record(component, version, module, line, 0, text, rc, detail, nullptr, 0, false, ERR_JOIN_BUF,
                           ERR_JOIN_BUF - 1, args);
    va_end(args);
    return result;
}

// Unlike ErrSet, this keeps the argument values even without a message number, and it bounds the
// formatted text and detail together, separator included, to ERR_FMT_BUF - 1 characters.
ERR_RC ErrSetSys(const char *component, int version, const char *module, int line, int logFlag, const char *textFormat,
                 int rc, const char *detailFormat, const char *systemCall, int errnum, ...) {
    va_list args;
    va_start(args, errnum);
    ERR_RC result = Record(component, version, module, line, logFlag, textFormat != nullptr ? textFormat : "", rc,
                           detailFormat != nullptr ? detailFormat : "", systemCall, errnum, true, ERR_FMT_BUF + 1,
                           ERR_FMT_BUF - 1, args);
    va_end(args);
    return result;
}

// Value checks against the metadata: one value against a restriction, a
// sub-parameter list against its row, and the special checks of rows.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "param/qorparam_check.h"
#include "param/qorparam_internal.h"
#include "text/rcase.h"

namespace {
// Checks parameter values given as text against the metadata of their row. qorgcheckparam hands
// the value of a row without sub-parameters straight to qorgcheckvalue; for a row with them it
// splits a copy of the list, sends the value of each item through that same function, and then
// looks for missing or repeated names. The three special checks apply rules for times, sizes and
// memory instead. Results leave through pass or fail, which return 1 or 0 and fill the optional
// message and number; a message is a heap copy the caller has to free.
constexpr const char *INTEGER_RE = "[ \t]*[-+]?[0-9]+[ \t]*";
// Counts the terminating zero. The buffer in fail is 256 bytes larger, so the longest name list
// still fits together with the sentence around it.
constexpr std::size_t NAME_LIST_MAX = 1024;

struct ErrorCode {
    int number;
    const char *text;
};
// Indexed directly by code, not searched, so the entry for number n has to stay at position n.
// Each text serves as a printf format with one string argument: it may hold one %s at most, and a
// literal percent sign would have to be doubled.
const ErrorCode error_codes[] = {
    {0, ""},
    {1, "Internal error"},
    {2, "Invalid sub parameter syntax"},
    {3, "Unknown sub parameter name: %s"},
    {4, "Missing mandatory sub parameter name(s): %s"},
    {5, "Multiple usage of same sub parameter name(s): %s"},
    {6, "Parameter value not matching with regular expression '%s'"},
    {7, "Invalid integer value"},
    {8, "Invalid floating point value"},
    {9, "Internal error, invalid parameter range defined in parameter meta data"},
    {10, "Parameter value out of range (%s)"},
    {11, "Internal error, invalid value enumeration defined in parameter meta data"},
    {12, "Invalid enumeration value (valid values: %s)"},
    {13, "Invalid boolean value"},
    {14, "Internal error, invalid parameter type defined in parameter meta data"},
    {15, "Invalid time value"},
    {16, "Invalid time unit"},
    {17, "Invalid size value"},
    {18, "Invalid size unit"},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Fails a check: the message of number (its %s filled with arg), with the
// sub-parameter prefix when sub is given.  Returns 0.
int fail(char **message, long *number, int code, const char *arg = "", const char *sub = nullptr) {
    if (number)
        *number = code;
    if (message) {
        char text[NAME_LIST_MAX + 256];
        int at = sub ? std::snprintf(text, sizeof text, "Sub parameter \"%s\": ", sub) : 0;
        // snprintf returns the length the prefix would have needed. A prefix that does not fit is
        // given up and the message overwrites it; otherwise the remaining size computed below
        // would wrap around.
        if (at < 0 || static_cast<std::size_t>(at) >= sizeof text)
            at = 0;
        // The argument is passed even for texts without %s, where printf ignores it.
        std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), error_codes[code].text, arg ? arg : "");
        *message = strdup(text);
    }
    return 0;
}

int pass(char **message, long *number) {
    // Overwrites the pointer without freeing it. That works in check_items, where pass runs once
    // per valid item, because the first failure ends the loop and its message stays in place.
    if (message)
        *message = nullptr;
    if (number)
        *number = 0;
    return 1;
}

// A whole decimal integer that fits a long.
bool long_of(const char *text, long *out) {
    // The pattern comes first because strtol alone would read "12abc" as 12 and an empty text as
    // 0.
    if (!qorg_regex_match(INTEGER_RE, text))
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good value.
    errno = 0;
    *out = std::strtol(text, nullptr, 10);
    return errno != ERANGE;
}

// Compares whole words of a list separated by spaces: in "on off" the value "of" is not found,
// since its length 2 differs from 3. An empty value matches nothing.
bool words_contain(const char *words, const char *value) {
    std::size_t len = std::strlen(value);
    for (const char *p = words; *p;) {
        p += std::strspn(p, " ");
        std::size_t n = std::strcspn(p, " ");
        if (n > 0 && n == len && std::strncmp(p, value, n) == 0)
            return true;
        p += n;
    }
    return false;
}

// Both limits are inclusive: with the range "1 10" the value 10 passes and 11 fails with number
// 10. The value is read before the range, so a malformed value is reported even when the range is
// malformed too. A null restriction counts as an empty range and ends in number 9.
int check_range(const PARAMETER_RESTRICTION *r, const char *value, char **message, long *number, const char *sub) {
    const char *range = r->restriction ? r->restriction : "";
    if (r->type == 203) {
        long v = 0, lo = 0, hi = 0;
        if (!long_of(value, &v))
            return fail(message, number, 7, "", sub);
        if (std::sscanf(range, "%ld %ld", &lo, &hi) != 2)
            return fail(message, number, 9, "", sub);
        return v >= lo && v <= hi ? pass(message, number) : fail(message, number, 10, range, sub);
    }
    double v = 0, lo = 0, hi = 0;
    int rc = double_of(value, &v, true);
    // A negative result means that double_of got no memory, which is reported as an internal error
    // and not as a bad value.
    if (rc != 1)
        return fail(message, number, rc < 0 ? 1 : 8, "", sub);
    char lows[64] = "", highs[64] = "";
    // The limits are read as words and then go through double_of, so their "." is treated like the
    // one in the value whatever the locale. The width 63 leaves room for the terminating zero.
    if (std::sscanf(range, "%63s %63s", lows, highs) != 2 || double_of(lows, &lo, true) != 1 ||
        double_of(highs, &hi, true) != 1)
        return fail(message, number, 9, "", sub);
    return v >= lo && v <= hi ? pass(message, number) : fail(message, number, 10, range, sub);
}

// Uses the same map, ignoring case, as the boolean getters, so a name accepted here is one they
// can convert. The map ends at the entry with a null name.
bool is_bool_name(const char *value) {
    for (const QORPARAM_VAL_MAP *m = qor_bool_value_map; m->name; ++m)
        if (strcasecmpR(m->name, value) == 0)
            return true;
    return false;
}

// Appends name to a "," list of at most NAME_LIST_MAX - 1 characters.
void list_add(char *list, const char *name) {
    std::size_t have = std::strlen(list);
    // The length is below NAME_LIST_MAX on entry, so the remaining size is at least 1; a name that
    // does not fit is cut. Adding "B" to "A" gives "A,B".
    std::snprintf(list + have, NAME_LIST_MAX - have, "%s%s", have ? "," : "", name);
}

void give_name(char **out, const char *name) {
    // The name may point into the list copy that qorgcheckparam frees before returning, so the
    // caller gets a copy of its own to free.
    if (out)
        *out = strdup(name);
}

std::size_t sub_count(const QOR_SUB_PARAMETER *sub) {
    std::size_t n = 0;
    while (sub[n].name)
        ++n;
    return n;
}

// Checks every item SUB=value of the list in copy (modified) and counts the
// sub-parameters seen.  1 when every item is valid.
int check_items(const QOR_PROFILE_PARAMETER_TAG *row, char *copy, unsigned *seen, char **message, long *number,
                char **sub_name) {
    char *save = nullptr;
    // strtok_r treats a run of commas as one separator: "A=1,,B=2" has two items, and an empty
    // value has none, which leaves missing mandatory names to check_counts. A comma therefore
    // cannot be part of a value.
    for (char *item = strtok_r(copy, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        while (is_blank(*item))
            ++item;
        char *end = item + std::strcspn(item, " \t=");
        char *eq = end + std::strspn(end, " \t");
        // Only blanks may stand between name and "=", so "A B=1" stops at the B and fails with
        // number 2.
        if (*eq != '=')
            return fail(message, number, 2);
        *end = 0;
        // The name may end exactly at the "=", which has just been overwritten by its zero, so the
        // value is taken from the position behind it. The item " AB = 5 " gives the name "AB" and,
        // after trimming, the value "5".
        char *v = eq + 1;
        while (is_blank(*v))
            ++v;
        char *last = v + std::strlen(v);
        while (last > v && is_blank(last[-1]))
            *--last = 0;
        std::size_t k = 0;
        // Names are compared with their case. The position k found here is also the index into
        // seen.
        while (row->sub[k].name && std::strcmp(row->sub[k].name, item) != 0)
            ++k;
        if (!row->sub[k].name) {
            give_name(sub_name, item);
            return fail(message, number, 3, item);
        }
        // A repeated name is only counted here and its value still checked; check_counts refuses
        // it once the whole list has been read.
        ++seen[k];
        if (!qorgcheckvalue(&row->sub[k].restriction, v, message, number, item)) {
            give_name(sub_name, item);
            return 0;
        }
    }
    return 1;
}

// The sub-parameters missing (mandatory, seen 0 times) or repeated: number 4
// or 5 with their names, the first of them to sub_name.
int check_counts(const QOR_PROFILE_PARAMETER_TAG *row, const unsigned *seen, char **message, long *number,
                 char **sub_name) {
    // Missing names are looked for first and end the check: if A is mandatory and absent while B
    // is given twice, the result is number 4 with "A" alone.
    for (int code : {4, 5}) {
        char list[NAME_LIST_MAX] = "";
        const char *first = nullptr;
        for (std::size_t k = 0; row->sub[k].name; ++k) {
            bool hit = code == 4 ? row->sub[k].mandatory && seen[k] == 0 : seen[k] > 1;
            if (!hit)
                continue;
            list_add(list, row->sub[k].name);
            if (!first)
                first = row->sub[k].name;
        }
        if (first) {
            give_name(sub_name, first);
            return fail(message, number, code, list);
        }
    }
    return pass(message, number);
}

struct UnitFactor {
    const char *unit;
    long factor;
};

// The factor of a unit text, ignoring case; 0 for a unit not listed.
long unit_factor(const char *unit, std::initializer_list<UnitFactor> units) {
    // A value without a unit arrives as an empty text, which is why the callers list "" with
    // factor 1. The result 0 can stand for "not listed" only as long as no listed factor is 0.
    for (const UnitFactor &u : units)
        if (strcasecmp(unit, u.unit) == 0)
            return u.factor;
    return 0;
}

// The leading integer of text; false when it does not start with one.
bool leading_long(const char *text, long *out, const char **rest) {
    char *end = nullptr;
    errno = 0;
    *out = std::strtol(text, &end, 10);
    // An end pointer still at the start means that no digits were read. rest is set only on
    // success.
    if (end == text || errno == ERANGE)
        return false;
    *rest = end;
    return true;
}
} // namespace

const char *qorgunitstr(UNIT_TYPE unit) {
    static const char *const texts[] = {"Byte", "KB", "MB", "GB", "msec", "sec", "min", "hour", "day", "%"};
    // The unit numbers start at 101: 101 gives "Byte", 105 gives "msec" and 110 gives "%". The
    // order of the texts has to follow these numbers; a number outside them gives an empty text.
    return unit >= 101 && unit <= 110 ? texts[unit - 101] : "";
}

int qorgcheckvalue(const PARAMETER_RESTRICTION *r, const char *value, char **message, long *number, const char *sub) {
    if (!r || !value)
        return fail(message, number, 1, "", sub);
    const char *text = r->restriction ? r->restriction : "";
    long l = 0;
    double d = 0;
    switch (r->type) {
    case 200:
        // An empty pattern accepts any value. Otherwise the match must span the whole value:
        // "[0-9]+" accepts "12" and refuses "12a".
        return !*text || qorg_regex_match(text, value) ? pass(message, number) : fail(message, number, 6, text, sub);
    case 201:
        return long_of(value, &l) ? pass(message, number) : fail(message, number, 7, "", sub);
    case 202: {
        int rc = double_of(value, &d, true);
        return rc == 1 ? pass(message, number) : fail(message, number, rc < 0 ? 1 : 8, "", sub);
    }
    case 203:
    case 204:
        return check_range(r, value, message, number, sub);
    case 205:
        // A null list is reported as a metadata error, while an empty list refuses the value with
        // number 12.
        if (!r->restriction)
            return fail(message, number, 11, "", sub);
        return words_contain(text, value) ? pass(message, number) : fail(message, number, 12, text, sub);
    case 206:
        return is_bool_name(value) ? pass(message, number) : fail(message, number, 13, "", sub);
    default:
        return fail(message, number, 14, "", sub);
    }
}

int qorgcheckparam(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message, long *number,
                   char **sub_name) {
    // Cleared first, so that a failure without a name to report, such as a syntax error, leaves
    // null.
    if (sub_name)
        *sub_name = nullptr;
    if (!row || !value)
        return fail(message, number, 1);
    if (!row->sub)
        return qorgcheckvalue(&row->restriction, value, message, number, nullptr);
    // check_items writes zeros into the list while splitting it, so it works on a copy.
    char *copy = strdup(value);
    // The extra element keeps the size above zero for an empty row list, so a null result can only
    // mean lack of memory.
    auto *seen = static_cast<unsigned *>(std::calloc(sub_count(row->sub) + 1, sizeof(unsigned)));
    int valid = copy && seen ? check_items(row, copy, seen, message, number, sub_name) : fail(message, number, 1);
    // Counting runs only after valid items; otherwise its result would replace the message already
    // set.
    if (valid)
        valid = check_counts(row, seen, message, number, sub_name);
    std::free(copy);
    std::free(seen);
    return valid;
}

// Converts the time to seconds before comparing it with the range: "30M" becomes 30 * 60 = 1800. A
// null or empty value passes, and so does a well-formed one when the row has no range.
int qorgcheckparam_DpTimeValue(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message, long *number) {
    if (!value || !*value)
        return pass(message, number);
    long n = 0;
    const char *rest = nullptr;
    if (!leading_long(value, &n, &rest))
        return fail(message, number, 15);
    // Blanks may stand between number and unit, as in "30 M", but one after the unit makes it
    // unknown.
    while (is_blank(*rest))
        ++rest;
    long factor = unit_factor(rest, {{"", 1}, {"S", 1}, {"M", 60}, {"H", 3600}, {"D", 86400}});
    if (factor == 0)
        return fail(message, number, 16);
    const char *range = row ? row->restriction.restriction : nullptr;
    if (!range)
        return pass(message, number);
    long lo = 0, hi = 0, seconds = 0;
    if (std::sscanf(range, "%ld %ld", &lo, &hi) != 2)
        return fail(message, number, 9);
    // A time whose seconds overflow lies beyond every range.
    bool inside = !__builtin_mul_overflow(n, factor, &seconds) && seconds >= lo && seconds <= hi;
    return inside ? pass(message, number) : fail(message, number, 10, range);
}

int qorgcheckparam_rsauSizeValue(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message,
                                 long *number) {
    long n = 0;
    const char *rest = nullptr;
    // Unlike the time check, this one refuses a null or empty value.
    if (!value || !leading_long(value, &n, &rest))
        return fail(message, number, 17);
    long factor = unit_factor(rest, {{"", 1}, {"K", 1024}, {"M", 1048576}});
    if (factor == 0)
        return fail(message, number, 18);
    const char *name = row && row->name ? row->name : "";
    long bytes = 0;
    bool overflow = __builtin_mul_overflow(n, factor, &bytes);
    bool inside = true;
    // The limit for one file is INT_MAX bytes: "2047M" is 2146435072 and passes, "2048M" is
    // 2147483648 and fails. The daily limit has no upper end, so there a positive size passes even
    // if its byte count overflows. Rows with other names are checked for syntax only.
    if (std::strcmp(name, "rsau/max_diskspace/per_file") == 0)
        inside = !overflow && bytes >= 0 && bytes <= INT_MAX;
    else if (std::strcmp(name, "rsau/max_diskspace/per_day") == 0)
        inside = overflow ? n > 0 : bytes >= 0;
    // The range is used only as text for the message; the limits are those above.
    const char *range = row && row->restriction.restriction ? row->restriction.restriction : "";
    return inside ? pass(message, number) : fail(message, number, 10, range);
}

int qorgcheckparam_esSizeValue(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message, long *number) {
    long v = 0;
    if (!value || !long_of(value, &v))
        return fail(message, number, 7);
    const char *name = row && row->name ? row->name : "";
    if (std::strcmp(name, "em/initial_size_MB") != 0 && std::strcmp(name, "em/address_space_MB") != 0 &&
        std::strcmp(name, "em/max_size_MB") != 0)
        return pass(message, number);
    const char *mem = qorgparam("PHYS_MEMSIZE");
    // Without PHYS_MEMSIZE the limit is 0, and as the value must exceed 15, none passes. With 8192
    // the accepted values run from 16 to 8192.
    long limit = mem ? std::strtol(mem, nullptr, 10) : 0;
    return v > 15 && v <= limit ? pass(message, number) : fail(message, number, 17);
}

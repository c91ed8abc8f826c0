// Typed getters: one core text getter, and the name-map, boolean, double,
// int and long families over it; booleans and memory sizes from texts.
#include <regex.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "param/qorparam_internal.h"
#include "text/rcase.h"
#include "text/sbconv.h"

// Turns parameter texts into typed values. The getters call get_text with a mode: 3 reads the
// current value, 2 the DEFAULT.PFL level, 1 the early default, and -1 takes the name argument
// itself as the text. source_text fetches the text, sub_value cuts one item out of it, and
// get_map, get_double or get_integer convert it. These getters return 0, or -1 for no text, -2 for
// no such item, -3 for a refused value, -4 for bad arguments and -5 for lack of memory, and they
// write the result only on success.
const QORPARAM_VAL_MAP qor_bool_value_map[] = {
    {"0", 0}, {"1", 1}, {"off", 0}, {"on", 1}, {"no", 0}, {"yes", 1}, {"false", 0}, {"true", 1}, {nullptr, 0},
};

namespace {
// Needs no anchors, because qorg_regex_match accepts only a match of the whole text.
constexpr const char *INTEGER_RE = "[ \t]*[-+]?[0-9]+[ \t]*";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Line index of a text of lines (empty lines skipped), as a heap copy;
// -1 when there are fewer lines.
int nth_line(const char *text, int index, char **out) {
    int seen = 0;
    for (const char *p = text; *p;) {
        std::size_t len = std::strcspn(p, "\n");
        // The length is tested first, so an empty line does not advance seen: in "a", an empty
        // line and "b", index 1 gives "b".
        if (len > 0 && seen++ == index) {
            *out = strndup(p, len);
            return *out ? 0 : -5;
        }
        // Steps over the line feed only if there is one; at the end of the text it stays on the
        // zero and the loop ends.
        p += len + (p[len] ? 1 : 0);
    }
    return -1;
}

// The value of the item whose key begins with sub in a comma list
// "KEY = value, ...", trimmed, as a heap copy; -2 when there is none.
int sub_value(const char *text, const char *sub, char **out) {
    std::size_t sublen = std::strlen(sub);
    for (const char *item = text; item;) {
        const char *end = std::strchr(item, ',');
        const char *p = item;
        // The next item is fixed before this one is examined, so each continue below moves on.
        // After the last item it is null and the loop ends.
        item = end ? end + 1 : nullptr;
        if (!end)
            end = p + std::strlen(p);
        while (p < end && is_blank(*p))
            ++p;
        // Only the beginning of the key is compared, so "MAX" also finds "MAXSIZE = 5"; the first
        // fitting item wins. Case matters.
        if (static_cast<std::size_t>(end - p) < sublen || std::strncmp(p, sub, sublen) != 0)
            continue;
        p += sublen;
        // Skips the rest of a key longer than sub.
        while (p < end && !is_blank(*p) && *p != '=')
            ++p;
        while (p < end && is_blank(*p))
            ++p;
        // An item without "=" is passed over like one with another key, not reported as an error.
        if (p == end || *p != '=')
            continue;
        ++p;
        while (p < end && is_blank(*p))
            ++p;
        // Trims the end as well: in "A = 1, MAX = 20 " the key "MAX" gives "20". A key with
        // nothing behind its "=" gives an empty text and still counts as found.
        const char *last = end;
        while (last > p && is_blank(last[-1]))
            --last;
        *out = strndup(p, static_cast<std::size_t>(last - p));
        return *out ? 0 : -5;
    }
    return -2;
}

// The text the mode reads for name (or NAME_index); -1 when there is none.
int source_text(int mode, const char *name, int index, char **out) {
    // Nothing is looked up in this mode; an index selects one of the non-empty lines of the given
    // text.
    if (mode == -1) {
        if (index >= 0)
            return nth_line(name, index, out);
        *out = strdup(name);
        return *out ? 0 : -5;
    }
    char *indexed = nullptr;
    if (index >= 0) {
        // Sixteen more bytes cover the underscore, the ten digits of the largest int and the zero.
        // Name "X" with index 2 is looked up as "X_2".
        std::size_t len = std::strlen(name) + 16;
        indexed = static_cast<char *>(std::malloc(len));
        if (!indexed)
            return -5;
        std::snprintf(indexed, len, "%s_%d", name, index);
        name = indexed;
    }
    const char *text = nullptr;
    if (mode == 3) {
        text = qorgparam(name);
    } else if (mode == 2) {
        text = qorgdefparam(name);
    } else {
        name_value_tupel *t = qorfparam(name);
        text = t ? t->early_default : nullptr;
    }
    // name may point to this block, so it must not be used from here on.
    std::free(indexed);
    if (!text)
        return -1;
    *out = strdup(text);
    return *out ? 0 : -5;
}

bool allowed_text(const char *text, const char *const *allowed) {
    for (const char *const *a = allowed; *a; ++a)
        if (std::strcmp(*a, text) == 0)
            return true;
    return false;
}

// Whole decimal integer within [lo, hi] of the type; false when not.
bool integer_in(const char *text, long lo, long hi, long *out) {
    if (!qorg_regex_match(INTEGER_RE, text))
        return false;
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    // strtol reports overflow through errno, which is why it is cleared above; the limits are
    // inclusive.
    if (errno == ERANGE || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

template <class T> bool among(T v, int count, const T *allowed) {
    // A null list allows any number, while a list with count 0 allows none.
    if (!allowed)
        return true;
    for (int i = 0; i < count; ++i)
        if (allowed[i] == v)
            return true;
    return false;
}

int get_map(int mode, const char *name, int *out, const QORPARAM_VAL_MAP *map, int index, const char *sub,
            unsigned char nocase) {
    char *text = nullptr;
    // A null out is passed on as a null text pointer, so that get_text answers it with -4. The
    // same holds in get_double and get_integer.
    int rc = get_text(mode, name, out ? &text : nullptr, nullptr, index, sub);
    if (rc != 0)
        return rc;
    rc = -3;
    // A null map has no names and ends in -3. With repeated names the first entry decides.
    for (const QORPARAM_VAL_MAP *m = map; m && m->name; ++m) {
        if (nocase ? strcasecmpR(m->name, text) == 0 : std::strcmp(m->name, text) == 0) {
            *out = m->value;
            rc = 0;
            break;
        }
    }
    std::free(text);
    return rc;
}

int get_bool(int mode, const char *name, unsigned char *out, int index, const char *sub) {
    // Has to be tested here, because get_map receives the address of the local v and would not
    // notice a null out.
    if (!out)
        return -4;
    int v = 0;
    int rc = get_map(mode, name, &v, qor_bool_value_map, index, sub, 1);
    if (rc == 0)
        *out = static_cast<unsigned char>(v);
    return rc;
}

int get_double(int mode, const char *name, double *out, double min, double max, int index, const char *sub) {
    char *text = nullptr;
    int rc = get_text(mode, name, out ? &text : nullptr, nullptr, index, sub);
    if (rc != 0)
        return rc;
    double v = 0;
    // The limits are inclusive. A NaN fails both comparisons and is refused with -3.
    rc = double_of(text, &v, false) == 1 && v >= min && v <= max ? 0 : -3;
    if (rc == 0)
        *out = v;
    std::free(text);
    return rc;
}

template <class T>
int get_integer(int mode, const char *name, T *out, T min, T max, int count, const T *allowed, int index,
                const char *sub) {
    char *text = nullptr;
    int rc = get_text(mode, name, out ? &text : nullptr, nullptr, index, sub);
    if (rc != 0)
        return rc;
    long v = 0;
    // The limits are widened from T to long and tested first, so the cast back to T cannot lose
    // digits. The list is searched only for a value within the limits.
    rc = integer_in(text, min, max, &v) && among(static_cast<T>(v), count, allowed) ? 0 : -3;
    if (rc == 0)
        *out = static_cast<T>(v);
    std::free(text);
    return rc;
}

// The default: the DEFAULT.PFL level, and when that fails the early default.
template <class F> int with_fallback(F get) {
    // Any failure leads to the second attempt, not only a missing text: if an int getter finds
    // "abc" at the DEFAULT.PFL level and "5" as the early default, it delivers 5. When both fail,
    // the code of the second attempt is returned.
    int rc = get(2);
    return rc == 0 ? 0 : get(1);
}
} // namespace

int qorg_regex_match(const char *regex, const char *text) {
    if (!regex || !text)
        return 0;
    std::size_t rlen = std::strlen(regex) + 1, tlen = std::strlen(text) + 1;
    char *re = static_cast<char *>(std::malloc(rlen));
    char *tx = static_cast<char *>(std::malloc(tlen));
    int match = 0;
    regex_t compiled;
    // The steps run in order and stop at the first failure, so regfree below is reached only for a
    // compiled pattern. A pattern that does not compile counts as no match.
    if (re && tx && UcsToA7sCheck(re, regex) == 0 && UcsToA7sCheck(tx, text) == 0 &&
        regcomp(&compiled, re, REG_EXTENDED) == 0) {
        regmatch_t m;
        // regexec reports the longest of the leftmost matches, so if that one does not span the
        // text, none does. For "[0-9]+" and "12a" it covers 0 to 2 of 3 characters, and the result
        // is 0.
        match = regexec(&compiled, tx, 1, &m, 0) == 0 && m.rm_so == 0 && static_cast<std::size_t>(m.rm_eo) == tlen - 1;
        regfree(&compiled);
    }
    std::free(re);
    std::free(tx);
    return match;
}

// Returns 1 when a number was read, 0 when not and -1 without memory. every_point decides whether
// each "." is converted or only the first.
int double_of(const char *text, double *out, bool every_point) {
    // Profiles write "." whatever the locale; it becomes the locale's decimal
    // point so that the conversion reads it.
    const char *point = std::localeconv()->decimal_point;
    std::size_t plen = std::strlen(point);
    // Sized for a text made up of points alone, each growing to the full length of the locale's
    // point.
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) * (plen > 1 ? plen : 1) + 1));
    if (!copy)
        return -1;
    char *o = copy;
    bool replaced = false;
    for (const char *p = text; *p; ++p) {
        // With every_point false and a decimal comma, "1.2.3" becomes "1,2.3".
        if (*p != '.' || (replaced && !every_point)) {
            *o++ = *p;
            continue;
        }
        std::memcpy(o, point, plen);
        o += plen;
        replaced = true;
    }
    *o = 0;
    int ok = std::sscanf(copy, "%lf", out) == 1 ? 1 : 0;
    std::free(copy);
    return ok;
}

int get_text(int mode, const char *name, char **out, const char *const *allowed, int index, const char *sub) {
    if (!name || !out || (mode != 3 && mode != 2 && mode != 1 && mode != -1))
        return -4;
    char *text = nullptr;
    // Any negative index means "no index".
    int rc = source_text(mode, name, index < 0 ? -1 : index, &text);
    if (rc != 0)
        return rc;
    if (sub) {
        char *item = nullptr;
        rc = sub_value(text, sub, &item);
        // The full text is no longer needed whether or not the item was found; on success the item
        // takes its place.
        std::free(text);
        if (rc != 0)
            return rc;
        text = item;
    }
    // The list is applied to the item when sub is given, not to the whole text. It ends with a
    // null pointer and is compared with case.
    if (allowed && !allowed_text(text, allowed)) {
        std::free(text);
        return -3;
    }
    *out = text;
    return 0;
}

// On success the caller owns the text in out and has to free it, also in the two variants below.
int qorgparam(const char *name, char **out, const char *const *allowed, int index, const char *sub) {
    return get_text(3, name, out, allowed, index, sub);
}
int qorgdefparam(const char *name, char **out, const char *const *allowed, int index, const char *sub) {
    return with_fallback([&](int mode) { return get_text(mode, name, out, allowed, index, sub); });
}
// name is the value text itself: with "A=1,B=2" and sub "B" the result is "2".
int qorgvalparam(const char *name, char **out, const char *const *allowed, int index, const char *sub) {
    return get_text(-1, name, out, allowed, index, sub);
}

// The number comes from the caller's map, which must end with a null name; nocase other than 0
// ignores case.
int qorgparam(const char *name, int *out, const QORPARAM_VAL_MAP *map, int index, const char *sub,
              unsigned char nocase) {
    return get_map(3, name, out, map, index, sub, nocase);
}
int qorgdefparam(const char *name, int *out, const QORPARAM_VAL_MAP *map, int index, const char *sub,
                 unsigned char nocase) {
    return with_fallback([&](int mode) { return get_map(mode, name, out, map, index, sub, nocase); });
}
int qorgvalparam(const char *name, int *out, const QORPARAM_VAL_MAP *map, int index, const char *sub,
                 unsigned char nocase) {
    return get_map(-1, name, out, map, index, sub, nocase);
}

// Writes 0 or 1, from the names in qor_bool_value_map in any case.
int qorgparam(const char *name, unsigned char *out, int index, const char *sub) {
    return get_bool(3, name, out, index, sub);
}
int qorgdefparam(const char *name, unsigned char *out, int index, const char *sub) {
    return with_fallback([&](int mode) { return get_bool(mode, name, out, index, sub); });
}
int qorgvalparam(const char *name, unsigned char *out, int index, const char *sub) {
    return get_bool(-1, name, out, index, sub);
}

int qorgparam(const char *name, double *out, double min, double max, int index, const char *sub) {
    return get_double(3, name, out, min, max, index, sub);
}
// The limits apply to both levels, so a DEFAULT.PFL value outside them gives way to the early
// default.
int qorgdefparam(const char *name, double *out, double min, double max, int index, const char *sub) {
    return with_fallback([&](int mode) { return get_double(mode, name, out, min, max, index, sub); });
}
int qorgvalparam(const char *name, double *out, double min, double max, int index, const char *sub) {
    return get_double(-1, name, out, min, max, index, sub);
}

// The number must lie within the limits and, if a list is given, also be one of its count entries.
// With 0 to 10 and the list 2, 4 the value "3" gives -3.
int qorgparam(const char *name, int *out, int min, int max, int count, const int *allowed, int index, const char *sub) {
    return get_integer(3, name, out, min, max, count, allowed, index, sub);
}
int qorgdefparam(const char *name, int *out, int min, int max, int count, const int *allowed, int index,
                 const char *sub) {
    return with_fallback([&](int mode) { return get_integer(mode, name, out, min, max, count, allowed, index, sub); });
}
int qorgvalparam(const char *name, int *out, int min, int max, int count, const int *allowed, int index,
                 const char *sub) {
    return get_integer(-1, name, out, min, max, count, allowed, index, sub);
}

int qorgparam(const char *name, long *out, long min, long max, int count, const long *allowed, int index,
              const char *sub) {
    return get_integer(3, name, out, min, max, count, allowed, index, sub);
}
int qorgdefparam(const char *name, long *out, long min, long max, int count, const long *allowed, int index,
                 const char *sub) {
    return with_fallback([&](int mode) { return get_integer(mode, name, out, min, max, count, allowed, index, sub); });
}
int qorgvalparam(const char *name, long *out, long min, long max, int count, const long *allowed, int index,
                 const char *sub) {
    return get_integer(-1, name, out, min, max, count, allowed, index, sub);
}

// Returns 1 or 0 for a known word and 2 for null or any other text. The whole text must match, so
// a leading blank already gives 2.
int QorparamParseBoolParam(const char *text) {
    if (!text)
        return 2;
    // Cutting does no harm: a text that long equals none of the short words either way.
    char upper[128];
    copy_cut(upper, sizeof upper, text);
    // Changes only the letters a to z, so the result does not depend on the locale.
    for (char *p = upper; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    for (const char *yes : {"ON", "YES", "TRUE", "1"})
        if (std::strcmp(upper, yes) == 0)
            return 1;
    for (const char *no : {"OFF", "NO", "FALSE", "0"})
        if (std::strcmp(upper, no) == 0)
            return 0;
    return 2;
}

int QorparamGetBoolParam(const char *name) {
    const char *v = qorgparam(name);
    // A missing parameter gives 2, the same as a text that is no boolean.
    return v ? QorparamParseBoolParam(v) : 2;
}

// Returns 0 in all cases, so the return value does not tell a bad text from a good one; a null
// text or one without a leading number gives 0 in out. "64M" gives 64 * 1048576 = 67108864.
int QorparamParseMemValue(const char *text, std::int64_t *out) {
    if (!out)
        return 0;
    *out = 0;
    if (!text)
        return 0;
    char *rest = nullptr;
    long n = std::strtol(text, &rest, 10);
    while (is_blank(*rest))
        ++rest;
    // The shifts are done in int and then widened; 1 << 30 still fits, while a larger unit would
    // need a 64-bit shift.
    struct Unit {
        const char *suffix;
        std::int64_t factor;
    } static const units[] = {{"KB", 1 << 10}, {"kb", 1 << 10}, {"K", 1 << 10}, {"k", 1 << 10},
                              {"MB", 1 << 20}, {"mb", 1 << 20}, {"M", 1 << 20}, {"m", 1 << 20},
                              {"GB", 1 << 30}, {"gb", 1 << 30}, {"G", 1 << 30}, {"g", 1 << 30}};
    std::int64_t factor = 1;
    // The spellings all differ, so at most one can match and the loop needs no break. Any other
    // rest leaves the factor 1, so the number counts as bytes.
    for (const Unit &u : units)
        if (std::strcmp(rest, u.suffix) == 0)
            factor = u.factor;
    // A size beyond 64 bits is held at the nearest end, never wrapped.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(n), factor, out))
        *out = n < 0 ? INT64_MIN : INT64_MAX;
    return 0;
}

int QorparamReadMemValue(const char *name, std::int64_t *out) {
    const char *v = qorgparam(name);
    // Only a missing parameter gives -1, and out is then left as it was.
    if (!v)
        return -1;
    return QorparamParseMemValue(v, out);
}

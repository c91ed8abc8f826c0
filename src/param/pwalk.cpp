// Walks over the store, vector parameters NAME_0, NAME_1, ..., reserved
// vector slots, and the hooks through which a program replaces the store's
// search, count and tuples.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "param/qorparam_internal.h"

namespace {
constexpr int INDEX_DIGITS_MAX = 9; // indexes stay within an int

// Position of the one running walk: the index of the next tuple to look at. It keeps its value
// between calls, so starting a second walk moves the first one too.
std::size_t def_scan = 0;
char scan_prefix[PARAM_LINE_MAX];
std::size_t scan_prefix_len = 0;
char placeholder_text[1]; // the empty value of reserved slots

void build_if_needed() {
    if (g_param.empty_buffer)
        init_qorparam();
}

name_value_tupel *walk_base() { return g_param.shared_defaults ? g_param.shared_defaults : g_param.defaults; }

std::size_t walk_count() {
    // Without a count hook the size of the own store also bounds a shared array, which must then
    // hold at least that many tuples.
    if (!g_param.count_hook)
        return g_param.def_cnt;
    int n = g_param.count_hook();
    // A negative count would turn into a huge bound when cast to size_t, so it ends the walk at
    // once instead.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool same_text(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

bool is_marker(const char *text) { return same_text(text, PARAM_MISS_IN_C); }

// True once the walk has left the names that begin with the prefix; this relies on the array being
// sorted by name. With prefix "ab", "abc" compares equal over two characters and stays in, while
// "ac" compares greater and ends the walk. Without a prefix it is never true.
bool beyond_prefix(const name_value_tupel *t) {
    return scan_prefix_len && std::strncmp(t->name, scan_prefix, scan_prefix_len) > 0;
}

// The next visible tuple of the walk, or NULL at its end.
name_value_tupel *next_tuple() {
    name_value_tupel *base = walk_base();
    for (std::size_t n = walk_count(); base && def_scan < n; ++def_scan) {
        name_value_tupel *t = &base[def_scan];
        if (!tuple_visible(t))
            continue;
        // The position is not advanced here, so further calls stop at the same tuple and report
        // the end again.
        if (beyond_prefix(t))
            return nullptr;
        // Returning skips the loop's own increment; without this step the next call would give the
        // same tuple again.
        ++def_scan;
        return t;
    }
    return nullptr;
}

void put(char **out, char *text) {
    if (out)
        *out = text;
}

// One step of a walk; raw gives the unsubstituted values.
int walk_next(char **name, char **value, char **def, bool raw) {
    if (!name)
        return 0;
    name_value_tupel *t = next_tuple();
    if (!t) {
        *name = nullptr;
        put(value, nullptr);
        put(def, nullptr);
        return 0;
    }
    *name = t->name;
    char *shown = raw ? t->cmdline_value : t->value;
    char *deflt = raw ? t->dpfl_value : t->dpfl_result;
    // The marker is no real default, so none is handed out for a name that only a profile defines.
    if (is_marker(t->table_default)) {
        put(value, shown);
        put(def, nullptr);
        return 1;
    }
    // Texts are compared, not just pointers: a level that repeats the default's text still counts
    // as the default in effect. The second test, for substituted walks only, catches a value that
    // differs from the DEFAULT.PFL result although the raw texts agree.
    if (!same_text(t->table_default, t->cmdline_value) || (!raw && !same_text(t->dpfl_result, t->value))) {
        put(value, shown);
        put(def, deflt);
        return 3;
    }
    put(value, nullptr);
    put(def, deflt);
    return 2;
}

// The index of a vector entry's name rest: "0" or digits without a leading
// zero; -1 for anything else.
int entry_index(const char *rest) {
    // "0" gives 0 and "12" gives 12, while "", "07" and "7x" give -1. Ten digits are refused
    // before atoi, which could overflow an int; nine give at most 999999999.
    std::size_t n = std::strspn(rest, "0123456789");
    if (n == 0 || rest[n] != 0 || n > INDEX_DIGITS_MAX || (rest[0] == '0' && n > 1))
        return -1;
    return std::atoi(rest);
}

// Numeric order is needed because the store sorts by text, where NAME_10 comes before NAME_2.
int cmp_records(const void *a, const void *b) {
    int x = static_cast<const qorparam_vector *>(a)->index, y = static_cast<const qorparam_vector *>(b)->index;
    return (x > y) - (x < y);
}

// The visible entries of a vector as records in index order, ended by
// {NULL, -1}, with their texts in the same block.
int vector_records(const char *name, qorparam_vector **out) {
    // Length of the name plus the underscore, without the terminator. It is both the length
    // compared and the offset of the index digits: for "abc" it is 4 and the key is "abc_".
    std::size_t klen = std::strlen(name) + 1;
    char *key = static_cast<char *>(std::malloc(klen + 1));
    if (!key)
        return -5;
    std::snprintf(key, klen + 1, "%s_", name);
    name_value_tupel *base = g_param.defaults, *end = base + g_param.def_cnt;
    // Names sharing a prefix are neighbours in the sorted store.
    name_value_tupel *first = std::lower_bound(
        base, end, key, [klen](const name_value_tupel &t, const char *k) { return std::strncmp(t.name, k, klen) < 0; });
    name_value_tupel *last = first;
    // This pass measures and the one after the allocation fills. Both must accept the same tuples,
    // or the block would not fit its records and texts.
    std::size_t count = 0, bytes = 0;
    for (; last < end && std::strncmp(last->name, key, klen) == 0; ++last) {
        if (tuple_visible(last) && entry_index(last->name + klen) >= 0) {
            ++count;
            bytes += std::strlen(last->value ? last->value : "") + 1;
        }
    }
    auto *records = static_cast<qorparam_vector *>(std::malloc((count + 1) * sizeof(qorparam_vector) + bytes));
    if (!records) {
        std::free(key);
        return -5;
    }
    std::size_t k = 0;
    for (name_value_tupel *t = first; t < last; ++t) {
        int index = entry_index(t->name + klen);
        // A missing value becomes an empty text, since a NULL value would end the array early for
        // its readers.
        if (tuple_visible(t) && index >= 0)
            records[k++] = {t->value ? t->value : placeholder_text, index};
    }
    std::free(key);
    std::qsort(records, count, sizeof *records, cmp_records);
    char *text = reinterpret_cast<char *>(records + count + 1);
    for (k = 0; k < count; ++k) {
        std::size_t len = std::strlen(records[k].value) + 1;
        std::memcpy(text, records[k].value, len);
        // Until here the record pointed into the store; now it points into its own block, so the
        // result no longer depends on the store.
        records[k].value = text;
        text += len;
    }
    records[count] = {nullptr, -1};
    *out = records;
    return 0;
}

bool has_index(const qorparam_vector *present, long index) {
    for (const qorparam_vector *p = present; p->value; ++p)
        if (p->index == index)
            return true;
    return false;
}

// A slot reserved by an earlier call is hidden, not absent: it counts as
// present.  Only the first sorted tuples are searched.
bool slot_taken(const qorparam_vector *present, const char *row, long index, std::size_t sorted) {
    if (has_index(present, index))
        return true;
    char name[PARAM_LINE_MAX + 24];
    std::snprintf(name, sizeof name, "%s_%ld", row, index);
    return std::bsearch(name, g_param.defaults, sorted, sizeof(name_value_tupel), cmp_name_key) != nullptr;
}

// Does not check for room: the caller must have grown the array first. The tuple lands behind the
// sorted part and stays out of walks and vector reads while hidden.
void add_placeholder(char *name) {
    name_value_tupel *t = &g_param.defaults[g_param.def_cnt++];
    init_tuple(t, name, placeholder_text);
    t->valid = 0;
}

// Hidden placeholders NAME_i for the missing indexes 0 .. limit of a row.
void reserve_row(const QOR_PROFILE_PARAMETER_TAG &row, int min, int max) {
    qorparam_vector *present = nullptr;
    if (qorgvalues(row.name, &present) != 0)
        return;
    // With min 3, max 20 and entries 0 and 4, the limit starts at 2, rises to 8 (twice 4) and
    // stays below max, so slots 1, 2, 3, 5, 6, 7 and 8 are missing. With max 5 it would end at 5.
    // With min 0 and no entries it is -1 and nothing is reserved.
    long limit = min - 1L;
    for (const qorparam_vector *p = present; p->value; ++p)
        limit = std::max(limit, 2L * p->index);
    limit = std::min(limit, static_cast<long>(max));
    // Fixed before anything is appended, so both loops search the same tuples and find the same
    // slots missing.
    const std::size_t sorted = g_param.def_cnt;
    std::size_t missing = 0;
    for (long i = 0; i <= limit; ++i)
        missing += slot_taken(present, row.name, i, sorted) ? 0 : 1;
    auto *grown = missing ? static_cast<name_value_tupel *>(
                                std::realloc(g_param.defaults, (sorted + missing) * sizeof(name_value_tupel)))
                          : nullptr;
    if (grown) {
        // The array may have moved, so tuple pointers obtained earlier are no longer valid. If
        // growing fails, the old array stays in use and the row gets no placeholders.
        g_param.defaults = grown;
        g_param.def_max = sorted + missing;
        count_alloc(static_cast<long>(missing * sizeof(name_value_tupel)));
        for (long i = 0; i <= limit; ++i) {
            char *name = slot_taken(present, row.name, i, sorted) ? nullptr : owned_vector_name(row.name, i);
            if (name)
                add_placeholder(name);
        }
    }
    std::free(present);
}
} // namespace

void qorgaparam() {
    build_if_needed();
    def_scan = 0;
    scan_prefix[0] = 0;
    scan_prefix_len = 0;
}

void qorgsparam(const char *prefix) {
    build_if_needed();
    copy_cut(scan_prefix, sizeof scan_prefix, prefix ? prefix : "");
    scan_prefix_len = std::strlen(scan_prefix);
    name_value_tupel *base = walk_base();
    std::size_t n = walk_count();
    // Stops at the first visible name not below the prefix. If that name does not begin with it,
    // the first step already reports the end; an empty prefix stops at the first visible tuple.
    for (def_scan = 0; base && def_scan < n; ++def_scan) {
        const name_value_tupel *t = &base[def_scan];
        if (tuple_visible(t) && std::strncmp(t->name, scan_prefix, scan_prefix_len) >= 0)
            break;
    }
}

// The steps neither build the store nor reset the position; qorgaparam or qorgsparam must come
// first.
int qorgnparam(char **name, char **value, char **def) { return walk_next(name, value, def, false); }
int qorgnparam_usub(char **name, char **value, char **def) { return walk_next(name, value, def, true); }
int qorgnparam_usub2(char **name, char **value, char **def) { return walk_next(name, value, def, true); }

int qorgvalues(const char *name, qorparam_vector **out) {
    if (!name || !out)
        return -4;
    build_if_needed();
    // An empty store is an error, but a vector without entries is not: it gives 0 and an array
    // holding only the end record.
    if (!g_param.defaults || g_param.def_cnt == 0)
        return -1;
    return vector_records(name, out);
}

char **qorgvalues(const char *name) {
    qorparam_vector *records = nullptr;
    if (qorgvalues(name, &records) != 0)
        return nullptr;
    std::size_t count = 0, bytes = 0;
    for (; records[count].value; ++count)
        bytes += std::strlen(records[count].value) + 1;
    // Pointers come first and texts behind them, so one free releases everything. The texts are
    // copied because the records that hold them are freed below.
    auto **values = static_cast<char **>(std::malloc((count + 1) * sizeof(char *) + bytes));
    if (values) {
        char *text = reinterpret_cast<char *>(values + count + 1);
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t len = std::strlen(records[k].value) + 1;
            values[k] = static_cast<char *>(std::memcpy(text, records[k].value, len));
            text += len;
        }
        values[count] = nullptr;
    }
    std::free(records);
    return values;
}

int qorparam_reserve_vector_space(int min, int max) {
    if (min < 0 || min > max)
        return -4;
    build_if_needed();
    for (std::size_t i = 0; i < metadata_rows(); ++i) {
        const QOR_PROFILE_PARAMETER_TAG &row = default_defaults[i];
        // Placeholders go to the end of the store; the next row's lookups
        // search it sorted.
        if (row.extensible && row.vector) {
            reserve_row(row, min, max);
            // Sorting changes the indexes of tuples, so a walk should not be under way during a
            // reservation.
            sort_store();
        }
    }
    // Also the result when a row got no placeholders for lack of memory.
    return 0;
}

int qorparam_get_count() {
    build_if_needed();
    return g_param.count_hook ? g_param.count_hook() : static_cast<int>(g_param.def_cnt);
}

name_value_tupel *qorparam_get_param(int index) {
    build_if_needed();
    // The hook gets the index unchecked. The own store is bounds-checked, and hidden tuples are
    // returned as well.
    if (g_param.tuple_hook)
        return g_param.tuple_hook(index);
    if (index < 0 || static_cast<std::size_t>(index) >= g_param.def_cnt)
        return nullptr;
    return &g_param.defaults[index];
}

void qorparam_set_bsearch(qorparam_bsearch_fct fct) { g_param.search_hook = fct; }
// Despite their names, this function and the next install hooks and return nothing.
void qorparam_get_cnt(qorparam_cnt_fct fct) { g_param.count_hook = fct; }
void qorparam_get_tupel(qorparam_tupel_fct fct) { g_param.tuple_hook = fct; }
// Only the walks read this array; vector reads and qorparam_get_param stay on the own store. It
// must be sorted by name for prefix walks.
void qorparam_set_shared_defaults(name_value_tupel *shared) { g_param.shared_defaults = shared; }

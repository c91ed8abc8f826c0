// Substitution of $$, $(NAME) and %(NAME) in one level of the store.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "param/qorparam_internal.h"

namespace {
constexpr int PARAM_DEPTH_MAX = 40;
constexpr int REF_DEPTH_MAX = 20;
constexpr std::size_t REF_NAME_MAX = 4096;

// The working slot of a level and the slot of the level it derives from.
char **slot_of(name_value_tupel *t, int level) {
    switch (level) {
    case 13:
        return &t->early_default;
    case 23:
        return &t->dpfl_work;
    case 33:
        return &t->final_work;
    case 14:
        return &t->late_default;
    case 25:
        return &t->late_dpfl_value;
    default:
        std::abort();
    }
}

char *above_of(name_value_tupel *t, int level) {
    switch (level) {
    case 13:
    case 14:
        return t->table_default;
    case 23:
    case 25:
        return t->dpfl_value;
    case 33:
        return t->cmdline_value;
    default:
        std::abort();
    }
}

// Replaces len bytes at pos of the slot's text by v: in place when the text
// is private to the level and v fits, else as a new arena text stored at the
// level.  False when the arena cannot hold the result.
bool replace_at(name_value_tupel *t, int level, std::size_t pos, std::size_t len, const char *v) {
    char *text = *slot_of(t, level);
    std::size_t vlen = std::strlen(v), tlen = std::strlen(text);
    if (text != above_of(t, level) && vlen <= len) {
        std::memcpy(text + pos, v, vlen);
        std::memmove(text + pos + vlen, text + pos + len, tlen - pos - len + 1);
        return true;
    }
    std::size_t n = tlen - len + vlen + 1;
    char *out = reserve(n);
    if (!out)
        return false;
    std::memcpy(out, text, pos);
    std::memcpy(out + pos, v, vlen);
    std::memcpy(out + pos + vlen, text + pos + len, tlen - pos - len + 1);
    commit(n);
    store_value(t, level, out);
    return true;
}

// The value a reference takes at the level, substituting the referenced
// parameter first when it is not final yet.  NULL stops the substitution
// (stop set) or leaves the reference (stop clear).
char *referenced_value(name_value_tupel *ref, int level, int depth, bool *stop) {
    *stop = false;
    if (level == 13)
        return ref->early_default;
    bool at23 = level == 23;
    if (at23 ? ref->dpfl_done : ref->final_done)
        return at23 ? ref->dpfl_result : ref->final_value;
    int sublevel = at23 ? 23 : 33;
    if (depth > REF_DEPTH_MAX) {
        std::fprintf(stderr, "%sqorparam(?): %s = %s recursive.\n", g_param.prefix, ref->name, *slot_of(ref, sublevel));
        *stop = true;
        return nullptr;
    }
    replace_dollardollar(ref, sublevel);
    replace_dollarparam(ref, sublevel, depth + 1);
    return at23 ? ref->dpfl_result : ref->final_value;
}

bool private_qorsystem_copy(name_value_tupel *t) {
    // QORSYSTEM's DEFAULT.PFL work value becomes a heap copy of its own, so
    // that replacing its $$ never changes the DEFAULT.PFL result.
    if (g_param.qorsystem_copied || std::strcmp(t->name, "QORSYSTEM") != 0 || !t->dpfl_value)
        return false;
    std::free(g_param.qorsystem_copy);
    g_param.qorsystem_copy = strdup(t->dpfl_value);
    if (!g_param.qorsystem_copy)
        return false;
    t->dpfl_work = g_param.qorsystem_copy;
    g_param.qorsystem_copied = true;
    return true;
}

// Replaces the last $(NAME) of text that can be replaced: true when one was,
// false when there is none left or substitution stops.
bool replace_last_reference(name_value_tupel *t, int level, int depth, const char *text) {
    for (std::size_t pos = std::strlen(text); pos-- > 0;) {
        if (text[pos] != '$' || text[pos + 1] != '(')
            continue;
        const char *close = std::strchr(text + pos + 2, ')');
        if (!close) {
            std::fprintf(stderr, "%sqorparam(15): %s: '%c' missing.\n", g_param.prefix, t->name, ')');
            continue;
        }
        std::size_t nlen = static_cast<std::size_t>(close - (text + pos + 2));
        if (nlen >= REF_NAME_MAX) {
            std::fprintf(stderr, "%sqorparam(14): reference in %s longer than %zu characters.\n", g_param.prefix,
                         t->name, REF_NAME_MAX - 1);
            continue;
        }
        const std::string name(text + pos + 2, nlen);
        if (name == t->name) {
            std::fprintf(stderr, "%sqorparam(13): %s = %s recursive.\n", g_param.prefix, t->name, text);
            return false;
        }
        name_value_tupel *ref = qorfparam(name.c_str());
        bool stop = false;
        char *v = ref ? referenced_value(ref, level, depth, &stop) : nullptr;
        if (stop)
            return false;
        if (!v) {
            if (g_param.error_messages_enabled)
                std::fprintf(stderr, "%sqorparam(14): %s (ref.by %s) missing.\n", g_param.prefix, name.c_str(),
                             t->name);
            continue;
        }
        // The referenced value may live in this very slot's arena block: copy
        // it (at most one block, as the arena holds no more) before the slot
        // is rewritten.
        const std::string value(v, strnlen(v, ARENA_BLOCK));
        return replace_at(t, level, pos, nlen + 3, value.c_str());
    }
    return false;
}
} // namespace

void replace_dollardollar(name_value_tupel *t, int level) {
    char **slot = slot_of(t, level);
    if (!*slot)
        return;
    if (level == 23)
        private_qorsystem_copy(t);
    char sys[2];
    qorsystem(sys);
    for (std::size_t i = 0; (*slot)[i] && (*slot)[i + 1];) {
        if ((*slot)[i] != '$' || (*slot)[i + 1] != '$') {
            ++i;
            continue;
        }
        if (*slot == above_of(t, level)) {
            char *copy = takeacopy(*slot);
            if (!copy)
                return;
            store_value(t, level, copy);
        }
        (*slot)[i] = sys[0];
        (*slot)[i + 1] = sys[1];
        i += 2;
    }
}

// Replaces the last reference, then goes on with the text that gives, each
// round one step deeper; a loop, not a recursion, and the name and value
// copies live on the heap: a thread's small stack carries any number of
// references.  Only a reference to another parameter recurses, through
// referenced_value, at most REF_DEPTH_MAX deep.
void replace_dollarparam(name_value_tupel *t, int level, int depth) {
    for (;; ++depth) {
        char *text = *slot_of(t, level);
        if (!text)
            return;
        if (depth > PARAM_DEPTH_MAX) {
            std::fprintf(stderr, "%sqorparam(12): %s = %s recursive.\n", g_param.prefix, t->name, text);
            return;
        }
        if (!replace_last_reference(t, level, depth, text))
            return;
    }
}

void replace_envparam(name_value_tupel *t, int level, int depth) {
    char *text = *slot_of(t, level);
    if (!text)
        return;
    if (depth > REF_DEPTH_MAX) {
        std::fprintf(stderr, "%sqorparam(12): %s = %s recursive.\n", g_param.prefix, t->name, text);
        return;
    }
    const char *open = std::strstr(text, "%(");
    if (!open)
        return;
    const char *close = std::strchr(open + 2, ')');
    if (!close) {
        std::fprintf(stderr, "%sqorparam(15): %s: '%c' missing.\n", g_param.prefix, t->name, ')');
        return;
    }
    std::size_t nlen = static_cast<std::size_t>(close - (open + 2));
    char *name = strndup(open + 2, nlen);
    if (!name)
        return;
    if (std::strcmp(name, t->name) == 0) {
        std::fprintf(stderr, "%sqorparam(13): %s = %s recursive.\n", g_param.prefix, t->name, text);
        std::free(name);
        return;
    }
    const char *env = std::getenv(name);
    std::free(name);
    if (replace_at(t, level, static_cast<std::size_t>(open - text), nlen + 3, env ? env : ""))
        replace_envparam(t, level, depth + 1);
}

void replace_all_d_p(int level, int doneLevel) {
    // Lookups made while substituting may add no tuples, so the array stays put.
    for (std::size_t i = 0; i < g_param.def_cnt; ++i)
        replace_dollardollar(&g_param.defaults[i], level);
    for (std::size_t i = 0; i < g_param.def_cnt; ++i)
        replace_dollarparam(&g_param.defaults[i], level, 1);
    for (std::size_t i = 0; i < g_param.def_cnt; ++i)
        replace_envparam(&g_param.defaults[i], level, 1);
    for (std::size_t i = 0; i < g_param.def_cnt; ++i) {
        if (doneLevel == 34)
            g_param.defaults[i].final_done = 1;
        if (doneLevel == 24)
            g_param.defaults[i].dpfl_done = 1;
    }
}

// Metadata lookups and what builds on them: verified getters, the check of
// every configured value, redefinitions, origins and automatic parameters.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "param/qorparam_check.h"
#include "param/qorparam_internal.h"
#include "text/rcase.h"

namespace {
// Looks parameters up in the sorted metadata table and builds checks on the row found. The
// verified getters share one path: find the row, plan which checks apply, fetch the text, check
// it, then convert it. They return 0 on success and a negative code otherwise. The whole-store
// functions walk either the table or the stored tuples, report through an optional callback and
// return a total. Tuple origins and automatic names are answered separately, without metadata.
constexpr int VECTOR_CHECK_MAX = 100; // elements NAME_0 .. NAME_99 are checked

int cmp_row_key(const void *key, const void *row) {
    return std::strcmp(static_cast<const char *>(key), static_cast<const QOR_PROFILE_PARAMETER_TAG *>(row)->name);
}

// Binary search, so default_defaults must stay sorted by name in strcmp order; a row added out of
// place can make itself or others unfindable.
const QOR_PROFILE_PARAMETER_TAG *find_row(const char *name) {
    return static_cast<const QOR_PROFILE_PARAMETER_TAG *>(
        std::bsearch(name, default_defaults, metadata_rows(), sizeof default_defaults[0], cmp_row_key));
}

// The first length characters of name as a heap text.
char *name_of(const char *name, std::size_t length) { return name ? strndup(name, length) : nullptr; }

// What a verified getter checks: the restriction, whether the row's special
// check and the whole-list check apply.
struct VerifyPlan {
    const PARAMETER_RESTRICTION *restriction;
    bool special;
    bool list;
};

// Chooses the checks from the shape of the call. -4 means index or sub does not suit the row, -2
// that the row has no sub-parameter of that name.
int plan_verify(const QOR_PROFILE_PARAMETER_TAG *row, int index, const char *sub, VerifyPlan *plan) {
    // A vector row needs an element index from 0 up, any other row exactly -1: index 0 on a plain
    // parameter is refused.
    if (row->vector ? index < 0 : index != -1)
        return -4;
    *plan = {&row->restriction, true, false};
    if (!row->sub)
        return sub ? -4 : 0;
    // Without sub the text is the whole list, so qorgcheckparam is run on it as well.
    if (!sub) {
        plan->list = true;
        return 0;
    }
    for (const QOR_SUB_PARAMETER *s = row->sub; s->name; ++s) {
        // A single sub-parameter is checked against its own restriction only; the row's special
        // check is left out.
        if (std::strcmp(s->name, sub) == 0) {
            *plan = {&s->restriction, false, false};
            return 0;
        }
    }
    return -2;
}

// The checks run in order and stop at the first failure. Their message is only freed here, as the
// getters report a code, not a text.
bool passes(const QOR_PROFILE_PARAMETER_TAG *row, const VerifyPlan &plan, const char *text) {
    char *message = nullptr;
    bool ok = qorgcheckvalue(plan.restriction, text, &message, nullptr, nullptr);
    if (ok && plan.special && row->check)
        ok = row->check(row, text, &message, nullptr);
    if (ok && plan.list)
        ok = qorgcheckparam(row, text, &message, nullptr, nullptr);
    std::free(message);
    return ok;
}

// The checked text and the type of the restriction it was checked against.
int verified_text(const char *name, char **out, int index, const char *sub, int mode, PARAMETER_TYPE *type) {
    if (!name || !out || mode < 1 || mode > 3)
        return -4;
    const QOR_PROFILE_PARAMETER_TAG *row = qorgmetadata(name, std::strlen(name));
    if (!row)
        return -1;
    VerifyPlan plan{};
    int rc = plan_verify(row, index, sub, &plan);
    if (rc != 0)
        return rc;
    char *text = nullptr;
    rc = get_text(mode, name, &text, nullptr, index, sub);
    if (rc != 0)
        return rc;
    // Once fetched, the text is either freed here or handed over, never both.
    if (!passes(row, plan, text)) {
        std::free(text);
        *out = nullptr;
        return -3;
    }
    *out = text;
    if (type)
        *type = plan.restriction->type;
    return 0;
}

// The verified text converted by convert (true when it converts), for the
// restriction types a and b only.
template <class T, class F>
int verified_as(const char *name, T *out, int index, const char *sub, int mode, PARAMETER_TYPE a, PARAMETER_TYPE b,
                F convert) {
    if (!out)
        return -4;
    char *text = nullptr;
    PARAMETER_TYPE type = 0;
    int rc = verified_text(name, &text, index, sub, mode, &type);
    if (rc != 0)
        return rc;
    // A type other than a or b gives -4, as the getter does not suit the parameter; a text that
    // does not convert gives -3. The text is freed in every case.
    rc = type != a && type != b ? -4 : convert(text, out) ? 0 : -3;
    std::free(text);
    return rc;
}

// Both checks run even if the first fails, so one value can add two to the count. A parameter
// without a value adds nothing.
void check_one(const QOR_PROFILE_PARAMETER_TAG *row, const char *name, qorparam_check_report report, int *reports) {
    const char *value = qorgparam(name);
    if (!value)
        return;
    char *message = nullptr;
    if (!qorgcheckparam(row, value, &message, nullptr, nullptr)) {
        if (report)
            report(name, value, message);
        ++*reports;
    }
    std::free(message);
    // Reset after the free, because the row may have no check of its own and the last free would
    // then release the same text twice.
    message = nullptr;
    if (row->check && !row->check(row, value, &message, nullptr)) {
        if (report)
            report(name, value, message);
        ++*reports;
    }
    std::free(message);
}
} // namespace

const QOR_PROFILE_PARAMETER_TAG *qorgvectormetadata(const char *name, std::size_t length) {
    char *n = name_of(name, length);
    if (!n)
        return nullptr;
    // NAME_d, NAME_dd, NAME_ddd: the element's stem.
    std::size_t len = std::strlen(n), digits = 0;
    // Counting goes on to a fourth digit so that longer numbers are recognised and refused:
    // NAME_12 gives 2 and the stem NAME, NAME_1234 gives 4 and no row.
    while (digits < len && digits < 4 && n[len - 1 - digits] >= '0' && n[len - 1 - digits] <= '9')
        ++digits;
    const QOR_PROFILE_PARAMETER_TAG *row = nullptr;
    if (digits >= 1 && digits <= 3 && len > digits && n[len - 1 - digits] == '_') {
        n[len - 1 - digits] = 0;
        row = find_row(n);
    }
    std::free(n);
    // A stem that names a plain parameter does not count: only vector rows have elements.
    return row && row->vector ? row : nullptr;
}

const QOR_PROFILE_PARAMETER_TAG *qorgmetadata(const char *name, std::size_t length) {
    char *n = name_of(name, length);
    if (!n)
        return nullptr;
    const QOR_PROFILE_PARAMETER_TAG *row = find_row(n);
    std::free(n);
    // The exact name goes first, so a row whose own name ends in digits wins over a vector with
    // that stem.
    return row ? row : qorgvectormetadata(name, length);
}

int qorgparam_verify(const char *name, char **out, int index, const char *sub, int mode) {
    return verified_text(name, out, index, sub, mode, nullptr);
}

int qorgparam_verify(const char *name, int *out, int index, const char *sub, int mode) {
    return verified_as(name, out, index, sub, mode, 201, 203, [](const char *t, int *o) {
        // The check let through whole numbers within a long.
        long v = std::strtol(t, nullptr, 10);
        // Narrowing would change the number: where long is wider than int, 3000000000 ends here as
        // -3 and *out is not written.
        if (v < INT_MIN || v > INT_MAX)
            return false;
        *o = static_cast<int>(v);
        return true;
    });
}

int qorgparam_verify(const char *name, long *out, int index, const char *sub, int mode) {
    return verified_as(name, out, index, sub, mode, 201, 203, [](const char *t, long *o) {
        *o = std::strtol(t, nullptr, 10);
        return true;
    });
}

int qorgparam_verify(const char *name, double *out, int index, const char *sub, int mode) {
    return verified_as(name, out, index, sub, mode, 202, 204,
                       [](const char *t, double *o) { return double_of(t, o, false) == 1; });
}

int qorgparam_verify(const char *name, unsigned char *out, int index, const char *sub, int mode) {
    return verified_as(name, out, index, sub, mode, 206, 206, [](const char *t, unsigned char *o) {
        // The map ends at a null name; a text that matches no entry makes the getter return -3.
        for (const QORPARAM_VAL_MAP *m = qor_bool_value_map; m->name; ++m) {
            if (strcasecmpR(m->name, t) == 0) {
                *o = static_cast<unsigned char>(m->value);
                return true;
            }
        }
        return false;
    });
}

int qorparam_check_metadata(qorparam_check_report report) {
    qorgaparam();
    int reports = 0;
    for (std::size_t i = 0; i < metadata_rows(); ++i) {
        const QOR_PROFILE_PARAMETER_TAG *row = &default_defaults[i];
        if (!row->vector) {
            check_one(row, row->name, report, &reports);
            continue;
        }
        // Room for the underscore, two digits and the terminator, with some to spare.
        std::size_t len = std::strlen(row->name) + 16;
        char *name = static_cast<char *>(std::malloc(len));
        if (!name)
            continue;
        for (int k = 0; k < VECTOR_CHECK_MAX; ++k) {
            std::snprintf(name, len, "%s_%d", row->name, k);
            // NAME_05 stands for NAME_5 when only it is given.
            if (!qorgparam(name) && k <= 9)
                std::snprintf(name, len, "%s_%2.2d", row->name, k);
            check_one(row, name, report, &reports);
        }
        std::free(name);
    }
    return reports;
}

// Counts redefinitions, not parameters: the result is the sum over both kinds of profile.
int qorparam_check_redefintion(qorparam_redefinition_report report) {
    qorgaparam();
    int sum = 0;
    for (std::size_t i = 0; i < g_param.def_cnt; ++i) {
        name_value_tupel *t = &g_param.defaults[i];
        if (!tuple_visible(t))
            continue;
        struct {
            std::uint32_t count;
            const char *path_param;
        } const kinds[] = {{t->dpfl_redefinitions, "__QORPROFILE_DEFAULT"}, {t->instance_redefinitions, "QORPROFILE"}};
        for (const auto &k : kinds) {
            if (k.count == 0)
                continue;
            // The callback gets the number of definitions, one more than the redefinitions: a
            // count of 2 is reported as 3 but adds 2 to the sum. A parameter redefined in both
            // profiles is reported twice.
            if (report)
                report(t->name, static_cast<int>(k.count) + 1, qorgparam(k.path_param), t);
            sum += static_cast<int>(k.count);
        }
    }
    return sum;
}

// -1 for an unknown name, the tuple's origin while its final value equals its value, and 3 once
// the two differ.
int qorparam_get_parameter_origin(const char *name) {
    name_value_tupel *t = qorfparam(name);
    if (!t)
        return -1;
    // Equal pointers cover two null values too; if just one is null, the values count as
    // different.
    bool same =
        t->value == t->final_value || (t->value && t->final_value && std::strcmp(t->value, t->final_value) == 0);
    return same ? static_cast<int>(t->origin) : 3;
}

int is_qorparam_auto_parameter(const char *name) {
    if (!name)
        return 0;
    if (std::strncmp(name, "__", 2) == 0)
        return 1;
    for (const char *a : {"QORSYSTEMNAME", "QORARGC", "QORARGV", "PHYS_MEMSIZE", "CPU_CORES", "QORLOCALHOSTFULL",
                          "QORLOCALHOST", "QORFQDN"})
        if (std::strcmp(name, a) == 0)
            return 1;
    return 0;
}

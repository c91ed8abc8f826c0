// Evaluation of the store's formula values: texts beginning with "(" become
// the nearest integer to their result, halves away from zero.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "param/fparser.h"
#include "param/qorparam_internal.h"

namespace {
constexpr std::size_t FORMULA_MAX = 4096;

// Evaluates one slot; the slot keeps its text on any failure.
void evaluate_slot(const name_value_tupel *t, char **slot) {
    if (!*slot || (*slot)[0] != '(')
        return;
    char work[FORMULA_MAX];
    copy_cut(work, sizeof work, *slot);
    double x = 0;
    int rc = fparser(work, &x, nullptr);
    double r = x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    // A finite result beyond the range of long has no integer text.
    if (rc == 0 && !(r >= static_cast<double>(LONG_MIN) && r < static_cast<double>(LONG_MAX)))
        rc = -1;
    if (rc != 0) {
        std::fprintf(stderr,
                     rc == -1 ? "Ingnoring invalid formula result: %s=%s\n" : "Ingnoring invalid formula: %s=%s\n",
                     t->name, *slot);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(r));
    // In the arena like every substituted value, so that a rebuild that
    // releases the store releases the results too.
    char *copy = takeacopy(text);
    if (copy)
        *slot = copy;
}
} // namespace

void calculate_formulas() {
    for (std::size_t i = 0; i < g_param.def_cnt; ++i) {
        name_value_tupel *t = &g_param.defaults[i];
        char *before = t->value;
        evaluate_slot(t, &t->value);
        if (t->value != before)
            t->final_value = t->value;
        evaluate_slot(t, &t->dpfl_result);
        evaluate_slot(t, &t->early_default);
        evaluate_slot(t, &t->late_default);
        evaluate_slot(t, &t->late_dpfl_value);
    }
}

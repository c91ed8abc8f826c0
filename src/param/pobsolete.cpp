// Retired parameter names with the component that owned them.
#include <cstdlib>
#include <cstring>

#include "param/qorparam_check.h"
#include "param/qorparam_internal.h"

namespace {
// Answers whether a parameter name is retired and which component owned it. The first lookup sorts
// the table in place and records the row count, and later lookups only search it. A name missing
// from the table can still match as a numbered element of the retired plug-in vector, which is
// tested by its form.
struct ObsoleteParameter {
    const char *name;
    const char *component;
};

// Kept in no particular order; sorted by name on first use.
ObsoleteParameter obsolete_parameter[] = {
    {"DIR_ROLL", "qor/param"},
    {"DIR_REORG", "qor/param"},
    {"dir/account", "qor/param"},
};
constexpr std::size_t OBSOLETE_ROWS = sizeof obsolete_parameter / sizeof obsolete_parameter[0];
// Elements of the retired plug-in vector vqn/plugin_N.
constexpr const char *PLUGIN_STEM = "vqn/plugin";
constexpr const char *PLUGIN_COMPONENT = "qor/plugin";
long obsolete_count = -1; // rows once sorted

int cmp_obsolete(const void *a, const void *b) {
    return std::strcmp(static_cast<const ObsoleteParameter *>(a)->name,
                       static_cast<const ObsoleteParameter *>(b)->name);
}

bool plugin_element(const char *name) {
    const char *us = std::strrchr(name, '_');
    // The part after the last underscore must be digits only: "vqn/plugin_12" goes on to the stem
    // test, while "vqn/plugin_" and "vqn/plugin_1a" fail here.
    if (!us || us[1] == 0 || std::strspn(us + 1, "0123456789") != std::strlen(us + 1))
        return false;
    // The length test makes the stem match exact. Without it "vqn/plugin_a_3" would pass, since
    // its first 10 characters equal the stem.
    return static_cast<std::size_t>(us - name) == std::strlen(PLUGIN_STEM) &&
           std::strncmp(name, PLUGIN_STEM, std::strlen(PLUGIN_STEM)) == 0;
}
} // namespace

int qorgcheckobsolete(const char *name, const char **component) {
    if (component)
        *component = nullptr;
    if (!name)
        return 0;
    if (obsolete_count < 0) {
        // The search below needs this strcmp order, in which upper case comes before lower case:
        // DIR_REORG, DIR_ROLL, dir/account.
        std::qsort(obsolete_parameter, OBSOLETE_ROWS, sizeof obsolete_parameter[0], cmp_obsolete);
        obsolete_count = static_cast<long>(OBSOLETE_ROWS);
    }
    ObsoleteParameter key{name, nullptr};
    const auto *hit = static_cast<const ObsoleteParameter *>(std::bsearch(&key, obsolete_parameter,
                                                                          static_cast<std::size_t>(obsolete_count),
                                                                          sizeof obsolete_parameter[0], cmp_obsolete));
    const char *owner = hit ? hit->component : plugin_element(name) ? PLUGIN_COMPONENT : nullptr;
    if (!owner)
        return 0;
    if (component)
        *component = owner;
    return 1;
}

// Arbitrary bytes as a formula, with and without a caller's symbol table:
// the evaluator must answer 0 with a finite result, -1 or -2, and never read
// past the text's terminator nor run out of the machine stack.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "param/fparser.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

double twice(double x) { return 2 * x; }

const fparser_symbol symbols[] = {
    {FPARSER_VAR, "x", nullptr, nullptr, 3},
    {FPARSER_VAR, "$(PHYS_MEMSIZE)", nullptr, nullptr, 1024},
    {FPARSER_FNCT, "twice", twice, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (!text)
        return 0;
    std::memcpy(text, data, size);
    text[size] = 0;
    for (const fparser_symbol *table : {static_cast<const fparser_symbol *>(nullptr), symbols}) {
        double result = 0;
        int rc = fparser(text, &result, table);
        Check(rc == 0 || rc == -1 || rc == -2);
        if (rc == 0)
            Check(std::isfinite(result));
    }
    std::free(text);
    return 0;
}

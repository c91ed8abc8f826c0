// The address policy reader from arbitrary text: no crash, no write
// outside its copy of the text or the rule table, at most 20 rules, each
// with a prefix of 0-128 and a precedence of 0-1000, longest prefix first.
#include <cstring>
#include <string>

#include "ni/nixxi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));
    PREFPOL rules[NI_MAX_POLICY_RULES + 1];
    rules[NI_MAX_POLICY_RULES].precedence = 4242;
    int count = -1;
    int rc = NiIReadAddrPolicy(text.c_str(), rules, &count, nullptr);
    if ((rc != QOR_O_K && rc != NIEINVAL) || count < 0 || count > NI_MAX_POLICY_RULES ||
        rules[NI_MAX_POLICY_RULES].precedence != 4242 || rules[NI_MAX_POLICY_RULES].prefixLen != -1)
        __builtin_trap();
    for (int i = 0; i < count; ++i) {
        const PREFPOL &r = rules[i];
        if (r.prefixLen < 0 || r.prefixLen > 128 || r.precedence < 0 || r.precedence > 1000 ||
            (i > 0 && rules[i - 1].prefixLen < r.prefixLen))
            __builtin_trap();
    }
    return 0;
}

// firc.cpp - texts of the container family's result codes.
#include <cstdio>

#include "base/fi/fi.h"

namespace {

// Turns a result code into text by using it as an index into one of two parallel tables, one with
// FI names and one with FT names. The order of the entries is therefore fixed by the codes: 6 has
// to find the invalid-argument text in both.
constexpr int kTextCount = 9;
constexpr const char *kFiTexts[kTextCount] = {
    "FI_OK: successful operation",      "FI_ERROR: General error",          "FI_ENOMEM: No more memory",
    "FI_EEXISTS: Entry already exists", "FI_ENOTFOUND: Entry not found",    "FI_EINTERN: Internal error",
    "FI_EINVARG: Invalid argument",     "FI_ENOTIMPL: Not yet implemented", "FI_ALREADYINIT: Already initialized",
};
constexpr const char *kFtTexts[kTextCount] = {
    "FT_OK: successful operation",      "FT_ERROR: General error",          "FT_ENOMEM: No more memory",
    "FT_EEXISTS: Entry already exists", "FT_ENOTFOUND: Entry not found",    "FT_EINTERN: Internal error",
    "FT_EINVARG: Invalid argument",     "FT_ENOTIMPL: Not yet implemented", "FT_ALREADYINIT: Already initialized",
};

// Both public functions share this buffer, so the text for an unknown code lasts only until the
// next unknown code is looked up.
char unknownText[1000];

const char *Lookup(const char *const *texts, const char *caller, FI_RC code) {
    if (code >= 0 && code < kTextCount)
        return texts[code];
    std::snprintf(unknownText, sizeof unknownText, "%s: unknon error code: %d", caller, code);
    return unknownText;
}

} // namespace

const char *FiGetErrInfo(FI_RC code) { return Lookup(kFiTexts, "FiGetErrInfo", code); }

const char *FtGetErrInfo(FI_RC code) { return Lookup(kFtTexts, "FtGetErrInfo", code); }

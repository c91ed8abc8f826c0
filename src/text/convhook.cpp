// The converters' error hook and the one place where they report through it.
#include "text/convhook.h"

#include "text/utfcodec_internal.h"

namespace {

// Identification of this module, kept in the binary for what-string tools.
[[gnu::used]] const char kIdent[] = "@(#) $Id: //qor/text/rscpuerr.cpp#1 $ NOT thread safe";

constexpr char kClassConverter = 'O';
constexpr uint32_t kMaskAll = 0xFFFFFFFFu;

// Rows need not be unique: kinds 0 and 1 share both code and text, so only the site passed with
// them can tell a hook which one occurred.
struct Failure {
    uint32_t code;
    const char *text;
};

// Code and text of every failure kind, in the order of utf::Err.
constexpr Failure kFailures[] = {
    {32, "dest buffer overflow"},
    {32, "dest buffer overflow"},
    {512, "Half surrogate at end"},
    {2048, "Half surrogate in middle"},
    {2048, "Half low surrogate in middle"},
    {2048, "control code not allowed"},
    {2048, "control codes not allowed here"},
    {2048, "illegal start byte"},
    {512, "source exhausted within a char"},
    {2048, "control codes not allowed here"},
    {2048, "illegal start byte"},
    {2048, "control codes not allowed here"},
    {2048, "illegal follow-up byte"},
    {2048, "overlong UTF-8 sequence"},
    {2048, "surrogate area"},
    {2048, "UTF-8 beyond UTF-32"},
    {2048, "UTF-8 bejond UTF-32"},
    {2048, "UTF-8 bejond UCS-2"},
    {2048, "UTF-8 bejond UCS-4"},
    {2048, "UCS-4 has only 31 bits."},
    {512, "source exhausted"},
    {512, "half surrogate at end"},
};
// Report indexes the table by kind without a range check. This catches a missing or extra row, but
// not two rows in the wrong order.
static_assert(sizeof kFailures / sizeof kFailures[0] == utf::kErrKinds);

} // namespace

// Initialised with a function's address, a constant, so it is set before any static constructor
// runs.
rscpErrorHook_t rscpHook_rscpe__error = rscph_rscpe__error;

rscpReturnCode_t rscph_rscpe__error(uint32_t code, char, uint32_t, const char *, int32_t, int32_t, const char *,
                                    const char *, const char *, int32_t, const char *, int32_t) {
    return code;
}

void rscpSetHook_rscpe__error(rscpErrorHook_t hook) {
    // Null is replaced here because Report calls the pointer without testing it.
    rscpHook_rscpe__error = hook != nullptr ? hook : rscph_rscpe__error;
}

namespace utf {

// The hook's result is passed on unchanged, so an installed hook decides what the caller gets;
// under the default, kind 2 yields 512.
rscpReturnCode_t Report(const Reporter &rep, Err kind) {
    const auto k = static_cast<unsigned>(kind);
    // A sites table, when present, must reach at least to index k; otherwise the reporter works
    // out the site itself.
    const Site site = rep.sites != nullptr ? rep.sites[k] : rep.Computed(k);
    return rscpHook_rscpe__error(kFailures[k].code, kClassConverter, kMaskAll, rep.ident, site.number, site.line,
                                 kFailures[k].text, nullptr, nullptr, 0, nullptr, 0);
}

} // namespace utf

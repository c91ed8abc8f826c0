// errtext.cpp - texts around the record: system error texts, format-safe
// copies and the release text.
#include <cstdio>
#include <cstring>

#include "base/err/err_internal.h"
#include "base/rel/rel_internal.h"
#include "text/rfbfmt.h"

namespace {

constexpr int kMaxErrno = 9999;
constexpr int kInterfaceVersion = 2;

} // namespace

int ErrVersion() { return kInterfaceVersion; }

// Returns the buffer itself, so a call can stand directly in an argument list; the result is null
// only for a size below 1.
char *ErrPrErrno2(int errnum, char *buffer, int size) {
    if (size < 1)
        return nullptr;
    // Set first, so that an errno without a text, 0 or one above the limit, gives an empty string.
    buffer[0] = '\0';
    if (errnum == 0 || errnum > kMaxErrno)
        return buffer;
    if (strerror_rR(errnum, buffer, static_cast<size_t>(size)) != 0)
        std::snprintf(buffer, static_cast<size_t>(size), "(%d) - illegal errno", errnum);
    return buffer;
}

// The text may lie in storage that a later strerror call overwrites; ErrPrErrno2 fills the
// caller's buffer instead.
const char *ErrPrErrno(int errnum) {
    if (errnum == 0 || errnum > kMaxErrno)
        return "";
    return std::strerror(errnum);
}

// Doubles each percent sign, so that the copy used as a format prints the original: "50%" becomes
// "50%%". With a size of 4 the pair no longer fits, and the result is "50".
char *ErrSafeAsFmtString(const char *text, char *destination, size_t size) {
    if (size == 0)
        return nullptr;
    size_t out = 0;
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        size_t need = *p == '%' ? 2 : 1;
        if (out + need > size - 1)
            break; // never half of a "%%" pair
        destination[out++] = *p;
        if (*p == '%')
            destination[out++] = '%';
    }
    destination[out] = '\0';
    return destination;
}

void ErrQorDllRelease(char *buffer, int size) {
    if (buffer == nullptr || size < 1)
        return;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", rel_release);
}

void ErrFree() {}

void ErrProExit() {}

// rscpeid.cpp - ident strings of source files, EBCDIC code page digits and
// the small formatters of the error record.
#include <cstdio>
#include <cstring>

#include "rscp/rscperr.h"

namespace {

// Extracts path, revision and module name from the ident strings of sources, turns EBCDIC code
// page digits into ASCII in place, and formats return codes as text. Results are pointers into the
// caller's string or into static buffers. A text in a static buffer lasts until that buffer is
// filled again, so use or copy it first.
constexpr int kModule = 8;
constexpr std::size_t kRevisionMax = 10;
constexpr unsigned char kEbcdicZero = 0xF0;
constexpr unsigned char kEbcdicNine = 0xF9;
constexpr unsigned char kEbcdicToAscii = 0x40;

// Skips prefix when text starts with it.
const char *Skip(const char *text, const char *prefix) {
    const std::size_t n = std::strlen(prefix);
    return std::strncmp(text, prefix, n) == 0 ? text + n : text;
}

// Copies at most eight characters over a field of blanks, so an empty name gives eight blanks.
const char *BlankPadded(const char *name, std::size_t length) {
    static char module[kModule + 1];
    std::memset(module, ' ', kModule);
    std::memcpy(module, name, length < kModule ? length : kModule);
    module[kModule] = '\0';
    return module;
}

} // namespace

const char *rscpwfp__what_from_perforce(const char *ident) {
    return Skip(Skip(Skip(Skip(ident, "@(#)"), " "), "$Id:"), " ");
}

const char *rscpvfp__version_from_perforce(const char *ident) {
    static char revision[kRevisionMax + 1];
    std::strcpy(revision, "0");
    // The first # belongs to the @(#) tag and the second starts the revision: "@(#) $Id:
    // //a/b.c#12 $" gives 12. With fewer than two, "0" stays.
    const char *first = std::strchr(ident, '#');
    const char *second = first != nullptr ? std::strchr(first + 1, '#') : nullptr;
    if (second == nullptr)
        return revision;
    const char *start = second + 1;
    const char *end = std::strpbrk(start, " $");
    if (end == nullptr)
        return revision;
    const std::size_t length = static_cast<std::size_t>(end - start);
    if (length >= 1 && length <= kRevisionMax) {
        std::memcpy(revision, start, length);
        revision[length] = '\0';
    }
    return revision;
}

const char *myModulnameFromWhatstring(const char *ident) {
    const char *name = ident;
    // A text that is not an ident string after all is used from where it
    // stops looking like one.
    if (name[0] != '@' || std::strncmp(name, "@(#)", 4) == 0) {
        name = Skip(Skip(name, "@(#)"), " ");
        if (name[0] != '$' || std::strncmp(name, "$Id:", 4) == 0) {
            name = Skip(Skip(name, "$Id:"), " ");
            if (name[0] == '/') {
                // The end is fixed before the loop moves name, so //a/rscpe.c#3 leads to
                // rscpe.c#3, whose stem of 5 is then padded to eight.
                const char *stop = name + std::strcspn(name, " \t#");
                for (const char *p = name; p < stop; ++p)
                    if (*p == '/')
                        name = p + 1;
            }
        }
    }
    if (name[0] == '.' || name[0] == ' ' || name[0] == '#' || name[0] == '\t')
        return BlankPadded("", 0);
    if (name[0] != '\0') {
        const std::size_t stem = 1 + std::strcspn(name + 1, " .\t#");
        if (name[stem] != '\0' && stem < kModule)
            return BlankPadded(name, stem);
    }
    // A longer name comes back as a pointer into ident with all that follows it, as in
    // rscpepri.c#2, so the caller has to limit the length.
    return std::strlen(name) > kModule - 1 ? name : BlankPadded(name, std::strlen(name));
}

void ascii_or_ebcdic(QOR_UC codePage[4]) {
    const unsigned char first = static_cast<unsigned char>(codePage[0]);
    if (first < kEbcdicZero || first > kEbcdicNine)
        return;
    // The first character decides for all four. 0xF1 plus 0x40 is 0x131, and the cast keeps 0x31,
    // the ASCII 1.
    for (int i = 0; i < 4; ++i)
        codePage[i] = static_cast<QOR_UC>(static_cast<unsigned char>(codePage[i]) + kEbcdicToAscii);
}

int rscpr2s__returncode_to_string(long code, const QOR_UC **text, int *length) {
    static QOR_UC buffer[20];
    int n = std::snprintf(buffer, sizeof buffer, "%5ld", code);
    // snprintf returns the untruncated length, so the count is limited to the 19 characters the
    // buffer can hold.
    n = n < static_cast<int>(sizeof buffer) ? n : static_cast<int>(sizeof buffer) - 1;
    if (text != nullptr)
        *text = buffer;
    if (length != nullptr)
        *length = n;
    return n;
}

int rscprti__rtab_info(long code, const QOR_UC *name, const QOR_UC **text, int *length) {
    static QOR_UC buffer[340];
    const rscpErrorInfo_t *record = rscple_last_error();
    // Name X, byte 2, code 5 and table T100 give X&2&5&T100&. Byte and table come from the last
    // error record.
    int n = std::snprintf(buffer, sizeof buffer, "%s&%d&%ld&%.*s&", name != nullptr ? name : "", record->rtabByte1,
                          code, 30, record->tableName);
    n = n < static_cast<int>(sizeof buffer) ? n : static_cast<int>(sizeof buffer) - 1;
    if (text != nullptr)
        *text = buffer;
    if (length != nullptr)
        *length = n;
    return n;
}

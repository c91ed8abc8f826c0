// Reentrant tokeniser over a NUL-terminated string.
#include "text/rfbtok.h"

#include <cstring>

#include "text/strtmpl_internal.h"

// Splits 8-bit text by giving the shared tokeniser the C library's strspn and strcspn as its
// delimiter scans.
QOR_UC *strtok_rRFB(QOR_UC *str, const QOR_UC *delims, QOR_UC **save) {
    return strtmpl::Tokenize(
        str, delims, save, [](const QOR_UC *p, const QOR_UC *d) { return std::strspn(p, d); },
        [](const QOR_UC *p, const QOR_UC *d) { return std::strcspn(p, d); });
}

// Reentrant tokeniser over a NUL-terminated string.
//
// strtok_rRFB (str, delims, save) returns the next token or null.  A null
// str continues at *save; when *save is null too, errno is set to EINVAL and
// null returned.  Leading delimiters are skipped; the delimiter that ends a
// token is overwritten with a terminator and *save set behind it.  A token
// that runs to the end of the string, or no token left, sets *save to null.
#ifndef TEXT_RFBTOK_H
#define TEXT_RFBTOK_H

#include "text/qortypes.h"

QOR_UC *strtok_rRFB(QOR_UC *str, const QOR_UC *delims, QOR_UC **save);

#endif

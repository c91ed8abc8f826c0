// Reentrant calls with the caller's storage, and error texts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/thr/thrglob.h"
#include "text/rfbfmt.h"
#include "text/rfbtok.h"
#include "text/sbconv.h"

// asctime_r, like ctime_r below, needs a buffer of at least 26 bytes.
char *ThrAsctime(const tm *t, char *buffer) { return asctime_r(t, buffer); }

char *ThrCtime(const time_t *t, char *buffer) { return ctime_r(t, buffer); }

tm *ThrLocaltime(const time_t *t, tm *result) { return localtime_r(t, result); }

tm *ThrGmtime(const time_t *t, tm *result) { return gmtime_r(t, result); }

int ThrRand(unsigned *seed) { return rand_r(seed); }

char *ThrStrtok(char *text, const char *delims, char **save) { return strtok_rRFB(text, delims, save); }

char *ThrStrError(int err, char *buffer, int size) {
    // size counts the terminator, so below 1 not even an empty string fits.
    if (size < 1) {
        return nullptr;
    }
    buffer[0] = '\0';
    char text[1024];
    int rc = strerror_rR(err, text, sizeof text);
    // An EINVAL for 9999 gives "(9999) - illegal errno", cut to size. A found text is used only if
    // it fits whole with its terminator: 20 characters need a size of 21, and with 20 the "too
    // long" message is written instead.
    if (rc == EINVAL) {
        std::snprintf(buffer, static_cast<std::size_t>(size), "(%d) - illegal errno", err);
    } else if (rc == 0 && std::strlen(text) < static_cast<std::size_t>(size)) {
        A7sToUcs(buffer, text);
    } else {
        std::snprintf(buffer, static_cast<std::size_t>(size), "(%d) - error text too long", err);
    }
    buffer[size - 1] = '\0';
    return buffer;
}

// Bounded line reader on standard input.
#include "text/rfbgets.h"

#include <cstdio>

QOR_UC *gets_sRFB(QOR_UC *buf, std::size_t size) {
    if (size == 0)
        return nullptr;
    std::size_t stored = 0;
    bool ended = false;
    // Stop once size - 1 characters are stored, before reading another one,
    // so the rest of a long line stays in the stream for the next call.
    while (stored < size - 1) {
        const int c = std::getchar();
        if (c == EOF) {
            ended = stored == 0;
            break;
        }
        if (c == '\n')
            break;
        buf[stored++] = static_cast<QOR_UC>(c);
    }
    buf[stored] = '\0';
    if (ended || std::ferror(stdin)) {
        buf[0] = '\0';
        return nullptr;
    }
    return buf;
}

// fikey.cpp - key comparison and printing shared by the keyed list and the
// prefix index.
#include <cctype>

#include "base/fi/fi_internal.h"

bool FiWildMatchKey(const unsigned char *stored, const unsigned char *searched, size_t length, unsigned char wildcard) {
    for (size_t i = 0; i < length; ++i)
        if (stored[i] != searched[i] && stored[i] != wildcard && searched[i] != wildcard)
            return false;
    return true;
}

void FiPrintKey(FILE *stream, const unsigned char *key, size_t length) {
    for (size_t i = 0; i < length; ++i)
        std::fputc(std::isprint(key[i]) ? key[i] : '.', stream);
}

// hexdigit.h - the value of one hexadecimal digit, in either letter case.
#ifndef TEXT_HEXDIGIT_H
#define TEXT_HEXDIGIT_H

// 0 to 9 for "0" to "9", 10 to 15 for "a" to "f" and "A" to "F", -1 for any
// other character.
constexpr int QorHexDigitValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

#endif

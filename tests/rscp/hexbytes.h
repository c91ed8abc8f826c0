// Byte strings written as hexadecimal pairs ("1B 28 4A"), for tables of cases.
#ifndef TESTS_RSCP_HEXBYTES_H
#define TESTS_RSCP_HEXBYTES_H

#include <cstdio>
#include <string>
#include <vector>

// Turns hexadecimal text into bytes and back, so that test tables and results compare as readable
// strings. HexBytes takes up to two digits at a time, with or without blanks between pairs, and
// stops without an error at the first text that is not hexadecimal.
inline std::vector<unsigned char> HexBytes(const char *text) {
    std::vector<unsigned char> bytes;
    unsigned value;
    int used;
    while (std::sscanf(text, " %2x%n", &value, &used) == 1) {
        bytes.push_back(static_cast<unsigned char>(value));
        text += used;
    }
    return bytes;
}

inline std::string HexText(const std::vector<unsigned char> &bytes) {
    std::string text;
    char digits[4];
    for (unsigned char b : bytes) {
        // The blank goes before a pair and not after it, so the text has no trailing blank.
        std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", b);
        text += digits;
    }
    return text;
}

// The same as byte strings.
inline std::string ByteString(const char *hex) {
    const std::vector<unsigned char> bytes = HexBytes(hex);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string HexText(const std::string &bytes) {
    return HexText(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

#endif

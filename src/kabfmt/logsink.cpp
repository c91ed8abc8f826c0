// The printable form of names.
#include "kabfmt/logsink.h"

// Tests names byte by byte, so bytes from 0x80 up, UTF-8 sequences included, pass unchanged. Byte
// 0x1B splits into octal digits 0, 3 and 3 and shows as \033.
std::string PrintableName(const std::string &name) {
    std::string shown;
    shown.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                               static_cast<char>('0' + (byte & 7))};
        shown.append(escape, sizeof escape);
    }
    return shown;
}

// Texts the provider puts into the trace: protocol versions, session IDs
// and certificate serial numbers.
#include <cstdio>
#include <cstdlib>

#include "ssl/ssslsecu.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr size_t VERSION_TEXT_SIZE = 16;
// A session ID text stops here and ends with "..." so that it stays within
// its 128-byte destination.
constexpr size_t SESSION_ID_TEXT_MAX = 123;

char *PutHex(char *p, uint8_t byte) {
    *p++ = HEX_DIGITS[byte >> 4];
    *p++ = HEX_DIGITS[byte & 15];
    return p;
}

} // namespace

const char *zuvirar_tls_version(int major, int minor) {
    static const char *const names[] = {"SSLv3", "TLSv1.0", "TLSv1.1", "TLSv1.2", "TLSv1.3", "TLSv1.4"};
    if (major == 3 && minor >= 0 && minor <= 5)
        return names[minor];
    // Per thread: another thread's unknown pair does not change this text.
    static thread_local char unknown[VERSION_TEXT_SIZE];
    std::snprintf(unknown, sizeof unknown, "(%03d,%03d)", major, minor);
    return unknown;
}

char *zuvirar_session_id_string(const uint8_t *id, size_t len, char *dst) {
    if (len == 0 || id == nullptr) {
        std::snprintf(dst, ZUVIRAR_SESSION_ID_TEXT_SIZE, "<empty>");
        return dst;
    }
    size_t pos = 0;
    for (size_t i = 0; i < len; ++i) {
        bool blank = i > 0 && i % 4 == 0;
        if (pos + (blank ? 3 : 2) > SESSION_ID_TEXT_MAX) {
            std::snprintf(dst + pos, ZUVIRAR_SESSION_ID_TEXT_SIZE - pos, "...");
            return dst;
        }
        if (blank)
            dst[pos++] = ' ';
        PutHex(dst + pos, id[i]);
        pos += 2;
    }
    dst[pos] = '\0';
    return dst;
}

char *zuvirar_serialno_string(const VkOctetString *serial) {
    if (serial == nullptr || serial->bytes == nullptr || serial->length == 0)
        return nullptr;
    char *text = static_cast<char *>(std::malloc(serial->length * 3));
    if (text == nullptr)
        return nullptr;
    char *p = text;
    for (uint32_t i = 0; i < serial->length; ++i) {
        if (i > 0)
            *p++ = ':';
        p = PutHex(p, serial->bytes[i]);
    }
    *p = '\0';
    return text;
}

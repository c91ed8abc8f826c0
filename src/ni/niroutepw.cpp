// niroutepw.cpp - route passwords: a copy of a text for traces in which
// every password behind "/P/" or "/W/" reads "***", the test whether a text
// holds such a marker, and a comparison whose running time depends only on
// the length of the password given.
#include <cstring>

#include "ni/nixxi.h"

namespace {

constexpr const char *kMask = "***";
constexpr size_t kMarkLen = 3, kMaskLen = 3;

bool IsPassMark(const char *p) { return p[0] == '/' && (p[1] == 'P' || p[1] == 'W') && p[2] == '/'; }

// The end of the password that begins at p: a password runs to the end of
// its hop, so only the next hop's "/H/" (or the end of the text) ends it.
const char *PasswordEnd(const char *p) {
    const char *hop = std::strstr(p, "/H/");
    return hop != nullptr ? hop : p + std::strlen(p);
}

} // namespace

NI_RC NiSecStr2(const char *pInStr, char *pSecStr, int bufferLen) {
    const char *name = "NiSecStr2";
    if (pInStr == nullptr)
        return NI_PARAM_INVALID(name, "pInStr == NULL");
    if (pSecStr == nullptr)
        return NI_PARAM_INVALID(name, "pSecStr == NULL");
    if (bufferLen <= 0 || std::strlen(pInStr) >= static_cast<size_t>(bufferLen)) {
        NI_PARAM_INVALID(name, "strlenU(pInStr) >= bufferLen");
        return NIETOO_SMALL;
    }
    // Masks make the text longer than the input: every byte written is
    // bounded by the buffer, and what does not fit is cut off.
    size_t size = static_cast<size_t>(bufferLen), used = 0;
    const char *p = pInStr;
    while (*p != '\0' && used + 1 < size) {
        if (!IsPassMark(p)) {
            pSecStr[used++] = *p++;
            continue;
        }
        size_t mark = used + kMarkLen + 1 <= size ? kMarkLen : size - 1 - used;
        std::memcpy(pSecStr + used, p, mark);
        used += mark;
        p = PasswordEnd(p + kMarkLen);
        if (mark == kMarkLen && used + kMaskLen + 1 <= size) {
            std::memcpy(pSecStr + used, kMask, kMaskLen);
            used += kMaskLen;
        }
    }
    pSecStr[used] = '\0';
    return QOR_O_K;
}

bool NiIHoldsPassMark(const char *text) {
    for (const char *p = std::strchr(text, '/'); p != nullptr; p = std::strchr(p + 1, '/'))
        if (IsPassMark(p))
            return true;
    return false;
}

int NiITimeConstPasswordCheck(const char *pRefPw, const char *pUserPw) {
    const char *name = "NiITimeConstPasswordCheck";
    if (pRefPw == nullptr)
        return NI_PARAM_INVALID(name, "pRefPw == NULL");
    if (pUserPw == nullptr)
        return NI_PARAM_INVALID(name, "pUserPw == NULL");
    size_t userLen = std::strlen(pUserPw);
    if (userLen > NI_ROUTE_PASSWD_LEN - 1)
        return -1;
    size_t refLen = std::strlen(pRefPw);
    unsigned diff = userLen != refLen ? 1u : 0u;
    for (size_t i = 0; i < userLen; ++i) {
        // A position past the reference's end differs; its byte is not read.
        size_t inRef = static_cast<size_t>(i < refLen);
        unsigned char ref = static_cast<unsigned char>(pRefPw[i * inRef]);
        diff |= (static_cast<unsigned>(ref ^ static_cast<unsigned char>(pUserPw[i])) & static_cast<unsigned>(inRef)) |
                static_cast<unsigned>(1 - inRef);
    }
    return diff == 0 ? 0 : -1;
}

// haname.cpp - digest algorithm names: the parser that accepts the spellings
// found in manifest headers and on command lines, and the canonical names.
//
// Letters compare without regard to case.  The SHA parser reads the digits
// after "SHA" or "SHA-" from the left and stops at the first place where the
// rest of the name is "1", "256", "384" or "512"; the CRC parser likewise at
// "32" after any number of '3'.
#include <cstring>

#include "smf/hadigest.h"

namespace {

bool Is(char c, char upper) { return c == upper || c == upper - 'A' + 'a'; }

bool Tail(const char *p, const char *text) { return std::memcmp(p, text, 3) == 0; }

HaAlgId ParseMd(const char *name, uint64_t len) {
    if (!Is(name[1], 'D')) {
        return 0;
    }
    if ((len == 3 && name[2] == '5') || (len == 4 && name[2] == '-' && name[3] == '5')) {
        return HA_MD5;
    }
    return 0;
}

HaAlgId ParseSha(const char *name, uint64_t len) {
    if (!Is(name[1], 'H') || !Is(name[2], 'A')) {
        return 0;
    }
    uint64_t i = len > 3 && name[3] == '-' ? 4 : 3;
    for (; i < len; ++i) {
        const char c = name[i];
        if (c != '1' && c != '2' && c != '3' && c != '5') {
            return 0;
        }
        if (c == '1' && i == len - 1) {
            return HA_SHA1;
        }
        if (len - i == 3) {
            if (Tail(name + i, "256")) {
                return HA_SHA256;
            }
            if (Tail(name + i, "512")) {
                return HA_SHA512;
            }
            if (Tail(name + i, "384")) {
                return HA_SHA384;
            }
        }
    }
    return 0;
}

HaAlgId ParseCrc(const char *name, uint64_t len) {
    if (!Is(name[1], 'R') || !Is(name[2], 'C')) {
        return 0;
    }
    for (uint64_t i = len > 3 && name[3] == '-' ? 4 : 3; i < len && name[i] == '3'; ++i) {
        if (i == len - 2 && name[i + 1] == '2') {
            return HA_CRC32;
        }
    }
    return 0;
}

} // namespace

HaAlgId haGetAlgorithm(const char *name, uint64_t len) {
    if (name == nullptr) {
        return 0;
    }
    // A NUL inside the bound ends the name: nothing behind it is read.
    len = strnlen(name, len);
    if (len < 3) {
        return 0;
    }
    if (Is(name[0], 'M')) {
        return ParseMd(name, len);
    }
    if (Is(name[0], 'S')) {
        return ParseSha(name, len);
    }
    if (Is(name[0], 'C')) {
        return ParseCrc(name, len);
    }
    return 0;
}

const char *haGetAlgorithmName(HaAlgId alg) {
    switch (alg) {
    case HA_MD5:
        return "MD5";
    case HA_SHA1:
        return "SHA1";
    case HA_SHA256:
        return "SHA256";
    case HA_SHA384:
        return "SHA384";
    case HA_SHA512:
        return "SHA512";
    case HA_CRC32:
        return "CRC32";
    default:
        return nullptr;
    }
}

bool haIsCollisionResistant(HaAlgId alg) { return alg == HA_SHA256 || alg == HA_SHA384 || alg == HA_SHA512; }

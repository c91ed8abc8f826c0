// niaddrparse.cpp - address texts, with a prefix or wildcards, to address and
// mask, and the single-address checks built on that parser.
//
// IPv4 texts come back IPv4-mapped, their mask with bytes 0-11 all ones, so
// that one masked comparison serves both protocols.
#include <cctype>
#include <cstring>

#include "ni/nixxi.h"

namespace {

constexpr const char *kParser = "NiStrToAddrMask";
constexpr size_t kMinText = 2, kMaxText = 49; // without brackets
// A text too long to parse is quoted only this far, so that its message
// fits the error record (500 bytes, dropped whole when it overflows).
constexpr int kQuoted = 100;

// One parse: the input as given (for the messages) and what it yields.
struct AddrParse {
    const char *input;
    NI_NODEADDR *addr;
    NI_NODEADDR *mask;
    bool hasPrefix;
    long prefix;
    bool wildcard;
};

// Every refusal of the parser: recorded as NIEINVAL, traced at level 2.
NI_RC InvalidLength(const AddrParse &p, long n) {
    return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid length of '%s' (%ld)", kParser, p.input, n);
}
NI_RC InvalidChar(const AddrParse &p, long n) {
    return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid character in '%s' (%ld)", kParser, p.input, n);
}
NI_RC InvalidValue(const AddrParse &p, long n, long value) {
    return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid value in '%s' (%ld;%ld)", kParser, p.input, n, value);
}
NI_RC InvalidPrefix(const AddrParse &p) {
    return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid prefix in '%s'", kParser, p.input);
}
NI_RC InvalidPrefixValue(const AddrParse &p, long prefix) {
    return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid prefix in '%s' (%ld)", kParser, p.input, prefix);
}
NI_RC InvalidWildcards(const AddrParse &p) {
    return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid wildcards in '%s'", kParser, p.input);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
    static const char kDigits[] = "0123456789abcdef";
    const char *at = c == '\0' ? nullptr : std::strchr(kDigits, std::tolower(static_cast<unsigned char>(c)));
    return at == nullptr ? -1 : static_cast<int>(at - kDigits);
}

// Hexadecimal digits only (no sign, blank or "0x", which would let "-1"
// pass as ffff); the value stops growing once it is out of range.
const char *ReadHex(const char *s, long *value) {
    long v = 0;
    for (; HexDigit(*s) >= 0; ++s)
        if (v <= 0xFFFFF)
            v = v * 16 + HexDigit(*s);
    *value = v;
    return s;
}

// Decimal digits, saturating the same way.
const char *ReadDecimal(const char *s, long *value) {
    long v = 0;
    for (; IsDigit(*s); ++s)
        if (v <= 0xFFFFF)
            v = v * 10 + (*s - '0');
    *value = v;
    return s;
}

void SetPrefixMask(NI_NODEADDR *mask, long prefix) {
    std::memset(mask->addr, 0, sizeof mask->addr);
    for (long bit = 0; bit < prefix; ++bit)
        mask->addr[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
}

void SetGroup(NI_NODEADDR *addr, int g, long value) {
    addr->addr[2 * g] = static_cast<unsigned char>(value >> 8);
    addr->addr[2 * g + 1] = static_cast<unsigned char>(value);
}

// One octet of eight binary digits; "x" is a wildcard bit.
NI_RC ReadBitOctet(AddrParse &p, const char *s, int i) {
    unsigned char value = 0, care = 0xFF;
    for (int k = 0; k < 8; ++k) {
        auto bit = static_cast<unsigned char>(0x80 >> k);
        if (s[k] == '1') {
            value |= bit;
        } else if (s[k] == 'x') {
            if (p.hasPrefix)
                return InvalidWildcards(p);
            care &= static_cast<unsigned char>(~bit);
            p.wildcard = true;
        } else if (s[k] != '0') {
            return InvalidChar(p, i);
        }
    }
    p.addr->addr[i] = value;
    p.mask->addr[i] = care;
    return QOR_O_K;
}

// Bytes 12-15 from dotted octets at s.  prefix is the 128-bit prefix in
// force: an octet missing at the end is allowed only where it lies wholly
// outside the prefix (192.168/16).
NI_RC ReadDotted(AddrParse &p, const char *s, long prefix) {
    for (int i = 12; i < 16; ++i) {
        const char *end = s;
        while (*end != '\0' && *end != '.')
            ++end;
        auto len = static_cast<long>(end - s);
        if (len == 0) {
            if (!p.hasPrefix)
                return InvalidLength(p, i);
            if (i * 8 < prefix)
                return InvalidPrefixValue(p, prefix);
            if (*end != '\0')
                return InvalidChar(p, 16);
            std::memset(p.addr->addr + i, 0, static_cast<size_t>(16 - i));
            return QOR_O_K;
        }
        if (len == 1 && *s == '*') {
            if (p.hasPrefix)
                return InvalidWildcards(p);
            p.addr->addr[i] = 0;
            p.mask->addr[i] = 0;
            p.wildcard = true;
        } else if (len <= 3) {
            long value;
            if (ReadDecimal(s, &value) != end)
                return InvalidChar(p, i);
            if (value > 255)
                return InvalidValue(p, i, value);
            p.addr->addr[i] = static_cast<unsigned char>(value);
        } else if (len == 8) {
            NI_RC rc = ReadBitOctet(p, s, i);
            if (rc != QOR_O_K)
                return rc;
        } else {
            return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid character in '%s' (%d;%ld)", kParser, p.input, i,
                           len);
        }
        s = end;
        if (*s == '.') {
            if (i == 15)
                return InvalidChar(p, 16);
            ++s;
        }
    }
    return QOR_O_K;
}

NI_RC ReadIPv4(AddrParse &p, const char *s) {
    *p.addr = NI_ADDR_ANY_I4_INIT;
    long prefix = p.prefix;
    if (p.hasPrefix) {
        if (prefix > 32)
            return InvalidPrefixValue(p, prefix);
        // The IPv4 prefix covers bytes 12-15 behind twelve all-ones bytes.
        std::memmove(p.mask->addr + 12, p.mask->addr, 4);
        std::memset(p.mask->addr, 0xFF, 12);
        prefix += 96;
    }
    return ReadDotted(p, s, prefix);
}

// Colons in s, plus one when an IPv4 tail (two groups) follows.
int GroupsAfter(const char *s) {
    int n = std::strchr(s, '.') != nullptr ? 1 : 0;
    for (; *s != '\0'; ++s)
        n += *s == ':' ? 1 : 0;
    return n;
}

NI_RC ReadIPv6(AddrParse &p, const char *s) {
    int g = 0;
    bool afterColon = false, compressed = false;
    if (*s == ':') {
        // A single leading colon stands for group 0, so "::" works at the start.
        SetGroup(p.addr, g++, 0);
        ++s;
        afterColon = true;
    }
    for (;;) {
        if (afterColon && *s == ':') {
            if (compressed)
                return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid multiple group in '%s'", kParser, p.input);
            compressed = true;
            ++s;
            int rest = GroupsAfter(s);
            if (g + rest >= 7)
                return InvalidLength(p, g);
            do
                SetGroup(p.addr, g++, 0);
            while (g + rest < 7);
            continue;
        }
        if (*s == '\0') {
            // The text ends right after a colon: complete only with group 7 open.
            if (g < 7)
                return InvalidLength(p, g);
            SetGroup(p.addr, 7, 0);
            return QOR_O_K;
        }
        long value;
        const char *end = ReadHex(s, &value);
        if (*end == '.' || *end == '*' || *end == 'x')
            return g == 6 ? ReadDotted(p, s, p.prefix) : InvalidLength(p, g);
        if (end == s)
            return InvalidChar(p, g);
        if (value > 0xFFFF)
            return InvalidValue(p, g, value);
        if (*end == ':') {
            if (g == 7)
                return InvalidLength(p, g);
            SetGroup(p.addr, g++, value);
            s = end + 1;
            afterColon = true;
            continue;
        }
        if (*end != '\0')
            return InvalidChar(p, g);
        SetGroup(p.addr, g, value);
        if (g == 7)
            return QOR_O_K;
        // Fewer groups without "::": an abbreviated prefix such as 10/16.
        if (compressed || !p.hasPrefix)
            return InvalidLength(p, g);
        if (p.prefix > 16L * (g + 1))
            return InvalidPrefixValue(p, p.prefix);
        while (++g < 8)
            SetGroup(p.addr, g, 0);
        return QOR_O_K;
    }
}

// Dotted when the first group ends in ".", "*" or "x"; a lone decimal byte
// with at most an 8-bit prefix is IPv4 too (10/8), everything else IPv6.
bool LooksIPv4(const AddrParse &p, const char *s) {
    if (*s == ':')
        return false;
    long value;
    const char *end = ReadHex(s, &value);
    if (*end == '.' || *end == '*' || *end == 'x')
        return true;
    end = ReadDecimal(s, &value);
    return end != s && *end == '\0' && value <= 255 && (!p.hasPrefix || p.prefix <= 8);
}

// Cuts "/P" off the work text and sets the mask; 0 or the refusal.
NI_RC ReadPrefix(AddrParse &p, char *work) {
    char *slash = std::strchr(work, '/');
    if (slash == nullptr)
        return QOR_O_K;
    if (!IsDigit(slash[1]))
        return InvalidPrefix(p);
    const char *end = ReadDecimal(slash + 1, &p.prefix);
    if (p.prefix > 128)
        return InvalidPrefixValue(p, p.prefix);
    if (*end != '\0')
        return InvalidPrefix(p);
    *slash = '\0';
    p.hasPrefix = true;
    SetPrefixMask(p.mask, p.prefix);
    return QOR_O_K;
}

} // namespace

int NiStrToAddrMask(const char *text, NI_NODEADDR *addr, NI_NODEADDR *mask, unsigned char *pattern) {
    if (addr == nullptr)
        return NI_PARAM_INVALID(kParser, "pNodeAddr == NULL");
    if (text == nullptr)
        return NI_PARAM_INVALID(kParser, "pNodeAddrStr == NULL");
    if (mask == nullptr)
        return NI_PARAM_INVALID(kParser, "pNodeAddrMask == NULL");
    std::memset(addr->addr, 0xAB, sizeof addr->addr);
    std::memset(mask->addr, 0xFF, sizeof mask->addr);
    AddrParse p{text, addr, mask, false, 0, false};

    size_t len = std::strlen(text);
    const char *start = text;
    if (len >= 2 && text[0] == '[' && text[len - 1] == ']') {
        NI_TRC(tf, 2, "%s: probably URL notation of IPv6 address '%s' len %u\n", kParser, text,
               static_cast<unsigned>(len));
        ++start;
        len -= 2;
    }
    if (len < kMinText || len > kMaxText)
        return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid string length of '%.*s' (%d)", kParser, kQuoted, text,
                       static_cast<int>(len));
    char work[kMaxText + 1];
    std::memcpy(work, start, len);
    work[len] = '\0';
    NI_TRC(tf, 2, "%s: local nodeAddrStr: %s len %u\n", kParser, work, static_cast<unsigned>(len));

    NI_RC rc = ReadPrefix(p, work);
    if (rc == QOR_O_K)
        rc = LooksIPv4(p, work) ? ReadIPv4(p, work) : ReadIPv6(p, work);
    if (rc != QOR_O_K)
        return rc;
    if (pattern != nullptr)
        *pattern = p.hasPrefix || p.wildcard ? 1 : 0;
    if (ct_level >= 3) {
        char shown[NI_ADDRMASK_STR_LEN];
        NiAddrMaskToStr(addr, mask, shown, sizeof shown);
        NI_TRC(tf, 3, "%s: '%s' -> %s (%d/%d)\n", kParser, text, shown, p.hasPrefix ? 1 : 0, p.wildcard ? 1 : 0);
    }
    return QOR_O_K;
}

int NiStrToAddr(NI_NODEADDR *addr, const char *text) {
    NI_NODEADDR mask;
    unsigned char pattern = 0;
    NI_RC rc = NiStrToAddrMask(text, addr, &mask, &pattern);
    if (rc != QOR_O_K)
        return rc;
    if (pattern != 0)
        return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: address '%s' with subnet prefix", "NiStrToAddr", text);
    return QOR_O_K;
}

int NiIsStrValidIpAddr(const char *text, unsigned char *isIPv6) {
    if (text == nullptr)
        return NI_PARAM_INVALID("NiIsStrValidIpAddr", "pAddrStr == NULL");
    NI_NODEADDR addr;
    // A bracketed text is a URL form, not an address: refused quietly.
    NI_RC rc = std::strchr(text, '[') != nullptr ? NIEINVAL : NiStrToAddr(&addr, text);
    if (isIPv6 != nullptr)
        *isIPv6 = rc == QOR_O_K && !NiIIsIPv4Mapped(&addr) ? 1 : 0;
    return rc;
}

unsigned char NiAddrStrMatch(const char *a, const char *b) {
    const char *name = "NiAddrStrMatch";
    if (a == nullptr) {
        NI_PARAM_INVALID(name, "pNodeAddrStrA == NULL");
        return 0;
    }
    if (b == nullptr) {
        NI_PARAM_INVALID(name, "pNodeAddrStrB == NULL");
        return 0;
    }
    NI_NODEADDR addrA, addrB;
    return NiStrToAddr(&addrA, a) == QOR_O_K && NiStrToAddr(&addrB, b) == QOR_O_K &&
                   std::memcmp(&addrA, &addrB, sizeof addrA) == 0
               ? 1
               : 0;
}

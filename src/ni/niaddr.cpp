// niaddr.cpp - NI_NODEADDR constants, raw forms and tests, numeric address
// texts, address/mask texts, masked comparison and service number texts.
#include <cstdio>
#include <cstring>

#include "ni/nixxi.h"

// Converts the 16-byte address to and from raw bytes and text, and compares addresses under a
// mask. IPv4 is stored behind ten zero bytes and two 0xFF bytes, so both protocols share one
// layout and the IPv4-mapped test picks the branch when a text is built. NiAddrToStr does the
// formatting: the mask form appends to its output, and the pointer-returning forms turn its
// failure into a fixed string. NiAddrToStrStatic alone writes into storage it does not get from
// the caller, a buffer belonging to the calling thread.
const NI_NODEADDR NI_ADDR_ANY_I4_INIT = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}};
const NI_NODEADDR NI_ADDR_LOCAL_I4_INIT = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}};
const NI_NODEADDR NI_ADDR_ANY_I6_INIT = {{}};
const NI_NODEADDR NI_ADDR_LOCAL_I6_INIT = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
// Copies of the constants above, which have to be defined first: initialisation within one file
// follows the order of definition.
NI_NODEADDR NI_ADDR_ANY_INIT = NI_ADDR_ANY_I4_INIT;
NI_NODEADDR NI_ADDR_LOCAL_INIT = NI_ADDR_LOCAL_I4_INIT;

namespace {

// Leading one bits of a mask, and whether no one bit follows the first 0.
int LeadingOnes(const NI_NODEADDR *mask, bool *contiguous) {
    int ones = 0;
    bool zeroSeen = false;
    *contiguous = true;
    for (int bit = 0; bit < 128; ++bit) {
        // Bit 0 is the top bit of byte 0, so bit 9 is byte 1 shifted right by 6.
        bool set = (mask->addr[bit / 8] >> (7 - bit % 8) & 1) != 0;
        if (set && zeroSeen)
            *contiguous = false;
        else if (set)
            ++ones;
        else
            zeroSeen = true;
    }
    return ones;
}

} // namespace

uint32_t NiTransNodeToIPv4(NI_NODEADDR addr) {
    uint32_t v;
    // Copying bytes keeps network order on every platform and needs no alignment. The first twelve
    // bytes are dropped, so an IPv6 address yields just its last four.
    std::memcpy(&v, addr.addr + 12, 4);
    return v;
}

NI_NODEADDR NiTransIPv4ToNode(uint32_t ipv4) {
    NI_NODEADDR n = NI_ADDR_ANY_I4_INIT;
    std::memcpy(n.addr + 12, &ipv4, 4);
    return n;
}

NI_NODEADDR NiTransRawToNode(const unsigned char raw[16]) {
    NI_NODEADDR n;
    std::memcpy(n.addr, raw, 16);
    return n;
}

void NiTransNodeToRaw(NI_NODEADDR addr, unsigned char raw[16]) { std::memcpy(raw, addr.addr, 16); }

uint32_t NiTransRawToIPv4(const unsigned char raw[4]) {
    uint32_t v;
    std::memcpy(&v, raw, 4);
    return v;
}

void NiTransIPv4ToRaw(uint32_t ipv4, unsigned char raw[4]) { std::memcpy(raw, &ipv4, 4); }

bool NiIIsIPv4Mapped(const NI_NODEADDR *addr) {
    static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(addr->addr, kPrefix, sizeof kPrefix) == 0;
}

bool NiIIsLoopback(const NI_NODEADDR *addr) {
    // The mapped test has to come first, since byte 12 of an IPv6 address can be 127 as well.
    return (NiIIsIPv4Mapped(addr) && addr->addr[12] == 127) ||
           std::memcmp(addr, &NI_ADDR_LOCAL_I6_INIT, sizeof *addr) == 0;
}

bool NiIIsAnyAddr(const NI_NODEADDR *addr) {
    return std::memcmp(addr, &NI_ADDR_ANY_I6_INIT, sizeof *addr) == 0 ||
           std::memcmp(addr, &NI_ADDR_ANY_I4_INIT, sizeof *addr) == 0;
}

int NiAddrToStr(const NI_NODEADDR *addr, char *text, unsigned bufferLen, unsigned char) {
    const char *name = "NiAddrToStr";
    if (text == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddrStr == NULL");
    if (addr == nullptr || NiIIsIPv4Mapped(addr)) {
        if (bufferLen < NI_IPv4ADDR_STR_LEN)
            return NI_PARAM_INVALID(name, "bufferLen < NI_IPv4ADDR_STR_LEN");
        if (addr == nullptr)
            std::strcpy(text, "0.0.0.0");
        else
            std::snprintf(text, bufferLen, "%d.%d.%d.%d", addr->addr[12], addr->addr[13], addr->addr[14],
                          addr->addr[15]);
        return QOR_O_K;
    }
    if (bufferLen < NI_NODEADDR_STR_LEN)
        return NI_PARAM_INVALID(name, "bufferLen < NI_NODEADDR_STR_LEN");
    // The system's numeric form; the uncompressed groups when it fails.
    if (NiPGetHostByAddr(addr, 1, text, bufferLen, tf) != QOR_O_K) {
        // Each group joins two bytes, high byte first, and zeros are not compressed: ::1 becomes
        // 0:0:0:0:0:0:0:1. The longest result has 39 characters.
        const unsigned char *b = addr->addr;
        std::snprintf(text, bufferLen, "%x:%x:%x:%x:%x:%x:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3], b[4] << 8 | b[5],
                      b[6] << 8 | b[7], b[8] << 8 | b[9], b[10] << 8 | b[11], b[12] << 8 | b[13], b[14] << 8 | b[15]);
    }
    return QOR_O_K;
}

int NiAddrMaskToStr(const NI_NODEADDR *addr, const NI_NODEADDR *mask, char *text, unsigned bufferLen) {
    const char *name = "NiAddrMaskToStr";
    if (addr == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddr == NULL");
    if (mask == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddrMask == NULL");
    if (text == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddrStr == NULL");
    if (bufferLen < NI_ADDRMASK_STR_LEN)
        return NI_PARAM_INVALID(name, "bufferLen < NI_ADDRMASK_STR_LEN");
    bool contiguous;
    int ones = LeadingOnes(mask, &contiguous);
    int rc = NiAddrToStr(addr, text, bufferLen, 1);
    if (rc != QOR_O_K)
        return rc;
    size_t len = std::strlen(text);
    char *rest = text + len;
    unsigned room = bufferLen - static_cast<unsigned>(len);
    // The prefix is shown in IPv4 terms only when the mask covers all twelve mapped bytes: 104
    // leading ones print as "/8". With fewer, a mapped address gets the 128-bit count or the full
    // mask text below.
    if (NiIIsIPv4Mapped(addr) && ones >= 96) {
        if (contiguous)
            std::snprintf(rest, room, "/%d", ones - 96);
        else
            std::snprintf(rest, room, "/%d.%d.%d.%d", mask->addr[12], mask->addr[13], mask->addr[14], mask->addr[15]);
        return QOR_O_K;
    }
    if (contiguous) {
        std::snprintf(rest, room, "/%d", ones);
        return QOR_O_K;
    }
    // The slash overwrites the NUL of the address text. That text has at most 45 characters, so at
    // least 46 bytes remain for the mask, the minimum NiAddrToStr accepts for IPv6.
    rest[0] = '/';
    return NiAddrToStr(mask, rest + 1, room - 1, 1);
}

const char *NiAddrToStr2(const NI_NODEADDR *addr, char *text, unsigned bufferLen, unsigned char numeric) {
    if (NiAddrToStr(addr, text, bufferLen, numeric) != QOR_O_K) {
        NI_PARAM_INVALID("NiAddrToStr2", "rc != QOR_O_K");
        // A literal is returned and text may hold nothing usable, so callers must use the result,
        // not their buffer.
        return "<ERR>";
    }
    return text;
}

const char *NiAddrToStrStatic(const NI_NODEADDR *addr, unsigned char numeric) {
    NI_THR_GLOB *glob = NiIGetThrGlob();
    if (glob == nullptr) {
        NI_ERR(tf, "%s: NiIGetThrGlob failed\n", "NiAddrToStrStatic");
        return NI_ERROR_STR;
    }
    if (NiAddrToStr(addr, glob->addrTextBuf, sizeof glob->addrTextBuf, numeric) != QOR_O_K)
        return NI_ERROR_STR;
    return glob->addrTextBuf;
}

unsigned char NiAddrMatch(const NI_NODEADDR *a, const NI_NODEADDR *b, const NI_NODEADDR *mask) {
    const char *missing = a == nullptr      ? "pNodeAddrA == NULL"
                          : b == nullptr    ? "pNodeAddrB == NULL"
                          : mask == nullptr ? "pNodeAddrMask == NULL"
                                            : nullptr;
    if (missing != nullptr) {
        NI_PARAM_INVALID("NiAddrMatch", missing);
        return 0;
    }
    unsigned char diff = 0;
    for (int i = 0; i < 16; ++i)
        diff |= static_cast<unsigned char>((a->addr[i] ^ b->addr[i]) & mask->addr[i]);
    return diff == 0 ? 1 : 0;
}

int NiIIsAddrLinkLocal(NI_NODEADDR addr) {
    static const unsigned char kPrefix[8] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(addr.addr, kPrefix, sizeof kPrefix) == 0)
        return 1;
    // The switch governs the IPv4 range alone; the IPv6 test above applies regardless of it.
    return niHandleLinkLocalAddr == 1 && NiIIsIPv4Mapped(&addr) && addr.addr[12] == 169 && addr.addr[13] == 254 ? 1 : 0;
}

int NiIsAddrLinkLocal(const NI_NODEADDR *addr) { return addr == nullptr ? 0 : NiIIsAddrLinkLocal(*addr); }

int NiServToStr(uint16_t servNo, char *text, unsigned bufferLen) {
    const char *name = "NiServToStr";
    if (text == nullptr)
        return NI_PARAM_INVALID(name, "pServNoStr == NULL");
    // Five digits for 65535 and the NUL.
    if (bufferLen < NI_SERVNO_STR_LEN)
        return NI_PARAM_INVALID(name, "bufferLen < NI_SERVNO_STR_LEN");
    std::snprintf(text, bufferLen, "%d", servNo);
    return QOR_O_K;
}

const char *NiServToStr2(uint16_t servNo, char *text, unsigned bufferLen) {
    return NiServToStr(servNo, text, bufferLen) == QOR_O_K ? text : "<ERR>";
}

// Text forms of addresses and of a session's connection, and the trace
// lines of socket sends and receives.
#include <cstdio>
#include <cstring>

#include "ssl/ssslxxi.h"

namespace {

// Turns 16-byte addresses into text and builds the trace lines that describe a session's
// connection and its socket traffic. QorISSLGetSocketInfo formats both ends of a session through
// QorISSLSiAdrToStr, choosing local and peer by role, and QorISSLTrcSocketInfo traces the result
// only when there is one. The send and receive tracers are separate from that path; they share
// SiName, which keeps their byte counts in one column.
constexpr size_t ADDR_TEXT_SIZE = 64; // 63 characters and the NUL
constexpr size_t SOCKET_INFO_SIZE = 255;

bool AllZero(const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Eight groups in brackets; only a run of zero groups at the start becomes
// "::".
void WriteIPv6(const uint8_t *addr, char *text, size_t size) {
    // pos adds up the lengths snprintf returns, so size must hold the whole text or size - pos
    // would wrap. The longest form is 41 characters: two brackets, 32 hex digits and seven colons.
    size_t pos = 0;
    int group = 0;
    pos += std::snprintf(text, size, "[");
    while (group < 8 && addr[2 * group] == 0 && addr[2 * group + 1] == 0)
        ++group;
    // This colon and the one before the next group make the "::". Five zero groups followed by 1,
    // 0, 2 give "[::1:0:2]"; the later zero group is written out.
    if (group > 0)
        pos += std::snprintf(text + pos, size - pos, ":");
    for (int g = group; g < 8; ++g)
        pos += std::snprintf(text + pos, size - pos, g == 0 ? "%x" : ":%x",
                             static_cast<unsigned>(addr[2 * g] << 8 | addr[2 * g + 1]));
    std::snprintf(text + pos, size - pos, "]");
}

} // namespace

char *QorISSLSiAdrToStr(const uint8_t *addr, char *dst, size_t size) {
    if (size == 0)
        return dst;
    char text[ADDR_TEXT_SIZE];
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(addr, mapped, sizeof mapped) == 0)
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", addr[12], addr[13], addr[14], addr[15]);
    else if (AllZero(addr, 12))
        std::snprintf(text, sizeof text, "::%d.%d.%d.%d", addr[12], addr[13], addr[14], addr[15]);
    else
        WriteIPv6(addr, text, sizeof text);
    std::strncpy(dst, text, size);
    // strncpy leaves no NUL when the text fills dst, so a short buffer gets a cut but terminated
    // string.
    dst[size - 1] = '\0';
    return dst;
}

char *QorISSLGetSocketInfo(SSSL_HDL hdl, char *buf, size_t size) {
    if (buf == nullptr || size == 0)
        return nullptr;
    // Emptied first, so buf holds a valid string even when the handle has no socket and NULL is
    // returned.
    buf[0] = '\0';
    if (hdl->ni_hdl == -1 && hdl->sock_in_use == nullptr)
        return nullptr;
    char kind[32];
    if (hdl->ni_hdl != -1)
        std::snprintf(kind, sizeof kind, "NI-hdl %ld", static_cast<long>(hdl->ni_hdl));
    else
        std::snprintf(kind, sizeof kind, "SI-sock");
    int n;
    if (hdl->uds_path != nullptr) {
        n = std::snprintf(buf, size, "  SSL %.20s: unix domain socket=\"%.128s\"", kind, hdl->uds_path);
    } else {
        bool server = hdl->role == SSSL_ROLE_SERVER;
        char local[ADDR_TEXT_SIZE], peer[ADDR_TEXT_SIZE];
        QorISSLSiAdrToStr(server ? hdl->server_addr.addr : hdl->client_addr.addr, local, sizeof local);
        QorISSLSiAdrToStr(server ? hdl->client_addr.addr : hdl->server_addr.addr, peer, sizeof peer);
        unsigned localPort = server ? hdl->server_port : hdl->client_port;
        unsigned peerPort = server ? hdl->client_port : hdl->server_port;
        n = std::snprintf(buf, size, "  SSL %.20s: local=%.64s:%u", kind, local, localPort);
        // n is the length the text wanted, not what was stored. The peer is added only if the
        // first part fitted with room to spare, which also keeps size - n from wrapping.
        if (n >= 0 && static_cast<size_t>(n) < size - 1)
            std::snprintf(buf + n, size - n, "  peer=%.64s:%u", peer, peerPort);
    }
    return buf;
}

void QorISSLTrcSocketInfo(int level, SSSL_HDL hdl) {
    char info[SOCKET_INFO_SIZE];
    if (QorISSLGetSocketInfo(hdl, info, sizeof info) != nullptr && info[0] != '\0')
        QorISSLTrc(level, "%.256s\n", info);
}

namespace {

constexpr int SI_NAME_WIDTH = 11; // names shorter than this are padded

// The socket layer's name of rc with the blank padding that follows it.
const char *SiName(SI_RC rc, int *pad) {
    const char *name = SiGetSiErrorName(rc);
    if (name == nullptr)
        name = "??";
    // Callers pass the pad as the width of an empty string: a 5-character name gets 6 blanks. It
    // must not go negative, since printf takes a negative width as left-justified and would still
    // pad.
    int len = static_cast<int>(std::strlen(name));
    *pad = len < SI_NAME_WIDTH ? SI_NAME_WIDTH - len : 0;
    return name;
}

} // namespace

void qorissl_trace_siwrite(int sock, SI_RC rc, int asked, int done) {
    if (ct_level < 2)
        return;
    int pad;
    const char *name = SiName(rc, &pad);
    QorISSLTrc(2, "  SSL:SiSend(sock=%4d)==%2d (%.48s) %*.20s(out=%d of %d)\n", sock, rc, name, pad, "", done, asked);
}

void qorissl_trace_sirecv(int sock, SI_RC rc, int asked, int done) {
    if (ct_level < 2)
        return;
    int pad;
    const char *name = SiName(rc, &pad);
    // Success with zero bytes marks the end of the stream; a failed receive with zero bytes gets
    // no such mark.
    QorISSLTrc(2, "  SSL:SiRecv(sock=%4d)==%2d (%.48s) %*.20s(in=%d, max=%d)%s\n", sock, rc, name, pad, "", done, asked,
               rc == SI_OK && done == 0 ? " EOF!" : "");
}

// Texts of the SSL layer's small enumerations.
#include "ssl/ssslxxi.h"

namespace {

// Text of value in a table indexed from first, or other.
template <std::size_t N> const char *Pick(const char *const (&table)[N], long value, long first, const char *other) {
    // Both ends of the range are tested, so a negative or too large number gives the fallback text
    // instead of a read outside the table.
    long index = value - first;
    return index >= 0 && index < static_cast<long>(N) ? table[index] : other;
}

} // namespace

// Roles are counted from 1: role 2 gives index 1 and "SERVER", while role 0 gives index -1 and so
// the fallback.
const char *QorISSLRoleName(int role) {
    static const char *const names[] = {"CLIENT", "SERVER", "ANONYMOUS-CLIENT"};
    return Pick(names, role, 1, "???");
}

const char *QorISSLRoleAbbrev(int role) {
    static const char *const names[] = {"cli", "srv", "acli"};
    return Pick(names, role, 1, "???");
}

const char *QorISSLAuthTypeName(int auth) {
    static const char *const names[] = {"NO_CLIENT_CERT",  "ASK_CLIENT_CERT",        "REQUIRE_CLIENT_CERT",
                                        "USE_CLIENT_CERT", "ANON_SRVCERT_NO_VERIFY", "SRVCERT_NO_VERIFY"};
    return Pick(names, auth, 0, "???");
}

const char *QorISSLReloadMethod(int method) {
    static const char *const names[] = {"IFCHANGED", "UNCONDITIONAL"};
    return Pick(names, method, 0, "???");
}

const char *QorISSLParamName(int param) {
    static const char *const names[] = {"AUTOMAGIC_SNI", "ADD_SNI_BLOCKLIST", "REPLACE_SNI_BLOCKLIST",
                                        "FLUSH_SNI_BLOCKLIST"};
    return Pick(names, param, 1, "<Unknown_Param>");
}

// Number 4 is the one credential parameter with a name here, and it has the same text as number 4
// of the session parameters below.
const char *QorISSLCredParamName(int param) { return param == 4 ? "TLSEXT_ALPN_LIST" : "<Unknown_CParam>"; }

const char *QorISSLSessionParamName(int param) {
    static const char *const names[] = {"TLSEXT_SNI_HOSTNAME", "CHBIND_TLS_UNIQUE",  "BLOCKING_TYPE",
                                        "TLSEXT_ALPN_LIST",    "TLSEXT_ALPN_RESULT", "SESSION_CIPHERSUITES"};
    return Pick(names, param, 1, "<Unknown_SParam>");
}

const char *QorISSLRecordTypeName(int type) {
    static const char *const names[] = {"ChangeCipherSpec", "Alert", "Handshake", "Application Data"};
    // Bits above the low byte are dropped before the lookup. The table has to keep the order of
    // the TLS content types, which run without a gap from ChangeCipherSpec to application data.
    return Pick(names, type & 0xff, TLS_RECORD_CCS, "??");
}

// Low bits: what the call waits for; 0x100 during the handshake, 0x200
// during a renegotiation.
const char *QorISSLIoStatusDesc(uint32_t status) {
    static const char *const plain[] = {"idle", "R", "W", "R+W"};
    static const char *const handshake[] = {"(HS)??", "(HS)R", "(HS)W", "(HS)R+W"};
    static const char *const renego[] = {"(RE)??", "(RE)R", "(RE)W", "(RE)R+W"};
    if (status < 4)
        return plain[status];
    if (status >= 0x100 && status < 0x104)
        return handshake[status - 0x100];
    if (status >= 0x200 && status < 0x204)
        return renego[status - 0x200];
    return "??";
}

const char *QorISSLProtoVersString(int version) {
    static const char *const names[] = {"SSLv3", "TLSv1.0", "TLSv1.1", "TLSv1.2", "TLSv1.3"};
    // Only major version 3 is looked up: 0x0303 has minor 3 and gives "TLSv1.2", while 0x0305 lies
    // past the table.
    return (version >> 8) == 3 ? Pick(names, version & 0xff, 0, "v?.?") : "v?.?";
}

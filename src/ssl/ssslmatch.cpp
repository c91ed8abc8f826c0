// Target host names against the names of a certificate: the target cut
// into labels, tail, exact and wildcard patterns, addresses compared as
// addresses, and the detail text of a mismatch.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ssl/ssslbind.h"
#include "ssl/ssslname.h"

namespace {

// Decides whether a target host is named by the certificate the peer presented, and records the
// reason when it is not. Control enters at ZuviRAR_MatchTargetName, which gets the certificate
// from the session, and passes to zuvirar_MatchServerNameToCert, which first tests whether the
// target is an address. Address targets are compared as bytes with address entries; other targets
// are cut into labels and tried by QorISSLMatchTargetName as tail, exact or wildcard patterns. The
// QORSSL_TARGET must be parsed before matching and freed afterwards, while EntryLists holds the
// certificate's entry lists until the function returns. A mismatch leaves its explanation in the
// session handle's detail text.
constexpr size_t NAME_MAX_LEN = 255;
// Text characters only: buffers of this size are allocated with one more byte for the terminator.
constexpr size_t DETAIL_SIZE = 2560;
// Must stay equal to the precision in the "%.512s" of TraceAltNames, or the "[...]" mark would no
// longer agree with the cut.
constexpr size_t SAN_TRACE_MAX = 512;
constexpr size_t SAN_DETAIL_MAX = 1024;
constexpr size_t QUOTED_MAX = 256;

// Classes of the characters of a wildcard pattern: 1 letter, digit or '-',
// 2 '.', 3 '*', 0 anything else.
enum : uint8_t { CH_BAD = 0, CH_LABEL = 1, CH_DOT = 2, CH_STAR = 3 };
// Built at compile time. The table starts zeroed, so every character not set here stays CH_BAD,
// and it covers ASCII only, so callers must test for values below 128 before indexing.
constexpr auto MakeLabelChars() {
    struct Table {
        uint8_t c[128];
    } t{};
    for (int i = 'a'; i <= 'z'; ++i)
        t.c[i] = t.c[i - 'a' + 'A'] = CH_LABEL;
    for (int i = '0'; i <= '9'; ++i)
        t.c[i] = CH_LABEL;
    t.c[int{'-'}] = CH_LABEL;
    t.c[int{'.'}] = CH_DOT;
    t.c[int{'*'}] = CH_STAR;
    return t;
}
constexpr auto valid_DNS_label_chars = MakeLabelChars();

// This id and the next differ only in their last byte, so an entry has to be compared over the
// whole id to tell a name from an address.
const uint8_t DNS_NAME_ID[] = {0x55, 0x1D, 0x11, 0x02};
const uint8_t IP_ADDRESS_ID[] = {0x55, 0x1D, 0x11, 0x07};
const uint8_t COMMON_NAME_ID[] = {0x55, 0x04, 0x03};

// The length is compared first, so memcmp never reads past a shorter id and a longer id with the
// same beginning does not match.
bool HasId(const VkCertEntry *e, const uint8_t *id, size_t len) {
    return e->id.length == len && e->id.bytes != nullptr && std::memcmp(e->id.bytes, id, len) == 0;
}

// ---- Patterns ----

struct Span {
    // Offset from the start of the pattern and length; the labels are not terminated strings.
    size_t start, len;
};

bool EqualNoCase(const char *a, const char *b, size_t n) { return QorISSLstrncasecmp(a, b, n) == 0; }

// The labels of a wildcard pattern; false for a pattern that cannot match.
bool SplitPattern(const char *pattern, size_t len, Span *labels, int *count, size_t *starLabel) {
    // Needs len of at least 1, which QorISSLMatchTargetName ensures by rejecting empty patterns.
    if (pattern[len - 1] == '.')
        --len; // a trailing dot names the same host
    *count = 0;
    size_t start = 0;
    // Running to i == len lets the end of the pattern close the last label as a dot would. "*.b.c"
    // gives {0,1}, {2,1}, {4,1} with the star in label 0.
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && pattern[i] != '.')
            continue;
        // An empty label, as in "*..c", ends the split, and the count is tested before the store
        // so that labels cannot overflow.
        if (i == start || *count == QORSSL_TARGET_LABELS_MAX)
            return false;
        if (std::memchr(pattern + start, '*', i - start) != nullptr)
            *starLabel = static_cast<size_t>(*count);
        labels[(*count)++] = {start, i - start};
        start = i + 1;
    }
    return true;
}

// A pattern character outside the label characters or a second '*'.
bool IsRogue(const char *pattern, size_t len) {
    // The first '*' is allowed and the second makes the pattern rogue, so later code can rely on a
    // single star label.
    int stars = 0;
    for (size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(pattern[i]);
        uint8_t cls = c < 128 ? valid_DNS_label_chars.c[c] : uint8_t{CH_BAD};
        if (cls == CH_BAD || (cls == CH_STAR && ++stars > 1))
            return true;
    }
    return false;
}

// The star stands for any run of characters, also an empty one. For "w*1", head and tail are both
// 1, so "web1" and "w1" match but "w" is too short. The pattern must contain a '*', since the
// memchr result is used unchecked.
bool MatchStarLabel(const char *pat, size_t plen, const char *name, size_t nlen) {
    size_t head = static_cast<size_t>(static_cast<const char *>(std::memchr(pat, '*', plen)) - pat);
    size_t tail = plen - head - 1;
    // Both ends are compared inside the target label only.
    return nlen >= head + tail && EqualNoCase(pat, name, head) && EqualNoCase(pat + head + 1, name + nlen - tail, tail);
}

bool MatchWildcard(const QORSSL_TARGET *target, const char *pattern, size_t len) {
    if (IsRogue(pattern, len)) {
        QorISSLTrc(1, "Ignoring rogue Hostname pattern in server cert: \"%.256s\"\n", pattern);
        return false;
    }
    // Same capacity as the target's label array, so any target that parsed can be compared label
    // by label.
    Span labels[QORSSL_TARGET_LABELS_MAX];
    int count = 0;
    size_t star = 0;
    // The '*' must stand in front of the last two labels.
    if (!SplitPattern(pattern, len, labels, &count, &star) || count < 3 || star + 2 > static_cast<size_t>(count) - 1 ||
        count != target->labels)
        return false;
    // Equal label counts mean the star covers exactly one label: "*.b.com" matches "a.b.com" but
    // not "x.a.b.com". With three labels the star must be in label 0; with four it may be in label
    // 0 or 1.
    for (int i = 0; i < count; ++i) {
        const char *pat = pattern + labels[i].start, *name = target->copy + target->label[i].start;
        size_t plen = labels[i].len, nlen = target->label[i].len;
        bool equal = static_cast<size_t>(i) == star ? MatchStarLabel(pat, plen, name, nlen)
                                                    : plen == nlen && EqualNoCase(pat, name, nlen);
        if (!equal)
            return false;
    }
    return true;
}

// The kind of match of a pattern, NULL for none.
const char *MatchKind(const QORSSL_TARGET *target, const char *pattern, size_t len) {
    // A tail pattern keeps its leading dot in the comparison, so ".b.com" needs something in front
    // of it: "a.b.com" and "x.a.b.com" match, "b.com" and "ab.com" do not. Tested before the '*'
    // search, so a star in a tail pattern is an ordinary character.
    if (pattern[0] == '.')
        return target->len > len && EqualNoCase(target->copy + target->len - len, pattern, len) ? "TAIL match"
                                                                                                : nullptr;
    if (std::memchr(pattern, '*', len) == nullptr)
        return target->len == len && EqualNoCase(target->copy, pattern, len) ? "EXACT match" : nullptr;
    return MatchWildcard(target, pattern, len) ? "WILDCARD match" : nullptr;
}

// A name whose text ends before its length: a zero byte inside it would
// make "localhost\0.evil.test" read as "localhost", so it names no host.
bool IsCutShort(const VkCertEntry *e, const char *label) {
    // A NULL value is not reported as cut short; QorISSLMatchTargetName then treats it as an empty
    // pattern and refuses it.
    if (e->value == nullptr || strnlen(e->value, e->valueLength) == e->valueLength)
        return false;
    QorISSLTrc(1, "Ignoring Hostname with a zero byte in server cert: %.32s%.256s\\0...\" (length %u)\n", label,
               e->value, e->valueLength);
    return true;
}

// ---- Addresses ----

int AddressOf(const char *text, size_t len, uint8_t addr[16]) {
    // inet_pton needs a terminated string, while text may be a slice of a longer one, such as the
    // part before a port.
    char buf[INET6_ADDRSTRLEN + 1];
    if (len == 0 || len >= sizeof buf)
        return 0;
    std::memcpy(buf, text, len);
    buf[len] = '\0';
    // Fills only 4 bytes of addr for IPv4 and 16 for IPv6, so callers must go by the returned
    // family when reading it.
    if (inet_pton(AF_INET, buf, addr) == 1)
        return AF_INET;
    if (inet_pton(AF_INET6, buf, addr) == 1)
        return AF_INET6;
    return 0;
}

// Compares the binary form, so different spellings of one IPv6 address, such as "::1" and
// "0:0:0:0:0:0:0:1", are equal. The families must agree before the bytes are looked at, because
// other is filled only as far as its own family reaches.
bool MatchAddress(const char *target, int family, const uint8_t *addr, const VkCertEntry *e) {
    uint8_t other[16];
    size_t size = family == AF_INET ? 4 : 16;
    bool match = e->value != nullptr && AddressOf(e->value, std::strlen(e->value), other) == family &&
                 std::memcmp(addr, other, size) == 0;
    QorISSLTrc(2, "  MatchTargetName(\"%.256s\", %.32s%.256s\") %.3s%.36s\n", target, "iPAddress=\"",
               e->value != nullptr ? e->value : "", match ? "== " : "", match ? "ADDRESS match" : "MISmatch");
    return match;
}

// ---- Entries of a certificate ----

struct EntryLists {
    VkCertEntry *alt = nullptr, *subject = nullptr;
    // Runs on every return after the declaration, so the lists stay usable for the detail text and
    // need no freeing on the separate paths.
    ~EntryLists() {
        ZUVIRAR_FN(qorsecu_free_CertEntryList)(&alt);
        ZUVIRAR_FN(qorsecu_free_CertEntryList)(&subject);
    }
};

void TraceAltNames(VkCertEntry *alt) {
    // The level is tested before the list is turned into text, which spares that work when the
    // trace would drop it.
    if (ct_level < 2 || alt == nullptr)
        return;
    char *text = ZUVIRAR_FN(qorsecu_sprint_CertEntryList)(alt);
    if (text == nullptr)
        return;
    QorISSLTrc(2, "  Subject Alt Names: %.512s%.5s\n", text, std::strlen(text) > SAN_TRACE_MAX ? "[...]" : "");
    ZUVIRAR_FN(aux_free_String)(&text);
}

// Address entries count too: a certificate with only address entries still keeps its common names
// from being used.
bool HasNameEntries(const VkCertEntry *alt) {
    for (const VkCertEntry *e = alt; e != nullptr; e = e->next)
        if (HasId(e, DNS_NAME_ID, sizeof DNS_NAME_ID) || HasId(e, IP_ADDRESS_ID, sizeof IP_ADDRESS_ID))
            return true;
    return false;
}

bool MatchAnyAddress(const char *target, int family, const uint8_t *addr, const VkCertEntry *alt) {
    for (const VkCertEntry *e = alt; e != nullptr; e = e->next)
        if (HasId(e, IP_ADDRESS_ID, sizeof IP_ADDRESS_ID) && MatchAddress(target, family, addr, e))
            return true;
    return false;
}

// The order of the tests matters: IsCutShort must come before the match, which reads the value
// only up to its first zero byte and would accept the shortened name.
bool MatchAnyName(const QORSSL_TARGET *target, const VkCertEntry *list, const uint8_t *id, size_t idLen,
                  const char *label) {
    for (const VkCertEntry *e = list; e != nullptr; e = e->next)
        if (HasId(e, id, idLen) && !IsCutShort(e, label) && QorISSLMatchTargetName(target, label, e->value) == QOR_O_K)
            return true;
    return false;
}

// ---- Detail text of a mismatch ----

struct Detail {
    char *buf;
    // Write position in buf, carried from one Add to the next. Detail does not own buf, which must
    // hold DETAIL_SIZE + 1 bytes and start out terminated.
    size_t pos = 0;
    // At most limit characters of text (0: as many as fit).
    void Add(const char *text, size_t limit = 0) {
        pos = QorISSLSafeStringAppend(buf, DETAIL_SIZE + 1, pos, text, limit != 0 ? limit + 1 : 0);
    }
    // prefix, then the value between open and close, cut at 256 characters
    // with "..." after the cut.
    void Quoted(const char *prefix, const char *value, const char *open, const char *close) {
        // value must not be NULL, since its length is taken to decide on the "..."; callers
        // replace or test missing strings first.
        Add(prefix);
        Add(open);
        Add(value, QUOTED_MAX);
        Add(std::strlen(value) > QUOTED_MAX ? "..." : "");
        Add(close);
    }
};

// The DN text of a certificate's subject or issuer, "" when it has none;
// the caller frees a non-NULL result with aux_free_String.
char *DnText(VkDName *name) { return name != nullptr ? ZUVIRAR_FN(aux_sprint_DName)(nullptr, name) : nullptr; }

// target is the caller's full text, port included, and is not NULL here because address
// recognition or parsing has already accepted it. Without memory the handle keeps its earlier
// detail text.
void WriteMismatchDetail(SSSL_HDL hdl, VkCertificate *cert, VkCertEntry *alt, const char *target) {
    auto *text = static_cast<char *>(std::malloc(DETAIL_SIZE + 1));
    if (text == nullptr)
        return;
    text[0] = '\0';
    Detail d{text};
    const auto *ps = static_cast<const ZUVIRAR_SESSION *>(hdl->provider_session);
    const char *sni = ps != nullptr ? ps->sni_name : nullptr;
    // Only a session that is not a server reports that it did not send a name; a server without
    // one shows an empty quoted string.
    if (hdl->role != SSSL_ROLE_SERVER && (sni == nullptr || sni[0] == '\0'))
        d.Add("  (did not send TLSextSNI)\n");
    else
        d.Quoted("  TLSextSNI srv_name = ", sni != nullptr ? sni : "", "\"", "\"\n");
    d.Quoted("  TargetHostname     = ", target, "\"", "\"\n");
    char *subject = DnText(ZUVIRAR_FN(aux_get_subject_of_Certificate)(cert));
    if (subject != nullptr && subject[0] != '\0')
        d.Quoted("  ServerCert.subject = ", subject, "<", ">\n");
    else
        d.Add("  ServerCert.subject = <<EMPTY_Subject_Name>>\n");
    char *issuer = DnText(ZUVIRAR_FN(aux_get_issuer_of_Certificate)(cert));
    if (issuer != nullptr && issuer[0] != '\0')
        d.Quoted("  ServerCert.issuer  = ", issuer, "<", ">\n");
    char *sans = alt != nullptr ? ZUVIRAR_FN(qorsecu_sprint_CertEntryList)(alt) : nullptr;
    d.Add("  ServerCert.SANs    = ");
    // Tells a certificate without alternative names from one whose list could not be turned into
    // text.
    d.Add(alt == nullptr ? "<none>" : sans != nullptr ? sans : "<SAN conversion error>", SAN_DETAIL_MAX);
    d.Add("\n");
    char info[512];
    if (QorISSLGetSocketInfo(hdl, info, sizeof info) != nullptr)
        d.Add(info);
    for (char **p : {&subject, &issuer, &sans})
        if (*p != nullptr)
            ZUVIRAR_FN(aux_free_String)(p);
    // The handle owns its detail text, so the earlier one is released before the new one takes its
    // place.
    std::free(hdl->detail_text);
    hdl->detail_text = text;
    hdl->detail_len = static_cast<uint32_t>(d.pos);
    // Characters that still fit, the terminator not counted: with 500 written, 2060 remain.
    hdl->detail_room = static_cast<uint32_t>(DETAIL_SIZE - d.pos);
}

} // namespace

// Overwrites copy without freeing it, so a target parsed before must go through
// QorISSLFreeTargetName first. On failure no copy is left to free.
SSSL_RC QorISSLParseTargetName(QORSSL_TARGET *target) {
    if (target == nullptr || target->name == nullptr)
        return SSSLERR_BAD_TARGET_NAME;
    // Looking one character past the limit tells a name of exactly 255 from a longer one without
    // scanning the rest.
    size_t full = strnlen(target->name, NAME_MAX_LEN + 1);
    if (full == 0 || full > NAME_MAX_LEN)
        return SSSLERR_BAD_TARGET_NAME;
    const char *colon = static_cast<const char *>(std::memchr(target->name, ':', full));
    size_t len = colon != nullptr ? static_cast<size_t>(colon - target->name) : full;
    while (len > 0 && target->name[len - 1] == '.')
        --len;
    target->copy = static_cast<char *>(std::malloc(len + 1));
    if (target->copy == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    target->len = len;
    target->labels = 0;
    target->copy[len] = '\0';
    uint32_t start = 0;
    // The end of a non-empty name ends its last label as a dot would.
    for (size_t i = 0; len > 0 && i <= len; ++i) {
        auto c = static_cast<unsigned char>(i < len ? target->name[i] : '.');
        bool ends = c == '.';
        // i == start means an empty label, as in "a..b". The label count is tested here, before
        // the store below, to keep within the array.
        if (c >= 0x80 || (ends && (i == start || target->labels == QORSSL_TARGET_LABELS_MAX))) {
            QorISSLFreeTargetName(target);
            return SSSLERR_BAD_TARGET_NAME;
        }
        if (i < len)
            target->copy[i] = static_cast<char>(c);
        if (ends) {
            // For "a.bc" the dot at 1 stores {0,1}, and the end at 4 stores {2,2}.
            target->label[target->labels++] = {start, static_cast<uint32_t>(i) - start};
            start = static_cast<uint32_t>(i) + 1;
        }
    }
    return QOR_O_K;
}

// Clearing the fields makes a second call harmless, and a later match attempt fails on the NULL
// copy. name belongs to the caller and is left alone.
void QorISSLFreeTargetName(QORSSL_TARGET *target) {
    std::free(target->copy);
    target->copy = nullptr;
    target->len = 0;
    target->labels = 0;
}

// Unparsed or freed targets and empty or overlong patterns all count as a mismatch, so MatchKind
// can read pattern[0] and the target's copy without further tests.
SSSL_RC QorISSLMatchTargetName(const QORSSL_TARGET *target, const char *label, const char *pattern) {
    size_t len = pattern != nullptr ? strnlen(pattern, NAME_MAX_LEN + 1) : 0;
    if (len == 0 || len > NAME_MAX_LEN || target->copy == nullptr)
        return SSSLERR_SERVER_CERT_MISMATCH;
    const char *kind = MatchKind(target, pattern, len);
    QorISSLTrc(2, "  MatchTargetName(\"%.*s\", %.32s%.256s\") %.3s%.36s\n", static_cast<int>(target->len), target->copy,
               label, pattern, kind != nullptr ? "== " : "", kind != nullptr ? kind : "MISmatch");
    return kind != nullptr ? QOR_O_K : SSSLERR_SERVER_CERT_MISMATCH;
}

// target must not be NULL. addr is meaningful only when the result is not 0.
int QorISSLTargetAddress(const char *target, uint8_t addr[16]) {
    size_t len = strnlen(target, NAME_MAX_LEN + 1);
    if (len > NAME_MAX_LEN)
        return 0;
    if (target[0] == '[') { // "[v6]" with or without a port
        const char *close = static_cast<const char *>(std::memchr(target, ']', len));
        return close != nullptr && AddressOf(target + 1, static_cast<size_t>(close - target - 1), addr) == AF_INET6
                   ? AF_INET6
                   : 0;
    }
    if (AddressOf(target, len, addr) == AF_INET6)
        return AF_INET6;
    const char *colon = static_cast<const char *>(std::memchr(target, ':', len));
    size_t head = colon != nullptr ? static_cast<size_t>(colon - target) : len;
    return AddressOf(target, head, addr) == AF_INET ? AF_INET : 0;
}

SSSL_RC zuvirar_MatchServerNameToCert(SSSL_HDL hdl, VkCertificate *cert, const char *target) {
    uint8_t addr[16];
    // A NULL target gets family 0 and is then refused by the parser with SSSLERR_BAD_TARGET_NAME.
    int family = target != nullptr ? QorISSLTargetAddress(target, addr) : 0;
    QORSSL_TARGET parsed{};
    parsed.name = target;
    // For an address target parsed stays without a copy, so only the name branch below has one to
    // free.
    if (family == 0) {
        SSSL_RC rc = QorISSLParseTargetName(&parsed);
        if (rc != QOR_O_K)
            return rc;
    }
    EntryLists lists;
    ZUVIRAR_FN(qorsecu_create_CertEntryList)(cert, VKL_ENTRIES_ALT_NAMES, &lists.alt);
    TraceAltNames(lists.alt);
    bool match;
    if (family != 0) {
        // An address is never a name: only address entries can name it.
        match = MatchAnyAddress(target, family, addr, lists.alt);
    } else {
        match = MatchAnyName(&parsed, lists.alt, DNS_NAME_ID, sizeof DNS_NAME_ID, "dNSName=\"");
        // The common name counts only for certificates that name no host
        // in their alternative names.
        if (!match && !HasNameEntries(lists.alt)) {
            ZUVIRAR_FN(qorsecu_create_CertEntryList)(cert, VKL_ENTRIES_SUBJECT, &lists.subject);
            match = MatchAnyName(&parsed, lists.subject, COMMON_NAME_ID, sizeof COMMON_NAME_ID, "\"CN=");
        }
        QorISSLFreeTargetName(&parsed);
    }
    if (match)
        return QOR_O_K;
    // hdl may be NULL, in which case the result code is the only outcome.
    if (hdl != nullptr)
        WriteMismatchDetail(hdl, cert, lists.alt, target);
    return SSSLERR_SERVER_CERT_MISMATCH;
}

// Unlike zuvirar_MatchServerNameToCert, this needs a valid hdl, because the session is read from
// it at once.
SSSL_RC ZuviRAR_MatchTargetName(SSSL_HDL hdl, const char *, const char *target) {
    auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
    // The peer certificates are fetched on first use and kept in the session for later calls.
    // After a failed fetch the pointer is reset, so the test below sees no certificates and a
    // later call tries again.
    if (ps != nullptr && ps->peer_certs == nullptr && ps->ssl != nullptr &&
        ZUVIRAR_FN(SSL_get_peer_certificates)(ps->ssl, &ps->peer_certs) != 1)
        ps->peer_certs = nullptr;
    VkCertificate *cert = ps != nullptr && ps->peer_certs != nullptr
                              ? ZUVIRAR_FN(aux_get_Certificate_n_from_Certificates)(ps->peer_certs, 1)
                              : nullptr;
    if (cert == nullptr) {
        QORSSL_TRC_ERR("%.32s(): no peer certificate to match the target name against\n", "ZuviRAR_MatchTargetName");
        zuvirar_LibErrTrace("ZuviRAR_MatchTargetName", "aux_get_Certificate_n_from_Certificates");
        return SSSLERR_PEER_INFO_FAILED;
    }
    return zuvirar_MatchServerNameToCert(hdl, cert, target);
}

// certs.cpp - certificate handles, names and their texts.
//
// A handle is one allocation: the public record, its view (serial number,
// issuer, validity, subject at the offsets loaders read directly) and the
// decoded certificate it owns.
#include "provider/engine/internal.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

// Wraps an OpenSSL name with a note of who frees it. MakeHandle fills two of these with owned
// false, since the X509 frees its own names; vke_aux_Name2DName allocates one with owned true, and
// vke_aux_free_DName acts on that flag.
struct VkDName {
    X509_NAME *name;
    bool owned; // false for the names inside a certificate handle
};

// Both times are borrowed from the certificate in the handle, so they must not be freed and do not
// outlive the handle.
struct VkValidity {
    const ASN1_TIME *notBefore;
    const ASN1_TIME *notAfter;
};

namespace {

// The view's pointers lead to the sibling members of the same allocation, so a handle must never
// be copied or moved by bytes: the copy's view would still point into the old one. Members must
// stay plain data, because calloc and free run no constructors or destructors.
struct CertHandle {
    VkCertificate record;
    VkCertView view;
    VkOctetString serial;
    VkDName issuer;
    VkDName subject;
    VkValidity validity;
};
// Callers hold a VkCertificate pointer and FreeHandle casts it back to CertHandle, which works
// while the record sits at offset 0.
static_assert(offsetof(CertHandle, record) == 0, "the handle is its record");

// A handle that takes over `cert`; NULL (cert freed) when memory runs out.
VkCertificate *MakeHandle(vke::X509Ptr cert) {
    // Zeroed memory leaves each pointer null until it is set. On the early returns below, cert is
    // still owned by the parameter and is freed with it.
    auto *h = static_cast<CertHandle *>(calloc(1, sizeof(CertHandle)));
    if (!h)
        return nullptr;
    // OpenSSL keeps the magnitude of the number, without the sign octet that DER may add: a serial
    // encoded as 00 A1 is copied as the single byte A1.
    const ASN1_INTEGER *serial = X509_get0_serialNumber(cert.get());
    int n = serial ? ASN1_STRING_length(serial) : 0;
    // Asks for at least one byte, because malloc(0) may return null, which the next test would
    // take for lack of memory.
    h->serial.bytes = static_cast<unsigned char *>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
    if (!h->serial.bytes) {
        free(h);
        return nullptr;
    }
    if (n > 0)
        memcpy(h->serial.bytes, ASN1_STRING_get0_data(serial), static_cast<size_t>(n));
    h->serial.length = static_cast<uint32_t>(n > 0 ? n : 0);
    // These names and the times below point into the X509. They stay valid when the smart pointer
    // lets go, because the same object then lives on in record.native.
    h->issuer = {X509_get_issuer_name(cert.get()), false};
    h->subject = {X509_get_subject_name(cert.get()), false};
    h->validity = {X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())};
    h->view.serialNumber = &h->serial;
    h->view.issuer = &h->issuer;
    h->view.subject = &h->subject;
    h->view.validity = &h->validity;
    h->record.view = &h->view;
    // Ownership passes to the handle here, after the last step that can fail. FreeHandle gives the
    // reference back.
    h->record.native = cert.release();
    return &h->record;
}

void FreeHandle(VkCertificate *record) {
    if (!record)
        return;
    // Valid for records made by MakeHandle, whose address is also that of the whole CertHandle.
    // The issuer, subject and validity need no release of their own, as they go with the X509.
    auto *h = reinterpret_cast<CertHandle *>(record);
    X509_free(static_cast<X509 *>(h->record.native));
    free(h->serial.bytes);
    free(h);
}

// Lends the decoded certificate without adding a reference, so the caller must not free it.
X509 *Native(VkCertificate *record) { return record ? static_cast<X509 *>(record->native) : nullptr; }

// The certificate in `der`, which must hold exactly one encoding.
vke::X509Ptr DecodeCertificate(const unsigned char *der, uint32_t length) {
    if (!der || length == 0)
        return nullptr;
    // d2i_X509 moves the pointer it is given past what it has read, so a copy is passed and der
    // remains as the start to measure from.
    const unsigned char *p = der;
    vke::X509Ptr cert(d2i_X509(nullptr, &p, length));
    // Refuses trailing bytes: with an 800-byte certificate in an 801-byte buffer, p stops at der +
    // 800, which is not der + 801, and the result is null.
    if (cert && p != der + length)
        cert.reset();
    return cert;
}

// Copies text with its final zero into malloc memory, so that callers can release it with free.
// Zero bytes within the text are copied too, but a reader of C strings stops at the first one.
char *MallocText(const std::string &text) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Two upper-case digits per byte, high half first, with no separators: the bytes 0A F3 give
// "0AF3", and no bytes give an empty text.
std::string HexOf(const unsigned char *bytes, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; i++) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Parses our own name text ("CN=a, O=b, C=DE", most specific first; '\'
// escapes the next character, " + " joins parts of one element) into a name.
X509_NAME *ParseNameText(const char *text) {
    struct Part {
        std::string key, value;
        bool joined; // belongs to the element before it
    };
    std::vector<Part> parts;
    std::string field;
    bool joinNext = false;
    // Ends the current field and stores it as a part. The first '=' divides key from value, so
    // "CN=a=b" has the value "a=b". A field without '=' is refused, which also rejects an empty
    // text and a trailing comma.
    auto finish = [&](bool joinFollowing) {
        size_t eq = field.find('=');
        if (eq == std::string::npos)
            return false;
        // Removes spaces at both ends, so that in "CN=a, O=b" the second key is "O" and not " O".
        // A text of spaces alone becomes empty.
        auto trim = [](std::string s) {
            size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        // joinNext still describes the separator before this field, so it is stored before being
        // replaced by the one that follows.
        parts.push_back({trim(field.substr(0, eq)), trim(field.substr(eq + 1)), joinNext});
        joinNext = joinFollowing;
        field.clear();
        return true;
    };
    for (const char *p = text; *p; p++) {
        // The escaped character is added without being looked at as a separator: "O=Smith\, Ltd"
        // stays one field. A backslash at the very end has nothing to escape and is kept as it is.
        if (*p == '\\' && p[1]) {
            field += *++p;
        } else if (*p == ',' || *p == '+') {
            if (!finish(*p == '+'))
                return nullptr;
        } else {
            field += *p;
        }
    }
    // No separator follows the last field, so it is finished here.
    if (!finish(false))
        return nullptr;
    X509_NAME *name = X509_NAME_new();
    if (!name)
        return nullptr;
    // The text is most specific first; the encoding is the other way round.
    int set = -1;
    // Walks backwards, so "CN=a, O=b, C=DE" is added as C, O, CN. The key may be a short name, a
    // long name or a dotted OID; one that OpenSSL does not know fails the whole text, and the
    // partly built name is freed.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const auto *value = reinterpret_cast<const unsigned char *>(it->value.c_str());
        if (!X509_NAME_add_entry_by_txt(name, it->key.c_str(), MBSTRING_UTF8, value, -1, -1, set < 0 ? 0 : 1)) {
            X509_NAME_free(name);
            return nullptr;
        }
        set = it->joined ? 1 : -1;
    }
    return name;
}

// An entry list node: the public entry and the label its text form uses.
struct EntryNode {
    VkCertEntry entry;
    std::string label;
};
static_assert(offsetof(EntryNode, entry) == 0, "the node is its entry");

// Appends an entry; false when memory runs out.
bool AddEntry(VkCertEntry ***tail, const unsigned char *id, size_t idLength, const std::string &value,
              std::string label) {
    // The empty braces clear the entry, so its next pointer is null and the new node ends the
    // list.
    auto *node = new (std::nothrow) EntryNode{};
    if (!node)
        return false;
    node->label = std::move(label);
    node->entry.id.bytes = static_cast<unsigned char *>(malloc(idLength));
    node->entry.value = MallocText(value);
    // Freeing a null pointer does nothing, so one path serves whichever allocation failed. The
    // list is untouched, and the entries already in it are left for the caller to free.
    if (!node->entry.id.bytes || !node->entry.value) {
        free(node->entry.id.bytes);
        free(node->entry.value);
        delete node;
        return false;
    }
    memcpy(node->entry.id.bytes, id, idLength);
    node->entry.id.length = static_cast<uint32_t>(idLength);
    // Keeps the true size, since the value may contain zero bytes. The node is then linked through
    // *tail, the address of the slot to fill next, which moves on to this node's own next field;
    // appending thus needs no walk and no special case for the first entry.
    node->entry.valueLength = static_cast<uint32_t>(value.size());
    **tail = &node->entry;
    *tail = &node->entry.next;
    return true;
}

void FreeEntries(VkCertEntry *list) {
    while (list) {
        // The link is read before the node is deleted, because it lies inside the node.
        auto *node = reinterpret_cast<EntryNode *>(list);
        list = list->next;
        free(node->entry.id.bytes);
        free(node->entry.value);
        delete node;
    }
}

// Kind 1: the subject's attributes, OID bytes and UTF-8 values.
bool SubjectEntries(X509 *cert, VkCertEntry ***tail) {
    const X509_NAME *name = X509_get_subject_name(cert);
    // Entries come in the order of the encoding, commonly country first, which is the reverse of
    // the order ParseNameText reads.
    for (int i = 0; i < X509_NAME_entry_count(name); i++) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT *oid = X509_NAME_ENTRY_get_object(e);
        unsigned char *utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        // A negative count means the conversion failed; the entry is still listed, with an empty
        // value.
        std::string value(n > 0 ? reinterpret_cast<char *>(utf8) : "", n > 0 ? static_cast<size_t>(n) : 0);
        OPENSSL_free(utf8);
        // An OID unknown to OpenSSL gets the label "UNDEF"; its bytes in the entry's id still
        // identify it.
        const char *label = OBJ_nid2sn(OBJ_obj2nid(oid));
        if (!AddEntry(tail, OBJ_get0_data(oid), OBJ_length(oid), value, label ? label : "?"))
            return false;
    }
    return true;
}

// Kind 2: subjectAltName entries; the id is 55 1D 11 and the GeneralName tag.
bool AltNameEntries(X509 *cert, VkCertEntry ***tail) {
    // Null when the certificate has no such extension. The stack count is then -1, the loop does
    // not run, and the result is a successful empty list.
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    bool ok = true;
    for (int i = 0; ok && i < sk_GENERAL_NAME_num(names); i++) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        std::string value, label;
        if (g->type == GEN_DNS || g->type == GEN_EMAIL || g->type == GEN_URI) {
            const ASN1_IA5STRING *text = g->d.ia5;
            value.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(text)),
                         static_cast<size_t>(ASN1_STRING_length(text)));
            label = g->type == GEN_DNS ? "dNSName" : g->type == GEN_EMAIL ? "rfc822Name" : "URI";
        } else if (g->type == GEN_IPADD) {
            char text[INET6_ADDRSTRLEN] = "";
            int n = ASN1_STRING_length(g->d.ip);
            // Four bytes are IPv4 and sixteen are IPv6. With another length the text stays empty,
            // but the entry is still listed.
            if (n == 4 || n == 16)
                inet_ntop(n == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(g->d.ip), text, sizeof text);
            value = text;
            label = "iPAddress";
        } else if (g->type == GEN_DIRNAME) {
            value = vke::NameText(g->d.dirn);
            label = "directoryName";
        } else {
            // Other kinds of name are passed over without an entry and without an error.
            continue;
        }
        // The last byte tells the kinds apart: a DNS name has type 2 and gets 55 1D 11 02, an IP
        // address has type 7 and gets 55 1D 11 07.
        const unsigned char id[] = {0x55, 0x1D, 0x11, static_cast<unsigned char>(g->type)};
        ok = AddEntry(tail, id, sizeof id, value, label);
    }
    GENERAL_NAMES_free(names);
    return ok;
}

} // namespace

namespace vke {

// The caller keeps its own reference; the handle holds the one added here. If MakeHandle fails,
// its smart pointer drops that added reference again.
VkCertificate *NewCertificateHandle(X509 *cert) {
    if (!cert || !X509_up_ref(cert))
        return nullptr;
    return MakeHandle(X509Ptr(cert));
}

void FreeCertificateHandle(VkCertificate *handle) { FreeHandle(handle); }

} // namespace vke

using namespace vke;

VKE_API SSF_RC vke_SsfCertfromASN1(const unsigned char *der, uint32_t derLength, VkCertificate **certificate) {
    BeginCall();
    if (!certificate)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfCertfromASN1: no output");
    *certificate = nullptr;
    X509Ptr cert = DecodeCertificate(der, derLength);
    if (!cert)
        return Fail(SSF_API_ERROR_DECODING_X509, "not a DER certificate");
    *certificate = MakeHandle(std::move(cert));
    return *certificate ? SSF_API_OK : Fail(SSF_API_NOMEMORY, "out of memory");
}

// The handle is only read; the caller receives a separate copy of the encoding.
VKE_API SSF_RC vke_SsfCerttoASN1(VkCertificate *certificate, unsigned char **der, uint32_t *derLength) {
    BeginCall();
    if (!certificate || !der || !derLength)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfCerttoASN1: missing argument");
    std::string bytes = DerOf(Native(certificate));
    if (bytes.empty())
        return Fail(SSF_API_ENCODE_FAILED, "certificate cannot be encoded");
    return CopyOut(bytes, der, derLength) ? SSF_API_OK : Fail(SSF_API_NOMEMORY, "out of memory");
}

VKE_API SSF_RC vke_SsfFreeCertificate(VkCertificate **certificate) {
    if (certificate) {
        FreeHandle(*certificate);
        *certificate = nullptr;
    }
    return SSF_API_OK;
}

// Field names match without regard to case. The serial number comes from the handle's view as hex
// digits, the two names from the decoded certificate.
VKE_API SSF_RC vke_SsfParseCertificate(VkCertificate *certificate, const char *field, uint32_t fieldLength,
                                       unsigned char **text, uint32_t *textLength) {
    BeginCall();
    if (!certificate || !field || !text || !textLength)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfParseCertificate: missing argument");
    *text = nullptr;
    *textLength = 0;
    // The field is taken with its given length and need not end in a zero byte.
    std::string_view name(field, fieldLength);
    // Lengths are compared first, since strncasecmp looks at name.size() characters alone: without
    // that test "ISS" would match "ISSUER".
    auto is = [&](const char *want) { return name.size() == strlen(want) && !strncasecmp(field, want, name.size()); };
    std::string value;
    X509 *cert = Native(certificate);
    if (is("ISSUER"))
        value = NameText(X509_get_issuer_name(cert));
    else if (is("SUBJECT"))
        value = NameText(X509_get_subject_name(cert));
    else if (is("SERIALNUMBER"))
        value = HexOf(certificate->view->serialNumber->bytes, certificate->view->serialNumber->length);
    else
        return Fail(SSF_API_INVALID_FUNCARGS, "unknown certificate field " + std::string(name));
    return CopyOut(value, text, textLength) ? SSF_API_OK : Fail(SSF_API_NOMEMORY, "out of memory");
}

VKE_API VkCertificate *vke_d_Certificate(VkOctetString *der) {
    BeginCall();
    X509Ptr cert = der ? DecodeCertificate(der->bytes, der->length) : nullptr;
    if (!cert) {
        Fail(SSF_API_ERROR_DECODING_X509, "not a DER certificate");
        return nullptr;
    }
    return MakeHandle(std::move(cert));
}

VKE_API void vke_aux_free_Certificate(VkCertificate **certificate) { vke_SsfFreeCertificate(certificate); }

// This and the next three accessors lend pointers into the handle. They must not be used once the
// handle is freed.
VKE_API VkDName *vke_aux_get_subject_of_Certificate(VkCertificate *c) { return c ? c->view->subject : nullptr; }
VKE_API VkDName *vke_aux_get_issuer_of_Certificate(VkCertificate *c) { return c ? c->view->issuer : nullptr; }
VKE_API VkOctetString *vke_aux_get_serialnumber_of_Certificate(VkCertificate *c) {
    return c ? c->view->serialNumber : nullptr;
}
VKE_API VkValidity *vke_aux_get_validity_of_Certificate(VkCertificate *c) { return c ? c->view->validity : nullptr; }

// The buffer argument of the sprint functions is ignored: each returns new malloc memory, which
// the caller releases with vke_aux_free_String.
VKE_API char *vke_aux_sprint_DName(char *, VkDName *name) { return name ? MallocText(NameText(name->name)) : nullptr; }

VKE_API char *vke_aux_sprint_Validity(char *, VkValidity *validity) {
    if (!validity)
        return nullptr;
    return MallocText(TimeText(validity->notBefore) + " - " + TimeText(validity->notAfter));
}

VKE_API char *vke_aux_sprint_Serialnumber(char *, VkOctetString *number) {
    return number ? MallocText(HexOf(number->bytes, number->length)) : nullptr;
}

VKE_API void vke_aux_free_String(char **text) {
    if (text) {
        free(*text);
        *text = nullptr;
    }
}

VKE_API VkDName *vke_aux_Name2DName(const char *text) {
    BeginCall();
    X509_NAME *parsed = text ? ParseNameText(text) : nullptr;
    if (!parsed) {
        Fail(SSF_API_INVALID_FUNCARGS, "not a name");
        return nullptr;
    }
    // Allocated with malloc to match the free in vke_aux_free_DName. Until the structure is
    // filled, the parsed name has no other owner and must be freed by hand on failure.
    auto *name = static_cast<VkDName *>(malloc(sizeof(VkDName)));
    if (!name) {
        X509_NAME_free(parsed);
        return nullptr;
    }
    *name = {parsed, true};
    return name;
}

// Takes effect on names from vke_aux_Name2DName. For a borrowed name the call does nothing, and
// the caller's pointer is not cleared either.
VKE_API void vke_aux_free_DName(VkDName **name) {
    // The names inside a certificate handle belong to it.
    if (!name || !*name || !(*name)->owned)
        return;
    X509_NAME_free((*name)->name);
    free(*name);
    *name = nullptr;
}

// Returns the encoding as a structure and a byte buffer, both released by
// vke_aux_free_OctetString. Null stands for an encoding failure as well as for lack of memory.
VKE_API VkOctetString *vke_e_Certificate(VkCertificate *certificate) {
    std::string der = DerOf(Native(certificate));
    if (der.empty())
        return nullptr;
    auto *octets = static_cast<VkOctetString *>(malloc(sizeof(VkOctetString)));
    if (!octets)
        return nullptr;
    if (!CopyOut(der, &octets->bytes, &octets->length)) {
        free(octets);
        return nullptr;
    }
    return octets;
}

VKE_API void vke_aux_free_OctetString(VkOctetString **octets) {
    if (!octets || !*octets)
        return;
    free((*octets)->bytes);
    free(*octets);
    *octets = nullptr;
}

// Zero means equal, and two null names count as equal. The 1 for a single null says "different",
// not "greater". X509_NAME_cmp compares canonical forms, so case and repeated spaces in ordinary
// text values do not matter.
VKE_API int32_t vke_aux_cmp_DName(VkDName *a, VkDName *b) {
    if (!a || !b)
        return a == b ? 0 : 1;
    return X509_NAME_cmp(a->name, b->name);
}

VKE_API int32_t vke_qorsecu_create_CertEntryList(VkCertificate *certificate, int32_t kind, VkCertEntry **list) {
    BeginCall();
    // Native passes a null handle through as null, so this one test covers a missing handle and a
    // handle without a certificate.
    if (!list || !Native(certificate) || (kind != VKL_ENTRIES_SUBJECT && kind != VKL_ENTRIES_ALT_NAMES))
        return Fail(SSF_API_INVALID_FUNCARGS, "qorsecu_create_CertEntryList: bad argument");
    *list = nullptr;
    // Starts at the caller's own pointer, so the first entry added becomes the head of the list. A
    // certificate without matching entries leaves it null and still returns 0.
    VkCertEntry **tail = list;
    X509 *cert = Native(certificate);
    if (!(kind == VKL_ENTRIES_SUBJECT ? SubjectEntries(cert, &tail) : AltNameEntries(cert, &tail))) {
        // Entries added before the failure are already reachable from *list, so they are freed
        // here and the caller never gets a partial list.
        FreeEntries(*list);
        *list = nullptr;
        return Fail(SSF_API_NOMEMORY, "out of memory");
    }
    return 0;
}

VKE_API char *vke_qorsecu_sprint_CertEntryList(VkCertEntry *list) {
    std::string text;
    for (VkCertEntry *e = list; e; e = e->next) {
        // The cast needs entries made by AddEntry; one built by a caller has no label behind it.
        text += (text.empty() ? "" : ", ") + reinterpret_cast<EntryNode *>(e)->label + "=";
        // The whole value: a zero byte inside must not hide what follows it.
        for (uint32_t i = 0; i < e->valueLength; i++) {
            // Unsigned, so that bytes from 0x80 up are not negative and do not pass for control
            // characters. A line feed becomes \x0a, while the UTF-8 pair C3 A4 goes through
            // unchanged.
            auto c = static_cast<unsigned char>(e->value[i]);
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += c < 0x20 || c == 0x7F ? escaped : std::string(1, static_cast<char>(c));
        }
    }
    return MallocText(text);
}

VKE_API void vke_qorsecu_free_CertEntryList(VkCertEntry **list) {
    if (list) {
        FreeEntries(*list);
        *list = nullptr;
    }
}

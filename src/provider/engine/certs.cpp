// certs.cpp - certificate handles, names and their texts.
//
// A handle is one allocation: the public record, its view (serial number,
// issuer, validity, subject at the offsets loaders read directly) and the
// decoded certificate it owns.
#include "provider/engine/internal.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

struct VkDName {
    X509_NAME *name;
    bool owned; // false for the names inside a certificate handle
};

struct VkValidity {
    const ASN1_TIME *notBefore;
    const ASN1_TIME *notAfter;
};

namespace {

struct CertHandle {
    VkCertificate record;
    VkCertView view;
    VkOctetString serial;
    VkDName issuer;
    VkDName subject;
    VkValidity validity;
};
static_assert(offsetof(CertHandle, record) == 0, "the handle is its record");

// A handle that takes over `cert`; NULL (cert freed) when memory runs out.
VkCertificate *MakeHandle(vke::X509Ptr cert) {
    auto *h = static_cast<CertHandle *>(calloc(1, sizeof(CertHandle)));
    if (!h)
        return nullptr;
    const ASN1_INTEGER *serial = X509_get0_serialNumber(cert.get());
    int n = serial ? ASN1_STRING_length(serial) : 0;
    h->serial.bytes = static_cast<unsigned char *>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
    if (!h->serial.bytes) {
        free(h);
        return nullptr;
    }
    if (n > 0)
        memcpy(h->serial.bytes, ASN1_STRING_get0_data(serial), static_cast<size_t>(n));
    h->serial.length = static_cast<uint32_t>(n > 0 ? n : 0);
    h->issuer = {X509_get_issuer_name(cert.get()), false};
    h->subject = {X509_get_subject_name(cert.get()), false};
    h->validity = {X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())};
    h->view.serialNumber = &h->serial;
    h->view.issuer = &h->issuer;
    h->view.subject = &h->subject;
    h->view.validity = &h->validity;
    h->record.view = &h->view;
    h->record.native = cert.release();
    return &h->record;
}

void FreeHandle(VkCertificate *record) {
    if (!record)
        return;
    auto *h = reinterpret_cast<CertHandle *>(record);
    X509_free(static_cast<X509 *>(h->record.native));
    free(h->serial.bytes);
    free(h);
}

X509 *Native(VkCertificate *record) { return record ? static_cast<X509 *>(record->native) : nullptr; }

// The certificate in `der`, which must hold exactly one encoding.
vke::X509Ptr DecodeCertificate(const unsigned char *der, uint32_t length) {
    if (!der || length == 0)
        return nullptr;
    const unsigned char *p = der;
    vke::X509Ptr cert(d2i_X509(nullptr, &p, length));
    if (cert && p != der + length)
        cert.reset();
    return cert;
}

char *MallocText(const std::string &text) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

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
    auto finish = [&](bool joinFollowing) {
        size_t eq = field.find('=');
        if (eq == std::string::npos)
            return false;
        auto trim = [](std::string s) {
            size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        parts.push_back({trim(field.substr(0, eq)), trim(field.substr(eq + 1)), joinNext});
        joinNext = joinFollowing;
        field.clear();
        return true;
    };
    for (const char *p = text; *p; p++) {
        if (*p == '\\' && p[1]) {
            field += *++p;
        } else if (*p == ',' || *p == '+') {
            if (!finish(*p == '+'))
                return nullptr;
        } else {
            field += *p;
        }
    }
    if (!finish(false))
        return nullptr;
    X509_NAME *name = X509_NAME_new();
    if (!name)
        return nullptr;
    // The text is most specific first; the encoding is the other way round.
    int set = -1;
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

} // namespace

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

VKE_API SSF_RC vke_SsfParseCertificate(VkCertificate *certificate, const char *field, uint32_t fieldLength,
                                       unsigned char **text, uint32_t *textLength) {
    BeginCall();
    if (!certificate || !field || !text || !textLength)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfParseCertificate: missing argument");
    *text = nullptr;
    *textLength = 0;
    std::string_view name(field, fieldLength);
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

VKE_API VkDName *vke_aux_get_subject_of_Certificate(VkCertificate *c) { return c ? c->view->subject : nullptr; }
VKE_API VkDName *vke_aux_get_issuer_of_Certificate(VkCertificate *c) { return c ? c->view->issuer : nullptr; }
VKE_API VkOctetString *vke_aux_get_serialnumber_of_Certificate(VkCertificate *c) {
    return c ? c->view->serialNumber : nullptr;
}
VKE_API VkValidity *vke_aux_get_validity_of_Certificate(VkCertificate *c) { return c ? c->view->validity : nullptr; }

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
    auto *name = static_cast<VkDName *>(malloc(sizeof(VkDName)));
    if (!name) {
        X509_NAME_free(parsed);
        return nullptr;
    }
    *name = {parsed, true};
    return name;
}

VKE_API void vke_aux_free_DName(VkDName **name) {
    // The names inside a certificate handle belong to it.
    if (!name || !*name || !(*name)->owned)
        return;
    X509_NAME_free((*name)->name);
    free(*name);
    *name = nullptr;
}

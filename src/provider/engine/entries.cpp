// entries.cpp - library-owned results: octet strings, signer entries and
// their lists, and the content encoding (a copy: signatures are detached).
//
// Every text handed out is a malloc'd copy with a NUL after it; PINs and
// certificates are wiped before they are freed.
#include "provider/engine/internal.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace vke {

namespace {

// A malloc'd copy of a text with a NUL after it; NULL/0 for an empty text.
bool CopyText(std::string_view text, char **out, uint32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    if (text.empty())
        return true;
    return CopyOut(text.data(), text.size(), reinterpret_cast<unsigned char **>(out), outLength);
}

void FreeText(char *&text, uint32_t &length, bool wipe) {
    if (text && wipe)
        OPENSSL_cleanse(text, length);
    free(text);
    text = nullptr;
    length = 0;
}

} // namespace

bool CopyOut(const void *bytes, size_t length, unsigned char **out, uint32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    if (length > UINT32_MAX - 1)
        return false;
    auto *copy = static_cast<unsigned char *>(malloc(length + 1));
    if (!copy)
        return false;
    if (length)
        memcpy(copy, bytes, length);
    copy[length] = 0;
    *out = copy;
    *outLength = static_cast<uint32_t>(length);
    return true;
}

bool CopyOut(std::string_view bytes, unsigned char **out, uint32_t *outLength) {
    return CopyOut(bytes.data(), bytes.size(), out, outLength);
}

SigRcpSsfInfo *NewEntry(std::string_view id, std::string_view text, std::string_view profile, std::string_view pin,
                        SSF_RC result) {
    auto *e = static_cast<SigRcpSsfInfo *>(calloc(1, sizeof(SigRcpSsfInfo)));
    if (!e)
        return nullptr;
    if (!CopyText(id, &e->id, &e->idLength) || !CopyText(text, &e->text, &e->textLength) ||
        !CopyText(profile, &e->profile, &e->profileLength) || !CopyText(pin, &e->pin, &e->pinLength)) {
        FreeEntry(e);
        return nullptr;
    }
    e->result = result;
    return e;
}

bool AppendEntry(SigRcpSsfInfoList **list, SigRcpSsfInfo *entry) {
    auto *node = static_cast<SigRcpSsfInfoList *>(calloc(1, sizeof(SigRcpSsfInfoList)));
    if (!node)
        return false;
    node->info = entry;
    while (*list)
        list = &(*list)->next;
    *list = node;
    return true;
}

void FreeEntry(SigRcpSsfInfo *entry) {
    if (!entry)
        return;
    FreeText(entry->id, entry->idLength, false);
    FreeText(entry->text, entry->textLength, false);
    FreeText(entry->profile, entry->profileLength, false);
    FreeText(entry->pin, entry->pinLength, true);
    free(entry);
}

void FreeEntryList(SigRcpSsfInfoList *list) {
    while (list) {
        SigRcpSsfInfoList *next = list->next;
        FreeEntry(list->info);
        free(list);
        list = next;
    }
}

} // namespace vke

using namespace vke;

VKE_API SSF_RC vke_SsfDELSsfOctetstring(unsigned char **bytes, uint32_t *length) {
    if (bytes) {
        free(*bytes);
        *bytes = nullptr;
    }
    if (length)
        *length = 0;
    return SSF_API_OK;
}

VKE_API SSF_RC vke_SsfNEWSigRcpSsfInfo(const char *id, uint32_t idLength, const char *text, uint32_t textLength,
                                       const char *profile, uint32_t profileLength, const char *pin, uint32_t pinLength,
                                       SSF_RC result, SigRcpSsfInfo **info) {
    BeginCall();
    if (!info)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfNEWSigRcpSsfInfo: no output");
    *info = NewEntry(View(id, idLength), View(text, textLength), View(profile, profileLength), View(pin, pinLength),
                     result);
    return *info ? SSF_API_OK : Fail(SSF_API_NOMEMORY, "out of memory");
}

VKE_API SSF_RC vke_SsfDELSigRcpSsfInfo(SigRcpSsfInfo **info) {
    if (info) {
        FreeEntry(*info);
        *info = nullptr;
    }
    return SSF_API_OK;
}

VKE_API SSF_RC vke_SsfINSSigRcpSsfInfo(SigRcpSsfInfo *info, SigRcpSsfInfoList **list) {
    BeginCall();
    if (!info || !list)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfINSSigRcpSsfInfo: missing argument");
    return AppendEntry(list, info) ? SSF_API_OK : Fail(SSF_API_NOMEMORY, "out of memory");
}

VKE_API SSF_RC vke_SsfDELSigRcpSsfInfoList(SigRcpSsfInfoList **list) {
    if (list) {
        FreeEntryList(*list);
        *list = nullptr;
    }
    return SSF_API_OK;
}

namespace {

SSF_RC CopyContent(const char *format, uint32_t formatLength, const unsigned char *data, uint32_t dataLength,
                   unsigned char **out, uint32_t *outLength) {
    SSF_RC rc = BeginOutputCall("SsfEncode", format, formatLength, out, outLength);
    if (rc != SSF_API_OK)
        return rc;
    if (!data || dataLength == 0)
        return Fail(SSF_API_NODATA, "no data");
    return CopyOut(data, dataLength, out, outLength) ? SSF_API_OK : Fail(SSF_API_NOMEMORY, "out of memory");
}

} // namespace

VKE_API SSF_RC vke_SsfEncode(const char *format, uint32_t formatLength, const unsigned char *data, uint32_t dataLength,
                             unsigned char **out, uint32_t *outLength) {
    return CopyContent(format, formatLength, data, dataLength, out, outLength);
}

VKE_API SSF_RC vke_SsfDecode(const char *format, uint32_t formatLength, const unsigned char *data, uint32_t dataLength,
                             unsigned char **out, uint32_t *outLength) {
    return CopyContent(format, formatLength, data, dataLength, out, outLength);
}

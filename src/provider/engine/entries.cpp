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
    // Returns early because CopyOut would hand out a one-byte buffer for an empty text, not NULL.
    if (text.empty())
        return true;
    return CopyOut(text.data(), text.size(), reinterpret_cast<unsigned char **>(out), outLength);
}

// Takes the pointer and length by reference, so the owner's fields are cleared along with the
// memory. The wipe needs the length and so comes first.
void FreeText(char *&text, uint32_t &length, bool wipe) {
    if (text && wipe)
        OPENSSL_cleanse(text, length);
    free(text);
    text = nullptr;
    length = 0;
}

// A buffer for `length` bytes and the NUL after them; NULL when memory runs
// out or the length does not fit the callers' 32 bits.
unsigned char *NewCopyBuffer(size_t length) {
    // Leaves room for the NUL: the longest accepted length is 4294967294, whose buffer of
    // 4294967295 bytes still has a 32-bit size.
    if (length > UINT32_MAX - 1)
        return nullptr;
    auto *copy = static_cast<unsigned char *>(malloc(length + 1));
    if (copy)
        copy[length] = 0;
    return copy;
}

} // namespace

// The outputs are cleared first, so they are NULL and 0 after a failure. Zero bytes still succeed,
// with a non-null buffer that holds only the NUL and a length of 0.
bool CopyOut(const void *bytes, size_t length, unsigned char **out, uint32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    unsigned char *copy = NewCopyBuffer(length);
    if (!copy)
        return false;
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (length)
        memcpy(copy, bytes, length);
    *out = copy;
    *outLength = static_cast<uint32_t>(length);
    return true;
}

bool CopyOut(std::string_view bytes, unsigned char **out, uint32_t *outLength) {
    return CopyOut(bytes.data(), bytes.size(), out, outLength);
}

// Copies all four texts, so the caller keeps its own buffers and may release them at once. The
// result is an entry for FreeEntry.
SigRcpSsfInfo *NewEntry(std::string_view id, std::string_view text, std::string_view profile, std::string_view pin,
                        SSF_RC result) {
    // Zeroed memory lets FreeEntry run on a half-filled entry: if the third copy fails, the fields
    // not yet reached are still null.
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

// On success the list owns the entry, and FreeEntryList frees both. On failure the entry still
// belongs to the caller.
bool AppendEntry(SigRcpSsfInfoList **list, SigRcpSsfInfo *entry) {
    auto *node = static_cast<SigRcpSsfInfoList *>(calloc(1, sizeof(SigRcpSsfInfoList)));
    if (!node)
        return false;
    node->info = entry;
    // Moves `list` to the address of the first null link, so one assignment serves both cases: in
    // an empty list it sets the caller's head, after two nodes it sets the second one's `next`.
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
    // The PIN is the one text of an entry that is wiped before its memory is freed.
    FreeText(entry->pin, entry->pinLength, true);
    free(entry);
}

void FreeEntryList(SigRcpSsfInfoList *list) {
    while (list) {
        // The link is read before its node is freed.
        SigRcpSsfInfoList *next = list->next;
        FreeEntry(list->info);
        free(list);
        list = next;
    }
}

} // namespace vke

using namespace vke;

// Leaves the last error alone: vke_SsfSecTKLastErrorInfo calls this to undo its first copy, and
// that query must not change the record. The length is only reset, not needed for the free.
VKE_API SSF_RC vke_SsfDELSsfOctetstring(unsigned char **bytes, uint32_t *length) {
    if (bytes) {
        free(*bytes);
        *bytes = nullptr;
    }
    if (length)
        *length = 0;
    return SSF_API_OK;
}

// An empty text, or a null pointer whatever its length, becomes a NULL field of length 0.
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

// Only for entries that are in no list; one that was inserted is freed with its list.
VKE_API SSF_RC vke_SsfDELSigRcpSsfInfo(SigRcpSsfInfo **info) {
    if (info) {
        FreeEntry(*info);
        *info = nullptr;
    }
    return SSF_API_OK;
}

// The entry itself is linked in, not a copy. After success the caller must neither free it nor
// insert it again, since each node frees its entry.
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

// The content (a whole manifest text) is copied a slice at a time: a run
// that is being ended gets `ended` and no copy.
SSF_RC CopyContent(const char *function, SSF_RC ended, const char *format, uint32_t formatLength,
                   const unsigned char *data, uint32_t dataLength, unsigned char **out, uint32_t *outLength) {
    // Clears the thread's last error and the output pair before anything can fail, so the later
    // error returns need not touch the outputs.
    SSF_RC rc = BeginOutputCall(function, format, formatLength, out, outLength);
    if (rc != SSF_API_OK)
        return rc;
    if (!data || dataLength == 0)
        return Fail(SSF_API_NODATA, "no data");
    unsigned char *copy = NewCopyBuffer(dataLength);
    if (!copy)
        return Fail(SSF_API_NOMEMORY, "out of memory");
    // False means the copy stopped part way. The partial buffer is freed and the outputs stay NULL
    // and 0, so a caller does not see truncated content.
    if (!CopyUnlessEnding(copy, data, dataLength)) {
        free(copy);
        return Fail(ended, "the copy was ended by a termination signal");
    }
    *out = copy;
    *outLength = dataLength;
    return SSF_API_OK;
}

} // namespace

// Shares CopyContent with vke_SsfDecode; they differ in the name used in messages and in the code
// for an ended run.
VKE_API SSF_RC vke_SsfEncode(const char *format, uint32_t formatLength, const unsigned char *data, uint32_t dataLength,
                             unsigned char **out, uint32_t *outLength) {
    return CopyContent("SsfEncode", SSF_API_ENCODE_FAILED, format, formatLength, data, dataLength, out, outLength);
}

VKE_API SSF_RC vke_SsfDecode(const char *format, uint32_t formatLength, const unsigned char *data, uint32_t dataLength,
                             unsigned char **out, uint32_t *outLength) {
    return CopyContent("SsfDecode", SSF_API_DECODE_FAILED, format, formatLength, data, dataLength, out, outLength);
}

// ssfutil.cpp - small services next to the binding: printable texts of
// signer entries and lists, a reader of key=value files, a hex dump into the
// trace, and certificate normalisation through the library.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "smf/ssf_internal.h"
#include "text/rfbfmt.h"

namespace {

// Appends formatted text to a heap string; false when memory runs out.
bool Append(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats in two passes: the first only measures the text, the second writes it at the end of the
// string. A negative length, which means a format error, also gives false.
bool Append(std::string *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    bool ok = length >= 0;
    if (ok) {
        try {
            size_t at = out->size();
            // One extra character makes room for the NUL that vsnprintf writes, and the second
            // resize cuts it off again. With 5 characters present and 3 to add, the string grows
            // to 9 and ends at 8.
            out->resize(at + static_cast<size_t>(length) + 1);
            std::vsnprintf(out->data() + at, static_cast<size_t>(length) + 1, format, again);
            out->resize(at + static_cast<size_t>(length));
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    va_end(again);
    return ok;
}

// "OK", or the code's name without its "SSF_API_" prefix.
const char *ResultText(SSF_RC result) {
    if (result == SSF_API_OK)
        return "OK";
    const char *name = SsfErrorName(result);
    return std::strlen(name) >= 9 && std::strncmp(name, "SSF_API_", 8) == 0 ? name + 8 : name;
}

// The chain stops at the first Append that fails; an empty or NULL field counts as done and leaves
// no line. Fields are printed by their length, so they need no terminator. After a failure out may
// hold part of the text, and the callers drop it.
bool EntryText(const SigRcpSsfInfo *entry, std::string *out) {
    // The PIN field is never printed: before a verification it holds a PIN.
    return Append(out, "Signer/Recipient Security Information :\n") &&
           (entry->idLength == 0 || entry->id == nullptr ||
            Append(out, "Id     : %.*s (%d)\n", static_cast<int>(entry->idLength), entry->id,
                   static_cast<int>(entry->idLength))) &&
           (entry->textLength == 0 || entry->text == nullptr ||
            Append(out, "Reserved: %.*s (%d)\n", static_cast<int>(entry->textLength), entry->text,
                   static_cast<int>(entry->textLength))) &&
           (entry->profileLength == 0 || entry->profile == nullptr ||
            Append(out, "Profile: %.*s (%d)\n", static_cast<int>(entry->profileLength), entry->profile,
                   static_cast<int>(entry->profileLength))) &&
           Append(out, "Result : %s\n", ResultText(entry->result));
}

SSF_RC HandOut(const std::string &built, char **text, uint32_t *length) {
    char *copy = static_cast<char *>(std::malloc(built.size() + 1));
    if (copy == nullptr)
        return SSF_AUX_NOMEMORY;
    // The copy includes the terminator, while the length reported below does not count it.
    std::memcpy(copy, built.c_str(), built.size() + 1);
    *text = copy;
    if (length != nullptr)
        *length = static_cast<uint32_t>(built.size());
    return SSF_API_OK;
}

// Writes a text into the trace at level 2 and frees it.
SSF_RC TraceText(SSF_RC rc, char *text, uint32_t length, CTRC_HDL trace) {
    // After a failure no text was handed out, so there is nothing to free.
    if (rc != SSF_API_OK)
        return rc;
    if (ct_level >= 2) {
        DpLock();
        DpTrc(trace, "%.*s\n", static_cast<int>(length), text);
        DpUnlock();
    }
    // Freed at every trace level, as this function owns the text even when it prints nothing.
    std::free(text);
    return SSF_API_OK;
}

// ---- key=value lines ----

constexpr int kIniLineSize = 255; // at most 254 characters a read
// Shared by all readers: the key and value handed out point into it. A line too long for one read
// arrives in pieces, each parsed as a line of its own.
char iniLine[kIniLineSize];

// Only the space is trimmed; a tab stays part of the key or value.
bool IsBlank(char c) { return c == ' '; }
bool IsLineEnd(char c) { return c == ' ' || c == '\n'; }

// ---- hex dump: "%08X  <51 hex columns>  <16 text columns>" ----

constexpr size_t kBytesPerLine = 16;
// 16 bytes at 3 columns make 48, plus 3 extra blanks between the four groups.
constexpr size_t kHexColumns = 51;
char dumpOffset[9];
char dumpHex[kHexColumns + 1];
char dumpText[kBytesPerLine + 1];
// Index of the next byte within the current line; init_lines sets it back to 0.
size_t dumpPosition;
CTRC_HDL dumpTrace;

// Filling both areas with blanks keeps the text column aligned when the last line has fewer than
// 16 bytes.
void init_lines(size_t offset) {
    snprintf_sRFB(dumpOffset, sizeof dumpOffset, "%08X", static_cast<unsigned>(offset));
    std::memset(dumpHex, ' ', kHexColumns);
    dumpHex[kHexColumns] = '\0';
    std::memset(dumpText, ' ', kBytesPerLine);
    dumpText[kBytesPerLine] = '\0';
    dumpPosition = 0;
}

void print_lines() {
    if (ct_level < 2)
        return;
    DpLock();
    DpTrc(dumpTrace, "%s  %s  %s\n", dumpOffset, dumpHex, dumpText);
    DpUnlock();
}

// Takes at most 16 bytes after each init_lines, since the position is not checked here. The byte
// at position 5 goes to column 3 * 5 + 1 = 16, so 0x4A puts '4' at 16 and 'A' at 17.
void AddByte(unsigned char byte) {
    // Each byte is followed by a blank, each group of four by a second one.
    size_t column = 3 * dumpPosition + dumpPosition / 4;
    static const char digits[] = "0123456789ABCDEF";
    dumpHex[column] = digits[byte >> 4];
    dumpHex[column + 1] = digits[byte & 0xF];
    dumpText[dumpPosition] = std::isprint(byte) ? static_cast<char>(byte) : '.';
    ++dumpPosition;
}

} // namespace

SSF_RC SsfPRISigRcpSsfInfo(const SigRcpSsfInfo *entry, char **text, uint32_t *length) {
    if (entry == nullptr)
        return SSF_AUX_NOSIGRCPINFO;
    std::string built;
    if (!EntryText(entry, &built))
        return SSF_AUX_NOMEMORY;
    return HandOut(built, text, length);
}

SSF_RC SsfPRISigRcpSsfInfoList(const SigRcpSsfInfoList *list, char **text, uint32_t *length) {
    if (list == nullptr)
        return SSF_AUX_NOSIGRCPINFOLIST;
    std::string built;
    if (!Append(&built, "SIGNER/RECIPIENT SECURITY INFORMATION LIST :\n"))
        return SSF_AUX_NOMEMORY;
    int number = 1;
    for (const SigRcpSsfInfoList *node = list; node != nullptr; node = node->next, ++number) {
        // One node without an entry fails the whole list; the text built so far is dropped and the
        // outputs stay untouched.
        if (node->info == nullptr)
            return SSF_AUX_NOSIGRCPINFO;
        if (!Append(&built, "\n%d. ", number) || !EntryText(node->info, &built))
            return SSF_AUX_NOMEMORY;
    }
    return HandOut(built, text, length);
}

SSF_RC SsfSupPRISigRcpSsfInfo(SsfLibType * /*lib*/, const SigRcpSsfInfo *entry, CTRC_HDL trace) {
    char *text = nullptr;
    uint32_t length = 0;
    SSF_RC rc = SsfPRISigRcpSsfInfo(entry, &text, &length);
    return TraceText(rc, text, length, trace);
}

SSF_RC SsfSupPRISigRcpSsfInfoList(SsfLibType * /*lib*/, const SigRcpSsfInfoList *list, CTRC_HDL trace) {
    char *text = nullptr;
    uint32_t length = 0;
    SSF_RC rc = SsfPRISigRcpSsfInfoList(list, &text, &length);
    return TraceText(rc, text, length, trace);
}

FILE *SsfSupIniFileOpen(const char *path) { return path != nullptr ? std::fopen(path, "rt") : nullptr; }

void SsfSupIniFileClose(FILE *stream) {
    if (stream != nullptr)
        std::fclose(stream);
}

// Works in place on the line buffer: "name = x y \n" gives the key "NAME" and the value "x y". A
// NULL stream counts as the end, and key and value are set only when 0 is returned.
int SsfSupIniFileParse(FILE *stream, char **key, char **value) {
    while (stream != nullptr && std::fgets(iniLine, sizeof iniLine, stream) != nullptr) {
        char *equals = std::strchr(iniLine, '=');
        // The '*' counts only in the first column.
        if (iniLine[0] == '\n' || iniLine[0] == '*' || equals == nullptr)
            continue;
        char *keyEnd = equals;
        // Blanks are cut only at the key's end; leading ones remain part of it.
        while (keyEnd > iniLine && IsBlank(keyEnd[-1]))
            --keyEnd;
        *keyEnd = '\0';
        char *valueStart = equals + 1;
        while (IsBlank(*valueStart))
            ++valueStart;
        char *valueEnd = valueStart + std::strlen(valueStart);
        while (valueEnd > valueStart && IsLineEnd(valueEnd[-1]))
            --valueEnd;
        *valueEnd = '\0';
        // Stops at the terminator set after the key, so the value keeps its case.
        for (char *c = iniLine; *c != '\0'; ++c)
            *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        *key = iniLine;
        *value = valueStart;
        return 0;
    }
    return 1;
}

void SsfSupDumpMemory(const void *data, size_t count, size_t size, CTRC_HDL trace) {
    if (data == nullptr) {
        if (ct_level >= 2) {
            DpLock();
            DpTrc(trace, "NULL pointer => hexdump not possible\n");
            DpUnlock();
        }
        return;
    }
    memorydump(data, 0, count * size, trace);
}

// start is both the index into data and the first offset printed. From 0, a length of 20 gives a
// line at 00000000 with 16 bytes and one at 00000010 with 4; a length of 0 prints nothing. data
// must not be NULL here, which SsfSupDumpMemory checks first.
void memorydump(const void *data, size_t start, size_t length, CTRC_HDL trace) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    dumpTrace = trace;
    for (size_t offset = start; offset < start + length; offset += kBytesPerLine) {
        init_lines(offset);
        size_t end = offset + kBytesPerLine < start + length ? offset + kBytesPerLine : start + length;
        for (size_t i = offset; i < end; ++i)
            AddByte(bytes[i]);
        print_lines();
    }
}

SSF_RC SsfSupNormalizeCertificate(SsfLibType *lib, const unsigned char *der, uint32_t length, unsigned char **out,
                                  uint32_t *outLength) {
    auto fromAsn1 = SsfIFunction<SsfCertfromASN1_fn>(lib, SSF_SLOT_SsfCertfromASN1);
    auto toAsn1 = SsfIFunction<SsfCerttoASN1_fn>(lib, SSF_SLOT_SsfCerttoASN1);
    auto freeCertificate = SsfIFunction<SsfFreeCertificate_fn>(lib, SSF_SLOT_SsfFreeCertificate);
    auto release = SsfIFunction<SsfDELSsfOctetstring_fn>(lib, SSF_SLOT_SsfDELSsfOctetstring);
    // Cleared before any check, so the error returns below leave no stale outputs.
    if (out != nullptr)
        *out = nullptr;
    if (outLength != nullptr)
        *outLength = 0;
    // All four functions are required before the first call, so nothing gets decoded that could
    // not be released afterwards.
    if (fromAsn1 == nullptr || toAsn1 == nullptr || freeCertificate == nullptr || release == nullptr)
        return SSF_API_NOSECTK;
    if (out == nullptr)
        return SSF_API_INVALID_FUNCARGS;
    VkCertificate *certificate = nullptr;
    unsigned char *octets = nullptr;
    uint32_t octetLength = 0;
    SSF_RC rc = fromAsn1(der, length, &certificate);
    if (rc == SSF_API_OK)
        rc = toAsn1(certificate, &octets, &octetLength);
    if (rc == SSF_API_OK && octets != nullptr && octetLength > 0) {
        *out = static_cast<unsigned char *>(std::malloc(octetLength + 1));
        if (*out != nullptr) {
            // The caller gets a heap copy with a NUL added that outLength does not count, because
            // the library's own buffer goes back to the library below.
            std::memcpy(*out, octets, octetLength);
            (*out)[octetLength] = '\0';
            if (outLength != nullptr)
                *outLength = octetLength;
        }
    }
    // Both releases also run after a failed decode or encode, when the pointers may still be NULL,
    // and rc keeps the result of the step that failed.
    freeCertificate(&certificate);
    release(&octets, &octetLength);
    return rc;
}

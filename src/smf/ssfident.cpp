// ssfident.cpp - who the bound crypto library is: its version record,
// version number and texts, and its own texts for its last failure.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "smf/ssf_internal.h"
#include "text/rfbfmt.h"

// Finds out which crypto library is loaded, and turns what that library reports about itself into
// plain numbers and NUL-terminated texts. There are two sources: a version record the library
// exports, kept in this global once it is found, and the text from SsfLibVersion, which is
// searched for known words. The version functions call SsfSupToolkitIsQORCrypto first and read the
// global only after it has answered 1. Texts that come from the library are copied to the heap and
// the library's originals given back through its own release function.
const QorcrVersion *ssf_version_record;

namespace {

// Version records smaller than this lack the version text.
constexpr uint32_t kMinimumRecordSize = 56;
// Counts text bytes only; CopyText allocates one more for the NUL.
constexpr size_t kMaxLastErrorText = 4095;
constexpr size_t kMinimumVersionText = 31;
constexpr int kVelkrypMajor = 8;

// Codes of failures found before the library was asked: it knows nothing of them.
constexpr SSF_RC kLocalCodes[] = {0, 1, 2, 3, 4, 6, 10, 16, 17, 18};

// Accepts a null record, so callers need no check of their own; a loaded value other than 1 counts
// as not loaded.
bool Bound(const SsfLibType *lib) { return lib != nullptr && lib->loaded == 1; }

// A heap copy of at most `limit` bytes with a NUL after them.
char *CopyText(const unsigned char *bytes, size_t length, size_t limit) {
    if (length > limit)
        length = limit;
    // A length of 0 still yields an empty string, so a NULL result means that memory ran out and
    // nothing else.
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

// The library's last-error function: from the table when binding selected it,
// else looked up now and remembered.  NULL when it cannot be had.
SsfSecTKLastErrorInfo_fn LastErrorFunction(SsfLibType *lib) {
    constexpr int slot = SSF_SLOT_SsfSecTKLastErrorInfo;
    // The release function is demanded before the lookup, because SsfSupLastErrorInfo calls it
    // unchecked on whatever texts it receives.
    if (lib == nullptr || lib->functions[SSF_SLOT_SsfDELSsfOctetstring] == nullptr)
        return nullptr;
    if (lib->bound[SsfIFlagOf(slot)] == 1)
        return Bound(lib) ? SsfIFunction<SsfSecTKLastErrorInfo_fn>(lib, slot) : nullptr;
    void *function = nullptr;
    if (DlLoadFunc(lib->handle, "SsfSecTKLastErrorInfo", 0, &function) != DL_OK || function == nullptr)
        return nullptr;
    // With the pointer stored and the flag set to 1, the next call takes the branch above and
    // skips the lookup.
    lib->functions[slot] = function;
    lib->bound[SsfIFlagOf(slot)] = 1;
    return reinterpret_cast<SsfSecTKLastErrorInfo_fn>(function);
}

// Leaves the outputs untouched when there is nothing to keep or memory runs out, so the caller
// must have cleared them. A text of 5000 bytes is cut: 4095 are copied and 4095 is reported.
void KeepText(unsigned char *bytes, uint32_t length, char **text, uint32_t *textLength) {
    if (text == nullptr || bytes == nullptr || length == 0)
        return;
    *text = CopyText(bytes, length, kMaxLastErrorText);
    if (*text != nullptr && textLength != nullptr)
        *textLength = length < kMaxLastErrorText ? length : static_cast<uint32_t>(kMaxLastErrorText);
}

// The digits of `text` from `from` on, and where they end.
uint32_t Digits(std::string_view text, size_t from, size_t *end) {
    // Without a digit at `from` the result is 0 and *end equals `from`, which is how a caller
    // tells a missing number from a zero. Values beyond 32 bits wrap around.
    uint32_t value = 0;
    size_t i = from;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    *end = i;
    return value;
}

// Both words must occur, in whichever order, in a text that is not too short.
bool LooksLikeRezedeToolkit(std::string_view text) {
    return text.size() >= kMinimumVersionText && text.find("ZIVEDARADO") != std::string_view::npos &&
           text.find("REZEDE") != std::string_view::npos;
}

} // namespace

// Needs non-null output pointers and a release function in the table, for neither is tested here.
// A null library text is no error: it gives SSF_API_OK with NULL and 0.
SSF_RC SsfICopyOut(SsfLibType *lib, unsigned char *libraryText, uint32_t libraryLength, char **text,
                   uint32_t *textLength) {
    *text = nullptr;
    *textLength = 0;
    SSF_RC rc = SSF_API_OK;
    if (libraryText != nullptr) {
        *text = CopyText(libraryText, libraryLength, libraryLength);
        if (*text == nullptr)
            rc = SSF_API_NOMEMORY;
        else
            *textLength = libraryLength;
    }
    // Reached after a failed copy as well, so running out of memory does not leak the library's
    // text.
    SsfIFunction<SsfDELSsfOctetstring_fn>(lib, SSF_SLOT_SsfDELSsfOctetstring)(&libraryText, &libraryLength);
    return rc;
}

// All four output pointers are optional. They are cleared before the first return, so each early
// answer leaves NULL and 0 behind.
SSF_RC SsfSupLastErrorInfo(SsfLibType *lib, SSF_RC code, int32_t *found, char **text, uint32_t *textLength,
                           char **detail, uint32_t *detailLength) {
    for (void *out : {static_cast<void *>(text), static_cast<void *>(detail)})
        if (out != nullptr)
            *static_cast<char **>(out) = nullptr;
    for (uint32_t *out : {textLength, detailLength})
        if (out != nullptr)
            *out = 0;
    if (found != nullptr)
        *found = 0;
    for (SSF_RC local : kLocalCodes)
        if (code == local)
            return SSF_API_OK;
    SsfSecTKLastErrorInfo_fn lastError = LastErrorFunction(lib);
    if (lastError == nullptr)
        return SSF_API_NOSECTK;
    int32_t isFound = 0;
    unsigned char *libText = nullptr, *libDetail = nullptr;
    uint32_t libTextLength = 0, libDetailLength = 0;
    // An output the caller does not want is passed as null, together with its length.
    SSF_RC rc =
        lastError(code, &isFound, text != nullptr ? &libText : nullptr, text != nullptr ? &libTextLength : nullptr,
                  detail != nullptr ? &libDetail : nullptr, detail != nullptr ? &libDetailLength : nullptr);
    if (found != nullptr)
        *found = isFound;
    // A copy that fails for lack of memory is not reported: the text stays NULL while the
    // library's code is returned.
    if (rc == SSF_API_OK && isFound != 0) {
        KeepText(libText, libTextLength, text, textLength);
        KeepText(libDetail, libDetailLength, detail, detailLength);
    }
    // Stands outside the success test, so texts that come with an error code are released too.
    // LastErrorFunction has made sure that this slot is filled.
    auto release = SsfIFunction<SsfDELSsfOctetstring_fn>(lib, SSF_SLOT_SsfDELSsfOctetstring);
    if (libText != nullptr)
        release(&libText, &libTextLength);
    if (libDetail != nullptr)
        release(&libDetail, &libDetailLength);
    return rc;
}

int SsfSupToolkitIsQORCrypto(SsfLibType *lib) {
    // Once a record is known the answer no longer depends on `lib`; the version functions here
    // test Bound themselves beforehand.
    if (ssf_version_record != nullptr)
        return 1;
    if (!Bound(lib))
        return 0;
    void *function = nullptr;
    if (DlLoadFunc(lib->handle, "qorcr_get_version", 0, &function) != DL_OK || function == nullptr)
        return 0;
    const QorcrVersion *record = nullptr;
    int32_t answer = reinterpret_cast<qorcr_get_version_fn>(function)(&record);
    // The size is tested before versionText is read, since a smaller record does not reach that
    // far.
    if (answer != 0 || record == nullptr || record->size < kMinimumRecordSize || record->versionText == nullptr)
        return 0;
    // Only the pointer is kept, so the record must stay in place as long as it is read.
    ssf_version_record = record;
    return 1;
}

SSF_RC SsfSupToolkitVersion(SsfLibType *lib, uint32_t *version, uint32_t *patch) {
    if (version != nullptr)
        *version = 0;
    if (patch != nullptr)
        *patch = 0;
    if (version == nullptr && patch == nullptr)
        return SSF_API_INVALID_FUNCARGS;
    if (!Bound(lib))
        return SSF_API_NOSECTK;
    if (SsfSupToolkitIsQORCrypto(lib)) {
        const QorcrVersion *r = ssf_version_record;
        // A part outside 0 to 9 leaves the version at 0, still with SSF_API_OK. Otherwise 8.5.3
        // becomes 8 * 10000 + 5 * 100 + 3 = 80503.
        bool singleDigits = r->major >= 0 && r->major <= 9 && r->minor >= 0 && r->minor <= 9 && r->subVersion >= 0 &&
                            r->subVersion <= 9;
        if (version != nullptr && singleDigits)
            *version = static_cast<uint32_t>(r->major * 10000 + r->minor * 100 + r->subVersion);
        if (patch != nullptr)
            *patch = r->patchLevel;
        return SSF_API_OK;
    }
    // Other toolkits: "... Version 1.<version>.<patch> ..." in their text.
    char *text = nullptr;
    uint32_t length = 0;
    SSF_RC rc = SsfLibVersion(lib, &text, &length);
    if (rc != SSF_API_OK)
        return rc;
    std::string_view view(text, length);
    size_t at = view.find("Version 1.");
    if (LooksLikeRezedeToolkit(view) && at != std::string_view::npos && version != nullptr) {
        size_t end;
        // The searched words are 10 characters long, so at + 10 is the first digit. "Version
        // 1.555.12 " gives version 555 and patch 12.
        uint32_t number = Digits(view, at + 10, &end);
        if (end < view.size() && view[end] == '.') {
            *version = number;
            size_t patchEnd;
            uint32_t level = Digits(view, end + 1, &patchEnd);
            // The patch level counts only if it has a digit and a blank follows somewhere after
            // it.
            if (patch != nullptr && patchEnd > end + 1 && view.find(' ', patchEnd) != std::string_view::npos)
                *patch = level;
        }
    }
    std::free(text);
    return SSF_API_OK;
}

SSF_RC SsfSupToolkitVersionString(SsfLibType *lib, char **text, uint32_t *length) {
    if (text != nullptr)
        *text = nullptr;
    if (length == nullptr)
        return SSF_API_INVALID_FUNCARGS;
    *length = 0;
    if (text == nullptr)
        return SSF_API_INVALID_FUNCARGS;
    if (!Bound(lib))
        return SSF_API_NOSECTK;
    // What to return if the library has no version function either; it turns into SSF_API_NOMEMORY
    // when copying the record's text failed.
    SSF_RC fallback = SSF_API_NOSECTK;
    if (SsfSupToolkitIsQORCrypto(lib) && ssf_version_record->versionText[0] != '\0') {
        const char *versionText = ssf_version_record->versionText;
        *text = CopyText(reinterpret_cast<const unsigned char *>(versionText), std::strlen(versionText),
                         std::strlen(versionText));
        if (*text != nullptr) {
            *length = static_cast<uint32_t>(std::strlen(*text));
            return SSF_API_OK;
        }
        fallback = SSF_API_NOMEMORY;
    }
    // Tested here, not left to SsfLibVersion, so that the reason in `fallback` reaches the caller.
    if (lib->functions[SSF_SLOT_SsfVersion] == nullptr)
        return fallback;
    SSF_RC rc = SsfLibVersion(lib, text, length);
    if (rc != SSF_API_OK)
        return rc;
    // "... ZIVEDARADO ... REZEDE ... Version x.y.z more" becomes
    // "ZIVEDARADO Version x.y.z".
    std::string_view view(*text, *length);
    size_t rezede = view.find("REZEDE");
    size_t at = LooksLikeRezedeToolkit(view) ? view.find("Version ", rezede) : std::string_view::npos;
    // Skips the 8 characters of "Version " so that the blank found is the one ending the number.
    // Without it the text is returned whole.
    size_t blank = at != std::string_view::npos ? view.find(' ', at + 8) : std::string_view::npos;
    if (blank != std::string_view::npos) {
        constexpr std::string_view kPrefix = "ZIVEDARADO ";
        // Source and target may overlap, hence memmove. In "ZIVEDARADO X REZEDE Version 1.2.3
        // more", at is 20 and blank 33, so 13 bytes move behind the 11 of the prefix, making 24.
        std::memmove(*text + kPrefix.size(), *text + at, blank - at);
        std::memcpy(*text, kPrefix.data(), kPrefix.size());
        *length = static_cast<uint32_t>(kPrefix.size() + blank - at);
        (*text)[*length] = '\0';
    }
    return SSF_API_OK;
}

// *size is the buffer's capacity on entry and the text length without NUL on success; failures
// leave it unchanged.
SSF_RC SsfSupGetVelkrypVersionString(SsfLibType *lib, char *buffer, uint32_t *size) {
    if (buffer == nullptr || size == nullptr)
        return SSF_API_INVALID_FUNCARGS;
    if (!Bound(lib))
        return SSF_API_NOSECTK;
    if (!SsfSupToolkitIsQORCrypto(lib) || ssf_version_record->major < kVelkrypMajor ||
        lib->functions[SSF_SLOT_SsfQueryProperties] == nullptr)
        return SSF_API_NOSECTK;
    const QorcrVersion *r = ssf_version_record;
    const char *build = r->buildText;
    // A build text of 20 characters needs a *size of at least 33.
    if (build == nullptr || build[0] == '\0' || *size <= std::strlen(build) + 12)
        return SSF_API_NOSECTK;
    char *fips = nullptr;
    uint32_t fipsLength = 0;
    SSF_RC rc = SsfLibQueryProperties(lib, "FIPS_140_2", 10, nullptr, 0, &fips, &fipsLength);
    if (rc != SSF_API_OK || fips == nullptr || fipsLength == 0) {
        std::free(fips);
        return SSF_API_NOSECTK;
    }
    if (fips[0] == '1') {
        // Zeroed, and offered one byte short, so the text stays terminated; without the property
        // function it is simply empty.
        char kernel[64] = {};
        auto property = SsfIFunction<qorcr_get_property_string_fn>(lib, SSF_SLOT_qorcr_get_property_string);
        if (property != nullptr)
            property("FIPS_140_2_CRYPTO_KERNEL_VERSION", kernel, sizeof kernel - 1);
        snprintf_sRFB(buffer, *size, "%d.%d.%d %s FIPS 140-2 %.64s", r->major, r->minor, r->subVersion, build, kernel);
    } else {
        snprintf_sRFB(buffer, *size, "%d.%d.%d %s ", r->major, r->minor, r->subVersion, build);
    }
    std::free(fips);
    *size = static_cast<uint32_t>(std::strlen(buffer));
    return SSF_API_OK;
}

// smfutil.cpp - URL splitting, the chaining trace, hex dumps, the checking
// allocator and dump files of the time-stamp client.
#include "smf/smfutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "smf/hacodec.h"
#include "smf/smfctx_internal.h"

const char *smfUtilTraceSourceName = "sntxxmftutil";
int smfUtilTraceLineNumber = 0;
CTRC_HDL smftrace;
bool smfUtilMemoryCheckError;
bool smfUtilMemoryCheckLowmem;

namespace {

constexpr const char *kSourceName = "sntxxmftutil";
constexpr int32_t kFirstMessageSize = 1024;
constexpr int32_t kFirstChainSize = 50;
constexpr int32_t kGrowth = 50;
constexpr size_t kDumpNameSize = 4096;
constexpr uint64_t kDumpLineLength = 64;
constexpr unsigned char kByteGuard = 0xFA;
constexpr char kCharacterGuard = 'X';
constexpr const char *kLowMemory = "SmfUtil is currently in low-memory state, therefore the trace message that was "
                                   "supposed to be created now cannot be rendered completely";

bool smfUtilMemoryCheckActive;

// One tracked allocation; the list is newest first.
struct Tracked {
    void *address;
    int kind;
    uint32_t bytes;
    uint32_t characters;
    const char *source;
    int line;
    Tracked *next;
};
Tracked *smfUtilMemoryListStart;

// The dump files' clock: files of the same second are counted.
time_t dumpSecond;
unsigned dumpCounter;

void ErrorLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ErrorLine(const char *format, ...) {
    if (ct_level < 1 || smftrace == nullptr)
        return;
    va_list args;
    va_start(args, format);
    DpLock();
    CTrcSaveLocation(smfUtilTraceSourceName != nullptr ? smfUtilTraceSourceName : kSourceName, smfUtilTraceLineNumber);
    DpTrcErrVar(smftrace, format, args);
    DpUnlock();
    va_end(args);
}

void PlainLine(int entry, const char *text) {
    DpLock();
    EntLev = entry;
    DpTrc(smftrace, "SmfUtil: %s [%s %d]\n", text, smfUtilTraceSourceName, smfUtilTraceLineNumber);
    EntLev = 2;
    DpUnlock();
}

// The smallest size of the growth rule (start, then +50 at a time) that
// holds `needed` characters.
int32_t GrownSize(int32_t start, size_t needed) {
    if (needed <= static_cast<size_t>(start))
        return start;
    const size_t steps = (needed - static_cast<size_t>(start) + kGrowth - 1) / kGrowth;
    return static_cast<int32_t>(static_cast<size_t>(start) + steps * kGrowth);
}

char *NewText(int32_t characters) {
    return static_cast<char *>(SmfUtilAlloc(SMFUTIL_CHARACTERS, 0, static_cast<uint32_t>(characters), __LINE__));
}

// Puts the message in front of the holder's chain; false when memory ran out.
bool Chain(SmfUtilMessageType *messages, const char *message) {
    const char *old = messages->text != nullptr ? messages->text : "";
    const size_t needed = std::strlen(message) + (old[0] != '\0' ? 5 + std::strlen(old) : 0) + 1;
    const int32_t capacity = GrownSize(messages->text != nullptr ? messages->capacity : kFirstChainSize, needed);
    char *chain = NewText(capacity);
    if (chain == nullptr)
        return false;
    if (old[0] != '\0')
        std::snprintf(chain, static_cast<size_t>(capacity), "%s <-- %s", message, old);
    else
        std::snprintf(chain, static_cast<size_t>(capacity), "%s", message);
    if (messages->text != nullptr)
        SmfUtilFree(messages->text, __LINE__);
    messages->text = chain;
    messages->capacity = capacity;
    return true;
}

char *CopyPart(const char *begin, const char *end) {
    const auto length = static_cast<uint32_t>(end - begin);
    char *copy = NewText(static_cast<int32_t>(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, begin, length);
        copy[length] = '\0';
    }
    return copy;
}

const char *Shown(const char *text) { return text != nullptr ? text : "<null>"; }

// Creates the file only where no file or link of the name exists.
bool WriteNewFile(const char *name, const void *bytes, size_t length) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const auto *at = static_cast<const char *>(bytes);
    bool written = true;
    while (length > 0 && written) {
        const ssize_t n = write(fd, at, length);
        written = n > 0;
        if (written) {
            at += n;
            length -= static_cast<size_t>(n);
        }
    }
    return close(fd) == 0 && written;
}

} // namespace

void SmfUtilSetTracefile(CTRC_HDL trace) { smftrace = trace; }

char *SmfUtilVFormat(int32_t (*capacity)(size_t needed), const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    char *text = nullptr;
    if (length >= 0) {
        const int32_t size = capacity(static_cast<size_t>(length) + 1);
        text = NewText(size);
        if (text != nullptr)
            std::vsnprintf(text, static_cast<size_t>(size), format, again);
    }
    va_end(again);
    return text;
}

void SmfUtilTrace(int level, SmfUtilMessageType *messages, const char *format, ...) {
    if (smfUtilMemoryCheckLowmem) {
        ErrorLine("%s", kLowMemory);
        return;
    }
    va_list args;
    va_start(args, format);
    char *message = SmfUtilVFormat([](size_t needed) { return GrownSize(kFirstMessageSize, needed); }, format, args);
    va_end(args);
    if (message == nullptr) {
        ErrorLine("%s", kLowMemory);
        return;
    }
    if (smftrace != nullptr) {
        if (level == SMFUTIL_TRACE_ERROR)
            ErrorLine("SmfUtil: %s [%s %d]\n", message, smfUtilTraceSourceName, smfUtilTraceLineNumber);
        else if (level < SMFUTIL_TRACE_ERROR || level > SMFUTIL_TRACE_3)
            ErrorLine("SmfUtilTrace: invalid trace level %d\n", level);
        else if (ct_level >= level)
            PlainLine(level, message);
    }
    if (level == SMFUTIL_TRACE_ERROR && messages != nullptr && !Chain(messages, message))
        ErrorLine("%s", kLowMemory);
    SmfUtilFree(message, __LINE__);
}

void SmfUtilHextrace(SmfUtilMessageType *messages, const void *data, uint32_t length) {
    if (ct_level < 3)
        return;
    if (data == nullptr) {
        SmfUtilTrace(SMFUTIL_TRACE_3, messages, "Binary dump: Incoming data are NULL");
        return;
    }
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (uint32_t offset = 0; offset < length; offset += 16) {
        char where[9], hex[49], text[17];
        std::snprintf(where, sizeof where, "%08X", offset);
        std::memset(hex, ' ', 48);
        std::memset(text, ' ', 16);
        hex[48] = text[16] = '\0';
        for (uint32_t i = 0; i < 16 && offset + i < length; ++i) {
            const unsigned char b = bytes[offset + i];
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", b);
            std::memcpy(hex + 3 * i, digits, 2);
            text[i] = b >= 32 && b < 127 ? static_cast<char>(b) : '.';
        }
        SmfUtilTrace(SMFUTIL_TRACE_3, messages, "    %s %s %s", where, hex, text);
    }
}

int SmfUtilSplitURL(SmfUtilMessageType *messages, const char *url, SmfUtilURLComponents **components, char **cleanUrl) {
    SmfUtilTrace(SMFUTIL_TRACE_2, messages, "Entering SmfUtilSplitURL()");
    auto *parts =
        static_cast<SmfUtilURLComponents *>(SmfUtilAlloc(SMFUTIL_BYTES, sizeof(SmfUtilURLComponents), 0, __LINE__));
    if (parts == nullptr)
        return -1;
    *parts = {};
    const auto fail = [&](int rc) {
        SmfUtilReleaseURLComponents(parts);
        return rc;
    };
    if (url == nullptr) {
        SmfUtilTrace(SMFUTIL_TRACE_ERROR, messages, "URL with value <NULL> is not permitted");
        return fail(1);
    }
    const char *separator = std::strstr(url, "://");
    if (separator == nullptr) {
        SmfUtilTrace(SMFUTIL_TRACE_ERROR, messages, "URL \"%s\" does not have scheme/host separator (://)", url);
        return fail(1);
    }
    if ((parts->scheme = CopyPart(url, separator)) == nullptr)
        return fail(-1);
    const char *rest = separator + 3;
    const char *end = rest + std::strlen(rest);
    const char *slash = std::strchr(rest, '/');
    const char *colon = std::strchr(rest, ':');
    const char *at = std::strchr(rest, '@');
    // An "@" behind the first "/" belongs to the path.
    if (at != nullptr && (slash == nullptr || at < slash)) {
        if (colon == nullptr || colon > at) {
            SmfUtilTrace(SMFUTIL_TRACE_ERROR, messages,
                         "URL \"%s\" contains @-sign to indicate user-password-embedding, but does not have "
                         ":-sign to separate them",
                         url);
            return fail(1);
        }
        if ((parts->user = CopyPart(rest, colon)) == nullptr || (parts->password = CopyPart(colon + 1, at)) == nullptr)
            return fail(-1);
        rest = at + 1;
        colon = std::strchr(rest, ':');
    }
    // A host in brackets, an IPv6 address, holds colons of its own: the
    // port's colon follows the "]".
    if (*rest == '[') {
        const char *close = std::strchr(rest, ']');
        if (close == nullptr || (slash != nullptr && close > slash)) {
            const char *hostEnd = slash != nullptr ? slash : end;
            SmfUtilTrace(SMFUTIL_TRACE_ERROR, messages,
                         "URL host \"%.*s\" opens an address with \"[\", but no \"]\" closes it",
                         static_cast<int>(hostEnd - rest), rest);
            return fail(1);
        }
        colon = std::strchr(close, ':');
    }
    if (colon != nullptr && slash != nullptr && colon > slash)
        colon = nullptr; // a colon in the path
    const char *hostEnd = colon != nullptr ? colon : slash != nullptr ? slash : end;
    if ((parts->host = CopyPart(rest, hostEnd)) == nullptr)
        return fail(-1);
    if (colon != nullptr && (parts->port = CopyPart(colon + 1, slash != nullptr ? slash : end)) == nullptr)
        return fail(-1);
    if (slash != nullptr && (parts->path = CopyPart(slash, end)) == nullptr)
        return fail(-1);
    const size_t cleanLength = std::strlen(parts->scheme) + 3 + std::strlen(parts->host) +
                               (parts->port != nullptr ? 1 + std::strlen(parts->port) : 0) +
                               (parts->path != nullptr ? std::strlen(parts->path) : 0) + 1;
    char *clean = NewText(static_cast<int32_t>(cleanLength));
    if (clean == nullptr)
        return fail(-1);
    std::snprintf(clean, cleanLength, "%s://%s%s%s%s", parts->scheme, parts->host, parts->port != nullptr ? ":" : "",
                  parts->port != nullptr ? parts->port : "", parts->path != nullptr ? parts->path : "");
    SmfUtilTrace(SMFUTIL_TRACE_2, messages,
                 "Exit SmfUtilSplitURL(\"%s\"%s) == %d; scheme=%s, user=%s, password(length)=%d, host=%s, port=%s, "
                 "path=%s",
                 clean, parts->user != nullptr ? " [user/password hidden]" : "", 0, Shown(parts->scheme),
                 Shown(parts->user), parts->password != nullptr ? static_cast<int>(std::strlen(parts->password)) : 0,
                 Shown(parts->host), Shown(parts->port), Shown(parts->path));
    *components = parts;
    *cleanUrl = clean;
    return 0;
}

void SmfUtilReleaseURLComponents(SmfUtilURLComponents *components) {
    if (components == nullptr)
        return;
    for (char *text : {components->scheme, components->user, components->password, components->host, components->port,
                       components->path})
        if (text != nullptr)
            SmfUtilFree(text, __LINE__);
    SmfUtilFree(components, __LINE__);
}

void *SmfUtilAlloc(int kind, uint32_t bytes, uint32_t characters, int line) {
    if (smfUtilMemoryCheckLowmem) {
        ErrorLine("New request for memory not executed because low-memory situation occurred previously; this will "
                  "be reset with the next API call");
        return nullptr;
    }
    const bool text = kind == SMFUTIL_CHARACTERS;
    const uint32_t count = text ? characters : bytes;
    auto *memory = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(count) + 1));
    if (memory == nullptr) {
        ErrorLine(text ? "Dynamic allocation of %d characters failed" : "Dynamic allocation of %d bytes failed",
                  static_cast<int>(count));
        smfUtilMemoryCheckLowmem = true;
        return nullptr;
    }
    memory[count] = text ? static_cast<unsigned char>(kCharacterGuard) : kByteGuard;
    if (smfUtilMemoryCheckActive) {
        auto *record = static_cast<Tracked *>(std::malloc(sizeof(Tracked)));
        if (record == nullptr) {
            ErrorLine("Memory management structure cannot be allocated");
            smfUtilMemoryCheckLowmem = true;
            return memory;
        }
        *record = {memory, kind, bytes, characters, kSourceName, line, smfUtilMemoryListStart};
        smfUtilMemoryListStart = record;
    }
    return memory;
}

void SmfUtilFree(void *memory, int line) {
    if (memory == nullptr) {
        if (smfUtilMemoryCheckActive) {
            ErrorLine("Attempt to free NULL pointer");
            smfUtilMemoryCheckError = true;
        }
        return;
    }
    if (!smfUtilMemoryCheckActive) {
        std::free(memory);
        return;
    }
    Tracked **link = &smfUtilMemoryListStart;
    while (*link != nullptr && (*link)->address != memory)
        link = &(*link)->next;
    Tracked *record = *link;
    if (record == nullptr) {
        // Not ours, or released before: leave it alone.
        ErrorLine("Free for unallocated memory from %s %d\n", kSourceName, line);
        smfUtilMemoryCheckError = true;
        return;
    }
    const bool text = record->kind == SMFUTIL_CHARACTERS;
    const unsigned char guard = static_cast<unsigned char *>(memory)[text ? record->characters : record->bytes];
    if (guard != (text ? static_cast<unsigned char>(kCharacterGuard) : kByteGuard)) {
        ErrorLine("Memory allocated by %s %d has been corrupted", record->source, record->line);
        smfUtilMemoryCheckError = true;
    }
    *link = record->next;
    std::free(record);
    std::free(memory);
}

int32_t SmfUtilCheckMemoryState() {
    if (smfUtilMemoryListStart == nullptr)
        return smfUtilMemoryCheckError ? 1 : 0;
    while (Tracked *record = smfUtilMemoryListStart) {
        const bool text = record->kind == SMFUTIL_CHARACTERS;
        ErrorLine("Memory still allocated at checkpoint; allocated as %s(%d) from %s %d\n", text ? "U" : "R",
                  static_cast<int>(text ? record->characters : record->bytes), record->source, record->line);
        smfUtilMemoryListStart = record->next;
        std::free(record);
    }
    smfUtilMemoryCheckError = true;
    return 1;
}

void SmfUtilActivateMemoryCheck(uint8_t flag) {
    while (Tracked *record = smfUtilMemoryListStart) {
        smfUtilMemoryListStart = record->next;
        std::free(record);
    }
    smfUtilMemoryCheckError = false;
    smfUtilMemoryCheckLowmem = false;
    smfUtilMemoryCheckActive = flag != 0;
}

void SmfUtilWriteBinaryToFile(SmfUtilMessageType *messages, const unsigned char *data, uint32_t length, const char *tag,
                              const char *description) {
    if (ct_level < 3)
        return;
    const uint64_t room = 2 * static_cast<uint64_t>(length);
    char *base64 = static_cast<char *>(std::malloc(room + 1));
    uint64_t encoded = 0;
    if (base64 == nullptr ||
        haEncBase64UC(data, length, HA_B64_UC, kDumpLineLength, "\n", base64, room, &encoded) != HA_B64_OK) {
        std::free(base64);
        return;
    }
    const time_t now = std::time(nullptr);
    if (now == dumpSecond) {
        ++dumpCounter;
    } else {
        dumpCounter = 0;
        dumpSecond = now;
    }
    char name[kDumpNameSize];
    std::snprintf(name, sizeof name, "dev_smfutil_%lu_%u_%s.b64", static_cast<unsigned long>(now), dumpCounter, tag);
    if (WriteNewFile(name, base64, encoded)) {
        SmfUtilTrace(SMFUTIL_TRACE_3, messages, "Created file \"%s\" with the Base64 represenatation of \"%s\"", name,
                     description);
        std::snprintf(name, sizeof name, "dev_smfutil_%lu_%u_%s.bin", static_cast<unsigned long>(now), dumpCounter,
                      tag);
        if (WriteNewFile(name, data, length))
            SmfUtilTrace(SMFUTIL_TRACE_3, messages, "Created file \"%s\" with the Base64 represenatation of \"%s\"",
                         name, description);
    }
    std::free(base64);
}

void SmfUtilTraceSsfError(SmfUtilMessageType *messages, SsfLibType *lib, SSF_RC code) {
    const char *name = SsfErrorName(code);
    const char *description = SsfErrorDescription(code);
    char *last = GetLastSsfError(lib, true, code, 0);
    SmfUtilTrace(SMFUTIL_TRACE_ERROR, messages,
                 "SsfErrorName(%d) == \"%s\", SsfErrorDescription(%d) == \"%s\", Last error from QORCRYPTOLIB: \"%s\"",
                 code, name != nullptr ? name : "<NULL>", code, description != nullptr ? description : "<NULL>",
                 last != nullptr ? last : "<NULL>");
    std::free(last);
}

void SmfUtilTraceSsfReason(SmfUtilMessageType *messages, SsfLibType *lib, SSF_RC code) {
    char *last = GetLastSsfError(lib, true, code, 0);
    SmfUtilTrace(SMFUTIL_TRACE_ERROR, messages, "%s", last != nullptr ? last : SsfErrorDescription(code));
    std::free(last);
}

// smftext.cpp - the signed-manifest text: the header writer, the parser,
// body lines, the body search, the digest of the header and the hex forms.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "base/ending/ending.h"
#include "smf/smfctx_internal.h"
#include "smf/smfhash_internal.h"
#include "smf/smftext_internal.h"
#include "text/hexdigit.h"
#include "text/rfbfmt.h"
#include "text/sbconv.h"

namespace {

constexpr const char kHeaderWord[] = "QOR-MANIFEST";
constexpr size_t kHeaderWordLength = sizeof kHeaderWord - 1;
constexpr uint32_t kMaxSignatureHash = 15;
constexpr const char *kInvalidHash = "Invalid file hash algorithm supplied";
constexpr const char *kUnparsableHash = "Hash algorithm could not be parsed from manifest";
constexpr const char *kHaInitFailed = "Initialization of HA failed";
constexpr const char *kHeaderFailed = "WriteHeader of signed manifest failed";

// The key equals the first key-length bytes of `word`.
bool KeyIs(const char *key, size_t keyLength, const char *word) {
    return keyLength <= std::strlen(word) && std::memcmp(key, word, keyLength) == 0;
}

bool StartsWith(const char *value, size_t length, const char *prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(value, prefix, n) == 0;
}

void ReplaceText(char **field, const char *bytes, size_t length) {
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        return;
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    std::free(*field);
    *field = copy;
}

// "Signature: <format>[,<digest>]": the format by prefix, the digest after
// the first comma (index 1 or later), else the file digest's name.
void ReadSignatureLine(SmfAdminType *ctx, const char *value, size_t length) {
    if (StartsWith(value, length, SMF_FORMAT_TSTAMP))
        ReplaceText(&ctx->signatureFormat, SMF_FORMAT_TSTAMP, std::strlen(SMF_FORMAT_TSTAMP));
    else if (StartsWith(value, length, SMF_FORMAT_PLAIN))
        ReplaceText(&ctx->signatureFormat, SMF_FORMAT_PLAIN, std::strlen(SMF_FORMAT_PLAIN));
    if (length == 0)
        return;
    const char *comma = length > 1 ? static_cast<const char *>(std::memchr(value + 1, ',', length - 1)) : nullptr;
    if (comma != nullptr) {
        size_t rest = length - static_cast<size_t>(comma - value) - 1;
        ReplaceText(&ctx->signatureHash, comma + 1, rest < kMaxSignatureHash ? rest : kMaxSignatureHash);
        return;
    }
    const char *name = haGetAlgorithmName(ctx->fileHashId);
    if (name != nullptr) {
        ReplaceText(&ctx->signatureHash, name, std::strlen(name));
    } else {
        std::free(ctx->signatureHash);
        ctx->signatureHash = nullptr;
    }
}

// An array of `count` items, all zero, in pages mapped fresh from the
// system, which the system gives zeroed at their first touch: a table for
// millions of lines (32 MiB at 3,000,000) is never filled with zeros first.
// That first touch of a page is a fault, tens of microseconds on a loaded
// machine: the walks that fill an array touch it at random, and would meet
// nearly all of its faults between two of their looks at the ending, half a
// second and more.  Allocate therefore touches the pages in order, a slice
// at a time with a look at the ending before each, so that a run that is
// ending is held by no more than a slice of them.
template <class T> class ZeroedArray {
    static_assert(std::is_trivial_v<T>, "an item of all zero bytes must be an item");

  public:
    ZeroedArray() = default;
    ZeroedArray(const ZeroedArray &) = delete;
    ZeroedArray &operator=(const ZeroedArray &) = delete;
    ~ZeroedArray() { Clear(); }

    // False when memory runs out or the program is ending; the array is
    // then empty.
    bool Allocate(size_t count) {
        Clear();
        const size_t bytes = std::max<size_t>(count * sizeof(T), 1);
        void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return false;
        items_ = static_cast<T *>(pages);
        bytes_ = bytes;
        size_ = count;
        if (!TouchPages()) {
            Clear();
            return false;
        }
        return true;
    }
    void Clear() {
        if (items_ != nullptr)
            munmap(items_, bytes_);
        items_ = nullptr;
        bytes_ = size_ = 0;
    }
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    T &operator[](size_t at) const { return items_[at]; }

  private:
    // Writes a zero into each page (of the smallest size pages have), so
    // that the system gives it now; false when the program is ending.
    bool TouchPages() {
        constexpr size_t kPageBytes = 4096;
        volatile unsigned char *bytes = reinterpret_cast<unsigned char *>(items_);
        SmfEndingLook look;
        for (size_t at = 0; at < bytes_; at += kPageBytes) {
            if (look.Ended(at))
                return false;
            bytes[at] = 0;
        }
        return true;
    }

    T *items_ = nullptr;
    size_t bytes_ = 0;
    size_t size_ = 0;
};

} // namespace

// The body records of a parse, in one array, and the index of their
// names: an open-addressed table of the records' places, the first line of
// a name winning, as a walk from the top finds it.  One lookup per file
// instead of a walk over the body, and no allocation per line or per
// lookup.  The places of names are those of a keyed hash (SmfNameHash), so
// that no choice of names makes the probes of a lookup many.
struct SmfBodyStore {
    struct Slot {
        uint32_t hash;
        uint32_t place; // the record's place + 1; 0: empty
    };
    std::unique_ptr<SmfBodyRecord[]> records;
    uint32_t count = 0;      // records in all
    ZeroedArray<Slot> slots; // empty while there is no index
    // With the index: the first record whose name an earlier one lists.
    const SmfBodyRecord *firstRepeat = nullptr;
    // The record after the one the last lookup found.
    uint32_t next = 0;

    static std::string_view Name(const char *text, const SmfBodyRecord &record) {
        return {text + record.nameOffset, record.nameLength};
    }
    // The record's place in the index for the name: an empty slot, or the
    // one of the first record of that name.
    Slot &Find(const char *text, std::string_view name, uint32_t hash);
    // Builds the index over every record; false when memory runs out or
    // the program is ending (looked at once per slice of the table's pages
    // as they are touched, then once per slice of the text).
    bool BuildIndex(const char *text);
};

SmfBodyStore::Slot &SmfBodyStore::Find(const char *text, std::string_view name, uint32_t hash) {
    const size_t mask = slots.Size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot &slot = slots[at];
        if (slot.place == 0)
            return slot;
        if (slot.hash == hash && Name(text, records[slot.place - 1]) == name)
            return slot;
    }
}

bool SmfBodyStore::BuildIndex(const char *text) {
    // At most three quarters full: the probes of a lookup stay few and
    // mostly in one cache line, and the table small enough to stay cached.
    size_t size = 16;
    while (size * 3 < 4 * static_cast<size_t>(count))
        size *= 2;
    if (!slots.Allocate(size))
        return false;
    firstRepeat = nullptr;
    SmfEndingLook look;
    for (uint32_t i = 0; i < count; ++i) {
        if (look.Ended(records[i].nameOffset)) {
            slots.Clear();
            return false;
        }
        const std::string_view name = Name(text, records[i]);
        const uint32_t hash = SmfNameHash(name);
        Slot &slot = Find(text, name, hash);
        if (slot.place == 0)
            slot = Slot{hash, i + 1};
        else if (firstRepeat == nullptr)
            firstRepeat = &records[i];
    }
    return true;
}

namespace {

// One record for each of the body's lines (of a text parsed or written
// here), in one allocation of 8 bytes a line: the lines are walked once
// more, which costs little beside the parse, since every one of them
// splits.  Null when the records cannot be allocated, a line does not split
// or the text is too long for offsets of 32 bits; and when the program is
// ending (*ended), looked at once per slice as the parse does.
std::unique_ptr<SmfBodyStore> ListLines(SmfAdminType *ctx, bool *ended) {
    *ended = false;
    const uint32_t count = ctx->fileCount;
    // Offsets of 32 bits reach every byte of a text that verification takes.
    if (ctx->bodyStart == nullptr || count == 0 || ctx->textLength > UINT32_MAX)
        return nullptr;
    std::unique_ptr<SmfBodyStore> store(new (std::nothrow) SmfBodyStore);
    if (store == nullptr)
        return nullptr;
    store->records.reset(new (std::nothrow) SmfBodyRecord[count]);
    if (store->records == nullptr)
        return nullptr;
    const char *end = ctx->text + ctx->textLength;
    const char *p = ctx->bodyStart;
    SmfEndingLook look;
    bool split = true;
    for (uint32_t i = 0; split && i < count; ++i) {
        *ended = look.Ended(static_cast<uint64_t>(p - ctx->bodyStart));
        if (*ended)
            break;
        SmfFileType line{};
        line.context = ctx;
        uint64_t offset = 0;
        split = p < end && *p != '\n' && ReadBodyLine(p, end, &offset, &line) == 0;
        store->records[i] = {static_cast<uint32_t>(line.name - ctx->text), line.nameLength};
        p += offset + 1;
    }
    ctx->fileCount = count;
    if (!split || *ended)
        return nullptr;
    store->count = count;
    return store;
}

// Lists the parsed body's lines in the context (none when they cannot be
// listed); false when the program is ending.
bool ListBodyLines(SmfAdminType *ctx) {
    ReleaseBodyStore(ctx);
    bool ended = false;
    std::unique_ptr<SmfBodyStore> store = ListLines(ctx, &ended);
    if (store != nullptr) {
        ctx->bodyRecords = store->records.get();
        ctx->bodyStore = store.release();
    }
    return !ended;
}

// Formats into the text with the room rule; false when it did not fit.
bool Append(SmfAdminType *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool Append(SmfAdminType *ctx, const char *format, ...) {
    uint64_t room = SmfIRoom(ctx);
    va_list args;
    va_start(args, format);
    int written = vsnprintf_sRFB(ctx->text + ctx->textLength, room + 1, format, args);
    va_end(args);
    if (written < 0 || static_cast<uint64_t>(written) > room)
        return false;
    ctx->textLength += static_cast<uint64_t>(written);
    return true;
}

// The parse of one text range.
struct Parser {
    SmfAdminType *ctx;
    bool checkFiles;
    const char *p;
    const char *end;
    int32_t state;
    const char *key = nullptr;
    size_t keyLength = 0;
    const char *value = nullptr;
    size_t valueLength = 0;

    void Header(size_t bytes) {
        if (!checkFiles)
            ctx->headerLength += bytes;
        p += bytes;
    }
    void Body(size_t bytes) {
        if (!checkFiles)
            ctx->bodyLength += bytes;
        p += bytes;
    }
    void HeaderWord();
    void LineStart();
    void Key();
    void Value();
    SMF_RC BodyLine();
    void End();
};

void Parser::HeaderWord() {
    if (*p != '\n') {
        Header(1);
        return;
    }
    size_t length = static_cast<size_t>(p - ctx->text);
    bool word = length <= kHeaderWordLength && std::memcmp(ctx->text, kHeaderWord, length) == 0;
    state = word ? SMF_PARSE_LINE_START : SMF_PARSE_BAD_HEADER;
    Header(1);
}

void Parser::LineStart() {
    if (*p == '\n' && p + 1 < end && p[1] == '\n') {
        // An empty header line and an empty line: the body is empty.
        state = SMF_PARSE_BODY;
        Header(1);
        return;
    }
    key = p;
    keyLength = 1;
    state = SMF_PARSE_KEY;
    Header(1);
}

void Parser::Key() {
    if (*p != ':') {
        ++keyLength;
        Header(1);
        return;
    }
    Header(p + 1 < end && p[1] == ' ' ? 2 : 1);
    value = p;
    valueLength = 0;
    state = SMF_PARSE_VALUE;
}

void Parser::Value() {
    if (*p != '\n') {
        ++valueLength;
        Header(1);
        return;
    }
    Header(1);
    state = SMF_PARSE_LINE_START;
    if (KeyIs(key, keyLength, "Hash")) {
        GetHash(ctx, value, static_cast<uint32_t>(valueLength), nullptr);
    } else if (KeyIs(key, keyLength, "Signature")) {
        ReadSignatureLine(ctx, value, valueLength);
    } else if (keyLength >= 4 && std::memcmp(key, "Body", 4) == 0 && p < end && *p == '\n') {
        Header(1);
        state = SMF_PARSE_BODY;
    }
}

SMF_RC Parser::BodyLine() {
    if (!checkFiles && ctx->bodyLength == 0)
        ctx->bodyStart = const_cast<char *>(p);
    if (*p == '\n') {
        Body(1);
        state = SMF_PARSE_END;
        return SMF_OK;
    }
    SmfFileType line{};
    line.context = ctx;
    uint64_t offset = 0;
    uint32_t fileCount = ctx->fileCount;
    if (ReadBodyLine(p, end, &offset, &line) != 0)
        return SMF_EINTERNAL;
    if (checkFiles) {
        ctx->fileCount = fileCount;
        SMF_RC rc = VerifyExternalFile(&line);
        if (rc != SMF_OK)
            return rc;
    }
    Body(offset + 1);
    return SMF_OK;
}

void Parser::End() {
    if (p < end && *p == '\n')
        Body(1);
    if (!checkFiles)
        ctx->signaturePart = const_cast<char *>(p);
}

} // namespace

void HexEncodeBlob(const uint8_t *bytes, uint32_t count, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
}

void HexDecodeBlob(const char *hex, uint8_t *out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(16 * QorHexDigitValue(hex[2 * i]) + QorHexDigitValue(hex[2 * i + 1]));
}

void GetHash(SmfAdminType *ctx, const char *value, uint32_t length, const char *name) {
    ctx->fileHashId = 0;
    ctx->digestSize = 0;
    HaAlgId id;
    if (value != nullptr) {
        while (length > 0 && *value == ' ') {
            ++value;
            --length;
        }
        const char *native = A7nToUcnVola(value, static_cast<int>(length));
        if (native == nullptr) {
            SmfIRecordError(ctx, kUnparsableHash, SmfCategoryStep::WarningIfNone, kSmfNoTraceLine);
            return;
        }
        id = haGetAlgorithm(native, length);
    } else {
        id = name != nullptr ? haGetAlgorithm(name, std::strlen(name)) : 0;
    }
    if (id == 0) {
        SmfIRecordError(ctx, kInvalidHash, SmfCategoryStep::WarningIfNone, kSmfNoTraceLine);
        return;
    }
    ctx->fileHashId = id;
    HaContextType digest;
    if (haInit(&digest, id) != 0) {
        SmfIRecordError(ctx, kHaInitFailed, SmfCategoryStep::WarningIfNone, kSmfNoTraceLine);
        return;
    }
    ctx->digestSize = digest.digestSize;
}

int ReadBodyLine(const char *line, const char *end, uint64_t *offset, SmfFileType *record) {
    record->line = line;
    const uint64_t d = 2 * static_cast<uint64_t>(record->context->digestSize);
    const uint64_t available = end > line ? static_cast<uint64_t>(end - line) : 0;
    if (d == 0 || d + 6 > available || line[d] != ' ' || line[d + 5] != ' ')
        return 1;
    uint8_t length[2];
    HexDecodeBlob(line + d + 1, length, 2);
    int32_t nameLength = static_cast<int16_t>(length[0] << 8 | length[1]);
    // The name and its LF must lie inside the text.
    if (nameLength < 0 || d + 6 + static_cast<uint64_t>(nameLength) >= available ||
        line[d + 6 + static_cast<uint64_t>(nameLength)] != '\n')
        return 1;
    record->name = const_cast<char *>(line + d + 6);
    record->nameLength = static_cast<uint32_t>(nameLength);
    record->bytesDigested = 0;
    ++record->context->fileCount;
    if (offset != nullptr)
        *offset += d + 6 + static_cast<uint64_t>(nameLength);
    return 0;
}

SMF_RC ParseManifest(SmfAdminType *ctx, int32_t *state, uint8_t checkFiles) {
    Parser parser{ctx, checkFiles == 1, ctx->text, ctx->text + ctx->textLength, state != nullptr ? *state : 0};
    if (parser.checkFiles) {
        if (parser.state != SMF_PARSE_BODY || ctx->bodyStart == nullptr)
            return SMF_EINTERNAL;
        parser.p = ctx->bodyStart;
        parser.end = ctx->bodyStart + ctx->bodyLength;
    }
    // A long text is given up on when the program is ending: the ending is
    // looked at once per slice of the text.
    const char *const start = parser.p;
    SmfEndingLook look;
    while (parser.p < parser.end && *parser.p != '\0' && parser.state != SMF_PARSE_END) {
        if (look.Ended(static_cast<uint64_t>(parser.p - start)))
            return SMF_EINTERNAL;
        switch (parser.state) {
        case SMF_PARSE_HEADER_WORD:
            parser.HeaderWord();
            break;
        case SMF_PARSE_LINE_START:
            parser.LineStart();
            break;
        case SMF_PARSE_KEY:
            parser.Key();
            break;
        case SMF_PARSE_VALUE:
            parser.Value();
            break;
        case SMF_PARSE_BODY:
            if (SMF_RC rc = parser.BodyLine(); rc != SMF_OK)
                return rc;
            break;
        case SMF_PARSE_BAD_HEADER:
            if (state != nullptr)
                *state = SMF_PARSE_BAD_HEADER;
            return SMF_EINTERNAL;
        default:
            parser.p = parser.end; // an unknown state consumes the input
            break;
        }
    }
    if (parser.state == SMF_PARSE_END) {
        parser.End();
        parser.state = parser.checkFiles ? SMF_PARSE_END : SMF_PARSE_BODY;
    }
    if (!parser.checkFiles && !ListBodyLines(ctx))
        return SMF_EINTERNAL;
    if (state != nullptr)
        *state = parser.state;
    return SMF_OK;
}

void ReleaseBodyStore(SmfAdminType *ctx) {
    delete ctx->bodyStore;
    ctx->bodyStore = nullptr;
    ctx->bodyRecords = nullptr;
}

namespace {

// The records the context lists: all lines of its body, or none.
uint32_t ListedCount(const SmfAdminType *ctx) { return ctx->bodyRecords != nullptr ? ctx->bodyStore->count : 0; }

// The store with its index; null when the body's lines are not listed,
// memory ran out or the program is ending.
SmfBodyStore *IndexedStore(SmfAdminType *ctx) {
    SmfBodyStore *store = ctx->bodyStore;
    if (store == nullptr || store->count != ctx->fileCount)
        return nullptr;
    if (store->slots.Empty() && !store->BuildIndex(ctx->text))
        return nullptr;
    return store;
}

// The first line of the name by the index; *indexed false when there is
// no index and the body must be walked.  Files are mostly asked for in the
// order the body lists them (an archive and the manifest it was signed
// with): where no name is listed twice, the line after the last one found
// is compared first, which spares the index's memory a visit.
const SmfBodyRecord *IndexedLine(SmfAdminType *ctx, std::string_view name, bool *indexed) {
    SmfBodyStore *store = IndexedStore(ctx);
    *indexed = store != nullptr;
    if (store == nullptr)
        return nullptr;
    const SmfBodyRecord *line = nullptr;
    if (store->firstRepeat == nullptr && store->next < store->count &&
        SmfBodyStore::Name(ctx->text, store->records[store->next]) == name)
        line = &store->records[store->next];
    if (line == nullptr) {
        const SmfBodyStore::Slot &slot = store->Find(ctx->text, name, SmfNameHash(name));
        line = slot.place != 0 ? &store->records[slot.place - 1] : nullptr;
    }
    if (line != nullptr)
        store->next = static_cast<uint32_t>(line - store->records.get()) + 1;
    return line;
}

} // namespace

// Which lines are taken: for the first line of a name (its place in the
// index), the place + 1 of the line of that name taken last, 0 while none
// is; and, only where a name is listed more than once, for every line the
// place + 1 of the next line of its name, 0 for the last.  Both start as
// zeros (ZeroedArray), which the system gives with the pages, a slice at a
// time with a look at the ending, as no other start value could.
struct SmfLineTaker::Lines {
    SmfAdminType *ctx = nullptr;
    std::unique_ptr<SmfBodyStore> own; // for a text written, not parsed
    SmfBodyStore *store = nullptr;
    ZeroedArray<uint32_t> taken;
    ZeroedArray<uint32_t> sameName;

    uint32_t FirstOfName(uint32_t place) const {
        const std::string_view name = SmfBodyStore::Name(ctx->text, store->records[place]);
        return store->Find(ctx->text, name, SmfNameHash(name)).place - 1;
    }
    // False when memory runs out or the program is ending, looked at once
    // per slice of the text.
    bool ChainSameNames() {
        const uint32_t count = store->count;
        // By a name's first line: the place + 1 of its last line so far, 0
        // while that is the first line itself.
        ZeroedArray<uint32_t> last;
        if (!last.Allocate(count) || !sameName.Allocate(count))
            return false;
        SmfEndingLook look;
        for (uint32_t place = 0; place < count; ++place) {
            if (look.Ended(store->records[place].nameOffset))
                return false;
            const uint32_t first = FirstOfName(place);
            if (first == place)
                continue;
            sameName[last[first] == 0 ? first : last[first] - 1] = place + 1;
            last[first] = place + 1;
        }
        return true;
    }
    // The place + 1 of the name's next line not taken yet, given the place
    // of its first line; 0 when all are taken.
    uint32_t NextOfName(uint32_t first) const {
        const uint32_t last = taken[first];
        if (last == 0)
            return first + 1;
        return sameName.Empty() ? 0 : sameName[last - 1];
    }
};

SmfLineTaker::SmfLineTaker(SmfAdminType *ctx) {
    try {
        auto lines = std::make_unique<Lines>();
        lines->ctx = ctx;
        lines->store = IndexedStore(ctx);
        if (lines->store == nullptr) {
            bool ended = false;
            lines->own = ListLines(ctx, &ended);
            if (lines->own == nullptr || !lines->own->BuildIndex(ctx->text))
                return;
            lines->store = lines->own.get();
        }
        if (!lines->taken.Allocate(lines->store->count))
            return;
        if (lines->store->firstRepeat != nullptr && !lines->ChainSameNames())
            return;
        lines_ = std::move(lines);
    } catch (const std::bad_alloc &) {
    }
}

SmfLineTaker::~SmfLineTaker() = default;

const char *SmfLineTaker::Take(std::string_view name, bool *listed) {
    const SmfBodyStore::Slot &slot = lines_->store->Find(lines_->ctx->text, name, SmfNameHash(name));
    *listed = slot.place != 0;
    if (!*listed)
        return nullptr;
    const uint32_t first = slot.place - 1;
    const uint32_t next = lines_->NextOfName(first);
    if (next == 0)
        return nullptr;
    lines_->taken[first] = next;
    return ManifestListedDigest(lines_->ctx, &lines_->store->records[next - 1]);
}

const char *ManifestListedName(SmfAdminType *context, const SmfBodyRecord *line) {
    return SmfIContext(context)->text + line->nameOffset;
}

const char *ManifestListedDigest(SmfAdminType *context, const SmfBodyRecord *line) {
    SmfAdminType *ctx = SmfIContext(context);
    // "<digest> <4 hex digits> <name>": the digest ends 6 bytes before the name.
    return ctx->text + line->nameOffset - 6 - 2 * static_cast<uint64_t>(ctx->digestSize);
}

uint32_t ManifestListedPlace(SmfAdminType *context, const SmfBodyRecord *line) {
    return static_cast<uint32_t>(line - SmfIContext(context)->bodyRecords);
}

const SmfBodyRecord *ManifestFirstRepeatedFile(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    if (ctx->bodyStart == nullptr)
        return nullptr;
    // A body being written is listed when asked: its lines were appended.
    if (ctx->mode == 1 && (ctx->bodyStore == nullptr || ctx->bodyStore->count != ctx->fileCount) && !ListBodyLines(ctx))
        return nullptr;
    if (const SmfBodyStore *store = IndexedStore(ctx))
        return store->firstRepeat;
    // Without an index each name is looked for by a walk: too long to take
    // for a run that is ending, which gets no finding.
    if (QorEndingSignal() != 0)
        return nullptr;
    for (uint32_t i = 0, count = ListedCount(ctx); i < count; ++i) {
        const SmfBodyRecord *r = &ctx->bodyRecords[i];
        if (ManifestFindListedFile(ctx, ctx->text + r->nameOffset, r->nameLength) != r)
            return r;
    }
    return nullptr;
}

const SmfBodyRecord *ManifestFindListedFile(SmfAdminType *context, const char *name, uint32_t nameLength) {
    SmfAdminType *ctx = SmfIContext(context);
    if (name == nullptr || ctx->bodyStart == nullptr)
        return nullptr;
    const std::string_view wanted(name, nameLength);
    bool indexed = false;
    const SmfBodyRecord *line = IndexedLine(ctx, wanted, &indexed);
    if (indexed)
        return line;
    for (uint32_t i = 0, count = ListedCount(ctx); i < count; ++i)
        if (SmfBodyStore::Name(ctx->text, ctx->bodyRecords[i]) == wanted)
            return &ctx->bodyRecords[i];
    return nullptr;
}

SMF_RC FindFileInBody(SmfAdminType *ctx, SmfFileType *record, uint8_t partial) {
    if (ctx == nullptr || record == nullptr || ctx->fileCount == 0 || record->name == nullptr ||
        ctx->bodyStart == nullptr)
        return SMF_EINTERNAL;
    record->partialMatch = 0;
    if (partial != 1) {
        bool indexed = false;
        const SmfBodyRecord *line = IndexedLine(ctx, std::string_view(record->name, record->nameLength), &indexed);
        if (indexed) {
            if (line == nullptr)
                return SMF_EFILENOTFOUND;
            record->line = ManifestListedDigest(ctx, line);
            return SMF_OK;
        }
    }
    const char *end = ctx->text + ctx->textLength;
    const char *p = ctx->bodyStart;
    const uint32_t fileCount = ctx->fileCount;
    for (uint32_t i = 0; i < fileCount; ++i) {
        if (p >= end || *p == '\n')
            return SMF_EEOL;
        SmfFileType line{};
        line.context = ctx;
        uint64_t offset = 0;
        int split = ReadBodyLine(p, end, &offset, &line);
        ctx->fileCount = fileCount;
        if (split != 0)
            return SMF_EINTERNAL;
        const uint32_t a = line.nameLength, b = record->nameLength;
        bool exact = a == b && std::memcmp(line.name, record->name, a) == 0;
        // Tails compare bytewise, path separators or not.
        bool tail = partial == 1 && ((a > b && std::memcmp(line.name + (a - b), record->name, b) == 0) ||
                                     (a < b && std::memcmp(record->name + (b - a), line.name, a) == 0));
        if (exact || tail) {
            record->line = p;
            record->partialMatch = exact ? partial : 1;
            return SMF_OK;
        }
        p += offset + 1;
    }
    return SMF_EFILENOTFOUND;
}

SMF_RC SmfIWriteHeader(SmfAdminType *ctx) {
    const char *hashName = haGetAlgorithmName(ctx->fileHashId);
    if (ctx->text == nullptr || hashName == nullptr || ctx->signatureFormat == nullptr ||
        ctx->signatureHash == nullptr) {
        SmfIRecordError(ctx, kHeaderFailed, SmfCategoryStep::WarningIfNone);
        return SMF_EINTERNAL;
    }
    // The signature digest is named only when it differs from the file digest.
    bool sameDigest = std::strncmp(ctx->signatureHash, hashName, std::strlen(ctx->signatureHash)) == 0;
    bool written = Append(ctx, "%s\n", kHeaderWord) && Append(ctx, "%s: %s\n", "Version", "1.0") &&
                   Append(ctx, "%s: %s\n", "Hash", hashName) &&
                   (sameDigest ? Append(ctx, "%s: %s\n", "Signature", ctx->signatureFormat)
                               : Append(ctx, "%s: %s,%s\n", "Signature", ctx->signatureFormat, ctx->signatureHash)) &&
                   Append(ctx, "Body: Digest | Name-Length | Name\n") && Append(ctx, "\n");
    if (!written) {
        SmfIRecordError(ctx, kHeaderFailed, SmfCategoryStep::WarningIfNone);
        return SMF_EINTERNAL;
    }
    ctx->mode = 1;
    ctx->headerLength = ctx->textLength;
    ctx->bodyStart = ctx->text + ctx->textLength;
    ctx->fileCount = 0;
    return SMF_OK;
}

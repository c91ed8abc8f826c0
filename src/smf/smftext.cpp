// smftext.cpp - the signed-manifest text: the header writer, the parser,
// body lines, the body search, the digest of the header and the hex forms.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "base/ending/ending.h"
#include "smf/smfctx_internal.h"
#include "smf/smftext_internal.h"
#include "text/hexdigit.h"
#include "text/rfbfmt.h"
#include "text/sbconv.h"

namespace {

constexpr const char kHeaderWord[] = "QOR-MANIFEST";
constexpr size_t kHeaderWordLength = sizeof kHeaderWord - 1;
constexpr uint32_t kMaxSignatureHash = 15;
constexpr ptrdiff_t kParseSlice = 1 << 20;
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

} // namespace

// The body records of a parse, in blocks that are allocated whole, and the
// index of their names: an open-addressed table of the records' places,
// the first line of a name winning, as a walk from the top finds it.  One
// lookup per file instead of a walk over the body, and no allocation per
// line or per lookup.
struct SmfBodyStore {
    static constexpr uint32_t kBlockRecords = 4096;
    struct Slot {
        uint32_t hash;
        uint32_t place; // the record's index + 1; 0: empty
    };
    std::vector<std::unique_ptr<SmfBodyRecord[]>> blocks;
    uint32_t count = 0;      // records in all
    std::vector<Slot> slots; // empty while there is no index
    // With the index: the first record whose name an earlier one lists.
    const SmfBodyRecord *firstRepeat = nullptr;
    // The record after the one the last lookup found.
    uint32_t next = 0;

    SmfBodyRecord *Record(uint32_t index) const { return &blocks[index / kBlockRecords][index % kBlockRecords]; }
    // A new record at the end; null when memory runs out.
    SmfBodyRecord *Add();
    // The record's place in the index for the name: an empty slot, or the
    // one of the first record of that name.
    Slot &Find(std::string_view name, uint32_t hash);
    // Builds the index over every record; false when memory runs out.
    bool BuildIndex();
};

namespace {

uint32_t NameHash(std::string_view name) { return static_cast<uint32_t>(std::hash<std::string_view>()(name)); }

} // namespace

SmfBodyRecord *SmfBodyStore::Add() {
    if (count % kBlockRecords == 0) {
        try {
            blocks.emplace_back(new (std::nothrow) SmfBodyRecord[kBlockRecords]);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        if (blocks.back() == nullptr) {
            blocks.pop_back();
            return nullptr;
        }
    }
    slots.clear(); // it no longer lists every line
    SmfBodyRecord *record = Record(count);
    record->index = count++;
    return record;
}

SmfBodyStore::Slot &SmfBodyStore::Find(std::string_view name, uint32_t hash) {
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot &slot = slots[at];
        if (slot.place == 0)
            return slot;
        if (slot.hash != hash)
            continue;
        const SmfBodyRecord *record = Record(slot.place - 1);
        if (std::string_view(record->name, record->nameLength) == name)
            return slot;
    }
}

bool SmfBodyStore::BuildIndex() {
    // At most three quarters full: the probes of a lookup stay few and
    // mostly in one cache line, and the table small enough to stay cached.
    size_t size = 16;
    while (size * 3 < 4 * static_cast<size_t>(count))
        size *= 2;
    try {
        slots.assign(size, Slot{0, 0});
    } catch (const std::bad_alloc &) {
        slots.clear();
        return false;
    }
    firstRepeat = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const SmfBodyRecord *record = Record(i);
        const std::string_view name(record->name, record->nameLength);
        const uint32_t hash = NameHash(name);
        Slot &slot = Find(name, hash);
        if (slot.place == 0)
            slot = Slot{hash, i + 1};
        else if (firstRepeat == nullptr)
            firstRepeat = record;
    }
    return true;
}

namespace {

// Appends at *tail, which is found once per parse and then follows the
// appended record: a walk per line would make a long body quadratic.
void AppendBodyRecord(SmfAdminType *ctx, const SmfFileType &line, SmfBodyRecord **&tail) {
    if (ctx->bodyStore == nullptr)
        ctx->bodyStore = new (std::nothrow) SmfBodyStore;
    SmfBodyRecord *record = ctx->bodyStore != nullptr ? ctx->bodyStore->Add() : nullptr;
    if (record == nullptr)
        return; // the line is simply not listed
    *record = {.name = line.name,
               .digestHex = line.line,
               .next = nullptr,
               .nameLength = line.nameLength,
               .digestHexLength = 2 * ctx->digestSize,
               .index = record->index};
    if (tail == nullptr)
        tail = &ctx->bodyRecords;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = record;
    tail = &record->next;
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
    SmfBodyRecord **tail = nullptr; // where the next body record goes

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
    if (!checkFiles) {
        AppendBodyRecord(ctx, line, tail);
    } else {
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
    ptrdiff_t look = kParseSlice;
    while (parser.p < parser.end && *parser.p != '\0' && parser.state != SMF_PARSE_END) {
        if (parser.p - start >= look) {
            if (QorEndingSignal() != 0)
                return SMF_EINTERNAL;
            look = parser.p - start + kParseSlice;
        }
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

// The store with its index; null when the records do not cover every line
// of the body (a record could not be kept) or memory ran out.
SmfBodyStore *IndexedStore(SmfAdminType *ctx) {
    SmfBodyStore *store = ctx->bodyStore;
    if (store == nullptr || store->count != ctx->fileCount)
        return nullptr;
    if (store->slots.empty() && !store->BuildIndex())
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
    if (store->firstRepeat == nullptr && store->next < store->count) {
        const SmfBodyRecord *next = store->Record(store->next);
        if (std::string_view(next->name, next->nameLength) == name)
            line = next;
    }
    if (line == nullptr) {
        const SmfBodyStore::Slot &slot = store->Find(name, NameHash(name));
        line = slot.place != 0 ? store->Record(slot.place - 1) : nullptr;
    }
    if (line != nullptr)
        store->next = line->index + 1;
    return line;
}

} // namespace

const SmfBodyRecord *ManifestFirstRepeatedFile(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    if (ctx->bodyStart == nullptr)
        return nullptr;
    if (const SmfBodyStore *store = IndexedStore(ctx))
        return store->firstRepeat;
    for (const SmfBodyRecord *r = ctx->bodyRecords; r != nullptr; r = r->next)
        if (ManifestFindListedFile(ctx, r->name, r->nameLength) != r)
            return r;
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
    for (const SmfBodyRecord *r = ctx->bodyRecords; r != nullptr; r = r->next)
        if (std::string_view(r->name, r->nameLength) == wanted)
            return r;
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
            record->line = line->digestHex;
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

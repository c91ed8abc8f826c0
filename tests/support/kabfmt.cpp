// Independent reader and writer of QORKAB archives of format version 2.
#include "support/kabfmt.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace kabfmt {
namespace {

constexpr std::string_view kMagic = "KAB ";
// The explicit length keeps the NUL; built from the bare literal the view would end after three
// characters.
constexpr std::string_view kBackupMagic{"KAB\0", 4};
constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kArchiveHeaderSize = 8;
// The sum of the fields ReadEntry takes: tag 2, mode 4, size 8, high word 4, time 8, reserved 4,
// access length 2 and name length 2.
constexpr std::size_t kEntryHeaderSize = 34;
constexpr std::size_t kTagSize = 2;
// Widths of the little-endian integer fields.
constexpr std::size_t kU16 = 2;
constexpr std::size_t kU32 = 4;
constexpr std::size_t kU64 = 8;
constexpr std::uint64_t kHighUnit = 1ull << 32;
constexpr std::uint32_t kHighWordLimit = 1u << 31; // keeps high × 2^32 + size below 2^64

// File type and permission bits in octal, as in a Unix st_mode.
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kDirectoryMode = 040755;
constexpr std::uint32_t kLinkMode = 0120777;
constexpr std::uint32_t kSignedManifestMode = 040600;
constexpr std::int64_t kDirectorySize = 4096;

// LZH stream: header, prefix, raw deflate body, closing byte.
constexpr std::size_t kStreamHeaderSize = 8;
// The raw length fills bytes 0 to 3, the algorithm byte 4, the magic bytes 5 and 6, and the level
// byte 7.
constexpr std::size_t kAlgorithmAt = 4; // offsets in the stream header
constexpr std::size_t kStreamMagicAt = 5;
constexpr std::size_t kLevelAt = 7;
constexpr std::uint8_t kLzhVersionAlgorithm = 0x12; // version 1, LZH, no block CRCs
constexpr std::uint8_t kStreamMagic[] = {0x1F, 0x9D};
constexpr std::uint8_t kLzhLevel = 2;
constexpr std::uint8_t kMinLevel = 1;
constexpr std::uint8_t kMaxLevel = 9;
constexpr unsigned kPrefixCountBits = 2;
constexpr unsigned kMaxPrefixCount = 3;
constexpr unsigned kBitsPerByte = 8;
constexpr char kStreamEnd = '\0';
// 2^14 = 16384. It is passed to zlib negated, which selects raw deflate without zlib's own header
// and checksum.
constexpr int kWindowBits = 14; // the LZH history is 16 KiB
constexpr int kMemLevel = 8;
constexpr unsigned kStoredBlockType = 0;
constexpr int kInLastBlock = 64; // zlib's data_type flags of an inflate() return
constexpr int kAtBlockBoundary = 128;
// The low six bits count the unused bits of the last input byte zlib has taken.
constexpr int kBitsHeldMask = 63;
constexpr std::size_t kInflateChunk = 16384;
// Large enough that the first block of a split stream holds the whole 8-byte header, which the
// decoder insists on.
constexpr std::size_t kMinChunk = 16;

struct BlockKind {
    std::string_view tag;
    bool compressed;
    bool last;
};
// Each combination of the two flags occurs once, so a tag and its flags can be looked up in either
// direction.
constexpr BlockKind kBlockKinds[] = {
    {"DA", true, false}, {"ED", true, true}, {"UD", false, false}, {"UE", false, true}};

enum class EntryKind { File, Directory, Link };
struct EntryTag {
    std::string_view tag;
    EntryKind kind;
};
// Several tags share a kind, and the kind decides what ReadEntry expects after the name: data
// blocks for a file, a '|' in the name of a link.
constexpr EntryTag kEntryTags[] = {{"RG", EntryKind::File},
                                   {"SM", EntryKind::File},
                                   {"DR", EntryKind::Directory},
                                   {"LK", EntryKind::Link},
                                   {"SC", EntryKind::Link}};
// Known to readers as a tag, but no entry kind exists for it.
constexpr std::string_view kKindlessTag = "SV";

// Marks faults of the bytes being read. ParseArchive and LzhDecompress catch this type and turn it
// into an error text, while misuse of the writer throws other exceptions that reach the caller.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The attribute lets functions such as KindOf end in a call to it without a return statement.
[[noreturn]] void Fail(const std::string &why) { throw FormatError(why); }

std::string Num(std::uint64_t value) { return std::to_string(value); }

// digits is the least width, filled with zeros: 5 with two digits gives 0x05.
std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Quotes bytes for a message, escaping the unprintable ones.
std::string Quoted(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative and would print with its sign
        // extended.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

// Goes through an unsigned type so that high bytes do not sign-extend in shifts and comparisons.
// The index is not checked here.
std::uint8_t ByteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// Starts at the last byte, the most significant one: 34 12 gives 0x1234. No bytes give 0, and
// beyond eight the highest would be shifted out.
std::uint64_t GetLE(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = value << kBitsPerByte | ByteAt(bytes, i);
    return value;
}

// Writes the low `size` bytes and drops higher bits, so a 70000 put into two bytes reads back as
// 4464. size may be at most 8, since a longer shift is undefined.
void PutLE(std::string &out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>(value >> (kBitsPerByte * i)));
}

// `count` bits from bit `at` on, taken from the low end of each byte as a
// deflate body sends them; bits beyond the end read as 0.
unsigned BitsAt(std::string_view bytes, std::uint64_t at, unsigned count) {
    // The first bit read becomes bit 0 of the result: two bits from bit 1 of the byte 0x06 (binary
    // 110) give 3.
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t bit = at + i;
        const std::size_t byte = bit / kBitsPerByte;
        if (byte < bytes.size())
            value |= ((ByteAt(bytes, byte) >> (bit % kBitsPerByte)) & 1u) << i;
    }
    return value;
}

// Reads bytes front to back; running short is a fault naming what was read.
class Cursor {
  public:
    // Keeps a view, not a copy, so the bytes must outlive the cursor and the views it hands out.
    explicit Cursor(std::string_view bytes) : m_rest(bytes) {}
    std::size_t Left() const { return m_rest.size(); }
    // Near the end this gives fewer bytes than asked for, without a fault, which suits a look at
    // what may follow.
    std::string_view Peek(std::size_t size) const { return m_rest.substr(0, size); }
    // Gives all of the bytes or throws with the position unmoved; `what` names the field in the
    // message.
    std::string_view Take(std::size_t size, std::string_view what) {
        if (size > m_rest.size())
            Fail(std::string(what) + " cut short: " + Num(m_rest.size()) + " of " + Num(size) + " bytes");
        const std::string_view taken = m_rest.substr(0, size);
        m_rest.remove_prefix(size);
        return taken;
    }
    std::uint64_t LE(std::size_t size, std::string_view what) { return GetLE(Take(size, what)); }

  private:
    std::string_view m_rest;
};

// Returns an entry of the static table, so the pointer stays valid, or null for an unknown tag. A
// shortened view from Peek matches nothing.
const BlockKind *FindBlockKind(std::string_view tag) {
    for (const BlockKind &kind : kBlockKinds)
        if (kind.tag == tag)
            return &kind;
    return nullptr;
}

std::string BlockTag(bool compressed, bool last) {
    for (const BlockKind &kind : kBlockKinds)
        if (kind.compressed == compressed && kind.last == last)
            return std::string(kind.tag);
    return {};
}

EntryKind KindOf(std::string_view tag) {
    for (const EntryTag &known : kEntryTags)
        if (known.tag == tag)
            return known.kind;
    // SV gets a message of its own, apart from tags that are wholly unknown.
    if (tag == kKindlessTag)
        Fail("entry tag \"SV\" names no entry kind");
    Fail("unknown entry tag " + Quoted(tag));
}

// For a piece of 65,536 bytes the header is 00 00 01 00 12 1F 9D 02. The length is that of the raw
// data, not of the stream.
std::string StreamHeader(std::uint64_t length) {
    std::string header;
    PutLE(header, length, kU32);
    header.push_back(static_cast<char>(kLzhVersionAlgorithm));
    for (const std::uint8_t byte : kStreamMagic)
        header.push_back(static_cast<char>(byte));
    header.push_back(static_cast<char>(kLzhLevel));
    return header;
}

// Decodes one LZH stream fed payload by payload (a "2.00" stream runs on
// across blocks): the 8-byte header, the prefix bits, the raw deflate body
// through zlib, and the closing 0x00 byte, which must end the payload that
// ends the stream.
class LzhDecoder {
  public:
    // The caller says how many bytes the stream must hold; the header has to agree, and the
    // decoded data are held to the same number.
    explicit LzhDecoder(std::uint64_t expectedLength) : m_expected(expectedLength) {}
    ~LzhDecoder() {
        // The zlib state exists once SkipPrefix has run, and a fault can throw before that.
        if (m_inflating)
            inflateEnd(&m_z);
    }
    // A copy would share zlib's allocated state and end it a second time.
    LzhDecoder(const LzhDecoder &) = delete;
    LzhDecoder &operator=(const LzhDecoder &) = delete;

    // Feeds the next payload of the stream; appends what it decodes to out.
    void Feed(std::string_view payload, std::string &out) {
        if (!m_headerRead)
            ReadHeader(payload);
        // Appended after the header is cut off but before SkipPrefix drops the first byte, so the
        // bit offsets in m_blockStarts count from the prefix byte.
        m_body.append(payload);
        if (!m_inflating) {
            // The first payload may stop right behind the header; the prefix then waits for the
            // next one.
            if (payload.empty())
                return;
            SkipPrefix(payload);
        }
        Inflate(payload, out);
    }
    bool Ended() const { return m_ended; }

  private:
    // Works on a copy of the view and moves the caller's payload past the header once all checks
    // have passed.
    void ReadHeader(std::string_view &payload) {
        Cursor header(payload);
        // The decoder needs the whole header in the payload that starts a stream.
        const std::string_view bytes = header.Take(kStreamHeaderSize, "stream header");
        const std::uint64_t length = GetLE(bytes.substr(0, kU32));
        const std::uint8_t algorithm = ByteAt(bytes, kAlgorithmAt);
        const std::uint8_t level = ByteAt(bytes, kLevelAt);
        if (algorithm != kLzhVersionAlgorithm)
            Fail("stream header byte 4 is " + Hex(algorithm, 2) + ", not 0x12 (version 1, LZH)");
        if (ByteAt(bytes, kStreamMagicAt) != kStreamMagic[0] || ByteAt(bytes, kStreamMagicAt + 1) != kStreamMagic[1])
            Fail("stream header magic is not 0x1F 0x9D");
        if (level < kMinLevel || level > kMaxLevel)
            Fail("stream header level " + Num(level) + " is outside 1 to 9");
        if (length != m_expected)
            Fail("stream header length " + Num(length) + " differs from the " + Num(m_expected) +
                 " bytes the stream must hold");
        payload.remove_prefix(kStreamHeaderSize);
        m_headerRead = true;
    }

    // The body opens with a 2-bit count n and n bits that carry nothing; the
    // deflate data begin behind them, still inside the first byte, whose
    // remaining bits are handed to zlib ahead of the rest.
    void SkipPrefix(std::string_view &payload) {
        // The first byte 0xAE (binary 10101110) has the count 2 in its low two bits, so 2 + 2 = 4
        // bits are skipped and the upper four, 0xA, go to zlib. At most 5 bits are skipped, so
        // some remain.
        const unsigned first = ByteAt(payload, 0);
        const unsigned skipped = kPrefixCountBits + (first & kMaxPrefixCount);
        if (inflateInit2(&m_z, -kWindowBits) != Z_OK)
            Fail("zlib cannot start inflating");
        // Set as soon as zlib holds memory, so that the destructor frees it even if a later step
        // throws.
        m_inflating = true;
        inflatePrime(&m_z, static_cast<int>(kBitsPerByte - skipped), static_cast<int>(first >> skipped));
        // The first deflate block header follows the prefix directly. NoteBlockStart adds the
        // later ones.
        m_blockStarts.push_back(skipped);
        payload.remove_prefix(1);
    }

    void Inflate(std::string_view body, std::string &out) {
        // next_in may lack const in zlib's interface, but inflate just reads the input.
        m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
        m_z.avail_in = static_cast<uInt>(body.size());
        std::array<Bytef, kInflateChunk> chunk;
        for (;;) {
            m_z.next_out = chunk.data();
            m_z.avail_out = static_cast<uInt>(chunk.size());
            // Z_BLOCK stops at every deflate block boundary, to note where
            // each block header stands.
            const int rc = inflate(&m_z, Z_BLOCK);
            const std::size_t produced = chunk.size() - m_z.avail_out;
            // Checked before the append, so the output stays within the declared length. It also
            // keeps m_produced from passing m_expected, so the subtraction cannot wrap.
            if (produced > m_expected - m_produced)
                Fail("stream decodes to more than the " + Num(m_expected) + " bytes of its header");
            out.append(reinterpret_cast<const char *>(chunk.data()), produced);
            m_produced += produced;
            // What zlib has not taken is the tail of this payload: with 100 bytes fed and 1 left,
            // the view starts at byte 99.
            if (rc == Z_STREAM_END)
                return Finish(body.substr(body.size() - m_z.avail_in));
            // zlib reports this when it can make no progress. With the input used up that is no
            // fault, and the state carries over to the next Feed.
            if (rc == Z_BUF_ERROR && m_z.avail_in == 0)
                return; // runs on in the next block
            if (rc != Z_OK)
                Fail(std::string("deflate body: ") + (m_z.msg ? m_z.msg : "zlib error " + std::to_string(rc)));
            // After the final block's end zlib stops once more, with no block behind.
            if ((m_z.data_type & kAtBlockBoundary) && !(m_z.data_type & kInLastBlock))
                NoteBlockStart();
        }
    }

    // The next block header starts behind the body bytes taken so far (the
    // first byte, primed, plus zlib's total_in), less the bits zlib holds.
    void NoteBlockStart() {
        // With total_in 99 and 5 bits held, 100 bytes or 800 bits are taken and the next header
        // starts at bit 795.
        const std::uint64_t taken = 1 + m_z.total_in;
        m_blockStarts.push_back(taken * kBitsPerByte - static_cast<unsigned>(m_z.data_type & kBitsHeldMask));
    }

    void Finish(std::string_view rest) {
        m_ended = true;
        if (m_produced != m_expected)
            Fail("stream decodes to " + Num(m_produced) + " bytes, its header says " + Num(m_expected));
        // Bit 0 of a block header is the final flag and the next two are the type. The check waits
        // for the end of the stream because a header may straddle two payloads, and its type bits
        // may not have arrived when its start is noted.
        for (const std::uint64_t start : m_blockStarts)
            if (BitsAt(m_body, start + 1, 2) == kStoredBlockType)
                Fail("deflate body holds a stored block, which the LZH decoder refuses");
        // The closing byte has to share the payload in which the deflate body ends; it is not
        // looked for in a following block.
        if (rest.empty())
            Fail("stream lacks its closing 0x00 byte in the block where it ends");
        if (rest.size() > 1 || rest.front() != kStreamEnd)
            Fail("stream is followed by " + Num(rest.size()) + " bytes instead of one 0x00 byte");
    }

    std::uint64_t m_expected;
    std::uint64_t m_produced = 0;
    bool m_headerRead = false;
    bool m_inflating = false;
    bool m_ended = false;
    // Zeroed, so its allocator pointers are null and zlib uses its default ones.
    z_stream m_z{};
    std::string m_body;                       // the bytes after the header, for the block-type check
    std::vector<std::uint64_t> m_blockStarts; // bit offsets in m_body of the deflate block headers
};

// ---- Reading -------------------------------------------------------------

std::string ReadArchiveHeader(Cursor &cursor) {
    const std::string_view header = cursor.Take(kArchiveHeaderSize, "archive header");
    const std::string_view magic = header.substr(0, kMagicSize);
    const std::string_view version = header.substr(kMagicSize);
    // Tested ahead of the general comparison, which would refuse this magic too but with a less
    // telling message.
    if (magic == kBackupMagic)
        Fail("magic \"KAB\" + NUL marks a backup archive of another platform");
    if (magic != kMagic)
        Fail("magic " + Quoted(magic) + " is not \"KAB \"");
    if (version != kVersion200 && version != kVersion201)
        Fail("version " + Quoted(version) + " is neither \"2.00\" nor \"2.01\"");
    return std::string(version);
}

std::string ReadName(Cursor &cursor, std::size_t length) {
    if (length > kMaxNameLength)
        Fail("name length " + Num(length) + " exceeds " + Num(kMaxNameLength));
    const std::string_view field = cursor.Take(length, "name");
    // The length counts the NUL: a length of 2 holds a name of one character. A length of 0 is
    // refused here, as there is no room for the NUL.
    if (field.empty() || field.back() != '\0')
        Fail("name is not terminated by a NUL");
    const std::string_view name = field.substr(0, field.size() - 1);
    if (name.find('\0') != std::string_view::npos)
        Fail("name holds a NUL before its end");
    return std::string(name);
}

const BlockKind &ReadBlock(Cursor &cursor, Entry &entry) {
    const std::string_view tag = cursor.Take(kTagSize, "block tag");
    const BlockKind *kind = FindBlockKind(tag);
    if (!kind)
        Fail("unknown block tag " + Quoted(tag));
    const std::uint64_t length = cursor.LE(kU32, "block length");
    // Checked before the payload is taken, so an oversized length is reported as such and not as
    // missing bytes.
    if (length > kMaxPayload)
        Fail("block payload of " + Num(length) + " bytes exceeds " + Num(kMaxPayload));
    // Stored in the entry before it is decoded; ReadPiece takes the payload from
    // entry.blocks.back().
    entry.blocks.push_back({std::string(tag), std::string(cursor.Take(length, "block payload"))});
    // The CRC follows the block whose tag says it is the last, so it must be read here, before
    // anything else moves the cursor.
    if (kind->last)
        entry.crc = static_cast<std::uint32_t>(cursor.LE(kU32, "CRC"));
    return *kind;
}

// Reads one piece of `size` raw bytes: one stored block, or one compressed
// stream (in "2.00" running on across compressed blocks).  True when the
// block that ended it was the last one.
bool ReadPiece(Cursor &cursor, const std::string &version, std::uint64_t size, Entry &entry) {
    const BlockKind *kind = &ReadBlock(cursor, entry);
    if (!kind->compressed) {
        // A stored block has to cover its piece exactly; a piece cannot be spread over several
        // stored blocks.
        if (entry.blocks.back().payload.size() != size)
            Fail("stored block of " + Num(entry.blocks.back().payload.size()) + " bytes where its piece holds " +
                 Num(size));
        entry.data += entry.blocks.back().payload;
        return kind->last;
    }
    // Each piece is a stream of its own, with its own header and history.
    LzhDecoder decoder(size);
    for (;;) {
        decoder.Feed(entry.blocks.back().payload, entry.data);
        if (decoder.Ended())
            return kind->last;
        // The stream wants more input here. These checks settle whether another block may supply
        // it before one is read.
        if (kind->last)
            Fail("data section ends inside a compressed stream");
        if (version != kVersion200)
            Fail("compressed stream runs on into the next block, which only \"2.00\" allows");
        kind = &ReadBlock(cursor, entry);
        if (!kind->compressed)
            Fail("stored block inside a compressed stream");
    }
}

// Reads the blocks and CRC of a file entry: one piece per 65,536 bytes in
// "2.01", per 2^30 bytes in "2.00".
void ReadFileData(Cursor &cursor, const std::string &version, Entry &entry) {
    // The size field is signed; a negative one would turn into a huge number in the sum below.
    if (entry.size < 0)
        Fail("negative size " + std::to_string(entry.size));
    if (entry.high >= kHighWordLimit)
        Fail("high size word " + Num(entry.high) + " makes the size exceed 2^63 bytes");
    // A high word of 1 and a size of 5 make 4294967301 bytes.
    const std::uint64_t total = entry.high * kHighUnit + static_cast<std::uint64_t>(entry.size);
    const std::uint64_t span = version == kVersion200 ? kStreamSpan200 : kPieceSize;
    bool last = false;
    // In "2.01" a file of 100,000 bytes is read as pieces of 65,536 and 34,464. Each piece adds
    // exactly the bytes asked for or throws, so the loop cannot overshoot. An empty file has no
    // blocks and no CRC, and the loop does not run.
    while (entry.data.size() < total) {
        if (last)
            Fail("data section ends after " + Num(entry.data.size()) + " of " + Num(total) + " bytes");
        last = ReadPiece(cursor, version, std::min(span, total - entry.data.size()), entry);
    }
    // All bytes are there, but the final block's tag says that more follow.
    if (total > 0 && !last)
        Fail("data section runs on beyond the entry's " + Num(total) + " bytes");
}

void ReadEntry(Cursor &cursor, const std::string &version, Entry &entry) {
    // The fixed fields get a cursor of their own, so a short header is reported as a whole.
    Cursor header(cursor.Take(kEntryHeaderSize, "entry header"));
    entry.tag = header.Take(kTagSize, "tag");
    entry.mode = static_cast<std::uint32_t>(header.LE(kU32, "mode"));
    entry.size = static_cast<std::int64_t>(header.LE(kU64, "size"));
    entry.high = static_cast<std::uint32_t>(header.LE(kU32, "high size word"));
    entry.mtime = static_cast<std::int64_t>(header.LE(kU64, "modification time"));
    entry.reserved = static_cast<std::uint32_t>(header.LE(kU32, "reserved word"));
    // The header gives the access length first, but the name comes first in the bytes that follow.
    const std::size_t accessLength = header.LE(kU16, "access length");
    const std::size_t nameLength = header.LE(kU16, "name length");
    const EntryKind kind = KindOf(entry.tag);
    entry.name = ReadName(cursor, nameLength);
    entry.access = cursor.Take(accessLength, "access information");
    if (kind == EntryKind::Link && entry.name.find('|') == std::string::npos)
        Fail("link name holds no '|' between path and target");
    if (kind == EntryKind::File)
        ReadFileData(cursor, version, entry);
    // Catches blocks behind a directory, a link, an empty file or a finished data section. No
    // entry tag equals a block tag, so a valid next entry cannot be mistaken for one.
    if (FindBlockKind(cursor.Peek(kTagSize)))
        Fail("a data block stands where the next entry should begin");
    // The CRC covers the decoded data of all pieces together, not the stored payloads.
    if (!entry.CrcMatches())
        Fail("stored CRC " + Hex(*entry.crc, 8) + " differs from the data's CRC " + Hex(ArchiveCrc(entry.data), 8));
}

std::string Where(const Archive &archive) {
    if (archive.entries.empty())
        return "archive header";
    // ParseArchive adds the entry before reading it, so the last one is where reading stopped and
    // the count is its number from 1. Its name is still empty if the fault came before the name
    // was read.
    const std::string name = archive.entries.back().name;
    return "entry " + Num(archive.entries.size()) + (name.empty() ? "" : " " + Quoted(name));
}

// ---- Writing -------------------------------------------------------------

// Cuts a stream into block payloads of `chunk` bytes, but never leaves the
// closing 0x00 alone in the last one: it must share the block where the
// deflate body ends.
std::vector<std::string> SplitStream(std::string_view stream, std::size_t chunk) {
    // The minimum also keeps a size reduced by one well above zero, so each round makes progress.
    if (chunk < kMinChunk)
        throw std::invalid_argument("kabfmt: chunk below 16 bytes");
    std::vector<std::string> parts;
    while (!stream.empty()) {
        std::size_t size = std::min(chunk, stream.size());
        // A stream of 33 bytes in chunks of 16 is cut into 16, 15 and 2: the second part gives up
        // a byte so that the closing one has company.
        if (stream.size() - size == 1)
            --size;
        parts.emplace_back(stream.substr(0, size));
        stream.remove_prefix(size);
    }
    return parts;
}

void AppendPiece(std::string_view piece, bool version200, const FileOptions &options, std::vector<Block> &blocks) {
    std::optional<std::string> stream;
    if (options.storage != Storage::Stored)
        stream = LzhCompress(piece, options.prefix);
    // Where compression is demanded, a piece that LzhCompress cannot give a readable stream for is
    // an error of the caller. Without that demand it is stored instead.
    if (options.storage == Storage::Compressed && !stream)
        throw std::invalid_argument("kabfmt: zlib's stream of this piece holds a stored deflate block");
    // When the choice is left open, a "2.01" piece is compressed if its stream is no larger than a
    // full piece, while "2.00" takes any usable stream.
    const bool compress =
        stream && (options.storage == Storage::Compressed || version200 || stream->size() <= kPieceSize);
    if (!compress) {
        // Tagged as not last, like every block made here; MakeBlocks corrects the final one.
        blocks.push_back({BlockTag(false, false), std::string(piece)});
        return;
    }
    // A "2.01" stream has to stay in one block, since the reader refuses one that runs on, so
    // options.chunk has no effect there.
    if (!version200) {
        blocks.push_back({BlockTag(true, false), std::move(*stream)});
        return;
    }
    for (std::string &part : SplitStream(*stream, options.chunk))
        blocks.push_back({BlockTag(true, false), std::move(part)});
}

std::vector<Block> MakeBlocks(std::string_view data, bool version200, const FileOptions &options) {
    // The same spans as in ReadFileData; the two must agree for the reader to find the piece
    // borders.
    const std::size_t span = version200 ? kStreamSpan200 : kPieceSize;
    std::vector<Block> blocks;
    for (std::size_t at = 0; at < data.size(); at += span)
        AppendPiece(data.substr(at, span), version200, options, blocks);
    // Whether a block is the last is known after all pieces are cut. Its tag came from BlockTag,
    // so the lookup finds it. Empty data leave no block to mark.
    if (!blocks.empty())
        blocks.back().tag = BlockTag(FindBlockKind(blocks.back().tag)->compressed, true);
    return blocks;
}

// Writes the fields in the order ReadEntry takes them and checks none of them, so an entry changed
// by hand goes out as it stands, faults included.
void AppendEntry(std::string &out, const Entry &entry) {
    const std::string nameField = entry.nameNul ? entry.name + '\0' : entry.name;
    out += entry.tag;
    PutLE(out, entry.mode, kU32);
    PutLE(out, static_cast<std::uint64_t>(entry.size), kU64);
    PutLE(out, entry.high, kU32);
    PutLE(out, static_cast<std::uint64_t>(entry.mtime), kU64);
    PutLE(out, entry.reserved, kU32);
    // A length set in the entry replaces the real one, which lets a header disagree with the bytes
    // behind it.
    PutLE(out, entry.accessLength.value_or(entry.access.size()), kU16);
    PutLE(out, entry.nameLength.value_or(nameField.size()), kU16);
    out += nameField;
    out += entry.access;
    for (const Block &block : entry.blocks) {
        out += block.tag;
        PutLE(out, block.payload.size(), kU32);
        out += block.payload;
    }
    if (entry.crc)
        PutLE(out, *entry.crc, kU32);
}

} // namespace

std::string Compressible(std::size_t size) {
    std::string text;
    // The same text for the same size, with the line numbers starting over after 976. It grows
    // past the size and is then cut, so the last line may be partial.
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line % 977) + " of the sample\n";
    return text.substr(0, size);
}

std::uint32_t ArchiveCrc(std::string_view data) {
    // zlib complements the register on entry and exit; starting it from the
    // complement of 0 and complementing its result leaves the plain register.
    const uLong initial = 0xFFFFFFFFul;
    // crc32_z takes a size_t length, so long data need no splitting. The cast drops the upper bits
    // the complement sets where uLong has 64 bits.
    return static_cast<std::uint32_t>(~crc32_z(initial, reinterpret_cast<const Bytef *>(data.data()), data.size()));
}

std::string Entry::LinkTarget() const {
    const std::size_t bar = name.find('|');
    // Splits at the first '|', so a target may hold further ones. A name without any gives an
    // empty target.
    return bar == std::string::npos ? std::string() : name.substr(bar + 1);
}

ParseResult ParseArchive(std::string_view bytes) {
    ParseResult result;
    Cursor cursor(bytes);
    try {
        result.archive.version = ReadArchiveHeader(cursor);
        // The entry is added first and filled in place, so after a fault the result keeps the
        // entries before it and the part of the faulty one already read. ReadEntry takes a full
        // header or throws, so the loop ends.
        while (cursor.Left() > 0)
            ReadEntry(cursor, result.archive.version, result.archive.entries.emplace_back());
    } catch (const FormatError &error) {
        result.error = Where(result.archive) + ": " + error.what();
    }
    return result;
}

std::optional<std::string> LzhCompress(std::string_view data, LzhPrefix prefix) {
    // A count of 2 allows values 0 to 3; a 4 leaves a bit after the shift and is refused, since it
    // would not fit in the prefix.
    if (prefix.count > kMaxPrefixCount || prefix.value >> prefix.count)
        throw std::invalid_argument("kabfmt: prefix count above 3 or value wider than the count");
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("kabfmt: zlib cannot start deflating");
    // Puts the count and then the value in front of the deflate data, low bits first, the layout
    // SkipPrefix undoes.
    deflatePrime(&z, kPrefixCountBits, static_cast<int>(prefix.count));
    if (prefix.count > 0)
        deflatePrime(&z, static_cast<int>(prefix.count), static_cast<int>(prefix.value));
    // The bound leaves room for the prefix bits as well.
    std::string body(deflateBound(&z, data.size()) + kStreamHeaderSize, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(body.data());
    z.avail_out = static_cast<uInt>(body.size());
    // One call has to finish the stream, which the size of the buffer allows for.
    const int rc = deflate(&z, Z_FINISH);
    // Cuts the buffer to the bytes written while z still holds the count. The state is released
    // before the result is tested, so the throw leaks nothing.
    body.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("kabfmt: zlib did not finish the stream");
    std::string stream = StreamHeader(data.size()) + body + kStreamEnd;
    // Reads the stream back with the decoder's own rules. zlib may choose stored blocks for data
    // it cannot shrink, and the decoder refuses them, so the caller then gets no stream.
    if (!LzhDecompress(stream).error.empty())
        return std::nullopt;
    return stream;
}

Decoded LzhDecompress(std::string_view stream) {
    Decoded decoded;
    try {
        // The expected length comes from the stream's own header, so the two agree by construction
        // and the decoded size is still checked against it. Under four bytes the 0 is a
        // placeholder, as Feed then reports the header as cut short.
        const std::uint64_t length = stream.size() < kU32 ? 0 : GetLE(stream.substr(0, kU32));
        LzhDecoder decoder(length);
        decoder.Feed(stream, decoded.data);
        // The whole stream is fed as one payload, so one that wants more input is incomplete.
        if (!decoder.Ended())
            Fail("stream ends before its final deflate block");
    } catch (const FormatError &error) {
        decoded.error = error.what();
    }
    return decoded;
}

Entry &ArchiveWriter::AddFile(std::string name, std::string data, const FileOptions &options) {
    Entry &entry = entries.emplace_back();
    entry.tag = "RG";
    entry.mode = kFileMode;
    entry.size = static_cast<std::int64_t>(data.size());
    entry.mtime = kDefaultMtime;
    entry.name = std::move(name);
    // The blocks are cut here for the version in force at this moment, so the version has to be
    // set before files are added. Changing entry.data later does not change the blocks.
    entry.blocks = MakeBlocks(data, version == kVersion200, options);
    // An empty file has neither blocks nor CRC, and the reader expects none.
    if (!data.empty())
        entry.crc = ArchiveCrc(data);
    // Moved last, as the size, the blocks and the CRC are all taken from data.
    entry.data = std::move(data);
    return entry;
}

Entry &ArchiveWriter::AddDirectory(std::string name) {
    Entry &entry = entries.emplace_back();
    entry.tag = "DR";
    entry.mode = kDirectoryMode;
    entry.size = kDirectorySize;
    entry.mtime = kDefaultMtime;
    entry.name = std::move(name);
    return entry;
}

Entry &ArchiveWriter::AddLink(const std::string &path, const std::string &target) {
    Entry &entry = entries.emplace_back();
    entry.tag = "LK";
    entry.mode = kLinkMode;
    entry.mtime = kDefaultMtime;
    // LinkTarget splits at the first '|', so a path that holds one would read back with a
    // different target.
    entry.name = path + '|' + target;
    return entry;
}

Entry &ArchiveWriter::AddSignedManifest(std::string text) {
    // Takes the same way as any other file, including its tag, blocks and CRC; just the mode is
    // replaced.
    Entry &entry = AddFile("SIGNATURE.SMF", std::move(text));
    entry.mode = kSignedManifestMode;
    return entry;
}

std::string ArchiveWriter::Serialize() const {
    // Magic and version are written as they stand in the writer, without a check, and the entries
    // follow in the order they were added.
    std::string out = magic + version;
    for (const Entry &entry : entries)
        AppendEntry(out, entry);
    return out;
}

} // namespace kabfmt

// Checks of the tests' own archive reader and writer: the writer's archives
// read back, the zlib-made LZH streams decode, a hand-made archive reads as
// its bytes say, and broken archives are refused with their reason.
#include "support/kabfmt.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using kabfmt::ArchiveWriter;
using kabfmt::Compressible;
using kabfmt::Entry;
using kabfmt::FileOptions;
using kabfmt::Storage;

// Turns pairs of hex digits into bytes. Spaces are skipped only between pairs, so the test data
// can be grouped by field; text that is not hex makes std::stoi throw.
std::string Unhex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (hex[i] == ' ')
            continue;
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        // The loop's own increment passes the first digit of the pair and this one the second, so
        // "4B41" is read at offsets 0 and 2.
        ++i;
    }
    return bytes;
}

// Noise that is the same on every run, because the seed is fixed and the standard defines the
// output of mt19937. Each byte keeps the low 8 bits of one generated number. The tests need data
// that deflate cannot shrink.
std::string Random(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

FileOptions Options(Storage storage, kabfmt::LzhPrefix prefix = {}, std::size_t chunk = kabfmt::kPieceSize) {
    FileOptions options;
    options.storage = storage;
    options.prefix = prefix;
    options.chunk = chunk;
    return options;
}

// Block tags in file order, which show how an entry was split and stored without comparing whole
// payloads.
std::vector<std::string> Tags(const Entry &entry) {
    std::vector<std::string> tags;
    for (const kabfmt::Block &block : entry.blocks)
        tags.push_back(block.tag);
    return tags;
}

// Compares the fields that both sides hold, and the layout of the blocks through their tags.
// Payload bytes are not compared directly; the decoded data stands for them.
void ExpectSameEntry(const Entry &written, const Entry &read) {
    SCOPED_TRACE(written.name);
    EXPECT_EQ(read.tag, written.tag);
    EXPECT_EQ(read.mode, written.mode);
    EXPECT_EQ(read.size, written.size);
    EXPECT_EQ(read.high, written.high);
    EXPECT_EQ(read.mtime, written.mtime);
    EXPECT_EQ(read.reserved, written.reserved);
    EXPECT_EQ(read.access, written.access);
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(Tags(read), Tags(written));
    EXPECT_EQ(read.crc, written.crc);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both contents, which can be
    // larger than 64 KiB.
    EXPECT_TRUE(read.data == written.data);
}

// Serializes the writer, parses the result and compares entry by entry. A failed ASSERT leaves
// only this helper, so the calling test still runs its remaining checks.
void ExpectReadsBack(const ArchiveWriter &writer) {
    const kabfmt::ParseResult parsed = kabfmt::ParseArchive(writer.Serialize());
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.archive.version, writer.version);
    // Must stop the helper on a mismatch, since the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(parsed.archive.entries.size(), writer.entries.size());
    for (std::size_t i = 0; i < writer.entries.size(); ++i)
        ExpectSameEntry(writer.entries[i], parsed.archive.entries[i]);
}

// "f" holding "abc" in one stored block, byte by byte.
const std::string kStoredAbc = Unhex("4B414220 322E3031"         // "KAB " "2.01"
                                     "5247 A4810000"             // "RG", mode 0x81A4
                                     "0300000000000000 00000000" // size 3, high word 0
                                     "0CDB366900000000 00000000" // mtime, reserved word
                                     "0000 0200 6600"            // access length, name length, "f\0"
                                     "5545 03000000 616263"      // "UE", length 3, "abc"
                                     "D09865CA");                // CRC

TEST(KabFormat, ArchiveCrcStartsAtZeroWithoutComplement) {
    // The usual CRC-32 of this string is 0xCBF43926, with an all-ones start and a final
    // complement. A checksum taken that way would therefore not match the archive's.
    EXPECT_EQ(kabfmt::ArchiveCrc("123456789"), 0x2DFD2D88u);
    EXPECT_EQ(kabfmt::ArchiveCrc("abc"), 0xCA6598D0u);
    EXPECT_EQ(kabfmt::ArchiveCrc(""), 0u);
}

// Ties reader and writer to fixed bytes. A round trip alone would not notice a layout mistake that
// both share, such as a swapped field or byte order.
TEST(KabFormat, HandMadeArchiveReadsAsItsBytesSayAndWriterMatchesIt) {
    const kabfmt::ParseResult parsed = kabfmt::ParseArchive(kStoredAbc);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.archive.entries.size(), 1u);
    const Entry &entry = parsed.archive.entries[0];
    EXPECT_EQ(entry.tag, "RG");
    // Stored low byte first as A4 81 00 00; in octal it is 0100644, a regular file with rw-r--r--
    // permissions.
    EXPECT_EQ(entry.mode, 0x81A4u);
    EXPECT_EQ(entry.size, 3);
    EXPECT_EQ(entry.mtime, kabfmt::kDefaultMtime);
    EXPECT_EQ(entry.name, "f");
    EXPECT_EQ(entry.data, "abc");

    ArchiveWriter writer;
    writer.AddFile("f", "abc", Options(Storage::Stored));
    EXPECT_EQ(writer.Serialize(), kStoredAbc);
}

TEST(KabFormat, LzhStreamsRoundTripWithEveryPrefix) {
    const std::string inputs[] = {"", "abc", Compressible(40000)};
    // The first numbers run through 0 to 3, all the values that the two bits checked below can
    // hold.
    const kabfmt::LzhPrefix prefixes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 5}};
    for (const std::string &input : inputs) {
        for (const kabfmt::LzhPrefix prefix : prefixes) {
            SCOPED_TRACE(std::to_string(input.size()) + " bytes, prefix count " + std::to_string(prefix.count));
            const std::optional<std::string> stream = kabfmt::LzhCompress(input, prefix);
            ASSERT_TRUE(stream);
            // Bytes 0 to 3 hold the length, bytes 4 to 7 this fixed mark, and the body starts at
            // byte 8.
            EXPECT_EQ(stream->substr(4, 4), Unhex("121F9D02"));
            // Deflate fills each byte from its lowest bit, so the prefix count sits in the bottom
            // two bits of the first body byte.
            EXPECT_EQ(static_cast<unsigned>(stream->at(8)) & 3u, prefix.count);
            EXPECT_EQ(stream->back(), '\0');
            const kabfmt::Decoded decoded = kabfmt::LzhDecompress(*stream);
            EXPECT_EQ(decoded.error, "");
            EXPECT_TRUE(decoded.data == input);
        }
    }
}

// Length 3, LZH level 2, then prefix count 0 and a final stored deflate block
// holding "abc", and the closing 0x00.
const std::string kStoredDeflateStream = Unhex("03000000 121F9D02 04 0300 FCFF 616263 00");

// Both directions refuse stored deflate blocks. Noise makes the compressor return no stream. In
// the hand-made one the body byte 04 has its low two bits 0 for the prefix count, then a 1 for the
// final block and 00 for the stored type; 0300 and FCFF are the length 3 and its complement.
TEST(KabFormat, LzhStoredDeflateBlocksAreRefused) {
    EXPECT_FALSE(kabfmt::LzhCompress(Random(kabfmt::kPieceSize)));
    EXPECT_NE(kabfmt::LzhDecompress(kStoredDeflateStream).error.find("stored block"), std::string::npos);
}

TEST(KabFormat, WriterArchivesReadBack) {
    ArchiveWriter writer;
    writer.AddDirectory("d");
    writer.AddFile("d/e", "");
    writer.AddFile("f", "abc");
    writer.AddLink("l", "f");
    // One byte more than a piece gives two blocks: "DA" for the first 65,536 bytes and the closing
    // "ED" for the last one. The reference is read after another AddFile, so the test relies on it
    // staying valid while entries grows.
    const Entry &grown = writer.AddFile("big", Compressible(kabfmt::kPieceSize + 1), Options(Storage::Auto, {3, 6}));
    // Noise does not compress, so the entry falls back to a stored "UE" block whose payload is as
    // long as the data.
    const Entry &noisy = writer.AddFile("noise", Random(kabfmt::kPieceSize));
    ExpectReadsBack(writer);
    EXPECT_EQ(Tags(grown), (std::vector<std::string>{"DA", "ED"}));
    EXPECT_EQ(Tags(noisy), std::vector<std::string>{"UE"});
    EXPECT_EQ(noisy.blocks[0].payload.size(), kabfmt::kPieceSize);
}

TEST(KabFormat, DirectoryAndEmptyFileTakeEightyTwoBytes) {
    ArchiveWriter writer;
    writer.AddDirectory("d");
    writer.AddFile("d/e", "");
    // 8 bytes of archive header, 34 + 2 for "d" with its NUL and 34 + 4 for "d/e" with its NUL
    // make 82. Neither entry adds a block or a CRC.
    EXPECT_EQ(writer.Serialize().size(), 82u);
}

TEST(KabFormat, Version200StreamRunsAcrossBlocks) {
    ArchiveWriter writer;
    // Set before AddFile, because the blocks are laid out there and a stream running across them
    // is allowed only in this version.
    writer.version = kabfmt::kVersion200;
    const Entry &entry = writer.AddFile("s", Compressible(200000), Options(Storage::Auto, {2, 1}, 100));
    ExpectReadsBack(writer);
    EXPECT_GT(entry.blocks.size(), 3u);
    EXPECT_EQ(entry.blocks.back().tag, "ED");
}

// Well-formed archives whose names attack the extraction: they must read
// back with the names exactly as written.
TEST(KabFormat, HostileNamesAreWrittenAsGiven) {
    ArchiveWriter writer;
    for (const char *name : {"../evil", "/abs/x", "a/../../b"})
        writer.AddFile(name, "x");
    // The order matters: with the link in place first, the path of the next file leads through it
    // to /etc/passwd. Here the archive is only parsed and nothing is extracted.
    writer.AddLink("lnk", "/etc");
    writer.AddFile("lnk/passwd", "owned");
    ExpectReadsBack(writer);
}

// The smallest valid file entry, which serializes to exactly kStoredAbc. Each call builds a new
// writer, so the cases cannot affect one another.
ArchiveWriter StoredAbc() {
    ArchiveWriter writer;
    writer.AddFile("f", "abc", Options(Storage::Stored));
    return writer;
}

// 1000 bytes fit in one piece, so the entry has a single compressed block, the one that Payload
// edits.
ArchiveWriter CompressedText() {
    ArchiveWriter writer;
    writer.AddFile("t", Compressible(1000), Options(Storage::Compressed));
    return writer;
}

// The payload of the compressed block of CompressedText.
std::string &Payload(ArchiveWriter &writer) { return writer.entries[0].blocks[0].payload; }

// Applies the edit after AddFile has filled in sizes, blocks and CRC, so only the edited field
// disagrees with the rest. The writer is taken by value and the caller's copy stays as it was.
std::string Edited(ArchiveWriter writer, const std::function<void(ArchiveWriter &)> &edit) {
    edit(writer);
    return writer.Serialize();
}

// Keeps the first size bytes, as if the file had ended there.
std::string Cut(const std::string &bytes, std::size_t size) { return bytes.substr(0, size); }

struct Broken {
    const char *why;
    // A function rather than the bytes, so each archive is built inside the loop, when its case
    // runs.
    std::function<std::string()> bytes;
    const char *reason; // part of the error text
};

TEST(KabFormat, BrokenArchivesAreRefusedWithTheirReason) {
    // The cuts follow the layout of kStoredAbc: 8 bytes of archive header, 34 of entry header, 2
    // of name, 9 of block and 4 of CRC. Thus 8 + 34 + 1 leaves one of the two name bytes, and size
    // - 5 drops the CRC and the "c".
    const Broken cases[] = {
        {"unsupported version", [] { return Edited(StoredAbc(), [](auto &w) { w.version = "2.02"; }); },
         "archive header: version \"2.02\" is neither"},
        {"backup archive", [] { return Edited(StoredAbc(), [](auto &w) { w.magic = std::string("KAB\0", 4); }); },
         "backup archive"},
        {"another format", [] { return Edited(StoredAbc(), [](auto &w) { w.magic = "xyz "; }); },
         "magic \"xyz \" is not"},
        {"five bytes", [] { return Cut(kStoredAbc, 5); }, "archive header cut short: 5 of 8 bytes"},
        {"entry header cut after 20 bytes", [] { return Cut(kStoredAbc, 8 + 20); },
         "entry 1: entry header cut short: 20 of 34 bytes"},
        {"name cut short", [] { return Cut(kStoredAbc, 8 + 34 + 1); }, "name cut short"},
        {"name length 4353", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].nameLength = 4353; }); },
         "name length 4353 exceeds 4352"},
        {"name without NUL", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].nameNul = false; }); },
         "name is not terminated by a NUL"},
        {"4352-byte name without NUL",
         [] {
             return Edited(StoredAbc(), [](auto &w) {
                 // Exactly at the limit of 4352, so the length check lets it pass and the refusal
                 // has to come from the check for the NUL.
                 w.entries[0].name = std::string(kabfmt::kMaxNameLength, 'n');
                 w.entries[0].nameNul = false;
             });
         },
         "name is not terminated by a NUL"},
        {"NUL inside the name",
         [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].name = std::string("a\0b", 3); }); },
         "NUL before its end"},
        {"unknown entry tag", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].tag = "XY"; }); },
         "unknown entry tag \"XY\""},
        {"tag without a kind", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].tag = "SV"; }); },
         "\"SV\" names no entry kind"},
        {"link without target", [] { return Edited({}, [](auto &w) { w.AddLink("l", "t").name = "l"; }); }, "no '|'"},
        {"negative size", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].size = -1; }); }, "negative size"},
        {"unknown block tag", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].blocks[0].tag = "XX"; }); },
         "unknown block tag \"XX\""},
        {"payload above the reader's limit",
         [] {
             return Edited({}, [](auto &w) {
                 // The entry's size still says 1, so the limit has to be checked before the
                 // payload is compared with its piece, or another reason would be reported.
                 w.AddFile("f", "x", Options(Storage::Stored)).blocks[0].payload.assign(kabfmt::kMaxPayload + 1, 'x');
             });
         },
         "block payload of 131073 bytes exceeds 131072"},
        {"payload cut short", [] { return Cut(kStoredAbc, kStoredAbc.size() - 5); }, "block payload cut short"},
        {"CRC cut short", [] { return Cut(kStoredAbc, kStoredAbc.size() - 1); }, "CRC cut short: 3 of 4 bytes"},
        {"flipped byte in a stored block",
         [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].blocks[0].payload[1] ^= 1; }); },
         "stored CRC 0xCA6598D0 differs from the data's CRC"},
        {"wrong CRC", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].crc = 0x12345678; }); },
         "entry 1 \"f\": stored CRC 0x12345678 differs"},
        {"CRC 0", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].crc = 0; }); },
         "stored CRC 0x00000000 differs"},
        {"size above the data", [] { return Edited(StoredAbc(), [](auto &w) { w.entries[0].size = 4; }); },
         "stored block of 3 bytes where its piece holds 4"},
        {"missing blocks",
         [] {
             return Edited(StoredAbc(), [](auto &w) {
                 w.entries[0].blocks.clear();
                 // With the CRC gone too, the directory's tag follows the name directly. The size
                 // of 3 still calls for a block, so the reader takes "DR" for a block tag.
                 w.entries[0].crc.reset();
                 w.AddDirectory("d");
             });
         },
         "unknown block tag \"DR\""},
        {"block after the last one", [] { return kStoredAbc + Unhex("5545 01000000 78 00000000"); },
         "a data block stands where the next entry should begin"},
        {"block behind a directory",
         [] {
             return Edited({}, [](auto &w) {
                 Entry &dir = w.AddDirectory("d");
                 dir.blocks = {{"UE", "abc"}};
                 // The CRC matches the block's data, which leaves the position of the block as the
                 // only thing to refuse.
                 dir.crc = kabfmt::ArchiveCrc("abc");
             });
         },
         "a data block stands where the next entry should begin"},
        {"piece larger than 65,536 bytes in one block",
         [] {
             return Edited({}, [](auto &w) {
                 Entry &file = w.AddFile("f", Compressible(kabfmt::kPieceSize + 1), Options(Storage::Stored));
                 // 65,537 bytes stay below the payload limit of 131,072, so what is refused is the
                 // block being longer than its piece.
                 file.blocks = {{"UE", file.data}};
             });
         },
         "stored block of 65537 bytes where its piece holds 65536"},
        {"2.01 stream across blocks",
         [] {
             ArchiveWriter writer;
             writer.version = kabfmt::kVersion200;
             writer.AddFile("s", Compressible(5000), Options(Storage::Auto, {}, 100));
             // Changed only after AddFile has split the stream under the 2.00 rules; the header
             // then claims 2.01 over blocks that this version does not permit.
             writer.version = kabfmt::kVersion201;
             return writer.Serialize();
         },
         "only \"2.00\" allows"},
        {"stream header length", [] { return Edited(CompressedText(), [](auto &w) { Payload(w)[0] ^= 1; }); },
         "stream header length 1001 differs from the 1000 bytes"},
        {"stream header not LZH", [] { return Edited(CompressedText(), [](auto &w) { Payload(w)[4] = 0x11; }); },
         "stream header byte 4 is 0x11"},
        {"stream without its closing byte",
         [] { return Edited(CompressedText(), [](auto &w) { Payload(w).pop_back(); }); },
         "lacks its closing 0x00 byte"},
        {"stream with a byte too many", [] { return Edited(CompressedText(), [](auto &w) { Payload(w) += '\0'; }); },
         "followed by 2 bytes"},
        {"flipped byte in a compressed block",
         [] { return Edited(CompressedText(), [](auto &w) { Payload(w)[20] ^= 0x10; }); }, "entry 1 \"t\": "},
        {"stored deflate block",
         [] { return Edited(StoredAbc(), [](auto &w) {
                  // The stream decodes to the same "abc", so the entry's size and CRC still fit
                  // and only the kind of deflate block is at fault.
                  w.entries[0].blocks[0] = {"ED", kStoredDeflateStream};
              }); },
         "deflate body holds a stored block"},
    };
    for (const Broken &broken : cases) {
        SCOPED_TRACE(broken.why);
        const kabfmt::ParseResult parsed = kabfmt::ParseArchive(broken.bytes());
        // An archive that is accepted fails here as well, since its empty error text cannot
        // contain the reason.
        EXPECT_NE(parsed.error.find(broken.reason), std::string::npos) << parsed.error;
    }
}

} // namespace

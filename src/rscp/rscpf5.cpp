// rscpf5.cpp - accessors of the built-in code page data.
#include "rscp/rscpf5.h"

#include <cstring>

#include "text/sbconv.h"

// Looks up and unpacks the built-in code page catalogue, character rows and segment directory. A
// catalogue lookup turns the wanted name into 7-bit ASCII, scans up to the blank row and then
// requires the row's segment id to be in the directory. Found rows are expanded into static
// buffers. The catalogue and the directory have a cursor each, which the "first" call must reset
// before a new pass.
const uint32_t F5_TCP01_qorcode_max = 65278;

namespace {

constexpr int kCodePage = 4;
constexpr int kSegId = 5;
constexpr int kRawFlags = 86;
constexpr int kRawSegment = 92;
// The expanded row is the raw one with 16 characters put in at 86, so the flags move from 86 to
// 102 and the segment id from 92 to 108, ending at 113.
constexpr int kExpandedZeros = 86;
constexpr int kExpandedFlags = 102;
constexpr int kExpandedSegment = 108;
constexpr int kZeroDigits = 16;
constexpr int kFlags = 6;
constexpr int kKindMask = 3;
constexpr unsigned char kSequenceMask = 0x7F;

int h_tcp00_cursor = 0;
int h_seg_cursor = 0;

const char *Row(int i) { return F5_TCP00contents + i * F5_TCP00_ROW; }

// Rows and directory entries end at the first blank one.
bool Ended(const char *first) { return *first == ' '; }

const char *CopyCodePage(int row) {
    // The fifth byte is not written and keeps its static zero, which ends the string.
    static char codePage[kCodePage + 1];
    std::memcpy(codePage, Row(row), kCodePage);
    return codePage;
}

const char *CopySegId(int row) {
    static char id[kSegId + 1];
    std::memcpy(id, F5_SEG[row].id, kSegId);
    return id;
}

} // namespace

const char *rscpf5f1_get_codepage() {
    // The cursor stays on row 0, so the next rscpf5f2_get_codepage gives the first code page
    // again.
    h_tcp00_cursor = 0;
    return CopyCodePage(0);
}

const char *rscpf5f2_get_codepage() {
    if (Ended(Row(h_tcp00_cursor)))
        return nullptr;
    return CopyCodePage(h_tcp00_cursor++);
}

const char *rscpf5gir_get_f5_codepage_raw(const QOR_UC codePage[4]) {
    char wanted[kCodePage];
    UcnToA7n(wanted, codePage, kCodePage);
    for (int i = 0; !Ended(Row(i)); ++i) {
        if (std::memcmp(Row(i), wanted, kCodePage) != 0)
            continue;
        // The first row with this name decides: when its segment is missing the answer is NULL,
        // without a look at later rows.
        return rscpf5gsr_get_f5_segment_raw(Row(i) + kRawSegment) != nullptr ? Row(i) : nullptr;
    }
    return nullptr;
}

void rscpf5d00__decompress_tcp00(char *destination, const char *raw) {
    std::memset(destination, ' ', F5_TCP00_EXPANDED);
    std::memcpy(destination, raw, kRawFlags);
    std::memset(destination + kExpandedZeros, '0', kZeroDigits);
    std::memcpy(destination + kExpandedFlags, raw + kRawFlags, kFlags);
    std::memcpy(destination + kExpandedSegment, raw + kRawSegment, kSegId);
}

const char *rscpf5gi_get_f5_codepage(const QOR_UC codePage[4]) {
    static char expanded[F5_TCP00_EXPANDED];
    const char *raw = rscpf5gir_get_f5_codepage_raw(codePage);
    if (raw == nullptr)
        return nullptr;
    rscpf5d00__decompress_tcp00(expanded, raw);
    return expanded;
}

int rscpf5d01__decompress_tcp01(char *destination, const unsigned char **cursor) {
    std::memset(destination, ' ', F5_TCP01_EXPANDED);
    const unsigned char *row = *cursor;
    const long number = row[0] << 8 | row[1];
    if (number == 0)
        return 0;
    // The bytes 01 2C 00 20 AC give number 300 and code 0x20AC, written as "00300" and "0020AC".
    const long code = static_cast<long>(row[2]) << 16 | row[3] << 8 | row[4];
    // "%05ld" and "%06lX" written digit by digit: the cache's formatting
    // expands every row of the table at each start of the program.
    static const char kDigits[] = "0123456789ABCDEF";
    long rest = number;
    for (int i = 4; i >= 0; --i, rest /= 10)
        destination[i] = kDigits[rest % 10];
    for (int i = 5; i >= 0; --i)
        destination[35 + i] = kDigits[(code >> (4 * (5 - i))) & 0xF];
    *cursor += F5_TCP01_ROW;
    return 1;
}

const char *rscpf5g1_get_segment() {
    h_seg_cursor = 0;
    return CopySegId(0);
}

const char *rscpf5g2_get_segment() {
    if (Ended(F5_SEG[h_seg_cursor].id))
        return nullptr;
    return CopySegId(h_seg_cursor++);
}

const F5Seg_t *rscpf5gsr_get_f5_segment_raw(const char id[5]) {
    for (const F5Seg_t *row = F5_SEG; !Ended(row->id); ++row)
        if (std::memcmp(row->id, id, kSegId) == 0)
            return row;
    return nullptr;
}

const char *rscpf5gs_get_f5_segment(const QOR_UC id[5]) {
    static char expanded[F5_SEG_EXPANDED];
    char wanted[kSegId];
    UcnToA7n(wanted, id, kSegId);
    const F5Seg_t *row = rscpf5gsr_get_f5_segment_raw(wanted);
    if (row == nullptr)
        return nullptr;
    static const char kKindLetters[] = " MRS";
    std::memset(expanded, ' ', sizeof expanded);
    std::memcpy(expanded, row->id, kSegId);
    // The mask keeps the index within 0..3; kind 0 picks the blank.
    expanded[kSegId] = kKindLetters[row->kind & kKindMask];
    return expanded;
}

int F5_TCPSBUILD_by_seq(const void *a, const void *b) {
    const int x = static_cast<const F5Build_t *>(a)->sequence & kSequenceMask;
    const int y = static_cast<const F5Build_t *>(b)->sequence & kSequenceMask;
    // Both values lie in 0..127, so the difference cannot overflow; 0x83 and 0x03 compare equal.
    return x - y;
}

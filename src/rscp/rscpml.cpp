// rscpml.cpp - the table builder: room for the cache's records and tables,
// T1, T2, T3 and T7 allocation, entering codes and rules, taking back and
// the copy map of variants.
#include "rscp/rscpml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rscp/rscpccc.h"
#include "rscp/rscperr.h"
#include "rscp/rscphook.h"
#include "rscp/rscpmpf.h"
#include "text/rfbfmt.h"

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpml.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
// A T2 entry stands for a block of 128 characters and the low seven bits pick the word in its T3:
// U+3042 is word 0x42 of block 0x60.
constexpr uint32_t kBlockBits = 7;
constexpr uint32_t kBlockMask = 127;
constexpr int kMaxCode = 126;
constexpr int kGroups = 12;
constexpr uint32_t kMaxAttribute = 64;
constexpr int kFreeCode = 254; // the storage hook frees with this code

// The bounds and counters that rscppt__pop_tabs goes back to; rscpat__ask_tabs measures the growth
// since they were saved.
struct SavedState {
    uint32_t end_t1;
    uint32_t first_t2;
    uint16_t noof_t1, noof_t2, noof_t3;
};
SavedState h_saved{};

// One byte for each table number, nonzero when the table belongs to the variant being built and
// may be changed in place. Unmarked tables are duplicated before a write in copy mode 1.
unsigned char *h_copy_map = nullptr;
uint32_t h_copy_map_size = 0;

rscpCCC_t &Area() { return *rscpmp; }
char *Base() { return reinterpret_cast<char *>(rscpmp); }

uint32_t Kind(uint32_t entry) { return entry & RSCP_T1_KIND; }
// A character entered for its full code carries length 0 here. A nonzero length on a character
// says that it was spread from a shorter code, and how many bytes that code has; IsFallback rests
// on this difference.
uint32_t LengthOf(uint32_t entry) { return (entry >> RSCP_T1_LENGTH_SHIFT) & RSCP_T1_LENGTH_MASK; }
uint32_t WithLength(uint32_t entry, uint32_t length) {
    return (entry & ~(RSCP_T1_LENGTH_MASK << RSCP_T1_LENGTH_SHIFT)) |
           ((length & RSCP_T1_LENGTH_MASK) << RSCP_T1_LENGTH_SHIFT);
}
// Entries the builder may fill: empty ones and the kinds it never writes.
bool Empty(uint32_t entry) {
    const uint32_t kind = Kind(entry);
    return kind != RSCP_T1_CHAR && kind != RSCP_T1_LINK && kind != RSCP_T1_RULE;
}

// A character the builder spread as the fallback of a shorter code: a
// longer code takes its place, so that no code is lost to a prefix.
bool IsFallback(uint32_t entry, uint32_t length) {
    return Kind(entry) == RSCP_T1_CHAR && LengthOf(entry) != 0 && LengthOf(entry) < length;
}

// Without a map, or for a number beyond its size, the answer is no, so the table counts as shared.
bool Marked(uint32_t number) { return h_copy_map != nullptr && number < h_copy_map_size && h_copy_map[number]; }

// A table new to the variant being built belongs to it.
uint32_t Owned(uint32_t number, int copyMode) {
    // Number 0 means that no table could be had, so it is passed through unmarked and callers can
    // test the result directly.
    if (number != 0 && copyMode == 1)
        rscpct1__copied_t1_table(number);
    return number;
}

rscpReturnCode_t CacheSizeFull(const char *p3Format = "cachesize&%ld&?&") {
    Area().overflow = 1;
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, p3Format, static_cast<long>(Area().length));
    return rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 0, __LINE__, "QORPARAM(rsts/ccc/cachesize) too small", "F1A",
                       p3);
}

// The size reported is the whole span from end_t2 to end_t7, not what is left of it. Unlike
// CacheSizeFull this leaves the overflow flag alone.
rscpReturnCode_t Cache07Full() {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "cache07&%ld&?&", static_cast<long>(Area().end_t7 - Area().end_t2));
    return rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 0, __LINE__, "QORPARAM(rsts/ccc/cache07) small", "F1A", p3);
}

rscpReturnCode_t BadCodeLength(const char *text, const char *table, int length) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "%s&%d&%s&", table, length, "CPCODELEN");
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, text, "F22", p3);
}

// Room for one T1 (or two T3) below the T2 region.
bool RoomForT1() { return Area().end_t1 <= Area().first_t2 && Area().first_t2 - Area().end_t1 >= RSCP_T1_SIZE; }

// Takes 1032 zero bytes at end_t1.
uint32_t TakeT1Room() {
    // Neither checks nor clears: callers ask RoomForT1 first, and the bytes are zero only because
    // rscppt__pop_tabs wipes whatever it gives back.
    const uint32_t position = Area().end_t1;
    Area().end_t1 += RSCP_T1_SIZE;
    h_ccc_free_areas_pristine = false;
    rscpIPrefaultLow(Area().end_t1);
    return position;
}

// The T3 entry of a character in the T2 at position t2, creating or
// duplicating its T3; NULL when none can be had or the character lies
// beyond the T2.
uint32_t *T3Entry(uint32_t t2, uint32_t character, int copyMode) {
    // The T2 size divided by 4 is its number of blocks, so this refuses a character whose block
    // lies past the end before any pointer is formed.
    if ((character >> kBlockBits) >= rscpT2Size() / 4)
        return nullptr;
    const uint32_t n = rscpn3__next_t3(rscpT2(t2) + (character >> kBlockBits), copyMode);
    return n != 0 ? rscpT3(n) + (character & kBlockMask) : nullptr;
}

// Stores a long output code at the low end of the T7 region, exactly its
// length; the entry's position, or 0 when the region is full.
uint32_t StoreLongCode(const unsigned char *bytes, int length) {
    rscpCCC_t &area = Area();
    const uint32_t size = static_cast<uint32_t>(length);
    // The order is tested before the difference is taken, since the unsigned subtraction would
    // wrap if the bounds had crossed. A code that fills the region exactly is still accepted.
    if (area.first_t7 < area.end_t2 || area.first_t7 - area.end_t2 < size)
        return 0;
    area.first_t7 -= size;
    std::memcpy(Base() + area.first_t7, bytes, size);
    return area.first_t7;
}

// The table where an input path starts: the root, or the first table of
// an ISO-2022 group below it.  0 when that table cannot be had.
uint32_t GroupStart(uint32_t root, int group, int copyMode) {
    // Entries 0 to 11 of the root lead to the group tables. Any other number, negative or too
    // large, starts at the root itself; callers report the too large ones.
    if (group < 0 || group >= kGroups)
        return root;
    return rscpn1__next_t1(rscpT1(root) + group, copyMode, 0);
}

rscpReturnCode_t BadGroup(const char *table, int group) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "%s&%s&%s&%d&&", table, "ISO-2022", "group", group);
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "prefix ill.value [-1..11]", "CQ4", p3);
}

rscpReturnCode_t RuleOverflow() {
    return rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 0, __LINE__, "CCC overflow by rscpeir__enter_in_rule", "F1A",
                       "cachesize&?&?&");
}

// The rule takes bits 0 to 6 and the parameter starts at bit 8, so rule 3 with parameter 5 gives
// 0x503 on top of the rule flag. Bit 7 stays clear.
uint32_t OutRuleEntry(uint32_t rule, uint32_t parameter) {
    return RSCP_T3_RULE + (parameter & 0xFFFF) * 256 + (rule & kBlockMask);
}

// A block whose 128 characters all take the same rule with a small
// parameter becomes one T2 entry, and its T3 is freed for the next request:
// as free_t3 or, when that one waits already, as the spare frag_t3 (a T3
// taken from frag_t3 leaves it empty).  With both taken the block stays.
bool Foldable(uint32_t first) {
    const rscpCCC_t &area = Area();
    // A T2 rule entry has room for six parameter bits above seven rule bits: parameter 63 with
    // rule 127 gives 63 * 128 + 127 = 8191, which just stays below 0x2000.
    return (first & RSCP_T3_RULE) != 0 && ((first >> 8) & 0xFFFF) < 64 && (area.free_t3 == 0 || area.frag_t3 == 0);
}

// The T2 entry becomes the rule entry `first`; the T3 n, all zero, is free.
void Fold(uint16_t *t2Entry, uint32_t n, uint32_t first) {
    rscpCCC_t &area = Area();
    *t2Entry = static_cast<uint16_t>(RSCP_T2_RULE + ((first >> 8) & 0xFFFF) * 128 + (first & kBlockMask));
    (area.free_t3 == 0 ? area.free_t3 : area.frag_t3) = n;
    // rscpc3__create_t3 counts the table again when it hands it out, so the counter covers only
    // tables in use.
    --area.noof_t3;
}

void FoldBlock(uint16_t *t2Entry, uint32_t n) {
    uint32_t *block = rscpT3(n);
    const uint32_t first = block[0];
    if (!Foldable(first))
        return;
    // Bit 0x80 is masked out of the comparison, so words that differ in it alone still count as
    // equal.
    for (uint32_t i = 1; i <= kBlockMask; ++i)
        if ((block[i] | 0x80) != (first | 0x80))
            return;
    // The block must be zero before Fold offers it, because rscpc3__create_t3 hands out a waiting
    // T3 without clearing it.
    std::memset(block, 0, RSCP_T3_SIZE);
    Fold(t2Entry, n, first);
}

// Declared ahead because FillSlot and FillTree call each other.
int FillTree(uint32_t *entry, uint32_t charEntry, uint32_t length, int copyMode, const uint32_t *start, int depth);

// Returns the number of slots written. Links are followed down, empty slots and fallbacks of
// shorter codes take the character with its length, and full codes, rules and fallbacks of the
// same or a greater length stay as they are.
int FillSlot(uint32_t *word, uint32_t charEntry, uint32_t length, int copyMode, const uint32_t *start, int depth) {
    const uint32_t w = *word;
    if (Kind(w) == RSCP_T1_LINK)
        return FillTree(word, charEntry, length, copyMode, start, depth);
    if (Empty(w) || IsFallback(w, length)) {
        *word = WithLength(charEntry, length);
        return 1;
    }
    return 0;
}

// A tree of T1 tables is at most as deep as the longest code; a deeper
// walk has met a table that links back into its own path.
int FillTree(uint32_t *entry, uint32_t charEntry, uint32_t length, int copyMode, const uint32_t *start, int depth) {
    if (depth > kMaxCode) {
        std::fprintf(stderr, "rscpml.c(%d): fillCharInAllEmptySlots falls into a T1-loop. Abort.\n\n'", __LINE__);
        std::abort();
    }
    // In copy mode 1 this may put a duplicate in place of the linked table and rewrite the entry,
    // so the loop below works on the returned table and not on the one first linked.
    const uint32_t t = rscpn1__next_t1(entry, copyMode, length);
    if (t == 0)
        return 0;
    int written = 0;
    uint32_t *table = rscpT1(t);
    // The loop covers the 256 byte values and word 256. Word 257 is left out;
    // rscpei6__enter_in_126code fills it separately.
    for (int i = 0; i <= 256; ++i) {
        // Meeting the entry where the walk began proves a cycle at once, while the depth limit
        // above catches cycles that do not pass through it.
        if (&table[i] == start) {
            std::fprintf(stderr, "rscpml.c(%d): fillCharInAllEmptySlots falls into a T1-loop. Abort.\n\n'", __LINE__);
            std::abort();
        }
        written += FillSlot(&table[i], charEntry, length, copyMode, start, depth + 1);
    }
    return written;
}

} // namespace

// --- tables by number -------------------------------------------------------

uint32_t *rscpT1(uint32_t number) { return reinterpret_cast<uint32_t *>(Base() + number * RSCP_T1_SIZE); }
// Numbers are offsets from the area's start in units of the table size. T1 and T3 numbers
// therefore count in different units and cannot be exchanged, although both regions share the same
// space.
uint32_t *rscpT3(uint32_t number) { return reinterpret_cast<uint32_t *>(Base() + number * RSCP_T3_SIZE); }
uint16_t *rscpT2(uint32_t position) { return reinterpret_cast<uint16_t *>(Base() + position); }
// Four bytes for each block of 128 characters, rounded up to a multiple of 8. A max_intern_uchar
// of 0xFFFF gives 512 blocks and 2048 bytes.
uint32_t rscpT2Size() { return (((Area().max_intern_uchar + kBlockMask) >> kBlockBits) * 4 + 7) & ~7u; }

rscpReturnCode_t rscpcst1__check_space_for_a_T1() {
    const rscpCCC_t &area = *rscpmp;
    // Computed in 64 bits so that a large noof_char_codes cannot wrap and pass the comparison.
    // What is checked is the room for the rscpCPInfo records, one more than the count, below
    // first_t7.
    const uint64_t end = RSCP_LOOKUP_POS + (static_cast<uint64_t>(area.noof_char_codes) + 1) * sizeof(rscpCPInfo);
    if (end <= area.first_t7) {
        rscpIPrefaultLow(static_cast<uint32_t>(end));
        return 0;
    }
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "cachesize&%ld&?&", static_cast<long>(area.length));
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "QORPARAM(rsts/ccc/cachesize) too small", "F24", p3);
}

// --- T1 ----------------------------------------------------------------------

rscpReturnCode_t rscpaT1__allocate_a_T1(uint32_t **address, uint32_t *number) {
    if (!RoomForT1()) {
        // Both results are optional. On failure they are set to null and 0, so a caller that looks
        // only at the number still sees that nothing was allocated.
        if (address != nullptr)
            *address = nullptr;
        if (number != nullptr)
            *number = 0;
        return CacheSizeFull();
    }
    const uint32_t position = TakeT1Room();
    ++Area().noof_t1;
    if (address != nullptr)
        *address = reinterpret_cast<uint32_t *>(Base() + position);
    if (number != nullptr)
        *number = position / RSCP_T1_SIZE;
    return 0;
}

uint32_t rscpc1__create_t1() {
    uint32_t number = 0;
    // Running out of room takes back everything built since the last rscpsst__save_state_of_tabs,
    // not just this request. Table numbers and pointers obtained since then are void once 0 comes
    // back.
    if (rscpaT1__allocate_a_T1(nullptr, &number) != 0) {
        rscppt__pop_tabs(nullptr, "immediate overflow");
        return 0;
    }
    return number;
}

uint32_t rscpd1__duplicate_t1(uint32_t number) {
    // The copy is flat: its links still name the tables below the original, and rscpn1__next_t1
    // duplicates those one by one when a path through them is walked.
    const uint32_t copy = rscpc1__create_t1();
    if (copy != 0)
        std::memcpy(rscpT1(copy), rscpT1(number), RSCP_T1_SIZE);
    return copy;
}

uint32_t rscpce1__copy_enlongating_t1(uint32_t *entry, uint32_t length) {
    const uint32_t copy = rscpc1__create_t1();
    if (copy == 0)
        return 0;
    const uint32_t old = *entry;
    // A character entered for 81 alone has length 0 and gets length 1 when 81 40 needs a table
    // here. Each slot then holds a fallback that the longer code may replace. Entries with a
    // length, such as rules, keep theirs.
    const uint32_t fill = LengthOf(old) == 0 ? WithLength(old, length) : old;
    uint32_t *table = rscpT1(copy);
    // Word 257 is not filled and stays zero as in a new table.
    for (int i = 0; i <= 256; ++i)
        table[i] = fill;
    *entry = RSCP_T1_LINK | copy;
    return copy;
}

uint32_t rscpn1__next_t1(uint32_t *entry, int copyMode, uint32_t length) {
    const uint32_t e = *entry;
    // Modes other than 0 and 1 only read: the entry's value comes back and no table is created or
    // changed.
    if (copyMode != 0 && copyMode != 1)
        return e & RSCP_T1_VALUE;
    if (Kind(e) == RSCP_T1_LINK) {
        const uint32_t linked = e & RSCP_T1_VALUE;
        // Mode 0 changes tables in place, and a marked table already belongs to the variant, so
        // neither needs a duplicate.
        if (copyMode == 0 || Marked(linked))
            return linked;
        const uint32_t copy = rscpd1__duplicate_t1(linked);
        if (copy == 0)
            return 0;
        rscpct1__copied_t1_table(copy);
        // The entry's address tells which T1 holds it. The link is rewritten only if that T1 is
        // marked too, since a change in a shared table would show in every path that leads through
        // it; this is why a walk has to start from a root already owned.
        const uint32_t holder = static_cast<uint32_t>((reinterpret_cast<char *>(entry) - Base()) / RSCP_T1_SIZE);
        if (Marked(holder))
            *entry = RSCP_T1_LINK | copy;
        else
            std::fprintf(stderr, "*** Problem: rscpn1__next_t1 modifies T1 %d\n", static_cast<int>(holder));
        return copy;
    }
    // A character or rule in the way is not lost: it is spread over the new table, and the entry
    // becomes the link to it.
    if (Kind(e) == RSCP_T1_CHAR || Kind(e) == RSCP_T1_RULE)
        return Owned(rscpce1__copy_enlongating_t1(entry, length), copyMode);
    const uint32_t created = Owned(rscpc1__create_t1(), copyMode);
    // The link is set only after success, so a failed request writes no link to table 0.
    if (created != 0)
        *entry = RSCP_T1_LINK | created;
    return created;
}

uint32_t rscpp1__prepend_t1(uint32_t number) {
    // The old content moves to a new table and the root is cleared, so the root keeps its number
    // and whoever holds it need not change. Entry 0, where GroupStart looks for group 0, then
    // leads to the old content.
    const uint32_t moved = rscpd1__duplicate_t1(number);
    if (moved == 0)
        return 0;
    uint32_t *root = rscpT1(number);
    std::memset(root, 0, RSCP_T1_SIZE);
    root[0] = RSCP_T1_LINK | moved;
    return moved;
}

// --- T3 ----------------------------------------------------------------------

uint32_t rscpc3__create_t3() {
    rscpCCC_t &area = Area();
    uint32_t number = 0;
    // Waiting T3s are used up before new room is taken. New room is as large as a T1 and yields
    // two T3s: the first is returned and the second waits in frag_t3.
    if (area.frag_t3 != 0) {
        number = area.frag_t3;
        area.frag_t3 = 0;
    } else if (area.free_t3 != 0) {
        number = area.free_t3;
        area.free_t3 = 0;
    } else if (RoomForT1()) {
        number = TakeT1Room() / RSCP_T3_SIZE;
        area.frag_t3 = number + 1;
    } else {
        // Unlike rscpc1__create_t1 this neither reports nor takes tables back; it sets the flag
        // and leaves the return code to the callers.
        area.overflow = 1;
        return 0;
    }
    ++area.noof_t3;
    return number;
}

uint32_t rscpd3__duplicate_t3(uint32_t number) {
    const uint32_t copy = rscpc3__create_t3();
    if (copy != 0)
        std::memcpy(rscpT3(copy), rscpT3(number), RSCP_T3_SIZE);
    return copy;
}

uint32_t rscpn3__next_t3(uint16_t *t2Entry, int copyMode) {
    const uint16_t t = *t2Entry;
    if (t < 0x2000) {
        // Values below 0x2000 mean that the block has no table yet.
        const uint32_t created = Owned(rscpc3__create_t3(), copyMode);
        if (created != 0)
            *t2Entry = static_cast<uint16_t>(RSCP_T2_T3 | created);
        return created;
    }
    if (t < RSCP_T2_RULE || (t >= 0x6000 && t < RSCP_T2_T3))
        return t & 0x7FFF;
    // A folded block has one rule for all 128 characters and no T3 behind it, so 0 is returned and
    // entering a single character into it fails.
    if (t < 0x6000) {
        std::fprintf(stderr, "rscpn3__next_t3 navigating onto T2-rule %d\n", t & 0x1FFF);
        return 0;
    }
    const uint32_t number = t & 0x7FFF;
    // Only mode 1 duplicates, and only once, since the copy is marked below. The T2 entry is then
    // rewritten without asking whose T2 it is, so in this mode the caller passes a T2 of the
    // variant's own.
    if (copyMode != 1 || Marked(number))
        return number;
    const uint32_t copy = rscpd3__duplicate_t3(number);
    if (copy == 0)
        return 0;
    rscpct1__copied_t1_table(copy);
    *t2Entry = static_cast<uint16_t>(RSCP_T2_T3 | copy);
    return copy;
}

// --- T2 ----------------------------------------------------------------------

rscpReturnCode_t rscpaT2__allocate_a_T2(uint16_t **address, uint32_t *position) {
    rscpCCC_t &area = Area();
    const uint32_t size = rscpT2Size();
    // When end_t1 has passed first_t2 there is no room at all; the
    // difference would wrap.
    if (area.end_t1 > area.first_t2 || size >= area.first_t2 - area.end_t1) {
        if (address != nullptr)
            *address = nullptr;
        if (position != nullptr)
            *position = 0;
        return CacheSizeFull();
    }
    // T2 tables are taken downwards from first_t2 while T1 and T3 grow upwards from end_t1. The
    // gap between the two is all the room they share.
    area.first_t2 -= size;
    ++area.noof_t2;
    h_ccc_free_areas_pristine = false;
    rscpIPrefaultT2(area.first_t2);
    if (address != nullptr)
        *address = rscpT2(area.first_t2);
    if (position != nullptr)
        *position = area.first_t2;
    return 0;
}

uint32_t rscpc2__create_t2() {
    uint32_t position = 0;
    // As with T1, a failure takes back everything since the saved state before 0 is returned.
    if (rscpaT2__allocate_a_T2(nullptr, &position) != 0) {
        rscppt__pop_tabs(nullptr, "immediate overflow");
        return 0;
    }
    return position;
}

uint32_t rscpd2__duplicate_t2(uint32_t position) {
    // Only the T2 itself is copied; both copies name the same T3s until rscpn3__next_t3 duplicates
    // one in copy mode 1.
    const uint32_t copy = rscpc2__create_t2();
    if (copy != 0)
        std::memcpy(rscpT2(copy), rscpT2(position), rscpT2Size());
    return copy;
}

// --- output codes ------------------------------------------------------------

rscpReturnCode_t rscpeo1__enter_out_1code(uint32_t t2, const char * /*table*/, uint32_t character, unsigned char byte,
                                          int overwrite, int copyMode) {
    uint32_t *entry = T3Entry(t2, character, copyMode);
    if (entry == nullptr)
        return RSCPETOOLONG;
    // The length goes into the top byte and the code byte into the next, so 41 becomes 0x01410000.
    // An occupied entry is kept without an error unless overwrite is 1 or 3.
    if (*entry == 0 || overwrite == 1 || overwrite == 3)
        *entry = 0x01000000u | static_cast<uint32_t>(byte) << 16;
    return 0;
}

rscpReturnCode_t rscpeo4__enter_out_4code(uint32_t t2, const char *table, uint32_t character, int length,
                                          unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                                          int overwrite, int copyMode) {
    if (length < 1 || length > 4)
        return BadCodeLength("field CPCODELEN ill.value [1..4]", table, length);
    uint32_t *entry = T3Entry(t2, character, copyMode);
    if (entry == nullptr) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "U+%06lx", static_cast<unsigned long>(character));
        return rscpe__error(RSCPETOOLONG, 'R', kAllMask, kIdent, 0, __LINE__, "enter output char, but no T3", "F5K", p3,
                            -1, nullptr, 0);
    }
    // Here only overwrite 1 replaces an entry. Keeping the old one counts as success.
    if (*entry != 0 && overwrite != 1)
        return 0;
    if (length < 4) {
        // Up to three bytes fit into the entry beside the length. The shifts clear bytes beyond
        // it: length 2 with 81 40 gives 0x02814000 whatever b2 holds.
        const uint32_t bytes = static_cast<uint32_t>(b0) << 16 | static_cast<uint32_t>(b1) << 8 | b2;
        *entry = static_cast<uint32_t>(length) << 24 | (bytes >> (8 * (3 - length)) << (8 * (3 - length)));
        return 0;
    }
    // Four bytes do not fit beside the length, so they go to T7 and the entry holds their position
    // in its low 24 bits.
    const unsigned char code[4] = {b0, b1, b2, b3};
    const uint32_t position = StoreLongCode(code, 4);
    if (position == 0)
        return Cache07Full();
    *entry = 4u << 24 | position;
    return 0;
}

rscpReturnCode_t rscpeo6__enter_out_126code(uint32_t t2, const char *table, uint32_t character, int length,
                                            const unsigned char *bytes, int overwrite, int copyMode) {
    if (length < 5 || length > kMaxCode) {
        // If this parameter is set and does not start with '0', the bad length is traced and
        // reported as a warning, and RSCPENOOBJ tells the caller that the code was not entered.
        const char *ignore = rscpHook_qorgparam("rscp/ignore_error/tcp07_cpcodelen");
        if (ignore == nullptr || ignore[0] == '0')
            return BadCodeLength("field CPCODELEN ill.value [5..126]", table, length);
        // The trace prints four bytes in any case; those at or beyond the given length are shown
        // as 0 and not read.
        const auto at = [&](int i) { return i < length ? bytes[i] : 0; };
        std::fprintf(stderr, "T=%s C=%05ld : len=%03d bytes=%02x %02x %02x %02x..\n", table,
                     static_cast<long>(character), length, at(0), at(1), at(2), at(3));
        BadCodeLength("(W) field CPCODELEN ill.value [5..126]", table, length);
        return RSCPENOOBJ;
    }
    uint32_t *entry = T3Entry(t2, character, copyMode);
    if (entry == nullptr)
        return RSCPETOOLONG;
    if (*entry != 0 && overwrite != 1)
        return 0;
    // The bytes are stored before the entry is written, so a full region leaves the old entry
    // intact.
    const uint32_t position = StoreLongCode(bytes, length);
    if (position == 0)
        return Cache07Full();
    *entry = static_cast<uint32_t>(length) << 24 | position;
    return 0;
}

rscpReturnCode_t rscpeor__enter_out_rule(uint32_t t2, const char * /*table*/, uint32_t character, uint32_t rule,
                                         uint32_t parameter, int /*ignored*/, int copyMode) {
    if ((character >> kBlockBits) >= rscpT2Size() / 4)
        return RSCPETOOLONG;
    uint16_t *t2Entry = rscpT2(t2) + (character >> kBlockBits);
    const uint16_t t = *t2Entry;
    if ((t >= 0x2000 && t < RSCP_T2_RULE) || (t >= 0x6000 && t < RSCP_T2_T3))
        return RSCPEUNIQ;
    // A folded block is not unfolded again: its entry is compared as it stands, and the answer is
    // either success or RSCPEUNIQ.
    if (t >= RSCP_T2_RULE && t < 0x6000)
        return (t & 0x1FFF) == rule ? 0 : RSCPEUNIQ;
    const uint32_t n = rscpn3__next_t3(t2Entry, copyMode);
    if (n == 0)
        return RSCPETOOLONG;
    uint32_t *block = rscpT3(n);
    const uint32_t wanted = OutRuleEntry(rule, parameter);
    uint32_t &entry = block[character & kBlockMask];
    // There is no overwriting here. Entering the same rule and parameter twice is harmless, while
    // anything different in the slot is refused.
    if (entry == 0)
        entry = wanted;
    else if (entry != wanted)
        return RSCPEUNIQ;
    // Folding is tried only at the last character of a block, so the characters should come in
    // ascending order: if U+307F is entered before the rest of its block, the block stays a T3.
    if ((character & kBlockMask) == kBlockMask)
        FoldBlock(t2Entry, n);
    return 0;
}

rscpReturnCode_t rscpeorb__enter_out_rule_block(uint32_t t2, uint32_t first, uint32_t rule, uint32_t parameter,
                                                int copyMode) {
    // The start has to be a multiple of 128, such as U+3080, and lie inside the T2.
    if ((first & kBlockMask) != 0 || (first >> kBlockBits) >= rscpT2Size() / 4)
        return RSCPENOOBJ;
    uint16_t *t2Entry = rscpT2(t2) + (first >> kBlockBits);
    const uint32_t wanted = OutRuleEntry(rule, parameter);
    if (*t2Entry >= RSCP_T2_RULE && *t2Entry < 0x6000)
        return (*t2Entry & 0x1FFFu) == rule ? 0 : RSCPENOOBJ;
    if (*t2Entry >= 0x2000)
        return RSCPENOOBJ;
    const uint32_t n = rscpn3__next_t3(t2Entry, copyMode);
    if (n == 0)
        return RSCPETOOLONG;
    // The new block would hold the rule alone: it is written only when it
    // cannot be folded, else it stays as zero as every new T3.
    if (Foldable(wanted)) {
        // The T3 just taken was either waiting, which left its place free, or is new. Fold
        // replaces the link that rscpn3__next_t3 has just written and takes back its count.
        Fold(t2Entry, n, wanted);
        return 0;
    }
    uint32_t *block = rscpT3(n);
    for (uint32_t i = 0; i <= kBlockMask; ++i)
        block[i] = wanted;
    return 0;
}

// --- input codes and rules ---------------------------------------------------

rscpReturnCode_t rscpei6__enter_in_126code(uint32_t root, const char *table, uint32_t character, int copyMode,
                                           int length, const unsigned char *bytes, int overwrite, int group) {
    if (length < 1 || length > kMaxCode)
        return BadCodeLength("field CPCODELEN ill.value [1..126]", table, length);
    // A group above 11 does not stop the entry: the code goes in at the root and the error is
    // returned at the end.
    const rscpReturnCode_t groupRc = group >= kGroups ? BadGroup(table, group) : 0;
    uint32_t t = GroupStart(root, group, copyMode);
    // Each byte but the last selects a link to follow or create. For 81 40 41 the slot of 81 is
    // passed with length 1 and that of 40 with length 2, the bytes read so far; 41 then picks the
    // final slot.
    for (int i = 0; i + 1 < length && t != 0; ++i)
        t = rscpn1__next_t1(rscpT1(t) + bytes[i], copyMode, static_cast<uint32_t>(i + 1));
    if (t == 0)
        return CacheSizeFull();
    // The length field stays 0, which marks a full code that no longer code may replace as a
    // fallback.
    const uint32_t newEntry = RSCP_T1_CHAR | (character & RSCP_T1_VALUE);
    uint32_t *slot = rscpT1(t) + bytes[length - 1];
    // An occupied slot that is no link gives way in few cases: a shorter fallback does so in any
    // mode, overwrite 1 replaces any character and any rule not longer than this code, and
    // kInRuleOverwrite replaces only such a rule. Otherwise the old entry stays and the call still
    // succeeds.
    const uint32_t old = *slot;
    if (Kind(old) == RSCP_T1_LINK) {
        // Longer codes share this prefix: the character is their fallback.
        const uint32_t position = static_cast<uint32_t>(reinterpret_cast<char *>(slot) - Base());
        fillCharInAllEmptySlots(slot, newEntry, static_cast<uint32_t>(length), copyMode);
        const uint32_t holder = position / RSCP_T1_SIZE;
        // The same character also goes into word 257 of the table that holds the slot, under the
        // same rules as for the slots below.
        fillBacktraceCharIntoSlot(rscpT1(holder) + 257, newEntry, static_cast<uint32_t>(length), copyMode);
    } else if (Empty(old) || IsFallback(old, static_cast<uint32_t>(length)) ||
               (overwrite == 1 && (Kind(old) == RSCP_T1_CHAR || LengthOf(old) <= static_cast<uint32_t>(length))) ||
               (overwrite == kInRuleOverwrite && Kind(old) == RSCP_T1_RULE &&
                LengthOf(old) <= static_cast<uint32_t>(length))) {
        *slot = newEntry;
    }
    return groupRc;
}

rscpReturnCode_t rscpeir__enter_in_rule(uint32_t root, const char * /*table*/, int copyMode, uint32_t rule,
                                        uint32_t attribute, int codeLength, const unsigned char *bytes, int overwrite,
                                        int shortPath, int group) {
    if (codeLength < 1 || codeLength > kMaxCode)
        return rscpIReport(kIdent, RSCPEINVAL, kAllMask, 0, __LINE__, "rscpeir__enter_in_rule(..p_codelen..)", "F1A");
    if (attribute >= kMaxAttribute) {
        std::fprintf(stderr, "rscpeir__enter_in_rule: attr  %d  is too large to fit.\n", static_cast<int>(attribute));
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "rule attr does not fit into T1", "CQ4");
    }
    if (group >= kGroups)
        return BadGroup("rscpeir__enter_in_rule", group);
    uint32_t t = GroupStart(root, group, copyMode);
    if (t == 0)
        return RuleOverflow();
    // The length has five bits from bit 24, the attribute six from bit 13 and the rule the low
    // thirteen. Length 2, attribute 3 and rule 5 give 0x02006005 besides the kind, which is why an
    // attribute of 64 or more is refused.
    const uint32_t newEntry =
        RSCP_T1_RULE | static_cast<uint32_t>(codeLength & 0x1F) << 24 | attribute << 13 | (rule & 0x1FFF);
    int i = 0;
    uint32_t *slot = rscpT1(t) + bytes[0];
    while (Kind(*slot) == RSCP_T1_LINK) {
        // The rule's bytes end where longer codes already branch off, so those are kept and the
        // rule is not entered.
        if (i + 1 >= codeLength)
            return 0;
        t = rscpn1__next_t1(slot, copyMode, static_cast<uint32_t>(i + 1));
        if (t == 0)
            return RuleOverflow();
        slot = rscpT1(t) + bytes[++i];
    }
    if (Kind(*slot) == RSCP_T1_CHAR)
        return 0; // the character wins
    if (Kind(*slot) == RSCP_T1_RULE) {
        const uint32_t old = *slot;
        // The mask covers attribute and rule but not the length, so the same rule with another
        // length counts as already present.
        if ((old & 0x7FFFF) == (newEntry & 0x7FFFF) || overwrite != 1)
            return 0;
        // The old rule keeps the codes it reads beyond this byte (FD of
        // UTF-16LE before the icons' FD F8): the new rule goes one table
        // deeper unless the old one's codes end here.
        if (i + 1 >= codeLength || LengthOf(old) <= static_cast<uint32_t>(i + 1)) {
            *slot = newEntry;
            return 0;
        }
        // The old rule is spread over a new table first, and then only the slot of the next byte
        // is given to the new rule. The other slots still lead to the old one.
        t = Owned(rscpce1__copy_enlongating_t1(slot, static_cast<uint32_t>(i + 1)), copyMode);
        if (t == 0)
            return RuleOverflow();
        rscpT1(t)[bytes[i + 1]] = newEntry;
        return 0;
    }
    // With shortPath the rule goes into the first free slot and so stands for all codes that begin
    // with these bytes. Without it, tables are added until the whole code is spelled out.
    if (shortPath || i + 1 == codeLength) {
        *slot = newEntry;
        return 0;
    }
    for (; i + 1 < codeLength; ++i) {
        t = rscpn1__next_t1(slot, copyMode, static_cast<uint32_t>(i + 1));
        if (t == 0)
            return CacheSizeFull();
        slot = rscpT1(t) + bytes[i + 1];
    }
    // The tables added by the loop start as zero, so an occupied slot here means that the area
    // held something it should not; overflow 2 tells this from lack of room.
    if (!Empty(*slot)) {
        Area().overflow = 2;
        return rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 0, __LINE__, "Inconsistencies in T1", "CQ4");
    }
    *slot = newEntry;
    return 0;
}

int fillCharInAllEmptySlots(uint32_t *entry, uint32_t charEntry, uint32_t length, int copyMode) {
    return FillTree(entry, charEntry, length, copyMode, entry, 0);
}

int fillBacktraceCharIntoSlot(uint32_t *word, uint32_t charEntry, uint32_t length, int copyMode) {
    return FillSlot(word, charEntry, length, copyMode, word, 0);
}

// --- saved state and copy map --------------------------------------------------

void rscpsst__save_state_of_tabs() {
    // T1 and T3 share one bound, so end_t1 covers both. Each call replaces the state saved before.
    const rscpCCC_t &area = Area();
    h_saved = {area.end_t1, area.first_t2, area.noof_t1, area.noof_t2, area.noof_t3};
}

void rscppt__pop_tabs(const void * /*record*/, const char * /*reason*/) {
    rscpCCC_t &area = Area();
    // The saved bounds come from this area's regions; they are kept inside
    // them all the same, so that a stale state cannot clear the header.
    const uint32_t savedEnd = h_saved.end_t1 < area.first_t1 ? area.first_t1 : h_saved.end_t1;
    const uint32_t savedFirst = h_saved.first_t2 > area.end_t2 ? area.end_t2 : h_saved.first_t2;
    // The released space has to be zero again, since new tables are handed out without being
    // cleared.
    if (area.end_t1 > savedEnd)
        std::memset(Base() + savedEnd, 0, area.end_t1 - savedEnd);
    if (area.first_t2 < savedFirst)
        std::memset(Base() + area.first_t2, 0, savedFirst - area.first_t2);
    // Waiting T3s may lie in the space just released; if they were kept, the same bytes could be
    // handed out twice.
    area.frag_t3 = area.free_t3 = 0;
    area.end_t1 = savedEnd;
    area.first_t2 = savedFirst;
    area.noof_t1 = h_saved.noof_t1;
    area.noof_t2 = h_saved.noof_t2;
    area.noof_t3 = h_saved.noof_t3;
}

void rscpat__ask_tabs(uint32_t *t1, uint32_t *t2, uint32_t *t3) {
    const rscpCCC_t &area = Area();
    // Counts are relative to the last saved state, and each pointer may be null when its count is
    // not wanted.
    if (t1 != nullptr)
        *t1 = static_cast<uint16_t>(area.noof_t1 - h_saved.noof_t1);
    if (t2 != nullptr)
        *t2 = static_cast<uint16_t>(area.noof_t2 - h_saved.noof_t2);
    if (t3 != nullptr)
        *t3 = static_cast<uint16_t>(area.noof_t3 - h_saved.noof_t3);
}

void rscpsct1__start_copying_of_t1_tables(uint32_t numbers) {
    // Frees a map left from an earlier run, so starting twice does not leak it.
    rscpfct1__finish_copying_of_t1_tables();
    static const char kOwner[8] = {'R', 'S', 'C', 'P', 'M', 'L', ' ', ' '};
    h_copy_map = static_cast<unsigned char *>(rscpHook_rstg_get(2, 0, kOwner, numbers, 0, -1));
    if (h_copy_map == nullptr) {
        std::fprintf(stderr, "rscpml: Cannot get %ld bytes.\n", static_cast<long>(numbers));
        return;
    }
    // Set only once the map exists, so a failed request leaves size 0 and no table counts as
    // copied.
    h_copy_map_size = numbers;
}

void rscpfct1__finish_copying_of_t1_tables() {
    // May be called with no copying under way; it then only resets the two fields.
    if (h_copy_map != nullptr)
        rscpHook_rstg_free(2, h_copy_map, kFreeCode, -1);
    h_copy_map = nullptr;
    h_copy_map_size = 0;
}

void rscpct1__copied_t1_table(uint32_t number) {
    // A number beyond the map is dropped silently, and its table would be duplicated again on each
    // later visit. The size given at the start therefore has to exceed the highest T1 and T3
    // number in use.
    if (h_copy_map != nullptr && number < h_copy_map_size)
        h_copy_map[number] = 1;
}

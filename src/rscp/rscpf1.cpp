// rscpf1.cpp - the F1 filter: the code page list, the pair rules and the
// questions about code pages and pairs.
#include "rscp/rscpf1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rscp/rscperr.h"
#include "rscp/rscpf1_internal.h"

namespace {

// Pair table values that are not table addresses.
constexpr uint64_t kNothingToDo = 0;
// These values share one 64-bit field with table addresses, so a new special value must be added
// to IsTable and to both switches below, or it would be used as a pointer.
constexpr uint64_t kNotSure = 8;
constexpr uint64_t kMultiByte = 16;
constexpr uint64_t kLikeNothing = 32;

// Answer codes.
constexpr int kSame = 0;
// Answers for single code pages are combined as source + 4 * destination, which is why they stay
// below 4: both unknown gives 1 + 4 = 5, both stopped 2 + 8 = 10.
constexpr int kUnknown = 1;
constexpr int kStopped = 2;
constexpr int kAnswerNotSure = 11;
constexpr int kIncompatible = 16;
constexpr int kTableAnswer = 17;
constexpr int kMultiByteAnswer = 19;
// The two similar answers are bits that are added to a table answer: 32 + 17 = 49 and 64 + 17 =
// 81. They must not overlap with the bits of 17, so that rscpfacc_ask_codeconv can mask them out.
constexpr int kSimilar = 32;
constexpr int kSimilarByUnification = 64;

constexpr uint32_t kUnicodeSet = 11;
constexpr uint32_t kEndSet = 28;
constexpr uint32_t kEndType = 15;
constexpr uint32_t kModifiedIso = 13;
constexpr uint32_t kModifiedMicrosoft = 14;
constexpr uint32_t kIso = 2;
constexpr uint32_t kMicrosoft = 5;

uint64_t Table(unsigned char *table) { return reinterpret_cast<uintptr_t>(table); }

// The three code pages that know their way to 1180 themselves.
rscpF1Direct_t to1180From0410 = {
    {'1', '1', '8', '0'}, nullptr, {Table(t_0410_to_1180), "t_0410_to_1180 B20 20020214 141116 "}, nullptr};
// The row pointer of the target starts null and is filled in by zexcp1_init, so a direct entry has
// no effect before that.
rscpF1Direct_t to1180From1401 = {
    {'1', '1', '8', '0'}, nullptr, {Table(t_1401_to_1180), "t_1401_to_1180 B20 20020214 141116 "}, nullptr};
rscpF1Direct_t to1180From1404 = {
    {'1', '1', '8', '0'}, nullptr, {Table(t_1404_to_1180), "t_1404_to_1180 B20 20020214 141116 "}, nullptr};

// Copies four single characters, since a code page name is stored without terminator, and marks
// the row as allowed.
#define RSCP_F1_ROW(cp, cs, t)                                                                                         \
    { {cp[0], cp[1], cp[2], cp[3]}, cs, t, 1, nullptr }
#define RSCP_F1_DIRECT_ROW(cp, cs, t, direct)                                                                          \
    { {cp[0], cp[1], cp[2], cp[3]}, cs, t, 1, &direct }

// The last row ends every scan: a search first copies the wanted code page
// into it, so finding it there means "unknown".
rscpF1Info_t cpinfos[] = {
    RSCP_F1_ROW("0100", 0, 3),
    RSCP_F1_ROW("0120", 0, 4),
    RSCP_F1_ROW("0160", 24, 1),
    RSCP_F1_DIRECT_ROW("0410", 1, 4, to1180From0410),
    RSCP_F1_ROW("0500", 5, 4),
    RSCP_F1_ROW("0610", 2, 4),
    RSCP_F1_ROW("0700", 4, 4),
    RSCP_F1_ROW("0800", 3, 4),
    RSCP_F1_ROW("0860", 10, 4),
    RSCP_F1_ROW("1100", 0, 2),
    RSCP_F1_ROW("1103", 0, 7),
    RSCP_F1_ROW("1101", 24, 0),
    RSCP_F1_ROW("1127", 0, 6),
    RSCP_F1_ROW("1150", 0, 2),
    RSCP_F1_ROW("1151", 0, 7),
    RSCP_F1_ROW("1160", 0, 5),
    RSCP_F1_ROW("1180", 26, 2),
    RSCP_F1_DIRECT_ROW("1401", 1, 2, to1180From1401),
    RSCP_F1_DIRECT_ROW("1404", 1, 5, to1180From1404),
    RSCP_F1_ROW("1500", 5, 2),
    RSCP_F1_ROW("1504", 5, 5),
    RSCP_F1_ROW("1610", 2, 2),
    RSCP_F1_ROW("1614", 2, 5),
    RSCP_F1_ROW("1700", 4, 2),
    RSCP_F1_ROW("1704", 4, 5),
    RSCP_F1_ROW("1800", 3, 2),
    RSCP_F1_ROW("1804", 3, 5),
    RSCP_F1_ROW("1810", 3, 13),
    RSCP_F1_ROW("1824", 3, 14),
    RSCP_F1_ROW("1900", 22, 2),
    RSCP_F1_ROW("1904", 22, 5),
    RSCP_F1_ROW("4110", 24, 0),
    RSCP_F1_ROW("8000", 6, 2),
    RSCP_F1_ROW("8004", 6, 5),
    RSCP_F1_ROW("8300", 8, 2),
    RSCP_F1_ROW("8304", 8, 5),
    RSCP_F1_ROW("8340", 8, 2),
    RSCP_F1_ROW("8341", 8, 2),
    RSCP_F1_ROW("8344", 8, 5),
    RSCP_F1_ROW("8345", 8, 5),
    RSCP_F1_ROW("8400", 7, 2),
    RSCP_F1_ROW("8404", 7, 5),
    RSCP_F1_ROW("8450", 27, 2),
    RSCP_F1_ROW("8454", 27, 5),
    RSCP_F1_ROW("8500", 9, 2),
    RSCP_F1_ROW("8504", 9, 5),
    RSCP_F1_ROW("8600", 10, 2),
    RSCP_F1_ROW("8604", 10, 5),
    RSCP_F1_ROW("8700", 23, 2),
    RSCP_F1_ROW("8704", 23, 5),
    RSCP_F1_ROW("6100", 12, 2),
    RSCP_F1_ROW("6110", 0, 2),
    RSCP_F1_ROW("6112", 0, 2),
    RSCP_F1_ROW("6113", 0, 7),
    RSCP_F1_ROW("6114", 0, 5),
    RSCP_F1_ROW("6115", 0, 6),
    RSCP_F1_ROW("6120", 1, 2),
    RSCP_F1_ROW("6122", 1, 2),
    RSCP_F1_ROW("6123", 1, 7),
    RSCP_F1_ROW("6124", 1, 5),
    RSCP_F1_ROW("6125", 1, 6),
    RSCP_F1_ROW("6170", 4, 2),
    RSCP_F1_ROW("6172", 4, 2),
    RSCP_F1_ROW("6173", 4, 7),
    RSCP_F1_ROW("6174", 4, 5),
    RSCP_F1_ROW("6175", 4, 6),
    RSCP_F1_ROW("6180", 6, 2),
    RSCP_F1_ROW("6200", 17, 2),
    RSCP_F1_ROW("6230", 15, 2),
    RSCP_F1_ROW("6240", 14, 2),
    RSCP_F1_ROW("6250", 16, 2),
    RSCP_F1_ROW("6280", 6, 2),
    RSCP_F1_ROW("6300", 13, 2),
    RSCP_F1_ROW("6400", 20, 2),
    RSCP_F1_ROW("6500", 18, 2),
    RSCP_F1_ROW("6510", 0, 2),
    RSCP_F1_ROW("6512", 0, 2),
    RSCP_F1_ROW("6513", 0, 7),
    RSCP_F1_ROW("6514", 0, 5),
    RSCP_F1_ROW("6570", 4, 2),
    RSCP_F1_ROW("6572", 4, 2),
    RSCP_F1_ROW("6573", 4, 7),
    RSCP_F1_ROW("6574", 4, 5),
    RSCP_F1_ROW("6575", 4, 6),
    RSCP_F1_ROW("6600", 19, 2),
    RSCP_F1_ROW("6700", 21, 2),
    {{'i', 'n', 'i', 't'}, kEndSet, kEndType, 0, nullptr},
};

#undef RSCP_F1_ROW
#undef RSCP_F1_DIRECT_ROW

constexpr int kRows = sizeof cpinfos / sizeof cpinfos[0];
// Its allowed flag is 0 and every search overwrites its name. A pointer to it therefore means
// "unknown", and the name in it lasts only until the next search.
rscpF1Info_t &endRow = cpinfos[kRows - 1];

// Pairs (first, second): the first character set is a subset of the second.
struct SubsetPair {
    uint32_t first;
    uint32_t second;
};

// The direction counts: {27, 7} lets a source of set 27 go to set 7, but not the other way round.
// The pair {28, 28} ends the list.
const SubsetPair subset_pairs[] = {
    {24, 0},  {24, 1},  {24, 2},  {24, 3},  {24, 4},  {24, 5},  {24, 6},  {24, 7},  {24, 8},  {24, 9},
    {24, 10}, {24, 12}, {24, 13}, {24, 14}, {24, 15}, {24, 16}, {24, 17}, {24, 18}, {24, 19}, {24, 20},
    {24, 21}, {24, 22}, {24, 23}, {24, 24}, {24, 25}, {24, 26}, {24, 27}, {25, 1},  {27, 7},  {28, 28},
};

// The character sets that each character set unifies.
struct Unification {
    int count;
    uint32_t sets[5];
};

// Indexed by character set number, so the order of the rows must not change. Set 12, for example,
// unifies 0, 1, 2 and 4, while a plain set lists just itself.
const Unification unifications[] = {
    {1, {0}},          {1, {1}},     {1, {2}},     {1, {3}},    {1, {4}},    {1, {5}},
    {1, {6}},          {1, {7}},     {1, {8}},     {1, {9}},    {1, {10}},   {1, {11}},
    {4, {0, 1, 2, 4}}, {2, {6, 0}},  {2, {6, 27}}, {2, {6, 8}}, {2, {6, 9}}, {4, {6, 27, 8, 9}},
    {2, {0, 4}},       {2, {6, 10}}, {2, {6, 4}},  {2, {6, 5}}, {1, {22}},   {1, {23}},
    {1, {24}},         {1, {25}},    {2, {0, 25}}, {1, {27}},   {0, {}},
};

// Set by zexcp1_init. The pair questions, the stop functions and rscpfg1_get_codepage test it and
// start the initialisation themselves.
bool h_f1_initialised = false;
bool h_f1_env_read = false;
bool h_f1_off = false;
int h_f1_cursor = 0;

bool IsTable(uint64_t value) {
    return value != kNothingToDo && value != kNotSure && value != kMultiByte && value != kLikeNothing;
}

bool EnvironmentOn(const char *name) {
    const char *value = std::getenv(name);
    // Only the first character is looked at: unset, empty, "0" and "01" are off, while "1" and
    // also "no" are on.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// A byte table holds only the bytes that change: a 0 at position p >= 1
// becomes p, so that the table maps every byte.
void Complete(uint64_t value) {
    if (!IsTable(value))
        return;
    unsigned char *table = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(value));
    // If position 65 holds 0, it becomes 65. A table can therefore not map a byte other than 0 to
    // 0. Position 0 stays as it is, and a second run changes nothing, so a table reached by two
    // ways comes to no harm. The tables are changed in place and must be writable.
    for (int p = 1; p < 256; ++p)
        if (table[p] == 0)
            table[p] = static_cast<unsigned char>(p);
}

rscpF1Info_t *Find(const QOR_UC codePage[4]) {
    // Works on a copy, because the change from EBCDIC to ASCII digits is made in place and must
    // not reach the caller's name.
    QOR_UC wanted[4];
    std::memcpy(wanted, codePage, 4);
    ascii_or_ebcdic(wanted);
    // Must come before the loop, which has no bound of its own and relies on finding the name in
    // the last row at the latest.
    std::memcpy(endRow.codePage, wanted, 4);
    int i = 0;
    while (std::memcmp(cpinfos[i].codePage, wanted, 4) != 0)
        ++i;
    return &cpinfos[i];
}

rscpF1Entry_t *PairEntry(uint32_t charset, uint32_t sourceType, uint32_t destinationType) {
    if (charset >= RSCP_F1_CHARSETS || tab_cs[charset] == nullptr || sourceType >= RSCP_F1_TYPES ||
        destinationType >= RSCP_F1_TYPES)
        return nullptr;
    // Each character set has one square table with the source type as row and the destination type
    // as column, so the two directions of a pair are separate entries.
    return &tab_cs[charset][sourceType * RSCP_F1_TYPES + destinationType];
}

int Give(const rscpF1Entry_t &entry, int answer, uint64_t *value, const char **name) {
    // Value and name are both optional. They are written for table answers only; with other
    // answers the caller's variables keep what they held.
    if (value != nullptr)
        *value = entry.value;
    if (name != nullptr)
        *name = entry.name;
    return answer;
}

// How an entry answers: nothing to do (base), not sure, multi-byte, or a
// table on top of the base.
int EntryRule(const rscpF1Entry_t *entry, int base, uint64_t *value, const char **name) {
    // A pair without a table counts as "not sure" (11), not as an error.
    if (entry == nullptr)
        return kAnswerNotSure;
    switch (entry->value) {
    case kNothingToDo:
        // The base passes through here, so a similar pair stays 32 or 64. The "like nothing" value
        // below answers 0 whatever the base is.
        return base;
    case kNotSure:
        return kAnswerNotSure;
    case kMultiByte:
        return kMultiByteAnswer;
    case kLikeNothing:
        return kSame;
    default:
        // A base of 0 gives 17, a base of 32 gives 49 and a base of 64 gives 81.
        return Give(*entry, base + kTableAnswer, value, name);
    }
}

bool IsSubsetPair(uint32_t first, uint32_t second) {
    for (const SubsetPair &pair : subset_pairs) {
        if (pair.first == kEndSet)
            break;
        if (pair.first == first && pair.second == second)
            return true;
    }
    return false;
}

// The character set both unify, searched from the end of each list; -1
// when none or when neither unifies more than itself.
int CommonUnification(uint32_t source, uint32_t destination) {
    // Keeps the numbers inside the unification list; the end row's set 28 unifies nothing.
    if (source >= kEndSet || destination >= kEndSet)
        return -1;
    const Unification &s = unifications[source];
    const Unification &d = unifications[destination];
    // One side may be a plain set: set 0 and set 12 meet in 0. Two plain sets are given up at
    // once.
    if (s.count < 2 && d.count < 2)
        return -1;
    // The later sets of the source's list win. Sets 12 {0, 1, 2, 4} and 18 {0, 4} share both 0 and
    // 4, and the answer is 4. Reordering a list can thus change which table is used.
    for (int i = s.count - 1; i >= 0; --i)
        for (int j = d.count - 1; j >= 0; --j)
            if (s.sets[i] == d.sets[j])
                return static_cast<int>(s.sets[i]);
    return -1;
}

// Pairs of different character sets that neither include nor equal each
// other: similar at best.
int AskUnified(const rscpF1Info_t &s, const rscpF1Info_t &d, uint64_t *value, const char **name) {
    const int common = CommonUnification(s.charset, d.charset);
    const int base = common >= 0 ? kSimilarByUnification : kSimilar;
    // Pairs of equal type need no table, so the answer is the bare base, 32 or 64.
    if (s.type == d.type)
        return base;
    // Without a common set, the table is taken from the side with the lower type number. From 1100
    // (set 0, type 2) to 1504 (set 5, type 5) that is set 0; a common set takes precedence over
    // this choice.
    uint32_t firstSet = s.type < d.type ? s.charset : d.charset;
    if (common >= 0)
        firstSet = static_cast<uint32_t>(common);
    const rscpF1Entry_t *first = PairEntry(firstSet, s.type, d.type);
    // A missing or "not sure" entry is not final yet: the set of the side with the higher type is
    // tried next, set 5 in the example above. If that has nothing either, the answer is 11.
    if (first != nullptr && first->value != kNotSure)
        return EntryRule(first, base, value, name);
    const uint32_t secondSet = s.type > d.type ? s.charset : d.charset;
    return EntryRule(PairEntry(secondSet, s.type, d.type), base, value, name);
}

} // namespace

void zexcp1_init() {
    for (rscpF1Entry_t *table : tab_cs)
        if (table != nullptr)
            for (int i = 0; i < RSCP_F1_TYPES * RSCP_F1_TYPES; ++i)
                Complete(table[i].value);
    // Leaves out the end row, which is no code page.
    for (int i = 0; i < kRows - 1; ++i) {
        for (rscpF1Direct_t *d = cpinfos[i].direct; d != nullptr; d = d->next) {
            Complete(d->entry.value);
            rscpF1Info_t *target = nullptr;
            // Remembers the row itself, so that later questions can compare pointers instead of
            // names. A target that is unknown or stopped gets null and its direct entry never
            // matches.
            d->targetRow = rscpfac_ask_codepage(d->target, &target) == kSame ? target : nullptr;
        }
    }
    // Must be set before the stop call below. rscpfsc_stop_codepage starts the initialisation when
    // the flag is off, and the two would call each other without end.
    h_f1_initialised = true;
    if (EnvironmentOn("NLS_F1_STOP_UTF8"))
        rscpfsc_stop_codepage("4110");
}

int rscpfac_ask_codepage(const QOR_UC codePage[4], rscpF1Info_t **row) {
    // The environment is read once, at the first question; changing the variable later has no
    // effect.
    if (!h_f1_env_read) {
        h_f1_env_read = true;
        h_f1_off = EnvironmentOn("NLS_F1_FILTER_OFF");
    }
    rscpF1Info_t *found = Find(codePage);
    // Changes the row in the list for good, not just this answer: with the filter off, 1810 turns
    // from type 13 to 2 and then behaves like 1800, and 1824 behaves like 1804.
    if (h_f1_off && found != &endRow) {
        if (found->type == kModifiedIso)
            found->type = kIso;
        else if (found->type == kModifiedMicrosoft)
            found->type = kMicrosoft;
    }
    // The row is handed out for every answer, the end row included, so callers can follow the
    // pointer but must look at the answer first.
    if (row != nullptr)
        *row = found;
    if (found->allowed)
        return kSame;
    // The end row is never allowed, so an unknown code page always gets here, together with the
    // stopped ones.
    return found == &endRow ? kUnknown : kStopped;
}

int rscpAskCPButMergeAlikes(const QOR_UC codePage[4], rscpF1Info_t *merged) {
    rscpF1Info_t *row = nullptr;
    const int answer = rscpfac_ask_codepage(codePage, &row);
    if (merged != nullptr) {
        *merged = *row;
        // Changes the caller's copy only. This is the difference to the filter switch, which
        // changes the list itself.
        if (merged->type == kModifiedIso)
            merged->type = kIso;
        else if (merged->type == kModifiedMicrosoft)
            merged->type = kMicrosoft;
    }
    return answer;
}

int rscpfacc2_ask_codeconv(const QOR_UC source[4], const QOR_UC destination[4], uint64_t *value, const char **name,
                           int unification) {
    if (!h_f1_initialised)
        zexcp1_init();
    rscpF1Info_t *s = nullptr;
    rscpF1Info_t *d = nullptr;
    // Any trouble with either page ends the question here: an unknown source with a stopped
    // destination gives 1 + 4 * 2 = 9. Below this point both rows are known and allowed.
    const int answer = rscpfac_ask_codepage(source, &s) + 4 * rscpfac_ask_codepage(destination, &d);
    if (answer != 0)
        return answer;
    // Direct entries go before the rules for character sets. From 0410 (set 1) to 1180 (set 26)
    // the sets differ and are no subset pair, so without this step the pair would be incompatible
    // or similar at best.
    for (const rscpF1Direct_t *direct = s->direct; direct != nullptr; direct = direct->next) {
        if (direct->targetRow != d)
            continue;
        switch (direct->entry.value) {
        case kNothingToDo:
        case kLikeNothing:
            return kSame;
        case kNotSure:
            return kAnswerNotSure;
        case kMultiByte:
            return kMultiByteAnswer;
        default:
            return Give(direct->entry, kTableAnswer, value, name);
        }
    }
    // One table serves all pairs with Unicode, whatever the other character set is; only the two
    // types select the entry.
    if (s->charset == kUnicodeSet || d->charset == kUnicodeSet)
        return EntryRule(PairEntry(kUnicodeSet, s->type, d->type), 0, value, name);
    // 1100 and 1150 are both set 0 and type 2, so nothing has to be done. 1100 to 1103 goes from
    // type 2 to type 7 and takes that entry of set 0.
    if (s->charset == d->charset)
        return s->type == d->type ? kSame : EntryRule(PairEntry(s->charset, s->type, d->type), 0, value, name);
    // The larger set, the destination's, supplies the table. 1101 to 1504 uses set 5 from type 0
    // to type 5; the way back is no subset pair and falls through to the steps below.
    if (IsSubsetPair(s->charset, d->charset))
        return s->type == d->type ? kSame : EntryRule(PairEntry(d->charset, s->type, d->type), 0, value, name);
    if (!unification)
        return kIncompatible;
    return AskUnified(*s, *d, value, name);
}

int rscpfacc_ask_codeconv(const QOR_UC source[4], const QOR_UC destination[4], uint64_t *value, const char **name) {
    // Drops the "similar" bits, so this function does not tell a loose match from an exact one: 32
    // and 64 become 0, 49 and 81 become 17. The other answers do not hold these bits and stay as
    // they are.
    return rscpfacc2_ask_codeconv(source, destination, value, name, 1) & ~(kSimilar | kSimilarByUnification);
}

void rscpfsc_stop_codepage(const QOR_UC codePage[4]) {
    // The initialisation runs first because it resolves the direct targets through the same
    // allowed flags; a page stopped before it would lose the direct entries that lead to it.
    if (!h_f1_initialised)
        zexcp1_init();
    rscpF1Info_t *row = Find(codePage);
    // An unknown name is ignored. For a known one the flag affects every later question and the
    // listing, and nothing in this file sets it back.
    if (row != &endRow)
        row->allowed = 0;
}

void rscpfsp_stop_codepage_pair(const QOR_UC source[4], const QOR_UC destination[4]) {
    if (!h_f1_initialised)
        zexcp1_init();
    rscpF1Info_t *s = nullptr;
    rscpF1Info_t *d = nullptr;
    if (rscpfac_ask_codepage(source, &s) != kSame || rscpfac_ask_codepage(destination, &d) != kSame)
        return;
    const bool unicode = s->charset == kUnicodeSet || d->charset == kUnicodeSet;
    // Without Unicode, only pairs of one set with different types have an entry of their own to
    // remove; other pairs are left as they are without notice.
    if (!unicode && (s->charset != d->charset || s->type == d->type))
        return;
    rscpF1Entry_t *entry = PairEntry(unicode ? kUnicodeSet : s->charset, s->type, d->type);
    if (entry == nullptr || entry->value == kNotSure)
        return;
    // The entry belongs to the set and types, not to the two names. Stopping 1100 to 1103 also
    // stops 1150 to 1151, which are set 0 with types 2 and 7 as well. The opposite direction is
    // another entry and stays.
    entry->value = kNotSure;
    entry->name = "Removed by rscpfsp_stop_codepage_pair()";
}

const rscpF1Info_t *rscpfg1_get_codepage() {
    if (!h_f1_initialised)
        zexcp1_init();
    // There is one cursor for the whole process, so starting a new walk through the list restarts
    // any walk still under way.
    h_f1_cursor = 0;
    return rscpfg2_get_codepage();
}

const rscpF1Info_t *rscpfg2_get_codepage() {
    // Skips stopped pages and stops before the end row. After the null at the end, further calls
    // keep giving null until rscpfg1_get_codepage starts again.
    while (h_f1_cursor < kRows - 1) {
        const rscpF1Info_t *row = &cpinfos[h_f1_cursor++];
        if (row->allowed)
            return row;
    }
    return nullptr;
}

namespace {

struct NumberText {
    int number;
    const char *text;
};

const char *Lookup(const NumberText *table, std::size_t rows, int number, const char *format) {
    for (std::size_t i = 0; i < rows; ++i)
        if (table[i].number == number)
            return table[i].text;
    // Shared by the three text functions below: the text for one unknown number is overwritten by
    // the next, so a caller who needs both must copy the first. The format must take exactly one
    // int.
    static char unknown[50];
    std::snprintf(unknown, sizeof unknown, format, number);
    return unknown;
}

// Holds the sums as well as the single answers, so a new answer code needs a row here for each
// combination that can occur.
const NumberText kAnswers[] = {
    {0, "no codepage translation needed"},
    {1, "source codepage unknown"},
    {2, "source codepage disallowed"},
    {4, "destination codepage unknown"},
    {5, "both codepages unknown"},
    {6, "source codepage disallowed and destination unknown"},
    {8, "destination codepage disallowed"},
    {9, "source codepage unknown and destination disallowed"},
    {10, "both codepages disallowed"},
    {11, "rscpf1 is not sure"},
    {16, "codepages are not compatible"},
    {17, "codepages need table translation"},
    {19, "codepages need multibyte translation"},
    {32, "somewhat simmilar; do nothing"},
    {49, "table translation will be half-hearted"},
    {64, "simmilar by unification; do nothing"},
    {81, "table translation and than simmilar by unification"},
};

const NumberText kCharsets[] = {
    {0, "Western Europe & America"},
    {1, "Eastern Europe"},
    {2, "Turkish"},
    {3, "Hebrew"},
    {4, "Greece"},
    {5, "Cyrillic"},
    {6, "Japnese"},
    {7, "Chinese (GBK)"},
    {8, "Chinese(Taiwan,Big5)"},
    {9, "Korean"},
    {10, "Thailand"},
    {11, "Unicode"},
    {12, "qorunif"},
    {13, "eurojapan"},
    {14, "asianunif_c"},
    {15, "asianunif_t"},
    {16, "asianunif_k"},
    {17, "asianunif"},
    {18, "diocletian"},
    {19, "nagamasa"},
    {20, "silkroad"},
    {21, "transsibir"},
    {22, "Northern Europe"},
    {23, "Arabic"},
    {25, "Eastern Europe in L1"},
    {26, "Western Europe& East"},
    {27, "Chinese (GB)"},
};

const NumberText kTypes[] = {
    {0, "7 Bit ASCII"},
    {1, "english EBCDIC"},
    {2, "ISO 8859-x"},
    {3, "EBCDIC like Kelt on IBM"},
    {4, "AS/400"},
    {5, "Microsoft"},
    {6, "Apple"},
    {7, "IBM (PC)"},
    {8, "UCS-2"},
    {9, "UTF-8"},
    {10, "UCS-4"},
    {11, "UTF-16"},
    {12, "UTF-7"},
    {13, "slightly modified ISO 8859-x"},
    {14, "slightly modified Microsoft"},
};

} // namespace

const char *rscpf1et(int code) {
    // A number without a row is no failure: 3 gives "rscpf1: error code 3".
    return Lookup(kAnswers, sizeof kAnswers / sizeof kAnswers[0], code, "rscpf1: error code %d");
}

const char *rscpf1cst(int charset) {
    return Lookup(kCharsets, sizeof kCharsets / sizeof kCharsets[0], charset, "rscpf1: character set %d");
}

const char *rscpf1mft(int type) {
    return Lookup(kTypes, sizeof kTypes / sizeof kTypes[0], type, "rscpf1: manufacturer %d");
}

// Huffman decoding tables of the LZH decoder: the canonical table builder.
#include "cs/lzhtable.h"

#include "cs/cslib.h"

namespace {

constexpr int MAX_CODE_LEN = 16;                 // longest length the builder accepts
constexpr int MAX_SYMBOLS = LZH_FIXED_LIT_CODES; // largest alphabet: the fixed literal/length code
constexpr std::uint8_t INVALID_EXTRA = 99;       // extra-bits mark of a symbol no stream may use

// Length codes 257 ... 285, then 286 and 287, which exist only in the fixed
// code and are invalid.
constexpr int LEN_SYMBOLS = LZH_LENGTH_CODES + 2;

struct LenSymbols {
    std::uint16_t base[LEN_SYMBOLS];
    std::uint8_t extra[LEN_SYMBOLS];
};

constexpr LenSymbols MakeLenSymbols() {
    LenSymbols t{};
    for (int i = 0; i < LEN_SYMBOLS; ++i) {
        bool valid = i < LZH_LENGTH_CODES;
        t.base[i] = valid ? LZH_LEN_BASE[i] : 0;
        t.extra[i] = valid ? LZH_LEN_EXTRA[i] : INVALID_EXTRA;
    }
    return t;
}

constexpr LenSymbols LEN_SYMBOL_TABLE = MakeLenSymbols();

constexpr int LIT_PLAIN = LZH_LITERALS + 1; // literals and the end-of-block code
constexpr HufAlphabet LIT_ALPHABET = {LIT_PLAIN, LEN_SYMBOL_TABLE.base, LEN_SYMBOL_TABLE.extra, LEN_SYMBOLS};
constexpr HufAlphabet DIST_ALPHABET = {0, LZH_DIST_BASE, LZH_DIST_EXTRA, LZH_DIST_CODES_MAX};
constexpr HufAlphabet CLEN_ALPHABET = {LZH_CLEN_CODES, nullptr, nullptr, 0};

// First-lookup widths: one access decodes the codes up to these lengths.
constexpr int LIT_ROOT = 9;
constexpr int DIST_ROOT = 6;
constexpr int CLEN_ROOT = 7;

// The fixed code (RFC 1951 3.2.6).
constexpr int FIXED_LIT_WAIT = 7; // the shortest fixed literal/length code

const HufEntry BAD_ENTRY = {HUF_OP_BAD, 0, 0};

// The entry of symbol sym for a code that takes `bits` bits at its level;
// false for a symbol beyond the alphabet's base tables.
bool SymbolEntry(const HufAlphabet &alpha, int sym, int bits, HufEntry &e) {
    e.bits = static_cast<std::uint8_t>(bits);
    if (sym < alpha.plain) {
        e.op = sym < LZH_LITERALS ? HUF_OP_LIT : HUF_OP_END;
        e.val = static_cast<std::uint16_t>(sym);
        return true;
    }
    int i = sym - alpha.plain;
    if (i >= alpha.count) {
        return false;
    }
    e.op = alpha.extra[i] == INVALID_EXTRA ? HUF_OP_BAD : alpha.extra[i];
    e.val = alpha.base[i];
    return true;
}

// Writes e at every index of a table of 2^width entries whose low bits are
// `index` (codes shorter than the table's width fill several slots).
void Replicate(HufEntry *table, unsigned index, int codeBits, int width, HufEntry e) {
    for (unsigned k = index; k < (1u << width); k += 1u << codeBits) {
        table[k] = e;
    }
}

// Width of the sub-table that starts with a code of length len: wide enough
// to hold the codes (left[] of each length, not yet placed) that share its
// prefix, without going past the longest length.
int SubTableWidth(const int *left, int len, int root, int maxLen) {
    int width = len - root;
    int room = 1 << width;
    while (width + root < maxLen) {
        room -= left[width + root];
        if (room <= 0) {
            break;
        }
        ++width;
        room <<= 1;
    }
    return width;
}

// Checks the length counts: -52 for an over-subscribed set or an incomplete
// one the rule does not allow, else 0; `complete` tells whether the codes
// fill the whole code space.
int CheckCodeSpace(const int *count, int used, HufRule rule, bool &complete) {
    int space = 1;
    for (int len = 1; len <= MAX_CODE_LEN; ++len) {
        space = (space << 1) - count[len];
        if (space < 0) {
            return CS_RC_BAD_CODE_LENGTHS;
        }
    }
    complete = space == 0;
    if (complete || rule == HufRule::Any || (rule == HufRule::CompleteOrSingle && used == 1)) {
        return 0;
    }
    return CS_RC_BAD_CODE_LENGTHS;
}

// Counts the codes of each length into count; false for a length above the
// longest allowed.  Four partial counts: runs of equal lengths (the unused
// symbols' zeros) do not wait for one counter, one increment after another.
bool CountLengths(const std::uint8_t *lens, int n, int *count) {
    constexpr int WAYS = 4;
    int partial[WAYS][MAX_CODE_LEN + 1] = {};
    int i = 0;
    for (; i + WAYS <= n; i += WAYS) {
        for (int w = 0; w < WAYS; ++w) {
            if (lens[i + w] > MAX_CODE_LEN) {
                return false;
            }
            ++partial[w][lens[i + w]];
        }
    }
    for (; i < n; ++i) {
        if (lens[i] > MAX_CODE_LEN) {
            return false;
        }
        ++partial[0][lens[i]];
    }
    for (int len = 0; len <= MAX_CODE_LEN; ++len) {
        count[len] = partial[0][len] + partial[1][len] + partial[2][len] + partial[3][len];
    }
    return true;
}

template <int Capacity>
int BuildInto(const std::uint8_t *lens, int n, const HufAlphabet &alpha, int rootBits, HufRule rule,
              HufTable<Capacity> &t) {
    int rc = BuildHufTree(lens, n, alpha, rootBits, rule, t.e, Capacity, t.rootBits);
    t.needBits = t.rootBits;
    return rc;
}

} // namespace

int BuildHufTree(const std::uint8_t *lens, int n, const HufAlphabet &alpha, int rootBits, HufRule rule, HufEntry *table,
                 int capacity, std::uint8_t &rootOut) {
    if (lens == nullptr || table == nullptr || n <= 0) {
        return CS_RC_BAD_CODE_LENGTHS;
    }
    int count[MAX_CODE_LEN + 1];
    if (!CountLengths(lens, n, count)) {
        return CS_RC_BAD_CODE_LENGTHS;
    }
    int used = n - count[0];
    if (used == 0) {
        return CS_RC_BAD_CODE_LENGTHS;
    }
    bool complete = false;
    if (int rc = CheckCodeSpace(count, used, rule, complete); rc != 0) {
        return rc;
    }
    int minLen = 1;
    while (count[minLen] == 0) {
        ++minLen;
    }
    int maxLen = MAX_CODE_LEN;
    while (count[maxLen] == 0) {
        --maxLen;
    }
    int root = rootBits < minLen ? minLen : (rootBits > maxLen ? maxLen : rootBits);
    const unsigned rootMask = (1u << root) - 1;
    int size = 1 << root; // entries in use: the root table, then the sub-tables
    if (size > capacity) {
        return CS_RC_TABLES_EXHAUSTED;
    }
    // A complete code writes every entry of the root and of each sub-table;
    // only an incomplete one leaves entries that must decode as invalid.
    if (!complete) {
        for (int i = 0; i < size; ++i) {
            table[i] = BAD_ENTRY;
        }
    }

    // Codes in canonical order: by length, then by symbol.
    int first[MAX_CODE_LEN + 2] = {};
    for (int len = 1; len <= MAX_CODE_LEN; ++len) {
        first[len + 1] = first[len] + count[len];
    }
    if (n > MAX_SYMBOLS) {
        return CS_RC_BAD_CODE_LENGTHS;
    }
    int order[MAX_SYMBOLS];
    int next[MAX_CODE_LEN + 2];
    for (int len = 0; len <= MAX_CODE_LEN + 1; ++len) {
        next[len] = first[len];
    }
    for (int sym = 0; sym < n; ++sym) {
        if (lens[sym] != 0) {
            order[next[lens[sym]]++] = sym;
        }
    }

    int *left = count; // codes of each length not yet placed
    unsigned code = 0; // canonical code, first bit highest
    int prevLen = minLen;
    unsigned subPrefix = ~0u;
    HufEntry *sub = nullptr;
    int subWidth = 0;
    for (int k = 0; k < used; ++k) {
        int sym = order[k];
        int len = lens[sym];
        code <<= len - prevLen;
        prevLen = len;
        unsigned rev = LzhBitReverse(code, len);
        HufEntry e;
        if (len <= root) {
            if (!SymbolEntry(alpha, sym, len, e)) {
                return CS_RC_BAD_CODE_LENGTHS;
            }
            Replicate(table, rev, len, root, e);
        } else {
            unsigned prefix = rev & rootMask;
            if (prefix != subPrefix) {
                subWidth = SubTableWidth(left, len, root, maxLen);
                int subSize = 1 << subWidth;
                if (size + subSize > capacity) {
                    return CS_RC_TABLES_EXHAUSTED;
                }
                sub = table + size;
                for (int i = 0; !complete && i < subSize; ++i) {
                    sub[i] = BAD_ENTRY;
                }
                table[prefix] = HufEntry{static_cast<std::uint8_t>(HUF_OP_SUB | subWidth),
                                         static_cast<std::uint8_t>(root), static_cast<std::uint16_t>(size)};
                size += subSize;
                subPrefix = prefix;
            }
            if (!SymbolEntry(alpha, sym, len - root, e)) {
                return CS_RC_BAD_CODE_LENGTHS;
            }
            Replicate(sub, rev >> root, len - root, subWidth, e);
        }
        --left[len];
        ++code;
    }
    rootOut = static_cast<std::uint8_t>(root);
    return 0;
}

int BuildLitLenTable(const std::uint8_t *lens, int n, HufLitTable &t) {
    return BuildInto(lens, n, LIT_ALPHABET, LIT_ROOT, HufRule::Complete, t);
}

int BuildDistTable(const std::uint8_t *lens, int n, HufDistTable &t) {
    return BuildInto(lens, n, DIST_ALPHABET, DIST_ROOT, HufRule::CompleteOrSingle, t);
}

int BuildClenTable(const std::uint8_t *lens, HufClenTable &t) {
    return BuildInto(lens, LZH_CLEN_CODES, CLEN_ALPHABET, CLEN_ROOT, HufRule::Complete, t);
}

namespace {

HufLitTable MakeFixedLitTable() {
    std::uint8_t lens[LZH_FIXED_LIT_CODES];
    for (int sym = 0; sym < LZH_FIXED_LIT_CODES; ++sym) {
        lens[sym] = static_cast<std::uint8_t>(LzhFixedLitLength(sym));
    }
    HufLitTable t{};
    BuildInto(lens, LZH_FIXED_LIT_CODES, LIT_ALPHABET, LIT_ROOT, HufRule::Complete, t);
    t.needBits = FIXED_LIT_WAIT;
    return t;
}

HufDistTable MakeFixedDistTable() {
    std::uint8_t lens[LZH_DIST_CODES_MAX];
    for (std::uint8_t &len : lens) {
        len = LZH_FIXED_DIST_BITS;
    }
    HufDistTable t{};
    BuildInto(lens, LZH_DIST_CODES_MAX, DIST_ALPHABET, DIST_ROOT, HufRule::Any, t);
    return t;
}

} // namespace

const HufLitTable &FixedLitTable() {
    static const HufLitTable table = MakeFixedLitTable();
    return table;
}

const HufDistTable &FixedDistTable() {
    static const HufDistTable table = MakeFixedDistTable();
    return table;
}

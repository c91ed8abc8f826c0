// rscpcnam.cpp - names of methods, code families, rules and options.
#include "rscp/rscpcnam.h"

#include <cstddef>

#include "text/rfbfmt.h"

namespace {

// Size of the fallback buffers and the limit RuleName passes on. The longest text built for it is
// "unknown_lang_by(-2147483648)", 28 characters and a terminator, so a longer format needs a
// buffer of its own size.
constexpr std::size_t kFallback = 30;

// One row of a sparse table, for numberings with gaps. The value stands in the row itself, so rows
// can be added or reordered without renaming others.
struct Named {
    uint32_t value;
    const char *name;
};

// Linear search; N is deduced from the array, so a new row needs no count to be changed. The first
// row with the value wins, and nullptr tells the caller to build its own text for an unknown
// number.
template <std::size_t N> const char *Find(const Named (&table)[N], uint32_t value) {
    for (const Named &row : table)
        if (row.value == value)
            return row.name;
    return nullptr;
}

// A name from a dense table, else the fallback text.
template <std::size_t N> const char *Dense(const char *const (&names)[N], uint32_t value, const char *other) {
    // The range check has to come before the array access. As value is unsigned, one comparison is
    // enough. A nullptr entry marks a hole and is treated like a number past the end.
    return value < N && names[value] != nullptr ? names[value] : other;
}

// Writes the number into the caller's buffer and returns that buffer, so that it fits into a
// conditional expression. The format must hold exactly one %d. The cast matches it, so values from
// 0x80000000 up show as negative: 0xFFFFFFFF gives "unknown(-1)".
const char *Formatted(char *buffer, std::size_t size, const char *format, uint32_t value) {
    sprintf_sRFB(buffer, size, format, static_cast<int>(value));
    return buffer;
}

// The position is the method number: "unknownMeth" is 0, "l_tab" 5, "U2_swap" 25 and "A7_to_U6sw"
// 49. An entry put in the middle would rename all that follow, so new methods go at the end.
const char *const kMethods[] = {
    "unknownMeth",    "deactivated",      "direct",         "static",         "tab",
    "l_tab",          "mbconv_tab",       "l_mbconv_tab",   "mbget_tab",      "l_mbget_tab",
    "tab_mbtunnel",   "tab_mbcopy",       "1B_to_1B",       "U2_to_U8",       "U2sw_to_U8",
    "U8_to_U2",       "U8_to_U2sw",       "U4_to_U8",       "U4sw_to_U8",     "U8_to_U4",
    "U8_to_U4sw",     "U6_to_U8",         "U6sw_to_U8",     "U8_to_U6",       "U8_to_U6sw",
    "U2_swap",        "U4_swap",          "mbs16_tab",      "l_mbs16_tab",    "BRUTE_A_U2B",
    "BRUTE_A_U2L",    "BRUTE_U2B_A",      "BRUTE_U2L_A",    "nu16be_get_tab", "l_nu16be_get_tab",
    "nu16le_get_tab", "l_nu16le_get_tab", "ncu16get_tab",   "l_ncu16get_tab", "su16get_tab",
    "l_su16get_tab",  "2022_tab",         "mbconv_2022tab", "tab_i1b",        "tab_i1b_o1b",
    "tab_i1b_o1s",    "tab_o1b",          "tab_o1s",        "A7_to_U6",       "A7_to_U6sw"};

// Searched by value because the numbers have gaps: 9, 17 and 18 have no row, so 9 comes out as
// "unknown(9)".
const Named kMajors[] = {{0, "NLS_not"},
                         {1, "NLS_EUC"},
                         {2, "NLS_JIS"},
                         {3, "NLS_shiftJIS"},
                         {4, "NLS_tradiCh"},
                         {5, "NLS_GBK_Ch"},
                         {6, "NLS_corea"},
                         {7, "NLS_HK_PUA_Ch"},
                         {8, "NLS_HK_U31_Ch"},
                         {10, "NLS_UCS_2h"},
                         {11, "NLS_UCS_4h"},
                         {12, "NLS_UTF_8"},
                         {13, "NLS_UTF_16h"},
                         {14, "NLS_UCS_2l"},
                         {15, "NLS_UCS_4l"},
                         {16, "NLS_UTF_16l"},
                         {19, "NLS_QOR16"},
                         {20, "NLS_GOF_A"},
                         {21, "NLS_GOF_E"},
                         {25, "NLS_2312_80_Ch"},
                         {29, "NLS_18030_Ch"},
                         {30, "NLS_shiftJIS_L1"},
                         {34, "NLS_tradiCh+sJIS_L1"},
                         {35, "NLS_simplCh+sJIS_L1"},
                         {36, "NLS_corea+sJIS_L1"},
                         {39, "NLS_AsianUni"}};

// The rules by number, named after what they convert; each name is given
// with "in_rule_" or "out_rule_" before it.
const Named kRules[] = {{10, "U2h"},    {11, "U4h"},    {12, "U8_1"},   {13, "U22h"},    {14, "U2l"},    {15, "U4l"},
                        {16, "U22l"},   {40, "IconA"},  {41, "IconE"},  {42, "Icon2h"},  {43, "Icon2l"}, {44, "IconC"},
                        {50, "U8_2"},   {51, "U8_3"},   {52, "U8_4"},   {53, "UIconh"},  {54, "UIconl"}, {55, "UIcon8"},
                        {56, "UIconH"}, {57, "UIconL"}, {68, "URange"}, {71, "2022_SW"}, {72, "ZRange"}};

// Builds the name in buffer, which must hold at least kFallback bytes since that size is passed on
// unseen. Known rules are written there too, so every call replaces the text of the one before.
const char *RuleName(char *buffer, const char *prefix, uint32_t rule, bool output) {
    // Only the low 16 bits select the rule; higher bits are dropped from the lookup and from the
    // unknown text. For example 0x1000A is looked up as 10 and gives "in_rule_U2h" for input.
    const uint32_t number = rule & 0xFFFF;
    // Rule 71 has a name for input only. As an output rule it skips the search and comes out as
    // "unknown_out_rule(71)".
    const char *name = output && number == 71 ? nullptr : Find(kRules, number);
    if (name == nullptr)
        sprintf_sRFB(buffer, kFallback, "unknown_%s(%d)", prefix, static_cast<int>(number));
    else
        sprintf_sRFB(buffer, kFallback, "%s_%s", prefix, name);
    return buffer;
}

const char *const kLangBy[] = {"lang_unknown",      "lang_via_defCp", "lang_by_langFld",
                               "lang_via_inconsCp", "lang_by_vocab",  "lang_by_commonFld",
                               "lang_by_plugin",    "lang_via_CP",    "lang_by_lateLangFld"};
// In this and the following option tables the index is the numeric setting, and the text starts
// with a letter or dot for it, then its meaning.
const char *const kMiss[] = {".=stop", "s=substitute", "t=try", "c=copy"};
const char *const kFill[] = {".=never", "0=nulls", "s=spaces", "t=and_trunc_spaces"};
const char *const kBroken[] = {".=stop_finally", "m=like_miss", "r=stop_restartable"};
const char *const kCtrlCode[] = {"i=illegal", "t=try"};
const char *const kOwnCh[] = {"i=ignore", "t=try"};
// Setting 0 has no name here; the nullptr keeps "n=not" at 1 and makes Dense return the caller's
// fallback for 0.
const char *const kUseF1[] = {nullptr, "n=not", "o=only", "e=enforce", "t=try", "c=customizable"};
// The order must stay in step with rscpCParseDrop, which returns indexes into this table: '.'
// gives 0, 'r' gives 2 and 's' gives 3.
const char *const kDrop[] = {".=stop", "m=like_miss", "r=remove", "s=space"};
const char *const kTabKind[] = {"normal_tab", "clustered_tab", "screen source table", "program source table"};
const char *const kDBCPStatus[] = {"ask the Unicode preparation tool", "Normal", "Migrate"};
const char *const kCharsizeFactor[] = {"factor_unknown", "factor_other", "1_to_1", "2_to_2", "1_to_2", "2_to_1"};
const char *const kContainer[] = {
    "textlike",           "D(direct)", "E(direct key)", "I(indirect)", "J(indirect key)", "K(ind.short CD key)",
    "L(ind.long CD key)", "structref", "R(replace)",    "binary"};
const char *const kCctlErr[] = {"migration control row is fine",
                                "migration control row is not available",
                                "LangFldPos has illegal value",
                                "LangFldPos has illegal value; table category ignored",
                                "LangFldPos missing; table category ignored",
                                "TabCat has illegal value",
                                "Guess has illegal value"};
// The table ids of the read counters; 17 to 27 and 29 to 31 are the tables
// of the Unicode migration tool (17 and 18 the same one).
const char *const kTables[32] = {"TCP00",
                                 "TCP00A",
                                 "TCP01",
                                 "TCP09",
                                 "TCP0C",
                                 "TCP0D",
                                 "TCPDB",
                                 "TCP0F",
                                 "TCP0F",
                                 "TCP0F",
                                 "TCP0I",
                                 "TCPSBUILD",
                                 "TCPSEG",
                                 "TCPSPTL",
                                 "TCPSPTS",
                                 "TCPSRULE",
                                 "CPS_RPT",
                                 "migration table 1",
                                 "migration table 1",
                                 "migration table 2",
                                 "migration table 3",
                                 "migration table 4",
                                 "migration table 5",
                                 "migration table 6",
                                 "migration table 7",
                                 "migration table 8",
                                 "migration table 9",
                                 "migration table 10",
                                 "ZEXDES",
                                 "migration table 11",
                                 "migration table 12",
                                 "migration table 13"};

} // namespace

// Known methods return a string constant. An unknown one returns this function's static buffer,
// which the next unknown method overwrites, so a caller that keeps the text must copy it. Nothing
// is to be freed.
const char *rscpnm__name_method(uint32_t method) {
    static char buffer[kFallback];
    const char *name = Dense(kMethods, method, nullptr);
    return name != nullptr ? name : Formatted(buffer, sizeof buffer, "unknown(%d)", method);
}

// Uses Find where rscpnm__name_method uses Dense, since the majors are sparse. The buffer is
// separate from that of the method names, so one message can show an unknown method and an unknown
// major together.
const char *rscpnn__name_nlsmajor(uint32_t major) {
    static char buffer[kFallback];
    const char *name = Find(kMajors, major);
    return name != nullptr ? name : Formatted(buffer, sizeof buffer, "unknown(%d)", major);
}

const char *rscpnir__name_inrule(uint32_t rule) {
    static char buffer[kFallback];
    return RuleName(buffer, "in_rule", rule, false);
}

// Has its own buffer apart from rscpnir__name_inrule, so an input and an output rule can be named
// in the same message. Two output rules cannot, because the second call overwrites the first text.
const char *rscpnor__name_outrule(uint32_t rule) {
    static char buffer[kFallback];
    return RuleName(buffer, "out_rule", rule, true);
}

const char *rscpnlb__name_lang_by(uint32_t value) {
    static char buffer[kFallback];
    const char *name = Dense(kLangBy, value, nullptr);
    return name != nullptr ? name : Formatted(buffer, sizeof buffer, "unknown_lang_by(%d)", value);
}

// This and the similar one-line functions below return only string constants, so results stay
// valid and need no copy. The price is that the fallback text doesn't show the unknown number.
const char *rscpnmi__name_miss(uint32_t value) { return Dense(kMiss, value, "?illigal_rscpmiss"); }
const char *rscpnf__name_fill(uint32_t value) { return Dense(kFill, value, "?illigal_rscpfill"); }
const char *rscpnb__name_broken(uint32_t value) { return Dense(kBroken, value, "?illigal_rscpbroken"); }
const char *rscpncc__name_CtrlCodeCv(uint32_t value) { return Dense(kCtrlCode, value, "?illegal_rscpCtrlCodeCv"); }
const char *rscpnoc__name_QOROwnChCv(uint32_t value) { return Dense(kOwnCh, value, "?illegal_rscpQOROwnChCv"); }
const char *rscpnf1__name_useF1(uint32_t value) { return Dense(kUseF1, value, "?illegal_useF1"); }
const char *rscpnd__name_drop(uint32_t value) { return Dense(kDrop, value, "?illegal_drop"); }
const char *rscpntk__name_tab_kind(uint32_t value) { return Dense(kTabKind, value, "?tab_kind"); }
const char *rscpnDBCPS__name_DBCPStatus(uint32_t value) { return Dense(kDBCPStatus, value, "?DBCPStatus_t"); }
const char *rscpncsf__name_charsize_factor(uint32_t value) {
    return Dense(kCharsizeFactor, value, "?charsize_factor_t");
}
const char *rscpnck__name_container_kind(uint32_t value) { return Dense(kContainer, value, "?container_kind"); }

const char *rscpnccec__name_cctlErrCode(uint32_t value) {
    // Larger than kFallback because "unknown_cctlErrCode(-2147483648)" takes 32 characters and a
    // terminator.
    static char buffer[40];
    const char *name = Dense(kCctlErr, value, nullptr);
    return name != nullptr ? name : Formatted(buffer, sizeof buffer, "unknown_cctlErrCode(%d)", value);
}

// The name doesn't identify the id: 7, 8 and 9 all give "TCP0F". Ids from 32 up give the fixed
// fallback.
const char *rscpnt__name_table(uint32_t value) { return Dense(kTables, value, "unknown table"); }

// Turns an option letter into the number that rscpnd__name_drop names. Both cases of r and s are
// accepted.
uint32_t rscpCParseDrop(char c) {
    switch (c) {
    case '.':
        return 0;
    case 'r':
    case 'R':
        return 2;
    case 's':
    case 'S':
        return 3;
    default:
        // Besides 'm', each character not listed above, a blank or '\0' included, ends here as 1,
        // "m=like_miss". Bad input is therefore not reported to the caller.
        return 1;
    }
}

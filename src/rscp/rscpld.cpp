// rscpld.cpp - the readers of the catalogue and the small tables, and the
// stores that write their rows into the cache area.
#include "rscp/rscpld.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ending/ending.h"
#include "base/ux/uxfile.h"
#include "rscp/rscpccc.h"
#include "rscp/rscperr.h"
#include "rscp/rscpf5.h"
#include "rscp/rscphook.h"
#include "rscp/rscplcp.h"
#include "rscp/rscpso.h"
#include "rscp/rscptrace.h"
#include "text/rfbfmt.h"

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpld.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr int kCatalogueColumns = 24;
constexpr std::size_t kParamText = 64;
constexpr int kTcp01Comment = 5;
constexpr int kTcp01CommentLength = 30;
constexpr int kTcp01Code = 35;
constexpr int kTcp01CodeLength = 6;
constexpr long kTcp01LastLimit = 5000;
constexpr char kTcpdbFile[] = "TCPDB.DAT";
// TCPDB.DAT is read in pieces of at most this many characters; each piece
// counts as a line.
constexpr int kTcpdbPiece = 7;
// The largest TCPDB.DAT read.  The table holds 50 database code pages, a
// file of them with its header line and "\r\n" line ends about 300 bytes;
// 64 KiB leaves room for thousands of lines more (the table's "too many
// entries" error among them).  A larger file is no code-page database: read
// in its pieces it would hold the start-up and write a format error for
// every seven bytes.
constexpr long long kTcpdbFileLimit = 64 * 1024;

// Offsets in an expanded catalogue row.
constexpr int kCharsetClass = 7;
constexpr int kUnitClass = 9;
constexpr int kMajor = 81;
constexpr int kMinor = 83;
constexpr int kSourceIndicator = 85;
constexpr int kFlagX = 102;
constexpr int kCombining = 107;
constexpr int kSegment = 108;

// Offsets in a TCP0I row.
constexpr int kTcp0iActive = 20;
constexpr int kTcp0iValue = 35;
constexpr int kTcp0iSource = kTcp0iValue + RSCP_TCP0I_VALUE;

int h_tcp00a_http_rows = 0;
int h_tcp00a_java_rows = 0;
int h_tcp0d_rows = 0;

rscpCCC_t &Area() { return *rscpmp; }

bool Is(const char *field, const char *text) { return std::memcmp(field, text, std::strlen(text)) == 0; }

// n decimal digits; a character that is not a digit counts 0.
long Decimal(const char *p, int n) {
    long value = 0;
    for (int i = 0; i < n; ++i)
        value = value * 10 + (p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : 0);
    return value;
}

int TwoDigits(const char *p) { return static_cast<int>(Decimal(p, 2)); }

void LogMajorCorrection(const char *codePage, int major) {
    char text[kParamText];
    const int n = snprintf_sRFB(text, sizeof text, "code page %*.*s&set major to %d&", 4, 4, codePage, major);
    rscpISyslogText('i', "E16", text, n);
}

// The blank and the unit size from the character set and code unit
// classes, then the family number's own blank.
void StoreClasses(rscpCPInfo &r, const char *row, int columns) {
    const char *charset = row + kCharsetClass;
    const char *unit = row + kUnitClass;
    if (Is(charset, "05") || Is(charset, "04") || Is(charset, "01")) {
        r.family = Is(charset, "01") ? 1 : 4;
        r.blank[0] = Is(charset, "01") ? 0x40 : ' ';
        r.blankLength = 1;
        r.unitBits = Is(charset, "05") ? 7 : 8;
    } else {
        r.family = 0;
        r.unitBits = Is(unit, "02") || Is(unit, "06") ? 16 : (Is(unit, "05") ? 32 : 8);
    }
    if (columns <= 10)
        return;
    int major = TwoDigits(row + kMajor);
    if (major == 0 && Is(row, "4000")) {
        major = 19;
        LogMajorCorrection(row, major);
    } else if (major == 34 && Is(row, "620")) {
        major = 39;
        LogMajorCorrection(row, major);
    }
    r.nlsMajor = static_cast<uint16_t>(major);
    static const struct {
        int major;
        unsigned char blank[4];
        uint32_t length;
    } kBlanks[] = {
        {10, {0, ' '}, 2}, {13, {0, ' '}, 2},       {19, {0, ' '}, 2},       {14, {' ', 0}, 2},
        {16, {' ', 0}, 2}, {11, {0, 0, 0, ' '}, 4}, {15, {' ', 0, 0, 0}, 4}, {12, {' '}, 1},
    };
    for (const auto &b : kBlanks)
        if (b.major == major) {
            std::memcpy(r.blank, b.blank, sizeof r.blank);
            r.blankLength = b.length;
        }
}

// Counts a row used from TCPDB and warns about blended code pages.
rscpReturnCode_t UseDatabaseCodePage(const char *codePage) {
    rscpICountTableRead(RSCP_KIND_TCPDB);
    rscpReturnCode_t rc = rscpsDB__store_TCPDB(codePage);
    if (codePage[0] == '6') {
        const bool ambiguous = Is(codePage, "6100") || Is(codePage, "6200") || Is(codePage, "6500");
        rscpIReport(kIdent, RSCPECALL, kAllMask, 0, __LINE__,
                    ambiguous ? "Still using ambiguous blended code page?"
                              : "Still using unambiguous blended code page?",
                    "CP6", "TCPDB&");
    }
    return rc;
}

// Every complete group of four characters is a code page.
void ReadTcpdbFromProfile(const char *value) {
    for (std::size_t n = std::strlen(value); n >= 4; n -= 4, value += 4)
        UseDatabaseCodePage(value);
}

// The file is read before the program's signal handlers are in place:
// anything but a regular file under its name is refused instead of waited
// on, a file larger than any database is refused unread, and a long file is
// given up on when the program is ending.
void ReadTcpdbFile() {
    FILE *file = QorOpenRegularStream(kTcpdbFile);
    if (file == nullptr) {
        if (h_rscp_some_stderr)
            std::fprintf(stderr, "%s: %s\n", kTcpdbFile, QorRegularFileErrorText(errno));
        return;
    }
    struct stat64 st;
    if (fstat64(fileno(file), &st) == 0 && st.st_size > kTcpdbFileLimit) {
        std::fprintf(stderr, "%s: %lld bytes, larger than a code-page database can be; not read\n", kTcpdbFile,
                     static_cast<long long>(st.st_size));
        std::fclose(file);
        return;
    }
    char piece[kTcpdbPiece + 1];
    for (int line = 1; QorEndingSignal() == 0 && std::fgets(piece, sizeof piece, file) != nullptr; ++line) {
        // fgets stops at a NUL byte no earlier than the line end; the
        // length counts up to the first NUL, inside the piece.
        std::size_t n = strnlen(piece, sizeof piece);
        if (n > 0 && piece[n - 1] == '\n')
            piece[--n] = '\0';
        if (n > 0 && piece[n - 1] == '\r')
            piece[--n] = '\0';
        if (line == 1 && Is(piece, "TCPDB"))
            continue;
        if (n != 4) {
            std::fprintf(stderr, "%s line %d: format error: \"%.20s\".\n", kTcpdbFile, line, piece);
            continue;
        }
        UseDatabaseCodePage(piece);
    }
    std::fclose(file);
}

// Copies a language list into the T7 region; false when it does not fit.
bool StoreLanguageList(rscpLangList_t &list, const char *value) {
    int length = RSCP_TCP0I_VALUE;
    while (length > 0 && value[length - 1] == ' ')
        --length;
    list.length = static_cast<uint16_t>(length);
    rscpCCC_t &area = Area();
    const uint32_t size = static_cast<uint32_t>(length);
    const uint32_t start = area.first_t7 >= size ? (area.first_t7 - size) & ~3u : 0;
    if (area.first_t7 < size || start < area.end_t2) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "cache07&%ld&?&", static_cast<long>(area.end_t7 - area.end_t2));
        rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 0, __LINE__, "QORPARAM(rsts/ccc/cache07) small", "F1A", p3);
        return false;
    }
    area.first_t7 = start;
    std::memcpy(rscpAreaAt(rscpmp, area.first_t7), value, static_cast<std::size_t>(length));
    list.state = 2;
    list.position = area.first_t7;
    return true;
}

// The settings of the TCP0I table that take one letter.
struct LetterSetting {
    const char *key;
    uint32_t rscpCCC_t::*field;
    const char *letters; // the letter of value 0, 1, ...
    const char *error;
    const char *allowed;
};

const LetterSetting kLetterSettings[] = {
    {"utf8gui", &rscpCCC_t::utf8gui, "YUNEA", "TCP0I(utf8gui) not valid", "y,u,n,e,a"},
    {"rtlinltr", &rscpCCC_t::rtlinltr, "DE", "TCP0I(rtlinltr) not valid", "d,e"},
    {"bidi_ctrl_filter", &rscpCCC_t::bidi_ctrl_filter, "DE", "TCP0I(bidi_ctrl_filter) not valid", "d,e"},
    {"print_indic_digits", &rscpCCC_t::print_indic_digits, "DE", "TCP0I(print_indic_digits) not valid", "d,e"},
    {"normalize_input", &rscpCCC_t::normalize_input, "DE", "TCP0I(normalize_input) not valid", "d,e"},
};

int ValueLength(const char *value) {
    int n = RSCP_TCP0I_VALUE;
    while (n > 0 && value[n - 1] == ' ')
        --n;
    return n;
}

rscpReturnCode_t StoreLetterSetting(const LetterSetting &s, const char *value) {
    const char letter = static_cast<char>(value[0] >= 'a' && value[0] <= 'z' ? value[0] - 'a' + 'A' : value[0]);
    if (const char *found = letter != '\0' ? std::strchr(s.letters, letter) : nullptr) {
        Area().*s.field = static_cast<uint32_t>(found - s.letters);
        return 0;
    }
    char p3[kParamText];
    const int shown = ValueLength(value) < 20 ? ValueLength(value) : 20;
    sprintf_sRFB(p3, sizeof p3, "TCP0I&%s&'%*.*s'&not&%s&&", s.key, shown, shown, value, s.allowed);
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, s.error, "CP9", p3);
}

// Stores internal character n with its code point (three bytes, most
// significant first; none: no code point).  A number beyond the numbered
// ones with "_last_" in its comment (last) only raises the highest number
// seen.
void StoreNumber(long n, bool last, const unsigned char *code) {
    rscpCCC_t &area = Area();
    if (n > area.tcp01_mappings) {
        if (n > kTcp01LastLimit && last) {
            if (n > static_cast<long>(area.max_intern_code))
                area.max_intern_code = static_cast<uint32_t>(n);
            return;
        }
        area.tcp01_mappings = static_cast<uint16_t>(n);
    }
    if (code != nullptr) {
        const uint32_t at = area.tcp01_map_pos + 3u * static_cast<uint32_t>(n);
        // The map lies below the T2 region; an area too small for it is
        // reported when the T1 region is placed behind the map.
        if (at + 3 <= area.end_t2)
            std::memcpy(rscpAreaAt(rscpmp, at), code, 3);
    }
    if (n > static_cast<long>(area.max_intern_code))
        area.max_intern_code = static_cast<uint32_t>(n);
}

} // namespace

// --- readers ---------------------------------------------------------------

rscpReturnCode_t rscpli__load_init(uint32_t /*errorMask*/) {
    if (rscpICallTraceOn()) {
        char context[64];
        rscpHook_rstrwcf__("rscpli__load_init", -1, 0, 0, context);
        rscpHook_rstrwrf__(0, 0, 0, context);
    }
    return 0;
}

rscpReturnCode_t rscplf__load_finish(uint32_t /*errorMask*/) { return 0; }
rscpReturnCode_t rscplp__load_possible() { return 0; }

rscpReturnCode_t rscpr00__read_TCP00(uint32_t /*errorMask*/) {
    char expanded[F5_TCP00_EXPANDED];
    for (const char *raw = F5_TCP00contents; *raw != ' '; raw += F5_TCP00_ROW) {
        if (rscpReturnCode_t rc = rscpcst1__check_space_for_a_T1(); rc != 0)
            return rc;
        rscpICountTableRead(RSCP_KIND_TCP00);
        rscpf5d00__decompress_tcp00(expanded, raw);
        char &source = expanded[kSourceIndicator];
        if (source == ' ' || source == '3' || source == '4')
            source = '2';
        rscps00__store_TCP00(expanded, kCatalogueColumns, RSCP_ORIGIN_F5);
    }
    if (Area().noof_char_codes > 0)
        return 0;
    char p4[kParamText];
    sprintf_sRFB(p4, sizeof p4, "%04ld/%02ld/%02ld&", 2014L, 9L, 30L);
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "F5 TCP00: cannot find any char code", "CPB", p4);
}

rscpReturnCode_t rscpr00A__read_TCP00A(uint32_t /*errorMask*/) {
    h_tcp00a_http_rows = 0;
    h_tcp00a_java_rows = 0;
    return 0;
}

rscpReturnCode_t rscpr01__read_TCP01(uint32_t /*errorMask*/) {
    char row[F5_TCP01_EXPANDED];
    std::memset(row, ' ', sizeof row);
    char number[16];
    sprintf_sRFB(number, sizeof number, "%0*lu", 5, static_cast<unsigned long>(F5_TCP01_qorcode_max));
    std::memcpy(row, number, 5);
    static const char kComment[] = "from TCP01_last_qorcode_max";
    std::memcpy(row + kTcp01Comment, kComment, sizeof kComment - 1);
    rscps01__store_TCP01(row);
    // The built-in rows go straight into the map: expanding each to text
    // and reading the text back would cost a tenth of the program's start.
    for (const unsigned char *r = F5_TCP01contents; (r[0] | r[1]) != 0; r += F5_TCP01_ROW) {
        rscpICountTableRead(RSCP_KIND_TCP01);
        StoreNumber(r[0] << 8 | r[1], false, r + 2);
    }
    return 0;
}

rscpReturnCode_t rscpr0D__read_TCP0D(uint32_t /*errorMask*/) {
    rscpv0D__start_store_TCP0D();
    const char *language = rscpHook_qorgparam("zcsa/system_language");
    rscpICountTableRead(RSCP_KIND_TCP0D);
    rscps0D__store_TCP0D("   ", language != nullptr && language[0] != '\0' ? language[0] : ' ');
    return rscpz0D__fini_store_TCP0D();
}

rscpReturnCode_t rscprDB__read_TCPDB(uint32_t /*errorMask*/) {
    rscpvDB__start_store_TCPDB();
    if (const char *value = rscpHook_qorgparam("rscp/operride/TCPDB"))
        ReadTcpdbFromProfile(value);
    else
        ReadTcpdbFile();
    return rscpzDB__fini_store_TCPDB(0);
}

rscpReturnCode_t rscpr0I__read_TCP0I(uint32_t /*errorMask*/) {
    rscpv0I__start_store_TCP0I();
    if (const char *legacy = std::getenv("TEV_LEGACY_QOR_CP")) {
        char row[RSCP_TCP0I_ROW];
        std::memset(row, ' ', sizeof row);
        std::memcpy(row, "legacy_cp", 9);
        row[kTcp0iActive] = 'X';
        const std::size_t n = strnlen(legacy, RSCP_TCP0I_VALUE);
        std::memcpy(row + kTcp0iValue, legacy, n);
        std::memcpy(row + kTcp0iSource, "getenvU", 7);
        rscpICountTableRead(RSCP_KIND_TCP0I);
        rscps0I__store_TCP0I(row);
    } else if (h_rscp_some_stderr) {
        std::fputs("read_TCP0I was called and returned OK without doing anything.\n", stderr);
    }
    rscpz0I__fini_store_TCP0I();
    return 0;
}

rscpReturnCode_t rscprZEXDES__read_ZEXDES(uint32_t /*errorMask*/) {
    rscpvZEXDES__start_store_ZEXDES();
    rscpzZEXDES__fini_store_ZEXDES();
    return 0;
}

rscpReturnCode_t rscpcTR__consolidate_TCP0I_ZEXDES(uint32_t /*errorMask*/) {
    Area().legacy_callers = {};
    return 0;
}

// --- stores ------------------------------------------------------------------

rscpReturnCode_t rscps00__store_TCP00(const char *row, int columns, int origin) {
    rscpCCC_t &area = Area();
    rscpCPInfo &r = rscpLookupRecords(rscpmp)[area.noof_char_codes++];
    r = rscpCPInfo{};
    std::memcpy(r.codePage, row, sizeof r.codePage);
    r.languageDependent = Is(row, "4000") || Is(row, "6100") || Is(row, "6200") || Is(row, "6500");
    StoreClasses(r, row, columns);
    if (columns > 11)
        r.nlsMinor = static_cast<uint16_t>(TwoDigits(row + kMinor));
    if (columns > 22) {
        const char digit = row[kCombining];
        r.combining = static_cast<uint8_t>(digit >= '0' && digit <= '9' ? digit - '0' : 0);
    } else {
        r.combining = Is(row + kCharsetClass, "06") || Is(row, "86") || Is(row, "086") || Is(row, "4110");
    }
    r.origin = static_cast<uint8_t>(origin);
    r.source = row[kSourceIndicator];
    if (columns > 17 && row[kFlagX] == 'X')
        r.designations |= 1u << 10;
    std::memset(r.segment, ' ', sizeof r.segment);
    if (columns > 23)
        std::memcpy(r.segment, row + kSegment, sizeof r.segment);
    if (Is(row, "1160") || Is(row, "8341"))
        r.designations |= 1u << 11;
    if (Is(row, "1101"))
        r.designations |= 1u << 12;
    return 0;
}

rscpReturnCode_t rscps01__store_TCP01(const char *row) {
    const long n = Decimal(row, 5);
    const bool last =
        std::string_view(row + kTcp01Comment, kTcp01CommentLength).find("_last_") != std::string_view::npos;
    unsigned char code[3];
    const bool hasCode = row[kTcp01Code + kTcp01CodeLength - 1] != ' ';
    if (hasCode)
        for (int i = 0; i < 3; ++i)
            code[i] = static_cast<unsigned char>(rscph2i__hex_to_int(row + kTcp01Code + 2 * i));
    StoreNumber(n, last, hasCode ? code : nullptr);
    return 0;
}

void rscpv0D__start_store_TCP0D() { h_tcp0d_rows = 0; }

rscpReturnCode_t rscps0D__store_TCP0D(const char country[3], char language) {
    ++h_tcp0d_rows;
    std::memcpy(Area().def_country, country, 3);
    Area().def_language = language;
    return 0;
}

rscpReturnCode_t rscpz0D__fini_store_TCP0D() {
    if (h_tcp0d_rows > 1) {
        char p4[kParamText];
        sprintf_sRFB(p4, sizeof p4, "%ld&", static_cast<long>(h_tcp0d_rows));
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "TCP0D: multiple default countries", "CP2",
                           "TCP0D&", p4);
    }
    if (std::memcmp(Area().def_country, "3CN", 3) == 0) {
        rscpIReport(kIdent, RSCPECALL, kAllMask, 0, __LINE__, "TCP0D: country 3CN replaced by CN", "CP6", "TCP0D&");
        std::memcpy(Area().def_country, "CN ", 3);
    }
    return 0;
}

void rscpvDB__start_store_TCPDB() {
    Area().TCPDB_count = 0;
    Area().db_cp_count = 0;
}

rscpReturnCode_t rscpsDB__store_TCPDB(const char codePage[4]) {
    rscpCCC_t &area = Area();
    if (area.TCPDB_count < UINT16_MAX)
        ++area.TCPDB_count;
    if (area.db_cp_count < RSCP_DB_CODE_PAGES)
        std::memcpy(area.db_cp[area.db_cp_count++], codePage, 4);
    return 0;
}

rscpReturnCode_t rscpzDB__fini_store_TCPDB(int complain) {
    rscpCCC_t &area = Area();
    if (area.TCPDB_count == 0) {
        area.db_cp_count = 1;
        GetProcessCodePage(area.db_cp[0]);
        if (!complain)
            return 0;
        std::fputs("Database table TCPDB is empty: guessing the code page of the database.\n", stderr);
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "TCPDB: cannot find any codepage usage", "CP2");
    }
    if (area.TCPDB_count > RSCP_DB_CODE_PAGES) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "%ld: too many entries in TCPDB", static_cast<long>(area.TCPDB_count));
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "TCPDB too many entries", "CP6", p3);
    }
    return 0;
}

void rscpv0I__start_store_TCP0I() {
    rscpCCC_t &area = Area();
    area.system_langs = {};
    area.logon_langs = {};
    area.utf8gui = area.rtlinltr = area.print_indic_digits = area.bidi_ctrl_filter = area.normalize_input = 0;
    area.cfont_cache_version = 0;
}

rscpReturnCode_t rscps0I__store_TCP0I(const char *row) {
    if (row[kTcp0iActive] != 'X')
        return 0;
    const std::string_view key(row, RSCP_TCP0I_KEY);
    const auto keyIs = [&](const char *name) {
        const std::size_t n = std::strlen(name);
        return key.substr(0, n) == name && key.find_first_not_of(' ', n) == std::string_view::npos;
    };
    const char *value = row + kTcp0iValue;
    rscpCCC_t &area = Area();
    if (keyIs("processed_languages"))
        return StoreLanguageList(area.system_langs, value) ? 0 : RSCPETOOLONG;
    if (keyIs("logon_languages"))
        return StoreLanguageList(area.logon_langs, value) ? 0 : RSCPETOOLONG;
    for (const LetterSetting &s : kLetterSettings)
        if (keyIs(s.key))
            return StoreLetterSetting(s, value);
    if (keyIs("cfont_cache_version")) {
        const long v =
            std::strtol(std::string(value, static_cast<std::size_t>(ValueLength(value))).c_str(), nullptr, 10);
        area.cfont_cache_version = static_cast<uint32_t>(v);
        if (v < 0)
            return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "TCP0I(cfont_cache_version) not valid",
                               "CP9");
        return 0;
    }
    if (keyIs("legacy_cp")) {
        std::memcpy(area.legacy_code_page, value, 4);
        return 0;
    }
    if (key.substr(0, 11) == "zexMDMPinc_" && h_rscp_legacyZEX)
        rscpITracef(2, "%s. ignore ZEX entry `%.*s' in non-Unicode system.", "TCP0I legacy caller", RSCP_TCP0I_KEY,
                    row);
    return 0;
}

void rscpz0I__fini_store_TCP0I() {}
void rscpvZEXDES__start_store_ZEXDES() {}
void rscpsZEXDES__store_ZEXDES() {}
void rscpzZEXDES__fini_store_ZEXDES() {}

int rscph2i__hex_to_int(const char digits[2]) {
    const auto value = [](char c) {
        if (c >= '1' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return 0;
    };
    return 16 * value(digits[0]) + value(digits[1]);
}

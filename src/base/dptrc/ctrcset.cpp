// Trace settings: time-stamp spacing, indentation, handle parameters, the
// file-size hook, output patterns, tags, and small formatting helpers.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/dptrc/dptrc_internal.h"
#include "base/dptrc/dptrcset.h"
#include "text/rcase.h"
#include "text/rfbtok.h"

// Holds the setters and getters for the state that the trace line writers consult: indentation,
// level, hooks, file-size limit, patterns and tag. Most setters that change shared state hold the
// trace lock while they do so, so a writer sees either the old or the new value. The pattern table
// is kept without gaps, because readers stop at its first empty entry. The rest are self-contained
// helpers that match a pattern against a line, parse a logging option, group the digits of a
// number or map characters.
unsigned char dpTrcHidingActive = 1;
unsigned char dpTrcPrintThreadId = 1;

namespace {

// Brackets a setter with DpLock/DpUnlock (the convention) and the trace
// lock (so that no line is written from half-changed settings).
class SettingBracket {
  public:
    // The member m_lock is constructed before this body runs, so the trace lock is taken first and
    // DpLock second. On the way out DpUnlock comes first and the trace lock is released last. Code
    // that needs both locks must keep this order.
    SettingBracket() { DpLock(); }
    ~SettingBracket() { DpUnlock(); }

  private:
    CtrcLock m_lock;
};

void SetIndent(CTRC_COMP *comp, int indent) { comp->indent = indent < 0 ? 0 : indent; }

// A plain line of level 1 on the handle (the messages of the setters).
void Level1Line(CTRC_HDL hdl, const char *text) {
    if (ct_level >= 1) {
        EntLev = 1;
        DpTrc(hdl, "%s", text);
        // EntLev goes back to the fixed value 2, not to what it was before, so a caller that needs
        // another entry level has to set it again.
        EntLev = 2;
    }
}

void ErrorLine(CTRC_HDL hdl, const char *text) {
    if (ct_level >= 1) {
        // Fills savloc, from which the error writers take the location suffix, so it has to come
        // before the error call. It takes the trace lock again while the caller may already hold
        // it, which works because that mutex is recursive.
        CTrcSaveLocation(__FILE__, __LINE__);
        DpTrcErr(hdl, "%s", text);
    }
}

bool MatchHere(const char *p, const char *s, bool upper) {
    for (;; ++p, ++s) {
        switch (*p) {
        case '\0':
            return true; // the pattern need not reach the end of the line
        case '*':
            // Tries the rest of the pattern at each remaining position, the end of the line
            // included. For "a*c" on "abbc", "c" is tried at "bbc", then at "bc", then at "c",
            // where it matches. A star that ends the pattern matches at once.
            for (const char *rest = s;; ++rest) {
                if (MatchHere(p + 1, rest, upper)) {
                    return true;
                }
                if (*rest == '\0') {
                    return false;
                }
            }
        case '?':
            if (*s == '\0') {
                return false;
            }
            break;
        // The character after a backslash is compared literally, so "\*" stands for a star in the
        // line. A pattern that ends in a single backslash never matches.
        case '\\':
            ++p;
            if (*p == '\0') {
                return false;
            }
            [[fallthrough]];
        default: {
            int a = static_cast<unsigned char>(*p), b = static_cast<unsigned char>(*s);
            if (upper) {
                a = std::toupper(a);
                b = std::toupper(b);
            }
            // The test for b == 0 ends the match at the end of the line, so s is never advanced
            // past the terminator.
            if (b == 0 || a != b) {
                return false;
            }
        }
        }
    }
}

} // namespace

int CTrcSetMaxLinesBetweenTimestamps(int n) {
    max_lines_between_timestamps = n;
    return 0;
}

int CTrcResetMaxLinesBetweenTimestamps() {
    max_lines_between_timestamps = CTRC_DEFAULT_LINES_BETWEEN_STAMPS;
    return 0;
}

int CTrcSetHdlIndent(CTRC_HDL hdl, int n) {
    SettingBracket bracket;
    if (CtrcIsComp(hdl)) {
        SetIndent(static_cast<CTRC_COMP *>(hdl), n);
    }
    return 0;
}

int CTrcChangeHdlIndent(CTRC_HDL hdl, int delta) {
    SettingBracket bracket;
    if (CtrcIsComp(hdl)) {
        auto *comp = static_cast<CTRC_COMP *>(hdl);
        // A negative delta is allowed; SetIndent stops at 0, so going from 2 by -5 gives 0, and a
        // later +5 gives 5 rather than 2.
        SetIndent(comp, comp->indent + delta);
    }
    return 0;
}

int CTrcSetGlobalIndent(int n) {
    SettingBracket bracket;
    // Entry 0 of ctrcadm is left alone, and entries from next_free_comp on are not in use yet, so
    // they do not take over this value.
    for (int i = 1; i < next_free_comp; ++i) {
        SetIndent(&ctrcadm[i], n);
    }
    return 0;
}

int CTrcChangeGlobalIndent(int delta) {
    SettingBracket bracket;
    for (int i = 1; i < next_free_comp; ++i) {
        SetIndent(&ctrcadm[i], ctrcadm[i].indent + delta);
    }
    return 0;
}

void CTrcSetFpTf(CTRC_HDL hdl) {
    SettingBracket bracket;
    tf = hdl;
}

// Accepts a component handle or the open trace file itself; anything else gives -1. The meaning of
// value depends on id: for the hook it is the function pointer itself, for the level it points to
// an int.
int CTrcSetParam(CTRC_HDL hdl, int id, void *value) {
    CtrcLock lock;
    bool comp = CtrcIsComp(hdl);
    if (!comp && (hdl == nullptr || hdl != ctrc_fp)) {
        return -1;
    }
    switch (id) {
    case CTP_FILEPOINTER:
        Level1Line(ctrc_fp, "CTrcSetParam: cannot set the filepointer.\n");
        return -1;
    case CTP_HOOKFUNC:
        if (!comp) {
            ErrorLine(hdl, "CTrcSetParam: Wrong handle\n");
            return -1;
        }
        static_cast<CTRC_COMP *>(hdl)->hook = reinterpret_cast<CTRC_LEVEL_HOOK>(value);
        // The hook is called right after it is installed, and again after a level change below, so
        // its owner learns the current state without asking.
        CTrcCallHook(static_cast<CTRC_COMP *>(hdl));
        return 0;
    case CTP_TRACELEVEL: {
        int level = *static_cast<int *>(value);
        if (ct_level > 0) {
            // The announcement is written before the level changes, so the old level decides
            // whether it appears. Switching from 0 to 2 is therefore silent, while switching from
            // 2 to 0 is still recorded.
            EntLev = 1;
            DpTrc(hdl, "*\n");
            DpTrc(hdl, "* SWITCH TRC-LEVEL to %d\n", level);
            DpTrc(hdl, "*\n");
            EntLev = 2;
        }
        if (comp) {
            static_cast<CTRC_COMP *>(hdl)->level = level;
            CTrcCallHook(static_cast<CTRC_COMP *>(hdl));
        } else {
            ct_level = level;
            // Without a component the global level is meant, and the null argument tells
            // CTrcCallHook that no single component changed.
            CTrcCallHook(nullptr);
        }
        return 0;
    }
    default:
        return -1;
    }
}

int CTrcGetParam(CTRC_HDL hdl, int id, void *value) {
    CtrcLock lock;
    CtrcTarget t = CtrcResolve(hdl);
    switch (id) {
    case CTP_FILEPOINTER: {
        if (ctrc_fp == nullptr) {
            return -1;
        }
        // A thread's own output block wins over the shared one, and a block without a file falls
        // back to ctrc_fp.
        CTRC_THR_ADM *block = t.thr != nullptr ? t.thr : &ctrc_thr_adm;
        *static_cast<FILE **>(value) = block->fp != nullptr ? block->fp : ctrc_fp;
        return 0;
    }
    case CTP_HOOKFUNC:
        if (t.comp == nullptr) {
            ErrorLine(hdl, "CTrcGetParam: Wrong handle for CTP_HOOKFUNC\n");
            return -1;
        }
        *static_cast<CTRC_LEVEL_HOOK *>(value) = t.comp->hook;
        return 0;
    case CTP_TRACELEVEL:
        if (ctrc_fp == nullptr) {
            return -1;
        }
        *static_cast<int *>(value) = t.comp != nullptr ? CtrcEffectiveLevel(t.comp) : ct_level;
        return 0;
    default:
        return -1;
    }
}

int DpTrcSetFileSizeHook(long limit, CTRC_FILE_SIZE_HOOK hook) {
    SettingBracket bracket;
    // A limit of 0 turns the check off just as -1 does, since the check runs only for limits of 1
    // and more.
    ctrc_max_file_size = limit < 0 ? 0 : limit;
    ctrc_file_size_hook = hook;
    return 0;
}

long DpTrcGetFileSize() { return ctrc_max_file_size; }

int DpTrcRmFileSizeHook() {
    SettingBracket bracket;
    ctrc_file_size_hook = nullptr;
    ctrc_max_file_size = -1;
    return 0;
}

void CTrcSetFileSwitchForbidden() {
    CtrcLock lock;
    // This is a counter and not a flag, so nested sections work: after two calls here the
    // file-size check stays off until two matching calls to CTrcSetFileSwitchAllowed, or one
    // reset.
    ++dpTrcFileNotSwitchable;
}

void CTrcSetFileSwitchAllowed() {
    CtrcLock lock;
    if (dpTrcFileNotSwitchable > 0) {
        --dpTrcFileNotSwitchable;
    }
}

void CTrcSetFileSwitchReset() {
    CtrcLock lock;
    dpTrcFileNotSwitchable = 0;
}

int DpTrcAddPattern(const char *text, CTRC_PATTERN_HOOK hook) {
    SettingBracket bracket;
    for (CtrcPattern &p : ctrc_pattern) {
        if (p.text == nullptr) {
            // The table owns this copy, and the remove functions free it. Equal texts are not
            // merged, so a pattern added twice is reported twice for a line. A full table gives
            // -1.
            p.text = strdup(text);
            if (p.text == nullptr) {
                return -1;
            }
            p.hook = hook;
            return 0;
        }
    }
    return -1;
}

int DpTrcRmPattern(const char *text) {
    SettingBracket bracket;
    int kept = 0;
    for (CtrcPattern &p : ctrc_pattern) {
        if (p.text != nullptr && std::strcmp(p.text, text) == 0) {
            std::free(p.text);
        } else if (p.text != nullptr) {
            // Survivors move down over removed entries, so "a", "b", "a", "c" without "a" becomes
            // "b", "c". The loop below then clears the tail, so that no pointer stays in two slots
            // and gets freed twice.
            ctrc_pattern[kept++] = p;
        }
    }
    for (int i = kept; i < CTRC_MAX_PATTERNS; ++i) {
        ctrc_pattern[i] = CtrcPattern{nullptr, nullptr};
    }
    return 0;
}

int DpTrcRmAllPattern() {
    SettingBracket bracket;
    for (CtrcPattern &p : ctrc_pattern) {
        std::free(p.text);
        p = CtrcPattern{nullptr, nullptr};
    }
    return 0;
}

int DpTrcGetPatterns(char **texts, int capacity) {
    CtrcLock lock;
    int used = 0;
    while (used < CTRC_MAX_PATTERNS && ctrc_pattern[used].text != nullptr) {
        if (used < capacity) {
            // Hands out the table's own pointers, which are valid only until the pattern is
            // removed. The result counts the entries in use even beyond capacity, so a caller can
            // ask with capacity 0 first.
            texts[used] = ctrc_pattern[used].text;
        }
        ++used;
    }
    return used;
}

bool DpTrcPatternMatch(const char *pattern, const char *line, bool upper) {
    std::size_t stars = 0;
    for (const char *p = pattern; *p != '\0'; ++p) {
        stars += *p == '*';
    }
    std::size_t lineLen = std::strlen(line);
    // Quick refusal of lines that are too short. Stars may stand for nothing and are not counted:
    // "a*bc" needs 3 characters, so "ab" is refused without a search. An empty line never matches,
    // not even "*".
    if (lineLen == 0 || lineLen < std::strlen(pattern) - stars) {
        return false;
    }
    if (pattern[0] == '*' || pattern[0] == '?') {
        return MatchHere(pattern, line, upper); // tried at the line's start only
    }
    for (const char *s = line; *s != '\0'; ++s) {
        if (MatchHere(pattern, s, upper)) {
            return true;
        }
    }
    return false;
}

void CTrcSetTag(const char *text) {
    if (text == nullptr) {
        return;
    }
    SettingBracket bracket;
    std::size_t n = std::strlen(text);
    if (n >= CTRC_TAG_SIZE) {
        n = 0; // does not fit: no tag rather than a cut one
    }
    std::memcpy(dpTrcTag, text, n);
    dpTrcTag[n] = '\0';
    dpTrcTagLen = static_cast<int>(n);
}

void CTrcClearTag() {
    SettingBracket bracket;
    dpTrcTag[0] = '\0';
    dpTrcTagLen = 0;
}

unsigned char *CTrcSetHiding(int flag) {
    dpTrcHidingActive = static_cast<unsigned char>(flag & 0xFF);
    // The caller gets the address of the live flag, so a write through the pointer takes effect
    // without another call here.
    return &dpTrcHidingActive;
}

unsigned char CTrcGetHiding() { return dpTrcHidingActive; }

void CTrcSetPrintThreadId(int flag) { dpTrcPrintThreadId = static_cast<unsigned char>(flag); }

int CTrcSignal() { return 0; }

void CTrcProcExit() {}

int CTrcGetLoggingInfo(const char *text, CTRC_LOGGING_INFO *info) {
    constexpr std::size_t MAX_TEXT = 128;
    char copy[MAX_TEXT + 1];
    // The text is cut to 128 characters and copied, because upper-casing and tokenizing change it
    // in place. Null is treated as empty text, which yields no token and so -1.
    std::snprintf(copy, sizeof copy, "%.128s", text != nullptr ? text : "");
    strtoupperR(copy);
    char *save = nullptr;
    const char *delims = ", ";
    char *token = strtok_rRFB(copy, delims, &save);
    if (token == nullptr) {
        return -1;
    }
    CTRC_LOGGING_INFO result{0, 0, 0};
    if (std::strcmp(token, "ON") == 0) {
        result.on = 1;
        token = strtok_rRFB(nullptr, delims, &save);
        if (token == nullptr || !std::isdigit(static_cast<unsigned char>(token[0]))) {
            return -1;
        }
        std::uint64_t number = 0;
        const char *p = token;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            if (number > (UINT64_MAX >> 20) / 10) {
                return -1; // would overflow once the unit is applied
            }
            number = number * 10 + static_cast<unsigned>(*p - '0');
        }
        char unit = *p;
        // The unit may be attached or a token of its own: "on, 10M" and "on 10 m" both give 10 *
        // 1048576 = 10485760. Only the first letter counts, so "10MB" gives the same size.
        if (!std::isalpha(static_cast<unsigned char>(unit))) {
            token = strtok_rRFB(nullptr, delims, &save);
            if (token == nullptr) {
                return -1;
            }
            unit = token[0];
        }
        if (unit == 'K') {
            result.size = number * 1024;
        } else if (unit == 'M') {
            result.size = number * 1048576;
        } else {
            return -1;
        }
    } else if (std::strcmp(token, "OFF") != 0) {
        return -1;
    }
    // Tokens other than GLOBAL=ON are skipped without an error. This also runs after OFF, where on
    // and size stay 0.
    while ((token = strtok_rRFB(nullptr, delims, &save)) != nullptr) {
        if (std::strcmp(token, "GLOBAL=ON") == 0) {
            result.global = 1;
        }
    }
    // The caller's structure is written only on success, and a null info lets the call serve as a
    // mere syntax check.
    if (info != nullptr) {
        *info = result;
    }
    return 0;
}

char *DpTrcLtoA(std::int64_t value, char *buf, int size) {
    if (size < 1) {
        return buf;
    }
    // Produced from the lowest digit up; what does not fit is the highest.
    char reversed[32];
    int n = 0;
    // Subtracting in unsigned arithmetic also gives the right magnitude for the smallest 64-bit
    // value, whose negation would overflow as a signed number.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) {
            reversed[n++] = '.';
        }
        reversed[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0) {
        reversed[n++] = '-';
    }
    // One byte is kept for the terminator. 1234567 becomes "1.234.567"; with size 6 only the last
    // five characters remain, "4.567".
    int kept = n < size - 1 ? n : size - 1;
    for (int i = 0; i < kept; ++i) {
        buf[i] = reversed[kept - 1 - i];
    }
    buf[kept] = '\0';
    return buf;
}

int PrEcho(int c) { return c; }

int PrToAscii(int c) { return ct_ebcdic_to_ascii[c & 0xFF]; }

int PrToEbcdic(int c) { return ct_ascii_to_ebcdic[c & 0xFF]; }

char *PrPtrToStr(const void *p) {
    // The buffer is static, so the next call overwrites the text; a caller that needs two pointers
    // in one message must copy the first.
    static char s_text[64];
    std::snprintf(s_text, sizeof s_text, "%p", p);
    return s_text;
}

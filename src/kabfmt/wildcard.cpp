// Wildcard matching of names against the patterns of the command line and of
// directory scans: "*" matches any run of characters ("/" included), "?" any
// single character, every other byte only itself; no escapes, no classes.
// A name is such a pattern where its last name holds "*" or "?".
#include "kabfmt/cutils.h"

// Greedy match with one backtrack point.  When a later literal fails, only the
// most recent "*" needs to absorb one more character: an earlier "*" could
// not make a difference, since the most recent one can already absorb
// anything an earlier one would.  So the work is at most text length times
// pattern length, however many "*" the pattern holds.
bool CUtils::StringMatch(const char *text, const char *pattern) {
    const char *restartPattern = nullptr; // just after the last "*" seen
    const char *restartText = nullptr;    // text position that "*" absorbs up to

    while (*text != '\0') {
        if (*pattern == '*') {
            restartPattern = ++pattern;
            restartText = text;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *text)) {
            ++pattern;
            ++text;
        } else if (restartPattern != nullptr) {
            pattern = restartPattern;
            text = ++restartText;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool CUtils::HasWildcardInLastName(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.find_first_of("*?", start) != std::string::npos;
}

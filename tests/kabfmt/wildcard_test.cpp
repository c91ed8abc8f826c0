// Wildcard matching: "*" any run ("/" included), "?" one character, every
// other byte itself; anchored at both ends.
#include <gtest/gtest.h>

#include <string>

#include "kabfmt/cutils.h"
#include "support/cputime.h"

namespace {

struct MatchCase {
    const char *pattern;
    const char *text;
    bool matches;
    const char *why;
};

const MatchCase kMatchCases[] = {
    {"", "", true, "empty pattern matches the empty text"},
    {"", "a", false, "empty pattern matches nothing else"},
    {"*", "", true, "star matches the empty run"},
    {"*", ".profile", true, "a leading dot needs nothing special"},
    {"?", "", false, "question mark needs one character"},
    {"??", "ab", true, "two characters"},
    {"??", "a", false, "too short"},
    {"??", "abc", false, "anchored at the end"},
    {"K*.zul", "K1.zul", true, "star in the middle"},
    {"K*.zul", "K.zul", true, "star matches nothing"},
    {"K*.zul", "k1.zul", false, "case-sensitive"},
    {"K*.zul", "K1.zul.bak", false, "anchored at the end"},
    {"a*b*c", "abc", true, "two empty runs"},
    {"a*b*c", "aXbYc", true, "two runs"},
    {"a*b*c", "abbc", true, "second b taken by a run"},
    {"a*b*c", "acb", false, "order matters"},
    {"a*", "a", true, "trailing star matches nothing"},
    {"*x*", "", false, "a literal needs its character"},
    {"***", "abc", true, "a run of stars is one star"},
    {"dir/*", "dir/sub/file", true, "star crosses /"},
    {"a?c", "a/c", true, "question mark matches /"},
    {"[a]", "[a]", true, "brackets are ordinary"},
    {"[a]", "a", false, "no character classes"},
    {"a\\*", "a\\bc", true, "backslash is no escape"},
    {"a\\*", "a*", false, "backslash does not quote the star"},
    {"*ab", "aab", true, "backtrack after a partial match"},
    {"*aab", "aaab", true, "backtrack over a repeated prefix"},
    {"*a?", "xaxa", false, "last two characters must be a and one more"},
    {"*a?", "xaxab", true, "an a followed by one character at the end"},
    {"*a?", "xaxb", false, "no a just before the last character"},
};

TEST(StringMatch, TableOfPatterns) {
    for (const MatchCase &c : kMatchCases) {
        EXPECT_EQ(CUtils::StringMatch(c.text, c.pattern), c.matches)
            << "pattern '" << c.pattern << "' text '" << c.text << "': " << c.why;
    }
}

TEST(StringMatch, ManyStarsAgainstLongNameFinishQuickly) {
    // A pattern that fails only at its very end forces every star to be
    // retried; a backtracking match tries exponentially many splits.
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "*a";
    pattern += "*b";
    const std::string text(5000, 'a');

    // The thread's processor time, which a busy machine does not stretch.
    const double start = testsupport::ThreadSeconds();
    EXPECT_FALSE(CUtils::StringMatch(text.c_str(), pattern.c_str()));
    EXPECT_TRUE(CUtils::StringMatch((text + "b").c_str(), pattern.c_str()));
    EXPECT_LT(testsupport::ThreadSeconds() - start, 0.5);
}

} // namespace

// The old tool's option rules, its error messages and its wildcard matcher.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "kabfmt/old/oldoptions.h"
#include "kabfmt/old/oldrecords.h"
#include "support/scratch.h"

namespace {

// Parses a command line; the AppData is released afterwards.
struct Parsed {
    // GetOptions returns 1 on success and 0 on an error. code starts at -1, so a test that expects
    // 0 also shows that GetOptions stores a code when it succeeds.
    int ok = 0;
    int code = -1;
    std::string text;
    std::string out; // what was printed (warnings)
    AppData *app = nullptr;

    // args is taken by value because the strings must be writable and the program name has to go
    // in front, where argv[0] belongs. It goes in before any pointer is taken, since an insertion
    // moves the strings.
    explicit Parsed(std::vector<std::string> args) {
        args.insert(args.begin(), "qorkab");
        std::vector<char *> argv;
        // The loop goes by reference, so that each pointer leads into args itself and not into a
        // copy that ends with the pass. The tests read app's strings after args is gone, so they
        // count on app not pointing into it.
        for (std::string &arg : args)
            argv.push_back(arg.data());
        app = InitAppData();
        char *message = nullptr;
        // The warnings go to stdout. googletest allows one capture at a time, so this one ends
        // right after the call, before another Parsed can start its own.
        testing::internal::CaptureStdout();
        ok = GetOptions(static_cast<int>(argv.size()), argv.data(), app, &code, &message);
        out = testing::internal::GetCapturedStdout();
        // A null message, as when nothing failed, becomes an empty text; the text is copied before
        // the message is freed.
        text = message ? message : "";
        std::free(message);
    }
    ~Parsed() { FreeAppData(app); }
    // Two copies would hold the same app and release it twice.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

TEST(OldOptions, Checks) {
    // Code 0 stands for an accepted command line, any other for the error expected. In {"-f",
    // "-x"} the -x is neither taken as f's value nor read as a command, so the error is 23, no
    // command; in {"-x", "-f"} nothing follows f, which gives 21.
    const struct {
        std::vector<std::string> args;
        int code;
        const char *why;
    } cases[] = {
        {{"-xvf", "old.kab"}, 0, "extract"},
        {{"-xsf", "old.kab"}, 0, "extract with -s is accepted"},
        {{"-tf", "old.kab", "-R", "out"}, 33, "list with -R"},
        {{"-xf", "old.kab", "-R", "out", "-C", "dir"}, 25, "-C only with create"},
        {{"-cf", "old.kab", "-C", "dir", "-P"}, 24, "-C with -P"},
        {{"-f", "old.kab"}, 23, "no command"},
        {{"-f", "-x"}, 23, "-f skips an argument beginning with -, even the command"},
        {{"-xf", "a", "-f", "b"}, 20, "-f twice"},
        {{"-x", "-f"}, 21, "-f last"},
        {{"-x", "-T", "t"}, 26, "-T only with create"},
        {{"-x", "-X", "t"}, 27, "-X only with create"},
        {{"-ds"}, 35, "-s with test"},
        {{"-c"}, 30, "create without names"},
        {{"-x", "-p", "9z"}, 28, "not an octal value"},
    };
    for (const auto &c : cases) {
        // A new Parsed per row gives each command line its own AppData, so no option carries over
        // from the row before.
        const Parsed parsed(c.args);
        EXPECT_EQ(parsed.code, c.code) << c.why;
        EXPECT_EQ(parsed.ok, c.code == 0 ? 1 : 0) << c.why;
    }
}

TEST(OldOptions, ValuesAndDefaults) {
    const Parsed parsed({"-xvf", "a,b//c.kab", "-K", "key", "-R", "out/"});
    // Stops here on an error and shows its text, as the fields below mean something only after a
    // successful parse.
    ASSERT_EQ(parsed.ok, 1) << parsed.text;
    EXPECT_EQ(parsed.app->command, 'x');
    EXPECT_EQ(parsed.app->verbose, 'v');
    EXPECT_EQ(parsed.app->checksum, 'V');
    EXPECT_STREQ(parsed.app->archive, "ab/c.kab") << "commas removed, then normalised";
    EXPECT_STREQ(parsed.app->protection, "key");
    EXPECT_STREQ(parsed.app->targetDir, "out");
    // Without -f the archive name falls back to the default.
    const Parsed plain({"-t"});
    EXPECT_STREQ(plain.app->archive, "DEFAULT.KAB");
}

TEST(OldOptions, UnknownLettersWarnWithTheWholeGroup) {
    // q is the unknown letter, but the warning names the group as typed. The f after it still
    // takes the next argument as its value.
    const Parsed parsed({"-xqf", "old.kab"});
    EXPECT_EQ(parsed.ok, 1);
    EXPECT_EQ(parsed.out, "QORKAB: the option -xqf has no effect when working with old archives.\n");
    EXPECT_STREQ(parsed.app->archive, "old.kab") << "letters after f still count";
}

// The current tool's word options are neither letter groups (-xnopvalid
// would be the commands x and then d) nor are their values names.
TEST(OldOptions, CurrentToolWordOptions) {
    // Read letter by letter, -xnopvalid would also contain v, so verbose staying 0 below shows
    // that it was taken as one word. -key, -pwd and -L each take the argument after them;
    // otherwise k.pse, secret and lib.so would end up in the include list.
    const Parsed parsed({"-xf", "old.kab", "-xnopvalid", "-key", "k.pse", "-pwd", "secret", "-L", "lib.so", "-lower"});
    ASSERT_EQ(parsed.ok, 1) << parsed.text;
    EXPECT_EQ(parsed.app->command, 'x');
    EXPECT_EQ(parsed.app->verbose, 0);
    EXPECT_EQ(parsed.app->noPathValidation, 1);
    EXPECT_EQ(parsed.app->include, nullptr) << "values are not names";
    // One warning for each word option without effect, in the order typed. -xnopvalid gives none,
    // as it sets noPathValidation.
    EXPECT_EQ(parsed.out, "QORKAB: the option -key has no effect when working with old archives.\n"
                          "QORKAB: the option -pwd has no effect when working with old archives.\n"
                          "QORKAB: the option -L has no effect when working with old archives.\n"
                          "QORKAB: the option -lower has no effect when working with old archives.\n");
}

// Names given as arguments are joined to the same base as the entries,
// so with -R they still select.
TEST(OldOptions, NamesJoinTheTargetDirectory) {
    const Parsed parsed({"-xf", "old.kab", "-R", "out", "a/b"});
    ASSERT_EQ(parsed.ok, 1);
    ASSERT_NE(parsed.app->include, nullptr);
    EXPECT_STREQ(parsed.app->include->outputPath, "out/a/b");
}

TEST(OldOptions, IncludeFile) {
    testsupport::ScratchDir dir;
    // The # line is skipped and only the first word of a line counts, so this file yields a/b and
    // then c, in that order.
    dir.Write("good", "# comment\na/b trailing words\nc\n");
    dir.Write("empty-line", "a\n\nb\n");
    AppData *app = InitAppData();
    // Set before DoAOption, which joins each name to it: out and a/b give out/a/b.
    app->targetDir = strdup("out");
    int code = -1;
    char *text = nullptr;
    ASSERT_EQ(DoAOption(app, (dir / "good").c_str(), &code, &text), 1);
    ASSERT_NE(app->include, nullptr);
    EXPECT_STREQ(app->include->outputPath, "out/a/b");
    EXPECT_EQ(app->include->origin, 'A');
    ASSERT_NE(app->include->next, nullptr);
    EXPECT_STREQ(app->include->next->name, "c");
    // An empty line is a format error, not a line to skip; the text names the file with its path.
    EXPECT_EQ(DoAOption(app, (dir / "empty-line").c_str(), &code, &text), 0);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(std::string(text), "format error in include-file (A-option) " + (dir / "empty-line"));
    std::free(text);
    FreeAppData(app);
}

TEST(OldOptions, ErrorMessages) {
    // The detail's place depends on the code: after the system's reason for 4, before it and on a
    // line of its own for 1, and as the whole text for 34. Codes 0 and 99 give no text, yet the
    // code is still stored.
    const struct {
        int value;
        const char *detail;
        int error;
        const char *text; // null: no text
    } cases[] = {
        {20, "f-option", 0, "use option only once f-option"},
        {4, "x.kab", ENOENT, "No such file or directory x.kab"},
        {1, "dir", EACCES, "can't create directory dir\nPermission denied"},
        {12, nullptr, 0, "format error in header"},
        {34, "report", 0, "report"},
        {0, nullptr, 0, nullptr},
        {99, nullptr, 0, nullptr},
    };
    for (const auto &c : cases) {
        int code = -1;
        char *text = nullptr;
        // Set right before the call, so that nothing in between can change the errno the message
        // is made from.
        errno = c.error;
        SetErrorMessage(&code, &text, c.value, c.detail);
        EXPECT_EQ(code, c.value);
        if (c.text)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_EQ(text, nullptr);
        // text may be null here, which free accepts.
        std::free(text);
    }
}

TEST(OldOptions, StringMatch) {
    // In "a*b*d" against "abcbd" the first * takes nothing and the second takes "cb". A reversed
    // range such as [z-a] works like [a-z]. A set without its ] still matches one of its
    // characters, so "[abc" takes "a" but not "ax", where the x is left over; a pattern ending in
    // a lone backslash does not match.
    const struct {
        const char *text;
        const char *pattern;
        int match;
    } cases[] = {
        {"", "", 1},       {"a", "", 0},          {"old.kab", "*.kab", 1}, {"old.kab", "*", 1}, {"", "*", 1},
        {"abc", "a*c", 1}, {"abcbd", "a*b*d", 1}, {"abc", "a*d", 0},       {"ab", "a?", 1},     {"a", "a?", 0},
        {"a*", "a\\*", 1}, {"ab", "a\\*", 0},     {"a", "a\\", 0},         {"b", "[abc]", 1},   {"m", "[a-z]", 1},
        {"m", "[z-a]", 1}, {"M", "[a-z]", 0},     {"a", "[]", 0},          {"a", "[a-", 0},     {"d", "[abc", 0},
        {"a", "[abc", 1},  {"ax", "[abc", 0},     {"b1", "[abc]1", 1},     {"", "?", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StringMatch(c.text, c.pattern), c.match) << c.text << " vs " << c.pattern;
}

} // namespace

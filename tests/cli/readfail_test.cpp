// Reads of an archive that fail as on a failing disk: strace makes every
// read call on the archive fail from the Nth on (-P the archive, -e
// inject=...:when=N+), so the program runs unchanged.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/run.h"
#include "support/sanitized.h"
#include "support/scratch.h"

namespace {

using testsupport::RunResult;

struct InjectedError {
    int number;
    const char *name; // as strace names it
};
constexpr InjectedError kInjectedErrors[] = {{EIO, "EIO"}, {EINVAL, "EINVAL"}};

// A run of `args` in cwd whose calls `call` on the file `traced` fail with
// `error` from the `first` on.
RunResult RunFailingFrom(const std::string &cwd, const std::string &traced, const std::string &call, long first,
                         const InjectedError &error, const std::string &args) {
    return testsupport::RunTraced(
        cwd, "-P " + traced + " -e inject=" + call + ":error=" + error.name + ":when=" + std::to_string(first) + "+",
        args);
}

// Whether the run met the failed read of a.kab, which it must report with
// the system's reason (status 5); else it must end as `whole`, the run
// without a failure.
bool MetTheFailedRead(const RunResult &run, const RunResult &whole, const InjectedError &error) {
    if (run.out.find("error reading from") == std::string::npos) {
        EXPECT_EQ(run.status, whole.status);
        EXPECT_EQ(run.out, whole.out);
        return false;
    }
    EXPECT_EQ(run.status, 5);
    const std::string failure =
        "QORKAB: error reading from a.kab (error 5). " + std::string(std::strerror(error.number)) + "\n";
    EXPECT_TRUE(run.out.ends_with(failure)) << run.out;
    return true;
}

// Every command that reads the archive, whichever of its reads fails first
// (the header, an entry's header or name, its data, read ahead of the
// reader or not, the signature search), ends with the read error and the
// system's reason for it, never with another finding.  A run whose failed
// read the C library made good itself (a read ahead of a seek, which it
// does again as a seek alone) ends as the run without a failure.
TEST(FailedArchiveReads, EachSaysWhy) {
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    testsupport::ScratchDir dir;
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    kabfmt::ArchiveWriter traced;
    traced.AddFile("big", std::string(300000, 'b'), stored);
    traced.AddFile("small", "small\n");
    kabfmt::ArchiveWriter other;
    other.AddFile("other", "other\n");
    // The archives as they were, before a run that merges into one.
    const auto restore = [&] {
        dir.Write("a.kab", traced.Serialize());
        dir.Write("b.kab", other.Serialize());
        std::filesystem::remove_all(dir / "out");
    };
    const struct {
        const char *what;
        const char *args;
    } rows[] = {
        {"list", "-tf a.kab"},
        {"test", "-df a.kab"},
        {"extract", "-xf a.kab -R out"},
        {"signature search of a test", "-dVf a.kab"},
        {"merge source", "-mf 'a.kab b.kab'"},
        {"merge target", "-mf 'b.kab a.kab'"},
    };
    // Each read fails first in one run, with one of the errors in turn; a
    // sanitized program under strace costs a second a run: there every
    // third read does.
    constexpr long kStride = testsupport::kSlowProgram ? 3 : 1;
    restore();
    const std::string archive = testsupport::RealPath(dir / "a.kab");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<std::string> calls = testsupport::CallsOn(dir.path(), archive, row.args);
        restore();
        const RunResult whole = testsupport::RunTraced(dir.path(), "-P " + archive, row.args);
        int failed = 0;
        long turn = 0;
        for (const char *call : {"read", "pread64"}) {
            const long count = std::count(calls.begin(), calls.end(), call);
            for (long first = 1; first <= count; first += kStride, ++turn) {
                const InjectedError &error = kInjectedErrors[turn % std::size(kInjectedErrors)];
                SCOPED_TRACE(std::string(call) + " " + error.name + " from the " + std::to_string(first) + ".");
                restore();
                failed +=
                    MetTheFailedRead(RunFailingFrom(dir.path(), archive, call, first, error, row.args), whole, error);
            }
        }
        EXPECT_GT(failed, 0) << "no read failed";
    }
}

} // namespace

// Signing archives through the program against the test time-stamp
// authority (tests/support/tsaserver.py): the signed archive as the openssl
// command line checks it, -V over every result, the sign command and -aS on
// existing archives, and the authority's failures as the program reports
// them, with the archive left as it was.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kab/sig/mixed.h"
#include "provider/sandbox.h"
#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/peerwait.h"
#include "support/run.h"
#include "support/sanitized.h"
#include "support/scratch.h"
#include "support/treepath.h"
#include "support/tsaserver.h"

namespace {

using providertest::Pki;
using testsupport::RunResult;

const std::string kSigningHeader =
    "QOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7-TSTAMP\nBody: Digest | Name-Length | Name\n\n";

bool Printed(const RunResult &run, const std::string &text) { return run.out.find(text) != std::string::npos; }
const std::string kBegin = "-----BEGIN SIGNATURE-----\n";
const std::string kEnd = "\n-----END SIGNATURE-----";
constexpr std::uint32_t kManifestMode = 0x4180;

using sigtest::Mixed;

class Signing : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::TsaServerOptions options;
        options.config = Pki("tsa.cnf");
        tsa = std::make_unique<testsupport::TsaServer>(options);
        ASSERT_NE(tsa->port(), 0);
        dir.Write("d/a.txt", "hello\n");
        dir.Write("d/sub/b.bin", Mixed(150000));
        dir.Write("new.txt", "appended\n");
    }

    RunResult Run(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
        args.insert(args.end(), {"-L", providertest::LibraryPath()});
        return testsupport::RunQorkab(dir.path(), args, env);
    }
    // With the authority's URL; `path` selects a fault of the authority.
    RunResult Sign(std::vector<std::string> args, const std::string &path = "/tsa") {
        args.insert(args.end(), {"-tsaurl", tsa->Url(path)});
        return Run(args);
    }
    kabfmt::Archive Parsed(const std::string &name) const {
        const kabfmt::ParseResult parsed = kabfmt::ParseArchive(dir.Read(name));
        EXPECT_EQ(parsed.error, "") << name;
        return parsed.archive;
    }
    // The archive's entries named "SIGNATURE.SMF" with the manifest's mode.
    int SignatureEntries(const std::string &name) const {
        int count = 0;
        for (const kabfmt::Entry &e : Parsed(name).entries)
            count += e.name == "SIGNATURE.SMF" && e.mode == kManifestMode;
        return count;
    }
    // -dV (with the production root's current revocation list when the
    // production key signed): the status and the signer.
    void ExpectVerified(const std::string &name, const std::string &signer = "QOR software") {
        std::vector<std::string> args = {"-dVvf", name};
        if (signer == "QOR software")
            args.insert(args.end(), {"-crl", Pki("ok.crl.der")});
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << name << "\n" << run.out;
        EXPECT_TRUE(Printed(run, "QORKAB: Signature Type    >" + signer + "<\n")) << run.out;
    }

    std::unique_ptr<testsupport::TsaServer> tsa;
    testsupport::ScratchDir dir;
};

// The body line of a file entry, its digest by openssl.
std::string EntryBodyLine(const kabfmt::Entry &entry) {
    testsupport::ScratchDir work;
    work.Write("f", entry.data);
    const auto digest = providertest::Sh(work.path(), "openssl dgst -sha256 -r f");
    char length[8];
    std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(entry.name.size()));
    return digest.out.substr(0, 64) + " " + length + " " + entry.name + "\n";
}

// The manifest `text` of a signed archive as openssl takes it, in `work`:
// the signed text in m.txt, the signature in s.der.
void WriteForOpenssl(const testsupport::ScratchDir &work, const std::string &text) {
    const std::size_t begin = text.find(kBegin);
    ASSERT_NE(begin, std::string::npos) << text;
    work.Write("m.txt", text.substr(0, begin));
    work.Write("s.b64", text.substr(begin + kBegin.size(), text.size() - kEnd.size() - begin - kBegin.size()) + "\n");
    const auto decoded = providertest::Sh(work.path(), "base64 -d s.b64 > s.der");
    ASSERT_EQ(decoded.status, 0) << decoded.out;
}

TEST_F(Signing, CreatedArchiveIsCheckedByOpenssl) {
    const RunResult run = Sign({"-cSvf", "s.kab", "d", "-key", "LTScatwhf"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Printed(run, "QORKAB: Signature of archive s.kab was successfully created\n")) << run.out;
    const kabfmt::Archive archive = Parsed("s.kab");
    ASSERT_FALSE(archive.entries.empty());
    const kabfmt::Entry &last = archive.entries.back();
    EXPECT_EQ(last.tag, "RG");
    EXPECT_EQ(last.mode, kManifestMode);
    EXPECT_EQ(last.name, "SIGNATURE.SMF");
    std::string body;
    for (const kabfmt::Entry &e : archive.entries)
        if (e.tag == "RG" && &e != &last)
            body += EntryBodyLine(e);
    const std::string &text = last.data;
    const std::size_t begin = text.find(kBegin);
    ASSERT_NE(begin, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, begin), kSigningHeader + body + "\n");
    EXPECT_EQ(text.substr(text.size() - kEnd.size()), kEnd);

    // The signature over the bytes up to the empty line, and its token over
    // the signature value.
    testsupport::ScratchDir work;
    WriteForOpenssl(work, text);
    const std::string root = Pki("prod-root.pem");
    const auto cms = providertest::Sh(work.path(), "openssl cms -verify -binary -inform DER -in s.der -content m.txt "
                                                   "-purpose any -out /dev/null -CAfile " +
                                                       root);
    EXPECT_EQ(cms.status, 0) << cms.out;
    work.Write("sigval.bin", providertest::SignatureValue(work, "s.der"));
    const auto token = providertest::Sh(
        work.path(), "off=$(openssl asn1parse -inform DER -in s.der | grep -A2 id-smime-aa-timeStampToken"
                     " | grep SEQUENCE | head -1 | cut -d: -f1 | tr -d ' ') &&"
                     " openssl asn1parse -inform DER -in s.der -offset $off -noout -out tok.der >/dev/null &&"
                     " openssl ts -verify -token_in -in tok.der -data sigval.bin -CAfile " +
                         root + " -untrusted " + Pki("tsa.pem"));
    EXPECT_TRUE(token.out.find("Verification: OK") != std::string::npos) << token.out;

    ExpectVerified("s.kab");
    const RunResult list = Run({"-tVvf", "s.kab", "-crl", Pki("ok.crl.der")});
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_TRUE(Printed(list, "QORKAB: Signature Type    >QOR software<\n")) << list.out;
}

// Names that flip between a regular file and a link to another file while
// signed archives of them are made with -r: a regular file's entry, digest
// and signature hold its own bytes or nothing (it changed while archived),
// never the link target's, and an archive that holds nothing for one
// verifies.
TEST_F(Signing, NameSwappedForALinkIsNeverSignedAsTheFile) {
    dir.Write("other", std::string(5000, 'S'));
    const std::string own(1000, 'a');
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 8; ++i) {
        files.emplace_back("t/f" + std::to_string(i), own);
        dir.Write(files.back().first, own);
    }
    // An archive without a file cannot be signed.
    dir.Write("t/kept", "kept\n");
    // A sanitized run costs many times as much: a third of the runs.
    constexpr int kRuns = testsupport::kSlowProgram ? 8 : 25;
    // Four swappers, two names each, so that names flip often.
    std::vector<std::unique_ptr<testsupport::NameSwapper>> swappers;
    for (std::size_t i = 0; i < files.size(); i += 2)
        swappers.push_back(std::make_unique<testsupport::NameSwapper>(
            dir, std::vector<std::pair<std::string, std::string>>(files.begin() + i, files.begin() + i + 2),
            "../other"));
    bool emptied = false;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string name = "s" + std::to_string(run) + ".kab";
        const RunResult made = Sign({"-cSrf", name, "t"});
        // A link swapped for a file before -r reads it fails the run.
        if (made.status == 35 && Printed(made, "can not read link"))
            continue;
        ASSERT_EQ(made.status, 0) << made.out;
        for (const kabfmt::Entry &entry : Parsed(name).entries) {
            if (entry.name.rfind("t/f", 0) != 0 || entry.tag != "RG")
                continue;
            EXPECT_TRUE(entry.data == own || entry.data.empty()) << entry.name << ": " << entry.data.substr(0, 10);
            if (entry.data.empty() && !emptied) {
                emptied = true;
                ExpectVerified(name, "QOR validation");
            }
        }
    }
}

TEST_F(Signing, WithoutAKeyTheValidationKeySigns) {
    const RunResult run = Run({"-cSf", "v.kab", "d", "-tsaurl", tsa->Url()}, {"RUVIDEZEVER_TRACELEVEL=3"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(dir.Read("dev_ruvidezever.trc").find("SsfSign set signer key:        INQytulgoqvco"), std::string::npos);
    ExpectVerified("v.kab", "QOR validation");
}

// The manifest library's trace (a level in the environment), which a
// signed create starts before its walk, is never written over a file the
// walk archives, whichever name of the file list reaches it: as a name, a
// pattern, a directory above it, a link to it, in the -C directory.  The
// file keeps its bytes, the archive holds them, and the trace goes to
// standard error, as where it would be written over a file the run reads.
TEST_F(Signing, TheTraceNeverWritesOverAFileTheRunArchives) {
    const std::string trace = "dev_ruvidezever.trc";
    const struct {
        std::vector<std::string> args;
        const char *place;     // the file of the trace's name, in dir
        const char *extracted; // where extraction puts it
    } rows[] = {
        {{"-cSf", "v.kab", trace}, "dev_ruvidezever.trc", "dev_ruvidezever.trc"},
        {{"-cSf", "v.kab", "dev_*.trc"}, "dev_ruvidezever.trc", "dev_ruvidezever.trc"},
        {{"-cSf", "v.kab", "."}, "dev_ruvidezever.trc", "dev_ruvidezever.trc"},
        {{"-cSf", "v.kab", "link"}, "dev_ruvidezever.trc", "link"},
        {{"-cSf", "v.kab", "-C", "d", trace}, "d/dev_ruvidezever.trc", "dev_ruvidezever.trc"},
        {{"-cSf", "v.kab", "-C", "d/sub", "../../d"}, "d/sub/dev_ruvidezever.trc", "d/sub/dev_ruvidezever.trc"},
        {{"-aSf", "u.kab", trace}, "dev_ruvidezever.trc", "dev_ruvidezever.trc"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const std::string own = "the user's own file\n";
        dir.Write(row.place, own);
        ASSERT_EQ(symlink(trace.c_str(), (dir / "link").c_str()), 0);
        ASSERT_EQ(Run({"-cf", "u.kab", "new.txt"}).status, 0);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-tsaurl", tsa->Url()});
        const RunResult run = Run(args, {"RUVIDEZEVER_TRACELEVEL=1"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(Printed(run, "*** ERROR => CTrcOpen: fopen " + trace + "\n")) << run.out;
        EXPECT_EQ(dir.Read(row.place), own);
        const std::string archive = row.args[1];
        ASSERT_EQ(Run({"-xf", archive, "-R", "out"}).status, 0);
        EXPECT_EQ(dir.Read("out/" + std::string(row.extracted)), own);
        for (const std::string &made : {archive, std::string("out"), std::string("link"), std::string(row.place)})
            std::filesystem::remove_all(dir / made);
    }
}

// Where the manifest library's trace goes to standard error (a directory
// holds its file's name), a signed create's listing lines keep their place
// among the trace's lines in a log that takes both (2>&1): the walk's lines
// come after the trace of the start and before that of the signing (the
// last: a create first signs a line of its own to judge its signer).
TEST_F(Signing, ListingLinesKeepTheirPlaceBesideATraceOnStandardError) {
    ASSERT_EQ(mkdir((dir / "dev_ruvidezever.trc").c_str(), 0755), 0);
    const RunResult run =
        Run({"-cSvf", "v.kab", "d/a.txt", "new.txt", "-tsaurl", tsa->Url()}, {"RUVIDEZEVER_TRACELEVEL=3"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::size_t started = run.out.find("SMF: Signature Format>PKCS7-TSTAMP<");
    const std::size_t listed = run.out.find("\na d/a.txt\na new.txt\n");
    const std::size_t signing = run.out.rfind("SsfSign set signer key:");
    ASSERT_NE(started, std::string::npos) << run.out;
    ASSERT_NE(signing, std::string::npos) << run.out;
    EXPECT_LT(started, listed) << run.out;
    EXPECT_LT(listed, signing) << run.out;
}

// A name of a pattern that vanishes while the trace's look at what the walk
// archives examines it (strace fails the look's lstat of it as a name
// removed since its directory was read; the walk still finds it) ends
// nothing: the run's status and messages are those of a run without the
// trace, and the names of the pattern after it, the trace's own among
// them, are still kept from the trace.
TEST_F(Signing, ANameGoneWhileTheTraceLooksChangesNothing) {
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    const std::string trace = "dev_ruvidezever.trc";
    const std::string own = "the user's own file\n";
    // Names of the pattern until one comes before the trace's name in the
    // order the directory is read: made before it and after it, as file
    // systems read in the order names were made, the other way round, or
    // by hash.
    const auto firstOfPattern = [this] {
        const std::vector<std::string> names = dir.NamesInReadOrder(".");
        return *std::find_if(names.begin(), names.end(),
                             [](const std::string &name) { return name.starts_with("dev_"); });
    };
    dir.Write("dev_0.trc", "0\n");
    dir.Write(trace, own);
    for (int i = 1; firstOfPattern() == trace; ++i) {
        ASSERT_LT(i, 64) << "no name comes before " << trace;
        dir.Write("dev_" + std::to_string(i) + ".trc", std::to_string(i) + "\n");
    }
    const RunResult untraced = Run({"-cSvf", "v.kab", "dev_*.trc", "-tsaurl", tsa->Url()});
    ASSERT_EQ(untraced.status, 0) << untraced.out;
    const std::string gone = firstOfPattern();
    ASSERT_NE(gone, trace);
    const std::string args = "-cSvf v.kab 'dev_*.trc' -tsaurl " + tsa->Url() + " -L " + providertest::LibraryPath();
    const RunResult run = testsupport::RunTraced(dir.path(), "-P " + gone + " -e inject=newfstatat:error=ENOENT:when=1",
                                                 args, "export RUVIDEZEVER_TRACELEVEL=1; ");
    EXPECT_EQ(run.status, 0) << run.out;
    const auto messages = [](const std::string &out) {
        std::string kept;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("QORKAB"))
                kept += line + "\n";
        return kept;
    };
    EXPECT_EQ(messages(run.out), messages(untraced.out)) << run.out;
    EXPECT_TRUE(Printed(run, "*** ERROR => CTrcOpen: fopen " + trace + "\n")) << run.out;
    EXPECT_EQ(dir.Read(trace), own);
}

// The walk of a pattern ("t/*") passes over the "." and ".." of its
// directory, and so does the trace's look at what it archives: the working
// directory, the ".." of t, is none of it.  The trace that a first run
// left there is written again by the next, not refused as a file the run
// archives.
TEST_F(Signing, TheTraceBesideAPatternIsWrittenAgain) {
    const std::string trace = "dev_ruvidezever.trc";
    dir.Write("t/a.txt", "a\n");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        const RunResult run = Run({"-cSf", "c.kab", "t/*", "-tsaurl", tsa->Url()}, {"RUVIDEZEVER_TRACELEVEL=1"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_FALSE(Printed(run, "CTrcOpen")) << run.out;
        EXPECT_TRUE(dir.Exists(trace));
        EXPECT_EQ(Parsed("c.kab").entries.front().name, "t/a.txt");
    }
}

TEST_F(Signing, SignCommandAndSignedAppend) {
    ASSERT_EQ(Run({"-cf", "s.kab", "d"}).status, 0);
    const std::string unsigned_ = dir.Read("s.kab");
    // Signing appends one entry; every byte before it stays.
    RunResult run = Sign({"-Sf", "s.kab", "-key", "LTScatwhf"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.Read("s.kab").substr(0, unsigned_.size()), unsigned_);
    EXPECT_EQ(SignatureEntries("s.kab"), 1);
    ExpectVerified("s.kab");
    // Twice: still one, in the old one's place; -V checks the old one first.
    run = Sign({"-SVf", "s.kab", "-key", "LTScatwhf", "-crl", Pki("ok.crl.der")});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.Read("s.kab").substr(0, unsigned_.size()), unsigned_);
    EXPECT_EQ(SignatureEntries("s.kab"), 1);
    ExpectVerified("s.kab");
    // Appended with -S: the new entry where the old signature was, and one
    // signature over old and new entries at the end.
    run = Sign({"-aSf", "s.kab", "new.txt", "-key", "LTScatwhf"});
    ASSERT_EQ(run.status, 0) << run.out;
    const kabfmt::Archive archive = Parsed("s.kab");
    EXPECT_EQ(SignatureEntries("s.kab"), 1);
    ASSERT_GE(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries.back().name, "SIGNATURE.SMF");
    EXPECT_EQ(archive.entries[archive.entries.size() - 2].name, "new.txt");
    EXPECT_NE(archive.entries.back().data.find(" 0007 new.txt\n"), std::string::npos);
    ExpectVerified("s.kab");
}

// A sign that fails or is interrupted at a write of its archive (SIGTERM,
// SIGINT, SIGHUP, and SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN and SIGRTMAX at
// their defaults as a shell leaves them, a full or failing disk, a write torn at the file-size
// limit) gives the archive back byte for byte, unsigned or signed before,
// with -V or without, and ends with that failure's status: never 128 + a
// signal with a signature written.  The same runs untouched sign it.
TEST_F(Signing, AFailedOrInterruptedSignGivesTheArchiveBack) {
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    // Small, so that a limit of one block (512 bytes or 1 KiB, whichever
    // unit the shell counts in) ends inside the signature's write.
    ASSERT_EQ(Run({"-cf", "unsigned.kab", "new.txt"}).status, 0);
    ASSERT_LT(dir.Read("unsigned.kab").size(), 512u);
    dir.Write("signed.kab", dir.Read("unsigned.kab"));
    ASSERT_EQ(Sign({"-Sf", "signed.kab", "-key", "LTScatwhf"}).status, 0);
    ASSERT_GT(dir.Read("signed.kab").size(), 1024u);

    const struct {
        std::string injection;
        int status;
        const char *reason; // of a failed write
    } faults[] = {
        {"signal=SIGTERM", 128 + SIGTERM, nullptr},
        {"signal=SIGINT", 128 + SIGINT, nullptr},
        {"signal=SIGHUP", 128 + SIGHUP, nullptr},
        {"signal=SIGQUIT", 128 + SIGQUIT, nullptr},
        {"signal=SIGUSR1", 128 + SIGUSR1, nullptr},
        {"signal=SIGALRM", 128 + SIGALRM, nullptr},
        {"signal=" + std::to_string(SIGRTMIN), 128 + SIGRTMIN, nullptr},
        {"signal=" + std::to_string(SIGRTMAX), 128 + SIGRTMAX, nullptr},
        {"error=ENOSPC", 4, "No space left on device"},
        {"error=EIO", 4, "Input/output error"},
    };
    const auto writeFailed = [](const char *reason) {
        return std::string("QORKAB: error writing to a.kab (error 4). ") + reason + "\n";
    };
    const std::string traced = testsupport::RealPath(dir.path()) + "/a.kab";
    const std::string signing = " -key LTScatwhf -tsaurl " + tsa->Url() + " -L " + providertest::LibraryPath();
    const struct {
        const char *name;
        std::string args;
    } commands[] = {
        {"-Sf", "-Sf a.kab" + signing},
        {"-SVf", "-SVf a.kab -crl " + Pki("ok.crl.der") + signing},
    };
    for (const std::string former : {"unsigned.kab", "signed.kab"}) {
        for (const auto &c : commands) {
            const std::string command = former + " " + c.name;
            const std::string before = dir.Read(former);
            dir.Write("a.kab", before);
            const std::vector<std::string> calls = testsupport::CallsOn(dir.path(), traced, c.args);
            EXPECT_FALSE(dir.Read("a.kab") == before) << command << ": not signed";
            EXPECT_EQ(SignatureEntries("a.kab"), 1) << command;
            ExpectVerified("a.kab");

            std::map<std::string, int> seen;
            int writes = 0;
            for (const std::string &name : calls) {
                const int nth = ++seen[name];
                if (name != "write" && name != "pwrite64" && name != "ftruncate")
                    continue;
                ++writes;
                for (const auto &f : faults) {
                    const std::string what = command + ": " + name + " #" + std::to_string(nth) + " " + f.injection;
                    dir.Write("a.kab", before);
                    const RunResult run = testsupport::RunTraced(dir.path(),
                                                                 "-P " + traced + " -e inject=" + name + ":" +
                                                                     f.injection + ":when=" + std::to_string(nth),
                                                                 c.args);
                    EXPECT_EQ(run.status, f.status) << what << "\n" << run.out;
                    EXPECT_EQ(run.out, f.reason ? writeFailed(f.reason) : "") << what;
                    EXPECT_TRUE(dir.Read("a.kab") == before) << what << ": the archive changed";
                }
            }
            EXPECT_GT(writes, 0) << command;
            // A signed archive's old signature cannot be written back past the
            // limit, which holds the process itself: an unsigned one only.
            if (former != "unsigned.kab")
                continue;
            dir.Write("a.kab", before);
            const RunResult run =
                testsupport::RunTraced(dir.path(), "-P " + traced, c.args, "trap '' XFSZ; ulimit -f 1; ");
            EXPECT_EQ(run.status, 4) << command << "\n" << run.out;
            EXPECT_EQ(run.out, writeFailed("File too large")) << command;
            EXPECT_TRUE(dir.Read("a.kab") == before) << command << ": the archive changed at the size limit";
        }
    }
}

// A sign past the file-size limit (ulimit -f a few blocks past the
// archive), with SIGXFSZ at its default as a user's shell leaves it, is a
// failed write: 4 with the system's reason, the archive byte for byte as it
// was, unsigned or signed before, and nothing else left.  A signature
// outgrows an old one that is short (written by hand here: -S replaces it
// unread).
TEST_F(Signing, ASignPastTheFileSizeLimitIsAFailedWrite) {
    dir.Write("more.bin", Mixed(100000));
    ASSERT_EQ(Run({"-cf", "unsigned.kab", "d"}).status, 0);
    dir.Write("signed.kab", dir.Read("unsigned.kab"));
    ASSERT_EQ(Sign({"-Sf", "signed.kab", "-key", "LTScatwhf"}).status, 0);
    kabfmt::ArchiveWriter shortSigned;
    shortSigned.AddFile("d/a.txt", "hello\n");
    shortSigned.AddFile("SIGNATURE.SMF", "an old signature\n").mode = kManifestMode;
    dir.Write("short.kab", shortSigned.Serialize());
    const struct {
        const char *former;
        std::vector<std::string> args;
    } rows[] = {
        {"unsigned.kab", {"-Sf", "a.kab"}},
        {"short.kab", {"-Sf", "a.kab"}},
        {"signed.kab", {"-aSf", "a.kab", "more.bin"}},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-key", "LTScatwhf", "-tsaurl", tsa->Url(), "-L", providertest::LibraryPath()});
        const std::string what = std::string(row.former) + " " + row.args[0];
        const std::string before = dir.Read(row.former);
        dir.Write("a.kab", before);
        const std::string listing = providertest::Sh(dir.path(), "ls -A").out;
        const long limit = static_cast<long>(before.size() / 512) + 2;
        const RunResult run = testsupport::RunQorkabWithFileSizeLimit(dir.path(), args, limit);
        EXPECT_EQ(run.status, 4) << what << "\n" << run.out;
        EXPECT_EQ(run.out, "QORKAB: error writing to a.kab (error 4). File too large\n") << what;
        EXPECT_TRUE(dir.Read("a.kab") == before) << what << ": the archive changed";
        EXPECT_EQ(providertest::Sh(dir.path(), "ls -A").out, listing) << what;
    }
}

// When giving the archive back fails too, an interrupted sign says so and
// ends with 4, as a failed append does: never 128 + the signal over an
// archive that is not as it was.
TEST_F(Signing, AFailedGiveBackOfASignIsReported) {
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(Run({"-cf", "unsigned.kab", "new.txt"}).status, 0);
    dir.Write("signed.kab", dir.Read("unsigned.kab"));
    ASSERT_EQ(Sign({"-Sf", "signed.kab", "-key", "LTScatwhf"}).status, 0);
    const std::string traced = testsupport::RealPath(dir.path()) + "/a.kab";
    const std::string eio = " (error 4). Input/output error\n";
    const struct {
        const char *former;
        const char *injection; // into the clean-up
        std::string expected;
    } cases[] = {
        {"unsigned.kab", "ftruncate:error=EIO", "QORKAB: could not cut back a.kab" + eio},
        {"signed.kab", "pwrite64:error=EIO", "QORKAB: could not write back the old signature of a.kab" + eio},
    };
    for (const auto &c : cases) {
        dir.Write("a.kab", dir.Read(c.former));
        const RunResult run = testsupport::RunTraced(
            dir.path(), "-P " + traced + " -e inject=write:signal=SIGTERM:when=1 -e inject=" + c.injection,
            "-Sf a.kab -key LTScatwhf -tsaurl " + tsa->Url() + " -L " + providertest::LibraryPath());
        EXPECT_EQ(run.status, 4) << c.former << "\n" << run.out;
        EXPECT_EQ(run.out, c.expected) << c.former;
    }
}

// -flat changes only where extraction writes a file, never the names a
// signer binds: -cS, -S and -aS with -flat list every file as it is stored,
// and the archive verifies as it stands and extracted flat.
TEST_F(Signing, FlatChangesNoNameTheSignerLists) {
    ASSERT_EQ(Run({"-cf", "s.kab", "d"}).status, 0);
    ASSERT_EQ(Sign({"-cSf", "a.kab", "d"}).status, 0);
    const struct {
        std::vector<std::string> args;
        const char *archive;
    } cases[] = {
        {{"-cSf", "c.kab", "d", "-flat"}, "c.kab"},
        {{"-Sf", "s.kab", "-flat"}, "s.kab"},
        {{"-aSf", "a.kab", "new.txt", "-flat"}, "a.kab"},
    };
    for (const auto &c : cases) {
        const RunResult signer = Sign(c.args);
        ASSERT_EQ(signer.status, 0) << c.args[0] << "\n" << signer.out;
        const kabfmt::Archive archive = Parsed(c.archive);
        std::string body;
        for (const kabfmt::Entry &e : archive.entries)
            if (e.tag == "RG" && &e != &archive.entries.back())
                body += EntryBodyLine(e);
        const std::string &text = archive.entries.back().data;
        EXPECT_EQ(text.substr(0, kSigningHeader.size() + body.size()), kSigningHeader + body) << c.args[0];
        EXPECT_NE(body.find(" 000b d/sub/b.bin\n"), std::string::npos) << c.args[0] << "\n" << body;
        for (const std::vector<std::string> &check : std::vector<std::vector<std::string>>{
                 {"-dVf", c.archive}, {"-dVf", c.archive, "-flat"}, {"-xVf", c.archive, "-flat", "-R", "out"}}) {
            const RunResult run = Run(check);
            EXPECT_EQ(run.status, 0) << c.args[0] << " " << check[0] << "\n" << run.out;
        }
        EXPECT_EQ(dir.Read("out/a.txt"), "hello\n") << c.args[0];
        EXPECT_EQ(dir.Read("out/b.bin"), Mixed(150000)) << c.args[0];
        EXPECT_FALSE(dir.Exists("out/d/a.txt")) << c.args[0];
        std::filesystem::remove_all(dir / "out");
    }
}

// Signing ends 0 only with an archive that verifies.  Data that run on
// past an entry's size (its size field lowered behind the signature, or the
// shape of a file that grew while it was archived) would be digested whole
// though a reader writes only the size's bytes; a name with a "\" would be
// listed with "/" and never found; a name the archive holds twice (a file
// appended again, a name given twice) would be listed twice, which
// verification refuses.  Every signing path refuses each with 54, the
// archive byte for byte as it was, a new one removed.
TEST_F(Signing, ArchivesThatCouldNotVerifyAreNotSigned) {
    dir.Write("bs/x\\y.txt", "back\n");
    const auto archive = [](const std::string &name, std::int64_t bigSize) {
        kabfmt::ArchiveWriter writer;
        writer.AddDirectory("d");
        writer.AddFile("d/a.txt", "hello\n");
        writer.AddFile(name, Mixed(150000)).size = bigSize;
        return writer.Serialize();
    };
    const std::string sound = archive("d/b.bin", 150000);
    const std::string lowered = archive("d/b.bin", 70000);
    dir.Write("sound.kab", sound);
    ASSERT_EQ(Sign({"-Sf", "sound.kab", "-key", "LTScatwhf"}).status, 0);
    ExpectVerified("sound.kab");
    // The signature covers the entries, not their size fields: the signed
    // archive with the size lowered behind it, which -dV refuses.
    const std::string signedLowered = lowered + dir.Read("sound.kab").substr(sound.size());
    const std::vector<std::string> appendNew = {"-aSf", "a.kab", "new.txt"};
    const std::vector<std::string> signIt = {"-Sf", "a.kab"};
    const std::vector<std::string> verifyAndSign = {"-SVf", "a.kab", "-crl", Pki("ok.crl.der")};
    const std::vector<std::string> verifyAndAppend = {"-aSVf", "a.kab", "new.txt", "-crl", Pki("ok.crl.der")};
    const struct {
        std::string before; // a.kab
        std::vector<std::string> args;
        const char *file;
    } cases[] = {
        {signedLowered, appendNew, "d/b.bin"},
        {signedLowered, verifyAndAppend, "d/b.bin"},
        {signedLowered, signIt, "d/b.bin"},
        {signedLowered, verifyAndSign, "d/b.bin"},
        {lowered, signIt, "d/b.bin"},
        {lowered, appendNew, "d/b.bin"},
        {archive("dd/x\\y.txt", 150000), signIt, "dd/x\\y.txt"},
        {archive("dd/x\\y.txt", 150000), appendNew, "dd/x\\y.txt"},
        {dir.Read("sound.kab"), {"-aSf", "a.kab", "bs"}, "bs/x\\y.txt"},
        {"", {"-cSf", "a.kab", "d", "bs"}, "bs/x\\y.txt"},
        {dir.Read("sound.kab"), {"-aSf", "a.kab", "d/a.txt"}, "d/a.txt"},
        {dir.Read("sound.kab"), {"-aSVf", "a.kab", "new.txt", "d/a.txt", "-crl", Pki("ok.crl.der")}, "d/a.txt"},
        {archive("d/a.txt", 150000), signIt, "d/a.txt"},
        {"", {"-cSf", "a.kab", "d", "d/a.txt"}, "d/a.txt"},
    };
    for (const auto &k : cases) {
        std::filesystem::remove(dir / "a.kab");
        if (!k.before.empty())
            dir.Write("a.kab", k.before);
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"-key", "LTScatwhf"});
        const RunResult run = Sign(args);
        const std::string what = args[0] + " " + k.file;
        EXPECT_EQ(run.status, 54) << what << "\n" << run.out;
        EXPECT_TRUE(Printed(run, std::string("Cannot hash file ") + k.file + ": ")) << what << "\n" << run.out;
        if (k.before.empty())
            EXPECT_FALSE(dir.Exists("a.kab")) << what;
        else
            EXPECT_TRUE(dir.Read("a.kab") == k.before) << what;
    }
}

// A signature covers files only, and a manifest lists a name once: signing
// an archive that holds no file (a pattern that matched nothing,
// directories alone) or a name twice ends 54 with what happened, in the
// layout of the manifest library's refusals, a new archive removed, an
// existing one as it was.  A name the manifest would list otherwise keeps
// the layout it always had.
TEST_F(Signing, RefusedManifestsSayWhy) {
    std::filesystem::create_directories(dir / "only/sub");
    dir.Write("bs/x\\y.txt", "back\n");
    ASSERT_EQ(Run({"-cf", "dirs.kab", "only"}).status, 0);
    ASSERT_EQ(Run({"-cf", "files.kab", "d"}).status, 0);
    const std::string refused = "QORKAB: error in processing the signed manifest file (error 54). SMF-RC: SMF_EINVARG "
                                "SSF-RC: SSF_API_OK \nDetail: ";
    const std::string nothing = " holds no file, and a signature covers files only\n";
    const std::string twice =
        "Cannot hash file d/a.txt: the archive holds another file of that name, and a manifest lists a name once\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-cSf", "n.kab", ".*"}, refused + "Nothing to sign: archive n.kab" + nothing},
        {{"-cSf", "n.kab", "only"}, refused + "Nothing to sign: archive n.kab" + nothing},
        {{"-Sf", "dirs.kab"}, refused + "Nothing to sign: archive dirs.kab" + nothing},
        {{"-cSf", "n.kab", "d", "d/a.txt"}, refused + twice},
        {{"-aSf", "files.kab", "d/a.txt"}, refused + twice},
        {{"-cSf", "n.kab", "d", "bs"},
         "QORKAB: error in processing the signed manifest file. \nDetail: QORKAB: Cannot hash file bs/x\\y.txt: its "
         "name holds a \"\\\", which the manifest lists as \"/\"\n"},
    };
    const std::string dirsBefore = dir.Read("dirs.kab");
    const std::string filesBefore = dir.Read("files.kab");
    for (const auto &k : cases) {
        const RunResult run = Sign(k.args);
        EXPECT_EQ(run.status, 54) << k.args[0] << " " << k.args.back() << "\n" << run.out;
        EXPECT_EQ(run.out, k.out);
        EXPECT_FALSE(dir.Exists("n.kab"));
        EXPECT_TRUE(dir.Read("dirs.kab") == dirsBefore);
        EXPECT_TRUE(dir.Read("files.kab") == filesBefore);
    }
    // What signs still signs: one name once, in a new archive and appended.
    ASSERT_EQ(Sign({"-cSf", "n.kab", "d/a.txt", "-key", "LTScatwhf"}).status, 0);
    ASSERT_EQ(Sign({"-aSf", "files.kab", "new.txt", "-key", "LTScatwhf"}).status, 0);
    ExpectVerified("n.kab");
    ExpectVerified("files.kab");
}

// A key store of the key (and certificates) of the test PKI's files, as PEM.
std::string Bundle(const std::initializer_list<std::string> &files) {
    std::string bytes;
    for (const std::string &file : files)
        bytes += providertest::ReadFile(Pki(file));
    return bytes;
}

// A signer whose certificate or chain no verifier lets sign content is
// refused before anything is signed, with the usage that forbids it and the
// usages signing needs: 54, a new archive removed, an existing one byte for
// byte as it was.  openssl judges the certificates alike.
TEST_F(Signing, SignerNotMeantToSignContentIsRefused) {
    const std::string kNeither = ", so that the chain allows neither emailProtection nor codeSigning";
    ASSERT_EQ(Sign({"-cSf", "signed.kab", "d", "-key", "LTScatwhf"}).status, 0);
    ASSERT_EQ(Run({"-cf", "plain.kab", "d"}).status, 0);
    // Each store holds the production root too: -aS checks the old
    // signature against it first.
    const struct {
        const char *key, *signer;
        std::initializer_list<std::string> chain;
        std::string reason;
    } cases[] = {
        {"enc.pem",
         "enc-signer",
         {"prod-root.pem"},
         "the key usage of CN=Encipherment only, O=Test, C=DE is Key Encipherment, without digitalSignature or "
         "nonRepudiation"},
        {"server.pem",
         "server",
         {"tls-root.pem", "prod-root.pem"},
         "the extended key usage of CN=localhost, O=Test, C=DE is TLS Web Server Authentication" + kNeither},
        {"under-server.pem",
         "code-under-server",
         {"server-sub.pem", "prod-root.pem"},
         "the extended key usage of CN=Servers only intermediate, O=Test, C=DE is TLS Web Server Authentication" +
             kNeither},
    };
    for (const auto &k : cases) {
        const std::string signer = k.signer;
        dir.Write(k.key, Bundle({signer == "server" ? "tls.key" : signer + ".key", signer + ".pem"}) + Bundle(k.chain));
        const auto peer = providertest::Sh(dir.path(), "openssl verify -purpose smimesign -CAfile " +
                                                           std::string(k.key) + " " + Pki(signer + ".pem"));
        EXPECT_NE(peer.out.find("unsuitable certificate purpose"), std::string::npos) << k.key << "\n" << peer.out;
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"-cSf", "new.kab", "d"}, {"-aSf", "signed.kab", "new.txt"}, {"-Sf", "plain.kab"}}) {
            const std::string before = dir.Exists(args[1]) ? dir.Read(args[1]) : "";
            std::vector<std::string> signing = args;
            signing.insert(signing.end(), {"-key", k.key});
            const RunResult run = Sign(signing);
            const std::string what = std::string(k.key) + " " + args[0];
            EXPECT_EQ(run.status, 54) << what << "\n" << run.out;
            EXPECT_TRUE(Printed(run, std::string("Detail: the PSE ") + k.key + " may not sign content: " + k.reason +
                                         " (SSF_API_ERROR_VERIFY_CERT)\n"))
                << what << "\n"
                << run.out;
            EXPECT_FALSE(Printed(run, "successfully created")) << what;
            if (before.empty())
                EXPECT_FALSE(dir.Exists(args[1])) << what;
            else
                EXPECT_TRUE(dir.Read(args[1]) == before) << what;
        }
    }
    ExpectVerified("signed.kab");
}

// The test PKI's files `names` (separated by blanks), one after another.
std::string PkiFiles(const std::string &names) {
    std::istringstream files(names);
    std::string bytes, file;
    while (files >> file)
        bytes += providertest::ReadFile(Pki(file));
    return bytes;
}

// The subject and issuer of each certificate of the PKCS#7 bag that the
// command `bag` gives, run in `where`, as openssl prints them, a line each,
// sorted: a signature holds its certificates as a set.
std::string CertificateNames(const std::string &where, const std::string &bag) {
    return providertest::Sh(where, bag + " -print_certs -noout | sed '/^$/d' | paste -d '|' - - | LC_ALL=C sort").out;
}

// Signing refuses exactly the faults that the certificates its signature
// carries show, on the path verification builds from them: the dates of
// every certificate, every issuer a CA allowed to sign certificates (the
// top of what the PSE holds too, where it issues), path lengths, critical
// extensions nobody knows.  54 with the certificate and its fault, a new
// archive removed, an existing one byte for byte as it was; openssl refuses
// those chains too.  The top of what the PSE holds is trusted as it stands,
// so the signers' own PKI, apart from the authority's root that a PSE holds
// beside it, signs and verifies under the verifier's anchors: a self-signed
// signer, a chain without its root, another identity's chain or an expired
// copy of the root beside it, a cross-signed intermediate in either order,
// a certificate held twice.
TEST_F(Signing, SignerChainIsJudgedAsVerificationJudgesIt) {
    ASSERT_EQ(Sign({"-cSf", "signed.kab", "d", "-key", "LTScatwhf"}).status, 0);
    ASSERT_EQ(Run({"-cf", "plain.kab", "d"}).status, 0);
    const std::string signedBefore = dir.Read("signed.kab");
    const std::string plainBefore = dir.Read("plain.kab");
    const std::string expired = "is valid from 20200101000000Z to 20201231000000Z only (SSF_API_CERT_EXPIRED)";
    const std::string verifyCert = " (SSF_API_ERROR_VERIFY_CERT)";
    const std::string unknown =
        " carries the critical extension 1.2.3.4.6, which verification does not know" + verifyCert;
    const std::string nobasic = "CN=Intermediate without basic constraints, O=Test, C=DE issues certificates, but it "
                                "has no basic constraints that make it a CA (CA:TRUE) (SSF_API_ERROR_VERIFY_CERT)";
    const std::string leaf = "sign-leaf.key sign-leaf.pem ";
    const std::string both = "sign-root.pem cross-root.pem";
    // -aS and -SV check the old signature against the PSE first: they sign
    // with the PSEs that hold the production root.
    const struct {
        std::string pse;     // the files of the PSE, in its order
        bool p12;            // the PSE as PKCS#12
        std::string anchors; // the verifier's, with which openssl judges too
        std::string reason;  // "" for a PSE that signs and verifies
        // Another verifier's anchors, under which the signature verifies
        // too, and the files of the certificates the signature carries
        // beside the signer's, where the row says.
        std::string alsoAnchors = {};
        const char *carried = nullptr;
    } cases[] = {
        {"under-expired.key under-expired.pem expired-sub.pem prod-root.pem", false, "prod-root.pem",
         "the certificate CN=Expired intermediate, O=Test, C=DE " + expired},
        {"under-future.key under-future.pem future-sub.pem prod-root.pem", false, "prod-root.pem",
         "the certificate CN=Future intermediate, O=Test, C=DE is valid from 20990101000000Z to 20991231000000Z "
         "only (SSF_API_CERT_EXPIRED)"},
        {"under-notca.key under-notca.pem notca-sub.pem prod-root.pem", false, "prod-root.pem",
         "CN=No CA intermediate, O=Test, C=DE issues certificates, but its basic constraints say it is no CA "
         "(CA:FALSE) (SSF_API_ERROR_VERIFY_CERT)"},
        {"under-nobasic.key under-nobasic.pem nobasic-sub.pem prod-root.pem", false, "prod-root.pem", nobasic},
        {"under-nobasic.key under-nobasic.pem nobasic-sub.pem", false, "prod-root.pem", nobasic},
        {"under-nocertsign.key under-nocertsign.pem nocertsign-sub.pem prod-root.pem", false, "prod-root.pem",
         "CN=Intermediate without keyCertSign, O=Test, C=DE issues certificates, but its key usage is Digital "
         "Signature, CRL Sign, without keyCertSign (SSF_API_ERROR_VERIFY_CERT)"},
        {"under-below.key under-below.pem below-sub.pem pathlen-sub.pem prod-root.pem", false, "prod-root.pem",
         "CN=Intermediate of path length 0, O=Test, C=DE allows 0 intermediate certificates below it (its path "
         "length), and the chain holds more (SSF_API_ERROR_VERIFY_CERT)"},
        {"critical-leaf.key critical-leaf.pem open-sub.pem prod-root.pem", false, "prod-root.pem",
         "CN=Signer with an unknown critical extension, O=Test, C=DE" + unknown},
        {"under-critical.key under-critical.pem critical-sub.pem prod-root.pem", false, "prod-root.pem",
         "CN=Intermediate with an unknown critical extension, O=Test, C=DE" + unknown},
        {"under-expired.key under-expired.pem expired-sub.pem", false, "prod-root.pem",
         "the certificate CN=Expired intermediate, O=Test, C=DE " + expired},
        {"code-under-open.key code-under-open.pem open-sub.pem prod-root.pem", false, "prod-root.pem", ""},
        {"code-under-open.key code-under-open.pem open-sub.pem", false, "prod-root.pem", ""},
        {"code-under-open.key code-under-open.pem prod-root.pem", false, "open-sub.pem", ""},
        {"self-signer.key self-signer.pem prod-root.pem", false, "self-signer.pem", ""},
        {leaf + "sign-sub.pem prod-root.pem", false, "sign-root.pem", ""},
        {leaf + "sign-sub.pem prod-root.pem", true, "sign-root.pem", ""},
        {leaf + "sign-sub.pem ext-signer.pem ext-root.pem", false, "sign-root.pem", ""},
        {leaf + "sign-sub.pem sign-root-old.pem", false, "sign-root.pem", ""},
        {leaf + "sign-sub.pem sign-sub-cross.pem prod-root.pem", false, both, ""},
        {leaf + "sign-sub-cross.pem sign-sub.pem prod-root.pem", false, both, ""},
        {leaf + "sign-sub-old.pem sign-sub.pem prod-root.pem", false, both, ""},
        {leaf + "sign-sub.pem sign-sub-old.pem prod-root.pem", false, both, ""},
        {leaf + "sign-sub.pem sign-sub.pem sign-root.pem", false, "sign-root.pem", ""},
        {leaf + "sign-sub.pem sign-sub.pem prod-root.pem", true, "sign-root.pem", ""},
        // The verifier holds the PSE's root alone: the path is the one that
        // reaches it, judged under it.
        {leaf + "sign-sub-cross.pem sign-sub.pem sign-root.pem", false, "sign-root.pem", ""},
        {leaf + "sign-sub.pem sign-sub-cross.pem sign-root.pem", false, "sign-root.pem", ""},
        {leaf + "sign-sub.pem sign-sub-cross.pem cross-root.pem", false, "cross-root.pem", ""},
        {leaf + "sign-sub-cross.pem sign-sub.pem cross-root.pem", false, "cross-root.pem", ""},
        // The signature carries the path to each root the PSE holds that
        // passes, so that a verifier that holds any one of them alone
        // verifies: a root cross-signed by an older root, in either order.
        {leaf + "sign-sub.pem sign-root-by-cross.pem cross-root.pem sign-root.pem", false, "sign-root.pem", "",
         "cross-root.pem", "sign-sub.pem sign-root-by-cross.pem"},
        {leaf + "sign-sub.pem sign-root-by-cross.pem cross-root.pem sign-root.pem", true, "sign-root.pem", "",
         "cross-root.pem", "sign-sub.pem sign-root-by-cross.pem"},
        {leaf + "sign-sub.pem sign-root.pem sign-root-by-cross.pem cross-root.pem", false, "sign-root.pem", "",
         "cross-root.pem", "sign-sub.pem sign-root-by-cross.pem"},
        {leaf + "sign-sub.pem sign-root.pem sign-root-by-cross.pem cross-root.pem", true, "sign-root.pem", "",
         "cross-root.pem", "sign-sub.pem sign-root-by-cross.pem"},
        // A second certificate of one name is not carried: a verifier could
        // take it for the other one and miss its root.  So a PSE that holds
        // both copies of a cross-signed intermediate and both roots carries
        // the one of the shortest path first found.
        {leaf + "sign-sub.pem sign-sub-cross.pem sign-root.pem cross-root.pem", false, "sign-root.pem", "", "",
         "sign-sub.pem"},
        {leaf + "sign-sub-cross.pem sign-sub.pem sign-root.pem cross-root.pem", true, "cross-root.pem", "", "",
         "sign-sub-cross.pem"},
        // Each root the PSE holds is tried, the shortest path first, and the
        // first that passes signs: a root cross-signed by an older root
        // whose constraints the longer path breaks, which is not carried, a
        // root whose path breaks its constraints before one whose path
        // passes.  Where every path is refused, the first one's refusal
        // stands.
        {leaf + "sign-sub.pem sign-root-by-servers.pem root-servers.pem sign-root.pem", false, "sign-root.pem", "", "",
         "sign-sub.pem"},
        {leaf + "sign-root.pem sign-sub.pem root-servers.pem sign-root-by-servers.pem", true, "sign-root.pem", "", "",
         "sign-sub.pem"},
        {leaf + "sign-sub.pem sign-root-by-pathlen0.pem root-pathlen0.pem sign-root.pem", false, "sign-root.pem", "",
         "", "sign-sub.pem"},
        {leaf + "sign-sub.pem sign-root.pem sign-root-by-pathlen0.pem root-pathlen0.pem", true, "sign-root.pem", "", "",
         "sign-sub.pem"},
        {leaf + "root-servers-sub.pem root-servers.pem sign-sub.pem sign-root.pem", false, "sign-root.pem", ""},
        {leaf + "root-pathlen0-sub.pem root-pathlen0.pem root-excludes-sub.pem root-excludes.pem", false,
         "root-pathlen0.pem",
         "CN=Root of path length 0, O=Signers, C=DE allows 0 intermediate certificates below it (its path length), "
         "and the chain holds more" +
             verifyCert},
        {leaf + "root-pathlen0-sub.pem root-pathlen0.pem", false, "root-pathlen0.pem",
         "CN=Root of path length 0, O=Signers, C=DE allows 0 intermediate certificates below it (its path length), "
         "and the chain holds more" +
             verifyCert},
        {leaf + "root-excludes-sub.pem root-excludes.pem", false, "root-excludes.pem",
         "the name of CN=Signer of the signers' PKI, O=Signers, C=DE is among the names that CN=Root that excludes "
         "the signer's name, O=Signers, C=DE excludes below it (its name constraints)" +
             verifyCert},
        {leaf + "root-servers-sub.pem root-servers.pem", false, "root-servers.pem",
         "the extended key usage of CN=Root for servers only, O=Signers, C=DE is TLS Web Server Authentication, so "
         "that the chain allows neither emailProtection nor codeSigning" +
             verifyCert},
        {leaf + "root-nocertsign-sub.pem root-nocertsign.pem", false, "root-nocertsign.pem",
         "CN=Root without keyCertSign, O=Signers, C=DE issues certificates, but its key usage is Digital Signature, "
         "CRL Sign, without keyCertSign" +
             verifyCert},
        {leaf + "root-notca-sub.pem root-notca.pem", false, "root-notca.pem",
         "CN=Root that is no CA, O=Signers, C=DE issues certificates, but its basic constraints say it is no CA "
         "(CA:FALSE)" +
             verifyCert},
        {leaf + "root-critical-sub.pem root-critical.pem", false, "root-critical.pem",
         "CN=Root with an unknown critical extension, O=Signers, C=DE" + unknown},
        {leaf + "root-pathlen1-sub.pem root-pathlen1.pem", false, "root-pathlen1.pem", ""},
        {leaf + "root-permits-sub.pem root-permits.pem", false, "root-permits.pem", ""},
        {leaf + "root-serversandmail-sub.pem root-serversandmail.pem", false, "root-serversandmail.pem", ""},
        {leaf + "root-nokeyusage-sub.pem root-nokeyusage.pem", false, "root-nokeyusage.pem", ""},
        {leaf + "root-nobasic-sub.pem root-nobasic.pem", false, "root-nobasic.pem", ""},
        {leaf + "root-noncritical-sub.pem root-noncritical.pem", false, "root-noncritical.pem", ""},
    };
    int row = 0;
    for (const auto &k : cases) {
        const std::string pem = "k" + std::to_string(++row) + ".pem";
        const std::string key = k.p12 ? "k" + std::to_string(row) + ".p12" : pem;
        std::istringstream files(k.pse);
        std::string pse, file, signer;
        while (files >> file) {
            pse += providertest::ReadFile(Pki(file));
            if (signer.empty() && file.ends_with(".pem"))
                signer = file;
        }
        // Each verifier's anchors in a file of its own.
        std::vector<std::string> verifiers = {"a" + pem};
        dir.Write("a" + pem, PkiFiles(k.anchors));
        if (!k.alsoAnchors.empty()) {
            verifiers.push_back("b" + pem);
            dir.Write("b" + pem, PkiFiles(k.alsoAnchors));
        }
        dir.Write(pem, pse);
        const auto made = providertest::Sh(
            dir.path(), k.p12 ? "openssl pkcs12 -export -in " + pem + " -passout pass: -out " + key : "true");
        ASSERT_EQ(made.status, 0) << made.out;
        if (!k.reason.empty()) {
            const auto peer =
                providertest::Sh(dir.path(), "openssl verify -partial_chain -purpose smimesign -CAfile a" + pem +
                                                 " -untrusted " + pem + " " + Pki(signer));
            EXPECT_NE(peer.status, 0) << key << " " << k.pse << "\n" << peer.out;
        }
        std::vector<std::vector<std::string>> commands = {{"-cSf", "new.kab", "d"}, {"-Sf", "plain.kab"}};
        if (k.pse.find("prod-root.pem") != std::string::npos)
            commands.insert(commands.end(), {{"-aSf", "signed.kab", "new.txt"}, {"-SVf", "signed.kab"}});
        for (const std::vector<std::string> &args : commands) {
            dir.Write("signed.kab", signedBefore);
            dir.Write("plain.kab", plainBefore);
            std::filesystem::remove(dir / "new.kab");
            const std::string before = dir.Exists(args[1]) ? dir.Read(args[1]) : "";
            std::vector<std::string> signing = args;
            signing.insert(signing.end(), {"-key", key});
            const RunResult run = Sign(signing);
            const std::string what = key + " " + k.pse + " " + args[0];
            if (k.reason.empty()) {
                ASSERT_EQ(run.status, 0) << what << "\n" << run.out;
                testsupport::ScratchDir work;
                WriteForOpenssl(work, Parsed(args[1]).entries.back().data);
                for (const std::string &anchors : verifiers) {
                    const RunResult verified = Run({"-dVf", args[1], "-key", anchors});
                    EXPECT_EQ(verified.status, 0) << what << " under " << anchors << "\n" << verified.out;
                    const auto peer = providertest::Sh(
                        work.path(), "openssl cms -verify -binary -inform DER -in s.der -content m.txt -partial_chain "
                                     "-purpose smimesign -out /dev/null -CAfile " +
                                         (dir / anchors));
                    EXPECT_EQ(peer.status, 0) << what << " under " << anchors << "\n" << peer.out;
                }
                if (k.carried) {
                    work.Write("carried.pem", PkiFiles(signer + " " + k.carried));
                    EXPECT_EQ(CertificateNames(work.path(), "openssl pkcs7 -inform DER -in s.der"),
                              CertificateNames(work.path(), "openssl crl2pkcs7 -nocrl -certfile carried.pem | "
                                                            "openssl pkcs7"))
                        << what;
                }
                continue;
            }
            EXPECT_EQ(run.status, 54) << what << "\n" << run.out;
            EXPECT_TRUE(Printed(run, "SSF-RC: SSF_API_SIGNER_ERRORS \nDetail: the PSE " + key +
                                         " may not sign content: " + k.reason + "\n"))
                << what << "\n"
                << run.out;
            if (before.empty())
                EXPECT_FALSE(dir.Exists(args[1])) << what;
            else
                EXPECT_TRUE(dir.Read(args[1]) == before) << what;
        }
    }
}

// A PSE that certifies in a circle, through many more paths than it holds
// certificates, costs signing processor time in proportion to its
// certificates: about what a signer with one issuer costs.  With no root in
// it, its path is trusted up to the depth a verifier takes, and it signs.
TEST_F(Signing, AKeyThatCertifiesInACircleCostsInProportionToItsSize) {
    dir.Write("one.pem", Bundle({"mesh.key", "mesh-signer.pem", "mesh-1-1.pem"}));
    const RunResult one = Sign({"-cSf", "one.kab", "d", "-key", "one.pem"});
    ASSERT_EQ(one.status, 0) << one.out;
    const RunResult circle = Sign({"-cSf", "circle.kab", "d", "-key", Pki("mesh.pem")});
    ASSERT_EQ(circle.status, 0) << circle.out;
    EXPECT_LT(circle.processorSeconds, 2 * one.processorSeconds + 0.5)
        << "one issuer: " << one.processorSeconds << " s";
}

// The search for a path up to a root the PSE holds never gives up while one
// exists, however many issuers lead nowhere: 80 copies of the intermediate
// issued by a root the PSE does not hold, before the intermediate; a web
// of 52 cross-certificates in circles around one path of four links.  The
// signature carries that path and no more, and verifies under its root
// alone, as openssl finds too.
TEST_F(Signing, TheSearchForARootFindsTheShortestPathPastDeadEnds) {
    dir.Write("dead-ends.pem",
              Bundle({"sign-leaf.key", "sign-leaf.pem", "sign-sub-dead-ends.pem", "sign-sub.pem", "sign-root.pem"}));
    const struct {
        std::string key, anchor;
        // The issuers of the certificates carried, as openssl prints them,
        // sorted: a signature holds its certificates as a set.
        std::vector<std::string> issuers;
    } cases[] = {
        {"dead-ends.pem",
         Pki("sign-root.pem"),
         {"C = DE, O = Signers, CN = Signers intermediate", "C = DE, O = Signers, CN = Signers root"}},
        {Pki("web/web.pem"),
         Pki("web/web-root.pem"),
         {"CN = Web name 0", "CN = Web name 1", "CN = Web name 2", "CN = Web root"}},
    };
    for (const auto &k : cases) {
        const RunResult run = Sign({"-cSf", "new.kab", "d", "-key", k.key});
        ASSERT_EQ(run.status, 0) << k.key << "\n" << run.out;
        const RunResult verified = Run({"-dVf", "new.kab", "-key", k.anchor});
        EXPECT_EQ(verified.status, 0) << k.key << "\n" << verified.out;
        testsupport::ScratchDir work;
        WriteForOpenssl(work, Parsed("new.kab").entries.back().data);
        const auto peer =
            providertest::Sh(work.path(), "openssl cms -verify -binary -inform DER -in s.der -content m.txt "
                                          "-partial_chain -purpose smimesign -out /dev/null -CAfile " +
                                              k.anchor);
        EXPECT_EQ(peer.status, 0) << k.key << "\n" << peer.out;
        const auto certs =
            providertest::Sh(work.path(), "openssl pkcs7 -inform DER -in s.der -print_certs -noout | sed -n "
                                          "'s/^issuer=//p' | LC_ALL=C sort");
        std::string expected;
        for (const std::string &issuer : k.issuers)
            expected += issuer + "\n";
        EXPECT_EQ(certs.out, expected) << k.key;
        std::filesystem::remove(dir / "new.kab");
    }
}

// A signer entry that fails tells why, as the detail of the failure, never
// OpenSSL's lines of it: the key store, named as given, that cannot be
// opened (a wrong or missing PIN, a file that is no PSE: a certificate in
// DER, a PKCS#12 file cut short or made with the legacy RC2 encryption),
// or the certificate that is not valid now.  A key that does not open is
// told alike by every path of a signed archive that signs or verifies with it.
TEST_F(Signing, FailedSignerEntryTellsWhy) {
    dir.Write("expired.pem", Bundle({"expired-signer.key", "expired-signer.pem", "prod-root.pem"}));
    const auto peer = providertest::Sh(dir.path(), "openssl verify -CAfile " + Pki("prod-root.pem") + " " +
                                                       Pki("expired-signer.pem"));
    EXPECT_NE(peer.out.find("certificate has expired"), std::string::npos) << peer.out;
    const auto made = providertest::Sh(
        dir.path(), "openssl pkey -in " + Pki("prod-signer.key") + " -aes256 -passout pass:secret -out enc.key && " +
                        "cat enc.key " + Pki("prod-signer.pem") + " > enc.pem && openssl x509 -in " +
                        Pki("prod-signer.pem") + " -outform DER -out cert.der && openssl pkcs12 -export -legacy " +
                        "-inkey " + Pki("prod-signer.key") + " -in " + Pki("prod-signer.pem") +
                        " -passout pass:1234 -out legacy.p12");
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_EQ(Sign({"-cSf", "pin.kab", "d", "-key", "enc.pem", "-pwd", "secret"}).status, 0);
    dir.Write("cut.p12", providertest::ReadFile(Pki("prod.p12")).substr(0, 500));
    const std::string external = Pki("ext.p12"); // PIN 1234
    const struct {
        std::vector<std::string> key;
        std::string detail;
        bool onEveryPath = false; // also tried on the paths of a signed archive
    } cases[] = {
        {{"-key", external, "-pwd", "4321"},
         "cannot open the PSE " + external + ": the PIN is wrong or missing (SSF_API_INVALID_PASSWORD)"},
        {{"-key", external},
         "cannot open the PSE " + external + ": the PIN is wrong or missing (SSF_API_INVALID_PASSWORD)"},
        {{"-key", "nowhere/none.pse"},
         "cannot open the PSE nowhere/none.pse: it does not exist (SSF_API_UNKNOWN_PROFILE)",
         true},
        {{"-key", "d/a.txt"}, "cannot open the PSE d/a.txt: it cannot be read or is no PSE (SSF_API_INVALID_PROFILE)"},
        {{"-key", "enc.pem", "-pwd", "wrong"},
         "cannot open the PSE enc.pem: the PIN is wrong or missing (SSF_API_INVALID_PASSWORD)",
         true},
        {{"-key", "enc.pem"}, "cannot open the PSE enc.pem: the PIN is wrong or missing (SSF_API_INVALID_PASSWORD)"},
        {{"-key", "cert.der"},
         "cannot open the PSE cert.der: it cannot be read or is no PSE (SSF_API_INVALID_PROFILE)",
         true},
        {{"-key", "cut.p12"}, "cannot open the PSE cut.p12: it cannot be read or is no PSE (SSF_API_INVALID_PROFILE)"},
        {{"-key", "legacy.p12", "-pwd", "1234"},
         "cannot open the PSE legacy.p12: it cannot be read or is no PSE (SSF_API_INVALID_PROFILE)"},
        {{"-key", "expired.pem"},
         "the certificate CN=Expired signer, O=Test, C=DE of the PSE expired.pem is valid from "
         "20200101000000Z to 20201231000000Z only (SSF_API_CERT_EXPIRED)"},
    };
    for (const auto &k : cases) {
        std::vector<std::string> args = {"-cSf", "new.kab", "d"};
        args.insert(args.end(), k.key.begin(), k.key.end());
        const RunResult run = Sign(args);
        EXPECT_EQ(run.status, 54) << k.detail << "\n" << run.out;
        EXPECT_TRUE(Printed(run, "SSF-RC: SSF_API_SIGNER_ERRORS \nDetail: " + k.detail + "\n")) << run.out;
        EXPECT_FALSE(dir.Exists("new.kab")) << k.detail;
    }
    // On a signed archive, the paths that verify with the key first (-aS,
    // -SV, -dV) tell the same reason as signing does, never a note of a
    // verification with the key that did not happen; the archive is left
    // byte for byte as it was.
    const std::string before = dir.Read("pin.kab");
    for (const auto &k : cases) {
        if (!k.onEveryPath)
            continue;
        for (const std::vector<std::string> &mode : std::vector<std::vector<std::string>>{
                 {"-aSf", "pin.kab", "new.txt"}, {"-Sf", "pin.kab"}, {"-SVf", "pin.kab"}, {"-dVf", "pin.kab"}}) {
            std::vector<std::string> args = mode;
            args.insert(args.end(), k.key.begin(), k.key.end());
            const RunResult run = Sign(args);
            const std::string what = mode[0] + " " + k.detail;
            EXPECT_EQ(run.status, 54) << what << "\n" << run.out;
            EXPECT_TRUE(Printed(run, " \nDetail: " + k.detail + "\n")) << what << "\n" << run.out;
            EXPECT_TRUE(dir.Read("pin.kab") == before) << what;
        }
    }
}

// An existing archive x.kab of mode 0640, to hold up against what a run
// left of it: its bytes, its mode and its file (the inode).
class KeptArchive {
  public:
    KeptArchive(const testsupport::ScratchDir &dir, const std::string &bytes)
        : m_sPath(dir / "x.kab"), m_sBytes(bytes) {
        dir.Write("x.kab", bytes);
        EXPECT_EQ(chmod(m_sPath.c_str(), 0640), 0);
        EXPECT_EQ(stat(m_sPath.c_str(), &m_oWas), 0);
    }
    // Whether the file is the one made, with its mode; with its bytes too
    // unless `rewritten` (a run that signed it).
    void Expect(const std::string &what, bool rewritten) const {
        struct stat is {};
        ASSERT_EQ(stat(m_sPath.c_str(), &is), 0) << what;
        EXPECT_EQ(is.st_mode, m_oWas.st_mode) << what;
        EXPECT_EQ(is.st_ino, m_oWas.st_ino) << what;
        if (!rewritten) {
            EXPECT_TRUE(providertest::ReadFile(m_sPath) == m_sBytes) << what;
        }
    }

  private:
    std::string m_sPath;
    std::string m_sBytes;
    struct stat m_oWas {};
};

// A create whose signer is refused (a PSE that does not open, a chain that
// verification refuses) ends 54 before the archive is opened: an existing
// archive of its name keeps its bytes, its mode and its file.  A signer
// that may sign signs as before, with a key named in the start directory or
// relative to the -C directory, where signing has always found it.
TEST_F(Signing, RefusedSignerLeavesTheArchiveOfItsNameAsItWas) {
    const auto made = providertest::Sh(dir.path(), "openssl pkey -in " + Pki("prod-signer.key") +
                                                       " -aes256 -passout pass:secret -out enc.key && cat enc.key " +
                                                       Pki("prod-signer.pem") + " > enc.pem");
    ASSERT_EQ(made.status, 0) << made.out;
    dir.Write("expired.pem", Bundle({"expired-signer.key", "expired-signer.pem", "prod-root.pem"}));
    dir.Write("chain.pem", Bundle({"under-expired.key", "under-expired.pem", "expired-sub.pem", "prod-root.pem"}));
    dir.Write("w/d/a.txt", "in w\n");
    dir.Write("w/k.pem", Bundle({"prod-signer.key", "prod-signer.pem", "prod-root.pem"}));
    const struct {
        std::vector<std::string> args; // behind -cSf x.kab
        std::string detail;            // "" for a signer that signs
    } cases[] = {
        {{"d", "-key", "enc.pem", "-pwd", "wrong"},
         "cannot open the PSE enc.pem: the PIN is wrong or missing (SSF_API_INVALID_PASSWORD)"},
        {{"d", "-key", "none.pse"}, "cannot open the PSE none.pse: it does not exist (SSF_API_UNKNOWN_PROFILE)"},
        {{"d", "-key", "expired.pem"},
         "the certificate CN=Expired signer, O=Test, C=DE of the PSE expired.pem is valid from 20200101000000Z to "
         "20201231000000Z only (SSF_API_CERT_EXPIRED)"},
        {{"d", "-key", "chain.pem"},
         "the PSE chain.pem may not sign content: the certificate CN=Expired intermediate, O=Test, C=DE is valid "
         "from 20200101000000Z to 20201231000000Z only (SSF_API_CERT_EXPIRED)"},
        {{"d", "-key", "enc.pem", "-pwd", "secret"}, ""},
        {{"d", "-key", "LTScatwhf"}, ""},
        {{"-C", "w", "d", "-key", "k.pem"}, ""},
        {{"d", "-key", "w/k.pem"}, ""},
    };
    ASSERT_EQ(Run({"-cf", "plain.kab", "d"}).status, 0);
    const std::string before = dir.Read("plain.kab");
    for (const auto &k : cases) {
        std::vector<std::string> args = {"-cSf", "x.kab"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const std::string what = k.args[k.args.size() - 1] + " " + k.detail;
        const KeptArchive kept(dir, before);
        const RunResult run = Sign(args);
        kept.Expect(what + "\n" + run.out, k.detail.empty());
        if (k.detail.empty()) {
            EXPECT_EQ(run.status, 0) << what << "\n" << run.out;
            ExpectVerified("x.kab");
            continue;
        }
        EXPECT_EQ(run.status, 54) << what << "\n" << run.out;
        EXPECT_EQ(run.out, "QORKAB: error in processing the signed manifest file (error 54). SMF-RC: SMF_ESSFLIB "
                           "SSF-RC: SSF_API_SIGNER_ERRORS \nDetail: " +
                               k.detail + "\n");
    }
}

// A signed create reads its key store once: the check of its signer before
// the archive is opened, the signature and the time stamp's check of the
// authority against the store's certificates take it as it was opened and
// judged.  So for a PKCS#12 file with a PIN and a PEM file, in the start
// directory and under -C, and the archive verifies.
TEST_F(Signing, ASignedCreateReadsItsKeyStoreOnce) {
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    const auto made = providertest::Sh(dir.path(), "openssl pkcs12 -export -inkey " + Pki("prod-signer.key") + " -in " +
                                                       Pki("prod-signer.pem") + " -certfile " + Pki("prod-root.pem") +
                                                       " -passout pass:secret -out k.p12");
    ASSERT_EQ(made.status, 0) << made.out;
    dir.Write("k.pem", Bundle({"prod-signer.key", "prod-signer.pem", "prod-root.pem"}));
    dir.Write("w/d/a.txt", "in w\n");
    dir.Write("w/k.pem", Bundle({"prod-signer.key", "prod-signer.pem", "prod-root.pem"}));
    // Named by its whole path, which strace's filter matches.
    const std::string at = testsupport::RealPath(dir.path()) + "/";
    const struct {
        std::string key;  // the key store in the scratch directory
        std::string args; // behind -cSf x.kab ... -key <path>
    } cases[] = {
        {"k.p12", "d -pwd secret"},
        {"k.pem", "d"},
        {"w/k.pem", "-C w d"},
    };
    for (const auto &k : cases) {
        const std::vector<std::string> calls =
            testsupport::CallsOn(dir.path(), at + k.key,
                                 "-cSf x.kab " + k.args + " -key " + at + k.key + " -tsaurl " + tsa->Url() + " -L " +
                                     providertest::LibraryPath());
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "openat"), 1) << k.key;
        ExpectVerified("x.kab");
    }
}

// The test authority over TLS, with the certificate of an RSA key.
testsupport::TsaServerOptions HttpsAuthority() {
    testsupport::TsaServerOptions options;
    options.config = Pki("tsa.cnf");
    options.tlsCert = Pki("server.pem");
    options.tlsKey = Pki("tls.key");
    return options;
}

// Whatever else signing refuses without asking the authority is refused
// before a create opens its archive too, with the words signing gave: no
// -tsaurl, a -F of no time-stamped format, a -y that names no digest, a -L
// that does not load, a -tsaurl or -proxy that the time-stamp client
// refuses before it connects (a scheme, a port outside 1 to 65535 or a
// name that no service has, an empty host, "[]", text after the "]" other
// than the port, a "[" that no "]" closes, https without the SSL PSE in the
// directory that signs or the one that RUVIDEZEVER_SSL_PSE names).  An
// existing archive of its name keeps its bytes, its mode and its file.
// Settings that sign still sign, in the start directory and under -C, over
// https with the SSL PSE of either place, through a proxy, at a port
// written with a leading zero, and at an IPv6 address (directly, with IPv6
// off for host names as by default or on, and through the proxy), and the
// archive verifies.
TEST_F(Signing, RefusedSigningSettingsLeaveTheArchiveOfItsNameAsItWas) {
    dir.Write("w/d/a.txt", "in w\n");
    testsupport::TsaServer https(HttpsAuthority());
    ASSERT_NE(https.port(), 0);
    const std::string secure = https.Url("/tsa", "https");
    testsupport::TsaServerOptions relay;
    relay.proxy = true;
    testsupport::TsaServer proxy(relay);
    ASSERT_NE(proxy.port(), 0);
    const std::string library = providertest::LibraryPath();
    const std::string refused = "QORKAB: error in processing the signed manifest file (error 54). SMF-RC: ";
    const std::string format = refused + "SMF_EINVARG SSF-RC: SSF_API_OK \nDetail: Invalid SSF format supplied (must "
                                         "be PKCS7-TSTAMP)\n";
    const std::string url = "QORKAB: error in signature verification (error 60). SSF-RC: SSF_API_OK \nDetail: "
                            "Timestamp request failed <-- ";
    const std::string port = "\": a port is a number from 1 to 65535 or a service's name\n";
    const std::string unknown = "\", which is no service that the system knows (NIESERV_UNKNOWN)" + port.substr(1);
    const std::string sslPse =
        url + "Host-URL \"" + secure + "\" is https, for which the time-stamp client needs the SSL PSE ";
    const std::string notExisting = ": it does not exist <-- Error in SSL initialization: QorSSLInit() == -83 "
                                    "(SSSLERR_PSE_NOT_EXISTING)\n";
    const std::string anonymous = sslPse +
                                  "\"./QORSSL.pse\" in the directory that signs (or a PSE that "
                                  "RUVIDEZEVER_SSL_PSE names)" +
                                  notExisting;
    const std::string open = "http://[::1:" + std::to_string(tsa->port()) + "/tsa";
    std::string shouted = tsa->Url();
    shouted.replace(0, 4, "HTTP");
    struct Case {
        std::vector<std::string> args; // behind -cSf x.kab, before -L and -tsaurl
        bool authority;                // with -tsaurl
        std::string library;           // -L
        int status;
        std::string said;                  // the whole output
        std::string pse = "";              // the directory given ./QORSSL.pse, "" for none
        std::vector<std::string> env = {}; // more of the environment
    };
    std::vector<Case> cases = {
        {{"d"}, false, library, 54, refused + "SMF_ETSA SSF-RC: SSF_API_OK \nDetail: No Timestamp Authority set\n"},
        {{"-C", "w", "d", "-key", "LTScatwhf"},
         false,
         library,
         54,
         refused + "SMF_ETSA SSF-RC: SSF_API_OK \nDetail: No Timestamp Authority set\n"},
        {{"d", "-F", "PKCS7"}, true, library, 54, format},
        {{"d", "-F", "CMS"}, true, library, 54, format},
        {{"d", "-y", "SHA3"},
         true,
         library,
         54,
         refused + "SMF_EDIGESTLIB SSF-RC: SSF_API_OK \nDetail: Invalid signature hash algorithm supplied\n"},
        {{"d"},
         true,
         "/nonexistent/viziruriduri.so",
         56,
         "QORKAB: error in loading the cryptographic library (error 56). \nDetail: QOR Crypto Library could not be "
         "loaded\n"},
        {{"d", "-tsaurl", "ftp://127.0.0.1/tsa"},
         false,
         library,
         60,
         url + "Host-URL \"ftp://127.0.0.1/tsa\" specifies an unsupported scheme \"ftp\"\n"},
        {{"d", "-proxy", "ftp://127.0.0.1:1"},
         true,
         library,
         60,
         url + "Proxy-URL \"ftp://127.0.0.1:1\" specifies an unsupported scheme \"ftp\"\n"},
        {{"d", "-proxy", "http://u:p@127.0.0.1:1"},
         true,
         library,
         60,
         url + "Proxy URL \"http://127.0.0.1:1\" specifies user/password; this code does not support proxy "
               "authentication\n"},
        {{"d", "-tsaurl", "http://127.0.0.1:0/tsa"},
         false,
         library,
         60,
         url + "Host-URL \"http://127.0.0.1:0/tsa\" names the port \"0" + port},
        {{"d", "-tsaurl", "http://127.0.0.1:65536/tsa"},
         false,
         library,
         60,
         url + "Host-URL \"http://127.0.0.1:65536/tsa\" names the port \"65536" + port},
        {{"d", "-proxy", "http://127.0.0.1:70000"},
         true,
         library,
         60,
         url + "Proxy-URL \"http://127.0.0.1:70000\" names the port \"70000" + port},
        {{"d", "-tsaurl", open},
         false,
         library,
         60,
         url + "URL host \"[::1:" + std::to_string(tsa->port()) +
             "\" opens an address with \"[\", but no \"]\" closes it\n"},
        {{"d", "-tsaurl", "http://127.0.0.1:nosuchservice/tsa"},
         false,
         library,
         60,
         url + "Host-URL \"http://127.0.0.1:nosuchservice/tsa\" names the port \"nosuchservice" + unknown},
        {{"d", "-proxy", "http://127.0.0.1:nosuchservice"},
         true,
         library,
         60,
         url + "Proxy-URL \"http://127.0.0.1:nosuchservice\" names the port \"nosuchservice" + unknown},
        {{"d", "-tsaurl", "http:///tsa"}, false, library, 60, url + "Host-URL \"http:///tsa\" names no host\n"},
        {{"d", "-tsaurl", "http://[]:80/tsa"},
         false,
         library,
         60,
         url + "Host-URL \"http://[]:80/tsa\" names no address between \"[\" and \"]\"\n"},
        {{"d", "-tsaurl", "http://[::1]x:80/tsa"},
         false,
         library,
         60,
         url +
             "Host-URL \"http://[::1]x:80/tsa\" has \"x\" after the \"]\" of its host, where only \":\" and a port may "
             "follow\n"},
        {{"d", "-tsaurl", secure}, false, library, 60, anonymous},
        {{"-C", "w", "d", "-tsaurl", secure}, false, library, 60, anonymous, "."},
        {{"d", "-tsaurl", secure},
         false,
         library,
         60,
         sslPse + "\"none.pse\" that RUVIDEZEVER_SSL_PSE names" + notExisting,
         ".",
         {"RUVIDEZEVER_SSL_PSE=none.pse"}},
        {{"d", "-key", "LTScatwhf"}, true, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-tsaurl", shouted}, false, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-y", "SHA512"}, true, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-F", "PKCS7-TSTAMP", "-y", "SHA256"}, true, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-F", "PKCS7-TSTAMP"}, true, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-H", "SHA384"}, true, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-H", "SHA512", "-y", "SHA512"}, true, library, 0, ""},
        {{"-C", "w", "d", "-key", "LTScatwhf"}, true, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-pwd", ""}, true, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-tsaurl", secure}, false, library, 0, "", "."},
        {{"-C", "w", "d", "-key", "LTScatwhf", "-tsaurl", secure}, false, library, 0, "", "w"},
        {{"d", "-key", "LTScatwhf", "-tsaurl", secure, "-proxy", proxy.Url("")}, false, library, 0, "", "."},
        {{"d", "-key", "LTScatwhf", "-tsaurl", secure},
         false,
         library,
         0,
         "",
         "",
         {"RUVIDEZEVER_SSL_PSE=" + Pki("tls-trust.pem")}},
        {{"d", "-key", "LTScatwhf", "-proxy", proxy.Url("")}, true, library, 0, ""},
        {{"d", "-key", "LTScatwhf", "-tsaurl", "http://127.0.0.1:0" + std::to_string(tsa->port()) + "/tsa"},
         false,
         library,
         0,
         ""},
    };
    // An authority at an IPv6 address, reached directly, with IPv6 off and
    // on for host names (on only where the machine has an IPv6 address
    // besides ::1), and through the proxy.
    std::string noIpv6;
    std::optional<testsupport::TsaServer> overIpv6;
    if (testsupport::CanBindIpv6Loopback(&noIpv6)) {
        testsupport::TsaServerOptions v6;
        v6.config = Pki("tsa.cnf");
        v6.ipv6 = true;
        overIpv6.emplace(v6);
        ASSERT_NE(overIpv6->port(), 0);
        const std::string at = overIpv6->Url();
        cases.push_back({{"d", "-key", "LTScatwhf", "-tsaurl", at}, false, library, 0, ""});
        cases.push_back({{"d", "-key", "LTScatwhf", "-tsaurl", at}, false, library, 0, "", "", {"QOR_IPv6_ACTIVE=1"}});
        cases.push_back({{"d", "-key", "LTScatwhf", "-tsaurl", at, "-proxy", proxy.Url("")}, false, library, 0, ""});
    }
    ASSERT_EQ(Run({"-cf", "plain.kab", "d"}).status, 0);
    const std::string before = dir.Read("plain.kab");
    for (const auto &k : cases) {
        std::vector<std::string> args = {"-cSf", "x.kab"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.insert(args.end(), {"-L", k.library});
        if (k.authority)
            args.insert(args.end(), {"-tsaurl", tsa->Url()});
        std::string what;
        for (const std::string &arg : args)
            what += arg + " ";
        std::filesystem::remove(dir / "QORSSL.pse");
        std::filesystem::remove(dir / "w/QORSSL.pse");
        if (!k.pse.empty())
            std::filesystem::copy_file(Pki("tls-trust.pem"), dir / (k.pse + "/QORSSL.pse"));
        const KeptArchive kept(dir, before);
        const RunResult run = testsupport::RunQorkab(dir.path(), args, k.env);
        kept.Expect(what + "\n" + run.out, k.status == 0);
        EXPECT_EQ(run.status, k.status) << what << "\n" << run.out;
        EXPECT_EQ(run.out, k.said) << what;
        if (k.status == 0)
            ExpectVerified("x.kab");
    }
    if (!overIpv6)
        testsupport::SkipRow(noIpv6 + ": the rows of an authority on ::1");
}

// A create that could not read a file it was given ends 44 with the same
// words with -S as without, and leaves no archive: it is not signed, so
// neither "Nothing to sign" nor a signature that then goes with the
// archive is told.  With -i the archive stays, signed, and verifies.
TEST_F(Signing, AnInaccessibleFileEndsASignedCreateAsAnUnsignedOne) {
    ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
    for (const std::vector<std::string> &names :
         std::vector<std::vector<std::string>>{{"empty", "nothere"}, {"nothere"}, {"d", "nothere"}, {"nothere", "d"}}) {
        std::vector<std::string> plain = {"-cvf", "x.kab"};
        plain.insert(plain.end(), names.begin(), names.end());
        std::vector<std::string> signing = plain;
        signing[0] = "-cSvf";
        const std::string what = names[0] + " " + names.back();
        const RunResult without = Run(plain);
        EXPECT_FALSE(dir.Exists("x.kab")) << what;
        const RunResult with = Sign(signing);
        EXPECT_FALSE(dir.Exists("x.kab")) << what;
        EXPECT_EQ(without.status, 44) << what << "\n" << without.out;
        EXPECT_EQ(with.status, 44) << what << "\n" << with.out;
        EXPECT_EQ(with.out, without.out) << what;
    }
    const RunResult kept = Sign({"-cSivf", "x.kab", "d", "nothere"});
    EXPECT_EQ(kept.status, 44) << kept.out;
    EXPECT_TRUE(Printed(kept, "QORKAB: Signature of archive x.kab was successfully created\n")) << kept.out;
    ExpectVerified("x.kab", "QOR validation");
}

// A file that the walk found but that cannot be read when its turn comes
// (removed since, or unreadable to the user) is passed over under -i by a
// signed create and a signed append as by unsigned ones: the same words, the
// signature's line behind them, status 44, and the archive, an existing one
// of the create's name included, signed over the files it holds.
TEST_F(Signing, UnderIAFileThatCannotBeReadIsPassedOverAndTheRestSigned) {
    const std::string hook = "LD_PRELOAD=" + testsupport::TreePath(QOR_OPEN_HOOK);
    // The open hook removes "z~gone" as it is opened; the user cannot read
    // "z.txt" (root can: its row is left out for him).
    std::vector<std::string> lost = {"z~gone"};
    if (geteuid() != 0)
        lost.push_back("z.txt");
    dir.Write("two.txt", "two\n");
    ASSERT_EQ(Run({"-cf", "plain.kab", "d"}).status, 0);
    ASSERT_EQ(Sign({"-cSf", "signed.kab", "d"}).status, 0);
    const std::string signedLine = "QORKAB: Signature of archive x.kab was successfully created\n";
    for (const std::string &name : lost) {
        for (const std::string command : {"-c", "-a"}) {
            const std::string what = command + " " + name;
            const auto run = [&](const std::string &options, const std::string &existing) {
                unlink((dir / name).c_str());
                dir.Write(name, "lost\n");
                if (name == "z.txt") {
                    EXPECT_EQ(chmod((dir / name).c_str(), 0), 0);
                }
                dir.Write("x.kab", command == "-c" ? "an older file\n" : dir.Read(existing));
                std::vector<std::string> args = {command + options, "x.kab", "new.txt", name, "two.txt"};
                if (options.front() == 'S')
                    args.insert(args.end(), {"-tsaurl", tsa->Url()});
                return Run(args, {hook});
            };
            const RunResult plain = run("ivf", "plain.kab");
            const RunResult sign = run("Sivf", "signed.kab");
            EXPECT_EQ(plain.status, 44) << what << "\n" << plain.out;
            EXPECT_EQ(sign.status, 44) << what << "\n" << sign.out;
            EXPECT_EQ(sign.out, plain.out + signedLine) << what;
            ExpectVerified("x.kab", "QOR validation");
            std::vector<std::string> names;
            for (const kabfmt::Entry &e : Parsed("x.kab").entries)
                names.push_back(e.name);
            EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << what;
            EXPECT_EQ(std::count(names.begin(), names.end(), "new.txt"), 1) << what;
            EXPECT_EQ(std::count(names.begin(), names.end(), "two.txt"), 1) << what;
            EXPECT_EQ(names.back(), "SIGNATURE.SMF") << what;
        }
    }
}

// A verification whose -key anchors the signer but not the certificate of
// the time stamp's authority ends 60 saying so, as a verification without a
// key does; a key that does not anchor the signer ends 60 naming the
// certificate whose issuer it lacks, and anchors that reach both verify,
// with the key's note.  Signing with a key that does not anchor the
// authority ends 60 saying what to add to the key.
TEST_F(Signing, AnAuthorityTheKeyDoesNotAnchorIsSaidSo) {
    testsupport::TsaServerOptions options;
    options.config = Pki("other-tsa.cnf");
    testsupport::TsaServer other(options);
    ASSERT_NE(other.port(), 0);
    dir.Write("signer.pem", Bundle({"prod-signer.key", "prod-signer.pem", "prod-root.pem", "other-root.pem"}));
    dir.Write("both.pem", Bundle({"prod-root.pem", "other-root.pem"}));
    dir.Write("signers.pem", Bundle({"sign-leaf.key", "sign-leaf.pem", "sign-sub.pem", "sign-root.pem"}));
    ASSERT_EQ(Run({"-cSf", "other.kab", "d", "-key", "signer.pem", "-tsaurl", other.Url()}).status, 0);
    ASSERT_EQ(Sign({"-cSf", "own.kab", "d", "-key", "signer.pem"}).status, 0);
    ASSERT_EQ(Sign({"-cSf", "signers.kab", "d", "-key", "signers.pem"}).status, 0);
    const std::string untrusted = "SSF-RC: SSF_API_BAD_TSA_CERT \nDetail: time-stamp authority not trusted\n";
    const std::string noIssuer = ", is neither carried by the signature nor an anchor (SSF_API_UNKNOWN_SIGNER)\n";
    const struct {
        const char *archive;
        std::vector<std::string> key;
        int status;
        std::string said; // the end of the output
    } cases[] = {
        {"other.kab", {"-key", Pki("prod-root.pem")}, 60, untrusted},
        {"other.kab", {}, 60, untrusted},
        {"other.kab",
         {"-key", Pki("ext-root.pem")},
         60,
         "SSF-RC: SSF_API_UNKNOWN_SIGNER \nDetail: signer certificate not trusted by profile " + Pki("ext-root.pem") +
             ": CN=Test production root, O=Test, C=DE, the issuer of CN=Test signer, O=Test, C=DE" + noIssuer},
        {"signers.kab",
         {"-key", Pki("cross-root.pem")},
         60,
         "SSF-RC: SSF_API_UNKNOWN_SIGNER \nDetail: signer certificate not trusted by profile " + Pki("cross-root.pem") +
             ": CN=Signers root, O=Signers, C=DE, the issuer of CN=Signers intermediate, " + "O=Signers, C=DE" +
             noIssuer},
        {"other.kab", {"-key", "both.pem"}, 0, "QORKAB: 4 file(s) tested\n"},
        {"own.kab", {"-key", Pki("prod-root.pem")}, 0, "QORKAB: 4 file(s) tested\n"},
        {"own.kab", {"-key", "both.pem"}, 0, "QORKAB: 4 file(s) tested\n"},
        {"signers.kab", {"-key", Pki("sign-root.pem")}, 0, "QORKAB: 4 file(s) tested\n"},
    };
    for (const auto &k : cases) {
        std::vector<std::string> args = {"-dVvf", k.archive};
        args.insert(args.end(), k.key.begin(), k.key.end());
        const RunResult run = Run(args);
        const std::string what = std::string(k.archive) + " " + (k.key.empty() ? "" : k.key[1]);
        EXPECT_EQ(run.status, k.status) << what << "\n" << run.out;
        EXPECT_TRUE(run.out.size() >= k.said.size() && run.out.substr(run.out.size() - k.said.size()) == k.said)
            << what << "\n"
            << run.out;
        EXPECT_EQ(Printed(run, "QORKAB: Validation reason >The signature was verified with an external key<\n"),
                  k.status == 0 && !k.key.empty())
            << what << "\n"
            << run.out;
    }
    // Signing: a new archive is removed, an existing one kept as it was.
    dir.Write("prod.pem", Bundle({"prod-signer.key", "prod-signer.pem", "prod-root.pem"}));
    const std::string before = dir.Read("own.kab");
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-cSf", "new.kab", "d"}, {"-Sf", "own.kab"}}) {
        std::vector<std::string> signing = args;
        signing.insert(signing.end(), {"-key", "prod.pem", "-tsaurl", other.Url()});
        const RunResult run = Run(signing);
        EXPECT_EQ(run.status, 60) << args[0] << "\n" << run.out;
        EXPECT_EQ(run.out, "QORKAB: error in signature verification (error 60). SSF-RC: SSF_API_OK \nDetail: the "
                           "certificate of the time-stamp authority, CN=Unknown TSA, O=Elsewhere, C=DE, leads to no "
                           "root that the PSE prod.pem holds, nor to a time-stamp anchor of the installation: add the "
                           "authority's root to the PSE (SSF_API_BAD_TSA_CERT)\n")
            << args[0];
        EXPECT_FALSE(dir.Exists("new.kab"));
        EXPECT_TRUE(dir.Read("own.kab") == before) << args[0];
    }
    // Signing again checks the old signature with the key that signs: an
    // authority of it that the key does not anchor is told as signing tells
    // it, the archive kept; a key that anchors it signs again.
    const std::string stamped = dir.Read("other.kab");
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-aSf", "other.kab", "new.txt"}, {"-SVf", "other.kab"}}) {
        std::vector<std::string> signing = args;
        signing.insert(signing.end(), {"-key", "prod.pem"});
        const RunResult run = Sign(signing);
        EXPECT_EQ(run.status, 60) << args[0] << "\n" << run.out;
        EXPECT_EQ(run.out,
                  "QORKAB: error in signature verification (error 60). SSF-RC: SSF_API_BAD_TSA_CERT \nDetail: "
                  "the certificate of the time-stamp authority, CN=Unknown TSA, O=Elsewhere, C=DE, leads to no "
                  "root that the PSE prod.pem holds, nor to a time-stamp anchor of the installation: add the "
                  "authority's root to the PSE (SSF_API_BAD_TSA_CERT)\n")
            << args[0];
        EXPECT_TRUE(dir.Read("other.kab") == stamped) << args[0];
        signing.back() = "signer.pem";
        const RunResult again = Sign(signing);
        EXPECT_EQ(again.status, 0) << args[0] << "\n" << again.out;
        ExpectVerified("other.kab");
        dir.Write("other.kab", stamped);
    }
}

// The authority's failures end the program with 60 and the client's message
// chain, and leave an existing archive as it was (a new one is removed).
TEST_F(Signing, AuthorityFailures) {
    ASSERT_EQ(Sign({"-cSf", "s.kab", "d", "-key", "LTScatwhf"}).status, 0);
    const std::string before = dir.Read("s.kab");
    const struct {
        std::string path;
        const char *message;
    } cases[] = {
        {"/fault/status-500", "Server response has response code 500 (Internal error); Body:\n>>>\n"},
        {"/fault/length-1000001", "Content length has value 1000001 (> 1000000 not supported)"},
        {"/fault/length-minus-1", ""},
        {"/fault/type-none", "Server response does not specify content type"},
        {"/fault/cr-without-lf", "Expected 0x10 after 0x13 in header line separator"},
    };
    for (const auto &k : cases) {
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"-cSf", "n.kab", "d"}, {"-aSf", "s.kab", "new.txt"}, {"-Sf", "s.kab"}}) {
            const RunResult run = Sign(args, k.path);
            EXPECT_EQ(run.status, 60) << k.path << " " << args[0] << "\n" << run.out;
            EXPECT_TRUE(Printed(run, "\nDetail: Timestamp request failed <-- ")) << run.out;
            EXPECT_TRUE(Printed(run, k.message)) << run.out;
            EXPECT_TRUE(dir.Read("s.kab") == before) << k.path << " " << args[0];
            EXPECT_FALSE(dir.Exists("n.kab")) << k.path;
        }
    }
}

// The limit the give-up tests set (QORKAB_TSA_TIMEOUT), and the most a run
// against an authority that never answers may take with it: halfway to the
// default limit of a minute.  A run that ends before that gave up by the
// limit it was told; one that ignored it, waited for the system's connect
// timeout or for a peer that keeps sending would take a minute or more.
// The room above the limit is for a loaded machine, where the program's
// start, its archive and its key take seconds before the wait begins.
constexpr double kTimeStampLimitSeconds = 2;
// Nearly the limit: a run that gave up sooner did not wait for it.
constexpr double kLeastWaitSeconds = kTimeStampLimitSeconds * 3 / 4;
constexpr double kGiveUpBoundSeconds = (kTimeStampLimitSeconds + 60) / 2;
// The most a taken connection may last: the limit, and a second for the
// client's and the peer's turns on a loaded machine.  A client that gives
// up per step instead of per request lasts a step's wait longer.
constexpr double kConnectionBoundSeconds = kTimeStampLimitSeconds + 1;
const std::string kTimeStampLimit = "QORKAB_TSA_TIMEOUT=2";

// A loopback authority that says nothing: either it takes each connection
// and reads what comes until the client closes it, never answering, or it
// never even completes the connect, its queue being kept full so that the
// kernel drops every further SYN.  A taken connection's span, from the
// accept to the client's close, is what the request's time limit bounds,
// whatever the program did before it connected.  As a proxy, it answers
// the tunnel's CONNECT after most of the limit and then says nothing: a
// client whose limit covers each step anew instead of the whole request
// waits a whole limit more.
class SilentPeer {
  public:
    enum class Silence { kAfterConnect, kBeforeConnect, kAfterTunnel };

    explicit SilentPeer(Silence silence) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int backlog = silence == Silence::kBeforeConnect ? 0 : 8;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            listen(fd_, backlog) == 0 && getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        if (port_ != 0 && silence == Silence::kBeforeConnect && !FillQueue(address))
            port_ = 0;
        if (port_ != 0 && silence != Silence::kBeforeConnect)
            taker_ = std::thread([this, silence] { TakeConnections(silence == Silence::kAfterTunnel); });
    }
    ~SilentPeer() {
        shutdown(fd_, SHUT_RDWR); // ends the taker's accept
        if (taker_.joinable())
            taker_.join();
        for (int filler : fillers_)
            close(filler);
        close(fd_);
    }
    SilentPeer(const SilentPeer &) = delete;
    SilentPeer &operator=(const SilentPeer &) = delete;
    std::string Url(const std::string &scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/tsa";
    }
    int port() const { return port_; }
    // Waits until the peer has taken `count` connections in all; false when
    // they did not come within testsupport::kPeerWaitSeconds.
    bool TookConnections(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return taken_.wait_for(lock, kPeerWait, [&] { return accepted_ >= count; });
    }
    // The seconds from the accept of the next connection not yet asked
    // for to the client's close of it, once it closed; none when no such
    // connection closed within testsupport::kPeerWaitSeconds (a run that
    // failed before it connected).
    std::optional<double> NextConnectionSeconds() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!closed_.wait_for(lock, kPeerWait, [this] { return !spans_.empty(); }))
            return std::nullopt;
        const double span = spans_.front();
        spans_.erase(spans_.begin());
        return span;
    }

  private:
    // Connects until a connect no longer completes: from then on the queue
    // is full and SYNs are dropped.
    bool FillQueue(const sockaddr_in &address) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (filler < 0)
                return false;
            fillers_.push_back(filler);
            if (connect(filler, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
                continue;
            if (errno != EINPROGRESS)
                return false;
            pollfd wait = {filler, POLLOUT, 0};
            if (poll(&wait, 1, 300) == 0)
                return true;
        }
        return false;
    }

    // Takes connections until the listening socket is shut down.
    void TakeConnections(bool tunnel) {
        for (;;) {
            const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            const auto accepted = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++accepted_;
                taken_.notify_all();
            }
            std::string got;
            char buffer[4096];
            ssize_t n = 0;
            while (tunnel && got.find("\r\n\r\n") == std::string::npos &&
                   (n = read(connection, buffer, sizeof buffer)) > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            if (tunnel && n >= 0) {
                std::this_thread::sleep_for(std::chrono::duration<double>(kLeastWaitSeconds));
                const std::string answer = "HTTP/1.0 200 Connection established\r\n\r\n";
                (void)!send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            while (read(connection, buffer, sizeof buffer) > 0) {
            }
            const std::chrono::duration<double> span = std::chrono::steady_clock::now() - accepted;
            close(connection);
            std::lock_guard<std::mutex> lock(mutex_);
            spans_.push_back(span.count());
            closed_.notify_all();
        }
    }

    static constexpr std::chrono::seconds kPeerWait{testsupport::kPeerWaitSeconds};
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
    std::thread taker_;
    std::mutex mutex_;
    std::condition_variable closed_;
    std::vector<double> spans_;
    std::condition_variable taken_;
    std::size_t accepted_ = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The options of the test authority over HTTPS.
// -cSf n.kab against the authority at url, with the default limit of a
// minute, ended by SIGTERM after a second; *ended gets the seconds from the
// signal to the end of the run.
RunResult TerminatedAfterASecond(const std::string &dir, const std::string &url, double *ended) {
    const std::vector<std::string> args = {
        "-cSf", "n.kab", "d", "-key", "LTScatwhf", "-tsaurl", url, "-L", providertest::LibraryPath()};
    const testsupport::Child child = testsupport::StartQorkab(dir, args);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(kill(child.pid, SIGTERM), 0);
    const RunResult run = testsupport::Finish(child);
    *ended = SecondsSince(signalled);
    return run;
}

// An authority that never answers, the connect, the request or the
// handshake in a proxy's tunnel, holds the program no longer than the time
// limit, and SIGTERM ends the run at once; either way the new archive is
// removed and an existing one stays as it was.  A connection the authority
// took lasts no longer than the limit either.
TEST_F(Signing, SilentAuthorityIsGivenUpOn) {
    std::filesystem::copy_file(Pki("tls-trust.pem"), dir / "QORSSL.pse");
    ASSERT_EQ(Run({"-cf", "s.kab", "d"}).status, 0);
    const std::string before = dir.Read("s.kab");
    using Silence = SilentPeer::Silence;
    const struct {
        Silence silence;
        const char *scheme;
    } rows[] = {{Silence::kAfterConnect, "http"},
                {Silence::kAfterConnect, "https"},
                {Silence::kBeforeConnect, "http"},
                {Silence::kBeforeConnect, "https"},
                {Silence::kAfterTunnel, "https"}};
    for (const auto &row : rows) {
        SilentPeer silent(row.silence);
        ASSERT_NE(silent.port(), 0);
        const bool tunnel = row.silence == Silence::kAfterTunnel;
        const std::string what = std::string(row.silence == Silence::kAfterConnect    ? "request "
                                             : row.silence == Silence::kBeforeConnect ? "connect "
                                                                                      : "tunnel ") +
                                 row.scheme;
        // Through the silent proxy, the authority's address is never used.
        const std::vector<std::string> target =
            tunnel ? std::vector<std::string>{"-tsaurl", "https://127.0.0.1:9/tsa", "-proxy",
                                              "http://127.0.0.1:" + std::to_string(silent.port())}
                   : std::vector<std::string>{"-tsaurl", silent.Url(row.scheme)};
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"-cSf", "n.kab", "d"}, {"-aSf", "s.kab", "new.txt"}}) {
            std::vector<std::string> full = args;
            full.insert(full.end(), {"-key", "LTScatwhf"});
            full.insert(full.end(), target.begin(), target.end());
            const auto start = std::chrono::steady_clock::now();
            const RunResult run = Run(full, {kTimeStampLimit});
            const double took = SecondsSince(start);
            EXPECT_EQ(run.status, 60) << what << " " << args[0] << "\n" << run.out;
            EXPECT_GE(took, kLeastWaitSeconds) << what << " " << args[0];
            EXPECT_LT(took, kGiveUpBoundSeconds) << what << " " << args[0];
            // A run that failed otherwise may never have connected.
            if (row.silence != Silence::kBeforeConnect && run.status == 60) {
                const std::optional<double> span = silent.NextConnectionSeconds();
                EXPECT_TRUE(span) << what << " " << args[0] << ": the run never connected";
                EXPECT_LT(span.value_or(0), kConnectionBoundSeconds) << what << " " << args[0];
            }
            EXPECT_FALSE(dir.Exists("n.kab")) << what;
            EXPECT_TRUE(dir.Read("s.kab") == before) << what << " " << args[0];
        }
        if (tunnel)
            continue;
        double ended = 0;
        const RunResult run = TerminatedAfterASecond(dir.path(), silent.Url(row.scheme), &ended);
        EXPECT_LT(ended, testsupport::kEndAfterSigtermSeconds) << what << "\n" << run.out;
        EXPECT_EQ(run.status, 128 + SIGTERM) << what << "\n" << run.out;
        EXPECT_FALSE(dir.Exists("n.kab")) << what;
    }
}

// Each signal that ends a run ends it at once while the request waits on an
// authority that never answers, as a failed run: the new archive removed,
// an existing one as it was, for -cS, -aS and -S alike.  SIGPIPE too: the
// connection's start leaves the program's handler in place (it once set
// SIGPIPE ignored, and the run waited out the authority's limit, or signed
// and ended 0 where the authority answered).
TEST_F(Signing, EndingSignalsEndTheRequestAtOnce) {
    ASSERT_EQ(Run({"-cf", "s.kab", "d"}).status, 0);
    const std::string before = dir.Read("s.kab");
    SilentPeer silent(SilentPeer::Silence::kAfterConnect);
    ASSERT_NE(silent.port(), 0);
    const struct {
        std::vector<std::string> args;
        int number;
    } rows[] = {
        {{"-cSf", "n.kab", "d"}, SIGPIPE}, {{"-aSf", "s.kab", "new.txt"}, SIGPIPE}, {{"-Sf", "s.kab"}, SIGPIPE},
        {{"-cSf", "n.kab", "d"}, SIGINT},  {{"-aSf", "s.kab", "new.txt"}, SIGHUP},
    };
    std::size_t requests = 0;
    for (const auto &row : rows) {
        const std::string what = row.args[0] + " " + strsignal(row.number);
        std::vector<std::string> args = row.args;
        args.insert(args.end(),
                    {"-key", "LTScatwhf", "-tsaurl", silent.Url("http"), "-L", providertest::LibraryPath()});
        // The default limit of a minute: a run that waits it out fails.
        const testsupport::Child child = testsupport::StartQorkab(dir.path(), args);
        const bool requested = silent.TookConnections(++requests);
        EXPECT_TRUE(requested) << what;
        const auto signalled = std::chrono::steady_clock::now();
        EXPECT_EQ(kill(child.pid, requested ? row.number : SIGKILL), 0) << what;
        const RunResult run = testsupport::Finish(child);
        EXPECT_LT(SecondsSince(signalled), testsupport::kEndAfterSigtermSeconds) << what << "\n" << run.out;
        EXPECT_EQ(run.status, 128 + row.number) << what << "\n" << run.out;
        EXPECT_FALSE(dir.Exists("n.kab")) << what;
        EXPECT_TRUE(dir.Read("s.kab") == before) << what;
    }
}

// A parent may start the program with the signals that end a run blocked
// (some supervisors do, and shells in some states): each still ends the
// request at once as a failed run, also after the worker threads and the
// crypto library's calls held the signals and gave the mask back.  One the
// parent ignored stays ignored, blocked or not: the run goes on to the
// authority's time limit.
TEST_F(Signing, SignalsBlockedAtTheStartEndTheRequestToo) {
    ASSERT_EQ(Run({"-cf", "s.kab", "d"}).status, 0);
    const std::string before = dir.Read("s.kab");
    SilentPeer silent(SilentPeer::Silence::kAfterConnect);
    ASSERT_NE(silent.port(), 0);
    const std::vector<int> ending = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    const struct {
        std::vector<std::string> args;
        int number;
        const char *launch;
        int status;
    } rows[] = {
        {{"-cSf", "n.kab", "d"}, SIGTERM, "exec", 128 + SIGTERM},
        {{"-aSf", "s.kab", "new.txt"}, SIGINT, "exec", 128 + SIGINT},
        {{"-Sf", "s.kab"}, SIGHUP, "exec", 128 + SIGHUP},
        {{"-cSf", "n.kab", "d"}, SIGPIPE, "exec", 128 + SIGPIPE},
        {{"-cSf", "n.kab", "d"}, SIGTERM, "trap '' TERM && exec", 60},
        {{"-aSf", "s.kab", "new.txt"}, SIGPIPE, "trap '' PIPE && exec", 60},
    };
    std::size_t requests = 0;
    for (const auto &row : rows) {
        const std::string what = row.args[0] + " " + strsignal(row.number) + " after " + row.launch;
        std::vector<std::string> args = row.args;
        args.insert(args.end(),
                    {"-key", "LTScatwhf", "-tsaurl", silent.Url("http"), "-L", providertest::LibraryPath()});
        const testsupport::Child child = testsupport::StartQorkabBlocking(dir.path(), ending, row.launch, args,
                                                                          {kTimeStampLimit, "QOR_CPU_COUNT=4"});
        const bool requested = silent.TookConnections(++requests);
        EXPECT_TRUE(requested) << what;
        EXPECT_EQ(kill(child.pid, requested ? row.number : SIGKILL), 0) << what;
        const testsupport::BoundedRun run = testsupport::FinishBounded(child, {0, kGiveUpBoundSeconds});
        EXPECT_FALSE(run.killed) << what;
        EXPECT_EQ(run.result.status, row.status) << what << "\n" << run.result.out;
        EXPECT_FALSE(dir.Exists("n.kab")) << what;
        EXPECT_TRUE(dir.Read("s.kab") == before) << what;
    }
}

// An authority that keeps sending a reply whose header never ends holds the
// program no longer than the time limit, and SIGTERM ends the run at once,
// over HTTP and HTTPS; a header beyond any a reply has is refused as soon
// as it came.  The new archive is removed, an existing one stays as it was.
TEST_F(Signing, AuthorityThatKeepsSendingIsGivenUpOn) {
    std::filesystem::copy_file(Pki("tls-trust.pem"), dir / "QORSSL.pse");
    ASSERT_EQ(Run({"-cf", "s.kab", "d"}).status, 0);
    const std::string before = dir.Read("s.kab");
    for (const char *fault : {"endless-header", "huge-header"}) {
        for (const bool https : {false, true}) {
            const std::string what = std::string(fault) + (https ? " https" : " http");
            testsupport::TsaServerOptions options;
            options.config = Pki("tsa.cnf");
            options.fault = fault;
            if (https) {
                options.tlsCert = Pki("server.pem");
                options.tlsKey = Pki("tls.key");
            }
            testsupport::TsaServer peer(options);
            ASSERT_NE(peer.port(), 0);
            const std::string url = peer.Url("/tsa", https ? "https" : "http");
            for (const std::vector<std::string> &args :
                 std::vector<std::vector<std::string>>{{"-cSf", "n.kab", "d"}, {"-aSf", "s.kab", "new.txt"}}) {
                std::vector<std::string> full = args;
                full.insert(full.end(), {"-key", "LTScatwhf", "-tsaurl", url});
                const auto start = std::chrono::steady_clock::now();
                const RunResult run = Run(full, {kTimeStampLimit});
                const double took = SecondsSince(start);
                EXPECT_EQ(run.status, 60) << what << " " << args[0] << "\n" << run.out;
                // The peer would go on for minutes.
                if (std::string(fault) == "huge-header")
                    EXPECT_TRUE(Printed(run, "Response header exceeds 65536 bytes")) << what << "\n" << run.out;
                else
                    EXPECT_GE(took, kLeastWaitSeconds) << what << " " << args[0];
                EXPECT_LT(took, kGiveUpBoundSeconds) << what << " " << args[0];
                EXPECT_FALSE(dir.Exists("n.kab")) << what;
                EXPECT_TRUE(dir.Read("s.kab") == before) << what << " " << args[0];
            }
            if (std::string(fault) != "endless-header")
                continue;
            double ended = 0;
            const RunResult run = TerminatedAfterASecond(dir.path(), url, &ended);
            EXPECT_LT(ended, testsupport::kEndAfterSigtermSeconds) << what << "\n" << run.out;
            EXPECT_EQ(run.status, 128 + SIGTERM) << what << "\n" << run.out;
            EXPECT_FALSE(dir.Exists("n.kab")) << what;
        }
    }
}

// Over HTTPS, directly and through a proxy's tunnel, with the anonymous key
// store "./QORSSL.pse" (certificates only) in the working directory.
TEST_F(Signing, OverHttpsDirectAndThroughAProxy) {
    testsupport::TsaServer https(HttpsAuthority());
    testsupport::TsaServerOptions relay;
    relay.proxy = true;
    testsupport::TsaServer proxy(relay);
    ASSERT_NE(https.port(), 0);
    ASSERT_NE(proxy.port(), 0);
    std::filesystem::copy_file(Pki("tls-trust.pem"), dir / "QORSSL.pse");
    const std::string url = https.Url("/tsa", "https");
    RunResult run = Run({"-cSf", "s.kab", "d", "-key", "LTScatwhf", "-tsaurl", url});
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectVerified("s.kab");
    run = Run({"-cSf", "p.kab", "d", "-key", "LTScatwhf", "-tsaurl", url, "-proxy", proxy.Url("")});
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectVerified("p.kab");
}

// The anonymous key store is looked for under a name the program chose:
// a FIFO or a device of that name is refused at once, never waited on, and
// the run fails as without a usable store.
TEST_F(Signing, AnonymousKeyStoreThatIsNoRegularFileIsRefused) {
    testsupport::TsaServer https(HttpsAuthority());
    ASSERT_NE(https.port(), 0);
    std::vector<std::string> args = {"-cSf", "n.kab", "d", "-key", "LTScatwhf", "-tsaurl", https.Url("/tsa", "https")};
    args.insert(args.end(), {"-L", providertest::LibraryPath()});
    for (const std::string planted : {"mkfifo QORSSL.pse", "ln -s /dev/zero QORSSL.pse"}) {
        std::filesystem::remove(dir / "QORSSL.pse");
        ASSERT_EQ(testsupport::RunShell(dir.path(), planted).status, 0);
        const testsupport::BoundedRun run =
            testsupport::RunQorkabBounded(dir.path(), args, {kTimeStampLimit}, {0, kGiveUpBoundSeconds});
        EXPECT_FALSE(run.killed) << planted;
        EXPECT_EQ(run.result.status, 60) << planted << "\n" << run.result.out;
        EXPECT_TRUE(Printed(run.result, "Error in SSL initialization: QorSSLInit() == -40 (SSSLERR_PSE_ERROR)"))
            << planted << "\n"
            << run.result.out;
        EXPECT_FALSE(dir.Exists("n.kab")) << planted;
    }
}

// A create that fails or is ended in a directory whose path holds a
// backslash leaves no archive: the removal takes the file by the name it
// was opened under, and a file at the path with the backslash read as a
// slash keeps its bytes.
TEST_F(Signing, FailedCreateInADirectoryWithABackslashLeavesNoArchive) {
    const std::string work = dir / "w\\x";
    dir.Write("w\\x/d/a.txt", "hello\n");
    dir.Write("w\\x/bs/x\\y.txt", "back\n");
    dir.Write("w/x/n.kab", "another file");
    testsupport::TsaServer https(HttpsAuthority());
    ASSERT_NE(https.port(), 0);
    const std::vector<std::string> signing = {"-key", "LTScatwhf", "-L", providertest::LibraryPath(), "-tsaurl"};
    const auto withSigning = [&](std::vector<std::string> args, const std::string &url) {
        args.insert(args.end(), signing.begin(), signing.end());
        args.push_back(url);
        return args;
    };
    const struct {
        const char *why;
        std::vector<std::string> args;
        const char *planted; // a shell command run in work first
        int status;
    } cases[] = {
        {"a name that cannot be read", {"-cf", "n.kab", "d", "missing"}, "true", 44},
        {"a name a signed archive cannot hold", withSigning({"-cSf", "n.kab", "d", "bs"}, tsa->Url("/tsa")), "true",
         54},
        {"a key store that is no regular file", withSigning({"-cSf", "n.kab", "d"}, https.Url("/tsa", "https")),
         "mkfifo QORSSL.pse", 60},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(testsupport::RunShell(work, c.planted).status, 0) << c.why;
        const RunResult run = testsupport::RunQorkab(work, c.args, {kTimeStampLimit});
        EXPECT_EQ(run.status, c.status) << c.why << "\n" << run.out;
        EXPECT_FALSE(dir.Exists("w\\x/n.kab")) << c.why;
        EXPECT_EQ(dir.Read("w/x/n.kab"), "another file") << c.why;
        std::filesystem::remove(work + "/QORSSL.pse");
    }
    SilentPeer silent(SilentPeer::Silence::kAfterConnect);
    ASSERT_NE(silent.port(), 0);
    double ended = 0;
    const RunResult run = TerminatedAfterASecond(work, silent.Url("http"), &ended);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.out;
    EXPECT_FALSE(dir.Exists("w\\x/n.kab"));
    EXPECT_EQ(dir.Read("w/x/n.kab"), "another file");
}

} // namespace

// Signed archives and manifests through the program: -V with list, test and
// extract, and -M.  The signed archives are made here, independently of the
// program: the manifest text with digests by `openssl dgst`, signed by
// `openssl cms` with the test PKI, time-stamped through `openssl ts -reply`,
// Base64 by `base64`, stored by the test support's own archive writer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "kab/sig/mixed.h"
#include "provider/sandbox.h"
#include "smf/sntxxmft.h"
#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/run.h"
#include "support/sanitized.h"
#include "support/scratch.h"

namespace {

using providertest::Pki;
using testsupport::RunQorkab;
using testsupport::RunResult;
using testsupport::ScratchDir;

// The manifest header naming `hash` as the file digest.
std::string HeaderWith(const std::string &hash) {
    return "QOR-MANIFEST\nVersion: 1.0\nHash: " + hash +
           "\nSignature: PKCS7-TSTAMP\nBody: Digest | Name-Length | Name\n\n";
}
const std::string kHeader = HeaderWith("SHA256");

struct File {
    std::string name, data;
};

using sigtest::Mixed;

// The archive's files: one small, one of several blocks.
const std::vector<File> &Files() {
    static const std::vector<File> files = {{"docs/a.txt", "hello\n"}, {"b.bin", Mixed(150000)}};
    return files;
}

unsigned long Crc32(const std::string &data) {
    return crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
}

// The data with their CRC-32 behind them, least significant byte first:
// every such string has the same CRC-32, so any two collide.
std::string WithOwnCrc(std::string data) {
    const unsigned long crc = Crc32(data);
    for (int shift = 0; shift < 32; shift += 8)
        data += static_cast<char>(crc >> shift);
    return data;
}

std::string Sh(const std::string &dir, const std::string &command) {
    const auto result = providertest::Sh(dir, command);
    EXPECT_EQ(result.status, 0) << command << ": " << result.out;
    return result.out;
}

// One body line, the digest by openssl (`digest` names its algorithm), or
// by zlib for "crc32".
std::string FileBodyLine(const File &file, const std::string &algorithm = "sha256") {
    ScratchDir dir;
    dir.Write("f", file.data);
    std::string digest;
    if (algorithm == "crc32") {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08lx", Crc32(file.data));
        digest = hex;
    } else {
        digest = Sh(dir.path(), "openssl dgst -" + algorithm + " -r f");
        digest.resize(digest.find(' '));
    }
    char length[8];
    std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(file.name.size()));
    return digest + " " + length + " " + file.name + "\n";
}

std::string Body(const std::vector<File> &files, const std::string &algorithm = "sha256") {
    std::string body;
    for (const File &file : files)
        body += FileBodyLine(file, algorithm);
    return body + "\n";
}

// The signed manifest of the text: CMS by `signer`, with a time-stamp token;
// the certificate of `issuer`, an intermediate, carried along when given.
std::string Sign(const std::string &text, const std::string &signer, const std::string &issuer = "") {
    ScratchDir dir;
    dir.Write("m.txt", text);
    Sh(dir.path(), "openssl cms -sign -binary -md sha256 -nosmimecap -outform DER -in m.txt -signer " +
                       Pki(signer + ".pem") + " -inkey " + Pki(signer + ".key") +
                       (issuer.empty() ? "" : " -certfile " + Pki(issuer + ".pem")) + " -out s.der");
    std::string stamped;
    EXPECT_EQ(providertest::TimeStamp(dir.Read("s.der"), "tsa", &stamped), 0);
    dir.Write("s.der", stamped);
    std::string base64 = Sh(dir.path(), "base64 -w 64 s.der");
    while (!base64.empty() && base64.back() == '\n')
        base64.pop_back();
    return text + "-----BEGIN SIGNATURE-----\n" + base64 + "\n-----END SIGNATURE-----";
}

// The archive: a directory, the files, the signed manifest, `after` behind it.
kabfmt::ArchiveWriter Archive(const std::vector<File> &files, const std::string &manifest) {
    kabfmt::ArchiveWriter writer;
    writer.AddDirectory("docs");
    for (const File &file : files)
        writer.AddFile(file.name, file.data);
    if (!manifest.empty())
        writer.AddSignedManifest(manifest);
    return writer;
}

class Signed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { manifest = new std::string(Sign(kHeader + Body(Files()), "prod-signer")); }
    static void TearDownTestSuite() { delete manifest; }

    RunResult Run(std::vector<std::string> args) {
        args.insert(args.end(), {"-L", providertest::LibraryPath()});
        return RunQorkab(dir.path(), args);
    }
    void Put(const kabfmt::ArchiveWriter &writer, const std::string &name = "s.kab") {
        dir.Write(name, writer.Serialize());
    }

    static std::string *manifest;
    ScratchDir dir;
    const std::string ok = Pki("ok.crl.der");
};
std::string *Signed::manifest;

bool Has(const RunResult &run, const std::string &text) { return run.out.find(text) != std::string::npos; }

TEST_F(Signed, ListTestAndExtractVerifyWithTheSignerReport) {
    Put(Archive(Files(), *manifest));
    const std::string names =
        Sh("/",
           "openssl x509 -noout -subject -issuer -nameopt RFC2253,sep_comma_plus_space -in " + Pki("prod-signer.pem"));
    const std::string subject = names.substr(8, names.find('\n') - 8);
    const std::string issuer = names.substr(names.find("issuer=") + 7, names.rfind('\n') - names.find("issuer=") - 7);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-tVvf", "s.kab", "-crl", ok},
                                               {"-dVvf", "s.kab", "-crl", ok},
                                               {"-xVvf", "s.kab", "-crl", ok, "-R", "out"}}) {
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << args[0] << run.out;
        EXPECT_TRUE(Has(run, "QORKAB: Error category    >OK<\n")) << run.out;
        EXPECT_TRUE(Has(run, "QORKAB: Signature Subject >" + subject + "<\n")) << run.out;
        EXPECT_TRUE(Has(run, "QORKAB: Signature Issuer  >" + issuer + "<\n")) << run.out;
        EXPECT_TRUE(Has(run, "QORKAB: Signature Type    >QOR software<\n")) << run.out;
        EXPECT_FALSE(Has(run, "Validation reason")) << run.out;
    }
    // The list shows the entry as a file of mode 0600; test and extract
    // leave it out; the files are verified ('s').
    const RunResult list = Run({"-tVf", "s.kab", "-crl", ok});
    EXPECT_TRUE(Has(list, "-rw-------")) << list.out;
    EXPECT_TRUE(Has(list, "SIGNATURE.SMF\n")) << list.out;
    EXPECT_TRUE(Has(list, "srw-r--r--")) << list.out;
    EXPECT_TRUE(Has(Run({"-dVf", "s.kab", "-crl", ok}), "QORKAB: 3 file(s) tested"));
    EXPECT_EQ(dir.Read("out/b.bin"), Files()[1].data);
    EXPECT_FALSE(dir.Exists("out/SIGNATURE.SMF"));
    // Without -V the entry is still not a directory nor a counted file.
    const RunResult plain = Run({"-xvf", "s.kab", "-R", "plain"});
    EXPECT_TRUE(Has(plain, "QORKAB: 3 file(s) extracted")) << plain.out;
    EXPECT_FALSE(dir.Exists("plain/SIGNATURE.SMF"));
}

// Every way of changing a signed archive behind its signature fails, with
// correct CRCs throughout.
TEST_F(Signed, TamperedArchivesFail) {
    std::vector<File> changed = Files();
    changed[1].data[100000] ^= 1;
    std::vector<File> added = Files();
    added.push_back({"c.txt", "new"});
    const std::vector<File> removed = {Files()[0]};
    // A name is bound byte for byte: another spelling of a listed path is
    // not listed, and where the manifest lists both spellings each entry is
    // checked against the line of its own.
    std::vector<File> renamed = Files();
    renamed[0].name = "docs\\a.txt";
    std::vector<File> spellings = Files();
    spellings.push_back({"docs\\a.txt", Files()[0].data});
    const std::string bothListed =
        Sign(kHeader + Body({Files()[0], Files()[1], {"docs\\a.txt", "other\n"}}), "prod-signer");
    const std::string twice = Sign(kHeader + Body({Files()[0], Files()[0], Files()[1]}), "prod-signer");
    kabfmt::ArchiveWriter late = Archive(Files(), *manifest);
    late.AddDirectory("late");
    std::string byte = *manifest;
    byte[kHeader.size() + 3] = byte[kHeader.size() + 3] == '0' ? '1' : '0';
    // The size field is not signed: lowered, the data run on past it, and
    // only what was digested may be written or tested.
    kabfmt::ArchiveWriter lowered = Archive(Files(), *manifest);
    lowered.entries[2].size = 70000;
    const struct {
        kabfmt::ArchiveWriter archive;
        int status;
        const char *message;
        const char *dropped; // a file that must not be extracted
    } cases[] = {
        {Archive(changed, *manifest), 57, "Digest of file >b.bin< is not correct", "b.bin"},
        {lowered, 57, "Digest of file >b.bin< is not correct", "b.bin"},
        {Archive(spellings, bothListed), 57, "Digest of file >docs\\a.txt< is not correct", "docs\\a.txt"},
        {Archive(added, *manifest), 58, "File >c.txt< was not found in manifest", nullptr},
        {Archive(removed, *manifest), 55, "File >b.bin< of the manifest is missing in the archive", nullptr},
        {Archive(renamed, *manifest), 58, "File >docs\\a.txt< was not found in manifest", nullptr},
        {Archive(Files(), twice), 58, "File >docs/a.txt< is listed more than once in the manifest", nullptr},
        {Archive(Files(), ""), 59, "QORKAB: s.kab is not digitally signed", nullptr},
        {late, 58, "Entry >late< follows the signature of the archive", nullptr},
        {Archive(Files(), byte), 60, "QORKAB: error in signature verification", nullptr},
        {Archive(Files(), *manifest + "\n"), 54, "has text after its END SIGNATURE line", nullptr},
        {Archive(Files(), Sign(kHeader + Body(Files()), "revoked-signer")), 61, "Signer Certificate revoked", nullptr},
    };
    for (const auto &k : cases) {
        Put(k.archive);
        const std::string crl = k.status == 61 ? Pki("revoked.crl") : ok;
        // S with a reading command verifies as -V does.
        for (const char *command : {"-dVf", "-tVf", "-xVf", "-dSvf", "-Stf"}) {
            std::vector<std::string> args = {command, "s.kab", "-crl", crl};
            if (command == std::string("-xVf"))
                args.insert(args.end(), {"-R", "out"});
            const RunResult run = Run(args);
            EXPECT_EQ(run.status, k.status) << command << " " << k.message << "\n" << run.out;
            EXPECT_TRUE(Has(run, k.message)) << command << "\n" << run.out;
        }
        // Nothing under a name the manifest does not list.
        EXPECT_FALSE(dir.Exists("out/docs\\a.txt"));
        // Nothing that failed its digest is left behind, the rest is.
        if (k.dropped != nullptr) {
            EXPECT_TRUE(dir.Exists("out/docs/a.txt")) << k.message;
            EXPECT_FALSE(dir.Exists(std::string("out/") + k.dropped)) << k.message;
        }
        std::filesystem::remove_all(dir / "out");
    }
    // Without -V a file that grew while it was archived keeps the rule of
    // such files: the size's bytes are written, the rest only checked.
    Put(lowered);
    const RunResult plain = Run({"-xf", "s.kab", "-R", "plain"});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(dir.Read("plain/b.bin"), Files()[1].data.substr(0, 70000));
}

// -V over several archives verifies every one: an unsigned archive among
// signed ones is named by its own name, whether typed or matched, and
// passed over, the archives after it are verified, and the run ends with
// the status of the last failure.
TEST_F(Signed, EveryArchiveOfAListIsVerifiedAndEachUnsignedOneNamed) {
    Put(Archive(Files(), *manifest), "a.kab");
    Put(Archive(Files(), ""), "s.kab");
    Put(Archive(Files(), ""), "t.kab");
    Put(Archive(Files(), *manifest), "z.kab");
    const auto count = [](const std::string &out, const std::string &text) {
        std::size_t found = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++found;
        return found;
    };
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> unsignedOnes;
        std::size_t verified; // archives whose signature was verified
    } rows[] = {
        {{"-dVvf", "a.kab s.kab z.kab"}, {"s.kab"}, 2},
        {{"-dVvf", "*.kab"}, {"s.kab", "t.kab"}, 2},
        {{"-tVvf", "*"}, {"s.kab", "t.kab"}, 2},
        {{"-xVvf", "s.kab,z.kab", "-R", "out"}, {"s.kab"}, 1},
        {{"-dSvf", "t.kab a.kab"}, {"t.kab"}, 1},
        // Rows that must still pass.
        {{"-dVvf", "z*"}, {}, 1},
        {{"-tVvf", "z.kab a.kab"}, {}, 2},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-crl", ok});
        const RunResult run = Run(args);
        SCOPED_TRACE(row.args[0] + " " + row.args[1] + "\n" + run.out);
        EXPECT_EQ(run.status, row.unsignedOnes.empty() ? 0 : 59);
        EXPECT_EQ(count(run.out, " is not digitally signed"), row.unsignedOnes.size());
        for (const std::string &name : row.unsignedOnes)
            EXPECT_EQ(count(run.out, "QORKAB: " + name + " is not digitally signed (error 59)"), 1u) << name;
        EXPECT_EQ(count(run.out, "QORKAB: Signature Type    >QOR software<\n"), row.verified);
    }
    EXPECT_TRUE(dir.Exists("out/b.bin") && dir.Read("out/b.bin") == Files()[1].data) << "z.kab extracted";
}

// An entry of an empty name that the manifest lists is refused as the
// signer refuses an empty name (54) wherever its digest is taken; extraction
// ends before, at the target it cannot make (3).
TEST_F(Signed, ListedEmptyNameEndsAsAnEmptyName) {
    std::vector<File> nameless = Files();
    nameless.push_back({"", "nameless\n"});
    Put(Archive(nameless, Sign(kHeader + Body(nameless), "prod-signer")));
    const struct {
        const char *command;
        int status;
        const char *message;
    } cases[] = {
        {"-dVf", 54, "Invalid empty input file name passed"},
        {"-tVf", 54, "Invalid empty input file name passed"},
        {"-dSvf", 54, "Invalid empty input file name passed"},
        {"-Stf", 54, "Invalid empty input file name passed"},
        {"-xVf", 3, "QORKAB: can not create directory  (error 3)"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {c.command, "s.kab", "-crl", ok};
        if (c.status == 3)
            args.insert(args.end(), {"-R", "out"});
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.out;
        EXPECT_TRUE(Has(run, c.message)) << c.command << "\n" << run.out;
        EXPECT_FALSE(Has(run, "(name is null)")) << c.command << "\n" << run.out;
    }
}

// -lower and -flat change the names written, not the names bound: the
// manifest lists the names as stored, so an archive verifies by those and
// is written under the changed ones, and an entry whose changed name alone
// is listed stays unlisted.
TEST_F(Signed, LowerAndFlatVerifyByTheStoredName) {
    const std::vector<File> files = {{"Docs/ReadMe.TXT", "hello\n"}, {"Docs/Sub/B.bin", Mixed(150000)}};
    const auto archive = [](const std::vector<File> &stored, const std::string &manifest) {
        kabfmt::ArchiveWriter writer;
        writer.AddDirectory("Docs");
        writer.AddDirectory("Docs/Sub");
        for (const File &file : stored)
            writer.AddFile(file.name, file.data);
        writer.AddSignedManifest(manifest);
        return writer;
    };
    // Signed with the changed names: the stored names are not listed, and
    // the first one fails before anything of it is written.
    const std::vector<File> lowered = {{"docs/readme.txt", files[0].data}, {"docs/sub/b.bin", files[1].data}};
    const std::vector<File> flat = {{"ReadMe.TXT", files[0].data}, {"B.bin", files[1].data}};
    const struct {
        kabfmt::ArchiveWriter writer;
        const char *option, *unwritten;
    } refused[] = {
        {archive(files, Sign(kHeader + Body(lowered), "prod-signer")), "-lower", "docs/readme.txt"},
        {archive(files, Sign(kHeader + Body(flat), "prod-signer")), "-flat", "ReadMe.TXT"},
    };
    for (const auto &r : refused) {
        Put(r.writer);
        const RunResult run = Run({"-xVf", "s.kab", "-crl", ok, "-R", "out", r.option});
        EXPECT_EQ(run.status, 58) << r.option << "\n" << run.out;
        EXPECT_TRUE(Has(run, "File >Docs/ReadMe.TXT< was not found in manifest")) << run.out;
        EXPECT_FALSE(dir.Exists(std::string("out/") + r.unwritten)) << r.option;
        std::filesystem::remove_all(dir / "out");
    }
    const std::string listed = Sign(kHeader + Body(files), "prod-signer");
    Put(archive(files, listed));
    const struct {
        std::vector<std::string> options;
        const char *readme, *bin; // where the two files are written
    } cases[] = {
        {{"-lower"}, "docs/readme.txt", "docs/sub/b.bin"},
        {{"-flat"}, "ReadMe.TXT", "B.bin"},
        {{"-lower", "-flat"}, "readme.txt", "b.bin"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-xVf", "s.kab", "-crl", ok, "-R", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << c.readme << "\n" << run.out;
        EXPECT_TRUE(Has(run, "QORKAB: 4 file(s) extracted")) << run.out;
        EXPECT_EQ(dir.Read(std::string("out/") + c.readme), files[0].data) << c.readme;
        EXPECT_EQ(dir.Read(std::string("out/") + c.bin), files[1].data) << c.bin;
        std::filesystem::remove_all(dir / "out");
    }
    const RunResult tested = Run({"-dVf", "s.kab", "-crl", ok, "-flat"});
    EXPECT_EQ(tested.status, 0) << tested.out;
}

// Only a digest that no other content can match binds a file: a manifest
// over a weaker one is refused whatever its signature, a file that merely
// collides with the listed one is never taken.
TEST_F(Signed, WeakFileDigestsAreRefused) {
    const File original = {"x.bin", WithOwnCrc("the data that was signed")};
    const File forged = {"x.bin", WithOwnCrc("other data, same CRC-32!")};
    ASSERT_EQ(Crc32(original.data), Crc32(forged.data));
    const struct {
        const char *hash, *algorithm;
        File archived;
        int status;
    } cases[] = {
        {"CRC32", "crc32", forged, 60},    {"MD5", "md5", original, 60},      {"SHA1", "sha1", original, 60},
        {"SHA384", "sha384", original, 0}, {"SHA512", "sha512", original, 0},
    };
    for (const auto &k : cases) {
        const std::string signedText = Sign(HeaderWith(k.hash) + Body({original}, k.algorithm), "prod-signer");
        Put(Archive({k.archived}, signedText));
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"-dVvf", "s.kab", "-crl", ok}, {"-xVvf", "s.kab", "-crl", ok, "-R", "out"}}) {
            const RunResult run = Run(args);
            const std::string &command = args[0];
            EXPECT_EQ(run.status, k.status) << k.hash << " " << command << "\n" << run.out;
            EXPECT_EQ(Has(run, std::string("The file digest >") + k.hash + "< of the manifest is too weak"),
                      k.status != 0)
                << run.out;
        }
        EXPECT_EQ(dir.Exists("out/x.bin"), k.status == 0) << k.hash;
        std::filesystem::remove_all(dir / "out");
    }
}

// The production root also certifies keys for other work, directly or
// through intermediates: only one meant to sign content, under issuers
// that leave it that right, signs a manifest.  openssl judges the chains
// alike.
TEST_F(Signed, SignerCertificateMustBeMeantForSigning) {
    const std::string noSignature = ", so that the chain allows neither emailProtection nor codeSigning";
    const struct {
        const char *signer, *issuer;
        int status;
        std::string fault; // the usage that forbids it, named
    } cases[] = {
        // critical extended key usage timeStamping only
        {"tsa", "", 60, "the extended key usage of CN=Test TSA, O=Test, C=DE is Time Stamping" + noSignature},
        // key usage keyEncipherment only
        {"enc-signer", "", 60,
         "the key usage of CN=Encipherment only, O=Test, C=DE is Key Encipherment, without digitalSignature or "
         "nonRepudiation"},
        {"code-signer", "", 0, ""}, // extended key usage codeSigning
        {"prod-signer", "", 0, ""}, // key usage digitalSignature, nonRepudiation
        // its issuer: extended key usage serverAuth only
        {"code-under-server", "server-sub", 60,
         "the extended key usage of CN=Servers only intermediate, O=Test, C=DE is TLS Web Server Authentication" +
             noSignature},
        {"code-under-open", "open-sub", 0, ""}, // its issuer states no extended key usage
    };
    for (const auto &k : cases) {
        Put(Archive(Files(), Sign(kHeader + Body(Files()), k.signer, k.issuer)));
        // A revocation list is checked against the trusted roots only: the
        // signers under an intermediate go without one.
        const RunResult run = *k.issuer != '\0' ? Run({"-dVvf", "s.kab"}) : Run({"-dVvf", "s.kab", "-crl", ok});
        EXPECT_EQ(run.status, k.status) << k.signer << "\n" << run.out;
        if (k.status != 0) {
            EXPECT_TRUE(Has(run, "Detail: signer certificate not trusted by profile LTScatwhf: " + k.fault +
                                     " (SSF_API_ERROR_VERIFY_CERT)\n"))
                << k.signer << "\n"
                << run.out;
        }
        if (*k.issuer != '\0') {
            const auto peer = providertest::Sh(
                "/", "openssl verify -purpose smimesign -CAfile " + Pki("prod-root.pem") + " -untrusted " +
                         Pki(std::string(k.issuer) + ".pem") + " " + Pki(std::string(k.signer) + ".pem"));
            EXPECT_EQ(peer.status == 0, k.status == 0) << k.signer << "\n" << peer.out;
        }
    }
}

// The signature covers names and data, not modes: under -V a mode that
// someone set behind it raises no privilege, with one warning per entry.
TEST_F(Signed, VerifiedExtractionAppliesNoSetuidOrSetgid) {
    kabfmt::ArchiveWriter archive = Archive(Files(), *manifest);
    archive.entries[1].mode = 0106777;
    archive.entries[2].mode = 0102755;
    Put(archive);
    const RunResult run = Run({"-xVf", "s.kab", "-crl", ok, "-R", "out"});
    EXPECT_EQ(run.status, 0) << run.out;
    struct stat a {
    }, b{};
    ASSERT_EQ(stat((dir / "out/docs/a.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "out/b.bin").c_str(), &b), 0);
    EXPECT_EQ(a.st_mode & 07777, 0777u);
    EXPECT_EQ(b.st_mode & 07777, 0755u);
    const auto warnings = [&](const std::string &name) {
        std::size_t count = 0;
        const std::string line = "QORKAB: setuid and setgid bits of " + name + " not applied";
        for (std::size_t at = run.out.find(line); at != std::string::npos; at = run.out.find(line, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(warnings("out/docs/a.txt"), 1u) << run.out;
    EXPECT_EQ(warnings("out/b.bin"), 1u) << run.out;
    // Without -V the archive's modes are applied as they stand.
    const RunResult plain = Run({"-xf", "s.kab", "-R", "plain"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(stat((dir / "plain/b.bin").c_str(), &b), 0);
    EXPECT_EQ(b.st_mode & 07777, 02755u);
}

// A directory entry is outside the signature: one of mode 06777 under the
// name of a signed file that verified extraction wrote before it fails as a
// directory that cannot be made and leaves the file as it was written.
TEST_F(Signed, VerifiedExtractionKeepsADirectoryEntryOffAFile) {
    kabfmt::ArchiveWriter archive = Archive(Files(), *manifest);
    archive.entries.insert(archive.entries.begin() + 2, kabfmt::Entry{});
    kabfmt::Entry &over = archive.entries[2];
    over = archive.entries[0];
    over.name = "docs/a.txt";
    over.mode = 046777;
    Put(archive);
    const RunResult run = Run({"-xVf", "s.kab", "-crl", ok, "-R", "out"});
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_TRUE(Has(run, "QORKAB: can not create directory out/docs/a.txt (error 3). File exists\n")) << run.out;
    struct stat a {};
    ASSERT_EQ(lstat((dir / "out/docs/a.txt").c_str(), &a), 0);
    EXPECT_EQ(a.st_mode, static_cast<mode_t>(S_IFREG | 0644));
    EXPECT_EQ(dir.Read("out/docs/a.txt"), Files()[0].data);
}

// The signature stands at the archive's end and is checked before the
// entries: an archive from a FIFO cannot be read twice, so verification
// fails at once, extracting nothing, and the run does not wait for more.
TEST_F(Signed, VerifyingFromAFifoFailsAtOnce) {
    Put(Archive(Files(), *manifest));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const RunResult run = testsupport::RunShell(
        dir.path(), "cat s.kab > fifo & timeout -s KILL 60 " + std::string(testsupport::QorkabPath()) +
                        " -xVf fifo -crl " + ok + " -R out -L " + providertest::LibraryPath() +
                        "; s=$?; kill $! 2>/dev/null; wait; exit $s");
    EXPECT_EQ(run.status, 5) << run.out;
    EXPECT_TRUE(Has(run, "QORKAB: error reading from fifo (error 5).")) << run.out;
    EXPECT_FALSE(dir.Exists("out"));
}

// Verifying from a pipe fails as from a FIFO, at once, and its line says
// that a signed archive is verified from a file, not which seek failed.
TEST_F(Signed, VerifyingFromAPipeSaysToUseAFile) {
    Put(Archive(Files(), *manifest));
    for (const char *command : {"-dVf /dev/stdin", "-tVf /dev/stdin", "-xVf /dev/stdin -R out"}) {
        SCOPED_TRACE(command);
        const RunResult run =
            testsupport::RunShell(dir.path(), "cat s.kab | " + std::string(testsupport::QorkabPath()) + " " + command +
                                                  " -crl " + ok + " -L " + providertest::LibraryPath() + " 2>&1");
        EXPECT_EQ(run.status, 5) << run.out;
        EXPECT_EQ(run.out, "QORKAB: processing archive /dev/stdin (version 2.01)\n"
                           "QORKAB: error reading from /dev/stdin (error 5). a signed archive is verified from a "
                           "file, not a pipe\n");
        EXPECT_FALSE(dir.Exists("out"));
    }
}

// A small archive whose signature entry expands far beyond what a manifest
// of its entries can need is refused before that entry is read: quickly and
// in little memory, under -V and when signing again.  Reading the entry cost
// about 900 MB and ten seconds of processor time; the bounds leave room for
// the sanitizers, and the time is processor time, which a busy machine does
// not stretch.
TEST_F(Signed, OversizedSignatureEntryIsRefusedUnread) {
    QOR_TEST_NEEDS_COMMAND("time", "time");
    constexpr long kPeakKib = (testsupport::kSanitized ? 256 : 64) * 1024;
    const std::string bytes = [] {
        kabfmt::ArchiveWriter writer = Archive(Files(), "");
        writer.AddSignedManifest(*manifest + std::string(300u << 20, '\n'));
        return writer.Serialize();
    }();
    ASSERT_LT(bytes.size(), 2u << 20);
    dir.Write("s.kab", bytes);
    for (const std::string &args :
         {"-dVf s.kab -crl " + ok, "-SVf s.kab -crl " + ok + " -tsaurl http://127.0.0.1:1/"}) {
        // The peak through time(1): a child of this process would count
        // the memory the test held when it forked.
        const RunResult run = testsupport::RunShell(dir.path(), "/usr/bin/time -f 'peak-kib %M' " +
                                                                    std::string(testsupport::QorkabPath()) + " " +
                                                                    args + " -L " + providertest::LibraryPath());
        EXPECT_TRUE(Has(run, "The signature entry of archive s.kab is larger than its manifest can be")) << run.out;
        EXPECT_TRUE(Has(run, "Command exited with non-zero status 54")) << run.out;
        const std::size_t peak = run.out.find("peak-kib ");
        ASSERT_NE(peak, std::string::npos) << run.out;
        EXPECT_LT(std::stol(run.out.substr(peak + 9)), kPeakKib) << args;
        EXPECT_LT(run.processorSeconds, 5) << args;
    }
    EXPECT_EQ(dir.Read("s.kab"), bytes);
}

// The trace file is opened in the working directory: a link planted under
// its name is not followed, and a FIFO does not hold the run; the trace is
// refused and the verification goes on.
TEST_F(Signed, TraceFileRefusesAPlantedLinkOrFifo) {
    Put(Archive(Files(), *manifest));
    dir.Write("victim", "unmodified");
    for (const bool fifo : {false, true}) {
        std::filesystem::remove(dir / "dev_ruvidezever.trc");
        if (fifo) {
            ASSERT_EQ(mkfifo((dir / "dev_ruvidezever.trc").c_str(), 0600), 0);
        } else {
            ASSERT_EQ(symlink("victim", (dir / "dev_ruvidezever.trc").c_str()), 0);
        }
        // Killed after a while, should the open wait on the FIFO: the
        // status then tells.
        const RunResult run = testsupport::RunShell(
            dir.path(), std::string("RUVIDEZEVER_TRACELEVEL=1 timeout -s KILL 30 ") + testsupport::QorkabPath() +
                            " -dVf s.kab -crl " + ok + " -L " + providertest::LibraryPath());
        EXPECT_EQ(run.status, 0) << fifo << "\n" << run.out;
        EXPECT_TRUE(Has(run, "*** ERROR => CTrcOpen: fopen dev_ruvidezever.trc")) << fifo << "\n" << run.out;
        EXPECT_EQ(dir.Read("victim"), "unmodified");
    }
}

// The trace file of the manifest library: level 1 shows each recorded
// message once as an error line, level 3 also each file whose digest
// matched.
TEST_F(Signed, TraceShowsEachRecordedMessageAndAtLevelThreeEachMatch) {
    std::vector<File> changed = Files();
    changed[1].data[100000] ^= 1;
    Put(Archive(changed, *manifest));
    const struct {
        std::string text;
        int atLevel1, atLevel3; // times the trace shows it
    } lines[] = {
        {"*** ERROR => CRL missing. Download and use CRL from ", 1, 1},
        {"*** ERROR => Digest of file >b.bin< is not correct [", 1, 1},
        {"SMF: Hash found for entry >docs/a.txt< \n", 0, 1},
        {"SMF: Hash found for entry >b.bin<", 0, 0},
    };
    for (const char *level : {"1", "3"}) {
        // Without a revocation list: its note is a recorded message too.
        const RunResult run = RunQorkab(dir.path(), {"-dVf", "s.kab", "-L", providertest::LibraryPath()},
                                        {std::string("RUVIDEZEVER_TRACELEVEL=") + level});
        EXPECT_EQ(run.status, 57) << run.out;
        const std::string trace = dir.Read("dev_ruvidezever.trc");
        for (const auto &l : lines) {
            int count = 0;
            for (std::size_t at = trace.find(l.text); at != std::string::npos; at = trace.find(l.text, at + 1))
                ++count;
            EXPECT_EQ(count, level[0] == '1' ? l.atLevel1 : l.atLevel3) << level << ": " << l.text << "\n" << trace;
        }
    }
}

// An archive of `count` files "many/f<i>" of one byte each, signed.
kabfmt::ArchiveWriter OneByteFiles(int count) {
    // One digest serves every line: the files hold the same byte.
    const std::string line = FileBodyLine({"n", "x"});
    const std::string digest = line.substr(0, line.find(' '));
    kabfmt::ArchiveWriter writer;
    std::string body;
    for (int i = 0; i < count; ++i) {
        const std::string name = "many/f" + std::to_string(i);
        char length[8];
        std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(name.size()));
        body += digest + " " + length + " " + name + "\n";
        writer.AddFile(name, "x");
    }
    writer.AddSignedManifest(Sign(kHeader + body + "\n", "prod-signer"));
    return writer;
}

// Verification reads the archive in order and looks every file up by name:
// what it adds on many files is at most three times a plain test (the
// goal), not a walk of the manifest per file (about twenty seconds here)
// nor a seek per entry.  The costs are processor times, which a busy
// machine does not stretch as it does wall times, the least of five runs
// taken in turns, with a fixed allowance for what is left of the noise; the
// fixed cost of checking the signature is that of an archive of five files.
TEST_F(Signed, ManyFilesVerifyInAboutTheTimeOfATest) {
    // The sanitizers weigh on the memory work of the lookups more than on
    // the reading both runs share.
    constexpr double kGoal = testsupport::kSanitized ? 5 : 3;
    constexpr double kNoiseSeconds = 0.05;
    Put(OneByteFiles(40000));
    Put(OneByteFiles(5), "five.kab");
    const std::vector<std::vector<std::string>> commands = {
        {"-df", "s.kab"}, {"-dVf", "s.kab", "-crl", ok}, {"-dVf", "five.kab", "-crl", ok}};
    std::vector<double> best(commands.size(), 1e9);
    for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const RunResult run = Run(commands[i]);
            best[i] = std::min(best[i], run.processorSeconds);
            EXPECT_EQ(run.status, 0) << commands[i][0] << "\n" << run.out.substr(0, 2000);
        }
    const double plain = best[0], verified = best[1], signature = best[2];
    EXPECT_LT(verified - signature, kGoal * plain + kNoiseSeconds)
        << "-dVf " << verified << " s, -dVf of five files " << signature << " s, -df " << plain << " s";
}

// The body lines of a manifest text, each with its LF.
std::vector<std::string> BodyLines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = kHeader.size(); at < text.size() && text[at] != '\n';) {
        const std::size_t lf = text.find('\n', at);
        lines.push_back(text.substr(at, lf + 1 - at));
        at = lf + 1;
    }
    return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string());
}

// A -manifest file in another order than the archive's: each of its lines
// is found in the archive's manifest by name, at about the processor time of
// a file in the archive's own order, where a walk of the manifest for each
// line took a minute for these 40,000 files.  A processor time limit stops a
// run that would take that long.
TEST_F(Signed, ExternalManifestInAnotherOrderCostsAsInOrder) {
    constexpr std::size_t kFiles = 40000;
    const kabfmt::ArchiveWriter archive = OneByteFiles(kFiles);
    Put(archive);
    const std::string &text = archive.entries.back().data;
    std::vector<std::string> lines = BodyLines(text);
    ASSERT_EQ(lines.size(), kFiles);
    std::vector<std::string> shuffled = lines;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
    std::reverse(lines.begin(), lines.end());
    dir.Write("in-order.smf", text);
    dir.Write("reversed.smf", kHeader + Joined(lines) + "\n");
    dir.Write("shuffled.smf", kHeader + Joined(shuffled) + "\n");
    const std::vector<std::string> manifests = {"in-order.smf", "reversed.smf", "shuffled.smf"};
    std::vector<double> best(manifests.size(), 1e9);
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < manifests.size(); ++i) {
            const RunResult run = testsupport::RunShell(
                dir.path(), "ulimit -t 30; TZ=UTC exec " + std::string(testsupport::QorkabPath()) +
                                " -dVf s.kab -crl " + ok + " -manifest " + manifests[i] + " -L " +
                                providertest::LibraryPath());
            ASSERT_EQ(run.status, 0) << manifests[i] << "\n" << run.out.substr(0, 2000);
            best[i] = std::min(best[i], run.processorSeconds);
        }
    for (std::size_t i = 1; i < manifests.size(); ++i)
        EXPECT_LT(best[i], 2 * best[0] + 0.2) << manifests[i] << " " << best[i] << " s, in order " << best[0] << " s";
}

// A manifest ends with its first END SIGNATURE line: a second signature
// block or a second END line behind it is refused as any other text there,
// by -M (55) and inside an archive (54), before anything is extracted.
TEST_F(Signed, SecondBlockOrEndLineAfterTheSignatureIsRefused) {
    const std::string block = manifest->substr(manifest->find("-----BEGIN SIGNATURE-----"));
    const struct {
        const char *form;
        std::string text;
    } forms[] = {
        {"a second block", *manifest + "\n" + block},
        {"a second END line", *manifest + "\n-----END SIGNATURE-----"},
    };
    const struct {
        std::vector<std::string> args;
        int status;
    } commands[] = {
        {{"-Mf", "m.smf", "-crl", ok}, 55},
        {{"-dVf", "s.kab", "-crl", ok}, 54},
        {{"-xVf", "s.kab", "-crl", ok, "-R", "out"}, 54},
    };
    // The files that -M checks, as listed.
    dir.Write("docs/a.txt", Files()[0].data);
    dir.Write("b.bin", Files()[1].data);
    for (const auto &f : forms) {
        dir.Write("m.smf", f.text);
        Put(Archive(Files(), f.text));
        for (const auto &c : commands) {
            const RunResult run = Run(c.args);
            EXPECT_EQ(run.status, c.status) << f.form << " " << c.args[0] << "\n" << run.out;
            EXPECT_TRUE(Has(run, "The signature block of the manifest has text after its END SIGNATURE line"))
                << f.form << " " << c.args[0] << "\n"
                << run.out;
        }
        EXPECT_FALSE(dir.Exists("out/b.bin")) << f.form;
    }
}

// A walk over the archive reads it in order: finding the signature before
// the first entry, and skipping the data a listing does not read, cost no
// seek per entry.
TEST_F(Signed, ManySmallEntriesAreWalkedWithoutASeekEach) {
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    constexpr int kFiles = 2000;
    Put(OneByteFiles(kFiles));
    const std::string traced = testsupport::RealPath(dir.path()) + "/s.kab";
    const std::string library = " -L " + providertest::LibraryPath();
    for (const std::string &args :
         std::vector<std::string>{"-dVf s.kab -crl " + ok + library, "-tVf s.kab -crl " + ok + library, "-tf s.kab"}) {
        const std::vector<std::string> calls = testsupport::CallsOn(dir.path(), traced, args);
        EXPECT_GT(std::count(calls.begin(), calls.end(), "read"), 0) << args;
        EXPECT_LT(std::count(calls.begin(), calls.end(), "lseek"), kFiles / 100) << args;
    }
}

// The manifest of Files() signed by the external signer without a time
// stamp, which a run checks with the external root's key store (ext.p12,
// PIN 1234).
std::string SignedByExternalSigner() {
    ScratchDir work;
    const std::string text =
        HeaderWith("SHA256").replace(HeaderWith("SHA256").find("PKCS7-TSTAMP"), 12, "PKCS7") + Body(Files());
    work.Write("m.txt", text);
    Sh(work.path(), "openssl cms -sign -binary -md sha256 -nosmimecap -outform DER -in m.txt -signer " +
                        Pki("ext-signer.pem") + " -inkey " + Pki("ext-signer.key") + " -out s.der");
    std::string base64 = Sh(work.path(), "base64 -w 64 s.der");
    while (!base64.empty() && base64.back() == '\n')
        base64.pop_back();
    return text + "-----BEGIN SIGNATURE-----\n" + base64 + "\n-----END SIGNATURE-----";
}

// Every verification message keeps its reason in the report: a signature
// without time stamp checked with the caller's own key is a loggable
// warning that says why.
TEST_F(Signed, ReportKeepsTheReasonOfAWarning) {
    Put(Archive(Files(), SignedByExternalSigner()));
    const RunResult run = Run({"-dVvf", "s.kab", "-key", Pki("ext.p12"), "-pwd", "1234"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run, "QORKAB: Error category    >LOGGABLE_WARNING<\n")) << run.out;
    EXPECT_TRUE(Has(run, "QORKAB: Validation reason >The signature was without time stamp<\n")) << run.out;
}

// The names below the directory, sorted.
std::vector<std::string> NamesBelow(const ScratchDir &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
        names.push_back(std::filesystem::relative(entry.path(), dir.path()));
    std::sort(names.begin(), names.end());
    return names;
}

// The manifest library's trace takes no name that the run reads, whether
// a file stands there or not: the key store, looked for as given and then
// with ".pse", a missing external manifest, revocation list or list of
// names.  Its opener refuses the name, the trace goes to standard error,
// and the run ends as it ends untraced, with the same files and no file of
// the trace's name.  A missing list ends the run before the library starts.
TEST_F(Signed, TheTraceTakesNoNameTheRunReads) {
    const std::string trace = SMF_TRACE_FILE;
    const struct {
        const char *why;
        bool external; // signed by the external signer, its key store as trace + ".pse"
        std::vector<std::string> args;
        bool traces; // the run starts the library, which opens its trace
    } rows[] = {
        {"key store found with .pse", true, {"-dVf", "s.kab", "-key", trace, "-pwd", "1234"}, true},
        {"missing external manifest", false, {"-xVf", "s.kab", "-crl", ok, "-manifest", trace, "-R", "out"}, true},
        {"missing revocation list", false, {"-dVf", "s.kab", "-crl", trace}, true},
        {"missing list of names", false, {"-xVf", "s.kab", "-crl", ok, "-A", trace, "-R", "out"}, false},
    };
    const std::string external = SignedByExternalSigner();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-L", providertest::LibraryPath()});
        RunResult runs[2];
        std::vector<std::string> made[2];
        for (const int level : {0, 1}) {
            ScratchDir work;
            work.Write("s.kab", Archive(Files(), row.external ? external : *manifest).Serialize());
            if (row.external)
                work.Write(trace + ".pse", providertest::ReadFile(Pki("ext.p12")));
            runs[level] =
                RunQorkab(work.path(), args, {std::string(SMF_TRACE_LEVEL_VARIABLE) + "=" + std::to_string(level)});
            made[level] = NamesBelow(work);
        }
        EXPECT_EQ(runs[1].status, runs[0].status) << runs[0].out << "\n" << runs[1].out;
        EXPECT_EQ(made[1], made[0]);
        EXPECT_EQ(Has(runs[1], "*** ERROR => CTrcOpen: fopen " + trace + "\n"), row.traces) << runs[1].out;
    }
}

TEST_F(Signed, TestModeWritesNothing) {
    std::vector<File> changed = Files();
    changed[0].data = "hellO\n";
    Put(Archive(changed, *manifest));
    const RunResult run = Run({"-dVf", "s.kab", "-crl", ok});
    EXPECT_EQ(run.status, 57) << run.out;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"s.kab"});
}

TEST_F(Signed, ExternalManifestFile) {
    Put(Archive(Files(), *manifest));
    std::string digest = kHeader + Body(Files());
    digest[kHeader.size() + 5] = digest[kHeader.size() + 5] == 'a' ? 'b' : 'a';
    const struct {
        std::string file;
        int status;
    } cases[] = {
        {*manifest, 0},
        {kHeader + Body(Files()), 0},
        {digest, 57},
        {kHeader + Body({Files()[0]}), 55},
    };
    for (const auto &k : cases) {
        dir.Write("m.smf", k.file);
        const RunResult run = Run({"-dVf", "s.kab", "-crl", ok, "-manifest", "m.smf"});
        EXPECT_EQ(run.status, k.status) << run.out;
    }
}

// The signer's weaker outcomes: a loggable warning passes, a failure after
// one does not.
TEST_F(Signed, WarningsAndTheirLimits) {
    ScratchDir keys;
    keys.Write("empty.crl", "");
    keys.Write("garbage.crl", "not a revocation list");
    Put(Archive(Files(), *manifest));
    Put(Archive(Files(), Sign(kHeader + Body(Files()), "val-signer")), "v.kab");
    const struct {
        std::string archive, crl;
        int status;
        const char *reason;
    } cases[] = {
        {"s.kab", keys / "empty.crl", 0, "CRL missing. Download and use CRL from https://"},
        {"v.kab", "", 0, "QOR validation (not productive) key"},
        {"v.kab", keys / "garbage.crl", 61, nullptr},
    };
    for (const auto &k : cases) {
        std::vector<std::string> args = {"-dVvf", k.archive};
        if (!k.crl.empty())
            args.insert(args.end(), {"-crl", k.crl});
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, k.status) << k.archive << " " << k.crl << "\n" << run.out;
        if (k.reason != nullptr) {
            EXPECT_TRUE(Has(run, std::string("QORKAB: Validation reason >")) && Has(run, k.reason)) << run.out;
        }
    }
    // A changed or an unlisted file is its own failure after a loggable warning.
    std::vector<File> changed = Files();
    changed[0].data = "hellO\n";
    Put(Archive(changed, *manifest), "c.kab");
    EXPECT_EQ(Run({"-dVf", "c.kab"}).status, 57);
    std::vector<File> added = Files();
    added.push_back({"c.txt", "new"});
    Put(Archive(added, *manifest), "a.kab");
    EXPECT_EQ(Run({"-dVf", "a.kab"}).status, 58);
    const RunResult missing = Run({"-dVf", "s.kab", "-crl", keys / "none.crl"});
    EXPECT_EQ(missing.status, 54) << missing.out;
    EXPECT_TRUE(Has(missing, "Cannot open CRL file >")) << missing.out;
}

TEST_F(Signed, VerifyManifestCommand) {
    Put(Archive(Files(), *manifest));
    ASSERT_EQ(Run({"-xVf", "s.kab", "-crl", ok, "-manifest", "m.smf"}).status, 0);
    EXPECT_EQ(dir.Read("m.smf"), *manifest);
    const std::string success = "QORKAB:  Signature of manifest m.smf was successfully validated\n";
    RunResult run = Run({"-Mf", "m.smf", "-crl", ok});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run, success)) << run.out;
    // -v: four more lines, five with the reason of a warning.
    const auto lines = [](const RunResult &r) { return std::count(r.out.begin(), r.out.end(), '\n'); };
    EXPECT_EQ(lines(Run({"-Mvf", "m.smf", "-crl", ok})), lines(run) + 4);
    const RunResult warned = Run({"-Mvf", "m.smf"});
    EXPECT_EQ(warned.status, 0) << warned.out;
    EXPECT_EQ(lines(warned), lines(Run({"-Mf", "m.smf"})) + 5) << warned.out;
    // -manifest alone names the file.
    run = Run({"-M", "-manifest", "m.smf", "-crl", ok});
    EXPECT_TRUE(Has(run, success)) << run.out;

    dir.Write("docs/a.txt", "hellO\n");
    run = Run({"-Mf", "m.smf", "-crl", ok});
    EXPECT_EQ(run.status, 55) << run.out;
    EXPECT_TRUE(Has(run, "QORKAB: Manifest verification failed with with ErrorCode: \nERROR:  ")) << run.out;
    EXPECT_TRUE(Has(run, "docs/a.txt")) << run.out;
    run = Run({"-Mf", "nothing.smf"});
    EXPECT_EQ(run.status, 55) << run.out;
    EXPECT_TRUE(Has(run, "QORKAB: Manifest file was not found \n")) << run.out;
}

// A file that parses to no manifest, or to one without a whole signature
// block, fails with 55 and its reason after the report's "ERROR:  ".
TEST_F(Signed, VerifyManifestTellsWhyATextIsNoManifest) {
    const struct {
        std::string file, reason;
    } cases[] = {
        {std::string(1, '\0'), "The text holds no manifest header and body"},
        {"hello", "The text holds no manifest header and body"},
        {"QOR-MANIFEST\n", "The text holds no manifest header and body"},
        {kHeader + Body(Files()).substr(0, Body(Files()).size() - 1),
         "The manifest has no signature block behind its body"},
        {kHeader + Body(Files()), "The signature block of the manifest lacks its BEGIN or END SIGNATURE line"},
        {kHeader + Body(Files()) + "-----BEGIN SIGNATURE-----\nAAAA\n",
         "The signature block of the manifest lacks its BEGIN or END SIGNATURE line"},
        // Both lines there, and something behind the END line: an editor's
        // final line feed, NULs, blanks.
        {*manifest + "\n", "The signature block of the manifest has text after its END SIGNATURE line"},
        {*manifest + std::string(3, '\0'), "The signature block of the manifest has text after its END SIGNATURE line"},
        {*manifest + "  \n", "The signature block of the manifest has text after its END SIGNATURE line"},
    };
    for (const auto &c : cases) {
        dir.Write("m.smf", c.file);
        const RunResult run = Run({"-Mf", "m.smf", "-crl", ok});
        EXPECT_EQ(run.status, 55) << run.out;
        EXPECT_TRUE(Has(run, "QORKAB: Manifest verification failed with with ErrorCode: \nERROR:  " + c.reason + "\n"))
            << run.out;
    }
}

// Whether the process maps a range of between `bytes` and a MiB more: an
// allocation of that size is made.  False once the process has ended.
bool MapsRangeOf(pid_t pid, uint64_t bytes) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const uint64_t from = std::stoull(line, nullptr, 16);
        const uint64_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        if (to - from >= bytes && to - from <= bytes + (1u << 20))
            return true;
    }
    return false;
}

// The state of a process (Z once it has ended) and the processor time it
// has taken so far, in seconds, from /proc.
struct ProcessStat {
    char state = 'Z';
    double seconds = 0;
};
ProcessStat StatOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    ProcessStat result;
    if (text.rfind(')') == std::string::npos)
        return result;
    // The fields after the command's name, which ends with the last ')':
    // the state first, utime and stime (in clock ticks) 12th and 13th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 1)
            result.state = field[0];
        if (i >= 12)
            ticks += std::stod(field);
    }
    result.seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    return result;
}

// -M of a manifest of the largest size read (256 MiB) holds its text once,
// read in pieces into memory that nothing fills first and parsed where it
// lies, beside the one copy the crypto library encodes it into for the
// signature check (three and a half times the text before: a buffer filled
// with zeros, a copy in the library, the encoded one), and 8 bytes a line:
// empty names give the most lines, and a manifest over CRC-32 the shortest
// (15 bytes), which is refused as too weak after its lines were read.  A
// SIGTERM while it is read or parsed, or while its lines are listed after
// the parse, ends the run at once.
TEST_F(Signed, VerifyManifestAtItsBoundHoldsTheTextOnce) {
    QOR_TEST_NEEDS_COMMAND("time", "time");
    // The sanitized program costs many times as much, and its runtime
    // holds memory of its own: an eighth of the size.
    constexpr uint64_t kSize = SMF_MANIFEST_FILE_MAX / (testsupport::kSlowProgram ? 8 : 1);
    constexpr uint64_t kAllowanceKib = (testsupport::kSanitized ? 160 : 32) * 1024;
    const std::string block = "-----BEGIN SIGNATURE-----\nAAAA\n-----END SIGNATURE-----";
    uint64_t lines = 0;
    // big.smf of lines that list empty names, up to kSize bytes.
    const auto write = [&](const std::string &hash, std::size_t digits) {
        std::FILE *out = std::fopen((dir / "big.smf").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string line = std::string(digits, 'a') + " 0000 \n";
        const std::string header = HeaderWith(hash);
        lines = (kSize - header.size() - 1 - block.size()) / line.size();
        std::string text = header;
        for (uint64_t i = 0; i < lines; ++i) {
            text += line;
            if (text.size() > (1u << 20)) {
                ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out), text.size());
                text.clear();
            }
        }
        text += "\n" + block;
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out), text.size());
        ASSERT_EQ(std::fclose(out), 0);
        ASSERT_GT(std::filesystem::file_size(dir / "big.smf"), kSize - line.size());
    };
    const std::string library = providertest::LibraryPath();
    double wholeRunSeconds = 0; // of processor time
    // CRC-32 last: the most lines, whose listing the signal below meets.
    for (const auto &[hash, digits] : {std::pair<const char *, std::size_t>{"SHA256", 64}, {"CRC32", 8}}) {
        write(hash, digits);
        const RunResult run = testsupport::RunShell(dir.path(), "/usr/bin/time -f 'peak-kib %M' " +
                                                                    std::string(testsupport::QorkabPath()) +
                                                                    " -Mf big.smf -L " + library);
        wholeRunSeconds = run.processorSeconds;
        EXPECT_TRUE(Has(run, "QORKAB: Manifest verification failed with with ErrorCode: \nERROR:  ")) << run.out;
        EXPECT_TRUE(Has(run, "Command exited with non-zero status 55")) << run.out;
        const std::size_t peak = run.out.find("peak-kib ");
        ASSERT_NE(peak, std::string::npos) << run.out;
        EXPECT_LT(std::stoull(run.out.substr(peak + 9)), kSize / 1024 * 9 / 4 + kAllowanceKib) << hash;
    }

    const testsupport::BoundedRun ended =
        testsupport::RunQorkabBounded(dir.path(), {"-Mf", "big.smf", "-L", library}, {}, {0.2, 60});
    EXPECT_FALSE(ended.killed);
    // Ended by the signal, or before it on a fast machine.
    EXPECT_TRUE(ended.result.status == 128 + SIGTERM || ended.result.status == 55) << ended.result.out;
    EXPECT_LT(ended.seconds, testsupport::kEndAfterSigtermSeconds) << ended.result.out;
    // A run that read on past the signal would be ended by its own end
    // within the bound: it would cost what a whole run costs.
    EXPECT_LT(ended.result.processorSeconds, wholeRunSeconds / 2) << ended.result.out;

    // Signalled once the parse is done and the lines' records (8 bytes a
    // line) are allocated: what the run takes after the signal is a slice
    // of the listing, where the rest of it took seconds.
    const testsupport::Child child = testsupport::StartQorkab(dir.path(), {"-Mf", "big.smf", "-L", library});
    while (!MapsRangeOf(child.pid, lines * 8) && StatOf(child.pid).state != 'Z')
        usleep(1000);
    const double atSignal = StatOf(child.pid).seconds;
    kill(child.pid, SIGTERM);
    const RunResult listing = testsupport::Finish(child);
    EXPECT_TRUE(listing.status == 128 + SIGTERM || listing.status == 55) << listing.out;
    EXPECT_LT(listing.processorSeconds - atSignal, testsupport::kSanitized ? 1.0 : 0.25) << listing.out;
}

// The resident size of a process and whether its main thread holds the
// signal `number` blocked, from /proc; `alive` false once it has ended.
struct MainThread {
    bool alive = false;
    uint64_t residentBytes = 0;
    bool holdsSignal = false;
};
MainThread MainThreadOf(pid_t pid, int number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    MainThread result;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0)
            result.alive = line.find('Z') == std::string::npos;
        else if (line.rfind("VmRSS:", 0) == 0)
            result.residentBytes = std::stoull(line.substr(6)) * 1024;
        else if (line.rfind("SigBlk:", 0) == 0) {
            result.holdsSignal = (std::stoull(line.substr(7), nullptr, 16) >> (number - 1) & 1) != 0;
        }
    }
    return result;
}

// -M of a signed manifest at the bound: the crypto library's copy of the
// text and its digest of it (a second or more, and a few tenths) are given
// up when a signal that ends the run comes during them (SIGTERM during
// either, SIGHUP during the copy, SIGPIPE during the digest), so that the
// run ends as interrupted within a few hundredths of processor time.  The
// library is inside either while the main thread holds the signal blocked:
// first the copy, and the digest once the copy is complete (the resident
// size no longer grows).
TEST_F(Signed, VerifyManifestAtItsBoundEndsDuringTheLibrarysWork) {
    constexpr uint64_t kSize = SMF_MANIFEST_FILE_MAX / (testsupport::kSlowProgram ? 8 : 1);
    // The signed text, a MiB of lines at a time, signed in its file.
    std::string lines;
    while (lines.size() < (1u << 20))
        lines += std::string(64, 'a') + " 0000 \n";
    std::FILE *out = std::fopen((dir / "big.smf").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(kHeader.data(), 1, kHeader.size(), out), kHeader.size());
    for (uint64_t written = kHeader.size(); written + lines.size() + 4096 < kSize; written += lines.size())
        ASSERT_EQ(std::fwrite(lines.data(), 1, lines.size(), out), lines.size());
    ASSERT_EQ(std::fputc('\n', out), '\n');
    ASSERT_EQ(std::fclose(out), 0);
    Sh(dir.path(), "openssl cms -sign -binary -md sha256 -nosmimecap -outform DER -in big.smf -signer " +
                       Pki("prod-signer.pem") + " -inkey " + Pki("prod-signer.key") +
                       " -out s.der && { echo '-----BEGIN SIGNATURE-----'; base64 -w 64 s.der; "
                       "printf %s '-----END SIGNATURE-----'; } >> big.smf");
    const uint64_t textBytes = std::filesystem::file_size(dir / "big.smf");
    const std::string library = providertest::LibraryPath();
    enum Phase { kCopy, kDigest };
    const struct {
        Phase phase;
        int number;
    } rows[] = {{kCopy, SIGTERM}, {kDigest, SIGTERM}, {kCopy, SIGHUP}, {kDigest, SIGPIPE}};
    for (const auto [phase, number] : rows) {
        SCOPED_TRACE(testing::Message() << "phase " << phase << ", signal " << number);
        const testsupport::Child child = testsupport::StartQorkab(dir.path(), {"-Mf", "big.smf", "-L", library});
        uint64_t lastResident = 0;
        bool signalled = false;
        for (MainThread now = MainThreadOf(child.pid, number); now.alive && !signalled;
             now = MainThreadOf(child.pid, number)) {
            const bool copied = now.residentBytes >= 2 * textBytes && now.residentBytes == lastResident;
            if (now.holdsSignal && (phase == kCopy || copied)) {
                const double atSignal = StatOf(child.pid).seconds;
                kill(child.pid, number);
                signalled = true;
                const RunResult ended = testsupport::Finish(child);
                EXPECT_EQ(ended.status, 128 + number) << ended.out;
                EXPECT_LT(ended.processorSeconds - atSignal, testsupport::kSanitized ? 1.0 : 0.2);
            }
            lastResident = now.residentBytes;
            usleep(2000);
        }
        if (!signalled) {
            const RunResult whole = testsupport::Finish(child);
            ADD_FAILURE() << "the run never held the signal blocked\n" << whole.out;
        }
    }
}

// What stands under a listed name, the manifest's or the CRL's name instead
// of a regular file is refused at once with the system's reason, never
// waited on or read for ever; a large listed file is given up on when the
// run is ended.
TEST_F(Signed, VerifyManifestRefusesWhatIsNoRegularFile) {
    Put(Archive(Files(), *manifest));
    ASSERT_EQ(Run({"-xVf", "s.kab", "-crl", ok, "-manifest", "m.smf"}).status, 0);
    dir.Write("keep/a.txt", "hello\n");
    const std::string library = providertest::LibraryPath();
    enum Kind { kFifo, kZeroLink, kDirectory };
    const struct {
        Kind kind;
        std::vector<std::string> args;
        const char *under; // the name replaced
        int status;
        std::string message;
    } cases[] = {
        {kFifo,
         {"-Mf", "m.smf", "-crl", ok},
         "docs/a.txt",
         55,
         "ERROR:  Local File >docs/a.txt< was not found. System error code 22. not a regular file"},
        {kZeroLink,
         {"-Mf", "m.smf", "-crl", ok},
         "docs/a.txt",
         55,
         "ERROR:  Local File >docs/a.txt< was not found. System error code 22. not a regular file"},
        {kDirectory,
         {"-Mf", "m.smf", "-crl", ok},
         "docs/a.txt",
         55,
         "ERROR:  Local File >docs/a.txt< was not found. System error code 21. Is a directory"},
        {kFifo, {"-Mf", "n.smf"}, "n.smf", 55, "QORKAB: Manifest file was not found \n"},
        {kZeroLink, {"-Mf", "n.smf"}, "n.smf", 55, "QORKAB: Manifest file was not found \n"},
        {kFifo, {"-Mf", "m.smf", "-crl", "c.crl"}, "c.crl", 54, "CRL file could not be read "},
        {kZeroLink, {"-dVf", "s.kab", "-crl", "c.crl"}, "c.crl", 54, "CRL file could not be read "},
    };
    for (const auto &c : cases) {
        const std::string path = dir / c.under;
        std::filesystem::remove(path);
        const int made = c.kind == kFifo       ? mkfifo(path.c_str(), 0600)
                         : c.kind == kZeroLink ? symlink("/dev/zero", path.c_str())
                                               : mkdir(path.c_str(), 0700);
        ASSERT_EQ(made, 0) << c.under;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-L", library});
        const testsupport::BoundedRun run = testsupport::RunQorkabBounded(dir.path(), args, {}, {0, 20});
        EXPECT_FALSE(run.killed) << c.under << " " << c.kind;
        EXPECT_EQ(run.result.status, c.status) << c.under << " " << c.kind << "\n" << run.result.out;
        EXPECT_TRUE(Has(run.result, c.message)) << c.under << " " << c.kind << "\n" << run.result.out;
        std::filesystem::remove(path);
    }
    // The listed file back in place: verified again.
    std::filesystem::copy_file(dir / "keep/a.txt", dir / "docs/a.txt");
    EXPECT_EQ(Run({"-Mf", "m.smf", "-crl", ok}).status, 0);

    // A listed file of 64 GiB, holes only: SIGTERM ends its digest.
    ASSERT_EQ(truncate((dir / "b.bin").c_str(), 64LL << 30), 0);
    const testsupport::BoundedRun ended =
        testsupport::RunQorkabBounded(dir.path(), {"-Mf", "m.smf", "-crl", ok, "-L", library}, {}, {1, 20});
    EXPECT_FALSE(ended.killed);
    EXPECT_EQ(ended.result.status, 128 + SIGTERM) << ended.result.out;
    EXPECT_LT(ended.seconds, testsupport::kEndAfterSigtermSeconds) << ended.result.out;
    // An interrupted run reports no finding of the file it was reading.
    EXPECT_FALSE(Has(ended.result, "was not found")) << ended.result.out;
    EXPECT_FALSE(Has(ended.result, "Manifest verification failed")) << ended.result.out;

    // So does one the parent blocked at the program's start (some
    // supervisors do), also after the crypto library's calls held it and
    // gave the mask back.
    const testsupport::Child child = testsupport::StartQorkabBlocking(
        dir.path(), {SIGINT, SIGTERM, SIGHUP, SIGPIPE}, "exec", {"-Mf", "m.smf", "-crl", ok, "-L", library});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(child.pid, SIGHUP);
    const testsupport::BoundedRun blocked =
        testsupport::FinishBounded(child, {0, testsupport::kEndAfterSigtermSeconds});
    EXPECT_FALSE(blocked.killed);
    EXPECT_EQ(blocked.result.status, 128 + SIGHUP) << blocked.result.out;
}

// The manifest of -M, the -manifest file and the -crl file are read whole:
// one of 3 GiB (holes only) is refused by its size with its reason and its
// path's status instead of being read and copied into memory.
TEST_F(Signed, FilesReadWholeAreRefusedBeyondTheirBound) {
    Put(Archive(Files(), *manifest));
    ASSERT_EQ(Run({"-xVf", "s.kab", "-crl", ok, "-manifest", "m.smf"}).status, 0);
    for (const char *huge : {"huge.smf", "huge.crl"}) {
        dir.Write(huge, "");
        ASSERT_EQ(truncate((dir / huge).c_str(), 3LL << 30), 0);
    }
    const std::string library = providertest::LibraryPath();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string reason;
    } cases[] = {
        {{"-Mf", "huge.smf", "-crl", ok},
         55,
         "QORKAB: Manifest verification failed with with ErrorCode: \nERROR:  Manifest file >huge.smf< is larger "
         "than a manifest can be"},
        {{"-M", "-manifest", "huge.smf", "-crl", ok}, 55, "Manifest file >huge.smf< is larger than a manifest can be"},
        {{"-dVf", "s.kab", "-crl", ok, "-manifest", "huge.smf"},
         54,
         "External manifest file >huge.smf< is larger than a manifest can be"},
        {{"-Mf", "m.smf", "-crl", "huge.crl"}, 54, "CRL file >huge.crl< is larger than a revocation list can be"},
        {{"-dVf", "s.kab", "-crl", "huge.crl"}, 54, "CRL file >huge.crl< is larger than a revocation list can be"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-L", library});
        const testsupport::BoundedRun run = testsupport::RunQorkabBounded(dir.path(), args, {}, {0, 20});
        EXPECT_FALSE(run.killed) << c.args[0] << " " << c.reason;
        EXPECT_EQ(run.result.status, c.status) << run.result.out;
        EXPECT_TRUE(Has(run.result, c.reason)) << run.result.out;
    }
}

} // namespace

// Signing that fails, or is refused, leaves the archive byte for byte as it
// was: before anything is written, or by putting the old signature entry
// back after the new entries were written over it.
TEST_F(Signed, FailedSigningLeavesTheArchiveAsItWas) {
    dir.Write("new.txt", "appended\n");
    std::vector<File> changed = Files();
    changed[0].data = "hellO\n";
    kabfmt::ArchiveWriter late = Archive(Files(), *manifest);
    late.AddDirectory("late");
    const std::string signedArchive = Archive(Files(), *manifest).Serialize();
    const struct {
        std::string archive;
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {signedArchive, {"-aSf", "s.kab", "new.txt"}, 54, "No Timestamp Authority set"},
        {signedArchive, {"-aSif", "s.kab", "new.txt"}, 54, "No Timestamp Authority set"},
        {signedArchive,
         {"-aSf", "s.kab", "new.txt", "-key", Pki("ext.p12"), "-pwd", "4321"},
         54,
         "SMF-RC: SMF_ESSFLIB"},
        {signedArchive, {"-Sf", "s.kab"}, 54, "No Timestamp Authority set"},
        {Archive(Files(), "").Serialize(), {"-Sf", "s.kab"}, 54, "No Timestamp Authority set"},
        {late.Serialize(), {"-Sf", "s.kab"}, 54, "Entry >late< of archive s.kab follows its signature"},
        {late.Serialize(), {"-aSf", "s.kab", "new.txt"}, 54, "Entry >late< of archive s.kab follows its signature"},
        {signedArchive, {"-Sf", "s.kab", "-H", "SHA1"}, 54, "file digest >SHA1< is too weak for a signature"},
        {signedArchive, {"-aSf", "s.kab", "new.txt", "-H", "MD5"}, 54, "file digest >MD5< is too weak"},
        {"not an archive at all", {"-Sf", "s.kab"}, 54, "QORKAB: invalid archive s.kab"},
        {"not an archive at all", {"-aSf", "s.kab", "new.txt"}, 54, "QORKAB: invalid archive s.kab"},
        {Archive(changed, *manifest).Serialize(),
         {"-aSVf", "s.kab", "new.txt"},
         54,
         "Archive s.kab is already signed, but the content was modified.\n        This is not supported!"},
    };
    for (const auto &k : cases) {
        dir.Write("s.kab", k.archive);
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"-crl", ok});
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, k.status) << args[0] << " " << k.message << "\n" << run.out;
        EXPECT_TRUE(Has(run, k.message)) << args[0] << "\n" << run.out;
        EXPECT_TRUE(dir.Read("s.kab") == k.archive) << args[0] << " " << k.message;
    }
    // A new archive that cannot be signed is not left behind.
    EXPECT_EQ(Run({"-cSf", "n.kab", "new.txt"}).status, 54);
    EXPECT_FALSE(dir.Exists("n.kab"));
    // Nor is one with a weak digest begun.
    const RunResult weak = Run({"-cSf", "n.kab", "new.txt", "-H", "CRC32", "-tsaurl", "http://127.0.0.1:1/"});
    EXPECT_EQ(weak.status, 54) << weak.out;
    EXPECT_TRUE(Has(weak, "QORKAB: the file digest >CRC32< is too weak for a signature")) << weak.out;
    EXPECT_FALSE(dir.Exists("n.kab"));
}

// An append to a signed archive that fails (no authority to stamp the new
// signature) and whose repair fails as well says which step failed, and
// only where the archive is not as it was: the old signature entry not
// written back over the new entries, while a cut back that has nothing to
// cut is not tried and claims nothing.
TEST_F(Signed, AFailedAppendWhoseRepairFailsSaysWhatHappened) {
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    dir.Write("new.txt", "appended\n");
    const std::string signedArchive = Archive(Files(), *manifest).Serialize();
    const struct {
        const char *why;
        const char *failing;
        int status;
        std::string after; // the messages after the signing's
        bool intact;
    } rows[] = {
        {"the old signature is not written back", "pwrite64", 4,
         "QORKAB: could not write back the old signature of s.kab (error 4). Input/output error\n", false},
        {"the cut back has nothing to cut", "ftruncate", 54, "", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        dir.Write("s.kab", signedArchive);
        const RunResult run = testsupport::RunShell(
            dir.path(), std::string(testsupport::kStrace) + "-o /dev/null -P " + testsupport::RealPath(dir / "s.kab") +
                            " -e inject=" + row.failing + ":error=EIO " + testsupport::QorkabPath() +
                            " -aSf s.kab new.txt -L " + providertest::LibraryPath() + " -crl " + ok + " 2>&1");
        EXPECT_EQ(run.status, row.status) << run.out;
        const std::string signing = "Detail: No Timestamp Authority set\n";
        const std::size_t at = run.out.find(signing);
        EXPECT_EQ(at == std::string::npos ? run.out : run.out.substr(at), signing + row.after);
        EXPECT_EQ(dir.Read("s.kab") == signedArchive, row.intact);
    }
}

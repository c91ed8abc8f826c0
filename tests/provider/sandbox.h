// Tests of the crypto library: the sandbox copy made by the CTest fixture
// (tests/pki/make-sandbox), loaded the way the program loads it, the openssl
// command line as the independent peer, and small helpers around both.
#pragma once
#include "provider/abi.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace providertest {

// The sandbox: lib/ holds the library and its key directory, pki/ the test PKI.
// The one the fixture had made when the process first asked, held for the
// process: a run of the fixture beside it makes a new one.
std::string SandboxDir();
std::string Pki(const std::string &name); // path of a PKI file
std::string LibraryPath();

// The library, loaded once per process with dlopen(RTLD_LAZY | RTLD_LOCAL).
void *Library();
void *Symbol(const char *name);
#define QORCR(name) (reinterpret_cast<name##_fn>(::providertest::Symbol(#name)))

struct ShellResult {
    int status;
    std::string out; // standard output and error
};
// Runs a command with /bin/sh -c in `dir`.
ShellResult Sh(const std::string &dir, const std::string &command);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);

// Library outputs as strings; the outputs are released.
std::string Take(unsigned char *&bytes, uint32_t &length);

// SsfSign with one signer entry (profile, PIN).  `entryResult` gets the
// entry's own result.
SSF_RC Sign(const std::string &content, const std::string &profile, const std::string &pin, std::string *signature,
            SSF_RC *entryResult = nullptr, const std::string &hash = "SHA256");

// SsfVerify; `entries` gets {id, text, DER certificate, result} per entry.
struct Entry {
    std::string id, text, certificate;
    SSF_RC result;
};
SSF_RC Verify(const std::string &format, const std::string &signature, const std::string &content,
              const std::string &profile, const std::string &pin, std::vector<Entry> *entries);

// The shell command that has the production root of the test PKI issue a
// certificate for the request `csr` with the extensions section `extensions`
// into `out` (more `openssl ca` options may follow).  The root's database
// is shared by every test process, so certificates are issued one at a
// time.
std::string IssueByProductionRoot(const std::string &csr, const std::string &extensions, const std::string &out);

// Answers the query in dir/q.tsq into dir/r.tsr with `openssl ts -reply` and
// the TSA configuration `tsa`.  The TSA's serial file is shared by every test
// process, so replies are made one at a time.
ShellResult TsaReply(const std::string &dir, const std::string &tsa);

// Time-stamps a signature through the library and `openssl ts -reply` with
// the TSA configuration `tsa` ("tsa" or "other-tsa").  `result` gets
// SsfAddTimeStampResp's answer.
SSF_RC TimeStamp(const std::string &signature, const std::string &tsa, std::string *stamped,
                 const std::string &profile = "LTScatwhf");

// The signature value of the single SignerInfo of a DER CMS signature, as the
// openssl command line sees it (asn1parse offsets).
std::string SignatureValue(const testsupport::ScratchDir &dir, const std::string &signatureFile);

} // namespace providertest

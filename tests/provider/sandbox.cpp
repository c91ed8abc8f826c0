/*
 * Gives the provider tests a dlopen'ed library to call and a shell to run openssl in. Paths start
 * from one folder fixed on first use; library calls go through Symbol, which loads the library on
 * demand. The wrappers turn strings into pointer and length pairs, copy the results back into
 * strings and then have the library release its buffers and lists. Library refusals come back as
 * return codes, while a failed load, lookup, file access or time stamp reply throws.
 */
#include "provider/sandbox.h"
#include "support/published.h"
#include "support/treepath.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace providertest {

std::string SandboxDir() {
    static const std::string held = testsupport::HeldPublishedFolder(testsupport::TreePath(PROVIDER_SANDBOX));
    return held;
}
std::string Pki(const std::string &name) { return SandboxDir() + "/pki/" + name; }
std::string LibraryPath() { return SandboxDir() + "/lib/viziruriduri.so"; }

// The static initialiser runs once even with several threads calling. If it throws, the handle
// stays unset and the next call tries the load again. The handle is never closed, so looked-up
// functions stay valid.
void *Library() {
    static void *handle = [] {
        void *h = dlopen(LibraryPath().c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!h)
            throw std::runtime_error(std::string("cannot load the sandbox library: ") + dlerror());
        return h;
    }();
    return handle;
}

void *Symbol(const char *name) {
    void *f = dlsym(Library(), name);
    if (!f)
        throw std::runtime_error(std::string("missing ") + name);
    return f;
}

ShellResult Sh(const std::string &dir, const std::string &command) {
    // The braces make the redirection cover a whole pipeline or && chain, and a failed cd skips
    // the command and yields a nonzero status. The command must not end in a semicolon, since one
    // is added, and dir must hold no single quote.
    std::string full = "cd '" + dir + "' && { " + command + "; } 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p)
        return {-1, ""};
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    // Reading to the end before pclose keeps a command with much output from blocking on a full
    // pipe.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    int status = pclose(p);
    // An exit with code 3 gives 3; a command shell ended by a signal gives -1, as a failed popen
    // does.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string Take(unsigned char *&bytes, uint32_t &length) {
    std::string s(
        reinterpret_cast<const char *>(bytes ? bytes : reinterpret_cast<unsigned char *>(const_cast<char *>(""))),
        bytes ? length : 0);
    // The copy above must come first, because this call releases the bytes. A null pointer has
    // given an empty string, whatever the length says.
    QORCR(SsfDELSsfOctetstring)(&bytes, &length);
    return s;
}

static std::string Text(const char *p, uint32_t n) { return p ? std::string(p, n) : std::string(); }

SSF_RC Sign(const std::string &content, const std::string &profile, const std::string &pin, std::string *signature,
            SSF_RC *entryResult, const std::string &hash) {
    SigRcpSsfInfo *entry = nullptr;
    SigRcpSsfInfoList *list = nullptr;
    QORCR(SsfNEWSigRcpSsfInfo)
    ("<implicit>", 10, nullptr, 0, profile.data(), static_cast<uint32_t>(profile.size()),
     pin.empty() ? nullptr : pin.data(), static_cast<uint32_t>(pin.size()), 28, &entry);
    // From here on the entry is released through the list, not by itself.
    QORCR(SsfINSSigRcpSsfInfo)(entry, &list);
    unsigned char *out = nullptr;
    uint32_t outLength = 0;
    SSF_RC rc = QORCR(SsfSign)("PKCS7", 5, hash.data(), static_cast<uint32_t>(hash.size()), 1, 1,
                               reinterpret_cast<const unsigned char *>(content.data()),
                               static_cast<uint32_t>(content.size()), list, &out, &outLength);
    // The result is read through the list, so this must happen before the list is deleted.
    if (entryResult)
        *entryResult = list->info->result;
    QORCR(SsfDELSigRcpSsfInfoList)(&list);
    *signature = Take(out, outLength);
    return rc;
}

SSF_RC Verify(const std::string &format, const std::string &signature, const std::string &content,
              const std::string &profile, const std::string &pin, std::vector<Entry> *entries) {
    SigRcpSsfInfoList *list = nullptr;
    unsigned char *out = nullptr;
    uint32_t outLength = 0;
    SSF_RC rc = QORCR(SsfVerify)(
        format.data(), static_cast<uint32_t>(format.size()), 1,
        reinterpret_cast<const unsigned char *>(signature.data()), static_cast<uint32_t>(signature.size()),
        reinterpret_cast<const unsigned char *>(content.data()), static_cast<uint32_t>(content.size()), profile.data(),
        static_cast<uint32_t>(profile.size()), pin.empty() ? nullptr : pin.data(), static_cast<uint32_t>(pin.size()),
        &list, &out, &outLength);
    entries->clear();
    // Everything is copied out before the list is released below. The certificate comes from the
    // field named pin.
    for (SigRcpSsfInfoList *n = list; n; n = n->next)
        entries->push_back({Text(n->info->id, n->info->idLength), Text(n->info->text, n->info->textLength),
                            Text(n->info->pin, n->info->pinLength), n->info->result});
    QORCR(SsfDELSigRcpSsfInfoList)(&list);
    // The output is taken only to release it; its content is dropped.
    Take(out, outLength);
    return rc;
}

// flock holds the lock file until openssl ends. Relative paths resolve in the directory given to
// Sh, and the string ends in a plain option so that callers can append more, such as -enddate.
std::string IssueByProductionRoot(const std::string &csr, const std::string &extensions, const std::string &out) {
    return "flock " + Pki("prod-root.lock") + " openssl ca -batch -config " + Pki("prod-root.cnf") + " -extensions " +
           extensions + " -in " + csr + " -out " + out + " -notext";
}

ShellResult TsaReply(const std::string &dir, const std::string &tsa) {
    return Sh(dir, "flock " + Pki(tsa + ".lock") + " openssl ts -reply -config " + Pki(tsa + ".cnf") +
                       " -queryfile q.tsq -out r.tsr");
}

SSF_RC TimeStamp(const std::string &signature, const std::string &tsa, std::string *stamped,
                 const std::string &profile) {
    testsupport::ScratchDir dir;
    unsigned char *query = nullptr;
    uint32_t queryLength = 0;
    SSF_RC rc =
        QORCR(SsfGetTimeStampReq)("PKCS7", 5, "SHA256", 6, 1, reinterpret_cast<const unsigned char *>(signature.data()),
                                  static_cast<uint32_t>(signature.size()), &query, &queryLength);
    // On this return stamped keeps its former value.
    if (rc != 0)
        return rc;
    std::string q = Take(query, queryLength);
    dir.Write("q.tsq", q);
    ShellResult r = TsaReply(dir.path(), tsa);
    if (r.status != 0)
        throw std::runtime_error("openssl ts -reply: " + r.out);
    std::string reply = dir.Read("r.tsr");
    SigRcpSsfInfo *entry = nullptr;
    unsigned char *out = nullptr;
    uint32_t outLength = 0;
    // The same query bytes that were answered go in again, so that the library can match the reply
    // to them.
    rc = QORCR(SsfAddTimeStampResp)("PKCS7", 5, 1, 0, reinterpret_cast<const unsigned char *>(signature.data()),
                                    static_cast<uint32_t>(signature.size()),
                                    reinterpret_cast<const unsigned char *>(q.data()), static_cast<uint32_t>(q.size()),
                                    reinterpret_cast<const unsigned char *>(reply.data()),
                                    static_cast<uint32_t>(reply.size()), profile.data(),
                                    static_cast<uint32_t>(profile.size()), nullptr, 0, &entry, &out, &outLength);
    QORCR(SsfDELSigRcpSsfInfo)(&entry);
    *stamped = Take(out, outLength);
    return rc;
}

std::string SignatureValue(const testsupport::ScratchDir &dir, const std::string &signatureFile) {
    // The signature value is the last OCTET STRING directly inside the
    // SignerInfo (depth 5) of a signature without unsigned attributes.
    ShellResult parsed = Sh(dir.path(), "openssl asn1parse -inform DER -in " + signatureFile);
    std::istringstream lines(parsed.out);
    std::string line, offset;
    // Each match overwrites the last, so the final one wins. A line starting "  563:d=5" gives "
    // 563"; the shell drops the leading blanks.
    while (std::getline(lines, line))
        if (line.find("d=5") != std::string::npos && line.find("OCTET STRING") != std::string::npos)
            offset = line.substr(0, line.find(':'));
    // With -strparse, openssl goes into the string at that offset, so sigval.bin gets its content
    // without tag and length.
    ShellResult value = Sh(dir.path(), "openssl asn1parse -inform DER -in " + signatureFile + " -strparse " + offset +
                                           " -noout -out sigval.bin");
    if (offset.empty() || value.status != 0)
        throw std::runtime_error("no signature value: " + parsed.out + value.out);
    return dir.Read("sigval.bin");
}

} // namespace providertest

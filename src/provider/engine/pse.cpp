// pse.cpp - key stores (PSEs): where a name leads, how a file is read, the
// PSE directory, and the PIN change.
//
// A PSE is a PKCS#12 file (PIN = password) or a PEM file of certificates and
// at most one private key, which may be encrypted with the PIN.  Its key's
// certificate is the identity; all its certificates form the trust list of a
// verification that names it.  The two built-in names never come from
// SECUDIR: they live in the installation's key directory, so no user setting
// can make a signature look like the maker's.
#include "provider/engine/internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <climits>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vke {

namespace {

constexpr std::string_view kProductionName = "LTScatwhf";
constexpr std::string_view kValidationName = "INQytulgoqvco";
constexpr size_t kMaxSecudir = 1023;
constexpr off_t kMaxPseBytes = 16 << 20;
// sec_chpin's answer when the file cannot be read or written again.
constexpr int32_t kPseIoError = 4;

struct Directories {
    std::mutex lock;
    std::string keys;
    std::string secudir; // set through the API; empty: the environment decides
};
Directories g_dirs;

std::string KeyDirectory() {
    std::lock_guard<std::mutex> hold(g_dirs.lock);
    return g_dirs.keys;
}

// The PSE directory: the API's value, else $SECUDIR, else none.
std::string Secudir() {
    {
        std::lock_guard<std::mutex> hold(g_dirs.lock);
        if (!g_dirs.secudir.empty())
            return g_dirs.secudir;
    }
    const char *env = getenv("SECUDIR");
    return env ? env : "";
}

bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class ReadResult { Ok, Missing, Unreadable };

// A key store, PIN or anchor file of at most kMaxPseBytes.  Some names are
// the library's own choice ("./QORSSL.pse" of an anonymous client): the file
// is opened without waiting, so that a FIFO or a device in its place is
// refused instead of holding the caller, and is read only when regular.
// The library is loaded into programs that do not share the program's
// base library, so it keeps this small reader of its own.
ReadResult ReadFile(const std::string &path, std::string *bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Unreadable;
    struct stat st;
    ReadResult result = ReadResult::Unreadable;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxPseBytes && flags >= 0 &&
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes->size()) {
            ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done == bytes->size())
            result = ReadResult::Ok;
    }
    close(fd);
    return result;
}

int PinCallback(char *buffer, int size, int, void *pin) {
    const auto *text = static_cast<const std::string *>(pin);
    if (text->empty() || text->size() > static_cast<size_t>(size))
        return 0;
    memcpy(buffer, text->data(), text->size());
    return static_cast<int>(text->size());
}

// Reads a PKCS#12 file; a store without password opens whatever PIN is given.
SSF_RC ParsePkcs12(const std::string &bytes, const std::string &pin, Pse *pse) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::unique_ptr<PKCS12, Deleter<PKCS12_free>> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
    if (!p12)
        return SSF_API_INVALID_PROFILE;
    const char *pass = pin.c_str();
    if (!PKCS12_verify_mac(p12.get(), pass, -1)) {
        if (PKCS12_verify_mac(p12.get(), "", 0) || PKCS12_verify_mac(p12.get(), nullptr, 0))
            pass = "";
        else
            return SSF_API_INVALID_PASSWORD;
    }
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    if (!PKCS12_parse(p12.get(), pass, &key, &cert, &ca))
        return SSF_API_INVALID_PROFILE;
    pse->key.reset(key);
    pse->identity.reset(cert);
    pse->certificates.reset(ca ? ca : sk_X509_new_null());
    if (!pse->certificates || (cert && !PushCert(pse->certificates.get(), cert)))
        return SSF_API_NOMEMORY;
    return SSF_API_OK;
}

// Reads a PEM file: every certificate, and the first private key.
SSF_RC ParsePem(const std::string &bytes, const std::string &pin, Pse *pse) {
    pse->certificates = NewCertStack();
    if (!pse->certificates)
        return SSF_API_NOMEMORY;
    BioPtr certs(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    while (certs) {
        X509Ptr cert(PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        if (!PushCert(pse->certificates.get(), cert.get()))
            return SSF_API_NOMEMORY;
    }
    ERR_clear_error();
    // A key block ("... PRIVATE KEY-----") that does not open means a wrong PIN.
    size_t begin = bytes.find("-----BEGIN ");
    bool hasKey = false;
    for (; begin != std::string::npos && !hasKey; begin = bytes.find("-----BEGIN ", begin + 1)) {
        size_t end = bytes.find("-----", begin + 11);
        hasKey = end != std::string::npos && bytes.compare(end - 11, 11, "PRIVATE KEY") == 0;
    }
    if (hasKey) {
        BioPtr keys(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (!keys)
            return SSF_API_NOMEMORY;
        std::string pass = pin;
        pse->key.reset(PEM_read_bio_PrivateKey(keys.get(), nullptr, PinCallback, &pass));
        OPENSSL_cleanse(pass.data(), pass.size());
        if (!pse->key)
            return SSF_API_INVALID_PASSWORD;
    }
    if (!pse->key && sk_X509_num(pse->certificates.get()) == 0)
        return SSF_API_INVALID_PROFILE;
    for (int i = 0; pse->key && i < sk_X509_num(pse->certificates.get()); i++) {
        X509 *cert = sk_X509_value(pse->certificates.get(), i);
        if (X509_check_private_key(cert, pse->key.get()) == 1 && X509_up_ref(cert)) {
            pse->identity.reset(cert);
            break;
        }
    }
    ERR_clear_error();
    return SSF_API_OK;
}

SSF_RC ParsePse(const std::string &bytes, const std::string &pin, Pse *pse) {
    // DER starts with a SEQUENCE; anything else is read as PEM.
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x30)
        return ParsePkcs12(bytes, pin, pse);
    return ParsePem(bytes, pin, pse);
}

// Merges the certificates (and a key) of `from` into `into`.
SSF_RC MergePse(Pse *into, Pse &&from) {
    if (!into->certificates) {
        *into = std::move(from);
        return SSF_API_OK;
    }
    for (int i = 0; i < sk_X509_num(from.certificates.get()); i++)
        if (!PushCert(into->certificates.get(), sk_X509_value(from.certificates.get(), i)))
            return SSF_API_NOMEMORY;
    if (!into->key) {
        into->key = std::move(from.key);
        into->identity = std::move(from.identity);
    }
    return SSF_API_OK;
}

// The built-in stores: "<keys>/<name>.pse" and "<keys>/<name>.pem", merged;
// an empty store when neither exists (nothing is trusted then).
SSF_RC OpenBuiltIn(std::string_view name, const std::string &pin, Pse *pse) {
    std::string dir = KeyDirectory();
    for (const char *suffix : {".pse", ".pem"}) {
        std::string bytes;
        if (dir.empty())
            break;
        ReadResult read = ReadFile(dir + "/" + std::string(name) + suffix, &bytes);
        if (read == ReadResult::Missing)
            continue;
        if (read == ReadResult::Unreadable)
            return SSF_API_INVALID_PROFILE;
        Pse part;
        SSF_RC rc = ParsePse(bytes, pin, &part);
        if (rc == SSF_API_OK)
            rc = MergePse(pse, std::move(part));
        if (rc != SSF_API_OK)
            return rc;
    }
    if (!pse->certificates)
        pse->certificates = NewCertStack();
    return pse->certificates ? SSF_API_OK : SSF_API_NOMEMORY;
}

// In-memory PSEs: bytes registered under a generated name, read like files.
constexpr std::string_view kMemoryPrefix = "#_MemPSE_#";
struct MemoryPses {
    std::mutex lock;
    unsigned next = 1;
    std::map<std::string, std::string, std::less<>> stores;
};
MemoryPses g_memory;

void Wipe(std::string &bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// A registered store's bytes: Ok, Missing (no such name) or Unreadable (not
// loaded yet).
ReadResult ReadMemoryPse(std::string_view name, std::string *bytes) {
    std::lock_guard<std::mutex> hold(g_memory.lock);
    auto it = g_memory.stores.find(name);
    if (it == g_memory.stores.end())
        return ReadResult::Missing;
    if (it->second.empty())
        return ReadResult::Unreadable;
    *bytes = it->second;
    return ReadResult::Ok;
}

} // namespace

// Where a name other than the built-in ones leads: a name with '/' is a path;
// others are "<dir>/name", then "<dir>/name.pse", with the PSE directory or
// else the working directory.  The first that exists wins; the last tried is
// returned when none does.
static std::string PsePath(std::string_view name) {
    std::string n(name);
    if (n.find('/') != std::string::npos)
        return n;
    std::string dir = Secudir();
    std::string base = dir.empty() ? n : dir + "/" + n;
    if (access(base.c_str(), F_OK) == 0)
        return base;
    return base + ".pse";
}

SSF_RC OpenPse(std::string_view name, std::string_view pin, PsePtr *out) {
    if (HeldPse(name, pin, out))
        return SSF_API_OK;
    auto pse = std::make_unique<Pse>();
    std::string pinText(pin);
    SSF_RC rc;
    if (name == kProductionName || name == kValidationName) {
        rc = OpenBuiltIn(name, pinText, pse.get());
    } else if (name.empty() || name.find('\0') != std::string_view::npos) {
        rc = SSF_API_UNKNOWN_PROFILE;
    } else {
        std::string bytes;
        bool inMemory = name.substr(0, kMemoryPrefix.size()) == kMemoryPrefix;
        switch (inMemory ? ReadMemoryPse(name, &bytes) : ReadFile(PsePath(name), &bytes)) {
        case ReadResult::Missing:
            rc = SSF_API_UNKNOWN_PROFILE;
            break;
        case ReadResult::Unreadable:
            rc = SSF_API_INVALID_PROFILE;
            break;
        default:
            rc = ParsePse(bytes, pinText, pse.get());
        }
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    OPENSSL_cleanse(pinText.data(), pinText.size());
    if (rc == SSF_API_OK)
        *out = std::move(pse);
    return rc;
}

std::string PseOpenFailure(std::string_view name, SSF_RC rc) {
    const std::string pse = "cannot open the PSE " + std::string(name);
    switch (rc) {
    case SSF_API_UNKNOWN_PROFILE:
        return pse + ": it does not exist (SSF_API_UNKNOWN_PROFILE)";
    case SSF_API_INVALID_PROFILE:
        return pse + ": it cannot be read or is no PSE (SSF_API_INVALID_PROFILE)";
    case SSF_API_INVALID_PASSWORD:
        return pse + ": the PIN is wrong or missing (SSF_API_INVALID_PASSWORD)";
    default:
        return pse;
    }
}

namespace {

// The PIN of `path` in the PIN file "$SECUDIR/pse-pins" (lines "absolute
// path<TAB>PIN"), which counts only when it is the user's own and neither
// group nor others may read or write it.  Empty when there is none.
std::string PinFromFile(const std::string &path) {
    std::string dir = Secudir();
    if (dir.empty())
        return {};
    std::string pinFile = dir + "/pse-pins";
    struct stat st;
    if (stat(pinFile.c_str(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return {};
    std::string bytes;
    if (ReadFile(pinFile, &bytes) != ReadResult::Ok)
        return {};
    std::string pin;
    for (size_t at = 0; at < bytes.size() && pin.empty();) {
        size_t end = bytes.find('\n', at);
        std::string_view line(bytes.data() + at, (end == std::string::npos ? bytes.size() : end) - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t tab = line.find('\t');
        if (tab != std::string_view::npos && line.substr(0, tab) == path)
            pin = std::string(line.substr(tab + 1));
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    Wipe(bytes);
    return pin;
}

} // namespace

SSF_RC OpenPseForTls(std::string_view name, std::string_view pin, PsePtr *out) {
    SSF_RC rc = OpenPse(name, pin, out);
    if (rc != SSF_API_INVALID_PASSWORD || !pin.empty() || name.substr(0, kMemoryPrefix.size()) == kMemoryPrefix)
        return rc;
    char resolved[PATH_MAX];
    if (!realpath(PsePath(name).c_str(), resolved))
        return rc;
    std::string filePin = PinFromFile(resolved);
    if (filePin.empty())
        return rc;
    rc = OpenPse(name, filePin, out);
    Wipe(filePin);
    return rc;
}

void AddTsaAnchors(STACK_OF(X509) * stack) {
    std::string dir = KeyDirectory();
    std::string bytes;
    if (dir.empty() || ReadFile(dir + "/tsa.pem", &bytes) != ReadResult::Ok)
        return;
    Pse anchors;
    if (ParsePem(bytes, "", &anchors) != SSF_API_OK)
        return;
    for (int i = 0; i < sk_X509_num(anchors.certificates.get()); i++)
        PushCert(stack, sk_X509_value(anchors.certificates.get(), i));
}

StorePtr TrustStoreNow(STACK_OF(X509) * anchors) {
    StorePtr store(X509_STORE_new());
    if (!store)
        return nullptr;
    for (int i = 0; i < sk_X509_num(anchors); i++)
        if (!X509_STORE_add_cert(store.get(), sk_X509_value(anchors, i)))
            return nullptr;
    // Every certificate of the trust list is an anchor as it stands.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

StorePtr TrustStore(STACK_OF(X509) * anchors, time_t when) {
    StorePtr store = TrustStoreNow(anchors);
    if (store)
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), when);
    return store;
}

} // namespace vke

using namespace vke;

VKE_API void vke_set_key_directory(const char *directory) {
    std::lock_guard<std::mutex> hold(g_dirs.lock);
    g_dirs.keys = directory ? directory : "";
}

VKE_API int32_t vke_qorcr_set_secudir(const char *directory) {
    BeginCall();
    if (!directory || strlen(directory) > kMaxSecudir || !IsDirectory(directory))
        return Fail(QORCR_BAD_SECUDIR, "SECUDIR must name an existing directory");
    std::lock_guard<std::mutex> hold(g_dirs.lock);
    g_dirs.secudir = directory;
    return 0;
}

VKE_API int32_t vke_qorcr_get_secudir(const char **origin, const char **directory) {
    if (origin)
        *origin = nullptr;
    if (directory)
        *directory = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_dirs.lock);
        if (!g_dirs.secudir.empty()) {
            // Stays valid until the next qorcr_set_secudir.
            if (origin)
                *origin = "API";
            if (directory)
                *directory = g_dirs.secudir.c_str();
            return 0;
        }
    }
    const char *env = getenv("SECUDIR");
    if (!env)
        return 1;
    if (origin)
        *origin = "environment";
    if (directory)
        *directory = env;
    return 0;
}

VKE_API int vke_aux_putenv(char *assignment) { return assignment ? putenv(assignment) : -1; }

// --- the PIN change: open, change, close -----------------------------------

namespace {

struct OpenedPse {
    std::string path;
    std::string pin;
    Pse pse;
};

// Writes `bytes` to a new file beside `path` with the old file's mode and
// renames it over the old one; the old file stays when anything fails.
bool ReplaceFile(const std::string &path, const std::string &bytes) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, st.st_mode & 07777) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

} // namespace

VKE_API void *vke_sec_open(const char *pseName, const char *pin, int32_t) {
    BeginCall();
    if (!pseName) {
        Fail(SSF_API_INVALID_FUNCARGS, "sec_open: no PSE");
        return nullptr;
    }
    auto opened = std::make_unique<OpenedPse>();
    opened->path = PsePath(pseName);
    opened->pin = pin ? pin : "";
    std::string bytes;
    ReadResult read = ReadFile(opened->path, &bytes);
    SSF_RC rc = read == ReadResult::Missing      ? SSF_API_UNKNOWN_PROFILE
                : read == ReadResult::Unreadable ? SSF_API_INVALID_PROFILE
                                                 : ParsePkcs12(bytes, opened->pin, &opened->pse);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (rc != SSF_API_OK) {
        OPENSSL_cleanse(opened->pin.data(), opened->pin.size());
        Fail(rc, "cannot open the PSE " + opened->path);
        return nullptr;
    }
    return opened.release();
}

VKE_API int32_t vke_sec_chpin(void *handle, const char *oldPin, const char *newPin) {
    BeginCall();
    auto *opened = static_cast<OpenedPse *>(handle);
    if (!opened)
        return Fail(SSF_API_INVALID_FUNCARGS, "sec_chpin: no PSE");
    // The old PIN must open the file again as it is now.
    std::string bytes;
    if (ReadFile(opened->path, &bytes) != ReadResult::Ok)
        return Fail(kPseIoError, "cannot read " + opened->path);
    Pse check;
    SSF_RC rc = ParsePkcs12(bytes, oldPin ? oldPin : "", &check);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (rc != SSF_API_OK)
        return Fail(rc, "the old PIN does not open " + opened->path);
    // The chain without the identity itself (the store adds it back).
    CertStack chain = NewCertStack();
    for (int i = 0; chain && i < sk_X509_num(check.certificates.get()); i++) {
        X509 *c = sk_X509_value(check.certificates.get(), i);
        if (!check.identity || X509_cmp(c, check.identity.get()) != 0)
            PushCert(chain.get(), c);
    }
    // OpenSSL 3's defaults: AES-256-CBC with PBKDF2, SHA-256 MAC.
    std::unique_ptr<PKCS12, Deleter<PKCS12_free>> p12(PKCS12_create(newPin ? newPin : "", nullptr, check.key.get(),
                                                                    check.identity.get(), chain.get(), 0, 0, 0, 0, 0));
    unsigned char *der = nullptr;
    int n = p12 ? i2d_PKCS12(p12.get(), &der) : -1;
    if (n <= 0)
        return Fail(SSF_API_ENCODE_FAILED, "cannot encode the PSE");
    std::string out(reinterpret_cast<char *>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    if (!ReplaceFile(opened->path, out))
        return Fail(kPseIoError, "cannot write " + opened->path);
    opened->pin = newPin ? newPin : "";
    return 0;
}

VKE_API int32_t vke_sec_close(void *handle) {
    auto *opened = static_cast<OpenedPse *>(handle);
    if (!opened)
        return -1;
    OPENSSL_cleanse(opened->pin.data(), opened->pin.size());
    delete opened;
    return 0;
}

// --- in-memory PSEs --------------------------------------------------------

VKE_API int32_t vke_qor_create_memory_PSE(char **name) {
    BeginCall();
    if (!name)
        return Fail(SSF_API_INVALID_FUNCARGS, "qor_create_memory_PSE: no output");
    std::lock_guard<std::mutex> hold(g_memory.lock);
    std::string made = std::string(kMemoryPrefix) + std::to_string(g_memory.next++);
    *name = static_cast<char *>(malloc(made.size() + 1));
    if (!*name)
        return Fail(SSF_API_NOMEMORY, "out of memory");
    memcpy(*name, made.c_str(), made.size() + 1);
    g_memory.stores[made];
    return 0;
}

VKE_API int32_t vke_qor_load_memory_PSE(const char *name, const unsigned char *bytes, uint32_t length) {
    BeginCall();
    if (!name || !bytes || length == 0)
        return Fail(SSF_API_INVALID_FUNCARGS, "qor_load_memory_PSE: no PSE bytes");
    std::lock_guard<std::mutex> hold(g_memory.lock);
    auto it = g_memory.stores.find(std::string_view(name));
    if (it == g_memory.stores.end())
        return Fail(SSF_API_UNKNOWN_PROFILE, "no in-memory PSE " + std::string(name));
    Wipe(it->second);
    it->second.assign(reinterpret_cast<const char *>(bytes), length);
    return 0;
}

VKE_API int32_t vke_qor_delete_memory_PSE(const char *name) {
    BeginCall();
    std::lock_guard<std::mutex> hold(g_memory.lock);
    auto it = name ? g_memory.stores.find(std::string_view(name)) : g_memory.stores.end();
    if (it == g_memory.stores.end())
        return Fail(SSF_API_UNKNOWN_PROFILE, "no in-memory PSE");
    Wipe(it->second);
    g_memory.stores.erase(it);
    return 0;
}

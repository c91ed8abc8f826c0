// identity.cpp - the library's version record, start and end counting, and
// its properties (FIPS state).
//
// Start and end are counted and end tears nothing down: two users in one
// process (the manifest library and the SSL layer) each start and end it, and
// one may end while the other still signs.  OpenSSL is never cleaned up
// explicitly (it cannot be started again afterwards; it cleans up at exit).
#include "provider/engine/internal.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int32_t kMajor = 8, kMinor = 5, kSubVersion = 9;
constexpr uint32_t kPatchLevel = 40;
constexpr const char *kFipsActive = "FIPS_140_2_CRYPTO_KERNEL_ACTIVE";
constexpr const char *kFipsVersion = "FIPS_140_2_CRYPTO_KERNEL_VERSION";

struct Identity {
    std::once_flag made;
    QorcrVersion record{};
    std::string versionText;
    std::mutex lock; // guards the fields below
    int starts = 0;
    bool fipsRequested = false;
    OSSL_PROVIDER *fips = nullptr;
};
Identity g_id;

const QorcrVersion *Record() {
    std::call_once(g_id.made, [] {
        g_id.versionText = "viziruriduri 8.5.9 pl40 over " + std::string(OpenSSL_version(OPENSSL_VERSION));
        QorcrVersion &r = g_id.record;
        r.major = kMajor;
        r.minor = kMinor;
        r.subVersion = kSubVersion;
        r.patchLevel = kPatchLevel;
        r.suffix = "";
        r.buildText = OpenSSL_version(OPENSSL_VERSION); // "OpenSSL 3.0.19 27 Jan 2026"
        r.size = sizeof(QorcrVersion);
        r.multiThreadSafe = 1;
        r.versionText = g_id.versionText.c_str();
        r.nonBlocking = 1;
    });
    return &g_id.record;
}

bool FipsActive() { return g_id.fips != nullptr; }

} // namespace

using namespace vke;

VKE_API int32_t vke_qorcr_get_version(const QorcrVersion **record) {
    if (!record)
        return -1;
    *record = Record();
    return 0;
}

VKE_API int32_t vke_qorcr_init(void) {
    BeginCall();
    std::lock_guard<std::mutex> hold(g_id.lock);
    if (g_id.starts++ == 0) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        Record();
    }
    if (g_id.fipsRequested && !FipsActive())
        return QORCR_FIPS_NOT_AVAILABLE;
    return 0;
}

VKE_API int32_t vke_qorcr_done(void) {
    std::lock_guard<std::mutex> hold(g_id.lock);
    if (g_id.starts > 0)
        g_id.starts--;
    return 0;
}

VKE_API int32_t vke_qorcr_set_property_int(const char *name, int32_t value) {
    // Set around a verification: the last error of the one before stays.
    if (name && strcmp(name, QORCR_PROPERTY_SIGNERS_CHECK) == 0) {
        SetSignersCheck(value == 1);
        return 0;
    }
    BeginCall();
    if (!name || strcmp(name, kFipsActive) != 0)
        return Fail(SSF_API_INVALID_FUNCARGS, "unknown property");
    std::lock_guard<std::mutex> hold(g_id.lock);
    g_id.fipsRequested = value == 1;
    if (!g_id.fipsRequested)
        return 0;
    if (!g_id.fips)
        g_id.fips = OSSL_PROVIDER_load(nullptr, "fips");
    if (!g_id.fips) {
        Fail(SSF_API_SECTK_FUNCTION_NOT_AVAIL, "no FIPS provider is installed");
        return QORCR_FIPS_NOT_AVAILABLE;
    }
    return 0;
}

VKE_API int32_t vke_qorcr_get_property_int(const char *name, int32_t *value) {
    if (name && value && strcmp(name, QORCR_PROPERTY_SIGNERS_CHECK) == 0) {
        *value = SignersCheck() ? 1 : 0;
        return 0;
    }
    if (!name || !value || strcmp(name, kFipsActive) != 0)
        return -1;
    std::lock_guard<std::mutex> hold(g_id.lock);
    *value = FipsActive() ? 1 : 0;
    return 0;
}

VKE_API int32_t vke_qorcr_get_property_string(const char *name, char *buffer, int32_t size) {
    if (!name || !buffer || size <= 0 || strcmp(name, kFipsVersion) != 0)
        return -1;
    std::lock_guard<std::mutex> hold(g_id.lock);
    const char *version = "";
    if (g_id.fips) {
        OSSL_PARAM request[] = {OSSL_PARAM_utf8_ptr("version", const_cast<char **>(&version), 0), OSSL_PARAM_END};
        if (!OSSL_PROVIDER_get_params(g_id.fips, request))
            version = "";
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", version);
    return 0;
}

// The two queries below leave the thread's last error alone: callers ask
// them between a failure and their question about it.
VKE_API SSF_RC vke_SsfVersion(unsigned char **text, uint32_t *textLength) {
    if (!text || !textLength)
        return SSF_API_INVALID_FUNCARGS;
    return CopyOut(Record()->versionText, text, textLength) ? SSF_API_OK : SSF_API_NOMEMORY;
}

VKE_API SSF_RC vke_SsfQueryProperties(const char *name, uint32_t nameLength, const unsigned char *, uint32_t,
                                      unsigned char **value, uint32_t *valueLength) {
    if (!name || !value || !valueLength)
        return SSF_API_INVALID_FUNCARGS;
    *value = nullptr;
    *valueLength = 0;
    if (std::string_view(name, nameLength) != "FIPS_140_2")
        return SSF_API_INVALID_FUNCARGS;
    bool fips;
    {
        std::lock_guard<std::mutex> hold(g_id.lock);
        fips = FipsActive();
    }
    return CopyOut(fips ? "1" : "0", value, valueLength) ? SSF_API_OK : SSF_API_NOMEMORY;
}

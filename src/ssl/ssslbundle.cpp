// Credential bundles: server names (lower case, compared exactly) mapped to
// server credentials, with a default for clients that send no name and an
// optional credential for any other name; counted users and retirement.
#include <cstdlib>
#include <cstring>

#include "ssl/ssslcred.h"

namespace {

constexpr size_t SRVNAME_MAX = 255;

void FreeBundle(CRED_BUNDLE *bundle) {
    for (int32_t i = 0; i < bundle->count; i++)
        std::free(bundle->entries[i].name);
    std::memset(bundle, 0, sizeof(CRED_BUNDLE) + sizeof(CRED_BUNDLE_ENTRY) * static_cast<size_t>(bundle->capacity));
    std::free(bundle);
}

int32_t FindEntry(const CRED_BUNDLE *bundle, const char *name, size_t len) {
    for (int32_t i = 0; i < bundle->count; i++)
        if (bundle->entries[i].len == len && std::memcmp(bundle->entries[i].name, name, len) == 0)
            return i;
    return -1;
}

// The name before an optional ":port": its length, or -95 / -94.
SSSL_RC NameLength(const char *text, size_t *len) {
    const char *colon = std::strchr(text, ':');
    if (colon != nullptr && std::strchr(colon + 1, ':') != nullptr)
        return SSSLERR_BAD_SRVNAME;
    *len = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
    return *len > SRVNAME_MAX ? SSSLERR_NAME_TOO_LONG : QOR_O_K;
}

// Under the mutex: the change of step 5.  *kept says the bundle took name.
SSSL_RC ChangeBundle(CRED_BUNDLE *bundle, CRED_HDL cred, char *name, size_t len, bool any, bool *kept) {
    if (len == 0) {
        bundle->default_cred = cred;
        return QOR_O_K;
    }
    if (any) {
        bundle->any_cred = cred;
        return QOR_O_K;
    }
    int32_t i = FindEntry(bundle, name, len);
    if (i >= 0 && cred != nullptr) {
        bundle->entries[i].cred = cred;
    } else if (i >= 0) {
        std::free(bundle->entries[i].name);
        std::memmove(&bundle->entries[i], &bundle->entries[i + 1],
                     sizeof(CRED_BUNDLE_ENTRY) * static_cast<size_t>(bundle->count - i - 1));
        bundle->count--;
        bundle->entries[bundle->count] = CRED_BUNDLE_ENTRY{};
    } else if (cred != nullptr) {
        if (bundle->count >= bundle->capacity)
            return SSSLERR_CRED_BUNDLE_LIMIT;
        bundle->entries[bundle->count++] = CRED_BUNDLE_ENTRY{cred, name, len};
        *kept = true;
    }
    return QOR_O_K;
}

} // namespace

SSSL_RC QorISSLCreateCredBundle(CRED_BUNDLE **out, CRED_HDL default_cred) {
    *out = nullptr;
    // The struct holds one entry: capacity + 1 in all.
    size_t size = sizeof(CRED_BUNDLE) + sizeof(CRED_BUNDLE_ENTRY) * QORSSL_BUNDLE_SIZE;
    auto *bundle = static_cast<CRED_BUNDLE *>(std::calloc(1, size));
    if (bundle == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    bundle->default_cred = default_cred;
    bundle->capacity = QORSSL_BUNDLE_SIZE;
    // The owner's slot is a user too: its release (with retirement) must
    // not free the bundle under a session that still uses it.
    bundle->users = 1;
    *out = bundle;
    return QOR_O_K;
}

SSSL_RC QorISSLUseCredBundle(CRED_BUNDLE *bundle, CRED_BUNDLE **slot) {
    // The new use is taken before the slot's old one ends: when both are
    // the same retired bundle, releasing first would free it under us.
    SSSL_RC rc = QOR_O_K;
    if (bundle != nullptr) {
        QorISSLLockCache();
        if (bundle->retired)
            rc = SSSLERR_BAD_CRED_BUNDLE;
        else
            bundle->users++;
        QorISSLUnlockCache();
    }
    QorISSLReleaseCredBundle(slot, 0);
    if (rc == QOR_O_K)
        *slot = bundle;
    return rc;
}

SSSL_RC QorISSLReleaseCredBundle(CRED_BUNDLE **slot, int retire) {
    if (slot == nullptr)
        return QOR_O_K;
    CRED_BUNDLE *bundle = *slot;
    *slot = nullptr;
    if (bundle == nullptr)
        return QOR_O_K;
    QorISSLLockCache();
    if (retire)
        bundle->retired = 1;
    if (bundle->users > 0)
        bundle->users--;
    bool free = bundle->users == 0 && bundle->retired;
    QorISSLUnlockCache();
    if (free)
        FreeBundle(bundle);
    return QOR_O_K;
}

SSSL_RC QorISSLAddCredHdlToCredBundle(CRED_HDL cred, const char *text, CRED_BUNDLE **slot, int32_t *match,
                                      int32_t *secs_left) {
    *match = -1;
    *secs_left = -1;
    if (text == nullptr || slot == nullptr)
        return SSSLERR_FUNC_ARGS;
    size_t len;
    SSSL_RC rc = NameLength(text, &len);
    if (rc != QOR_O_K)
        return rc;
    char *name = QorISSLDupStringB7(text, len);
    if (name == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    bool any = std::strcmp(text, QORSSL_ANY_SRVNAME) == 0;
    if (len > 0 && !any)
        rc = QorISSLCheckSrvNameB7(name, len, 0);
    xSSL_CTX *ctx = nullptr;
    if (rc == QOR_O_K && cred != nullptr && len > 0 && !any) {
        rc = QorISSLUseCTXbyCredHdl(cred, &ctx);
        if (rc == QOR_O_K)
            rc = ctx->ops->match_server_name(ctx->lib_ctx, ctx->role, ctx->name, text, match, secs_left);
    }
    if (rc == QOR_O_K && *slot == nullptr)
        rc = QorISSLCreateCredBundle(slot, cred);
    bool kept = false;
    if (rc == QOR_O_K) {
        QorISSLLockCache();
        rc = ChangeBundle(*slot, cred, name, len, any, &kept);
        QorISSLUnlockCache();
    }
    if (!kept)
        std::free(name);
    QorISSLReleaseCTX(&ctx, 0);
    return rc;
}

SSSL_RC QorISSLGetServerCredFromBundle(CRED_BUNDLE *bundle, const char *name, CRED_HDL *cred, int32_t *kind) {
    *cred = nullptr;
    *kind = 0;
    if (bundle == nullptr)
        return QOR_O_K;
    QorISSLLockCache();
    int32_t i = -1;
    if (name == nullptr || name[0] == '\0') {
        *cred = bundle->default_cred;
        *kind = 2;
    } else if (bundle->count > 0 && (i = FindEntry(bundle, name, std::strlen(name))) >= 0) {
        *cred = bundle->entries[i].cred;
        *kind = 1;
    } else {
        *cred = bundle->any_cred;
        *kind = 3;
    }
    QorISSLUnlockCache();
    return QOR_O_K;
}

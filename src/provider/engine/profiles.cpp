// profiles.cpp - PSEs held open between SsfOpenProfile and SsfCloseProfile.
//
// Opening a PSE is the dearest step of a signature: a PKCS#12 file derives
// its keys from the PIN many thousand times over.  A caller that signs more
// than once with one PSE (a check of its signer, the signature, the time
// stamp's check of the authority against the PSE's certificates) opens it
// once as a profile: until the profile is closed, every call that names the
// PSE with the same PIN takes the PSE as it was opened, without reading the
// file again.  A call with another PIN reads the file as always, so a wrong
// PIN is refused as ever.  Only a digest of the PIN is kept, and closing
// frees the key, whose memory OpenSSL clears.
#include "provider/engine/internal.h"

#include <openssl/crypto.h>

#include <array>
#include <list>
#include <mutex>

namespace vke {

namespace {

using PinDigest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

struct HeldProfile {
    std::string name;
    PinDigest pin{};
    PsePtr pse;
};

struct HeldProfiles {
    std::mutex lock;
    std::list<HeldProfile> held;
};
HeldProfiles g_held;

// The SHA-256 digest of a PIN; false when it cannot be made.
bool DigestPin(std::string_view pin, PinDigest *digest) {
    return EVP_Digest(pin.data(), pin.size(), digest->data(), nullptr, EVP_sha256(), nullptr) == 1;
}

// A PSE that shares the key and certificates of `from`; NULL when memory
// runs out.
PsePtr SharedPse(const Pse &from) {
    auto pse = std::make_unique<Pse>();
    if (from.key) {
        if (!EVP_PKEY_up_ref(from.key.get()))
            return nullptr;
        pse->key.reset(from.key.get());
    }
    if (from.identity) {
        if (!X509_up_ref(from.identity.get()))
            return nullptr;
        pse->identity.reset(from.identity.get());
    }
    pse->certificates.reset(X509_chain_up_ref(from.certificates.get()));
    return pse->certificates ? std::move(pse) : nullptr;
}

} // namespace

bool HeldPse(std::string_view name, std::string_view pin, PsePtr *out) {
    PinDigest digest{};
    std::lock_guard<std::mutex> hold(g_held.lock);
    if (g_held.held.empty() || !DigestPin(pin, &digest))
        return false;
    for (const HeldProfile &profile : g_held.held) {
        if (profile.name != name || CRYPTO_memcmp(profile.pin.data(), digest.data(), digest.size()) != 0)
            continue;
        PsePtr shared = SharedPse(*profile.pse);
        if (!shared)
            return false;
        *out = std::move(shared);
        return true;
    }
    return false;
}

} // namespace vke

using namespace vke;

VKE_API SSF_RC vke_SsfOpenProfile(const char *profile, uint32_t profileLength, const char *pin, uint32_t pinLength,
                                  uint32_t, void *, void **handle) {
    BeginCall();
    if (!handle)
        return Fail(SSF_API_INVALID_FUNCARGS, "no place for the profile's handle");
    *handle = nullptr;
    const std::string_view name = View(profile, profileLength);
    HeldProfile opened{std::string(name), {}, nullptr};
    SSF_RC rc = OpenPse(name, View(pin, pinLength), &opened.pse);
    if (rc != SSF_API_OK)
        return Fail(rc, PseOpenFailure(name, rc));
    if (!DigestPin(View(pin, pinLength), &opened.pin))
        return Fail(SSF_API_NOMEMORY, "out of memory");
    std::lock_guard<std::mutex> hold(g_held.lock);
    g_held.held.push_back(std::move(opened));
    *handle = &g_held.held.back();
    VKE_TRACE(2, "profile held open");
    return SSF_API_OK;
}

// A release: the thread's last error stays for the caller to read.
VKE_API SSF_RC vke_SsfCloseProfile(void **handle) {
    if (!handle)
        return SSF_API_INVALID_FUNCARGS;
    if (!*handle)
        return SSF_API_OK;
    std::lock_guard<std::mutex> hold(g_held.lock);
    for (auto it = g_held.held.begin(); it != g_held.held.end(); ++it) {
        if (&*it != *handle)
            continue;
        OPENSSL_cleanse(it->pin.data(), it->pin.size());
        g_held.held.erase(it);
        *handle = nullptr;
        return SSF_API_OK;
    }
    return SSF_API_INVALID_FUNCARGS;
}

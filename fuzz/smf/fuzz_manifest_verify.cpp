// Fuzzes the verification of signed manifests over the crypto library built
// with the program (its default name, found in lib/ of the build tree):
// parsing, the signature block, the signature, time stamp and revocation
// checks on arbitrary texts and revocation lists.  The text and the list
// each live in a heap block of exactly their size, so a read past their
// ends is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "smf/sntxxmft.h"

namespace {

SmfAdminType *Context() {
    static auto *context = static_cast<SmfAdminType *>(std::calloc(1, sizeof(SmfAdminType)));
    return context;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (ManifestInit(Context(), nullptr, nullptr, nullptr, nullptr) != SMF_OK)
        std::abort(); // nothing would be verified
    ManifestClose(Context());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte chooses the revocation list's share of the rest (0: none)
    // and whether the signer's names are kept.
    const size_t crlSize = (data[0] >> 1) * (size - 1) / 127;
    const size_t textSize = size - 1 - crlSize;
    std::unique_ptr<char[]> text(new char[textSize != 0 ? textSize : 1]);
    std::memcpy(text.get(), data + 1, textSize);
    std::unique_ptr<unsigned char[]> crl(new unsigned char[crlSize != 0 ? crlSize : 1]);
    std::memcpy(crl.get(), data + 1 + textSize, crlSize);
    SmfAdminType *ctx = Context();
    ManifestInit(ctx, nullptr, nullptr, nullptr, nullptr);
    ManifestVerifyEx(ctx, text.get(), static_cast<uint32_t>(textSize), nullptr, nullptr,
                     crlSize != 0 ? crl.get() : nullptr, static_cast<int32_t>(crlSize), 0, data[0] & 1);
    ManifestSignatureName(ctx);
    ManifestSignatureSubject(ctx);
    ManifestSignatureIssuer(ctx);
    ManifestClose(ctx);
    return 0;
}

// Feeds arbitrary bytes as a CRL file to the decoder, then checks a fixed
// certificate against whatever it decoded.
#include "provider/engine/engine.h"

#include <cstddef>
#include <cstdint>

namespace {

// A small self-signed certificate, so the check runs past the issuer match
// whenever a decoded CRL names the same issuer.
VkCertificate *Certificate() {
    static const unsigned char kDer[] = {
#include "fuzz_provider_cert.inc"
    };
    static VkCertificate *cert = [] {
        VkCertificate *c = nullptr;
        vke_SsfCertfromASN1(kDer, sizeof kDer, &c);
        return c;
    }();
    return cert;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SsfCrl **crls = nullptr;
    uint32_t count = 0;
    if (vke_SsfDecodeCrlArray(data, static_cast<uint32_t>(size), &crls, &count) == 0) {
        int32_t reason = -1;
        SigRcpSsfInfo *entry = nullptr;
        vke_SsfCheckCertWithCrlArray(Certificate(), crls, count, 0, 1, 0, "LTScatwhf", 9, nullptr, 0, nullptr, 0,
                                     &reason, &entry);
        vke_SsfDELSigRcpSsfInfo(&entry);
    }
    vke_SsfFreeCrlArray(&crls, &count);
    return 0;
}

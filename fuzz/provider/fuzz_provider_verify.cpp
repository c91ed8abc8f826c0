// Feeds arbitrary bytes as a signature to the verification, with a fixed
// content, under a profile without anchors (no key directory is set, so the
// built-in name gives an empty trust list).  The sanitizers and the leak
// checker catch every object not freed on some path.
#include "provider/engine/engine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const unsigned char kContent[] = "header line\nfile-a 0123abcd\n\n";
    for (const char *format : {"PKCS7", "PKCS7-TSTAMP"}) {
        SigRcpSsfInfoList *entries = nullptr;
        unsigned char *out = nullptr;
        uint32_t outLength = 0;
        vke_SsfVerify(format, static_cast<uint32_t>(strlen(format)), 1, data, static_cast<uint32_t>(size), kContent,
                      sizeof kContent - 1, "LTScatwhf", 9, nullptr, 0, &entries, &out, &outLength);
        vke_SsfDELSigRcpSsfInfoList(&entries);
        vke_SsfDELSsfOctetstring(&out, &outLength);
    }
    return 0;
}

// Feeds a signature, a query and a time-stamp reply to SsfAddTimeStampResp.
// Input layout: 2-byte big-endian signature length, the signature, 2-byte
// query length, the query, then the reply (the rest).  A query of length 0
// turns the query match off.
#include "provider/engine/engine.h"

#include <cstddef>
#include <cstdint>

namespace {

bool Take(const uint8_t *&data, size_t &size, const uint8_t **part, uint32_t *length) {
    if (size < 2)
        return false;
    size_t n = static_cast<size_t>(data[0]) << 8 | data[1];
    if (size - 2 < n)
        return false;
    *part = data + 2;
    *length = static_cast<uint32_t>(n);
    data += 2 + n;
    size -= 2 + n;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *signature, *query;
    uint32_t signatureLength, queryLength;
    if (!Take(data, size, &signature, &signatureLength) || !Take(data, size, &query, &queryLength))
        return 0;
    SigRcpSsfInfo *tsa = nullptr;
    unsigned char *out = nullptr;
    uint32_t outLength = 0;
    vke_SsfAddTimeStampResp("PKCS7", 5, queryLength != 0, 0, signature, signatureLength, query, queryLength, data,
                            static_cast<uint32_t>(size), "LTScatwhf", 9, nullptr, 0, &tsa, &out, &outLength);
    vke_SsfDELSigRcpSsfInfo(&tsa);
    vke_SsfDELSsfOctetstring(&out, &outLength);
    return 0;
}

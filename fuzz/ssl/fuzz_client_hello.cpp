// A server's look at arbitrary first records: the first byte is the record
// type, the rest the record with its header.  The name found must be a
// NUL-ended text of at most 255 characters without upper-case letters; the
// sanitizers catch any read past the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ssl/ssslname.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    int type = data[0] == 0 ? 22 : data[0];
    // The record in its own allocation, so that a read past it is seen.
    size_t n = size - 1;
    auto *record = static_cast<uint8_t *>(std::malloc(n != 0 ? n : 1));
    std::memcpy(record, data + 1, n);
    QORSSL_HELLO_INFO info{};
    int rc = zuvirar_parse_client_hello("fuzz", type, record, n, &info);
    if (rc != 0 && rc != 1)
        std::abort();
    size_t len = strnlen(info.sni, sizeof info.sni);
    if (len == sizeof info.sni || (info.has_sni == 0 && len != 0))
        std::abort();
    for (size_t i = 0; i < len; ++i)
        if (info.sni[i] >= 'A' && info.sni[i] <= 'Z')
            std::abort();
    std::free(record);
    return 0;
}

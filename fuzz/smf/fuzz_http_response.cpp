// Fuzzes the time-stamp client's HTTP response reader on responses fed from
// memory in chunks of arbitrary sizes.  The first byte chooses the reader's
// form (with all outputs, or as the answer to CONNECT without any) and seeds
// the chunk sizes; the rest is the response.  Traps on a body over 1000000
// bytes, outputs on failure, or an allocation not released.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "smf/smfhttp_internal.h"

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

class Pieces final : public SmfHttpSource {
  public:
    Pieces(const uint8_t *data, size_t size, uint32_t seed) : data(data), size(size), state(seed | 1) {}
    int32_t Read(SmfUtilMessageType *, unsigned char *buffer, int32_t maximum, int32_t *got) override {
        // xorshift: chunk sizes from 1 byte to the reader's maximum, mostly small.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const size_t wanted = 1 + (state % 8 == 0 ? state % static_cast<uint32_t>(maximum) : state % 16);
        const size_t n = wanted < size ? wanted : size;
        std::memcpy(buffer, data, n);
        data += n;
        size -= n;
        *got = static_cast<int32_t>(n);
        return 0;
    }

  private:
    const uint8_t *data;
    size_t size;
    uint32_t state;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    SmfUtilActivateMemoryCheck(1);
    Pieces source(data + 1, size - 1, data[0] >> 1);
    SmfUtilMessageType messages{};
    char *type = nullptr;
    uint64_t length = 0;
    unsigned char *body = nullptr;
    const bool outputs = (data[0] & 1) != 0;
    const int32_t rc = outputs ? SmfUtilHTTPResponseReadFrom(&messages, source, &type, &length, &body)
                               : SmfUtilHTTPResponseReadFrom(&messages, source, nullptr, nullptr, nullptr);
    Check(rc == 0 || messages.text != nullptr);
    Check(rc == 0 || (body == nullptr && type == nullptr));
    Check(length <= 1000000);
    if (body != nullptr)
        SmfUtilFree(body, __LINE__);
    if (type != nullptr)
        SmfUtilFree(type, __LINE__);
    if (messages.text != nullptr)
        SmfUtilFree(messages.text, __LINE__);
    Check(SmfUtilCheckMemoryState() == 0);
    SmfUtilActivateMemoryCheck(0);
    return 0;
}

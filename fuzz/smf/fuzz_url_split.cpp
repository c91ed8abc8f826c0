// Fuzzes the URL splitter of the time-stamp client on arbitrary texts (cut
// at the first NUL).  Traps when a split URL's clean form is not scheme,
// host, port and path put back together, when a failure hands anything out,
// or when an allocation is not released.
#include <cstddef>
#include <cstdint>
#include <string>

#include "smf/smfutil.h"

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string url(reinterpret_cast<const char *>(data), size);
    SmfUtilActivateMemoryCheck(1);
    SmfUtilMessageType messages{};
    SmfUtilURLComponents *parts = nullptr;
    char *clean = nullptr;
    const int rc = SmfUtilSplitURL(&messages, url.c_str(), &parts, &clean);
    Check(rc == 0 || rc == 1);
    if (rc == 0) {
        Check(parts != nullptr && clean != nullptr && parts->scheme != nullptr && parts->host != nullptr);
        Check((parts->user == nullptr) == (parts->password == nullptr));
        const std::string rebuilt = std::string(parts->scheme) + "://" + parts->host +
                                    (parts->port != nullptr ? std::string(":") + parts->port : "") +
                                    (parts->path != nullptr ? parts->path : "");
        Check(rebuilt == clean);
        SmfUtilReleaseURLComponents(parts);
        SmfUtilFree(clean, __LINE__);
    } else {
        Check(parts == nullptr && clean == nullptr && messages.text != nullptr);
    }
    if (messages.text != nullptr)
        SmfUtilFree(messages.text, __LINE__);
    Check(SmfUtilCheckMemoryState() == 0);
    SmfUtilActivateMemoryCheck(0);
    return 0;
}

// ACL text from arbitrary bytes, parsed into a listen handle's list, then a
// check and dumps into small buffers: no crash, no write outside a buffer
// or the work area of a line, at most 256 rules, and every dump ends in a
// NUL inside its buffer.
#include <cstring>
#include <string>

#include "ni/niacl.h"

namespace {

NITAB *ListenSlot() {
    NITAB *pHdl = nullptr;
    if (NiInit() != QOR_O_K || NiICreateHandle(&pHdl, NI_INITIAL_LIS, nullptr) != QOR_O_K)
        return nullptr;
    NiISetStat(pHdl, NI_LISTEN, "fuzz");
    // Rules of trace level 0 write their decision at every level.
    tf = CTrcInit("/dev/null", 1, 0);
    return pHdl;
}

void DumpInto(NITAB *pHdl, uint32_t len) {
    constexpr uint32_t kGuard = 16;
    char buf[64 + kGuard];
    std::memset(buf, '@', sizeof buf);
    NiIAclDump(pHdl, nullptr, buf, len);
    if (std::memchr(buf, '\0', len) == nullptr)
        __builtin_trap();
    for (uint32_t i = len; i < sizeof buf; ++i)
        if (buf[i] != '@')
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static NITAB *pHdl = ListenSlot();
    if (pHdl == nullptr || size > 65536)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    NiIAclCreate(pHdl, nullptr, nullptr, 1);
    NiIAclParseString(pHdl, text.data());
    if (pHdl->lis.mAcl->ruleCount() > NI_ACL_MAX_RULES)
        __builtin_trap();
    NI_NODEADDR peer = NI_ADDR_LOCAL_INIT;
    if (size >= 16)
        std::memcpy(peer.addr, data, 16);
    NI_RC rc = NiIAclCheckAddr(pHdl, &peer);
    if (rc != QOR_O_K && rc != NIEACLDENY)
        __builtin_trap();
    for (uint32_t len : {1u, 10u, 50u, 64u})
        DumpInto(pHdl, len);
    return 0;
}

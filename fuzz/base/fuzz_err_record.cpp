// Error-information records received from a peer: installing one in either
// network form, then reading, replacing, showing and copying it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/err/err.h"
#include "base/err/errpr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (ErrCpNetToInt(data, size) != ERR_OK) {
        // A caller's own record goes through the same checks.
        ErrCpTo(data, size);
    }
    const char *fields[14];
    ErrGet(&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7], &fields[8],
           &fields[9], &fields[10], &fields[11], &fields[12], &fields[13]);
    for (int i = -1; i <= ERR_FIELDS; ++i) {
        ErrGetFld(i);
        ErrGetFldL(i);
    }
    ErrPr();
    ErrReplace(ERR_FLD_COMPONENT, "component");
    ErrReplace(ERR_FLD_ERRNO, 2);
    ErrReplace(ERR_FLD_ERROR, "%s", "text");
    unsigned char out[ERR_MAX_LEN];
    size_t length = 0;
    ErrCpIntToNet(out, &length, sizeof out);
    ErrCpFrom(out, sizeof out);
    ErrClear();
    return 0;
}

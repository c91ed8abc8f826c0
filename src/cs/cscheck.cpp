// The early-decompress check: every compression call's output is
// decompressed at once on a handle of the check's own.
#include "cs/cscheck.h"

#include <cstdlib>

#include "cs/cshandle.h"
#include "cs/cslib.h"
#include "cs/cstrace.h"

int decomprh;

namespace {

constexpr int SCRATCH_SIZE = 100000;

bool HandleInRange(int handle) { return handle >= CS_FIRST_HANDLE && handle < CS_FIRST_HANDLE + CS_HANDLE_SLOTS; }

// Decompresses the bytes on decomprh, draining the decoder's output into
// the scratch area until it wants more input or the stream ends.
int DecompressAll(const unsigned char *data, int n, int option, unsigned char *scratch) {
    int rc;
    do {
        int read = 0;
        int written = 0;
        rc = CsRDecompress(decomprh, data, n, scratch, SCRATCH_SIZE, option, &read, &written);
        data += read;
        n -= read;
        option &= ~CS_OPT_NEW_STREAM;
        if (read == 0 && written == 0 && rc != CS_RC_CONTINUE) {
            break;
        }
    } while (rc == CS_RC_OUTPUT_FULL || rc == CS_RC_CONTINUE);
    return rc;
}

} // namespace

int CsEarlyDecompress(const unsigned char *data, int n, int option) {
    auto *scratch = static_cast<unsigned char *>(std::malloc(SCRATCH_SIZE));
    if (scratch == nullptr) {
        CsTrcLine("\nERROR: CsRCompress: early decompress: Could not allocate internal buffer");
        return CS_RC_NO_MEMORY;
    }
    bool start = (option & CS_OPT_NEW_STREAM) != 0;
    if (start) {
        if (HandleInRange(decomprh)) {
            CsRCloseHandle(decomprh);
        }
        if (CsRGetHandle(&decomprh) < 0) {
            CsTrcStep("\nERROR: CsRCompress: early decompress: Invalid handle\n");
            std::free(scratch);
            return CS_RC_INVALID_HANDLE;
        }
    } else if (CsTestValidHandle(decomprh) == 0) {
        std::free(scratch); // the stream started before the check was switched on
        return 0;
    }
    int saved = g_cs_debug;
    g_cs_debug = 0;
    int rc = DecompressAll(data, n, option, scratch);
    g_cs_debug = saved;
    std::free(scratch);
    if (rc == CS_RC_END_OF_STREAM) {
        CsRCloseHandle(decomprh);
        decomprh = 0;
    }
    CsTrcStep("    early decompress: rc = %d\n", rc);
    return rc < 0 ? rc : 0;
}

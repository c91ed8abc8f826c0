// Initialisation of the code-page conversion.
#include "rscp/rscp.h"

namespace {
bool s_initialised = false;
}

rscpReturnCode_t rscpi_init(int /*errorMask*/) {
    // The process code page needs no tables to be loaded.
    s_initialised = true;
    return 0;
}

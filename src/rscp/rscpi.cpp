// rscpi.cpp - the state of the process's code-page conversion.
//
// The process code page converts to and from UTF-8 arithmetically, so
// initialisation only has to mark the conversion ready; the state record is
// the one the converters consult before their first use.
#include <cstdint>

#include "rscp/rscp.h"

namespace {

// States of the conversion-table cache.
constexpr uint32_t kStateFresh = 0;
constexpr uint32_t kStateInitialized = 2;

uint32_t h_ccc_state = kStateFresh;

rscpReturnCode_t rscpi__init()
{
    h_ccc_state = kStateInitialized;
    return 0;
}

}  // namespace

rscpReturnCode_t rscpi_init(uint32_t /*errorMask*/)
{
    if (h_ccc_state == kStateInitialized)
        return 0;
    return rscpi__init();
}

rscpReturnCode_t rscpi_init_just_in_case(const char* /*caller*/)
{
    if (h_ccc_state == kStateInitialized)
        return 0;
    return rscpi__init();
}

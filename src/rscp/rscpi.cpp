// rscpi.cpp - the state of the process's code-page conversion.
//
// The process code page converts to and from UTF-8 arithmetically, so
// initialisation clears the error record, takes the trace levels from the
// profile and environment, makes the text runtime's converters report
// through the library's error sink and marks the conversion ready; the
// state record is the one the converters consult before their first use.
#include <cstdint>

#include "rscp/rscp.h"
#include "rscp/rscperr.h"
#include "rscp/rscpi_internal.h"
#include "rscp/rscpstrf.h"
#include "text/convhook.h"

namespace {

// States of the conversion-table cache.
constexpr uint32_t kStateFresh = 0;
constexpr uint32_t kStateInitialized = 2;

uint32_t h_ccc_state = kStateFresh;
bool h_explicit_init = false;
QOR_UC h_impromptu_name[RSCP_IMPROMPTU_NAME] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

rscpReturnCode_t rscpi__init() {
    rscpce_clear_error();
    rscpIReadTraceLevels();
    rscpSetHook_rscpe__error(rscpe__error);
    h_ccc_state = kStateInitialized;
    return 0;
}

} // namespace

rscpReturnCode_t rscpi_init(uint32_t /*errorMask*/) {
    if (h_ccc_state == kStateInitialized)
        return 0;
    h_explicit_init = true;
    return rscpi__init();
}

rscpReturnCode_t rscpi_init_just_in_case(const char *caller) {
    if (h_ccc_state == kStateInitialized)
        return 0;
    strfcpy(h_impromptu_name, caller, RSCP_IMPROMPTU_NAME);
    return rscpi__init();
}

const QOR_UC *rscpIImpromptuInitializer() { return h_explicit_init ? nullptr : h_impromptu_name; }

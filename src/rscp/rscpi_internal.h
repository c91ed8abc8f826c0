// rscpi_internal.h - what the error sink needs to know of initialisation.
#ifndef RSCP_RSCPI_INTERNAL_H
#define RSCP_RSCPI_INTERNAL_H

#include "text/qortypes.h"

constexpr int RSCP_IMPROMPTU_NAME = 30;

// NULL when the library was initialised by an explicit rscpi_init; else the
// 30-character field naming the function that set off the lazy
// initialisation (blanks while nothing did).
const QOR_UC *rscpIImpromptuInitializer();

#endif

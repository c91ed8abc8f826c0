// Code-page conversion: what the archive tool calls.
#pragma once

typedef unsigned int rscpReturnCode_t;

// Initialises the code-page conversion of the process; 0 on success, and 0
// at once once initialised.
rscpReturnCode_t rscpi_init(int errorMask);

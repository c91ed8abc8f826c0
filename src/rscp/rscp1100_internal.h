// rscp1100_internal.h - the conversion loops between the process code page
// "1100" and UTF-8.  Both advance the cursors over what they converted and
// return 0 when the input is used up, or RSCPETOOLONG with both cursors
// before the character that did not fit.
#ifndef RSCP_RSCP1100_INTERNAL_H
#define RSCP_RSCP1100_INTERNAL_H

#include "rscp/rscp.h"

rscpReturnCode_t rscpIConv1100ToUtf8(char **out, const char *outEnd, const QOR_UC **in, const QOR_UC *inEnd);
rscpReturnCode_t rscpIConvUtf8To1100(QOR_UC **out, const QOR_UC *outEnd, const char **in, const char *inEnd);

#endif

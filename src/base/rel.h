// rel.h - the release library's interface lives in base/rel/qorrel.h; this
// name stays for the callers that include it.
#ifndef BASE_REL_H
#define BASE_REL_H

#include "base/rel/qorrel.h"

#endif

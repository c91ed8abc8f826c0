// ssfsup.h - names of the return codes of the crypto library's SSF interface.
//
// Contract: SsfErrorName never fails and never returns NULL.  A code of the
// table gives its constant name; any other code gives "Unknown SSF-RC 0x%08x"
// formatted into one process-wide 64-byte buffer that the next such call
// overwrites (no lock: callers copy the text before they ask again).
#ifndef SMF_SSFSUP_H
#define SMF_SSFSUP_H

#include <cstdint>

using SSF_RC = int32_t;

constexpr SSF_RC SSF_API_OK = 0;

const char *SsfErrorName(SSF_RC code);

#endif

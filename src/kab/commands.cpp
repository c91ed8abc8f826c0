// Commands not yet built: each raises the same clear failure.
#include "kab/commands.h"

#include "kab/except.h"

void CSignatureVerify::Execute() { ThrowNotAvailable(); }

// Commands not yet built: each raises the same clear failure.
#include "kab/commands.h"

#include "kab/except.h"

void CMerge::Execute() { ThrowNotAvailable(); }
void CScan::Execute() { ThrowNotAvailable(); }
void CSignatureVerify::Execute() { ThrowNotAvailable(); }

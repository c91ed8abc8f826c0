// Commands not yet built: each raises the same clear failure.
#include "kab/commands.h"

#include "kab/except.h"

namespace {

[[noreturn]] void NotAvailable() { throw CExcept("QORKAB: command not available in this build", 21, false); }

} // namespace

void CMerge::Execute() { NotAvailable(); }
void CScan::Execute() { NotAvailable(); }
void CSignatureVerify::Execute() { NotAvailable(); }

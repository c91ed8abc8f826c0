// The merge command (-m): appends the entries of one archive to another.
//
// The -f list names exactly two archives, the source first and then the
// target, each by a name or a pattern of its own: a pattern that matched
// more than one archive is refused (code 100), as a list of another
// length.  The source's bytes behind its 8-byte header are copied to the
// end of the target in chunks of 65,536 bytes, unparsed; nothing is
// printed.  The target is locked against other writers from before its
// checks until the copy is done.  Both must be complete archives of version
// "2.01" ("QORKAB: invalid archive <name>", code 100) and neither may hold
// a signed manifest (code 53).  A failure after the copy began (a short
// read or write, a full disk, a signal before the target is closed) cuts the
// target back to its former length, and a cut-back that fails is reported
// as well (CCutBackExcept, code 4); every failure leaves as a CExcept, a
// signal as CInterrupt.  A signal after the target is closed changes
// nothing.
#pragma once
#include "kab/command.h"

class CMerge : public CCommand {
  public:
    void Execute() override;
};

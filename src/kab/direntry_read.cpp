// Reading entries back into the file system: extraction and test.
//
// Not built yet: every operation raises "command not available in this
// build" (code 21), so a command that needs it never fails silently.
#include "kab/direntry.h"
#include "kab/entries.h"
#include "kab/except.h"

namespace {

[[noreturn]] void NotAvailable() { throw CExcept("QORKAB: command not available in this build", 21, false); }

} // namespace

void CDirEntry::AddToDir(CArchive *archive) { AddToDirEx(archive, false); }

void CDirEntry::AddToDirEx(CArchive *, bool) { NotAvailable(); }

void CDirEntry::DecompressMe(CArchive *, uint32_t &, uint32_t &, bool) { NotAvailable(); }

void CDirEntry::CreateEntry() { NotAvailable(); }

void CDirectory::CreateEntry() { NotAvailable(); }

void CLink::AddToDir(CArchive *) { NotAvailable(); }

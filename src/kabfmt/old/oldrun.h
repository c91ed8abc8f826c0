// The run of the old-format reader over one archive of the program's own
// -f list, told whose name the archive bears.
#pragma once

#include "kabfmt/archive.h"

// As iaxxkabl_KAB_Callback2 without a callback: the command line parsed
// with the old tool's rules, `archive` in the place of its -f value.  A name
// the user did not type (the default, one a wildcard matched) is refused
// as every reader refuses it where the reader's opens find no regular file
// there (OpenArchiveAgain).
int RunOldArchive(int argc, char **argv, const char *archive, CArchiveNaming naming, int *code, char **text);

// The scan command (-l): which of the files to be archived are missing.
//
// Opens "files.log" (created or emptied; COpenExcept when it cannot be),
// writes its two header lines and then, in list order, every name of the
// file list that the operating system does not know, following symbolic
// links: a dangling link is missing, a directory is present.  Names are
// taken as they stand, without wildcards or walking directories.  When one
// is missing the command says so; the exit status is left alone.
#pragma once
#include "kab/command.h"

class CScan : public CCommand {
  public:
    void Execute() override;
};

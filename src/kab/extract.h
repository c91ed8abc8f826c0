// The extract (-x) and test (-d) commands.
//
// For each archive of the -f list: the processing line, then every selected
// entry runs through its own AddToDir, which tests it or creates it below
// the extraction root; extraction then gives files their modes and times and
// moves them from their temporary names to their final ones, and gives the
// directories their times and modes after the last entry of the archive.
// A summary line with the count over all archives so far ends each archive.
// Small regular files are decoded into memory and written by the writers of
// kabfmt/extractpipe.h (on worker threads when the run has them), which keep
// output, status and the files' order those of a run on one thread.
//
// An archive that cannot be opened, and a name a wildcard matched that opens
// no regular file, is reported and skipped (status 6), and so are a name a
// wildcard matched that is too short for an archive (12), an archive that
// -V finds unsigned (59) and a pattern whose directory could not be read
// (29); one that is not of format version 2 goes to CExtractOld; an entry
// whose path runs through a symbolic link below the root is refused (status
// 3) and the others go on.  Every other failure ends the command as a CExcept; it
// leaves no temporary file behind and gives every existing directory that
// was opened for the extraction its former mode back.
#pragma once
#include "kab/command.h"

class CExtract : public CCommand {
  public:
    void Execute() override;
};

// Extraction and test of archives of the older format.
//
// The old-format reader processes the whole command line in one run (every
// archive that its -f pattern matches), so extraction runs it at most once
// per process: later calls do nothing.  The list command runs it for each
// such archive of its list (CTypeOld).
#pragma once
#include <string>

#include "kab/command.h"

// Turns the old reader's result into the command's: a failure prints its
// text and stores its code as the exit status, except a code that the
// caller lets pass (0 for none).
void ReportOldReader(int ok, int code, char *text, int passedCode);

// The archive that met the fallback is not kept: the run finds it, and
// every other, on the command line itself.
class CExtractOld : public CCommand {
  public:
    explicit CExtractOld(const std::string & /*archive*/) {}
    void Execute() override;
};

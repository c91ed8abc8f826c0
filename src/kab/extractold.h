// Extraction and test of archives of the older format.
//
// The old-format reader parses the whole command line again with the old
// tool's rules; each run here gives it one archive of the -f list, so every
// old archive of the list is read once and no archive of format version 2
// is read by it (CTypeOld does the same for the list command).
#pragma once
#include <string>
#include <utility>

#include "kab/command.h"

// Runs the old-format reader over the command line for one archive.  A
// failure prints the reader's text and stores its code as the exit status,
// except the code passedCode (0 for none).
void RunOldReader(const std::string &archive, int passedCode);

class CExtractOld : public CCommand {
  public:
    explicit CExtractOld(std::string archive) : m_sArchive(std::move(archive)) {}
    // With -v an extraction announces the archive first, as the old tool did.
    void Execute() override;

  private:
    std::string m_sArchive;
};

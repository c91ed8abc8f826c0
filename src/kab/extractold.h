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

enum class CArchiveNaming;

// Runs the old-format reader over the command line for one archive, told
// whose name it bears (the refusals of a name the user did not type).  A
// failure prints the reader's text and stores its code as the exit status,
// except the code passedCode (0 for none).
void RunOldReader(const std::string &archive, CArchiveNaming naming, int passedCode);

class CExtractOld : public CCommand {
  public:
    CExtractOld(std::string archive, CArchiveNaming naming) : m_sArchive(std::move(archive)), m_eNaming(naming) {}
    // With -v an extraction announces the archive first, as the old tool did.
    void Execute() override;

  private:
    std::string m_sArchive;
    CArchiveNaming m_eNaming;
};

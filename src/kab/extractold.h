// Extraction and test of archives of the older format.
//
// The old-format reader processes the whole command line in one run, so
// extraction runs it at most once per process: later calls do nothing; the
// list command runs it for every such archive (CTypeOld).  Until that reader
// is built, a run reports the archive as not of this format (exit status
// 12, the old reader's "format error in header").
#pragma once
#include <string>
#include <utility>

#include "kab/command.h"

// The old-format reader's run for the list, test and extract commands.
void ReadOldFormat(const std::string &archive);

class CExtractOld : public CCommand {
  public:
    explicit CExtractOld(std::string archive) : m_sArchive(std::move(archive)) {}
    void Execute() override;

  private:
    std::string m_sArchive;
};

// Extraction and test of archives of the older format.
//
// The old-format reader processes the whole command line in one run, so it
// runs at most once per process: later calls do nothing.  Until that reader
// is built, the run reports the archive as not of this format (exit status
// 12, the old reader's "format error in header").
#pragma once
#include <string>
#include <utility>

#include "kab/command.h"

class CExtractOld : public CCommand {
public:
    explicit CExtractOld(std::string archive) : m_sArchive(std::move(archive)) {}
    void Execute() override;

private:
    std::string m_sArchive;
};

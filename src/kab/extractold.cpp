// Extraction and test of archives of the older format: the once-per-process
// run.
#include "kab/extractold.h"

#include "kab/logman.h"
#include "kab/processor.h"
#include "kab/status.h"

namespace {

// Exit status of the old-format reader for an archive it cannot read.

} // namespace

void ReadOldFormat(const std::string &archive) {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    processor.GetLogMan()->PrintString("QORKAB: invalid archive " + archive);
    processor.SetErrorCode(kStatusOldFormatHeader);
}

void CExtractOld::Execute() {
    static bool bDone = false;
    if (bDone)
        return;
    bDone = true;
    ReadOldFormat(m_sArchive);
}

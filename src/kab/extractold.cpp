// Extraction and test of archives of the older format: the once-per-process
// run.
#include "kab/extractold.h"

#include "kab/logman.h"
#include "kab/processor.h"

namespace {

// Exit status of the old-format reader for an archive it cannot read.
constexpr int kOldFormatHeaderError = 12;

} // namespace

void CExtractOld::Execute() {
    static bool bDone = false;
    if (bDone)
        return;
    bDone = true;
    CProcessor &processor = *CProcessor::GetTheProcessor();
    processor.GetLogMan()->PrintString("QORKAB: invalid archive " + m_sArchive);
    processor.SetErrorCode(kOldFormatHeaderError);
}

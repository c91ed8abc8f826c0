// Extraction and test of archives of the older format: one run of the
// old-format reader per archive.
#include "kab/extractold.h"

#include <cstdlib>

#include "kab/cmdline.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/old/oldlog.h"
#include "kabfmt/old/oldoptions.h"
#include "kabfmt/old/oldrun.h"

void RunOldReader(const std::string &archive, CArchiveNaming naming, int passedCode) {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    const CCmdLine &cmd = *processor.GetCmdLine();
    int code = 0;
    char *text = nullptr;
    InstallOldReaderLog(processor.GetLogMan());
    InstallOldReaderListText(cmd.m_pAFile ? &cmd.m_sAFileText : nullptr);
    const int ok = RunOldArchive(cmd.m_argc, cmd.m_argv, archive.c_str(), naming, &code, &text);
    InstallOldReaderListText(nullptr);
    InstallOldReaderLog(nullptr);
    // A failure after a signal (an open that a lease on the archive held
    // until the run ended) is no fault of the archive: the run ends as
    // interrupted.
    if (!ok && code != passedCode && code != 0 && InterruptSignal() == 0) {
        if (text)
            processor.GetLogMan()->PrintString(text);
        // A failure is a failure also when its text could not be made.
        processor.SetErrorCode(code);
    }
    std::free(text);
    // A reader stopped by a signal ends the run here, as the newer reader's
    // look at the signals does.
    CheckInterrupt();
}

void CExtractOld::Execute() {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    // The old tool announced an archive only where it expanded the archive
    // pattern, which it did for extraction alone.
    const CCmdLine &cmd = *processor.GetCmdLine();
    if (cmd.m_bVerbose && cmd.m_iCommand == kCmdExtract)
        processor.GetLogMan()->PrintListing("processing archive " + PrintableName(m_sArchive) + "...");
    RunOldReader(m_sArchive, m_eNaming, 0);
}

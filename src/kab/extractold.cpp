// Extraction and test of archives of the older format: the once-per-process
// run of the old-format reader over the whole command line.
#include "kab/extractold.h"

#include <cstdlib>

#include "kab/cmdline.h"
#include "kab/logman.h"
#include "kab/oldkab.h"
#include "kab/processor.h"

void ReportOldReader(int ok, int code, char *text, int passedCode) {
    if (!ok && code != passedCode && code != 0) {
        CProcessor &processor = *CProcessor::GetTheProcessor();
        if (text)
            processor.GetLogMan()->PrintString(text);
        // A failure is a failure also when its text could not be made.
        processor.SetErrorCode(code);
    }
    std::free(text);
}

void CExtractOld::Execute() {
    static bool bDone = false;
    if (bDone)
        return;
    bDone = true;
    const CCmdLine &cmd = *CProcessor::GetTheProcessor()->GetCmdLine();
    int code = 0;
    char *text = nullptr;
    const int ok = iaxxkabl_KAB_Callback(cmd.m_argc, cmd.m_argv, nullptr, nullptr, &code, &text);
    ReportOldReader(ok, code, text, 0);
}

// The scan command: missing files into "files.log".
#include "kab/scan.h"

#include <string>

#include "base/ux/uxfile.h"
#include "kab/cmdline.h"
#include "kab/logman.h"
#include "kab/ownoutputs.h"
#include "kab/processor.h"
#include "kabfmt/cutils.h"
#include "kabfmt/except.h"

void CScan::Execute() {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    CLogMan &log = *processor.GetLogMan();
    // The index returned here is what each WriteToLog below writes to, so a negative one ends the
    // command before the first header line.
    const int index = log.OpenLogFile(kScanLog.name);
    if (index < 0)
        throw COpenRefusedExcept(kScanLog.name, QorRegularFileErrorText(errno));
    log.WriteToLog(index, "# QORKAB: list of missing files");
    log.WriteToLog(index, "# ==========================");
    bool missing = false;
    // Names are written as they are met, so a missing name listed twice appears twice.
    for (const std::string &name : processor.GetCmdLine()->m_lFiles) {
        if (CUtils::ExistsFile(name))
            continue;
        log.WriteToLog(index, name);
        missing = true;
    }
    // The flag gives one message after the loop, however many names are missing; an empty file
    // list leaves just the two header lines.
    if (missing)
        log.PrintString(std::string("QORKAB: some files are missing. See ") + kScanLog.name);
}

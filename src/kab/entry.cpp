// The program's entry.
#include "kab/entry.h"

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "base/rel/qorrel.h"
#include "base/ux/uxstdfds.h"
#include "kab/cmdline.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kab/usage.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/status.h"
#include "rscp/rscp.h"

namespace {

// The program kind under which the release report names this program.
constexpr int kProgramKind = 16;

// The usage text (no argument) and the release report (no argument, or
// one, whatever it is): the program's output, which goes as a listing does,
// dropped where standard output failed; the run's close reports that.
void PrintUsageAndRelease(CProcessor &proc, int argc, char **argv) {
    CLogMan &log = *proc.GetLogMan();
    std::string report;
    const RelOutput collect = [&report](const char *text) { report += text; };
    if (argc <= 1) {
        log.PrintListing(CUsage().GetInfoText());
        RelPrintNewNoExit(argc, argv, kProgramKind, collect);
    } else {
        RelPrint2NoExit(1, kProgramKind, collect);
    }
    // The log manager ends the text with a line break of its own.
    if (report.ends_with('\n'))
        report.pop_back();
    if (!report.empty())
        log.PrintListing(report);
}

} // namespace

void StartCodePages() {
    // A magic static: the first caller starts the library, any other thread
    // waits until it has.
    static const rscpReturnCode_t started = rscpi_init(-1);
    (void)started;
}

const std::string kOutOfMemoryText = "QORKAB: can not allocate new memory";

void RunAndReport(CProcessor &proc, const std::string &outOfMemory, const std::function<void()> &body) {
    CLogMan &log = *proc.GetLogMan();
    try {
        body();
    } catch (const CExcept &e) {
        log.PrintInfo(e);
    } catch (const CInterrupt &interrupt) {
        // The run was cleaned up on the way here; the signal says it all.
        proc.SetErrorCode(interrupt.ExitStatus());
    } catch (const std::out_of_range &) {
        log.PrintString("string: out_of_range-exception");
        proc.SetErrorCode(kStatusOutOfRange);
    } catch (const std::length_error &) {
        log.PrintString("string: length_error");
        proc.SetErrorCode(kStatusLengthError);
    } catch (const std::bad_alloc &) {
        // Built before the run: reporting exhausted memory must not need any.
        log.PrintString(outOfMemory);
        proc.SetErrorCode(kStatusOutOfMemory);
    } catch (...) {
        log.PrintString("QORKAB: unexpected exception thrown");
        proc.SetErrorCode(kStatusUnexpected);
    }
}

void UndoAfterFailure(CProcessor &proc, const std::function<void()> &undo) {
    const std::exception_ptr failure = std::current_exception();
    try {
        undo();
    } catch (const CExcept &undoFailure) {
        RunAndReport(proc, kOutOfMemoryText, [&] { std::rethrow_exception(failure); });
        proc.SetErrorCode(undoFailure.GetCode());
        SettleRun();
        throw;
    }
}

int nlsui_main(int argc, char **argv) {
    // Before anything is opened: a file must not take the number of a
    // standard descriptor that the program was started without.
    QorHoldStandardDescriptors();
    StartCodePages();
    InstallInterruptHandlers();
    CProcessor *proc = CProcessor::GetTheProcessor();
    proc->SetLogMan(new CConsoleLogMan());

    RunAndReport(*proc, kOutOfMemoryText, [&] {
        if (argc <= 2) {
            PrintUsageAndRelease(*proc, argc, argv);
            return;
        }
        CCmdLine *cmdLine = proc->GetCmdLine();
        cmdLine->m_argc = argc;
        cmdLine->m_argv = argv;
        errno = 0;
        cmdLine->SetOptions(argc, argv);
        proc->Run();
    });
    RunAndReport(*proc, kOutOfMemoryText, [&] { proc->CloseOutputs(); });

    int status = proc->GetErrorCode();
    // A signal that came after the last place that looks for one still
    // ends the run as interrupted.
    if (InterruptSignal() != 0)
        status = CInterrupt(InterruptSignal()).ExitStatus();
    delete proc;
    return status;
}

// The embedding interface: an extraction run with a collecting log manager.
#include "kab/qorkabapi.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kab/apilogman.h"
#include "kab/cmdline.h"
#include "kab/entry.h"
#include "kab/processor.h"
#include "kabfmt/status.h"

namespace {

// The text of the last extraction, handed to the caller as it is.
char *logMsg = nullptr;

// The command line keeps pointers to its option values: these copies
// outlive the caller's strings until the next call.
std::string sArchives;
std::string sTargetDir;

char *Duplicate(const std::string &text) {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

void PrepareExtraction(CCmdLine &cmd, const char *archives, const char *targetDir) {
    sArchives = archives != nullptr ? archives : "";
    sTargetDir = targetDir != nullptr ? targetDir : "";
    cmd.m_pArchives = archives != nullptr ? sArchives.data() : nullptr;
    cmd.m_pRDir = targetDir != nullptr ? sTargetDir.data() : nullptr;
    cmd.m_iCommand = kCmdExtract;
    // The archive list of an earlier call must be parsed anew.
    cmd.ForgetArchiveList();
}

// Installs a collecting log manager in the processor for one call and puts
// the one installed before back, however the call ends.
class CCollectingScope {
  public:
    explicit CCollectingScope(CProcessor &processor) : m_oProcessor(processor) {
        auto collector = std::make_unique<CAPILogMan>();
        m_pCollector = collector.get();
        m_pPrevious.reset(processor.ReleaseLogMan());
        processor.SetLogMan(collector.release());
    }
    ~CCollectingScope() { m_oProcessor.SetLogMan(m_pPrevious.release()); }
    CCollectingScope(const CCollectingScope &) = delete;
    CCollectingScope &operator=(const CCollectingScope &) = delete;

    const std::string &GetOutput() const { return m_pCollector->GetOutput(); }

  private:
    CProcessor &m_oProcessor;
    CAPILogMan *m_pCollector;
    std::unique_ptr<CLogMan> m_pPrevious;
};

int Extract(const char *archives, const char *targetDir) {
    // Outside the program's entry nothing has started it.
    StartCodePages();
    CProcessor &processor = *CProcessor::GetTheProcessor();
    CCollectingScope scope(processor);
    processor.SetErrorCode(0);
    RunAndReport(processor, kOutOfMemoryText, [&] {
        PrepareExtraction(*processor.GetCmdLine(), archives, targetDir);
        processor.Run();
    });
    const int result = processor.GetErrorCode();
    logMsg = Duplicate(scope.GetOutput());
    return result;
}

} // namespace

int extractQORKABArchive(const char *archives, const char *targetDir) {
    // Nothing may leave a C function: only memory can run out outside the
    // run, whose own failures the run's handler reports.
    try {
        return Extract(archives, targetDir);
    } catch (...) {
        return kStatusOutOfMemory;
    }
}

char *getQORKABOutput(void) { return logMsg; }

// Lists and tests arbitrary bytes as an archive: header check, entry
// headers, names, block framing, decompression (ahead on workers, as the
// test command does with more than one CPU) and CRC.  Every failure must be
// a CExcept; nothing may crash, hang or grow without bound.  The bytes go to
// a temporary file because archives are read by name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kabfmt/archive.h"
#include "kabfmt/blockprefetch.h"
#include "kabfmt/compressman.h"
#include "kabfmt/direntry.h"
#include "kabfmt/prefetchinstall.h"
#include "kabfmt/except.h"
#include "kabfmt/run.h"
#include "kabfmt/workers.h"

namespace {

// A run whose messages are dropped (their texts are still built).
class CSilentRun : public IKabRun, public CLogSink {
  public:
    explicit CSilentRun(int command) { m_oOptions.m_iCommand = command; }
    const KabOptions &Options() const override { return m_oOptions; }
    CLogSink *Log() const override { return m_pLog; }
    void DivertLog(CLogSink *standIn) override { m_pLog = standIn != nullptr ? standIn : this; }
    int GetErrorCode() const override { return m_iStatus; }
    void SetErrorCode(int code) override { m_iStatus = code; }
    void CountEntry() override {}
    void FileNotAvail(const std::string &, const std::string &) override {}
    bool ExcludeThis(const std::string &) const override { return false; }
    void FindNewName(const std::string &, std::string &) const override {}
    const std::string &GetArchiveName() const override { return m_sName; }
    void HoldArchiveTail(int64_t, std::vector<unsigned char>) override {}
    void PrintString(const std::string &) override {}
    void PrintInfo(const CUserInfo &info) override { (void)info.GetInfoText(); }
    int OpenLogFile(const std::string &) override { return -1; }
    bool WriteToLog(int, const std::string &) override { return false; }
    bool DeleteLogFile(int) override { return false; }

  private:
    KabOptions m_oOptions;
    CLogSink *m_pLog = this;
    int m_iStatus = 0;
    std::string m_sName;
};

std::string ArchivePath() {
    char path[] = "/tmp/qor_fuzz_archive_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        std::abort();
    close(fd);
    return path;
}

void WriteArchive(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
}

// Lists (kCmdList) or tests (kCmdTest) every entry of the archive.
void ReadArchive(const std::string &path, int command, CWorkerTeam *team) {
    CSilentRun run(command);
    CArchive archive(run, path, CArchive::kOpenRead, CNameTransform{}, CArchiveNaming::Typed);
    if (!archive.IsValid())
        return;
    std::optional<CBlockPrefetch> prefetch;
    if (command == kCmdTest && team != nullptr)
        prefetch.emplace(*team, archive.GetStream(), std::memcmp(archive.getVersion(), kVersion201, kVersionSize) == 0);
    CPrefetchInstall install(prefetch ? &*prefetch : nullptr);
    for (CDirEntry *next = archive.First(); next; next = archive.Next()) {
        std::unique_ptr<CDirEntry, EntryDestroyer> entry(next);
        if (command == kCmdList)
            entry->TypeInfo();
        else
            entry->AddToDir(&archive);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = ArchivePath();
    static CWorkerTeam *const team = WorkerThreadCount() > 1 ? new CWorkerTeam(WorkerThreadCount()) : nullptr;
    WriteArchive(path, data, size);
    CCompressMan compressor;
    CCompressInstall install(&compressor);
    for (const int command : {kCmdList, kCmdTest}) {
        try {
            ReadArchive(path, command, team != nullptr && team->Size() > 0 ? team : nullptr);
        } catch (const CExcept &) {
            // The reader's answer to bad bytes.
        }
    }
    return 0;
}

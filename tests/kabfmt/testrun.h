// A small run for tests of the archive code: options set by the test,
// messages collected, the exit status and the counts kept here, and the
// files reported as not available listed.
#pragma once
#include <string>
#include <vector>

#include "kabfmt/run.h"

namespace testsupport {

class CTestRun : public IKabRun, public CLogSink {
  public:
    const KabOptions &Options() const override { return options; }
    CLogSink *Log() const override { return m_pLog; }
    void DivertLog(CLogSink *standIn) override { m_pLog = standIn != nullptr ? standIn : this; }
    int GetErrorCode() const override { return status; }
    void SetErrorCode(int code) override { status = code; }
    void CountEntry() override { ++entries; }
    void FileNotAvail(const std::string &name, const std::string &) override { unavailable.push_back(name); }
    bool ExcludeThis(const std::string &) const override { return false; }
    void FindNewName(const std::string &, std::string &) const override {}
    const std::string &GetArchiveName() const override { return archiveName; }
    void HoldArchiveTail(int64_t, std::vector<unsigned char>) override {}

    void PrintString(const std::string &text) override { lines.push_back(text); }
    void PrintInfo(const CUserInfo &info) override { lines.push_back(info.GetInfoText()); }
    int OpenLogFile(const std::string &) override { return -1; }
    bool WriteToLog(int, const std::string &) override { return false; }
    bool DeleteLogFile(int) override { return false; }

    KabOptions options;
    std::string archiveName;
    std::vector<std::string> lines;
    std::vector<std::string> unavailable;
    int status = 0;
    int entries = 0;

  private:
    CLogSink *m_pLog = this;
};

} // namespace testsupport

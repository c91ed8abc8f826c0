// A run's standard output that the run opens by name ("exec >NAME" before
// the program): a pseudo-terminal, a FIFO or a regular file, read while the
// run goes on, so that a test sees what the run has put out so far.
#pragma once
#include <string>

namespace testsupport {

class RunOutput {
  public:
    enum class Kind { Terminal, Pipe, File };
    // The FIFO or the file is made in `dir` under the name "run.out".
    RunOutput(Kind kind, const std::string &dir);
    ~RunOutput();
    RunOutput(const RunOutput &) = delete;
    RunOutput &operator=(const RunOutput &) = delete;

    // The shell start that puts a run's standard output there.
    std::string Launch() const;
    // Reads until the text holds `expected`, for a minute at most (a loaded
    // machine may be slow to pass the bytes on); what came so far, line
    // breaks as written.
    const std::string &ReadUntil(const std::string &expected);
    // Reads until the run's side is closed; of a file, what it holds once
    // the run has ended.
    const std::string &ReadAll();

  private:
    // False when nothing came within the time, the writer is gone, or a
    // file holds nothing more now.
    bool ReadSome(int milliseconds);

    Kind m_eKind;
    int m_iRead = -1;
    std::string m_sName;
    std::string m_sText;
};

const char *KindName(RunOutput::Kind kind);

} // namespace testsupport

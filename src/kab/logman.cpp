// Log managers: console output and named log files.
#include "kab/logman.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>

#include "base/ux/uxfile.h"
#include "kabfmt/cutils.h"
#include "kabfmt/interrupt.h"

namespace {

// A new log file's mode before the umask.
constexpr mode_t kLogFileMode = 0666;

// Writes the text up to its first NUL and a line break, and flushes; false
// where the stream did not take it all.
bool WriteLine(const std::string &text, std::FILE *stream) {
    return std::fputs(text.c_str(), stream) != EOF && std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
}

} // namespace

bool ReaderGoneEndsRun(int error) { return error == EPIPE && InterruptSignal() == SIGPIPE; }

int CLogMan::OpenLogFile(const std::string &name) {
    const int fd = QorOpenRegularForWriting(name.c_str(), false, kLogFileMode);
    // A lease on the file held the open until the run ended.
    if (fd < 0 && errno == EINTR)
        CheckInterrupt();
    // The caller's message quotes the reason the open failed.
    std::FILE *file = QorStreamOnDescriptor(fd, "wb");
    if (file == nullptr)
        return -1;
    m_vLogFiles.push_back({std::unique_ptr<std::FILE, CloseStream>(file), name, std::nullopt});
    return m_iNumLogFiles++;
}

bool CLogMan::WriteToLog(int index, const std::string &text) {
    if (index < 0 || static_cast<size_t>(index) >= m_vLogFiles.size())
        return false;
    LogFile &log = m_vLogFiles[index];
    std::FILE *out = log.stream.get();
    if (out == nullptr || log.failure)
        return true;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fputc('\n', out) != EOF &&
                         std::fflush(out) == 0;
    if (!written)
        log.failure = errno;
    return true;
}

bool CLogMan::DeleteLogFile(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_vLogFiles.size())
        return false;
    m_vLogFiles[index].stream.reset();
    return CUtils::DeleteFile(m_vLogFiles[index].name);
}

std::vector<CLogMan::CUnwrittenLog> CLogMan::CloseLogFiles() {
    std::vector<CUnwrittenLog> unwritten;
    for (LogFile &log : m_vLogFiles) {
        std::FILE *stream = log.stream.release();
        if (stream == nullptr)
            continue;
        // A file system that writes back at close reports a lost write here.
        if (std::fclose(stream) != 0 && !log.failure)
            log.failure = errno;
        if (log.failure)
            unwritten.push_back({log.name, *log.failure});
    }
    return unwritten;
}

void CConsoleLogMan::PrintString(const std::string &text) {
    if (!WriteToStdout(text) && !ReaderGoneEndsRun(m_iConsoleError))
        WriteLine(text, stderr);
}

void CConsoleLogMan::PrintInfo(const CUserInfo &info) { PrintString(info.GetInfoText()); }

void CConsoleLogMan::PrintListing(const std::string &text) { WriteToStdout(text); }

bool CConsoleLogMan::WriteToStdout(const std::string &text) {
    if (m_bStdoutFailed)
        return false;
    // Through C stdio, so that the -e redirection of stdout applies.
    if (WriteLine(text, stdout))
        return true;
    m_bStdoutFailed = true;
    if (m_iConsoleError == 0)
        m_iConsoleError = errno;
    return false;
}

int CConsoleLogMan::TakeConsoleError() { return std::exchange(m_iConsoleError, 0); }

void CConsoleLogMan::ConsoleIntoFile() {
    m_bStdoutFailed = false;
    m_iConsoleError = 0;
}

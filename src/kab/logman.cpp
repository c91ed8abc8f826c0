// Log managers: console output and named log files.
#include "kab/logman.h"

#include <cerrno>
#include <cstdio>

#include "base/ux/uxfile.h"
#include "kabfmt/cutils.h"
#include "kabfmt/interrupt.h"

namespace {

// A new log file's mode before the umask.
constexpr mode_t kLogFileMode = 0666;

} // namespace

int CLogMan::OpenLogFile(const std::string &name) {
    const int fd = QorOpenRegularForWriting(name.c_str(), false, kLogFileMode);
    // A lease on the file held the open until the run ended.
    if (fd < 0 && errno == EINTR)
        CheckInterrupt();
    // The caller's message quotes the reason the open failed.
    std::FILE *file = QorStreamOnDescriptor(fd, "wb");
    if (file == nullptr)
        return -1;
    m_vLogFiles.emplace_back(std::unique_ptr<std::FILE, CloseStream>(file), name);
    return m_iNumLogFiles++;
}

bool CLogMan::WriteToLog(int index, const std::string &text) {
    if (index < 0 || static_cast<size_t>(index) >= m_vLogFiles.size())
        return false;
    std::FILE *out = m_vLogFiles[index].first.get();
    if (out != nullptr) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }
    return true;
}

bool CLogMan::DeleteLogFile(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_vLogFiles.size())
        return false;
    m_vLogFiles[index].first.reset();
    return CUtils::DeleteFile(m_vLogFiles[index].second);
}

void CConsoleLogMan::PrintString(const std::string &text) {
    // Through C stdio, so that the -e redirection of stdout applies.
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CConsoleLogMan::PrintInfo(const CUserInfo &info) { PrintString(info.GetInfoText()); }

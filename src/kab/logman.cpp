// Log managers: console output and named log files.
#include "kab/logman.h"

#include <cstdio>

#include "kabfmt/cutils.h"

int CLogMan::OpenLogFile(const std::string &name) {
    auto stream = std::make_unique<std::ofstream>(name, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream->is_open())
        return -1;
    m_vLogFiles.emplace_back(std::move(stream), name);
    return m_iNumLogFiles++;
}

bool CLogMan::WriteToLog(int index, const std::string &text) {
    if (index < 0 || static_cast<size_t>(index) >= m_vLogFiles.size())
        return false;
    std::ofstream &out = *m_vLogFiles[index].first;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.put('\n');
    out.flush();
    return true;
}

bool CLogMan::DeleteLogFile(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_vLogFiles.size())
        return false;
    m_vLogFiles[index].first->close();
    return CUtils::DeleteFile(m_vLogFiles[index].second);
}

void CConsoleLogMan::PrintString(const std::string &text) {
    // Through C stdio, so that the -e redirection of stdout (freopen) applies.
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CConsoleLogMan::PrintInfo(const CUserInfo &info) { PrintString(info.GetInfoText()); }

/*
 * Gives a test one reading descriptor for a terminal, a FIFO or a regular file, and a shell line
 * that sends standard output there by name. Both public readers go through one step that appends
 * what arrived to a text kept as long as the object, so a later call returns earlier output too.
 */
#include "support/runoutput.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// How long a file that holds nothing new is left before it is read again.
constexpr auto kFilePause = std::chrono::milliseconds(10);

} // namespace

RunOutput::RunOutput(Kind kind, const std::string &dir) : m_eKind(kind) {
    if (kind == Kind::Terminal) {
        m_iRead = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_iRead, 0);
        EXPECT_EQ(grantpt(m_iRead), 0);
        EXPECT_EQ(unlockpt(m_iRead), 0);
        m_sName = ptsname(m_iRead);
        return;
    }
    m_sName = dir + "/run.out";
    if (kind == Kind::Pipe) {
        // Open for reading first, so that the run's open for writing does
        // not wait; no end of file is seen before a writer came and went.
        EXPECT_EQ(mkfifo(m_sName.c_str(), 0600), 0);
        m_iRead = open(m_sName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else {
        // O_EXCL makes a leftover run.out an error, so that old output is not read as this run's.
        m_iRead = open(m_sName.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    EXPECT_GE(m_iRead, 0) << m_sName;
}

RunOutput::~RunOutput() { close(m_iRead); }

std::string RunOutput::Launch() const { return "exec >'" + m_sName + "'"; }

const std::string &RunOutput::ReadUntil(const std::string &expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_sText.find(expected) == std::string::npos && std::chrono::steady_clock::now() < end)
        ReadSome(1000);
    return m_sText;
}

const std::string &RunOutput::ReadAll() {
    // A file ends this loop at the first read without new bytes, so call it only after the run has
    // ended.
    while (ReadSome(60000)) {
    }
    return m_sText;
}

bool RunOutput::ReadSome(int milliseconds) {
    // A regular file polls as readable even at its end; its wait is the pause below.
    if (m_eKind != Kind::File) {
        pollfd ready{m_iRead, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) <= 0)
            return false;
    }
    char buffer[4096];
    const ssize_t n = read(m_iRead, buffer, sizeof buffer);
    // A closed pipe gives 0 here, a terminal without its other side an error.
    if (n <= 0) {
        if (m_eKind == Kind::File)
            std::this_thread::sleep_for(kFilePause);
        return false;
    }
    // A terminal by default turns "\n" into "\r\n"; dropping '\r' lets one expected text serve all
    // three kinds.
    for (ssize_t i = 0; i < n; ++i)
        if (m_eKind != Kind::Terminal || buffer[i] != '\r')
            m_sText += buffer[i];
    return true;
}

const char *KindName(RunOutput::Kind kind) {
    switch (kind) {
    case RunOutput::Kind::Terminal:
        return "terminal";
    case RunOutput::Kind::Pipe:
        return "pipe";
    case RunOutput::Kind::File:
        return "file";
    }
    return "?";
}

} // namespace testsupport

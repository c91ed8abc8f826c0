// Reading the -A, -X and -T list files.
#include "kabfmt/listfiles.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sstream>

#include "base/ending/ending.h"
#include "base/ux/uxfile.h"
#include "kabfmt/cutils.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/status.h"

namespace {

// A list file is read in pieces of this size.
constexpr std::size_t kListPiece = 65536;

// The cast matters: std::isspace is undefined for negative values, which a byte from 0x80 up would
// give where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string::size_type FindFirstSpace(const std::string &text) {
    auto it = std::find_if(text.begin(), text.end(), IsSpace);
    return it == text.end() ? std::string::npos : static_cast<std::string::size_type>(it - text.begin());
}

std::string TrimLeadingSpace(const std::string &text) {
    auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
    return std::string(first, text.end());
}

// The whole list file, or COpenExcept, CReadExcept (with its name) or
// CInterrupt.
std::string ReadListFile(const std::string &fileName) {
    std::string text;
    // Only a complete read returns the text; after any other outcome, whatever was read so far is
    // dropped.
    switch (ReadListText(fileName, text)) {
    case ListRead::kRead:
        return text;
    case ListRead::kNotOpened:
        throw COpenExcept(fileName);
    case ListRead::kEnding:
        // If this call returns instead of throwing, the throw after the switch still keeps a
        // partial list from being used.
        CheckInterrupt();
        break;
    case ListRead::kNotRead:
        // errno still describes the failed poll or read, because ReadListText closes the
        // descriptor without disturbing it.
        throw CReadExcept(fileName, errno);
    }
    throw CReadExcept(fileName);
}

// A name cannot hold a NUL byte: every system call would see only the text
// before it, and a walk could then meet the same directory without end.
void RefuseNul(const std::string &line, const std::string &fileName) {
    if (line.find('\0') != std::string::npos)
        throw CExcept("QORKAB: wrong format in file " + fileName + " (a line holds a NUL byte)", kStatusListFormat,
                      false);
}

} // namespace

ListRead ReadListText(const std::string &fileName, std::string &text) {
    // O_NONBLOCK lets the open of a FIFO return before any writer exists; the waiting is left to
    // the loop below, which can notice a signal.
    const int fd = QorOpenPastLeases(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == EINTR ? ListRead::kEnding : ListRead::kNotOpened;
    char piece[kListPiece];
    ListRead result = ListRead::kRead;
    for (;;) {
        if (QorEndingSignal() != 0) {
            result = ListRead::kEnding;
            break;
        }
        // A FIFO that no writer has opened yet is not ready: poll waits for
        // the writer, where a read would take the missing writer for the end.
        pollfd ready{fd, POLLIN, 0};
        // The wait ends after one slice even if nothing arrives, so the loop comes back to the
        // signal check.
        const int polled = poll(&ready, 1, kQorEndingSliceMs);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        // A failed poll is treated as a failed read, so both reach the errno test below; EAGAIN
        // and EINTR there just mean another round.
        const ssize_t n = polled < 0 ? -1 : read(fd, piece, sizeof piece);
        if (n == 0)
            break;
        if (n > 0) {
            text.append(piece, static_cast<std::size_t>(n));
        } else if (errno != EAGAIN && errno != EINTR) {
            result = ListRead::kNotRead;
            break;
        }
    }
    QorCloseKeepingErrno(fd);
    return result;
}

istream_l_iterator &istream_l_iterator::operator++() {
    // Dropping the stream makes this iterator equal to the default-constructed end. A last line
    // without a line break is still delivered, since getline fails only when it extracts nothing.
    if (m_pIn && !std::getline(*m_pIn, m_sLine))
        m_pIn = nullptr;
    return *this;
}

bool IsValidLine(const std::string &line) { return !line.empty() && line[0] != '#'; }

std::string TrimSpace(const std::string &text) {
    auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
    auto last = std::find_if_not(text.rbegin(), text.rend(), IsSpace).base();
    // For text that is all white space, first is the end and last the beginning, so the test fails
    // and the result is empty instead of an invalid range.
    return first < last ? std::string(first, last) : std::string();
}

std::string CleanListName(const std::string &name) {
    std::string clean = TrimSpace(name);
    ToSlashes(clean);
    return clean;
}

std::string ReadNameFile(const std::string &fileName, std::list<std::string> &names) {
    std::string text = ReadListFile(fileName);
    std::istringstream in(text);
    ia_copy_if(istream_l_iterator(in), istream_l_iterator(), std::back_inserter(names), [&](const std::string &line) {
        // The NUL check runs before the filter, so even a "#" line with a NUL byte is refused.
        // Valid lines ahead of it are already in names by then.
        RefuseNul(line, fileName);
        return IsValidLine(line);
    });
    return text;
}

bool ParseRenameLine(const std::string &line, std::string &oldName, std::string &newName) {
    // Looking for "|" first allows names with spaces: "a b|c d" gives "a b" and "c d", while "a b"
    // without a bar splits at the space.
    std::string::size_type separator = line.find('|');
    if (separator == std::string::npos)
        separator = FindFirstSpace(line);
    // For "a|" the separator is 1 and the size 2, so 1 + 1 >= 2 rejects the line: nothing follows
    // the bar.
    if (separator == std::string::npos || separator + 1 >= line.size())
        return false;
    oldName = CleanListName(line.substr(0, separator));
    newName = CleanListName(line.substr(separator + 1));
    return true;
}

void ReadRenameFile(const std::string &fileName, std::map<std::string, std::string> &renames) {
    std::istringstream in(ReadListFile(fileName));
    for (istream_l_iterator it(in), end; it != end; ++it) {
        RefuseNul(*it, fileName);
        // Trimming first lets an indented "#" line count as a comment, unlike in name files, and
        // keeps the white-space split from landing at position 0.
        const std::string line = TrimLeadingSpace(*it);
        if (line.empty() || line[0] == '#')
            continue;
        std::string oldName, newName;
        if (!ParseRenameLine(line, oldName, newName))
            throw CExcept("QORKAB: wrong format in file " + fileName, kStatusListFormat, true);
        renames[oldName] = newName;
    }
}

// Reading the -A, -X and -T list files.
#include "kabfmt/listfiles.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "kabfmt/cutils.h"
#include "kabfmt/except.h"
#include "kabfmt/status.h"

namespace {

// The code of a malformed line of a list file.

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string::size_type FindFirstSpace(const std::string &text) {
    auto it = std::find_if(text.begin(), text.end(), IsSpace);
    return it == text.end() ? std::string::npos : static_cast<std::string::size_type>(it - text.begin());
}

std::string TrimLeadingSpace(const std::string &text) {
    auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
    return std::string(first, text.end());
}

// Opens a list file, or raises COpenExcept with its name.
void OpenListFile(std::ifstream &in, const std::string &fileName) {
    in.open(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open())
        throw COpenExcept(fileName);
}

// A name cannot hold a NUL byte: every system call would see only the text
// before it, and a walk could then meet the same directory without end.
void RefuseNul(const std::string &line, const std::string &fileName) {
    if (line.find('\0') != std::string::npos)
        throw CExcept("QORKAB: wrong format in file " + fileName + " (a line holds a NUL byte)", kStatusListFormat,
                      false);
}

// A read error (not the end of the file) raises CReadExcept.
void CheckReadState(const std::ifstream &in, const std::string &fileName) {
    if (in.bad())
        throw CReadExcept(fileName);
}

} // namespace

istream_l_iterator &istream_l_iterator::operator++() {
    if (m_pIn && !std::getline(*m_pIn, m_sLine))
        m_pIn = nullptr;
    return *this;
}

bool IsValidLine(const std::string &line) { return !line.empty() && line[0] != '#'; }

std::string TrimSpace(const std::string &text) {
    auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
    auto last = std::find_if_not(text.rbegin(), text.rend(), IsSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string CleanListName(const std::string &name) {
    std::string clean = TrimSpace(name);
    ToSlashes(clean);
    return clean;
}

void ReadNameFile(const std::string &fileName, std::list<std::string> &names) {
    std::ifstream in;
    OpenListFile(in, fileName);
    ia_copy_if(istream_l_iterator(in), istream_l_iterator(), std::back_inserter(names), [&](const std::string &line) {
        RefuseNul(line, fileName);
        return IsValidLine(line);
    });
    CheckReadState(in, fileName);
}

bool ParseRenameLine(const std::string &line, std::string &oldName, std::string &newName) {
    std::string::size_type separator = line.find('|');
    if (separator == std::string::npos)
        separator = FindFirstSpace(line);
    if (separator == std::string::npos || separator + 1 >= line.size())
        return false;
    oldName = CleanListName(line.substr(0, separator));
    newName = CleanListName(line.substr(separator + 1));
    return true;
}

void ReadRenameFile(const std::string &fileName, std::map<std::string, std::string> &renames) {
    std::ifstream in;
    OpenListFile(in, fileName);
    for (istream_l_iterator it(in), end; it != end; ++it) {
        RefuseNul(*it, fileName);
        const std::string line = TrimLeadingSpace(*it);
        if (line.empty() || line[0] == '#')
            continue;
        std::string oldName, newName;
        if (!ParseRenameLine(line, oldName, newName))
            throw CExcept("QORKAB: wrong format in file " + fileName, kStatusListFormat, true);
        renames[oldName] = newName;
    }
    CheckReadState(in, fileName);
}

// Reading the list files of the command line: -A and -X name files and the
// -T rename file.
//
// Lines end at "\n" (the last one needs none) and keep a carriage return.
// Name files keep every line that is not empty and does not begin with "#";
// rename lines are parsed by ParseRenameLine.  A list file may be a pipe or
// a FIFO: its writer is waited for, and its data, until a signal ends the
// run (CInterrupt).  Opening failures raise COpenExcept, read errors
// CReadExcept, both with the file name.
#pragma once
#include <iterator>
#include <istream>
#include <list>
#include <map>
#include <string>

// The whole of a list file into text.  It may be a pipe or a FIFO whose
// writer comes later: it is opened without waiting, and its writer and data
// are waited for in slices with a look at the program's end between, so
// that a writer who never comes or never ends, or another process's lease
// on the file, holds the run only until a signal ends it.  Failures leave
// errno as the system set it.
enum class ListRead { kRead, kNotOpened, kNotRead, kEnding };
ListRead ReadListText(const std::string &fileName, std::string &text);

// Input iterator over the lines of a stream.
class istream_l_iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string *;
    using reference = const std::string &;

    istream_l_iterator() = default; // end of stream
    explicit istream_l_iterator(std::istream &in) : m_pIn(&in) { ++*this; }

    reference operator*() const { return m_sLine; }
    pointer operator->() const { return &m_sLine; }
    istream_l_iterator &operator++();
    bool operator==(const istream_l_iterator &other) const { return m_pIn == other.m_pIn; }

  private:
    std::istream *m_pIn = nullptr;
    std::string m_sLine;
};

// Copies every element of [first, last) that satisfies pred to out.
template <class InIt, class OutIt, class Pred> OutIt ia_copy_if(InIt first, InIt last, OutIt out, Pred pred) {
    for (; first != last; ++first)
        if (pred(*first))
            *out++ = *first;
    return out;
}

// A name-file line that counts: not empty, first character not "#".
bool IsValidLine(const std::string &line);

// Removes leading and trailing white space.
std::string TrimSpace(const std::string &text);
// TrimSpace, then ToSlashes.
std::string CleanListName(const std::string &name);

// Appends the valid lines of the name file `fileName` to `names` and
// returns the file's whole text; a line holding a NUL byte raises CExcept
// 43 naming the file.
std::string ReadNameFile(const std::string &fileName, std::list<std::string> &names);

// Splits a rename line at the first "|", else at the first white space,
// into trimmed names with "/" separators; false when the line has no such
// separator or nothing after it.  The line has no leading white space and
// is neither empty nor a comment.
bool ParseRenameLine(const std::string &line, std::string &oldName, std::string &newName);

// Reads the rename file `fileName` into `renames` (a later line wins);
// a malformed line, or one holding a NUL byte, raises CExcept 43.
void ReadRenameFile(const std::string &fileName, std::map<std::string, std::string> &renames);

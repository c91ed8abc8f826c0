// Entry selection of the reading commands (list, test, extract).
//
// Without names every entry is selected.  With names, an entry is selected
// when its name is one of them; a named directory becomes the selected
// directory, and from then on every entry below it ("dir/...") is selected
// too.  The selected directory is kept from one archive to the next of the
// same command.
#pragma once
#include <list>
#include <string>

class CDirEntry;

class CEntrySelection {
  public:
    explicit CEntrySelection(const std::list<std::string> &names) : m_lNames(names) {}

    bool NoNames() const { return m_lNames.empty(); }
    // True when the entry's name is listed; a listed directory becomes the
    // selected directory.
    bool IsNamed(const CDirEntry &entry);
    // True when the name lies below the selected directory.
    bool IsBelowSelectedDir(const std::string &name) const;
    // The whole rule: no names, a listed name, or below the selected directory.
    bool IsSelected(const CDirEntry &entry);

  private:
    const std::list<std::string> &m_lNames;
    std::string m_sSelectedDir;
};

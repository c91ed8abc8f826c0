/*
 * Answers depend on the order of calls: a listed directory met by IsNamed makes later names below
 * it count as selected.
 */
#include "kab/selection.h"

#include <algorithm>

#include "kabfmt/direntry.h"

bool CEntrySelection::IsNamed(const CDirEntry &entry) {
    const std::string &name = entry.GetName();
    if (std::find(m_lNames.begin(), m_lNames.end(), name) == m_lNames.end())
        return false;
    if (entry.GetHeader().IsDirectory())
        m_sSelectedDir = name;
    return true;
}

bool CEntrySelection::IsBelowSelectedDir(const std::string &name) const {
    if (m_sSelectedDir.empty() || name.empty())
        return false;
    // The closing slash keeps siblings out: "docs" becomes "docs/", which matches "docs/a" but not
    // "docs2/a".
    std::string prefix = m_sSelectedDir;
    if (prefix.back() != '/')
        prefix += '/';
    return name.compare(0, prefix.size(), prefix) == 0;
}

bool CEntrySelection::IsSelected(const CDirEntry &entry) {
    return NoNames() || IsNamed(entry) || IsBelowSelectedDir(entry.GetName());
}

// Sanitising of archive entry names before extraction.  The result is a
// relative path that cannot leave the extraction directory, whatever the
// archive holds.  Only text is edited; the file system is never touched.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "kabfmt/cutils.h"

namespace {

constexpr char kSeparator = '/';
constexpr std::size_t kDrivePrefixLen = 2; // a letter and ":", as in "C:"

bool HasDrivePrefix(std::string_view text) {
    return text.size() >= kDrivePrefixLen && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

} // namespace

// Works component by component, so that legal names keep their bytes: a ":"
// inside a name, or "./" at the end of a component such as "b./", is left
// alone.  ".." pops the component before it and is dropped at the root, so
// it can never climb out of the extraction directory.
void CUtils::ValidateFilePath(std::string &path) {
    std::string_view rest(path);
    rest.remove_prefix(std::min(rest.find_first_not_of(kSeparator), rest.size()));
    if (HasDrivePrefix(rest))
        rest.remove_prefix(kDrivePrefixLen);

    std::vector<std::string_view> kept;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(kSeparator), rest.size());
        const std::string_view component = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));

        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(component);
    }

    std::string result;
    for (const std::string_view component : kept) {
        if (!result.empty())
            result += kSeparator;
        result += component;
    }
    path = std::move(result);
}

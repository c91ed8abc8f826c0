// Files of the build and source trees that tests run or read (the program,
// the crypto library, fixtures, scripts).  The build passes their paths
// relative to the directory that holds the test executables (qor_tree_paths
// in tests/CMakeLists.txt), so that no compile line carries the place of
// the tree and the compiler cache serves every clone; here they become
// absolute paths again, found from the running executable.
#pragma once
#include <string>

namespace testsupport {

// `relative` taken from the directory of the running test executable, as
// a normal absolute path.
std::string TreePath(const std::string &relative);

} // namespace testsupport

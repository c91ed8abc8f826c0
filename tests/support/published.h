// Reading a folder that scripts/published-folder keeps at a place: the
// place is a link that a later run of the script turns to a new folder
// whole, and it removes an old one once no one holds it.
#pragma once
#include <string>

namespace testsupport {

// The folder that `place` shows, held for the rest of the process (a
// shared lock of its .in-use file), so that a test keeps reading the one it
// took while another run on the tree publishes a new one.  A place that is
// no such link is its own folder.
std::string HeldPublishedFolder(const std::string &place);

} // namespace testsupport

// What list, test and extract do first with each archive of the -f list.
//
// OpenForReading opens the archive read-only with the command line's name
// transform (-lower, -flat), raises CInvalExcept for a file of another
// format (the command hands it to the old-format reader), and prints the
// processing line.  With verify it prepares the manifest library and stops
// with "command not available": the signed-manifest entry is not read in
// this build, and an archive must never pass as verified.  COpenExcept and
// the failures of the header check leave as they are.
#pragma once
#include <memory>
#include <string>

#include "kab/archive.h"

std::unique_ptr<CArchive> OpenForReading(const std::string &name, bool verify);

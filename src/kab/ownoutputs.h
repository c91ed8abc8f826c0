// The files a run writes by names of its own in the working directory, and
// the refusal of a run whose archive is one of them.
//
// Those files are written where they stand, so an archive under such a name
// would be emptied or overwritten by the run's own output: the run is
// refused before it writes anything.
#pragma once
#include <string>
#include <vector>

class CCmdLine;

// Standard output with -e, and the list of inaccessible files with -e.
inline constexpr char kRedirectFile[] = "qorkab_output";
inline constexpr char kInaccessibleLog[] = "qorkab.log";

// The names the run of `cmd` may write: with -e "qorkab_output" and, for
// create and append, "qorkab.log"; for every command that reads or writes
// an archive the compression library's trace, and the manifest library's
// trace while its level variable is set.  None for the scan command.
std::vector<std::string> OwnOutputNames(const CCmdLine &cmd);

// Whether the path `archive` names the file `output` of the working
// directory: the same file, or the same place (a symbolic link of the
// last name followed, also to a file not yet made).
bool NamesOwnOutput(const std::string &archive, const std::string &output);

// Raises COpenRefusedExcept (6) for the first archive name of the run that
// names one of its own outputs: "error opening NAME (error 6). the file
// this run writes as OUTPUT".
void RefuseArchiveAsOwnOutput(const CCmdLine &cmd);

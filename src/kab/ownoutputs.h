// The files a run writes by names of its own in the working directory, and
// the refusal of a run that reads one of them.
//
// Those files are written where they stand, so an archive, an -A, -X or -T
// list, or a manifest, revocation list or key store that the run uses,
// under such a name, would be emptied or overwritten by the run's own output
// before or while it is read: the run is refused before it writes anything.
#pragma once
#include <string>
#include <vector>

class CCmdLine;

// Standard output with -e, and the list of inaccessible files with -e.
inline constexpr char kRedirectFile[] = "qorkab_output";
inline constexpr char kInaccessibleLog[] = "qorkab.log";

// The names the run of `cmd` may write: with -e "qorkab_output" and, for
// create and append, "qorkab.log"; for every command that reads or writes
// an archive (every one but scan) the compression library's trace, and the
// manifest library's trace while its level variable is set.
std::vector<std::string> OwnOutputNames(const CCmdLine &cmd);

// Whether the path `input` names the file `output` of the working
// directory: the same file, or the same place (a symbolic link of the
// last name followed, also to a file not yet made).  Never where anything
// but a regular file (a link, a FIFO) stands under the output's name: the
// run refuses to write there.
bool NamesOwnOutput(const std::string &input, const std::string &output);

// Raises COpenRefusedExcept (6) for the first input of the run that names
// one of its own outputs: "error opening NAME (error 6). the file this run
// writes as OUTPUT".  The inputs are the archive names as given, the -A,
// -X and -T lists, the -manifest file where the run reads it (-M without
// -f, and the commands that make or check signatures), the -crl file where
// the run checks a signature, and the file of the -key key store where the
// run checks or makes one.
void RefuseInputsAsOwnOutputs(const CCmdLine &cmd);

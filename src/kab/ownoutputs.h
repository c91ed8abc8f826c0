// The files a run writes by names of its own, each with the directory it
// is opened in, and the guard of the run's inputs against them.
//
// Those files are written where they stand, so an archive, an -A, -X or -T
// list, or a manifest, revocation list or key store that the run uses,
// which such a file would be written over, would be emptied or overwritten
// by the run's own output before or while it is read: the run is refused
// before it writes anything.  An input is compared with each output in the
// directory the output is opened in: the start directory, or for a create
// with -C the -C directory, which the run enters before it writes the log
// of inaccessible files there.
//
// The traces of the compression and the manifest library, written only
// where a damaged stream or a level in the environment makes the library
// trace, are no such outputs: their opener refuses a name that holds one of
// the run's files, or that the run reads by, instead (base/ux/uxrunfiles.h),
// which the guard registers.
#pragma once
#include <string>
#include <vector>

class CCmdLine;

// Where an output of the run is opened: in the directory the run started
// in, or in its working directory (the -C directory of a create, else the
// start directory).
enum class OutputDirectory { Start, Work };

struct COwnOutput {
    const char *name;
    OutputDirectory directory;
};

// Standard output with -e: made before the run changes directory.
inline constexpr COwnOutput kRedirectOutput{"qorkab_output", OutputDirectory::Start};
// The list of inaccessible files with -e, made while create or append walk.
inline constexpr COwnOutput kInaccessibleLog{"qorkab.log", OutputDirectory::Work};
// The missing files that scan lists (scan takes no -C).
inline constexpr COwnOutput kScanLog{"files.log", OutputDirectory::Start};

// The outputs the run of `cmd` may write: with -e "qorkab_output" and, for
// create and append, "qorkab.log"; for scan "files.log".
std::vector<COwnOutput> OwnOutputs(const CCmdLine &cmd);

// Whether the path `input` names the file `name` in `directory`: the same
// file, or the same place (a symbolic link of the last name followed, also
// to a file not yet made).  Never where anything but a regular file (a
// link, a FIFO) stands under the output's name: the run refuses to write
// there.
bool NamesOwnOutput(const std::string &input, const std::string &directory, const std::string &name);

// Raises COpenRefusedExcept (6) for the first input of the run that names
// one of its own outputs: "error opening NAME (error 6). the file this run
// writes as OUTPUT".  The inputs are the archive names as given and the
// -A, -X and -T lists, read from the start directory, and from the working
// directory the -manifest file where the run reads it (-M without -f, and
// the commands that make or check signatures), the -crl file where the run
// checks a signature, and the file of the -key key store where the run
// checks or makes one.  The archives are judged by the names the run
// opens them by (CCmdLine::ArchiveNamesOfRun: a pattern or -g expanded
// here, once for the run), so that a name of any form is judged by the
// file it names.  Every input name, whether a file stands there or not
// (a key store looked for under two names, a missing list or manifest),
// is then registered as a name the run reads (base/ux/uxrunfiles.h), in
// place of those of an earlier run in the process.
void GuardRunInputs(CCmdLine &cmd);

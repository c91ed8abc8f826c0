// The option rules of the old tool, with which the old-format reader parses
// a whole command line again; its -A file and its wildcard matcher.
#pragma once

#include <string>

#include "kabfmt/old/oldrecords.h"

// Parses argv[1..argc-1] into app: the command letters c, x, t, d and v, g,
// s, f in letter groups, the old tool's word options, and names that select
// entries (joined to the target directory, else the working directory, as
// the entries are).  The current tool's own word options are recognised:
// -xnopvalid turns path validation off, the others print that they have no
// effect, and their values are taken with them.  Then checks the
// combination; the archive defaults to "DEFAULT.KAB" (defaultArchive set:
// its name, or the one the caller puts in its place, is nobody's typing).
int GetOptions(int argc, char **argv, AppData *app, int *code, char **text);

// Takes argv[index + 1] as the value of an option into *slot (normalised;
// "," removed for "f-option"): error 20 when the slot holds one already, 21
// when no argument follows; an argument beginning with "-" is not taken,
// and 1 is returned all the same.
int SetOptionFilename(char **slot, const char *label, int index, int argc, char **argv, int *code, char **text);

// Reads the -A file: one blank-free name on each line that does not begin
// with "#" (error 9 for a line without one), each appended to the include
// list with origin 'A'.  The text installed with InstallOldReaderListText
// stands for the file when there is one.
int DoAOption(AppData *app, const char *file, int *code, char **text);

// Removes every "," in place.
void eraseCommas(char *text);

// "QORKAB: the option <option> has no effect when working with old
// archives." as a message of the reader.
void printIgnoredOptionWarning(const char *option);
// The -A file's text as the program that runs the reader already read it
// (null: the reader reads the file itself).  A list from a pipe or a FIFO
// can be read only once: read again by name it would give nothing, and an
// empty list selects every entry.
void InstallOldReaderListText(const std::string *text);

// True for a word option of the current tool that the old rules do not
// know; *takesValue tells whether the next argument is its value.
bool IsCurrentToolWordOption(const char *arg, bool *takesValue);

// 1 when the whole text matches the whole pattern: "*" any run, "?" one
// character, "\\" quotes the next, "[...]" a set of characters and ranges
// (either order, no negation); every other character itself.
int StringMatch(const char *text, const char *pattern);

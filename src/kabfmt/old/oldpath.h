// Path handling of the old-format reader, on C strings and as text alone:
// the file system is never touched.  "/" and "\\" are separators; a drive
// prefix is the text up to and including the first ":".
#pragma once

struct FileInfo;

// Normalises a path in place: "\\" to "/", runs of "/" collapsed, "x/.."
// resolved where a component stands before it (never the first one of the
// path), "/." components and one leading "./" removed, one trailing "/" of a
// path of 3 or more characters removed.  Returns path (null for null).
char *NormalizePath(char *path);

// Joins name to base (null or "" for none) into out of size bytes: a name
// with its own drive keeps it (a base of another drive is not used), an
// absolute name ignores the base.  Returns out normalised, or null for a
// null argument or when the text does not fit with its NUL.
char *CreateFilename(const char *base, const char *name, char *out, int size);

// Rebuilds a path from its non-empty components as a relative path of at
// most 255 characters ("." gives ""); returns a process-wide buffer that the
// next call overwrites.
char *TransformPath(const char *path);

// Splits at the last "/" into a malloc'ed directory (null without "/") and
// file; 1, or 0 for a null path or when memory runs out.
int SplitPath(const char *path, char **dir, char **file);

// 1 when an element's output path equals the candidate or is a directory
// above it; 0 otherwise and for an empty list.
int DoesFilenameMatch(const FileInfo *list, const char *candidate);

// A new record with the normalised name and, with a base, the output path;
// null when memory runs out or the join does not fit 4096 bytes.
FileInfo *InitFileInfo(const char *name, const char *base);

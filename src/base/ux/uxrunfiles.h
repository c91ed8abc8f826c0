// uxrunfiles.h - the files one run of a program reads (and the archive it
// writes) and the files it archives, known by device and inode, and the
// names it reads them by, known by their place, so that a file the run
// writes by a name of its own, such as a trace, never writes over one of
// them, nor takes a name that the run reads later (a file it looks for that
// is not there yet).
//
// The program registers them before it reads or writes any; the openers of
// its own files ask before they write.  The set is process-wide and safe to
// ask from any thread; a new run starts it afresh.
#ifndef BASE_UX_UXRUNFILES_H
#define BASE_UX_UXRUNFILES_H

#include <cstdio>
#include <functional>
#include <sys/types.h>

// Forgets every file and name registered: a new run.
void QorRunFilesReset();
// Adds the file of this device and inode to the run's files.
void QorRunFilesAdd(dev_t device, ino_t inode);
// Adds a name the run reads a file by: the file it names (its links
// followed) where there is one, and the place the name leads to
// (QorHolderOfFinalName) whether or not a file stands there, so that
// nothing of the run's own is made there before the run reads it.
void QorRunFilesAddName(const char *path);
// Adds a file the run archives, and where it is a directory every file
// below it: the walk goes down through its subdirectories.
void QorRunFilesAddArchived(dev_t device, ino_t inode);
// Sets the function that adds the files the run archives
// (QorRunFilesAddArchived), called once, when QorRunFilesHold is first
// asked after it was set: a run that opens no file of its own never looks
// ahead at its walk.  An empty function clears it, as a new run does.
void QorRunFilesArchivedBy(std::function<void()> addArchived);
// Whether path (its links followed) names one of the run's files, a file
// the run archives or one below a directory it archives, or leads to the
// place of a name the run reads by.
bool QorRunFilesHold(const char *path);
// Opens a trace of the run, `path`, as a stream ("w", or "a" with append)
// by the rules of QorOpenRegularForWriting (a new file gets `mode` within
// the umask), never where the name holds one of the run's files or names:
// null with errno (EEXIST for a file or name of the run, EINTR where the
// program's ending cut a wait past a lease short, else the opener's).
std::FILE *QorOpenRunTrace(const char *path, bool append, mode_t mode);

#endif

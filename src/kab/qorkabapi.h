/* Extracting archives from another program, without a command line.
 *
 * extractQORKABArchive runs the extract command as "-x -f <archives>
 * -R <targetDir>" would, in this process: archives is the -f value (one
 * archive name or a list), targetDir the -R directory (null for none).  It
 * returns 0 on success, else the exit status that the program would have
 * ended with.  What the command would have printed is collected, one "\n"
 * behind each message, and getQORKABOutput returns it: the text of the
 * last call, or null before the first call (or when that text could not
 * be allocated).  Each call leaves a new text; the library never frees or
 * changes one it handed out, so a caller may keep it or free() it.
 *
 * Neither function is reentrant or thread-safe: the command processor, its
 * settings of earlier calls and the text are process-wide.  The log manager
 * that the processor had before a call is in place again after it. */
#ifndef QORKAB_KAB_QORKABAPI_H
#define QORKAB_KAB_QORKABAPI_H

#ifdef __cplusplus
extern "C" {
#endif

int extractQORKABArchive(const char *archives, const char *targetDir);
char *getQORKABOutput(void);

#ifdef __cplusplus
}
#endif

#endif

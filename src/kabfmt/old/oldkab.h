/* C interface of the reader of old-format archives (text header, then the
 * compressed data of every file); a C header, installed beside qorkabapi.h.
 *
 * Every function returns 1 for success and 0 for failure; a failure is
 * reported through *code and *text, the text a message allocated with
 * malloc (or null) that the caller frees.  No exception leaves a function:
 * a failure of the file-system helpers the reader calls gives the archive
 * tool's exit status for it as the code, with its message.  Each run parses
 * its argument vector with the old tool's option rules: letter groups with
 * the command c, x, t or d and v, g, s, f; word options -f, -R, -A, -K, -v,
 * -V and the rest.  The list command prints its listing with -v on standard
 * output; extraction writes below the -R directory, else the current one.
 * Single-threaded: the reader keeps process-wide buffers.
 * qorkab itself reads old archives through the reader, not through these
 * functions: they complete the interface for programs that embed it. */
#ifndef QORKAB_KAB_OLDKAB_H
#define QORKAB_KAB_OLDKAB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LocationInfo;

/* Handed to a callback before each file is decompressed. */
struct KABextractCallbackData {
    const char *outputPath;
    uint64_t size;
    uint64_t storedSize;
};

typedef int (*KABextractCallback)(void *arg, struct KABextractCallbackData data);

/* A whole command line: with x and an -f pattern every matching archive
 * (white space separates patterns), else the one -f archive. */
int iaxxkabl_KAB_Callback(int argc, char **argv, KABextractCallback callback, void *arg, int *code, char **text);
/* One run over one archive; a given archive replaces the -f value. */
int iaxxkabl_KAB_Callback2(int argc, char **argv, KABextractCallback callback, void *arg, const char *archive,
                           int *code, char **text);
int iaxxkabl_KAB(int argc, char **argv, int *code, char **text);
/* Extracts one archive ("DEFAULT.KAB" when null); caseFlag ignores case in
 * the archive pattern. */
int iaxxkabl_ExtractArchive(const char *archive, int caseFlag, int *code, char **text);
/* As iaxxkabl_KAB_Callback2 for the extract command alone; missing (may be
 * null) receives the locations that lack free space with -s. */
int iaxxkabl_KAB_Extract(int argc, char **argv, KABextractCallback callback, void *arg, struct LocationInfo *missing,
                         const char *archive, int *code, char **text);
/* Sum of the sizes of all entries, from the header alone. */
int iaxxkabl_UncomprArchiveBytes(const char *archive, uint64_t *total, int *code, char **text);
void iaxxkabl_KABUsage(void);

#ifdef __cplusplus
}
#endif

#endif

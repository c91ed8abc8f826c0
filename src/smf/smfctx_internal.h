// smfctx_internal.h - how every operation of the manifest library selects its
// context and records a failure in it.
//
// Recording: from trace level 1 an error line goes to the trace with the
// site's source location (the message itself, or a line the site names, or
// none); the message is appended to the context's error text (one message a
// line; when a text already existed and no code was set, the code becomes
// SMF_ERROR) and the category is set.  The code step is separate, so that an
// operation records its message first and its result when it returns: the
// first failure's code wins unless a site forces its own.  Memory exhaustion
// while recording only loses the message.
#ifndef SMF_SMFCTX_INTERNAL_H
#define SMF_SMFCTX_INTERNAL_H

#include "base/dptrc/dptrc.h"
#include "base/err/errtrc.h"
#include "smf/sntxxmft.h"

// Trace lines of the library.  Plain and error lines of the process trace
// are written by the base services' writers (ErrITrcPlain, ErrITrcError);
// this one writes a plain line at entry level `entry` to another handle.
void SmfITraceTo(int entry, CTRC_HDL trace, const char *format, ...) __attribute__((format(printf, 3, 4)));
#define SmfITraceError(...) ErrITrcError(__FILE__, __LINE__, __VA_ARGS__)

// How a recorded failure sets the context's category.
enum class SmfCategoryStep {
    WarningIfNone, // WARNING only while the category is still OK
    ForceError,    // ERROR whatever it was
};

// The given context, or the library's static one for NULL.
SmfAdminType *SmfIContext(SmfAdminType *context);

// Where a message was recorded: the file and line of the call that
// records it, filled in by the default argument (the compiler builtins,
// which every compiler of the tree offers).
struct SmfISite {
    const char *file;
    int line;
    static SmfISite Here(const char *file = __builtin_FILE(), int line = __builtin_LINE()) { return {file, line}; }
};

// The trace line of a recording: kSmfTraceMessage writes the message, a
// site's own line is written in its place, kSmfNoTraceLine writes nothing.
inline constexpr const char *kSmfTraceMessage = nullptr;
inline constexpr const char kSmfNoTraceLine[] = "";

void SmfIRecordError(SmfAdminType *ctx, const char *message, SmfCategoryStep step,
                     const char *traceLine = kSmfTraceMessage, SmfISite site = SmfISite::Here());

// Records the message only while no error text exists (the first cause is
// the one worth keeping); the category and the trace are then left alone
// as well.
void SmfIRecordFirstError(SmfAdminType *ctx, const char *message, const char *traceLine = kSmfTraceMessage,
                          SmfISite site = SmfISite::Here());

// The code step: keeps the first failure's code; returns rc.
SMF_RC SmfIReturn(SmfAdminType *ctx, SMF_RC rc);

// Makes room for `extra` more bytes of text (extra 0: grows in any case);
// 1 when there is room, 0 for a NULL context or when memory runs out
// (recorded; the text stays as it was).
int ExtendManifestBuffer(SmfAdminType *ctx, uint64_t extra);

// Bytes a writer may still append: one byte always stays free for a NUL.
uint64_t SmfIRoom(const SmfAdminType *ctx);

// Drops a recorded error that carries no crypto-library code and a code of
// SMF_EINTERNAL or below: such errors only describe a query that found
// nothing, and must not hide the result of the next one.
void ResetLastError(SmfAdminType *ctx);

// The crypto library's text for its last failure (code, or detail when not
// 0), as a new heap copy; with requireMakerLibrary a library that is not the
// maker's own gives that message instead.  NULL when memory runs out.
char *GetLastSsfError(SsfLibType *lib, bool requireMakerLibrary, SSF_RC code, SSF_RC detail);

#endif

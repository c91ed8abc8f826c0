// rscperr.h - the code-page library's error record, its sink and its
// printers.
//
// Every function of the library reports through rscpe__error and returns
// what it returns.  The sink writes the report into the process's record, a
// chain of at most five entries (a report appended past the fifth overwrites
// the fifth), hands it to the trace and system-log hooks, and returns the
// code when code & mask is nonzero; otherwise it prints the error box to
// stderr, logs it, calls the exit hook and aborts.  Fields are fixed
// fields: blank-padded, without terminator.
#ifndef RSCP_RSCPERR_H
#define RSCP_RSCPERR_H

#include <cstdint>
#include <cstdio>

#include "rscp/rscp.h"
#include "rscp/rscphook.h"
#include "rscp/rscptrace.h"

constexpr int RSCP_ERR_SLOTS = 5;
constexpr int RSCP_ERR_PARAM = 64;
constexpr int RSCP_ERR_TEXT = 68;

struct rscpErrorEntry_t {
    QOR_UC source; // class letter: 'C' this library, 'O' ...
    uint32_t code;
    QOR_UC module[8];
    int32_t location; // the reporter's number for the place
    int32_t line;
    QOR_UC messageClass[20]; // "TS" once the code table was consulted
    QOR_UC messageNumber[3];
    QOR_UC messageId[3];
    QOR_UC p3[RSCP_ERR_PARAM];
    unsigned char p3Length;
    QOR_UC p4[RSCP_ERR_PARAM];
    unsigned char p4Length;
    QOR_UC text[RSCP_ERR_TEXT];
    unsigned char logged; // 1 once handed to the system log
    uint64_t sequence;    // the call counter at the report
};

struct rscpErrorInfo_t {
    int16_t count; // reports in the chain; may pass 5
    rscpErrorEntry_t entry[RSCP_ERR_SLOTS];
    int32_t osErrno;
    int32_t rtabCode;
    int32_t rsqlCode;
    int32_t ntabCode;
    int32_t sqlCode;
    QOR_UC sqlMessage[RSCP_ERR_TEXT];
    unsigned char rtabByte1; // the one the table information prints
    unsigned char rtabByte2;
    QOR_UC tableName[30];
    QOR_UC dbKey[30];
    QOR_UC fsText[72];
    QOR_UC impromptu[30]; // who set off the lazy initialisation
};

// Statistics of the process not yet added to the cache header; they are
// merged whenever the process holds the cache's write permission.
struct rscpPendingStats_t {
    uint32_t lookups;
    uint32_t createObject;
    uint32_t clone[18]; // in the order of the header's clone counters
    uint64_t convBytesIn;
    uint64_t convBytesOut;
    uint64_t tableReads[32];
    uint64_t readCounters[2][32]; // raised by rscpitrc__incr_table_read_counter
};

// The library's one data block for the whole process.
struct rscpThrData_t {
    rscpErrorInfo_t error;
    unsigned char append; // the next report extends the chain
    rscpPendingStats_t pending;
};

extern rscpThrData_t h_rscp_thr_data;
extern rscpThrData_t *h_rscp_thr_data_ptr;
extern uint64_t rscpe_callcnt;
extern uint64_t rscpe_abortcnt;

// The sink.  p3/p4 length -1: measured up to the NUL.  ident, text and
// messageId may be NULL ("?modul?", "?text?", three blanks).
rscpReturnCode_t rscpe__error(rscpReturnCode_t code, QOR_UC source, uint32_t mask, const char *ident, int32_t location,
                              int32_t line, const QOR_UC *text, const QOR_UC *messageId, const QOR_UC *p3,
                              int32_t p3Length, const QOR_UC *p4, int32_t p4Length);

// A report of class 'C' with measured parameters (each optional).
rscpReturnCode_t rscpIReport(const char *ident, rscpReturnCode_t code, uint32_t mask, int32_t location, int32_t line,
                             const char *text, const char *messageId, const char *p3 = nullptr,
                             const char *p4 = nullptr);

// The next report is appended to the current chain.
void rscpeas__append_source();

// Foreign sources: each starts or extends a chain with one entry of its
// class ('T', 'N', 'S', 'Q', 'F') and leaves the append flag set.
void rscpeft__err_from_rtab(int32_t rtabCode, unsigned char a, unsigned char b, const QOR_UC *tableName,
                            const QOR_UC *key);
void rscpefn__err_from_ntab(int32_t ntabCode);
void rscpefs__err_from_rsql(int32_t rsqlCode);
void rscpefq__err_from_sql(int32_t sqlCode, const QOR_UC *message, int32_t length);
void rscpeff__err_from_filesystem(int32_t osErrno, const QOR_UC *text, int32_t length);

rscpErrorInfo_t *rscple_last_error();
void rscpcei_clear_error_info(rscpErrorInfo_t *record);
void rscpce_clear_error();
void rscproe__remember_old_error(const rscpErrorInfo_t *saved);

// Readers of the final entry (slot min(count, 5)).  A NULL record gives
// RSCPEINVAL for the codes and 0 elsewhere; a record without reports gives
// code 0 and copies nothing.  Texts are copied without trailing blanks and
// without terminator, at most size characters; the result is their number.
rscpReturnCode_t rscpeFinalErrorCode(const rscpErrorInfo_t *record);
rscpReturnCode_t rscpeStartingErrorCode(const rscpErrorInfo_t *record);
int rscpeFinalErrorText(const rscpErrorInfo_t *record, QOR_UC *buffer, int size);
int rscpeFinalErrorTextU8(const rscpErrorInfo_t *record, char *buffer, int size);
int rscpeFinalErrorParams(const rscpErrorInfo_t *record, QOR_UC *p3, int *p3Length, int p3Size, QOR_UC *p4,
                          int *p4Length, int p4Size);
int rscpeFinalErrorProc(const rscpErrorInfo_t *record, QOR_UC *buffer, int size, int32_t *location);
int32_t rscpeFinalSqlCode(const rscpErrorInfo_t *record);
int rscpeFinalSqlMsg(const rscpErrorInfo_t *record, QOR_UC *buffer, int size);

// Formatting helpers; each result lives in a static buffer of its own.
int rscpr2s__returncode_to_string(long code, const QOR_UC **text, int *length);
int rscprti__rtab_info(long code, const QOR_UC *name, const QOR_UC **text, int *length);

// Ident strings "@(#) $Id: <path>/<file>#<revision> $".
const char *rscpwfp__what_from_perforce(const char *ident);
const char *rscpvfp__version_from_perforce(const char *ident);
// The module name: an 8-character blank-padded name, or the rest of the
// text when the file name has 8 characters or more before its extension.
const char *myModulnameFromWhatstring(const char *ident);

// EBCDIC digits (first byte 0xF0..0xF9) become ASCII digits, in place.
void ascii_or_ebcdic(QOR_UC codePage[4]);

// --- printing ------------------------------------------------------------

// Style 1 (default) the framed box, 2 the plain list; with w_no every
// heading shows the sequence number; with w_me off the library's own
// entries lose their heading.
extern int h_rscpo_err_pri_style;
extern int h_rscpo_err_pri_w_no;
extern int h_rscpo_err_pri_w_me;

void rscpsps__set_pri_style(int style);
int rscpgps__get_pri_style();
void rscpspwn__set_pri_w_no(int value);
int rscpgpwn__get_pri_w_no();
void rscpspwm__set_pri_w_me(int value);
int rscpgpwm__get_pri_w_me();

// The record in the current style, line by line (at most 99 characters).
void rscpep4_err_print4(const rscpErrorInfo_t *record, rscpLineWriter_t *writer, void *argument);
void rscpep2_err_print2(const rscpErrorInfo_t *record, rscpTraceFunction_t *function);
// Line writer whose argument is a line function.
void rscpep2_line_using_proc_wrapper(const QOR_UC *line, int length, void *function);
// A line holding one blank, the record, then a flush of the stream.
void rscpep1_err_print1(const rscpErrorInfo_t *record, FILE *stream);
// The short form: text, parameters and place of each entry.
void rscpep4s_err_print4_short(const rscpErrorInfo_t *record, rscpLineWriter_t *writer, void *argument);
void rscpep2s_err_print2_short(const rscpErrorInfo_t *record, rscpTraceFunction_t *function);
// Every entry not yet logged goes to the system-log hooks, once.
void rscpep3_err_print3(rscpErrorInfo_t *record);

#endif

// Trace settings: time-stamp spacing, indentation, per-handle parameters,
// the file-size hook, output patterns, tags, the logging-option parser, and
// the hex dump that masks the values of secrets such as passwords.
#ifndef BASE_DPTRC_DPTRCSET_H
#define BASE_DPTRC_DPTRCSET_H

#include <cstdint>

#include "base/dptrc/dptrc.h"

extern unsigned char dpTrcHidingActive;
extern unsigned char dpTrcPrintThreadId;
extern const unsigned char ct_ebcdic_to_ascii[256];
extern const unsigned char ct_ascii_to_ebcdic[256];

int CTrcSetMaxLinesBetweenTimestamps(int n);
int CTrcResetMaxLinesBetweenTimestamps();
int CTrcSetHdlIndent(CTRC_HDL hdl, int n); // components only; below 0 is 0
int CTrcChangeHdlIndent(CTRC_HDL hdl, int delta);
int CTrcSetGlobalIndent(int n);
int CTrcChangeGlobalIndent(int delta);

void CTrcSetFpTf(CTRC_HDL hdl);

constexpr int CTP_TRACELEVEL = 0x10000000;
constexpr int CTP_FILEPOINTER = 0x10000001;
constexpr int CTP_HOOKFUNC = 0x10000002;
// For a component or the main trace file: 0 or -1.
int CTrcGetParam(CTRC_HDL hdl, int id, void *value);
int CTrcSetParam(CTRC_HDL hdl, int id, void *value);

int DpTrcSetFileSizeHook(long limit, CTRC_FILE_SIZE_HOOK hook); // limit below 1: no check
long DpTrcGetFileSize();
int DpTrcRmFileSizeHook();
void CTrcSetFileSwitchForbidden();
void CTrcSetFileSwitchAllowed();
void CTrcSetFileSwitchReset();

// Every written plain or error line is searched for each pattern ('*' any
// run, '?' one character, '\' makes the next literal); a match writes a
// notice and calls the pattern's hook.
int DpTrcAddPattern(const char *text, CTRC_PATTERN_HOOK hook); // -1 when 32 are used
int DpTrcRmPattern(const char *text);
int DpTrcRmAllPattern();
int DpTrcGetPatterns(char **texts, int capacity); // texts point to private copies
bool DpTrcPatternMatch(const char *pattern, const char *line, bool upper);

void CTrcSetTag(const char *text); // 32 characters or more: empty tag
void CTrcClearTag();
unsigned char *CTrcSetHiding(int flag);
unsigned char CTrcGetHiding();
void CTrcSetPrintThreadId(int flag);
int CTrcSignal();
void CTrcProcExit();

// "ON"/"OFF", a size with unit K or M, optionally "GLOBAL=ON", separated by
// commas or blanks, any case: 0 (record filled when given) or -1.
struct CTRC_LOGGING_INFO {
    unsigned char on;
    std::uint64_t size;
    unsigned char global;
};
int CTrcGetLoggingInfo(const char *text, CTRC_LOGGING_INFO *info);

// Decimal text with '.' between groups of three digits, at most size - 1
// characters (a number that does not fit loses its highest digits).
char *DpTrcLtoA(std::int64_t value, char *buf, int size);
int PrEcho(int c);
int PrToAscii(int c);
int PrToEbcdic(int c);
char *PrPtrToStr(const void *p);

// Masking state of one dump, kept across its lines.
struct DP_HIDE_INFO {
    unsigned char active;
    int start;
    int end; // -1 while the end text is not found
    int row;
    int show; // keyword bytes still to show
};
void DpTrcInitHideInfo(DP_HIDE_INFO *info);

using DP_CONV_FUNC = int (*)(int c);
constexpr int DP_CONV_NONE = 0;   // characters as they are
constexpr int DP_CONV_EBCDIC = 1; // EBCDIC data
constexpr int DP_CONV_ASCII = 2;

// Writes data as lines of address, offset, 16 hex bytes and characters
// (inside a frame with the title when frame is set).
void DpPrintBin(CTRC_HDL hdl, const char *title, const void *data, int length, int conversion, int frame,
                int convStart);
void PrBinAll(CTRC_HDL hdl, const char *title, const void *data, int length, int conversion);
// Formats line `lineNo` (16 bytes from data + offset) into line.
int DpTraceLine(char *line, const void *address, int offset, int lineNo, int printedOffset, const void *data,
                int length, int lines, int lastIndex, DP_CONV_FUNC conv, int convStart, int firstLine,
                DP_HIDE_INFO *hide);

#endif

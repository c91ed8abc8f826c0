// err.h - the process's error-information record: 21 NUL-terminated text
// fields framed by "*ERR*" in one area of at most 500 bytes, built by
// ErrSet/ErrSetSys when a library fails, read back field by field, replaced,
// copied whole and sent in a network form.  Its box form is in errpr.h.
//
// One record, counter and location text per process, without a lock: the
// record describes the last failure recorded.
#ifndef BASE_ERR_ERR_H
#define BASE_ERR_ERR_H

#include <cstddef>
#include <cstdint>

typedef int ERR_RC;

constexpr ERR_RC ERR_OK = 0;
constexpr ERR_RC ERR_TOO_LARGE = -1; // record above 500 bytes, or caller's area too small
constexpr ERR_RC ERR_NO_INFO = -2;
constexpr ERR_RC ERR_BAD_FIELD = -3; // field that cannot be replaced
constexpr ERR_RC ERR_BAD_LENGTH = -4;
constexpr ERR_RC ERR_NO_MEMORY = -5;
constexpr ERR_RC ERR_DAMAGED = -6;    // eye-catcher destroyed (or a short received record)
constexpr ERR_RC ERR_INCOMPLETE = -7; // 20 or fewer fields
constexpr ERR_RC ERR_CONVERSION = -8;

constexpr size_t ERR_MAX_LEN = 500;
constexpr size_t ERR_TEXT_AREA = 683;
constexpr int ERR_FIELDS = 21;

// Field numbers of ErrGetFld, ErrGetFldL and ErrReplace.
enum ErrField {
    ERR_FLD_EYE = 0,
    ERR_FLD_FORMAT,
    ERR_FLD_ERROR,
    ERR_FLD_RC,
    ERR_FLD_COMPONENT,
    ERR_FLD_RELEASE,
    ERR_FLD_VERSION,
    ERR_FLD_MODULE,
    ERR_FLD_LINE,
    ERR_FLD_DETAIL,
    ERR_FLD_TIME,
    ERR_FLD_SYSCALL,
    ERR_FLD_ERRNO,
    ERR_FLD_ERRNO_TEXT,
    ERR_FLD_COUNTER,
    ERR_FLD_LOCATION,
    ERR_FLD_DESCR_MSGNO,
    ERR_FLD_DESCR_VARGS,
    ERR_FLD_DETAIL_MSGNO,
    ERR_FLD_DETAIL_VARGS,
    ERR_FLD_EYE_END
};

int ErrVersion();

// Recording.  The text and detail formats share one argument list: the
// text's conversions take the first arguments.  0, -1 (record above 500
// bytes: no record afterwards) or -5.
ERR_RC ErrSet(const char *component, int version, const char *module, int line, const char *textFormat, int rc,
              const char *detailFormat, ...);
ERR_RC ErrSetSys(const char *component, int version, const char *module, int line, int logFlag, const char *textFormat,
                 int rc, const char *detailFormat, const char *systemCall, int errnum, ...);
ERR_RC ErrISetSys(const char *component, int version, const char *module, int line, int logFlag, const char *text,
                  int rc, const char *detail, const char *systemCall, int errnum, const char *descrMsgNo,
                  const char *descrVargs, const char *detailMsgNo, const char *detailVargs);
ERR_RC ErrSetMyLocation(const char *format, ...);
const char *ErrGetMyLocation();
// Replaces one field: 2 and 9 take a format and arguments; 3 and 14 an int
// (empty for 0); 12 an int (its text follows in 13); 15, 16 and 18 a format
// and arguments; 4-8, 11, 13, 17 and 19 a text.  0, -1, -2 or -3.
ERR_RC ErrReplace(int field, ...);
ERR_RC ErrClear();
ERR_RC ErrSetLength(uint32_t length);

// Reading: each out that is not null points into the record, or at an empty
// text when the record is absent or faulty.  0, -2, -4, -6 or -7.
ERR_RC ErrGet(const char **component, const char **version, const char **module, const char **line, const char **text,
              const char **rc, const char **detail, const char **systemCall, const char **errnum, const char **location,
              const char **time, const char **release, const char **errnoText, const char **counter);
ERR_RC ErrGetAll(const char **component, const char **version, const char **module, const char **line,
                 const char **text, const char **rc, const char **detail, const char **systemCall, const char **errnum,
                 const char **location, const char **time, const char **release, const char **errnoText,
                 const char **counter, const char **descrMsgNo, const char **descrVargs, const char **detailMsgNo,
                 const char **detailVargs);
ERR_RC ErrGetL(int language, const char **component, const char **version, const char **module, const char **line,
               const char **text, const char **rc, const char **detail, const char **systemCall, const char **errnum,
               const char **location, const char **time, const char **release, const char **errnoText,
               const char **counter);
const char *ErrGetFldL(int field);
const char *ErrGetFld(int field);
bool ErrIsAInfo();
ERR_RC ErrGetAttr(char **record, uint32_t *length);

// Copying whole records, and the network form.
ERR_RC ErrCpFrom(void *destination, size_t size);
ERR_RC ErrCpTo(const void *record, size_t length);
ERR_RC ErrCpIntToNet(unsigned char *destination, size_t *length, size_t size);
ERR_RC ErrCpIntToNet2(unsigned char *destination, size_t *length, size_t size, const char *record, size_t recordLength);
ERR_RC ErrCpNetToInt(const unsigned char *source, size_t length);

// Texts.
char *ErrPrErrno2(int errnum, char *buffer, int size);
const char *ErrPrErrno(int errnum);
char *ErrSafeAsFmtString(const char *text, char *destination, size_t size);
void ErrQorDllRelease(char *buffer, int size);
void ErrFree();
void ErrProExit();

#endif

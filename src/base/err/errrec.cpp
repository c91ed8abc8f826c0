// errrec.cpp - the record's areas and building a record from finished
// texts; clearing it, setting its length and the process's location text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/contloct/contloct.h"
#include "base/err/err_internal.h"
#include "base/rel/rel_internal.h"

namespace {

// Owns the process's record area, the box text area, the record length, the counter and the
// location text, and builds new records in the area. ErrISetSys turns its numbers into texts,
// gathers 21 field pointers, adds up their size and only then copies them one behind the other. A
// length of 0 is what marks the record as absent, whatever bytes the area holds. The areas exist
// only after ErrIAlloc has succeeded, so code that writes to them calls it first.
char *area = nullptr;
char *textArea = nullptr;
uint32_t recordLength = 0;
uint32_t counter = 0;
char *location = nullptr;

// The longest "%d" text, -2147483648, takes 12 bytes with its NUL.
constexpr size_t kNumberText = 16;
// asctime_r needs room for 26 bytes: 24 characters, a newline and the NUL.
constexpr size_t kTimeText = 26;
constexpr const char *kNoTime = "error in localtime";

// "%d", or empty for 0.
void NumberOrEmpty(char *text, int value) {
    if (value == 0)
        text[0] = '\0';
    else
        std::snprintf(text, kNumberText, "%d", value);
}

const char *OrEmpty(const char *text) { return text != nullptr ? text : ""; }

// The local time of recording in the 24-character asctime form.
void RecordingTime(char *text) {
    time_t now = time(nullptr);
    struct tm reading;
    if (localtime_cont_r(&now, &reading) == nullptr || asctime_r(&reading, text) == nullptr) {
        std::snprintf(text, kTimeText, "%s", kNoTime);
        return;
    }
    // asctime_r ends its text with a newline, which would break the line in the box and the trace.
    text[std::strcspn(text, "\n")] = '\0';
}

// A record that does not fit is not stored, so its fields go to the trace as the only place where
// they can still be read.
void TraceTooLarge(const char *const fields[ERR_FIELDS]) {
    if (ErrITrcLevel() < 1)
        return;
    ErrITrcError(__FILE__, __LINE__, "ErrISetSys: error info too large");
    ErrITrcPlain(1, "%s\n", fields[ERR_FLD_TIME]);
    static const struct {
        const char *label;
        int field;
    } order[] = {
        {"LOCATION", ERR_FLD_LOCATION},
        {"ERROR", ERR_FLD_ERROR},
        {"TIME", ERR_FLD_TIME},
        {"RELEASE", ERR_FLD_RELEASE},
        {"COMPONENT", ERR_FLD_COMPONENT},
        {"VERSION", ERR_FLD_VERSION},
        {"RC", ERR_FLD_RC},
        {"MODULE", ERR_FLD_MODULE},
        {"LINE", ERR_FLD_LINE},
        {"DETAIL", ERR_FLD_DETAIL},
        {"SYSTEM CALL", ERR_FLD_SYSCALL},
        {"ERRNO", ERR_FLD_ERRNO},
        {"ERRNO TEXT", ERR_FLD_ERRNO_TEXT},
        {"DESCR MSG NO", ERR_FLD_DESCR_MSGNO},
        {"DESCR VARGS", ERR_FLD_DESCR_VARGS},
        {"DETAIL MSG NO", ERR_FLD_DETAIL_MSGNO},
        {"DETAIL VARGS", ERR_FLD_DETAIL_VARGS},
        {"COUNTER", ERR_FLD_COUNTER},
    };
    for (const auto &o : order)
        ErrITrcPlain(1, "%-12.12s%s\n", o.label, fields[o.field]);
}

} // namespace

ERR_RC ErrIAlloc() {
    // Testing one pointer is enough, because both are set together or not at all; if one
    // allocation fails, the other is freed and a later call tries again.
    if (area != nullptr)
        return ERR_OK;
    char *record = static_cast<char *>(std::calloc(1, ERR_MAX_LEN));
    char *text = static_cast<char *>(std::calloc(1, ERR_TEXT_AREA));
    if (record == nullptr || text == nullptr) {
        std::free(record);
        std::free(text);
        return ERR_NO_MEMORY;
    }
    area = record;
    textArea = text;
    return ERR_OK;
}

char *ErrIArea() { return area; }

char *ErrITextArea() { return textArea; }

uint32_t ErrILength() { return recordLength; }

void ErrISetLength(uint32_t length) { recordLength = length; }

// The first number given out is 1.
uint32_t ErrINextCounter() { return ++counter; }

ERR_RC ErrISetSys(const char *component, int version, const char *module, int line, int logFlag, const char *text,
                  int rc, const char *detail, const char *systemCall, int errnum, const char *descrMsgNo,
                  const char *descrVargs, const char *detailMsgNo, const char *detailVargs) {
    if (ErrIAlloc() != ERR_OK)
        return ERR_NO_MEMORY;
    char counterText[kNumberText];
    // The number is taken before the size is known, so a record that proves too large still uses
    // one up and leaves a gap in the sequence.
    std::snprintf(counterText, sizeof counterText, "%u", ErrINextCounter());
    char timeText[kTimeText];
    RecordingTime(timeText);
    char versionText[kNumberText], rcText[kNumberText], lineText[kNumberText], errnoText[kNumberText];
    NumberOrEmpty(versionText, version);
    NumberOrEmpty(rcText, rc);
    NumberOrEmpty(lineText, line);
    NumberOrEmpty(errnoText, errnum);
    char errnoMessage[ERR_ERRNO_TEXT];
    ErrPrErrno2(errnum, errnoMessage, sizeof errnoMessage);

    // The order must match enum ErrField, since readers find a field only by its position. Null
    // texts become empty ones, as every field needs its NUL to keep the later ones in place.
    const char *fields[ERR_FIELDS] = {
        ERR_EYE,
        "1",
        OrEmpty(text),
        rcText,
        OrEmpty(component),
        rel_release,
        versionText,
        OrEmpty(module),
        lineText,
        OrEmpty(detail),
        timeText,
        OrEmpty(systemCall),
        errnoText,
        errnoMessage,
        counterText,
        ErrGetMyLocation(),
        OrEmpty(descrMsgNo),
        OrEmpty(descrVargs),
        OrEmpty(detailMsgNo),
        OrEmpty(detailVargs),
        ERR_EYE,
    };
    // Each field costs its length plus one NUL: the two eye-catchers take 6 bytes each and the
    // format field 2, which leaves 486 for the other 18 fields. A total of exactly 500 still fits.
    size_t total = 0;
    for (const char *f : fields)
        total += std::strlen(f) + 1;
    if (total > ERR_MAX_LEN) {
        TraceTooLarge(fields);
        recordLength = 0; // the previous record is gone too
        return ERR_TOO_LARGE;
    }
    // The log line comes after the size check, so a record that is too large is traced but not
    // logged.
    if (logFlag)
        ErrITrcLog(OrEmpty(detail), OrEmpty(systemCall), errnum, OrEmpty(module), line);
    char *at = area;
    for (const char *f : fields) {
        size_t n = std::strlen(f) + 1;
        std::memcpy(at, f, n);
        at += n;
    }
    recordLength = static_cast<uint32_t>(total);
    return ERR_OK;
}

ERR_RC ErrClear() {
    // A length above 0 implies that the area was allocated, so this test also keeps memset away
    // from a null area.
    if (recordLength > 0)
        std::memset(area, 0, ERR_MAX_LEN);
    recordLength = 0;
    return ERR_OK;
}

ERR_RC ErrSetLength(uint32_t length) {
    if (length > ERR_MAX_LEN) {
        ErrITrcError(__FILE__, __LINE__, "ErrSetLength: bad parameter len (%u)", length);
        return ERR_BAD_LENGTH;
    }
    // The length describes bytes written into the area from outside, so the
    // area must exist.
    if (ErrIAlloc() != ERR_OK)
        return ERR_NO_MEMORY;
    // Only the upper limit is checked here; whether the bytes form a record is found out by
    // ErrIGet. A length of 0 drops the present record without wiping it.
    recordLength = length;
    return ERR_OK;
}

ERR_RC ErrSetMyLocation(const char *format, ...) {
    char text[ERR_FMT_BUF];
    va_list args;
    va_start(args, format);
    // Longer texts are cut to 499 characters.
    std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
    va_end(args);
    char *copy = strdup(text);
    // The old text is freed only after the new one has been formatted and copied, so the arguments
    // may refer to it. Pointers got earlier from ErrGetMyLocation are invalid from here on, but a
    // record already built keeps its own copy. If the copy fails, the location becomes empty.
    std::free(location);
    location = copy;
    return copy != nullptr ? ERR_OK : ERR_NO_MEMORY;
}

const char *ErrGetMyLocation() { return location != nullptr ? location : ""; }

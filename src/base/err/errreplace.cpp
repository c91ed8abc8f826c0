// errreplace.cpp - replacing one field of the present record in place, with
// the follow-ups that keep dependent fields consistent.
#include <cstdio>
#include <cstring>

#include "base/err/err_internal.h"

namespace {

// Puts text in place of field n; the later fields move.
ERR_RC ReplaceField(int n, const char *text) {
    // ErrIWalk fills this with one pointer per field, each into the record itself, so the pointers
    // hold only until the next replacement moves the text. Each call therefore walks the record
    // again.
    const char *fields[ERR_FIELDS];
    int count = 0;
    char *record = ErrIArea();
    if (!ErrIWalk(record, ErrILength(), fields, &count))
        return ERR_INCOMPLETE;
    // Only the text is counted, not its terminator. With a record of 100 bytes, an old text of 3
    // and a new one of 8, total becomes 105. The limit is checked before anything moves, so a
    // refused text leaves the record unchanged.
    size_t oldLength = std::strlen(fields[n]);
    size_t newLength = std::strlen(text);
    size_t total = ErrILength() - oldLength + newLength;
    if (total > ERR_MAX_LEN) {
        ErrITrcError(__FILE__, __LINE__, "ErrReplace: error info too large");
        return ERR_TOO_LARGE;
    }
    char *at = record + (fields[n] - record);
    // rest starts at the old text's terminator, so the terminator travels with the later fields
    // and the copy of the new text needs none. The tail must move before the new text is written,
    // or a longer text would overwrite the next field.
    char *rest = at + oldLength;
    std::memmove(at + newLength, rest, ErrILength() - static_cast<size_t>(rest - record));
    std::memcpy(at, text, newLength);
    ErrISetLength(static_cast<uint32_t>(total));
    return ERR_OK;
}

// A formatted text field with its message number split off and its
// argument values; then the message-number pair that belongs to it.
ERR_RC ReplaceText(int field, int msgNoField, const char *format, va_list args) {
    char msgNo[ERR_MSGNO_MAX + 1];
    bool found = false;
    const char *rest = ErrISplitMsgNo(format != nullptr ? format : "", msgNo, &found);
    char filtered[ERR_FMT_BUF];
    ErrFmtFilter(filtered, sizeof filtered, rest);
    char text[ERR_FMT_BUF], vargs[ERR_FMT_BUF];
    // Both formats read the same arguments, and vsnprintf uses up the list it is given, so the
    // second pass needs its own copy.
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, rest, args);
    std::vsnprintf(vargs, sizeof vargs, filtered, copy);
    va_end(copy);
    // The steps run in order and stop at the first failure; replacements already made stay in the
    // record.
    ERR_RC rc = ReplaceField(field, text);
    if (rc != ERR_OK)
        return rc;
    if (found && msgNo[0] != '\0') {
        rc = ReplaceField(msgNoField, msgNo);
        return rc == ERR_OK ? ReplaceField(msgNoField + 1, vargs) : rc;
    }
    // Without a message number the pair is emptied, so that no number or values of the former text
    // remain beside the new one.
    rc = ReplaceField(msgNoField, "");
    return rc == ERR_OK ? ReplaceField(msgNoField + 1, "") : rc;
}

ERR_RC ReplaceNumber(int field, int value, bool emptyForZero) {
    char text[16] = "";
    // A zero return code or counter becomes an empty field, while errno 0 is stored as "0" because
    // its caller passes false.
    if (value != 0 || !emptyForZero)
        std::snprintf(text, sizeof text, "%d", value);
    return ReplaceField(field, text);
}

} // namespace

ERR_RC ErrReplace(int field, ...) {
    if (ErrILength() == 0) {
        ErrITrcPlain(2, "ErrReplace: no error info available\n");
        return ERR_NO_INFO;
    }
    // Refused before the argument list is opened, since the field decides which type is read from
    // it.
    if (field <= ERR_FLD_FORMAT || field == ERR_FLD_TIME || field > ERR_FLD_DETAIL_VARGS)
        return ERR_BAD_FIELD;
    va_list args;
    va_start(args, field);
    ERR_RC rc;
    switch (field) {
    case ERR_FLD_ERROR:
        rc = ReplaceText(field, ERR_FLD_DESCR_MSGNO, va_arg(args, const char *), args);
        break;
    case ERR_FLD_DETAIL:
        rc = ReplaceText(field, ERR_FLD_DETAIL_MSGNO, va_arg(args, const char *), args);
        break;
    case ERR_FLD_RC:
    case ERR_FLD_COUNTER:
        rc = ReplaceNumber(field, va_arg(args, int), true);
        break;
    case ERR_FLD_ERRNO: {
        int errnum = va_arg(args, int);
        rc = ReplaceNumber(field, errnum, false);
        if (rc == ERR_OK) {
            char text[ERR_ERRNO_TEXT];
            // The text follows the number: an errno of 0 or above the limit of ErrPrErrno2 gives
            // an empty string here, which clears the former text.
            rc = ReplaceField(ERR_FLD_ERRNO_TEXT, ErrPrErrno2(errnum, text, sizeof text));
        }
        break;
    }
    case ERR_FLD_LOCATION:
    case ERR_FLD_DESCR_MSGNO:
    case ERR_FLD_DETAIL_MSGNO: {
        const char *format = va_arg(args, const char *);
        char text[ERR_FMT_BUF];
        std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
        rc = ReplaceField(field, text);
        break;
    }
    // The remaining fields take the string as it is; a percent sign in it has no meaning.
    default: {
        const char *text = va_arg(args, const char *);
        rc = ReplaceField(field, text != nullptr ? text : "");
        break;
    }
    }
    va_end(args);
    return rc;
}

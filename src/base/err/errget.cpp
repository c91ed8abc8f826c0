// errget.cpp - reading the record back (with its damage checks), handing it
// out, and copying whole records in and out, also in the network form.
#include <cstring>

#include "base/err/err_internal.h"
#include "text/ebcdic.h"
#include "text/utf8fast.h"

namespace {

// Reads the process's error record back and moves whole records in and out, in the internal or the
// network form. Readers that need a sound record go through ErrIGet, which checks length,
// eye-catchers and field count before ErrIWalk sets the field pointers; ErrGetFld walks by itself
// and accepts a partly damaged record. The pointers handed out lead into the shared area, so they
// hold only until the record is replaced or cleared. The functions that copy in allocate the area
// first and set the record length to match what they stored.
constexpr unsigned char kEbcdicEye[] = {0x5C, 0xC5, 0xD9, 0xD9, 0x5C};
constexpr size_t kMinReceived = 8;

// Both ends carry "*ERR*" with its NUL; never reads outside the bytes.
bool EyeCatchersIntact(const char *record, size_t length) {
    // Each eye-catcher takes 6 bytes with its NUL, so 12 bytes is the least length at which the
    // two cannot overlap. This test comes first because the second comparison would otherwise
    // start before the record.
    return length >= 2 * ERR_EYE_SIZE && std::memcmp(record, ERR_EYE, ERR_EYE_SIZE) == 0 &&
           std::memcmp(record + length - ERR_EYE_SIZE, ERR_EYE, ERR_EYE_SIZE) == 0;
}

// The count covers the whole length and may exceed 21, as nothing stops at the last field; callers
// use it as a lower bound and in their messages.
int CountNuls(const char *record, size_t length) {
    int count = 0;
    for (size_t i = 0; i < length; ++i)
        count += record[i] == '\0';
    return count;
}

void AllEmpty(const char *fields[ERR_FIELDS]) {
    for (int i = 0; i < ERR_FIELDS; ++i)
        fields[i] = "";
}

// A null out means that the caller does not want this field.
void Deliver(const char *value, const char **out) {
    if (out != nullptr)
        *out = value;
}

void DumpDamaged(const void *record, size_t length) {
    if (ErrITrcLevel() != 0)
        ErrITrcDump(record, length);
}

} // namespace

// Each field runs to its NUL, and the next one starts right behind it, so an empty field is a
// pointer to its own NUL. Bytes with no NUL before the end do not count as a field. The result is
// all or nothing: if the walk finds 20 fields, the pointers already set go back to empty texts,
// while count still tells the caller 20.
bool ErrIWalk(const char *record, uint32_t length, const char *fields[ERR_FIELDS], int *count) {
    AllEmpty(fields);
    *count = 0;
    const char *end = record + length;
    for (const char *at = record; at < end && *count < ERR_FIELDS; ++*count) {
        const char *nul = static_cast<const char *>(std::memchr(at, '\0', static_cast<size_t>(end - at)));
        if (nul == nullptr)
            break;
        fields[*count] = at;
        at = nul + 1;
    }
    if (*count < ERR_FIELDS)
        AllEmpty(fields);
    return *count == ERR_FIELDS;
}

// The order of the checks matters: the length must be known to lie within the 500-byte area before
// the end eye-catcher is looked up through it, and the frame must be intact before the fields are
// counted. The pointers are emptied first, so a caller can use them whatever code comes back.
ERR_RC ErrIGet(const char *fields[ERR_FIELDS]) {
    AllEmpty(fields);
    const uint32_t length = ErrILength();
    if (length == 0) {
        ErrITrcPlain(2, "ErrIGet: no QOR error info available\n");
        return ERR_NO_INFO;
    }
    if (length > ERR_MAX_LEN) {
        ErrITrcError(__FILE__, __LINE__, "ErrIGet: bad length (%d)\n", static_cast<int>(length));
        return ERR_BAD_LENGTH;
    }
    const char *record = ErrIArea();
    if (!EyeCatchersIntact(record, length)) {
        ErrITrcError(__FILE__, __LINE__, "ErrIGet: eyecatcher destroyed");
        DumpDamaged(record, length);
        return ERR_DAMAGED;
    }
    int nuls = CountNuls(record, length);
    int count = 0;
    if (nuls < ERR_FIELDS || !ErrIWalk(record, length, fields, &count)) {
        ErrITrcError(__FILE__, __LINE__, "ErrIGet: error info incomplete (%d fields only)", nuls);
        return ERR_INCOMPLETE;
    }
    return ERR_OK;
}

ERR_RC ErrGetAll(const char **component, const char **version, const char **module, const char **line,
                 const char **text, const char **rc, const char **detail, const char **systemCall, const char **errnum,
                 const char **location, const char **time, const char **release, const char **errnoText,
                 const char **counter, const char **descrMsgNo, const char **descrVargs, const char **detailMsgNo,
                 const char **detailVargs) {
    const char *f[ERR_FIELDS];
    ERR_RC rc0 = ErrIGet(f);
    const struct {
        const char **out;
        int field;
    } outs[] = {
        {component, ERR_FLD_COMPONENT},
        {version, ERR_FLD_VERSION},
        {module, ERR_FLD_MODULE},
        {line, ERR_FLD_LINE},
        {text, ERR_FLD_ERROR},
        {rc, ERR_FLD_RC},
        {detail, ERR_FLD_DETAIL},
        {systemCall, ERR_FLD_SYSCALL},
        {errnum, ERR_FLD_ERRNO},
        {location, ERR_FLD_LOCATION},
        {time, ERR_FLD_TIME},
        {release, ERR_FLD_RELEASE},
        {errnoText, ERR_FLD_ERRNO_TEXT},
        {counter, ERR_FLD_COUNTER},
        {descrMsgNo, ERR_FLD_DESCR_MSGNO},
        {descrVargs, ERR_FLD_DESCR_VARGS},
        {detailMsgNo, ERR_FLD_DETAIL_MSGNO},
        {detailVargs, ERR_FLD_DETAIL_VARGS},
    };
    // This runs after a failed ErrIGet as well, since the fields are empty texts then; the
    // callers' pointers are set in either case and only the return code tells the difference.
    for (const auto &o : outs)
        Deliver(f[o.field], o.out);
    return rc0;
}

ERR_RC ErrGet(const char **component, const char **version, const char **module, const char **line, const char **text,
              const char **rc, const char **detail, const char **systemCall, const char **errnum, const char **location,
              const char **time, const char **release, const char **errnoText, const char **counter) {
    return ErrGetAll(component, version, module, line, text, rc, detail, systemCall, errnum, location, time, release,
                     errnoText, counter, nullptr, nullptr, nullptr, nullptr);
}

ERR_RC ErrGetL(int, const char **component, const char **version, const char **module, const char **line,
               const char **text, const char **rc, const char **detail, const char **systemCall, const char **errnum,
               const char **location, const char **time, const char **release, const char **errnoText,
               const char **counter) {
    return ErrGet(component, version, module, line, text, rc, detail, systemCall, errnum, location, time, release,
                  errnoText, counter);
}

const char *ErrGetFldL(int field) {
    const char *f[ERR_FIELDS];
    // Only fields 2 to 15 can be read this way. The eye-catchers, the format field and the four
    // message-number and argument fields give an empty text, as does a record that fails any check
    // of ErrIGet.
    if (ErrIGet(f) != ERR_OK || field < ERR_FLD_ERROR || field > ERR_FLD_LOCATION)
        return "";
    return f[field];
}

const char *ErrGetFld(int field) {
    if (ErrILength() == 0) {
        ErrITrcPlain(2, "ErrGetFld: no error info available\n");
        return "";
    }
    if (field >= ERR_FIELDS)
        return "";
    // Walks only up to the field asked for, so that fields before damage at
    // the record's end can still be read.
    const char *at = ErrIArea();
    // The length is capped at 500 here because ErrIGet's length check is not made on this path,
    // and the walk must stay inside the area.
    const char *end = at + (ErrILength() <= ERR_MAX_LEN ? ErrILength() : ERR_MAX_LEN);
    // A negative number is taken as 0 and gives the leading eye-catcher.
    int wanted = field > 0 ? field : 0;
    for (int n = 0; at < end; ++n) {
        const char *nul = static_cast<const char *>(std::memchr(at, '\0', static_cast<size_t>(end - at)));
        if (nul == nullptr)
            break;
        if (n == wanted)
            return at;
        at = nul + 1;
    }
    ErrITrcError(__FILE__, __LINE__, "ErrIGet: error info incomplete (%d fields only)",
                 CountNuls(ErrIArea(), static_cast<size_t>(end - ErrIArea())));
    return "";
}

bool ErrIsAInfo() { return ErrILength() > 0; }

// The caller gets the internal area itself, not a copy, and gets it even when the code is
// ERR_NO_INFO. It may thus be filled from outside, after which ErrSetLength makes the bytes the
// present record.
ERR_RC ErrGetAttr(char **record, uint32_t *length) {
    if (ErrIAlloc() != ERR_OK)
        return ERR_NO_MEMORY;
    *record = ErrIArea();
    *length = ErrILength();
    return ErrILength() > 0 ? ERR_OK : ERR_NO_INFO;
}

ERR_RC ErrCpFrom(void *destination, size_t size) {
    // Having no record counts as success and leaves the destination untouched, so a caller that
    // must tell the cases apart asks ErrIsAInfo first.
    if (ErrILength() == 0)
        return ERR_OK;
    if (ErrILength() > size) {
        ErrITrcError(__FILE__, __LINE__, "ErrCpFrom: user error area too small (%d bytes)", static_cast<int>(size));
        return ERR_TOO_LARGE;
    }
    std::memcpy(destination, ErrIArea(), ErrILength());
    return ERR_OK;
}

// The present record is touched only after all checks have passed, so a refused record leaves the
// old one in place. The field count is not checked here; ErrIGet finds a short record when it is
// read.
ERR_RC ErrCpTo(const void *record, size_t length) {
    const char *bytes = static_cast<const char *>(record);
    if (!EyeCatchersIntact(bytes, length)) {
        ErrITrcError(__FILE__, __LINE__, "ErrCpTo: bad err info (eyecatcher destroyed)");
        DumpDamaged(bytes, length);
        return ERR_DAMAGED;
    }
    if (ErrIAlloc() != ERR_OK)
        return ERR_NO_MEMORY;
    if (length > ERR_MAX_LEN) {
        ErrITrcError(__FILE__, __LINE__, "ErrCpTo: error info too large (%d bytes)", static_cast<int>(length));
        return ERR_TOO_LARGE;
    }
    std::memcpy(ErrIArea(), bytes, length);
    // The length is stored before ErrReplace is called, because the copied record must be the
    // present one when its counter field is changed. The copy thus carries the next number of this
    // process, not the one it came with.
    ErrISetLength(static_cast<uint32_t>(length));
    ErrReplace(ERR_FLD_COUNTER, static_cast<int>(ErrINextCounter()));
    return ERR_OK;
}

ERR_RC ErrCpIntToNet2(unsigned char *destination, size_t *length, size_t size, const char *record,
                      size_t recordLength) {
    if (UcnToUtf8nFastOverlap_2(destination, size, length, record, recordLength) != 0)
        return ERR_CONVERSION;
    return ERR_OK;
}

ERR_RC ErrCpIntToNet(unsigned char *destination, size_t *length, size_t size) {
    if (ErrIAlloc() != ERR_OK)
        return ERR_NO_MEMORY;
    // With no record the length is 0, and the conversion is called for zero bytes.
    return ErrCpIntToNet2(destination, length, size, ErrIArea(), ErrILength());
}

// The bytes are converted straight into the record area, so from that step on the previous record
// is lost, even if the received one is then refused. Only the length check before it leaves the
// old record as it was.
ERR_RC ErrCpNetToInt(const unsigned char *source, size_t length) {
    if (ErrIAlloc() != ERR_OK)
        return ERR_NO_MEMORY;
    if (length > ERR_MAX_LEN) {
        ErrITrcError(__FILE__, __LINE__, "ErrCpNetToInt2: internal area too small (%d<%d)",
                     static_cast<int>(ERR_MAX_LEN), static_cast<int>(length));
        return ERR_TOO_LARGE;
    }
    char *record = ErrIArea();
    size_t received = length;
    // The length test makes sure that the 5 bytes compared are there. In this branch the
    // conversion maps byte for byte, so received keeps the value of length; the other branch sets
    // it to the converted length.
    if (length > 4 && std::memcmp(source, kEbcdicEye, sizeof kEbcdicEye) == 0) {
        E8nToUcn(record, source, static_cast<int>(length));
    } else if (Utf8nToUcnFastOverlap_2(record, ERR_MAX_LEN, &received, source, length) != 0) {
        // The area may hold part of a conversion, so the length is set to 0 and readers see no
        // record.
        ErrISetLength(0);
        return ERR_CONVERSION;
    }
    if (received < kMinReceived || !EyeCatchersIntact(record, received)) {
        ErrITrcError(__FILE__, __LINE__, "ErrCpNetToInt: bad err info (eyecatcher destroyed)");
        DumpDamaged(record, received);
        // ErrClear wipes the area only when the length is above 0. The received length is
        // therefore set first, so that the refused bytes are really erased.
        ErrISetLength(static_cast<uint32_t>(received));
        ErrClear();
        return ERR_DAMAGED;
    }
    int nuls = CountNuls(record, received);
    if (nuls < ERR_FIELDS) {
        ErrITrcError(__FILE__, __LINE__, "ErrCpNetToInt: error info incomplete (%d fields only)", nuls);
        ErrISetLength(static_cast<uint32_t>(received));
        ErrClear();
        // Too few fields give ERR_DAMAGED here, whereas ErrIGet reports the same state as
        // ERR_INCOMPLETE.
        return ERR_DAMAGED;
    }
    ErrISetLength(static_cast<uint32_t>(received));
    return ERR_OK;
}

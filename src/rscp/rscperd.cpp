// rscperd.cpp - readers of the error record.
//
// The final entry is the slot of the last report, slot min(count, 5).  A
// record without reports has no final entry: its codes read 0 and nothing
// is copied, rather than reading before the first slot.
#include <cstring>

#include "rscp/rscperr_internal.h"
#include "rscp/rscpstrf.h"
#include "text/sbconv.h"

namespace {

// Goes by the number of used slots, not by the raw count: a count of 7 gives 5 used slots and so
// entry[4], a count of 2 gives entry[1]. The result points into the caller's record and is null
// without reports, so callers test it before use.
const rscpErrorEntry_t *FinalEntry(const rscpErrorInfo_t *record) {
    const int used = rscpIUsedSlots(*record);
    return used > 0 ? &record->entry[used - 1] : nullptr;
}

// The field's value, at most size characters, without terminator.
int CopyValue(QOR_UC *buffer, int size, const QOR_UC *field, int n) {
    if (buffer == nullptr || size < 1)
        return 0;
    int length = strflen(field, n);
    // A value longer than size is cut without a sign to the caller: 20 characters with a size of 8
    // return 8.
    length = length < size ? length : size;
    std::memcpy(buffer, field, static_cast<std::size_t>(length));
    return length;
}

void Store(int *out, int value) {
    if (out != nullptr)
        *out = value;
}

} // namespace

rscpReturnCode_t rscpeFinalErrorCode(const rscpErrorInfo_t *record) {
    if (record == nullptr)
        return RSCPEINVAL;
    const rscpErrorEntry_t *entry = FinalEntry(record);
    return entry != nullptr ? entry->code : 0;
}

rscpReturnCode_t rscpeStartingErrorCode(const rscpErrorInfo_t *record) {
    if (record == nullptr)
        return RSCPEINVAL;
    return rscpIUsedSlots(*record) > 0 ? record->entry[0].code : 0;
}

int rscpeFinalErrorText(const rscpErrorInfo_t *record, QOR_UC *buffer, int size) {
    const rscpErrorEntry_t *entry = record != nullptr ? FinalEntry(record) : nullptr;
    return entry != nullptr ? CopyValue(buffer, size, entry->text, RSCP_ERR_TEXT) : 0;
}

int rscpeFinalErrorTextU8(const rscpErrorInfo_t *record, char *buffer, int size) {
    QOR_UC text[RSCP_ERR_TEXT];
    // The limit is the smaller of the caller's size and the local array, so a size of 200 still
    // reads at most 68 characters into text.
    const int n = rscpeFinalErrorText(record, text, size < RSCP_ERR_TEXT ? size : RSCP_ERR_TEXT);
    UcnToA7nSubst(buffer, text, n, '#');
    return n;
}

int rscpeFinalErrorParams(const rscpErrorInfo_t *record, QOR_UC *p3, int *p3Length, int p3Size, QOR_UC *p4,
                          int *p4Length, int p4Size) {
    const rscpErrorEntry_t *entry = record != nullptr ? FinalEntry(record) : nullptr;
    // A null buffer counts as length 0, so a caller can fetch one parameter and pass null for the
    // other.
    const int n3 = entry != nullptr ? CopyValue(p3, p3Size, entry->p3, RSCP_ERR_PARAM) : 0;
    const int n4 = entry != nullptr ? CopyValue(p4, p4Size, entry->p4, RSCP_ERR_PARAM) : 0;
    // Stored even when there is no record or no entry, so that the caller's lengths read 0 then.
    Store(p3Length, n3);
    Store(p4Length, n4);
    return n3 + n4;
}

int rscpeFinalErrorProc(const rscpErrorInfo_t *record, QOR_UC *buffer, int size, int32_t *location) {
    const rscpErrorEntry_t *entry = record != nullptr ? FinalEntry(record) : nullptr;
    // Filled apart from the module copy, so the location arrives even when buffer is null.
    if (location != nullptr)
        *location = entry != nullptr ? entry->location : 0;
    return entry != nullptr ? CopyValue(buffer, size, entry->module, sizeof entry->module) : 0;
}

int32_t rscpeFinalSqlCode(const rscpErrorInfo_t *record) { return record != nullptr ? record->sqlCode : 0; }

int rscpeFinalSqlMsg(const rscpErrorInfo_t *record, QOR_UC *buffer, int size) {
    return record != nullptr ? CopyValue(buffer, size, record->sqlMessage, RSCP_ERR_TEXT) : 0;
}

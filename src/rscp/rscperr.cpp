// rscperr.cpp - the error record, the error sink and the foreign-source
// reporters.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "rscp/rscperr_internal.h"
#include "rscp/rscpi_internal.h"
#include "rscp/rscpstrf.h"
#include "text/rfbfmt.h"

namespace {

// The record starts cleared: every slot blank with zero numbers.
rscpThrData_t ClearedData() {
    rscpThrData_t data{};
    // The clearing routine blanks only the used slots, so the count is set to 5 first. With the
    // count at 0 its loop would not run and the slots would hold zero bytes instead of blanks. It
    // sets the count back to 0 itself.
    data.error.count = RSCP_ERR_SLOTS;
    rscpcei_clear_error_info(&data.error);
    return data;
}

} // namespace

rscpThrData_t h_rscp_thr_data = ClearedData();
rscpThrData_t *h_rscp_thr_data_ptr = &h_rscp_thr_data;
// Raised by the sink and by the foreign-source reporters alike, so the sequence numbers of the
// entries show the order of all reports.
uint64_t rscpe_callcnt = 0;
uint64_t rscpe_abortcnt = 0;

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscperr.cpp#1 $";

constexpr int kModule = 8;
constexpr int kMessageClass = 20;
constexpr int kTraceLine = 400;
constexpr int kTraceModule = 32;
constexpr int kTraceText = 100;
// Fatal errors after this many still log and exit, but print no box.
constexpr uint64_t kAbortsWithBox = 19;

// Searched from the top for an equal code. The last row is the terminator: it is the answer for
// codes without a row, such as 1024, and must stay last.
const rscpICodeRow_t kCodeTable[] = {
    {"RSCPEINTERN  Some other internal error             ", 1, "001", 1},
    {"RSCPEIO      Some I/O error.                       ", 8, "004", 1},
    {"RSCPEINVAL   Invalid arguments                     ", 16, "005", 1},
    {"RSCPETOOLONG The data was longer than the buffer.  ", 32, "006", 0},
    {"RSCPECALL    Illegal mixture of procedure calls.   ", 64, "007", 1},
    {"RSCPENOOBJ   No such object                        ", 128, "008", 0},
    {"RSCPEBUSY    Object is busy or locked              ", 256, "009", 0},
    {"RSCPEUNIQ    Selects more than one object          ", 512, "010", 0},
    {"RSCPENOCONV  Wanted conversion not available.      ", 2048, "012", 0},
    {"RSCPEBADO    A handle is invalid or corrupted.     ", 4096, "013", 1},
    {"RSCPEODATA   There is no more data.                ", 8192, "014", 0},
    {"RSCPEROLLBACK  There happened a data base roll back", 16384, "015", 1},
    {"                                                   ", 0, "   ", 0},
};
// Leaves out the terminator, so this value is at once the number of searchable rows and the index
// of the terminator.
constexpr int kCodeRows = sizeof kCodeTable / sizeof kCodeTable[0] - 1;

struct SourceName {
    QOR_UC letter;
    const char *name;
};

const SourceName kSourceNames[] = {
    {'C', "Codepage handling (RSCP)           "}, {'I', "Internationalization (I18n, NLS)   "},
    {'E', "Temporary sequential storage (RSTS)"}, {'P', "Spooler (RSPO)                     "},
    {'T', "Primary key table access (RTAB)    "}, {'N', "DD name-table access (NTAB)        "},
    {'S', "General table access (RSQL)        "}, {'Q', "Database management (SQL)          "},
    {'F', "Filesystem (FS or NFS) usage       "}, {'O', "low level libraries (PORT)         "},
};

rscpErrorInfo_t &Record() { return h_rscp_thr_data_ptr->error; }

// The slot of the next report: behind the chain when the append flag is
// set (the fifth slot once the chain is full), else a new chain in the
// first.  The count saturates instead of wrapping, so that it never turns
// negative and sends a reader before the first slot.
rscpErrorEntry_t &NextSlot(bool keepAppendFlag) {
    rscpErrorInfo_t &record = Record();
    int slot = 0;
    if (h_rscp_thr_data_ptr->append) {
        h_rscp_thr_data_ptr->append = keepAppendFlag;
        // With the append flag set, a count of 2 gives slot 2 and then count 3. Counts of 4 and
        // above give slot 4, so later reports overwrite the fifth entry while the count goes on
        // rising.
        slot = record.count < RSCP_ERR_SLOTS - 1 ? (record.count > 0 ? record.count : 0) : RSCP_ERR_SLOTS - 1;
        if (record.count < INT16_MAX)
            record.count = static_cast<int16_t>(record.count + 1);
    } else {
        // The flag decides about the next report, not this one. A foreign source leaves it set, so
        // the sink's report lands behind it; the sink clears it, so the report after that starts a
        // new chain.
        h_rscp_thr_data_ptr->append = keepAppendFlag;
        record.count = 1;
    }
    return record.entry[slot];
}

// A foreign source starts or extends a chain and leaves the append flag
// set for the library's own report that follows.
rscpErrorInfo_t &StoreSource(QOR_UC source) {
    ++rscpe_callcnt;
    // The entry gets the source letter and sequence number here; the codes and texts of the
    // foreign source go into the fields of the record itself, which is why the record and not the
    // entry is returned.
    rscpErrorEntry_t &entry = NextSlot(true);
    entry.source = source;
    entry.sequence = rscpe_callcnt;
    return Record();
}

void StoreParam(QOR_UC *field, unsigned char &lengthByte, const QOR_UC *value, int32_t length) {
    // A null value or a length below -1 counts as empty, and exactly -1 means measure up to the
    // NUL.
    if (value == nullptr || length < -1)
        length = 0;
    else if (length == -1)
        length = static_cast<int32_t>(std::strlen(value));
    // Cut to the field: a value of 70 characters keeps 64 and the length byte reads 64. The rest
    // of a shorter field is blank, so the length byte is what tells trailing blanks of the value
    // from padding.
    const int kept = length < RSCP_ERR_PARAM ? length : RSCP_ERR_PARAM;
    lengthByte = static_cast<unsigned char>(kept);
    std::memset(field, ' ', RSCP_ERR_PARAM);
    if (kept > 0)
        std::memcpy(field, value, static_cast<std::size_t>(kept));
}

bool HoldsDatabaseEntry(const rscpErrorInfo_t &record) {
    for (const rscpErrorEntry_t &entry : record.entry)
        if (entry.source == 'Q')
            return true;
    return false;
}

// Appends a counted text to the trace line, never past its end.
void Append(QOR_UC *line, int &used, const QOR_UC *text, int length) {
    // With 395 characters used and 10 to add, the room is 5 and 5 are copied. Once the line is
    // full nothing more is added, so the closing bracket can be missing from a long line.
    const int room = kTraceLine - used;
    const int n = length < room ? length : room;
    if (n > 0) {
        std::memcpy(line + used, text, static_cast<std::size_t>(n));
        used += n;
    }
}

int GivenLength(const QOR_UC *value, int32_t length) {
    if (value == nullptr)
        return 0;
    // Reads the length like StoreParam but without the limit of 64, so the trace can show more of
    // a parameter than the record keeps.
    return length == -1 ? static_cast<int>(std::strlen(value)) : (length > 0 ? length : 0);
}

// The error's line for the user trace: "rscpe__error <code> at <module>
// (<location>;<line>) "<text>" (<p3>,<p4>)".
void WriteUserTrace(rscpReturnCode_t code, bool fatal, const char *ident, int32_t location, int32_t line,
                    const QOR_UC *text, const QOR_UC *p3, int32_t p3Length, const QOR_UC *p4, int32_t p4Length) {
    const char *module = ident != nullptr ? myModulnameFromWhatstring(ident) : "?module?";
    // Stops the name before a '#' or tab, which leaves the revision out of the trace line.
    int moduleLength = static_cast<int>(std::strcspn(module, "#\t"));
    if (moduleLength > kTraceModule)
        moduleLength = kTraceModule;
    QOR_UC traceLine[kTraceLine + 1];
    int used = std::snprintf(traceLine, sizeof traceLine, "rscpe__error %ld at %.*s(%d;%d) \"%.*s\" (",
                             static_cast<long>(code), moduleLength, module, location, line, kTraceText,
                             text != nullptr ? text : "?text?");
    // snprintf returns the length it would have needed, or a negative number on failure. Without
    // this clamp, used could point past the array.
    used = used < 0 ? 0 : (used > kTraceLine ? kTraceLine : used);
    Append(traceLine, used, p3, GivenLength(p3, p3Length));
    Append(traceLine, used, ",", 1);
    Append(traceLine, used, p4, GivenLength(p4, p4Length));
    Append(traceLine, used, ")", 1);
    traceLine[used] = '\0';
    if (fatal)
        rscpHook_rstrfn_flush_next();
    rscpHook_rstrw2usrU(0, kIdent, __LINE__, traceLine, -1);
}

[[noreturn]] void EndProcess(rscpErrorInfo_t &record, const rscpErrorEntry_t &entry) {
    ++rscpe_abortcnt;
    // abort need not write out buffered streams, so stdout is flushed here, before the box appears
    // on stderr.
    std::fflush(stdout);
    // The counter was raised just above, so the 19th fatal error still prints the box and the 20th
    // does not.
    if (rscpe_abortcnt <= kAbortsWithBox)
        rscpep1_err_print1(&record, stderr);
    rscpep3_err_print3(&record);
    char messageClass[kMessageClass + 1];
    strzcpy(messageClass, entry.messageClass, kMessageClass);
    // The record's number field has no terminator, so it is copied with one added. Base 10 matters
    // below because of the leading zeros: "013" must give 13, and three blanks give 0.
    char number[4] = {entry.messageNumber[0], entry.messageNumber[1], entry.messageNumber[2], 0};
    rscpHook_qor_dext(entry.code == RSCPEBUSY ? 8 : 10, messageClass,
                      static_cast<int>(std::strtol(number, nullptr, 10)), 0, 2, entry.p3, entry.p3Length, entry.p4,
                      entry.p4Length);
    // Reached when the exit hook returns; the sink relies on this function not coming back.
    std::abort();
}

} // namespace

const rscpICodeRow_t &rscpICodeRow(rscpReturnCode_t code) {
    for (int i = 0; i < kCodeRows; ++i)
        if (kCodeTable[i].code == code)
            return kCodeTable[i];
    return kCodeTable[kCodeRows];
}

const char *rscpISourceName(QOR_UC source) {
    for (const SourceName &row : kSourceNames)
        if (row.letter == source)
            return row.name;
    return "stranger";
}

int rscpIUsedSlots(const rscpErrorInfo_t &record) {
    // Brings the count into 0 to 5: a count of 7 gives 5, a negative one 0. Code that indexes the
    // slots from the count goes through this function.
    return record.count < 1 ? 0 : (record.count < RSCP_ERR_SLOTS ? record.count : RSCP_ERR_SLOTS);
}

rscpReturnCode_t rscpe__error(rscpReturnCode_t code, QOR_UC source, uint32_t mask, const char *ident, int32_t location,
                              int32_t line, const QOR_UC *text, const QOR_UC *messageId, const QOR_UC *p3,
                              int32_t p3Length, const QOR_UC *p4, int32_t p4Length) {
    // Taken before anything else, since the calls below may change errno.
    const int osErrno = errno;
    ++rscpe_callcnt;
    rscpErrorInfo_t &record = Record();
    rscpErrorEntry_t &entry = NextSlot(false);
    entry.source = source;
    // An error number already in the record stays, so one stored by the filesystem reporter is not
    // replaced by whatever errno holds when the library reports.
    if (record.osErrno == 0)
        record.osErrno = osErrno;
    if (const QOR_UC *impromptu = rscpIImpromptuInitializer())
        std::memcpy(record.impromptu, impromptu, RSCP_IMPROMPTU_NAME);
    strfcpy(entry.module, ident != nullptr ? myModulnameFromWhatstring(ident) : "?modul?", kModule);
    entry.code = code;
    entry.location = location;
    entry.line = line;
    entry.sequence = rscpe_callcnt;
    bool logAtOnce = false;
    // Class 'I' codes are not looked up in the table: message class and number stay untouched and
    // the entry is not logged at once. If such an error is fatal, EndProcess still hands it to the
    // log.
    if (source != 'I') {
        const rscpICodeRow_t &row = rscpICodeRow(code);
        strfcpy(entry.messageClass, "TS", kMessageClass);
        std::memcpy(entry.messageNumber, row.number, 3);
        logAtOnce = row.log != 0;
    }
    strfcpy(entry.messageId, messageId, 3);
    StoreParam(entry.p3, entry.p3Length, p3, p3Length);
    StoreParam(entry.p4, entry.p4Length, p4, p4Length);
    strfcpy(entry.text, text != nullptr ? text : "?text?", RSCP_ERR_TEXT);
    // The SQL code and message belong to a 'Q' entry. Without one in the slots they are cleared,
    // so that an old database error does not show up with this report.
    if (!HoldsDatabaseEntry(record)) {
        record.sqlCode = 0;
        strfcpy(record.sqlMessage, nullptr, RSCP_ERR_TEXT);
    }
    // Slots are reused, so the mark of an earlier report must go before the log call below;
    // otherwise this entry would be passed over as already logged.
    entry.logged = 0;

    // The mask names the codes the caller can handle. Code 16 with mask 48 gives 16 and is
    // returned; code 16 with mask 32 gives 0 and ends the process. A mask of 0 makes every code
    // fatal, and code 0 is fatal with every mask.
    const bool fatal = (code & mask) == 0;
    if (h_rstr_to_stderr) {
        std::fputs("rscpe__error tracing:\n", stderr);
        rscpep1_err_print1(&record, stderr);
    }
    if ((rscpHook_rstrcusr() & 0xFF) != 0)
        WriteUserTrace(code, fatal, ident, location, line, text, p3, p3Length, p4, p4Length);
    // Depends on the code's table row, not on fatal. A fatal error comes by the log call again in
    // EndProcess, but the logged mark keeps the entry from going out twice.
    if (logAtOnce)
        rscpep3_err_print3(&record);
    if (h_rscp_each_err_stderr)
        rscpep2_err_print2(&record, rscptf1__trace_function);
    if (h_rscp_each_err_trace && rscptf5__stack_trace != nullptr) {
        // The default is stored, so later stack traces go to stderr as well until another file is
        // set.
        if (rscptf4__trace_file == nullptr)
            rscptf4__trace_file = stderr;
        rscptf5__stack_trace(rscptf4__trace_file);
    }
    if (!fatal)
        return code;
    EndProcess(record, entry);
}

void rscpeas__append_source() { h_rscp_thr_data_ptr->append = 1; }

void rscpeft__err_from_rtab(int32_t rtabCode, unsigned char a, unsigned char b, const QOR_UC *tableName,
                            const QOR_UC *key) {
    rscpErrorInfo_t &record = StoreSource('T');
    record.rtabCode = rtabCode;
    // The two bytes are stored crosswise: b becomes rtabByte1, the one that is printed, and a
    // becomes rtabByte2.
    record.rtabByte1 = b;
    record.rtabByte2 = a;
    strfcpy(record.tableName, tableName, sizeof record.tableName);
    strfcpy(record.dbKey, key, sizeof record.dbKey);
}

void rscpefn__err_from_ntab(int32_t ntabCode) { StoreSource('N').ntabCode = ntabCode; }

void rscpefs__err_from_rsql(int32_t rsqlCode) { StoreSource('S').rsqlCode = rsqlCode; }

void rscpefq__err_from_sql(int32_t sqlCode, const QOR_UC *message, int32_t length) {
    rscpErrorInfo_t &record = StoreSource('Q');
    record.sqlCode = sqlCode;
    // A length of 0 means no message, whatever the pointer holds; other lengths are passed on as
    // given.
    strffcpy(record.sqlMessage, RSCP_ERR_TEXT, length != 0 ? message : nullptr, length != 0 ? length : -1);
    // Line breaks and tabs become blanks, so that the message stays on one line when it is
    // printed.
    for (QOR_UC &c : record.sqlMessage)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
}

void rscpeff__err_from_filesystem(int32_t osErrno, const QOR_UC *text, int32_t length) {
    rscpErrorInfo_t &record = StoreSource('F');
    record.osErrno = osErrno;
    if (length < 1)
        strfcpy(record.fsText, text, sizeof record.fsText);
    else
        strffcpy(record.fsText, sizeof record.fsText, text, length);
}

// Gives the live record, not a copy. A caller who wants to restore it later with
// rscproe__remember_old_error must copy the structure, because the next report changes it.
rscpErrorInfo_t *rscple_last_error() { return &Record(); }

void rscpcei_clear_error_info(rscpErrorInfo_t *record) {
    // The loop reads the count on each pass, so the count may be zeroed only after it. Slots
    // beyond the used ones are not touched.
    for (int i = 0; i < rscpIUsedSlots(*record); ++i) {
        rscpErrorEntry_t &entry = record->entry[i];
        // Blanks the whole entry, numbers included, so each number has to be set to 0 afterwards.
        std::memset(&entry, ' ', sizeof entry);
        entry.code = 0;
        entry.location = 0;
        entry.line = 0;
        entry.p3Length = 0;
        entry.p4Length = 0;
        entry.logged = 0;
        entry.sequence = 0;
    }
    record->count = 0;
    record->osErrno = 0;
    record->rtabCode = record->rsqlCode = record->ntabCode = record->sqlCode = 0;
    record->rtabByte1 = record->rtabByte2 = 0;
    for (QOR_UC *field : {record->tableName, record->dbKey})
        std::memset(field, ' ', 30);
    std::memset(record->sqlMessage, ' ', sizeof record->sqlMessage);
    std::memset(record->fsText, ' ', sizeof record->fsText);
    std::memset(record->impromptu, ' ', sizeof record->impromptu);
}

rscpReturnCode_t rscpIReport(const char *ident, rscpReturnCode_t code, uint32_t mask, int32_t location, int32_t line,
                             const char *text, const char *messageId, const char *p3, const char *p4) {
    // A null parameter is passed with length 0, any other with -1 to be measured, so parameters
    // given here must end with a NUL.
    return rscpe__error(code, 'C', mask, ident, location, line, text, messageId, p3, p3 != nullptr ? -1 : 0, p4,
                        p4 != nullptr ? -1 : 0);
}

void rscpce_clear_error() { rscpcei_clear_error_info(&Record()); }

void rscproe__remember_old_error(const rscpErrorInfo_t *saved) {
    // Restores the record alone. The append flag lies outside it and keeps its present value.
    if (saved != nullptr)
        Record() = *saved;
}

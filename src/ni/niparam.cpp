// niparam.cpp - the global parameters of the network interface: the typed
// setter and getter over one table, the older integer forms and the three
// profile parameters an application may hand over.
#include <cstdlib>
#include <cstring>

#include "ni/nibuf.h"

// The variables from here down to nip_bind_address_no_port hold the current values. NiSetParamEx
// writes them and NiGetParamEx reads them with param_section held. They have external linkage, so
// code that reads them directly does so without that lock.
unsigned char nip_portrange;
uint16_t nip_maxport = 1023;
// Starts at 0 and keeps that until the first set. SetPlain stores 1 when 0 is handed over, so 0
// means that no value has been set through it.
uint16_t nip_minport;
uint32_t nip_fragtest;
unsigned char nip_connlocal = 1;
// Must have room for kUdsPathMax bytes, since SetUdsPath copies up to 104 characters and the
// terminator. GetSpecial copies the whole array out, not just the text.
char nip_uds_path[NI_UDS_PATH_LEN];
// The start value. SetSpecial raises smaller requests to 5, so a set cannot bring it below that.
uint32_t nip_queue_len = 20;
// Changes together with nip_qtest_count: SetQtest stores either a pair with this one in 1 to 100
// and the count in 1 to 65535, or 0 in both.
uint32_t nip_qtest_prop;
uint32_t nip_qtest_count;
unsigned char nip_trace_all;
unsigned char nip_incServNo;
unsigned char nip_contInRange = 1;
uint32_t nip_pollTrcLimit;
uint32_t niSockBufferSize;
uint32_t niAutoResolveQorPorts = 1;
unsigned char nip_traceConnectErrors;
unsigned char nip_disableUdsForListenHandles;
unsigned char nip_bind_address_no_port;

namespace {

constexpr const char *kSetName = "NiSetParamEx";
constexpr const char *kGetName = "NiGetParamEx";
constexpr size_t kUdsPathMax = 105; // texts of this length or more are refused
// The largest timeout PfParam accepts, itself included: 86400 passes and 86401 is refused.
// SetHostBufTimeout does not apply it and hands its number straight to the host buffer setter.
constexpr unsigned kHostBufMaxTimeout = 86400;

// How a plain parameter is stored: a flag (1 when the value is not 0), the
// byte itself, or a 16-bit or 32-bit number.
enum Form { FLAG, BYTE, U16, U32 };

// Parameters that live in one variable.  The line is written at level 2
// after a set, with the function name and the value (or its word).
struct Plain {
    unsigned char num;
    Form form;
    // Untyped, so form has to match the real type of the variable. SetPlain and GetPlain cast by
    // form alone, and a U32 row that points at an unsigned char would write four bytes over one.
    void *var;
    // When false, NiGetParamEx passes the parameter on to GetSpecial, which has no case for such a
    // row and refuses it as unknown.
    bool gettable;
    // A printf format whose first argument is the function name. The second is a word when onWord
    // is set and the stored number otherwise, so its conversion must fit that choice.
    const char *line;
    // Null marks a row traced as a number. A row that sets it needs offWord too, because SetPlain
    // tests just this one.
    const char *onWord;
    const char *offWord;
};

const Plain kPlain[] = {
    {NIP_PORTRANGE, FLAG, &nip_portrange, true, "%s: switch NIP_PORTRANGE %s\n", "on", "off"},
    {NIP_MAXPORT, U16, &nip_maxport, true, "%s: set NIP_MAXPORT %d\n", nullptr, nullptr},
    {NIP_MINPORT, U16, &nip_minport, true, "%s: set NIP_MINPORT %d\n", nullptr, nullptr},
    {NIP_CONNLOCAL, BYTE, &nip_connlocal, true, "%s: switch NIP_CONNLOCAL %s%s\n", "on", "off"},
    {NIP_TRACE_ALL, BYTE, &nip_trace_all, true, "%s: switch NIP_TRACE_ALL %s\n", "on", "off"},
    {NIP_INC_SERV_NO, FLAG, &nip_incServNo, true, "%s: switch NIP_INC_SERV_NO to %s\n", "inc", "dec"},
    {NIP_CONT_IN_RANGE, FLAG, &nip_contInRange, true, "%s: switch NIP_CONT_IN_RANGE %s\n", "on", "off"},
    {NIP_SOCK_BUFFER_SIZE, U32, &niSockBufferSize, true, "%s: set NIP_SOCK_BUFFER_SIZE %u\n", nullptr, nullptr},
    {NIP_AUTO_RESOLVE_QOR_PORTS, U32, &niAutoResolveQorPorts, false, "%s: switch NIP_AUTO_RESOLVE_QOR_PORTS %s\n", "on",
     "off"},
    {NIP_TRACE_CONNECT_ERRORS, FLAG, &nip_traceConnectErrors, true, "%s: switch NIP_TRACE_CONNECT_ERRORS %s\n", "on",
     "off"},
    {NIP_DISABLE_UDS_FOR_LISTEN_HANDLES, BYTE, &nip_disableUdsForListenHandles, true,
     "%s: switch NIP_DISABLE_UDS_FOR_LISTEN_HANDLES %s%s\n", "on", "off"},
    {NIP_BIND_ADDRESS_NO_PORT, BYTE, &nip_bind_address_no_port, true, "%s: switch NIP_BIND_ADDRESS_NO_PORT %s\n", "on",
     "off"},
};

// Searches the table from the front, so the first row with the number wins. Null is a normal
// answer: it sends NiSetParamEx to SetSpecial and NiGetParamEx to GetSpecial.
const Plain *FindPlain(unsigned char num) {
    for (const Plain &p : kPlain) {
        if (p.num == num)
            return &p;
    }
    return nullptr;
}

// FLAG and BYTE share one record type because they differ in storing alone: a value of 7 becomes 1
// in a FLAG row and stays 7 in a BYTE row.
unsigned char FormType(Form form) {
    switch (form) {
    case FLAG:
    case BYTE:
        return NI_DT_BOOL;
    case U16:
        return NI_DT_USHORT;
    default:
        return NI_DT_UINT;
    }
}

// Gives the name of the type a parameter takes, for the failure text of CheckType. Any type
// without a case comes out as NI_DT_UCPTR, so a new type needs its own case here.
const char *TypeName(unsigned char type) {
    switch (type) {
    case NI_DT_BOOL:
        return "NI_DT_BOOL";
    case NI_DT_RAW:
        return "NI_DT_RAW";
    case NI_DT_USHORT:
        return "NI_DT_USHORT";
    case NI_DT_UINT:
        return "NI_DT_UINT";
    case NI_DT_NODEADDR:
        return "NI_DT_NODEADDR";
    case NI_DT_VOIDPTR:
        return "NI_DT_VOIDPTR";
    default:
        return "NI_DT_UCPTR";
    }
}

// NIEINVAL when the record's type is not the one the parameter takes.
NI_RC CheckType(const NI_PARAM_DATA *p, unsigned char type) {
    if (p->datatype == type)
        return QOR_O_K;
    char cond[64];
    std::snprintf(cond, sizeof cond, "pParamData->datatype != %s", TypeName(type));
    return NI_PARAM_INVALID(kSetName, cond);
}

void TraceForced(const char *fmt, ...) CTRC_FMT(1);
// Writes a line at entry level 1 as soon as ct_level is 1 or more. The early return stands before
// va_start, so each va_start that runs has its va_end.
void TraceForced(const char *fmt, ...) {
    if (ct_level < 1)
        return;
    va_list args;
    va_start(args, fmt);
    // EntLev is changed and put to 2 inside the lock, so another thread that takes DpLock for its
    // own line does not write it with level 1.
    DpLock();
    EntLev = 1;
    DpTrcVar(tf, fmt, args);
    EntLev = 2;
    DpUnlock();
    va_end(args);
}

// Runs with param_section held by NiSetParamEx. The type is checked before anything is written, so
// a refused record leaves the old value in place.
NI_RC SetPlain(const Plain *p, const NI_PARAM_DATA *d) {
    NI_RC rc = CheckType(d, FormType(p->form));
    if (rc != QOR_O_K)
        return rc;
    // Holds the value as stored, not as requested, so the trace line below shows the effect of the
    // set.
    uint32_t stored;
    switch (p->form) {
    case FLAG:
        // Any nonzero byte becomes 1, so a later get returns 0 or 1 whatever the caller passed.
        stored = d->value.bool_val != 0 ? 1 : 0;
        *static_cast<unsigned char *>(p->var) = static_cast<unsigned char>(stored);
        break;
    case BYTE:
        // The byte is kept as given, so values above 1 survive and can be read back.
        stored = d->value.bool_val;
        *static_cast<unsigned char *>(p->var) = d->value.bool_val;
        break;
    // The replacement of 0 is for NIP_MINPORT alone: there 0 is stored and traced as 1, while
    // NIP_MAXPORT keeps a 0 as it is.
    case U16:
        // A port range never starts at 0.
        stored = p->num == NIP_MINPORT && d->value.ushort_val == 0 ? 1 : d->value.ushort_val;
        *static_cast<uint16_t *>(p->var) = static_cast<uint16_t>(stored);
        break;
    default:
        stored = d->value.uint_val;
        *static_cast<uint32_t *>(p->var) = stored;
        break;
    }
    if (ct_level >= 2) {
        DpLock();
        // The word form passes one more argument, an empty text, for the rows whose line ends in
        // "%s%s". Rows with a single "%s" for the word ignore it, as printf formats allow surplus
        // arguments.
        if (p->onWord != nullptr)
            DpTrc(tf, p->line, kSetName, stored != 0 ? p->onWord : p->offWord, "");
        else
            DpTrc(tf, p->line, kSetName, stored);
        DpUnlock();
    }
    return QOR_O_K;
}

// Fills in the datatype as well as the value, so the caller need not know the type beforehand and
// whatever it put there is overwritten.
void GetPlain(const Plain *p, NI_PARAM_DATA *d) {
    d->datatype = FormType(p->form);
    switch (p->form) {
    case FLAG:
    case BYTE:
        d->value.bool_val = *static_cast<unsigned char *>(p->var);
        break;
    case U16:
        d->value.ushort_val = *static_cast<uint16_t *>(p->var);
        break;
    default:
        d->value.uint_val = *static_cast<uint32_t *>(p->var);
        break;
    }
}

// Prints the host buffers into memory and traces the text in one piece. The size needed is not
// known beforehand, so the buffer doubles until the text fits: 24576, then 49152, then 98304
// bytes. With ct_level 0 there is nowhere to write, and the call succeeds without work.
NI_RC DumpHostBuffers() {
    if (ct_level < 1)
        return QOR_O_K;
    int len = 24576;
    for (;;) {
        char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(len)));
        // Running out of memory is the one case reported to the caller. A failing NiHBufPrintBuf
        // is traced below and still ends in QOR_O_K.
        if (buf == nullptr) {
            NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", kSetName, len);
            NI_SYSERR(tf, "%s: malloc failed for %d bytes\n", kSetName, len);
            return NIEINTERN;
        }
        // Set anew on each pass because NiHBufPrintBuf gets its address and may change it, while
        // len must keep the allocated size for the doubling.
        int used = len;
        unsigned char done = 0;
        NI_RC rc = NiHBufPrintBuf(buf, &used, &done);
        if (rc != QOR_O_K) {
            NI_ERR(tf, "%s: dump failed (rc=%d)\n", kSetName, rc);
        } else if (done == 1) {
            // The dump goes in as an argument and not as the format, so percent signs within it
            // are printed as they are.
            TraceForced("\n%s\n", buf);
        }
        // Freed before the loop is left or repeated, so no path leaks the buffer and the old one
        // is gone before the larger one is requested.
        std::free(buf);
        if (rc != QOR_O_K || done == 1)
            return QOR_O_K;
        len *= 2;
    }
}

// The parameter triggers an action instead of storing a value: 0 dumps, 1 runs both flush
// functions. Nothing is kept, and GetSpecial has no case for it.
NI_RC SetOpcode(const NI_PARAM_DATA *d) {
    switch (d->value.raw_val) {
    case 0:
        return DumpHostBuffers();
    case 1:
        NiIHSBufFlush();
        NiIFlushLocalCheckCache();
        return QOR_O_K;
    default:
        return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: opcode %d unknown", kSetName, d->value.raw_val);
    }
}

// All checks come before the copy, so a refused path leaves the earlier one in force.
NI_RC SetUdsPath(const NI_PARAM_DATA *d) {
    const char *path = d->value.ucptr_val;
    if (path == nullptr)
        return NI_PARAM_INVALID(kSetName, "pParamData->value.ucptr_val == NULL");
    // The limit counts characters without the terminator: 104 pass and fill 105 bytes, 105 are
    // refused.
    size_t len = std::strlen(path);
    if (len >= kUdsPathMax) {
        // The recorded failure gives the two lengths; the trace line after it adds the path
        // itself.
        NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: path too long for param NIP_UDS_PATH (%d>=%d)", kSetName,
                static_cast<int>(len), static_cast<int>(kUdsPathMax));
        NI_ERR(tf, "%s: path too long for param NIP_UDS_PATH (%d>=%d) '%s'\n", kSetName, static_cast<int>(len),
               static_cast<int>(kUdsPathMax), path);
        return NIEINVAL;
    }
    // The port is put in place of the one "%d"; any other conversion would
    // read values that are not there.
    if (!NiIUdsTemplateValid(path))
        return NI_PARAM_INVALID(kSetName, "NIP_UDS_PATH needs exactly one %d");
    // The extra byte is the terminator. Bytes behind it keep what a longer earlier path left
    // there.
    std::memcpy(nip_uds_path, path, len + 1);
    NI_TRC(tf, 2, "%s: Set UDS path to %s\n", kSetName, nip_uds_path);
    return QOR_O_K;
}

// Unpacks two numbers from one: the low 8 bits are the proportion, the next 16 the count. For
// 2610, which is 10 * 256 + 50, prop is 50 and count is 10, and GetSpecial puts the same 2610
// together again. The top 8 bits are dropped and do not come back in a get.
NI_RC SetQtest(uint32_t v) {
    const char *name = kSetName;
    uint32_t prop = v & 0xFF, count = (v >> 8) & 0xFFFF;
    if (v != 0 && prop >= 1 && prop <= 100 && count != 0) {
        nip_qtest_prop = prop;
        nip_qtest_count = count;
        TraceForced("%s: set NIP_QTEST to (%d, %d) ~ %d\n", name, count, prop, v);
        return QOR_O_K;
    }
    // A nonzero value with a part out of range, such as 2560 with count 10 and prop 0, is traced
    // as illegal and then treated like 0: the test goes off and the caller gets QOR_O_K.
    if (v != 0)
        TraceForced("%s: illegal value (%d, %d) ~ %d for NIP_QTEST\n", name, count, prop, v);
    TraceForced("%s: switch NIP_QTEST off\n", name);
    nip_qtest_prop = 0;
    nip_qtest_count = 0;
    return QOR_O_K;
}

// The address lives in the structure that NiIGetThrGlob returns and not in one of the nip_
// variables, which is why it needs a setter of its own and can fail with NIEINTERN.
NI_RC SetLocalAddr(const NI_PARAM_DATA *d) {
    NI_RC rc = CheckType(d, NI_DT_NODEADDR);
    if (rc != QOR_O_K)
        return rc;
    NI_THR_GLOB *glob = NiIGetThrGlob();
    if (glob == nullptr) {
        NI_ERR(tf, "%s: NiIGetThrGlob failed\n", kSetName);
        return NIEINTERN;
    }
    glob->localAddr = d->value.nodeaddr_val;
    // The level is tested here so that the address is turned into text just when the line will be
    // written.
    if (ct_level >= 2) {
        char text[NI_NODEADDR_STR_LEN];
        NiAddrToStr(&glob->localAddr, text, sizeof text, 1);
        NI_TRC(tf, 2, "%s: Set NIP_LOCAL_ADDR to %s\n", kSetName, text);
    }
    return QOR_O_K;
}

// A switch whose level-1 line shows the value or "off".
NI_RC SetTraceSwitch(const NI_PARAM_DATA *d, uint32_t *var, const char *onLine, const char *offLine) {
    NI_RC rc = CheckType(d, NI_DT_UINT);
    if (rc != QOR_O_K)
        return rc;
    *var = d->value.uint_val;
    // The two formats take different arguments: onLine gets the name and the number, offLine the
    // name alone.
    if (*var != 0)
        TraceForced(onLine, kSetName, *var);
    else
        TraceForced(offLine, kSetName);
    return QOR_O_K;
}

// Serves both timeouts, with invalid choosing the setter and the trace text. The setter's return
// code goes back unchanged, and the line is written after a success only.
NI_RC SetHostBufTimeout(const NI_PARAM_DATA *d, bool invalid) {
    NI_RC rc = CheckType(d, NI_DT_UINT);
    if (rc != QOR_O_K)
        return rc;
    rc = invalid ? NiSetHostBufTimeoutInvalid(d->value.uint_val) : NiSetHostBufTimeout(d->value.uint_val);
    if (rc == QOR_O_K)
        NI_TRC(tf, 2,
               invalid ? "%s: set NI hostbuffer timeout for invalid entries %d\n"
                       : "%s: set NI hostbuffer "
                         "timeout %d\n",
               kSetName, d->value.uint_val);
    return rc;
}

// The parameters with a setter of their own; -99 for none.
constexpr NI_RC kNoSetter = -99;

// Called with param_section held for parameters without a row in kPlain. An unknown number comes
// back as kNoSetter and not as a failure, which lets NiSetParamEx record it after the lock is
// released.
NI_RC SetSpecial(const NI_PARAM_DATA *d) {
    NI_RC rc;
    switch (d->param) {
    case NIP_HSBUF_OPCODE:
        rc = CheckType(d, NI_DT_RAW);
        return rc != QOR_O_K ? rc : SetOpcode(d);
    case NIP_HSBUF_INDEX_SIZE:
        rc = CheckType(d, NI_DT_UINT);
        return rc != QOR_O_K ? rc : NiISetHSBufIndexSize(d->value.uint_val);
    case NIP_FRAGTEST:
        return SetTraceSwitch(d, &nip_fragtest, "%s: switch NIP_FRAGTEST to %d\n", "%s: switch NIP_FRAGTEST off\n");
    case NIP_UDS_PATH:
        rc = CheckType(d, NI_DT_UCPTR);
        return rc != QOR_O_K ? rc : SetUdsPath(d);
    case NIP_QUEUE_LEN:
        // Taken as a number whatever the type says.
        nip_queue_len = d->value.uint_val < 5 ? 5 : d->value.uint_val;
        // Shows the number after the lower limit was applied, so a request for 3 appears as 5.
        NI_TRC(tf, 2, "%s: set NIP_QUEUE_LEN to %d\n", kSetName, nip_queue_len);
        return QOR_O_K;
    case NIP_QTEST:
        rc = CheckType(d, NI_DT_UINT);
        return rc != QOR_O_K ? rc : SetQtest(d->value.uint_val);
    case NIP_LOCAL_ADDR:
        return SetLocalAddr(d);
    case NIP_HSBUF_TRACE_LIMIT:
        // Reads uint_val without a look at the datatype, as NIP_QUEUE_LEN does, so the caller must
        // have filled that member.
        NiISetHSBufTraceLimit(d->value.uint_val);
        return QOR_O_K;
    case NIP_HSBUF_TIME_FUNC:
        rc = CheckType(d, NI_DT_VOIDPTR);
        if (rc == QOR_O_K)
            NiISetHSBufTimeFunc(d->value.voidptr_val);
        return rc;
    case NIP_POLL_TRACE_LIMIT:
        return SetTraceSwitch(d, &nip_pollTrcLimit, "%s: switch poll/select trace to %d\n",
                              "%s: switch poll/select trace off\n");
    case NIP_HOSTBUF_TIMEOUT:
        return SetHostBufTimeout(d, false);
    case NIP_HOSTBUF_TIMEOUT_INVALID:
        return SetHostBufTimeout(d, true);
    default:
        return kNoSetter;
    }
}

// Presets the type most cases return; a case with another type must overwrite it. The preset also
// stands in the record when the call fails.
NI_RC GetSpecial(NI_PARAM_DATA *d) {
    d->datatype = NI_DT_UINT;
    switch (d->param) {
    case NIP_HSBUF_INDEX_SIZE:
        d->value.uint_val = NiIGetHSBufIndexSize();
        return QOR_O_K;
    // Can be read but not set: the value is a constant, and SetSpecial has no case for it.
    case NIP_NI_VERSION:
        d->value.uint_val = NI_VERSION;
        return QOR_O_K;
    case NIP_FRAGTEST:
        d->value.uint_val = nip_fragtest;
        return QOR_O_K;
    case NIP_UDS_PATH:
        d->datatype = NI_DT_UCPTR;
        // Copies into memory the caller owns, which must hold NI_UDS_PATH_LEN bytes however short
        // the path is. NiGetParamEx has already checked that the pointer is not null.
        std::memcpy(d->value.ucptr_val, nip_uds_path, NI_UDS_PATH_LEN);
        d->value.ucptr_val[NI_UDS_PATH_LEN - 1] = '\0';
        return QOR_O_K;
    case NIP_QUEUE_LEN:
        d->value.uint_val = nip_queue_len;
        return QOR_O_K;
    case NIP_QTEST:
        // The reverse of the split in SetQtest; it gives 0 while the test is off.
        d->value.uint_val = nip_qtest_count * 256 + nip_qtest_prop;
        return QOR_O_K;
    case NIP_LOCAL_ADDR: {
        NI_THR_GLOB *glob = NiIGetThrGlob();
        if (glob == nullptr) {
            NI_ERR(tf, "%s: NiIGetThrGlob failed\n", kGetName);
            return NIEINTERN;
        }
        d->datatype = NI_DT_NODEADDR;
        d->value.nodeaddr_val = glob->localAddr;
        return QOR_O_K;
    }
    case NIP_HSBUF_TRACE_LIMIT:
        d->value.uint_val = NiIGetHSBufTraceLimit();
        return QOR_O_K;
    case NIP_HSBUF_TIME_FUNC:
        d->datatype = NI_DT_VOIDPTR;
        d->value.voidptr_val = NiIGetHSBufTimeFunc();
        return QOR_O_K;
    case NIP_POLL_TRACE_LIMIT:
        d->value.uint_val = nip_pollTrcLimit;
        return QOR_O_K;
    default:
        // Also reached by parameters that can be set but not read, such as
        // NIP_AUTO_RESOLVE_QOR_PORTS and the two host buffer timeouts.
        return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: param %d unknown", kGetName, d->param);
    }
}

// The first steps of both: a record, and an initialised library.
NI_RC Prepare(const NI_PARAM_DATA *d, const char *name) {
    // The record is tested first, so a null pointer fails without starting the library. If the
    // library is not yet initialised, NiInit runs and its return code decides whether the call
    // goes on.
    if (d == nullptr)
        return NI_PARAM_INVALID(name, "pParamData == NULL");
    return NiIIsInitialized() ? QOR_O_K : NiInit();
}

} // namespace

// Offers the record to the buffer layer first, then looks in kPlain and last in SetSpecial. The
// first that knows the parameter settles it.
NI_RC NiSetParamEx(const NI_PARAM_DATA *pParamData) {
    NI_RC rc = Prepare(pParamData, kSetName);
    if (rc != QOR_O_K)
        return rc;
    unsigned char handled = 0;
    rc = NiBufISetParam(pParamData, &handled);
    // The code from NiBufISetParam counts only when it took the parameter; otherwise it is
    // overwritten below.
    if (handled == 1)
        return rc;
    ThrMtxLock(&param_section);
    const Plain *plain = FindPlain(pParamData->param);
    // The setters return to this point on success and failure alike, so the one unlock below
    // covers every outcome.
    rc = plain != nullptr ? SetPlain(plain, pParamData) : SetSpecial(pParamData);
    ThrMtxUnlock(&param_section);
    // -99 is internal and must not reach the caller, so it is turned into NIEINVAL here. A setter
    // must therefore not use that number as a real return code.
    if (rc == kNoSetter)
        rc = NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: param %d", kSetName, pParamData->param);
    return rc;
}

// Takes the same path as NiSetParamEx, with the buffer layer first. Apart from NIP_UDS_PATH, the
// parameters handled here take just the number from the record and fill in type and value.
NI_RC NiGetParamEx(NI_PARAM_DATA *pParamData) {
    NI_RC rc = Prepare(pParamData, kGetName);
    if (rc != QOR_O_K)
        return rc;
    unsigned char handled = 0;
    rc = NiBufIGetParam(pParamData, &handled);
    if (handled == 1)
        return rc;
    // For this parameter the type and the pointer are input, since the text goes into the caller's
    // buffer. They are tested here because GetSpecial overwrites the type and copies without a
    // test.
    if (pParamData->param == NIP_UDS_PATH) {
        if (pParamData->datatype != NI_DT_UCPTR)
            return NI_PARAM_INVALID(kGetName, "pParamData->datatype != NI_DT_UCPTR");
        if (pParamData->value.ucptr_val == nullptr)
            return NI_PARAM_INVALID(kGetName, "pParamData->value.ucptr_val == NULL");
    }
    ThrMtxLock(&param_section);
    const Plain *plain = FindPlain(pParamData->param);
    if (plain != nullptr && plain->gettable) {
        GetPlain(plain, pParamData);
        rc = QOR_O_K;
    } else {
        rc = GetSpecial(pParamData);
    }
    ThrMtxUnlock(&param_section);
    return rc;
}

// Builds the typed record from a plain number. The value is cut to the width of its type, so
// callers must stay within it: 65537 would arrive as port 1 and 256 as a switch set to 0.
NI_RC NiSetParam(unsigned char param, uint32_t value) {
    NI_PARAM_DATA d{};
    d.param = param;
    switch (param) {
    case NIP_PORTRANGE:
    case NIP_CONNLOCAL:
    case NIP_TRACE_ALL:
    case NIP_DISABLE_UDS_FOR_LISTEN_HANDLES:
        d.datatype = NI_DT_BOOL;
        d.value.bool_val = static_cast<unsigned char>(value);
        break;
    case NIP_MAXPORT:
    case NIP_MINPORT:
        d.datatype = NI_DT_USHORT;
        d.value.ushort_val = static_cast<uint16_t>(value);
        break;
    case NIP_HSBUF_OPCODE:
        d.datatype = NI_DT_RAW;
        d.value.raw_val = static_cast<unsigned char>(value);
        break;
    case NIP_HSBUF_INDEX_SIZE:
    case NIP_FRAGTEST:
    case NIP_QTEST:
        d.datatype = NI_DT_UINT;
        d.value.uint_val = value;
        break;
    // Parameters not listed, such as NIP_QUEUE_LEN, can be set through NiSetParamEx alone.
    default:
        return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: param %d unknown", "NiSetParam", param);
    }
    return NiSetParamEx(&d);
}

// Returns -1 for a failure. A 32-bit value is cast to int, so a stored 4294967295 gives the same
// -1.
int NiGetParam(unsigned char param) {
    const char *name = "NiGetParam";
    // The zeroed record matters for NIP_UDS_PATH: its pointer is null, so NiGetParamEx refuses the
    // call instead of copying to it.
    NI_PARAM_DATA d{};
    d.param = param;
    NI_RC rc = NiGetParamEx(&d);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiGetParamEx failed (rc=%d;param=%d)\n", name, rc, param);
        return -1;
    }
    switch (param) {
    case NIP_PORTRANGE:
    case NIP_CONNLOCAL:
    case NIP_TRACE_ALL:
    case NIP_DISABLE_UDS_FOR_LISTEN_HANDLES:
        return d.value.bool_val;
    case NIP_MAXPORT:
    case NIP_MINPORT:
        return d.value.ushort_val;
    case NIP_HSBUF_INDEX_SIZE:
    case NIP_NI_VERSION:
    case NIP_FRAGTEST:
    case NIP_QTEST:
        return static_cast<int>(d.value.uint_val);
    // Reached when NiGetParamEx succeeded but the integer form does not offer the parameter, for
    // example NIP_QUEUE_LEN.
    default:
        NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: param %d unknown", name, param);
        return -1;
    }
}

// ---- Profile parameters ----

namespace {

// Checks a pair and, with apply, sets it.
NI_RC PfParam(const char *name, const char *value, bool apply, const char *func) {
    // Shared by the test and the set call so that both judge a pair by the same rules; apply
    // matters only after all checks have passed.
    if (name == nullptr)
        return NI_PARAM_INVALID(func, "name == NULL");
    if (value == nullptr)
        return NI_PARAM_INVALID(func, "value == NULL");
    size_t len = std::strlen(value);
    if (len >= 256) {
        return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: bad value (length %d >= 256)", func, static_cast<int>(len));
    }
    NI_TRC(tf, 2, "%s : %s=%s\n", func, name, value);
    bool validEntry = std::strcmp(name, "is/hostbuffer_timeout_valid_entry") == 0;
    if (validEntry || std::strcmp(name, "is/hostbuffer_timeout_invalid_entry") == 0) {
        // strtoul would skip blanks and take a sign, turning "-1" into a huge number, so the first
        // character must be a digit. This also refuses an empty value. Parsing stops at the first
        // other character, so "30s" counts as 30.
        if (value[0] < '0' || value[0] > '9')
            return NIEINVAL;
        unsigned long v = std::strtoul(value, nullptr, 10);
        // A number too large for strtoul comes back as the largest unsigned long and fails here as
        // well.
        if (v > kHostBufMaxTimeout) {
            NI_WARN(tf, "PRF %s  value: %s is out of range:[%d, %d]\n", name, value, 0, kHostBufMaxTimeout);
            return NIEINVAL;
        }
        if (!apply)
            return QOR_O_K;
        return validEntry ? NiSetHostBufTimeout(static_cast<unsigned>(v))
                          : NiSetHostBufTimeoutInvalid(static_cast<unsigned>(v));
    }
    if (std::strcmp(name, "is/socket_buffer_size") == 0) {
        if (value[0] < '0' || value[0] > '9') {
            NI_WARN(tf, "PRF %s  value: %s is invalid\n", name, value);
            return NIEINVAL;
        }
        unsigned long v = std::strtoul(value, nullptr, 10);
        // 0 is let through apart from the range: 0 passes, 1 to 32767 are refused, and from 32768
        // on NI_SOCK_BUF_MAX is the limit.
        if (v != 0 && (v < 32768 || v > NI_SOCK_BUF_MAX)) {
            NI_WARN(tf, "PRF %s  value: %s is out of range:[0; %d - %d]\n", name, value, 32768, NI_SOCK_BUF_MAX);
            return NIEINVAL;
        }
        if (!apply)
            return QOR_O_K;
        // Goes through NiSetParamEx instead of writing niSockBufferSize, which brings the
        // initialisation, the lock and the trace line with it.
        NI_PARAM_DATA d{};
        d.param = NIP_SOCK_BUFFER_SIZE;
        d.datatype = NI_DT_UINT;
        d.value.uint_val = static_cast<uint32_t>(v);
        return NiSetParamEx(&d);
    }
    // An unknown name is just traced at level 2, with no failure recorded.
    NI_TRC(tf, 2, "%s : unknown parameter %s\n", func, name);
    return NIEINVAL;
}

} // namespace

// A dry run: returns what the checks say and changes no parameter.
NI_RC NiTestPfParam(const char *name, const char *value) { return PfParam(name, value, false, "NiTestPfParam"); }

NI_RC NiSetPfParam(const char *name, const char *value) { return PfParam(name, value, true, "NiSetPfParam"); }

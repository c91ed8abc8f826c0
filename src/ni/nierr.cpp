// nierr.cpp - the network interface's return codes: names, message
// templates, NiErrSet and the common failure record.
#include <cstdio>
#include <cstring>

#include "base/err/err.h"
#include "ni/nixxi.h"

namespace {

// The two-line template shared by the codes the caller must handle itself.
constexpr const char *kCallerText = "internal error\n(this retcode should be handled by caller of NI-layer)";

// One row per return code. A template may contain %s places for values; whoever uses it without
// values has to fill them, as NiErrSet does.
struct CodeEntry {
    NI_RC rc;
    const char *name;
    const char *text; // nullptr: no template
};

// The numbers have gaps, for example -9, -14, -27 and -28; a code in a gap counts as unknown.
// Order does not matter for the search as long as each code appears once.
const CodeEntry kCodes[] = {
    {0, "QOR_O_K", nullptr},
    {-1, "NIEINTERN", "internal error"},
    {-2, "NIEHOST_UNKNOWN", "hostname '%s' unknown"},
    {-3, "NIESERV_UNKNOWN", "service '%s' unknown"},
    {-4, "NIESERV_USED", "service '%s' in use"},
    {-5, "NIETIMEOUT", "timeout occured"},
    {-6, "NIECONN_BROKEN", "connection to partner '%s' broken"},
    {-7, "NIETOO_SMALL", kCallerText},
    {-8, "NIEINVAL", kCallerText},
    {-10, "NIECONN_REFUSED", "partner '%s' not reached"},
    {-11, "NIEPING", kCallerText},
    {-12, "NIECONN_PENDING", "timeout while pending for route completion"},
    {-13, "NIEVERSION", "invalid client version"},
    {-15, "NIENOFREEPORT", "no free connect port found within range"},
    {-16, "NIEMYHOST_VERIFY", "verify own hostname '%s' failed"},
    {-17, "NIEVEXL_FAILURE", "VEXL processing failed:\n%s"},
    {-18, "NIEOPCODE", "Opcode received"},
    {-19, "NIEQUE_FULL", "Queue overflow"},
    {-20, "NIETOO_BIG", "Network packet too big"},
    {-21, "NIEACCEPT", "Accepted handle pending"},
    {-22, "NIEPASSED", "Handle passed to other process"},
    {-23, "NIENO_ANSWER", nullptr},
    {-24, "NIECALL", "Unexpected function call"},
    {-25, "NIEACLDENY", nullptr},
    {-26, "NIEACLLOAD", nullptr},
    {-29, "NIESSL_ERROR", nullptr},
    {-30, "NIESSL_CONN_CLOSED", nullptr},
    {-31, "NIESSL_BAD_SSSL_HDL", nullptr},
    {-32, "NIESSL_BAD_AUTH_TYPE", nullptr},
    {-33, "NIESSL_PEER_INFO_FAILED", nullptr},
    {-34, "NIESSL_NO_CLIENT_CERT", nullptr},
    {-35, "NIESSL_NO_SERVER_CERT", nullptr},
    {-36, "NIESSL_NO_SSL3_REQUEST", nullptr},
    {-37, "NIESSL_SERVER_CERT_MISMATCH", nullptr},
    {-38, "NIESSL_PSE_ERROR", nullptr},
    {-39, "NIESSL_CRED_NOT_FOUND", nullptr},
    {-40, "NIESSL_BAD_TARGET_NAME", nullptr},
    {-41, "NIESSL_BAD_MATCH_TYPE", nullptr},
    {-42, "NIESSL_BAD_MATCH_VALUE", nullptr},
    {-90, "NIEROUT_HOST_UNKNOWN", "hostname '%s' unknown"},
    {-91, "NIEROUT_SERV_UNKNOWN", "service '%s' unknown"},
    {-92, "NIEROUT_CONN_REFUSED", "partner '%s' not reached"},
    {-93, "NIEROUT_INTERN", "internal error"},
    {-94, "NIEROUT_PERM_DENIED", "%s: route permission denied (%s to %s, %s)"},
    {-95, "NIEROUT_CONN_BROKEN", "connection to %s, %s broken"},
    {-96, "NIEROUT_VERSION", "invalid client version"},
    {-97, "NIEROUT_CANCELED", "route canceled by administator"},
    {-98, "NIEROUT_SHUTDOWN", "router shutdown"},
    {-99, "NIEROUT_INFO_DENIED", "info access denied (%s to %s, %s)"},
    {-100, "NIEROUT_OVERFLOW", "maximum number of clients reached"},
    {-101, "NIEROUT_MODE_DENIED", "talkmode Native2 not allowed"},
    {-102, "NIEROUT_NOCLIENT", "invalid client requested"},
    {-103, "NIEROUT_EXTERN", nullptr},
    {-104, "NIEROUT_VEXL_FAILURE", "VEXL processing failed:\n%s"},
};

// A plain search from the top; callers must handle nullptr for a code that is not in the table.
const CodeEntry *FindCode(NI_RC rc) {
    for (const CodeEntry &e : kCodes) {
        if (e.rc == rc)
            return &e;
    }
    return nullptr;
}

void TraceUnknown(const char *func, NI_RC rc, CTRC_HDL trc) {
    if (ct_level >= 1) {
        // EntLev is shared with other trace output, so it is set to 1 for this line and put back
        // to 2 while the lock is still held.
        DpLock();
        EntLev = 1;
        DpTrc(trc, "%s: unknown error %d\n", func, rc);
        EntLev = 2;
        DpUnlock();
    }
}

// The template with every "%s" replaced by "?", for a record made without
// the values.
void FillUnknownValues(const char *tmpl, char *out, size_t size) {
    // Stopping at n + 1 < size keeps the last byte for the terminator, so size must be at least 1
    // and a long template is cut. "service '%s' in use" becomes "service '?' in use".
    size_t n = 0;
    for (const char *p = tmpl; *p != '\0' && n + 1 < size; ++p) {
        // Looking one character ahead stays inside the string, because behind the last character
        // there is still the terminator.
        if (p[0] == '%' && p[1] == 's') {
            out[n++] = '?';
            // Steps over the s; the loop's own increment then moves past the pair.
            ++p;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
}

} // namespace

const char *NiIErrorName(NI_RC rc, CTRC_HDL trc) {
    const CodeEntry *e = FindCode(rc);
    if (e != nullptr)
        return e->name;
    TraceUnknown("NiIErrorName", rc, trc);
    return NI_ERROR_STR;
}

// A known code without a template, such as 0 or -23, takes the same way as an unknown one: it is
// traced as unknown and gets NI_ERROR_STR. The returned text may still contain %s.
const char *NiIErrorText(NI_RC rc, CTRC_HDL trc) {
    const CodeEntry *e = FindCode(rc);
    if (e != nullptr && e->text != nullptr)
        return e->text;
    TraceUnknown("NiIErrorText", rc, trc);
    return NI_ERROR_STR;
}

const char *NiErrStr(NI_RC rc) { return NiIErrorName(rc, tf); }

// Writes no trace line for an unlisted code, unlike NiIErrorName, so it suits a mere test.
bool NiIIsNamedCode(NI_RC rc) { return FindCode(rc) != nullptr; }

void NiErrSet(NI_RC rc) {
    // Failures of the secure layer below keep the texts it recorded.
    if (rc == NIEROUT_VEXL_FAILURE || rc == NIEVEXL_FAILURE) {
        // Only the code and the component are exchanged; the other fields of the record stay as
        // they are.
        ErrReplace(ERR_FLD_RC, rc);
        ErrReplace(ERR_FLD_COMPONENT, NI_COMPNAME_STR);
        return;
    }
    // An existing record is overwritten only if it has the current location and differs in
    // component or code. With an NI record of -10 from this location, NiErrSet(-10) keeps it and
    // its detail, while NiErrSet(-5) replaces it.
    if (ErrIsAInfo()) {
        // A record from elsewhere, or this very failure already recorded.
        if (std::strcmp(ErrGetFld(ERR_FLD_LOCATION), ErrGetMyLocation()) != 0)
            return;
        // The record's fields are strings, so the code is compared as text. 16 bytes hold even the
        // longest int, "-2147483648", with its terminator.
        char code[16];
        std::snprintf(code, sizeof code, "%d", rc);
        if (std::strcmp(ErrGetFld(ERR_FLD_COMPONENT), NI_COMPNAME_STR) == 0 &&
            std::strcmp(ErrGetFld(ERR_FLD_RC), code) == 0)
            return;
    }
    // The values for the template are not known here, so question marks take their places. 128
    // bytes are enough for every template in the table.
    char text[128];
    FillUnknownValues(NiIErrorText(rc, tf), text, sizeof text);
    ErrSet(NI_COMPNAME_STR, NI_VERSION, nullptr, 0, "%s", rc, "NiErrSet", text);
}

// Returns rc unchanged, so a caller can record a failure and return its code in one statement. The
// error record is made in every case; the line argument decides only about the trace.
NI_RC NiIFail(NI_RC rc, CTRC_HDL trc, NiLine line, const char *file, int lineNo, const char *fmt, ...) {
    // Longer details are cut to 511 characters by vsnprintf.
    char detail[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(detail, sizeof detail, fmt, args);
    va_end(args);
    ErrSet(NI_COMPNAME_STR, NI_VERSION, file, lineNo, NiIErrorText(rc, trc), rc, "%s", detail);
    // This kind appears only from trace level 2 on and carries no error or warning mark.
    if (line == NI_LINE_TRC2) {
        NI_TRC(trc, 2, "%s\n", detail);
        return rc;
    }
    if (line != NI_LINE_NONE && ct_level >= 1) {
        // Saving the location and writing the line happen under one lock, so that another thread
        // cannot put its own location in between.
        DpLock();
        CTrcSaveLocation(file, lineNo);
        if (line == NI_LINE_WARN)
            DpTrcWarn(trc, "%s\n", detail);
        else
            DpTrcErr(trc, "%s\n", detail);
        DpUnlock();
    }
    return rc;
}

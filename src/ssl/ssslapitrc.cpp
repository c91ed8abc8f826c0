// The exit trace of every public SSL call: the handle's last return code
// and detail text, the exit line and the argument items.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ssl/ssslxxi.h"

namespace {

// Records and traces the outcome of a call. QorPSSLApiTrace first updates the handle's last code
// and detail text, whatever the trace level, and then decides whether to write anything. The code
// classes below choose the level, the prefix and whether connection lines come first. After the
// exit line the variable arguments are read, three per item, as directed by the packed types word.
constexpr int DETAIL_LINE_SIZE = 128;
constexpr int INLINE_SIZE = 64;
constexpr int NUMBER_SIZE = 129;
constexpr int TEXT_ITEM_MAX = 384;
// Each item's flags take six bits, the first item in the lowest. Text in (3) followed by unsigned
// out (16 + 4 = 20) packs as 3 + 20 * 64 = 1283.
constexpr unsigned ITEM_BITS = 6, ITEM_PLACES = 5;
constexpr unsigned ITEM_TEXT = 1, ITEM_IN = 2, ITEM_OUT = 4, ITEM_PTR = 8, ITEM_UNSIGNED = 16, ITEM_SIGNED = 32;

bool OneOf(SSSL_RC rc, std::initializer_list<SSSL_RC> codes) {
    for (SSSL_RC c : codes)
        if (c == rc)
            return true;
    return false;
}

// The codes that are outcomes: written at level 2 and without the
// session's connection lines.
bool QuietOutcome(SSSL_RC rc) {
    return OneOf(rc, {QOR_O_K, SSSLRC_CONN_CLOSED, SSSLRC_EWOULDBLOCK, SSSLERR_UNSENT_CLNOTIFY,
                      SSSLRC_SNI_BLOCKLIST_MATCH, SSSLRC_AUTOMAGIC_SNI_INACTIVE});
}

bool SilentAtLevel1(SSSL_RC rc) {
    return QuietOutcome(rc) ||
           OneOf(rc, {SSSLERR_NO_CLIENT_CERT, SSSLRC_NO_SSL_REQUEST, SSSLRC_HTTP_REQUEST, SSSLRC_HTTPS_PROXY_REQUEST,
                      SSSLERR_NOT_SUPPORTED_BY_LIB, SSSLERR_BAD_SRVNAME});
}

const char *Prefix(SSSL_RC rc) {
    if (QuietOutcome(rc) || OneOf(rc, {SSSLERR_NOT_SUPPORTED_BY_LIB, SSSLERR_BAD_SRVNAME}))
        return "<<-";
    if (OneOf(rc, {SSSLERR_NO_CLIENT_CERT, SSSLRC_NO_SSL_REQUEST, SSSLRC_HTTP_REQUEST, SSSLRC_HTTPS_PROXY_REQUEST,
                   SSSLRC_NO_SSL_RESPONSE}))
        return "<<- WARNING:";
    return "<<- ERROR:";
}

// A failing call's line goes in front of the diagnostics that the same
// call left in the free room; otherwise it replaces the whole text.
void RecordDetail(SSSL_HDL hdl, const char *name, SSSL_RC rc) {
    char line[DETAIL_LINE_SIZE];
    // At most 109 characters with the precisions given, so n is the true length and the line is
    // never cut.
    int n = std::snprintf(line, sizeof line, "%.40s()==%.64s\n", name, QorISSLErrorName(rc));
    size_t len = static_cast<size_t>(n);
    if (hdl->detail_room != 0 && hdl->detail_text != nullptr && hdl->detail_len != 0) {
        // detail_room counts the free bytes behind the existing text. If the line does not fit,
        // control falls through and the diagnostics are replaced.
        if (len < hdl->detail_room) {
            // The regions overlap, hence memmove; the extra byte carries the NUL along.
            std::memmove(hdl->detail_text + len, hdl->detail_text, hdl->detail_len + 1);
            std::memcpy(hdl->detail_text, line, len);
            hdl->detail_len += static_cast<uint32_t>(len);
            // Clearing the room lets the diagnostics be prefixed once only; the next failing call
            // starts a new text.
            hdl->detail_room = 0;
            return;
        }
    }
    hdl->detail_room = 0;
    std::free(hdl->detail_text);
    hdl->detail_text = static_cast<char *>(std::malloc(len + 1));
    // Length and pointer must agree: if the allocation fails, the handle is left with no text and
    // length 0.
    hdl->detail_len = 0;
    if (hdl->detail_text == nullptr)
        return;
    std::memcpy(hdl->detail_text, line, len + 1);
    hdl->detail_len = static_cast<uint32_t>(len);
}

const char *ItemLabel(unsigned type) {
    bool in = (type & ITEM_IN) != 0, out = (type & ITEM_OUT) != 0;
    // An item with both directions, or with neither, is labelled "in/out:".
    return in && !out ? "    in:" : out && !in ? "   out:" : "in/out:";
}

void WriteNumber(int level, const char *label, const char *name, const char *format, unsigned long value,
                 bool isSigned) {
    char text[NUMBER_SIZE];
    // A caller's format must contain one conversion for a long, matching the signedness flag,
    // because the value is passed as such.
    if (isSigned)
        std::snprintf(text, sizeof text, format != nullptr ? format : "%ld", static_cast<long>(value));
    else
        std::snprintf(text, sizeof text, format != nullptr ? format : "%lu", value);
    QorISSLTrc(level, " %.16s %.64s = %.128s\n", label, name, text);
}

void WriteItem(int level, unsigned type, const char *name, const void *ptr, unsigned long value) {
    const char *label = ItemLabel(type);
    name = name != nullptr ? name : "";
    // The order of the tests matters: the pointer flag wins over the others, and for numbers ptr
    // is not data but an optional printf format.
    if ((type & ITEM_PTR) != 0) {
        QorISSLTrc(level, " %.16s %.64s = %p\n", label, name, ptr);
    } else if ((type & (ITEM_UNSIGNED | ITEM_SIGNED)) != 0) {
        WriteNumber(level, label, name, static_cast<const char *>(ptr), value, (type & ITEM_SIGNED) != 0);
    } else if ((type & ITEM_TEXT) != 0) {
        const char *text = static_cast<const char *>(ptr);
        if (text == nullptr)
            return;
        // A nonzero value is the text's length, so such text needs no NUL; zero means it is
        // measured. At most 384 characters are shown.
        size_t len = value != 0 ? value : std::strlen(text);
        int shown = len < TEXT_ITEM_MAX ? static_cast<int>(len) : TEXT_ITEM_MAX;
        QorISSLTrc(level, " %.16s %.64s = \"%.*s\"\n", label, name, shown, text);
    } else {
        QorISSLHexDump(level, name, ptr, value);
    }
}

} // namespace

void QorPSSLApiTrace(SSSL_HDL hdl, const char *name, SSSL_RC rc, unsigned types, ...) {
    // Only a record that passes the handle check is written to: a call that
    // failed with an invalid handle reports through here too.
    bool validHdl = QorISSLValidHdl(hdl);
    // Without a name the handle's last code stays untouched, though a failure is still recorded in
    // the detail text under the substitute name.
    if (validHdl && name != nullptr)
        hdl->last_rc = rc;
    const char *shownName = name != nullptr ? name : "QorSSLISessionStartFin";
    // A would-block result leaves the earlier detail text alone.
    if (validHdl && rc != QOR_O_K && rc != SSSLRC_EWOULDBLOCK)
        RecordDetail(hdl, shownName, rc);
    if (ct_level == 0 || qorssl_tf == nullptr || (ct_level == 1 && SilentAtLevel1(rc)))
        return;
    const char *prefix = name != nullptr ? Prefix(rc) : " ";
    // Failures are written at level 1 when the trace runs at 1; at higher trace levels every line
    // here goes out at 2.
    int level = QuietOutcome(rc) || ct_level >= 2 ? 2 : 1;
    if (!QuietOutcome(rc) && validHdl && qorssl_initialised) {
        if (hdl->target_hostname != nullptr)
            QorISSLTrc(level, "  Target Hostname=\"%.192s\"\n", hdl->target_hostname);
        QorISSLTrcSocketInfo(level, hdl);
    }

    va_list args;
    va_start(args, types);
    char inlineText[INLINE_SIZE] = "";
    // A single numeric input is folded into the exit line. Its three arguments are consumed here,
    // so types is cleared to keep the loop from reading them again.
    if (types == QORSSL_ITEM_IN_NUM) {
        const char *item = va_arg(args, const char *);
        (void)va_arg(args, const void *);
        unsigned long value = va_arg(args, unsigned long);
        std::snprintf(inlineText, sizeof inlineText, "%.8s%.34s=%lu", hdl != nullptr ? ", " : "",
                      item != nullptr ? item : "", value);
        types = 0;
    }
    if (hdl != nullptr)
        QorISSLTrc(level, "%.64s %.64s(sssl_hdl=%p%.64s)==%.64s\n", prefix, shownName, static_cast<void *>(hdl),
                   inlineText, QorISSLErrorName(rc));
    else
        QorISSLTrc(level, "%.64s %.64s(%.64s)==%.64s\n", prefix, shownName, inlineText, QorISSLErrorName(rc));
    for (unsigned place = 0; place < ITEM_PLACES; ++place) {
        unsigned type = (types >> (place * ITEM_BITS)) & ((1u << ITEM_BITS) - 1);
        // An empty place has no arguments behind it, so nothing may be read for it.
        if (type == 0)
            continue;
        // All three are fetched even when the item is not shown; otherwise the next item would
        // read the wrong ones. Callers must pass the value as unsigned long.
        const char *item = va_arg(args, const char *);
        const void *ptr = va_arg(args, const void *);
        unsigned long value = va_arg(args, unsigned long);
        // Pure outputs are shown only on success, while items with the input flag appear after
        // failures too.
        if ((type & ITEM_IN) != 0 || rc == QOR_O_K)
            WriteItem(level, type, item, ptr, value);
    }
    va_end(args);
}

// The provider's display helpers that ask the crypto library about a
// connection or a certificate and put the answer into the trace.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ssl/ssslbind.h"
#include "ssl/ssslcred.h"
#include "ssl/ssslerr.h"
#include "ssl/ssslsecu.h"

namespace {

constexpr uint32_t STATE_COMPLETE = VKL_STATE_COMPLETE;

// A text of the library traced with the layer's prefix and label, then
// released.
void TraceLibText(const char *label, char *text) {
    // The library gave no text, so there is nothing to trace or to release.
    if (text == nullptr)
        return;
    QorISSLTrc(1, "%s  %s: %s\n", QorISSLStartPrefix(), label, text);
    ZUVIRAR_FN(aux_free_String)(&text);
}

} // namespace

// Returns the connection's state and describes it in dst only while the handshake is incomplete;
// dst stays empty for a complete one or a failed query. With n of 0 dst is not touched and the
// state alone is fetched.
uint32_t zuvirar_state_string(ZUVIRAR_SESSION *conn, char *dst, size_t n) {
    if (n > 0)
        dst[0] = '\0';
    uint32_t state = 0;
    if (ZUVIRAR_FN(SSL_get_state)(conn->ssl, &state) == 0) {
        unsigned long err = ZUVIRAR_FN(th_last_error)();
        QorISSLTrc(1, "ZuviRAR:SSL_get_state() failed(%lx/0x%04lx)}\n", err, err);
        return 0;
    }
    const char *text = nullptr;
    if (ZUVIRAR_FN(SSL_get_state_description_long)(conn->ssl, &text) == 0) {
        unsigned long err = ZUVIRAR_FN(th_last_error)();
        QorISSLTrc(1, "ZuviRAR:SSL_get_state_description_long() failed (%lx/0x%04lx)\n", err, err);
        // A missing description is not fatal: the state is still returned, with a placeholder in
        // the text.
        text = nullptr;
    }
    if (state != STATE_COMPLETE && n > 0)
        std::snprintf(dst, n, "  SSL:SSL_get_state()==0x%04lx \"%.128s\"", static_cast<unsigned long>(state),
                      text != nullptr ? text : "(?missing text?)");
    return state;
}

// Makes the same two queries as zuvirar_state_string, but writes the result to the trace instead
// of a buffer. A completed handshake leaves no line, and 0 comes back when the state cannot be
// read.
uint32_t zuvirar_showstate(ZUVIRAR_SESSION *conn) {
    uint32_t state = 0;
    if (ZUVIRAR_FN(SSL_get_state)(conn->ssl, &state) == 0) {
        zuvirar_ErrTrace("zuvirar_showstate", "SSL_get_state", nullptr, nullptr, 0);
        return 0;
    }
    if (state == STATE_COMPLETE)
        return state;
    const char *text = nullptr;
    if (ZUVIRAR_FN(SSL_get_state_description_long)(conn->ssl, &text) == 0) {
        zuvirar_ErrTrace("zuvirar_showstate", "SSL_get_state_description_long", nullptr, nullptr, 0);
        text = nullptr;
    }
    // An empty description counts as missing here too, and at most 256 characters of it are shown.
    QorISSLTrc(1, "  SSL_get_state()==0x%04lx \"%.256s\"\n", static_cast<unsigned long>(state),
               text != nullptr && *text != '\0' ? text : "(internal REZEDE error)");
    return state;
}

void zuvirar_trace_certinfo(VkCertificate *cert) {
    if (cert == nullptr)
        return;
    const char *prefix = QorISSLStartPrefix();
    TraceLibText("Subject ", ZUVIRAR_FN(aux_sprint_DName)(nullptr, ZUVIRAR_FN(aux_get_subject_of_Certificate)(cert)));
    TraceLibText("Issuer  ", ZUVIRAR_FN(aux_sprint_DName)(nullptr, ZUVIRAR_FN(aux_get_issuer_of_Certificate)(cert)));
    // This text is released with free, unlike the name and validity texts, which go back through
    // the library's own release call.
    char *serial = zuvirar_serialno_string(ZUVIRAR_FN(aux_get_serialnumber_of_Certificate)(cert));
    if (serial != nullptr)
        QorISSLTrc(1, "%s  SerialNo: %s\n", prefix, serial);
    std::free(serial);
    // The validity text may span several lines, so it is split at the first line feed to give the
    // rest a prefix of its own.
    char *validity = ZUVIRAR_FN(aux_sprint_Validity)(nullptr, ZUVIRAR_FN(aux_get_validity_of_Certificate)(cert));
    if (validity == nullptr)
        return;
    const char *lf = std::strchr(validity, '\n');
    // The length stops short of the line feed, since the format adds one; a text without a line
    // feed is traced whole.
    int first = lf != nullptr ? static_cast<int>(lf - validity) : static_cast<int>(std::strlen(validity));
    QorISSLTrc(1, "%s  %.*s\n", prefix, first, validity);
    // A text that ends right at its first line feed gives no second trace line.
    if (lf != nullptr && lf[1] != '\0')
        QorISSLTrc(1, "%s  %s", prefix, lf + 1);
    ZUVIRAR_FN(aux_free_String)(&validity);
}

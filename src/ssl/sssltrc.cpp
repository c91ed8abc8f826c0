// The SSL layer's trace files, its line writer, and the relay of the crypto
// library's trace lines.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "ssl/ssslxxi.h"

CTRC_HDL qorssl_tf;
bool qorssl_vkl_callback_on;

bool QorISSLValidHdl(SSSL_HDL hdl) {
    return hdl != nullptr && reinterpret_cast<uintptr_t>(hdl) % 8 == 0 && hdl->magic == QORSSL_HDL_MAGIC;
}

namespace {

// One line at a level: EntLev is the level while it is written.
void WriteLine(CTRC_HDL hdl, int level, bool ascii7, const char *fmt, va_list args) CTRC_VFMT(4);

void WriteLine(CTRC_HDL hdl, int level, bool ascii7, const char *fmt, va_list args) {
    DpLock();
    EntLev = level;
    if (ascii7)
        DpTrcVarA7(hdl, fmt, args);
    else
        DpTrcVar(hdl, fmt, args);
    EntLev = 2;
    DpUnlock();
}

} // namespace

void QorISSLTrc(int level, const char *fmt, ...) {
    if (ct_level < level || qorssl_tf == nullptr)
        return;
    va_list args;
    va_start(args, fmt);
    WriteLine(qorssl_tf, level, false, fmt, args);
    va_end(args);
}

void QorISSLTrcA7(int level, const char *fmt, ...) {
    if (ct_level < level || qorssl_tf == nullptr)
        return;
    va_list args;
    va_start(args, fmt);
    WriteLine(qorssl_tf, level, true, fmt, args);
    va_end(args);
}

void QorISSLTrcErrAt(const char *file, int line, const char *fmt, ...) {
    if (ct_level < 1 || qorssl_tf == nullptr)
        return;
    va_list args;
    va_start(args, fmt);
    DpLock();
    CTrcSaveLocation(file, line);
    DpTrcErrVar(qorssl_tf, fmt, args);
    DpUnlock();
    va_end(args);
}

const char *QorISSLStartPrefix() { return qorssl_initialised ? "  " : "= "; }

SSSL_RC QorSSLSetTraceFile(CTRC_HDL fp) {
    // The crypto loader of the signing code may have given the crypto
    // library a file of its own; that choice is kept.
    if (vkl_tf != nullptr && vkl_tf != qorssl_tf) {
        qorssl_tf = fp;
    } else {
        qorssl_tf = fp;
        vkl_tf = fp;
    }
    QorISSLTrc(2, "<<- QorSSLSetTraceFile(fp=%p)==QOR_O_K\n", fp);
    return QOR_O_K;
}

int Velkryp_GetTraceLevel_Callback() { return ct_level <= 5 ? ct_level : 0; }

namespace {

// Long messages are cut at the first line break after this many
// characters of the current piece, so that no trace line grows unbounded.
constexpr size_t VKL_PIECE = 4096;

void VklLine(int level, const char *fmt, ...) CTRC_FMT(2);

void VklLine(int level, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    WriteLine(vkl_tf, level, true, fmt, args);
    va_end(args);
}

// End of the piece starting at s: the first LF after more than VKL_PIECE
// characters (a CR in front of it counts among them), or NULL.
const char *PieceBreak(const char *s) {
    if (std::strlen(s) <= VKL_PIECE)
        return nullptr;
    return std::strchr(s + VKL_PIECE + 1, '\n');
}

int PieceLength(const char *s, const char *lf) {
    const char *end = lf > s && lf[-1] == '\r' ? lf - 1 : lf;
    return static_cast<int>(end - s);
}

void VklDetailed(const char *component, const char *location, const char *message) {
    const char *lf = PieceBreak(message);
    if (lf == nullptr) {
        VklLine(3, "VKL[%s]: %s [%s]\n", component, message, location);
        return;
    }
    VklLine(3, "VKL[%s]: %.*s\n", component, PieceLength(message, lf), message);
    const char *piece = lf + 1;
    while ((lf = PieceBreak(piece)) != nullptr) {
        VklLine(3, "%.*s\n", PieceLength(piece, lf), piece);
        piece = lf + 1;
    }
    VklLine(3, "%s [%s]\n", piece, location);
}

} // namespace

int Velkryp_Trace_Callback(int kind, const char *component, const char *location, const char *message) {
    if (vkl_tf == nullptr || !qorssl_vkl_callback_on)
        return kind;
    component = component != nullptr ? component : "??";
    location = location != nullptr ? location : "??";
    message = message != nullptr ? message : "";
    int level = kind <= 2 ? kind : 3;
    if (kind < 1 || kind > 5 || ct_level < level)
        return kind;
    if (kind <= 2)
        VklLine(level, "VKL[%s]: %s\n", component, message);
    else
        VklDetailed(component, location, message);
    return kind;
}

// errors.cpp - the calling thread's last error and the library's trace.
//
// The last error is per thread, so that two threads signing at once each read
// their own.  The trace has one callback slot shared by every user of the
// library; it never carries a PIN, a key or signed content.
#include "provider/engine/internal.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace vke {

namespace {

struct LastError {
    SSF_RC code = 0;
    SSF_RC entryCode = 0;
    std::string text;
    std::string detail;
};
thread_local LastError t_last;

struct TraceSlot {
    std::mutex lock;
    QorcrTraceLevelFn level = nullptr;
    QorcrTraceLineFn line = nullptr;
    int fixedLevel = 0;
};
TraceSlot g_trace;

// OpenSSL's queue as lines "0x%08lx <lib>:<reason>:<file>:<line>", emptied.
std::string DrainOpensslErrors() {
    std::string lines;
    const char *file = nullptr;
    int line = 0;
    unsigned long e;
    while ((e = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
        char buf[512];
        const char *lib = ERR_lib_error_string(e);
        const char *reason = ERR_reason_error_string(e);
        snprintf(buf, sizeof buf, "0x%08lx %s:%s:%s:%d\n", e, lib ? lib : "?", reason ? reason : "?", file ? file : "?",
                 line);
        lines += buf;
    }
    return lines;
}

} // namespace

void BeginCall() {
    t_last = LastError{};
    ERR_clear_error();
}

SSF_RC Fail(SSF_RC code, const std::string &message, SSF_RC entryCode) {
    t_last.code = code;
    t_last.entryCode = entryCode;
    t_last.text = message;
    t_last.detail = DrainOpensslErrors();
    Trace(1, __FILE__, __LINE__, message);
    return code;
}

SSF_RC BeginOutputCall(const char *function, const char *format, uint32_t formatLength, unsigned char **out,
                       uint32_t *outLength) {
    BeginCall();
    if (!out || !outLength)
        return Fail(SSF_API_INVALID_FUNCARGS, std::string(function) + ": no output");
    *out = nullptr;
    *outLength = 0;
    if (!FormatOk(format, formatLength))
        return Fail(SSF_API_INVALID_FORMAT, std::string(function) + ": format must begin with PKCS7");
    return SSF_API_OK;
}

void Trace(int level, const char *file, int line, const std::string &message) {
    // The callbacks run outside the lock: they may call the library again.
    QorcrTraceLevelFn levelFn;
    QorcrTraceLineFn lineFn;
    int wanted;
    {
        std::lock_guard<std::mutex> hold(g_trace.lock);
        levelFn = g_trace.level;
        lineFn = g_trace.line;
        wanted = g_trace.fixedLevel;
    }
    if (!lineFn)
        return;
    if (levelFn)
        wanted = levelFn();
    if (level > wanted)
        return;
    const char *base = strrchr(file, '/');
    char detail[256];
    snprintf(detail, sizeof detail, "%s:%d", base ? base + 1 : file, line);
    lineFn(level, "VKL", detail, message.c_str());
}

} // namespace vke

using namespace vke;

VKE_API void vke_unavailable(const char *name) {
    BeginCall();
    Fail(SSF_API_SECTK_FUNCTION_NOT_AVAIL, std::string(name) + " is not available in this library");
}

VKE_API SSF_RC vke_SsfSecTKLastErrorInfo(SSF_RC code, int32_t *found, unsigned char **text, uint32_t *textLength,
                                         unsigned char **detail, uint32_t *detailLength) {
    // A query: it reads the record and never changes it.
    if (text)
        *text = nullptr;
    if (textLength)
        *textLength = 0;
    if (detail)
        *detail = nullptr;
    if (detailLength)
        *detailLength = 0;
    if (!found)
        return SSF_API_INVALID_FUNCARGS;
    *found = t_last.code != 0 && (t_last.code == code || t_last.entryCode == code);
    if (!*found)
        return SSF_API_OK;
    if (text && textLength && !t_last.text.empty() && !CopyOut(t_last.text, text, textLength))
        return SSF_API_NOMEMORY;
    if (detail && detailLength && !t_last.detail.empty() && !CopyOut(t_last.detail, detail, detailLength)) {
        if (text)
            vke_SsfDELSsfOctetstring(text, textLength);
        return SSF_API_NOMEMORY;
    }
    return SSF_API_OK;
}

VKE_API int32_t vke_Qorcryptolib_RegisterTraceCallback(QorcrTraceLevelFn level, QorcrTraceLineFn line) {
    std::lock_guard<std::mutex> hold(g_trace.lock);
    g_trace.level = level;
    g_trace.line = line;
    return 0;
}

VKE_API int32_t vke_Qorcryptolib_UnregisterTraceCallback(void) {
    return vke_Qorcryptolib_RegisterTraceCallback(nullptr, nullptr);
}

VKE_API int32_t vke_Qorcryptolib_SetTraceLevel(int32_t level) {
    std::lock_guard<std::mutex> hold(g_trace.lock);
    g_trace.fixedLevel = level;
    return 0;
}

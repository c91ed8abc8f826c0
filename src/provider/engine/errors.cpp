// errors.cpp - the calling thread's last error and the library's trace.
//
// The last error is per thread, so that two threads signing at once each read
// their own.  The trace has one callback slot shared by every user of the
// library; it never carries a PIN, a key or signed content.
#include "provider/engine/internal.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vke {

namespace {

struct LastError {
    uint32_t sslCode = 0; // the SSL side's code, th_last_error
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

} // namespace

// OpenSSL's queue as lines "0x%08lx <lib>:<reason>:<file>:<line>", emptied.
OpensslErrors TakeOpensslErrors() {
    OpensslErrors taken;
    const char *file = nullptr;
    int line = 0;
    unsigned long e;
    while ((e = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
        char buf[512];
        const char *lib = ERR_lib_error_string(e);
        const char *reason = ERR_reason_error_string(e);
        snprintf(buf, sizeof buf, "0x%08lx %s:%s:%s:%d\n", e, lib ? lib : "?", reason ? reason : "?", file ? file : "?",
                 line);
        taken.lines += buf;
        taken.codes.push_back(e);
    }
    return taken;
}

int32_t FailSsl(uint32_t code, const std::string &message, OpensslErrors errors) {
    t_last = LastError{};
    t_last.sslCode = code;
    t_last.text = message;
    t_last.detail = std::move(errors.lines);
    Trace(1, __FILE__, __LINE__, message);
    return 0;
}

void BeginCall() {
    t_last = LastError{};
    ERR_clear_error();
}

SSF_RC Fail(SSF_RC code, const std::string &message, SSF_RC entryCode) {
    t_last.code = code;
    t_last.entryCode = entryCode;
    t_last.text = message;
    t_last.detail = TakeOpensslErrors().lines;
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

bool TraceWanted(int level) {
    QorcrTraceLevelFn levelFn;
    int wanted;
    {
        std::lock_guard<std::mutex> hold(g_trace.lock);
        if (!g_trace.line)
            return false;
        levelFn = g_trace.level;
        wanted = g_trace.fixedLevel;
    }
    return level <= (levelFn ? levelFn() : wanted);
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

VKE_API void vke_ssl_unavailable(const char *name) {
    BeginCall();
    FailSsl(VKL_ERR_NOT_AVAILABLE, std::string(name) + " is not available in this library");
}

// The queries below read the record and never change it: callers free lists
// and read states between a failure and their question about it.
VKE_API uint32_t vke_th_last_error(void) {
    return t_last.sslCode ? t_last.sslCode : static_cast<uint32_t>(t_last.code);
}

VKE_API const char *vke_th_get_last_error_text(void) { return t_last.text.empty() ? nullptr : t_last.text.c_str(); }

VKE_API char *vke_aux_sprint_error(char *, void *, int32_t) {
    // A summary line, then OpenSSL's lines of the failure.
    char head[64];
    snprintf(head, sizeof head, "SSL API error 0x%08x: ", vke_th_last_error());
    std::string text = head + t_last.text + "\n" + t_last.detail;
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

VKE_API void vke_aux_free(void *memory) { free(memory); }

VKE_API void vke_aux_free_error(void) { BeginCall(); }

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

// fakessf.cpp - a stand-in crypto library for the binding's odd cases.  The
// build makes several from this file: every name of the real library's
// export list is a stub answering 0, some are left out (FAKE_OMIT_<name>),
// and a few below answer as the build chooses.  The fake_* functions let the
// tests see what the binding did.
#include "provider/abi.h"

#include <signal.h>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_STUB(name)                                                                                                \
    FAKE_EXPORT int64_t name() { return 0; }
#include "stubs.inc"

#ifndef FAKE_INIT_ANSWER
#define FAKE_INIT_ANSWER 0
#endif
#ifndef FAKE_PATCH
#define FAKE_PATCH 40
#endif

namespace {
int closes;
int traceLevel = -100;
QorcrTraceLineFn traceLine;
int pse;
int verifications;
} // namespace

#ifndef FAKE_OMIT_qorcr_init
FAKE_EXPORT int32_t qorcr_init() { return FAKE_INIT_ANSWER; }
#endif

FAKE_EXPORT int32_t qorcr_get_version(const QorcrVersion **record) {
#ifdef FAKE_VERSION_FAILS
    *record = nullptr;
    return -1;
#else
    static QorcrVersion version = [] {
        QorcrVersion v{};
        v.major = 8;
        v.minor = 5;
        v.subVersion = 9;
        v.patchLevel = FAKE_PATCH;
        v.suffix = "";
        v.buildText = "fake build";
        v.size = sizeof v;
        v.versionText = "fake 8.5.9";
        return v;
    }();
    *record = &version;
    return 0;
#endif
}

// A PSE that always opens and never changes its PIN.
FAKE_EXPORT void *sec_open(const char *, const char *, int32_t) { return &pse; }
FAKE_EXPORT int32_t sec_chpin(void *, const char *, const char *) { return 5; }
FAKE_EXPORT int32_t sec_close(void *) {
    ++closes;
    return 0;
}

FAKE_EXPORT int32_t Qorcryptolib_RegisterTraceCallback(QorcrTraceLevelFn, QorcrTraceLineFn line) {
    traceLine = line;
    return 0;
}
FAKE_EXPORT int32_t Qorcryptolib_SetTraceLevel(int32_t level) {
    traceLevel = level;
    return 0;
}

#ifdef FAKE_ENCODE_ENDS
// An encoding that lasts until the program ends: it sends the process
// SIGTERM and hands back an empty content.  Verifications are counted.
FAKE_EXPORT int32_t SsfEncode(const char *, uint32_t, const unsigned char *, uint32_t, unsigned char **out,
                              uint32_t *outLength) {
    static unsigned char none;
    raise(SIGTERM);
    *out = &none;
    *outLength = 0;
    return 0;
}
FAKE_EXPORT int32_t SsfVerify() {
    ++verifications;
    return 0;
}
#endif

FAKE_EXPORT int fake_verify_calls() { return verifications; }
FAKE_EXPORT int fake_sec_close_calls() { return closes; }
FAKE_EXPORT QorcrTraceLineFn fake_trace_callback() { return traceLine; }
FAKE_EXPORT int fake_trace_level() { return traceLevel; }

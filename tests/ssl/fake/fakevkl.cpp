// A crypto library for the SSL layer's odd cases: every name of the real
// library's export list is a stub answering 0, some are left out
// (FAKE_OMIT_<name>), and the version record carries the number the build
// chooses (FAKE_MAJOR, FAKE_MINOR, FAKE_PATCH), with the record size and
// multi-thread flag of FAKE_SIZE and FAKE_MT when given.
#include "provider/abi.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_STUB(name)                                                                                                \
    FAKE_EXPORT int64_t name() { return 0; }
#include "stubs.inc"

#ifndef FAKE_OMIT_qorcr_get_version
FAKE_EXPORT int32_t qorcr_get_version(const QorcrVersion **record) {
    static QorcrVersion version = [] {
        QorcrVersion v{};
        v.major = FAKE_MAJOR;
        v.minor = FAKE_MINOR;
        v.subVersion = FAKE_PATCH;
        v.patchLevel = 7;
        v.suffix = "";
        v.buildText = "fake build";
#ifdef FAKE_SIZE
        v.size = FAKE_SIZE;
#else
        v.size = sizeof v;
#endif
#ifdef FAKE_MT
        v.multiThreadSafe = FAKE_MT;
#else
        v.multiThreadSafe = 1;
#endif
        v.versionText = "fake";
        return v;
    }();
    *record = &version;
    return 0;
}
#endif

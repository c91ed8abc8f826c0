// The bound crypto library's own start: trace hand-over, FIPS request,
// global initialisation and the version check that decides the best
// protocol version the layer may offer.
#include "ssl/ssslbind.h"
#include "ssl/ssslcfg.h"
#include "ssl/ssslxxi.h"

// Brings up the crypto library through its bound entry points and records in globals what it can
// do. zuvirar_StartLibrary fixes the order: trace callback, FIPS property, qorcr_init, version
// check. A missing optional entry point skips its step, while a failing qorcr_init or version
// query ends the start with SSSLERR_LIBINIT_FAILED. The best protocol version begins at TLS 1.2,
// and the version check can only lower it.
bool zuvirar_lib_initialised;
const QorcrVersion *zuvirar_version;
int32_t zuvirar_version_number;
bool zuvirar_session_cs_supported;
bool zuvirar_nonblocking_supported;
bool zuvirar_trace_callback_registered;

namespace {

constexpr char FIPS_PROPERTY[] = "FIPS_140_2_CRYPTO_KERNEL_ACTIVE";
// Versions are compared as major * 1000000 + minor * 1000 + subVersion, so 8004031 stands for
// 8.4.31.
constexpr int32_t VERSION_OLD_TOOLKIT = 5005005, VERSION_OLD_FIRST = 8003000, VERSION_CURRENT = 8004031,
                  VERSION_LEVEL_CALLBACK = 8004047;

void SetFipsProperty(int32_t fips_request) {
    if (ZUVIRAR_FN(qorcr_set_property_int) == nullptr)
        return;
    // A refused property is only traced; the start goes on to qorcr_init, whose return code
    // decides.
    int32_t rc = ZUVIRAR_FN(qorcr_set_property_int)(FIPS_PROPERTY, fips_request);
    if (rc != 0)
        QorISSLTrc(2, "=   qorcr_set_property_int() failed with return code = %d \n", rc);
}

SSSL_RC InitLibrary(int32_t fips_request) {
    if (ZUVIRAR_FN(qorcr_init) == nullptr)
        return QOR_O_K;
    int32_t rc = ZUVIRAR_FN(qorcr_init)();
    if (rc == 0)
        return QOR_O_K;
    // The FIPS text appears only for a request of exactly 1; the error returned is the same for
    // both texts.
    if (rc == QORCR_FIPS_NOT_AVAILABLE && fips_request == 1)
        QORSSL_TRC_ERR("FIPS 140-2 mode in Velkryp cannot be activated (qorcr_init returned %d)\n", rc);
    else
        QORSSL_TRC_ERR("Global initialization (qorcr_init) failed with return code %d \n", rc);
    return SSSLERR_LIBINIT_FAILED;
}

void ShowFipsKernel() {
    if (ZUVIRAR_FN(qorcr_get_property_int) == nullptr)
        return;
    int32_t active = 0;
    int32_t rc = ZUVIRAR_FN(qorcr_get_property_int)(FIPS_PROPERTY, &active);
    if (rc != 0)
        QorISSLTrc(2, "=   Library call qorcr_get_property_int() failed with return code %d \n", rc);
    else
        QorISSLTrc(1, "=   %s FIPS 140-2 crypto kernel \n", active == 1 ? "enabled" : "disabled");
}

// Old libraries stop at TLSv1.0: the best version a BEST flag may add.
void ClassifyVersion(const QorcrVersion *v) {
    int32_t number = zuvirar_version_number;
    // The comparison is strict, so 8.4.48 is the first version to get the level callback, which
    // the registration in zuvirar_StartLibrary passes as null. A newer library without this entry
    // point matches no later branch either and keeps TLS 1.2.
    if (number > VERSION_LEVEL_CALLBACK && ZUVIRAR_FN(Qorcryptolib_RegisterTraceCallback) != nullptr) {
        ZUVIRAR_FN(Qorcryptolib_RegisterTraceCallback)(Velkryp_GetTraceLevel_Callback, Velkryp_Trace_Callback);
        qorssl_vkl_callback_on = true;
    } else if (number == VERSION_OLD_TOOLKIT) {
        zuvirar_best_version = ZUVIRAR_PV_TLS10;
        QorISSLTrc(1, "=   WARNING: Old QORCRYPTOLIB 5.5.5pl%d is limited to TLSv1.0\n", v->patchLevel);
    } else if (number >= VERSION_OLD_FIRST && number < VERSION_CURRENT) {
        // For example, 8.4.30 gives 8004030 and lands here, while 8.4.31 gives 8004031, matches no
        // branch and keeps TLS 1.2.
        zuvirar_best_version = ZUVIRAR_PV_TLS10;
        QorISSLTrc(1, "=   WARNING: Old Velkryp %d.%d.%d is limited to TLSv1.0\n", v->major, v->minor, v->subVersion);
    } else if (number < VERSION_CURRENT) {
        zuvirar_best_version = ZUVIRAR_PV_TLS10;
        QorISSLTrc(1, "=   WARNING: unrecognized Library version %d.%d.%d, presumably limited to TLSv1.0\n", v->major,
                   v->minor, v->subVersion);
    }
}

SSSL_RC CheckVersion() {
    // Without a version query the start still succeeds: the version globals stay as they are and
    // TLS 1.2 remains the best version.
    if (ZUVIRAR_FN(qorcr_get_version) == nullptr)
        return QOR_O_K;
    const QorcrVersion *v = nullptr;
    int32_t rc = ZUVIRAR_FN(qorcr_get_version)(&v);
    if (rc != 0 || v == nullptr) {
        QORSSL_TRC_ERR("qorcr_get_version()==%d (FAILURE)  Velkryp Initialization bug??\n", rc);
        return SSSLERR_LIBINIT_FAILED;
    }
    // The library's own structure is kept by pointer, not copied, so it has to outlive this call.
    zuvirar_version = v;
    zuvirar_version_number = v->major * 1000000 + v->minor * 1000 + v->subVersion;
    // The size test comes first, so nonBlocking is read only when the structure reports more than
    // 80.
    zuvirar_nonblocking_supported = v->size > 80 && v->nonBlocking != 0;
    ClassifyVersion(v);
    return QOR_O_K;
}

} // namespace

SSSL_RC zuvirar_StartLibrary(int32_t fips_request) {
    zuvirar_best_version = ZUVIRAR_PV_TLS12; // unless the version check finds an old library
    if (ZUVIRAR_FN(Qorcryptolib_RegisterTraceCallback) != nullptr) {
        ZUVIRAR_FN(Qorcryptolib_RegisterTraceCallback)(nullptr, Velkryp_Trace_Callback);
        zuvirar_trace_callback_registered = true;
    }
    SetFipsProperty(fips_request);
    SSSL_RC rc = InitLibrary(fips_request);
    if (rc != QOR_O_K)
        return rc;
    ShowFipsKernel();
    rc = CheckVersion();
    if (rc != QOR_O_K)
        return rc;
    // Session-specific cipher suites need all four entry points; a single missing one turns the
    // feature off.
    zuvirar_session_cs_supported = ZUVIRAR_FN(SSL_set_protocol_version_flags) != nullptr &&
                                   ZUVIRAR_FN(SSL_get_protocol_version_flags) != nullptr &&
                                   ZUVIRAR_FN(SSL_set_cipher_suites) != nullptr &&
                                   ZUVIRAR_FN(SSL_CTX_get_protocol_version_flags) != nullptr;
    if (zuvirar_session_cs_supported)
        QorISSLTrc(2, "=  VKL implements support for session-specific cipher suites\n");
    zuvirar_lib_initialised = true;
    ZUVIRAR_FN(SSL_API_startup)();
    return QOR_O_K;
}

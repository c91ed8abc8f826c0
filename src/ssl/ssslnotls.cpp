// ssslnotls.cpp - the client calls of the layer while it has no start of
// its own: the crypto library for TLS is never loaded, so QorSSLInit
// answers SSSLERR_LIB_NOT_FOUND and every session call finds the layer not
// started.  Callers see what they would see on a host without that library.
#include "ssl/ssslxxi.h"

SSSL_RC QorSSLInit(uint8_t read_profile, const qorssl_init_params *params, void *reserved) {
    QorISSLTrc(3, "->> %.64s(read_profile=%d, &init_params=%p, &return_reserved=%p)\n", "QorSSLInit", read_profile,
               static_cast<const void *>(params), reserved);
    QORSSL_TRC_ERR("Loading of SSL library failed -- NO SSL available!\n");
    return SSSLERR_LIB_NOT_FOUND;
}

SSSL_RC QorSSLDone() { return SSSLERR_INIT_FIRST; }

SSSL_RC QorSSLSessionInit(SSSL_HDL *hdl, SSSL_ROLE_T, SSSL_AUTH_T) {
    if (hdl != nullptr)
        *hdl = nullptr;
    return SSSLERR_INIT_FIRST;
}

SSSL_RC QorSSLSessionDone(SSSL_HDL *hdl) {
    if (hdl != nullptr)
        *hdl = nullptr;
    return SSSLERR_INIT_FIRST;
}

SSSL_RC QorSSLSetNiHdl(SSSL_HDL, NI_HDL) { return SSSLERR_INIT_FIRST; }

SSSL_RC QorSSLSetTargetHostname(SSSL_HDL, const char *) { return SSSLERR_INIT_FIRST; }

SSSL_RC QorSSLTargetMatchParam(SSSL_HDL, const char *) { return SSSLERR_INIT_FIRST; }

SSSL_RC QorSSLSessionStart(SSSL_HDL) { return SSSLERR_INIT_FIRST; }

SSSL_RC QorSSLRead(SSSL_HDL, void *, int32_t, int32_t, int32_t *readlen) {
    if (readlen != nullptr)
        *readlen = 0;
    return SSSLERR_INIT_FIRST;
}

SSSL_RC QorSSLWrite(SSSL_HDL, const void *, int32_t, int32_t, int32_t *writelen) {
    if (writelen != nullptr)
        *writelen = 0;
    return SSSLERR_INIT_FIRST;
}

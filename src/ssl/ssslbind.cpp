// The crypto library loaded by name and its functions bound into slots.
#include "ssl/ssslbind.h"

#include <cstring>

#include "ssl/ssslcfg.h"
#include "ssl/ssslxxi.h"

#define ZUVIRAR_DL_ROW(name, required) {#name, ZUVIRAR_SLOT_##name, required != 0},
const ZUVIRAR_DL_CALL zuvirar_dl_calls[] = {ZUVIRAR_DL_CALLS(ZUVIRAR_DL_ROW){nullptr, -1, false}};
#undef ZUVIRAR_DL_ROW

void *zuvirar_slots[ZUVIRAR_SLOT_COUNT];
DL_HDL zuvirar_dl_hdl = -1;

namespace {

// The configuration calls a few library functions through its own record.
void FillConfigSlots() {
    zuvirar_cfg_lib.qor_create_memory_PSE = ZUVIRAR_FN(qor_create_memory_PSE);
    zuvirar_cfg_lib.qor_load_memory_PSE = ZUVIRAR_FN(qor_load_memory_PSE);
    zuvirar_cfg_lib.qor_delete_memory_PSE = ZUVIRAR_FN(qor_delete_memory_PSE);
    zuvirar_cfg_lib.aux_free_String = ZUVIRAR_FN(aux_free_String);
    zuvirar_cfg_lib.SSL_CTX_get_protocol_version_flags = ZUVIRAR_FN(SSL_CTX_get_protocol_version_flags);
    zuvirar_cfg_lib.SSL_get_protocol_version_flags = ZUVIRAR_FN(SSL_get_protocol_version_flags);
}

void ClearSlots() {
    std::memset(zuvirar_slots, 0, sizeof zuvirar_slots);
    zuvirar_cfg_lib = ZUVIRAR_CFG_LIB{};
}

// Every row in table order; the first missing required name stops the
// binding.  0, or -2 after the error line.
SSSL_RC BindFunctions() {
    for (const ZUVIRAR_DL_CALL *row = zuvirar_dl_calls; row->name != nullptr; row++) {
        void *function = nullptr;
        if (DlLoadFunc(zuvirar_dl_hdl, row->name, 0, &function) == DL_OK) {
            zuvirar_slots[row->slot] = function;
        } else if (row->required) {
            QORSSL_TRC_ERR("Missing function \"%.128s\"\n", row->name);
            return SSSLERR_INCOMPATIBLE_LIB;
        }
    }
    FillConfigSlots();
    return QOR_O_K;
}

} // namespace

SSSL_RC zuvirar_LoadLibrary(const char *name, bool load_twice) {
    if (DlLoadLib(name, &zuvirar_dl_hdl) != DL_OK) {
        QORSSL_TRC_ERR("%.64s(): Unable to load \"%.256s\"\n", "zuvirar_LoadLibrary", name != nullptr ? name : "");
        return SSSLERR_LIB_NOT_FOUND;
    }
    if (load_twice) {
        // A debugging aid: a second load whose handle is dropped, so the
        // library stays loaded after the layer's end.
        DL_HDL second = -1;
        int rc = DlLoadLib(name, &second);
        QorISSLTrc(1, "  Warning: SSSL_DBGPARM_DLLOAD_TWICE requested, DLL loaded twice (%d)\n", rc);
    }
    SSSL_RC rc = BindFunctions();
    if (rc != QOR_O_K) {
        ClearSlots();
        DlUnloadLib(&zuvirar_dl_hdl);
    }
    return rc;
}

void zuvirar_UnloadLibrary() {
    if (zuvirar_trace_callback_registered && ZUVIRAR_FN(Qorcryptolib_RegisterTraceCallback) != nullptr)
        ZUVIRAR_FN(Qorcryptolib_RegisterTraceCallback)(nullptr, nullptr);
    zuvirar_trace_callback_registered = false;
    qorssl_vkl_callback_on = false;
    if (zuvirar_dl_hdl != -1) {
        if (ZUVIRAR_FN(SSL_API_cleanup) != nullptr)
            ZUVIRAR_FN(SSL_API_cleanup)();
        if (ZUVIRAR_FN(qorcr_done) != nullptr)
            ZUVIRAR_FN(qorcr_done)();
        DlUnloadLib(&zuvirar_dl_hdl);
    }
    zuvirar_version = nullptr;
    zuvirar_version_number = 0;
    zuvirar_nonblocking_supported = false;
    zuvirar_session_cs_supported = false;
    zuvirar_lib_initialised = false;
    ClearSlots();
}

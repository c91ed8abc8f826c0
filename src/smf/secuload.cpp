// secuload.cpp - the auxiliary loader: its state and record, binding its 32
// names from the SSF binding's library, further look-ups by name, and the
// relay of the library's trace lines into the program's trace.
#include <cstdarg>

#include "smf/secuload_internal.h"

// Binds a fixed table of crypto functions from a library that is already loaded, and lets callers
// reach them only while this state says they are bound. QorSecu_ExernalInit with a real handle
// fills the table and hooks the library's trace output to the relay; later starts only raise a use
// count. Starting without a handle leads to the failed state, which nothing here leaves.
// QorSecu_Exit clears the record after a single call, however many starts came before. The state,
// the record and the trace file are shared without a lock of their own.
int bQorSecuInit = QORSECU_STATE_NONE;

// The position of a name is its function number, so this order must match the QorSecuFunction
// enumeration exactly. The closing null pointer ends the binding loop, which has no other bound on
// its index into the function table.
const char *const qorsecu_function_names[QORSECU_FUNCTIONS + 1] = {
    "qorcr_init",
    "qorcr_done",
    "aux_sprint_DName",
    "aux_sprint_Validity",
    "aux_sprint_Serialnumber",
    "aux_free_String",
    "aux_free_Certificate",
    "d_Certificate",
    "qor_secin",
    "qor_seclogin",
    "sec_open",
    "sec_close",
    "sec_chpin",
    "aux_Name2DName",
    "aux_free_DName",
    "qorsecu_parseobject",
    "qorsecu_decode_cert",
    "qorsecu_create_CertEntryList",
    "qorsecu_sprint_CertEntryList",
    "qorsecu_free_CertEntryList",
    "qorsecu_DName2CertEntryList",
    "qorsecu_RezedeName2CertEntryList",
    "qorsecu_Name2CertEntryList",
    "aux_get_subject_of_Certificate",
    "aux_get_issuer_of_Certificate",
    "aux_get_serialnumber_of_Certificate",
    "aux_get_validity_of_Certificate",
    "qorcr_set_property_int",
    "qorcr_get_property_int",
    "Qorcryptolib_RegisterTraceCallback",
    "Qorcryptolib_UnregisterTraceCallback",
    "Qorcryptolib_SetTraceLevel",
    nullptr,
};

namespace {

constexpr const char *kInitName = "QorSecuInit";
constexpr const char *kLoadFunctionName = "QorSecu_LoadFunction";
constexpr const char *kFipsProperty = "FIPS_140_2_CRYPTO_KERNEL_ACTIVE";
// Used in both directions: library lines above this level are dropped, and a program trace level
// above it is not passed on to the library.
constexpr int kMaxRelayedLevel = 5;

struct ZivEdarAdo {
    DL_HDL handle;
    // QorSecu_Exit unloads the library only when it finds exactly 1 here.
    unsigned useCount;
    int32_t fipsMode;
    void *functions[QORSECU_FUNCTIONS];
};
ZivEdarAdo zivEdarAdo = {-1, 0, 0, {}};

// Value-initialising the record leaves the handle at 0, but -1 is the mark for no library, so it
// has to be set afterwards.
void ClearRecord() {
    zivEdarAdo = ZivEdarAdo{};
    zivEdarAdo.handle = -1;
}

void ClearTraceHooks() {
    zivEdarAdo.functions[QORSECU_Qorcryptolib_RegisterTraceCallback] = nullptr;
    zivEdarAdo.functions[QORSECU_Qorcryptolib_UnregisterTraceCallback] = nullptr;
    zivEdarAdo.functions[QORSECU_Qorcryptolib_SetTraceLevel] = nullptr;
}

// The library calls this for each of its trace lines.  Private to this
// module: the SSL layer has a relay of the same name.
int Velkryp_Trace_Callback(int level, const char *component, const char *detail, const char *message) {
    // The three texts go into %s conversions, so null pointers are replaced first.
    component = component != nullptr ? component : "??";
    detail = detail != nullptr ? detail : "??";
    message = message != nullptr ? message : "";
    // Library levels 3 to 5 all become entry level 3. A level 5 line is therefore written once
    // ct_level is 3, while a level 2 line needs only 2.
    int entry = level == 1 ? 1 : level == 2 ? 2 : 3;
    if (level < 1 || level > kMaxRelayedLevel || ct_level < entry)
        return level;
    // EntLev is shared, so setting it, writing the line and putting it back to 2 stay under one
    // lock. Dropped lines return before taking it.
    DpLock();
    EntLev = entry;
    if (level <= 2)
        DpTrcA7(vkl_tf, "VKL[%s]: %s\n", component, message);
    else
        DpTrcA7(vkl_tf, "VKL[%s]: %s [%s]\n", component, message, detail);
    EntLev = 2;
    DpUnlock();
    return level;
}

// Binds the 32 names from the library; always 0.
int QorSecu_LoadFunctions(DL_HDL handle) {
    ClearTraceHooks();
    bool missing = false;
    for (int number = 0; qorsecu_function_names[number] != nullptr; ++number) {
        const char *name = qorsecu_function_names[number];
        void *function = nullptr;
        // A successful look-up that yields a null pointer counts as missing, so a non-null table
        // entry can be called.
        if (DlLoadFunc(handle, name, 0, &function) == DL_OK && function != nullptr) {
            zivEdarAdo.functions[number] = function;
            ErrITrcPlain(2, "%.32s(): loaded function >%.256s<.\n", kInitName, name);
            continue;
        }
        zivEdarAdo.functions[number] = nullptr;
        missing = true;
        // Number 15 is the last whose absence is traced as an error. The state makes no such
        // difference: one missing optional function also gives the partial state.
        if (number < QORSECU_REQUIRED)
            SmfITraceError("%.32s(): could not load function >%.256s<.\n", kInitName, name);
        else
            ErrITrcPlain(2, "%.32s(): could not load function >%.256s<.\n", kInitName, name);
    }
    // The state is set last, so the table is read directly here.
    if (void *registerCallback = zivEdarAdo.functions[QORSECU_Qorcryptolib_RegisterTraceCallback])
        reinterpret_cast<Qorcryptolib_RegisterTraceCallback_fn>(registerCallback)(nullptr, Velkryp_Trace_Callback);
    // Zeroed before the query, so the mode reads as disabled when the library has no property
    // function.
    zivEdarAdo.fipsMode = 0;
    if (auto property =
            reinterpret_cast<qorcr_get_property_int_fn>(zivEdarAdo.functions[QORSECU_qorcr_get_property_int])) {
        property(kFipsProperty, &zivEdarAdo.fipsMode);
        ErrITrcPlain(2, "%.32s(): FIPS 140-2 mode in libqorsecu is %s\n", kInitName,
                     zivEdarAdo.fipsMode == 1 ? "enabled" : "disabled");
    }
    // The partial state still serves the bound functions, but VelkrypLoadFunction,
    // VelkrypSetTraceFile and VelkrypSetTraceLevel act only in the full state.
    bQorSecuInit = missing ? QORSECU_STATE_PARTIAL : QORSECU_STATE_ALL;
    return QORSECU_OK;
}

bool Bound() { return bQorSecuInit == QORSECU_STATE_ALL || bQorSecuInit == QORSECU_STATE_PARTIAL; }

// The loader has no library of its own: asking for one without a name fails.
int LoadOwnLibrary() {
    ClearTraceHooks();
    DL_HDL handle = -1;
    DlLoadLib(nullptr, &handle);
    SmfITraceError("%.32s(): could not load libqorsecu >%.256s< \n", kInitName, "");
    bQorSecuInit = QORSECU_STATE_FAILED;
    return QORSECU_ENOLIB;
}

} // namespace

// Returns null for an unbound loader and a bad number as well as for a missing function, so one
// null check covers all three.
void *QorSecuIFunction(int number) {
    if (!Bound() || number < 0 || number >= QORSECU_FUNCTIONS)
        return nullptr;
    return zivEdarAdo.functions[number];
}

int QorSecu_ExernalInit(DL_HDL handle) {
    if (bQorSecuInit == QORSECU_STATE_FAILED)
        return QORSECU_ENOLIB;
    // When already bound, the handle passed in is ignored and the first library stays in use.
    if (Bound()) {
        ++zivEdarAdo.useCount;
        return QORSECU_OK;
    }
    if (handle == -1)
        return QorSecu_Init(nullptr);
    zivEdarAdo.handle = handle;
    QorSecu_LoadFunctions(handle);
    // One use for the binding that owns the library, one for this start:
    // ending the loader never unloads the binding's library.
    zivEdarAdo.useCount = 2;
    return QORSECU_OK;
}

int QorSecu_Init(const int *required) {
    if (bQorSecuInit == QORSECU_STATE_FAILED) {
        ClearTraceHooks();
        return QORSECU_ENOLIB;
    }
    if (bQorSecuInit == QORSECU_STATE_NONE)
        return LoadOwnLibrary();
    // The count goes up before the list is checked, so it stays raised when the call answers
    // QORSECU_EFUNCTION.
    ++zivEdarAdo.useCount;
    for (const int *number = required; number != nullptr && *number != QORSECU_LIST_END; ++number) {
        if (*number < 0 || *number >= QORSECU_FUNCTIONS) {
            SmfITraceError("%.32s(): Bug, Invalid QORSECU Function num (%d) supplied \n", kInitName, *number);
            return QORSECU_EFUNCTION;
        }
        if (zivEdarAdo.functions[*number] == nullptr)
            return QORSECU_EFUNCTION;
    }
    return QORSECU_OK;
}

int QorSecu_Exit() {
    // The unbound states answer -1 for none and 2 for failed.
    if (!Bound())
        return bQorSecuInit - 1;
    // The comparison sees the count before the decrement. After QorSecu_ExernalInit it is at least
    // 2, so the library stays loaded.
    if (zivEdarAdo.useCount-- == 1)
        DlUnloadLib(&zivEdarAdo.handle);
    ClearRecord();
    bQorSecuInit = QORSECU_STATE_NONE;
    return QORSECU_OK;
}

int QorSecu_IsDlHandle(DL_HDL handle) {
    return bQorSecuInit != QORSECU_STATE_FAILED && zivEdarAdo.handle == handle ? 1 : 0;
}

int VelkrypLoadFunction(const char *name, int flags, void **function) {
    // Cleared before any check, so every failing path leaves the caller with a null pointer.
    if (function != nullptr)
        *function = nullptr;
    if (bQorSecuInit == QORSECU_STATE_FAILED)
        return QORSECU_ENOLIB;
    // A look-up before QorSecu_ExernalInit has bound the library ends in the failed state, and
    // later starts are then refused as well.
    if (bQorSecuInit == QORSECU_STATE_NONE) {
        int rc = QorSecu_Init(nullptr);
        if (rc != QORSECU_OK)
            return rc;
    }
    if (zivEdarAdo.handle == -1 || bQorSecuInit != QORSECU_STATE_ALL || name == nullptr || function == nullptr)
        return QORSECU_ENOLIB;
    if (DlLoadFunc(zivEdarAdo.handle, name, flags, function) == DL_OK && *function != nullptr) {
        ErrITrcPlain(2, "%.32s(): loaded function >%.256s<.\n", kLoadFunctionName, name);
        return QORSECU_OK;
    }
    *function = nullptr;
    SmfITraceError("%.32s(): could not load function >%.256s<.\n", kLoadFunctionName, name);
    return QORSECU_ENOLIB;
}

int VelkrypSetTraceFile(CTRC_HDL trace) {
    if (bQorSecuInit == QORSECU_STATE_FAILED)
        return QORSECU_ENOLIB;
    if (bQorSecuInit != QORSECU_STATE_ALL)
        return QORSECU_OK;
    if (trace != nullptr) {
        // Set before the callback is registered, so lines arriving from then on already go to the
        // new file.
        vkl_tf = trace;
        if (auto registerCallback =
                QorSecuIFn<Qorcryptolib_RegisterTraceCallback_fn>(QORSECU_Qorcryptolib_RegisterTraceCallback))
            registerCallback(nullptr, Velkryp_Trace_Callback);
        return QORSECU_OK;
    }
    // The library is told to stop first and the file is cleared afterwards, so the relay is not
    // left registered without a target.
    if (auto unregister =
            QorSecuIFn<Qorcryptolib_UnregisterTraceCallback_fn>(QORSECU_Qorcryptolib_UnregisterTraceCallback))
        unregister();
    vkl_tf = nullptr;
    return QORSECU_OK;
}

int VelkrypSetTraceLevel(int level) {
    if (bQorSecuInit == QORSECU_STATE_FAILED)
        return QORSECU_ENOLIB;
    auto setLevel = QorSecuIFn<Qorcryptolib_SetTraceLevel_fn>(QORSECU_Qorcryptolib_SetTraceLevel);
    if (bQorSecuInit != QORSECU_STATE_ALL || setLevel == nullptr)
        return QORSECU_OK;
    // With -1 and a ct_level of 3 the library gets 3; with a ct_level of 7 it gets 0.
    if (level < 0)
        level = ct_level >= 1 && ct_level <= kMaxRelayedLevel ? ct_level : 0;
    return setLevel(level);
}

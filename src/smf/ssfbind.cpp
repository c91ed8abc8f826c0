// ssfbind.cpp - binding the crypto library's SSF functions by name and API
// level into a library record, and unbinding them.
#include <cstdarg>
#include <cstring>

#include "smf/secuload.h"
#include "smf/ssf_internal.h"
#include "text/rfbfmt.h"

// Binds the crypto library's functions into an SsfLibType record and takes them out again.
// SsfSupInit and SsfSupInitEx end in SsfSupInit3, which loads the library or takes the caller's
// handle, lets BindRows fill the slots the asked level selects, and then has StartLibrary run the
// library's own start. Both BindRows and SsfSupEnd walk ssf_dlfn, so a slot that is bound is also
// one that gets cleared. The record's loaded field ties the calls together: a loaded record is not
// bound again until SsfSupEnd has reset it.
SsfLibType s_SsfLib;

namespace {

// One function to look up: the level it belongs to, the exported symbol's name and its slot in the
// record's table. The bound flag is not stored, because SsfIFlagOf derives it from the slot.
struct SsfBindRow {
    uint32_t level;
    const char *name;
    int slot;
};

// Spells the name once and uses it both as the symbol text and as the end of the enum constant, so
// the two cannot drift apart. A new row therefore needs an SSF_SLOT_ constant of the same name
// first.
#define SSF_ROW(level, name)                                                                                           \
    { level, #name, SSF_SLOT_##name }

// Rows in binding order, ended by a row without a name.
constexpr SsfBindRow ssf_dlfn[] = {
    SSF_ROW(SSF_API_LEVEL_1, SsfVersion),
    SSF_ROW(SSF_API_LEVEL_1, SsfEncode),
    SSF_ROW(SSF_API_LEVEL_1, SsfDecode),
    SSF_ROW(SSF_API_LEVEL_1, SsfSign),
    SSF_ROW(SSF_API_LEVEL_1, SsfVerify),
    SSF_ROW(SSF_API_LEVEL_1, SsfEnvelope),
    SSF_ROW(SSF_API_LEVEL_1, SsfDevelope),
    SSF_ROW(SSF_API_LEVEL_1, SsfAddSign),
    SSF_ROW(SSF_API_LEVEL_1, SsfDigest),
    SSF_ROW(SSF_API_LEVEL_1, SsfDELSsfOctetstring),
    SSF_ROW(SSF_API_LEVEL_1, SsfNEWSigRcpSsfInfo),
    SSF_ROW(SSF_API_LEVEL_1, SsfDELSigRcpSsfInfo),
    SSF_ROW(SSF_API_LEVEL_1, SsfINSSigRcpSsfInfo),
    SSF_ROW(SSF_API_LEVEL_1, SsfDELSigRcpSsfInfoList),
    SSF_ROW(SSF_API_LEVEL_1, SsfQueryProperties),
    SSF_ROW(SSF_API_LEVEL_2, SsfOpenProfile),
    SSF_ROW(SSF_API_LEVEL_2, SsfCloseProfile),
    SSF_ROW(SSF_API_LEVEL_2, SsfCreateProfile),
    SSF_ROW(SSF_API_LEVEL_2, SsfRemoveProfile),
    SSF_ROW(SSF_API_LEVEL_2, SsfGetOwnCertificate),
    SSF_ROW(SSF_API_LEVEL_2, SsfGetCertificate),
    SSF_ROW(SSF_API_LEVEL_2, SsfPutCertificate),
    SSF_ROW(SSF_API_LEVEL_2, SsfRemoveCertificate),
    SSF_ROW(SSF_API_LEVEL_2, SsfFreeCertificate),
    SSF_ROW(SSF_API_LEVEL_2, SsfGetCertificateList),
    SSF_ROW(SSF_API_LEVEL_2, SsfEnumCertificateList),
    SSF_ROW(SSF_API_LEVEL_2, SsfFreeCertificateList),
    SSF_ROW(SSF_API_LEVEL_2, SsfCertfromASN1),
    SSF_ROW(SSF_API_LEVEL_2, SsfCerttoASN1),
    SSF_ROW(SSF_API_LEVEL_2, SsfParseCertificate),
    SSF_ROW(SSF_API_LEVEL_2, SsfGetCertificateRequest),
    SSF_ROW(SSF_API_LEVEL_2, SsfPutCertificateResponse),
    SSF_ROW(SSF_API_LEVEL_102, qorsecu_parseobject),
    SSF_ROW(SSF_API_LEVEL_102, qor_secin),
    SSF_ROW(SSF_API_LEVEL_102, qor_create_memory_PSE),
    SSF_ROW(SSF_API_LEVEL_102, qor_delete_memory_PSE),
    SSF_ROW(SSF_API_LEVEL_102, qor_load_memory_PSE),
    SSF_ROW(SSF_API_LEVEL_102, qor_save_memory_PSE),
    SSF_ROW(SSF_API_LEVEL_103, SsfSignEx),
    SSF_ROW(SSF_API_LEVEL_103, SsfVerifyEx),
    SSF_ROW(SSF_API_LEVEL_103, SsfEnvelopeEx),
    SSF_ROW(SSF_API_LEVEL_103, SsfDevelopeEx),
    SSF_ROW(SSF_API_LEVEL_103, SsfSecTKLastErrorInfo),
    SSF_ROW(SSF_API_LEVEL_103, SsfDecodeCrlArray),
    SSF_ROW(SSF_API_LEVEL_103, SsfFreeCrlArray),
    SSF_ROW(SSF_API_LEVEL_103, SsfVerifyCRL),
    SSF_ROW(SSF_API_LEVEL_103, SsfParseCRL),
    SSF_ROW(SSF_API_LEVEL_103, SsfFreeCrlList),
    SSF_ROW(SSF_API_LEVEL_103, SsfGetCrlDpArrayFromCert),
    SSF_ROW(SSF_API_LEVEL_103, SsfFreeCrlDpArray),
    SSF_ROW(SSF_API_LEVEL_103, SsfGetTimeStampReq),
    SSF_ROW(SSF_API_LEVEL_103, SsfAddTimeStampResp),
    SSF_ROW(SSF_API_LEVEL_103, SsfCheckCertWithCrlArray),
    SSF_ROW(SSF_API_LEVEL_103, SsfRezedeNameToLdapUTF8),
    SSF_ROW(SSF_API_LEVEL_103, SsfConvertLargeIntToHex),
    SSF_ROW(SSF_API_LEVEL_103, SsfSignProfile),
    SSF_ROW(SSF_API_LEVEL_103, SsfRcName),
    SSF_ROW(SSF_API_LEVEL_103, SsfRcDesc),
    SSF_ROW(SSF_API_LEVEL_103, SsfReadPse),
    SSF_ROW(SSF_API_LEVEL_103, SsfStorePse),
    SSF_ROW(SSF_API_LEVEL_103, SsfGetCertificateChain),
    SSF_ROW(SSF_API_LEVEL_103, SsfGetTrustStateOfRootCertificate),
    SSF_ROW(SSF_API_LEVEL_103, SsfSetTrustStateOfRootCertificate),
    SSF_ROW(SSF_API_LEVEL_103, qorcr_set_property_int),
    SSF_ROW(SSF_API_LEVEL_103, qorcr_get_property_int),
    SSF_ROW(SSF_API_LEVEL_103, qorcr_get_property_string),
    SSF_ROW(SSF_API_LEVEL_103, SsfGetCertificateRequestExt),
    SSF_ROW(SSF_API_LEVEL_103, SsfCreateParameter),
    SSF_ROW(SSF_API_LEVEL_103, SsfFreeParameter),
    SSF_ROW(SSF_API_LEVEL_103, SsfAddParameter),
    SSF_ROW(SSF_API_LEVEL_103, qorcr_init),
    SSF_ROW(SSF_API_LEVEL_103, qorcr_done),
    {0, nullptr, 0},
};
// The 72 rows match the named slots: 43 from 0 to 42 and 29 from 45 to 73. Adding a function means
// changing the enum, the table and this number together.
static_assert(sizeof ssf_dlfn / sizeof ssf_dlfn[0] == 73, "72 rows and the end row");

#undef SSF_ROW

// StartLibrary uses the same key to set the wanted mode and to read back the mode in force.
constexpr const char *kFipsProperty = "FIPS_140_2_CRYPTO_KERNEL_ACTIVE";
// Flags above the table's rows, cleared on unbinding as well.
constexpr int kExtraFlagsFirst = 75;

// The text handed to the callbacks.
char tempstring[1024];

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void Tell(SsfSupCallback callback, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Tell(SsfSupCallback callback, const char *format, ...) {
    // Callbacks are optional; without one nothing is formatted and tempstring keeps its old text.
    if (callback == nullptr)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf_sRFB(tempstring, sizeof tempstring, format, args);
    va_end(args);
    // The callback gets the shared buffer itself, which the next message overwrites, so a receiver
    // that keeps the text has to copy it. Callers cap names at 500 characters or fewer, which
    // leaves room for the fixed wording within the 1024 bytes.
    callback(tempstring);
}

// Each byte of the level on its own: a row is selected when neither its major
// nor its minor part exceeds the asked one.
bool Selected(uint32_t rowLevel, uint32_t level) {
    // For an asked level of 0x0103, a row at 0x0002 is taken (2 <= 3, 0 <= 1), but one at 0x0004
    // is not (4 > 3), although 0x0004 is the smaller number. A plain comparison of the two values
    // would give a different selection.
    return (rowLevel & 0xFF) <= (level & 0xFF) && (rowLevel >> 8) <= (level >> 8);
}

// Demands both the flag and the pointer before a slot is called. Slot and flag numbers differ
// above slot 42: qorcr_init sits in slot 60 and is checked through flag 61. The record must not be
// NULL here.
bool Present(const SsfLibType *lib, int slot) {
    return lib->bound[SsfIFlagOf(slot)] == 1 && lib->functions[slot] != nullptr;
}

// Step 3 of binding: 0, or 5 when a selected function is missing.
int BindRows(SsfLibType *lib, uint32_t level, SsfSupCallback info) {
    int result = SSF_SUP_OK;
    for (const SsfBindRow *row = ssf_dlfn; row->name != nullptr; ++row) {
        // A row that is not selected is passed over before anything is written, so its slot and
        // flag keep what the record held. A record should therefore come in zeroed or reset by
        // SsfSupEnd.
        if (!Selected(row->level, level))
            continue;
        lib->functions[row->slot] = nullptr;
        lib->bound[SsfIFlagOf(row->slot)] = 0;
        void *function = nullptr;
        // Success alone is not enough: a lookup that reports DL_OK but yields NULL counts as
        // missing.
        if (DlLoadFunc(lib->handle, row->name, 0, &function) == DL_OK && function != nullptr) {
            lib->functions[row->slot] = function;
            lib->bound[SsfIFlagOf(row->slot)] = 1;
            Tell(info, "===...%.500s loaded successfully.\n", row->name);
        } else {
            Tell(info, "===... could not load function %.500s from SSF library.\n", row->name);
            // The loop goes on after a miss, so the remaining functions are still bound and each
            // missing one is reported.
            result = SSF_SUP_NOTALLFUNCTIONS;
        }
    }
    return result;
}

// Steps 5 to 7: the FIPS property, the library's start and the FIPS state.
int StartLibrary(SsfLibType *lib, const char *name, int result, SsfSupCallback error, SsfSupCallback info) {
    // Runs before qorcr_init and only when no selected function was missing. On entry fipsMode
    // holds the mode the caller wants.
    if (result == SSF_SUP_OK && Present(lib, SSF_SLOT_qorcr_set_property_int)) {
        int32_t answer =
            SsfIFunction<qorcr_set_property_int_fn>(lib, SSF_SLOT_qorcr_set_property_int)(kFipsProperty, lib->fipsMode);
        if (answer != 0) {
            // This value lasts only if qorcr_init is not bound; otherwise the outcome of
            // qorcr_init replaces it.
            result = answer;
            Tell(info, "\n===...qorcr_set_property_int in SSF library failed RC=%d\n\n", answer);
        }
    }
    // From here on the field means the mode in force, no longer the request. It stays 0 when the
    // library cannot be asked or the function returns early.
    lib->fipsMode = 0;
    // With one function missing, result arrives as 5; if qorcr_init then answers 0, the caller
    // gets 0. Without qorcr_init the 5 is returned unchanged.
    if (Present(lib, SSF_SLOT_qorcr_init)) {
        int32_t answer = SsfIFunction<qorcr_init_fn>(lib, SSF_SLOT_qorcr_init)();
        if (answer != 0) {
            Tell(error, "\n===...SSF could not initialize using qorcr_init in library %.500s . RC=%d\n\n", name,
                 answer);
            return SSF_SUP_NOLIB;
        }
        // A started library is usable even when optional functions are missing.
        result = SSF_SUP_OK;
    } else if (result != SSF_SUP_OK) {
        return result;
    }
    if (Present(lib, SSF_SLOT_qorcr_get_property_int))
        SsfIFunction<qorcr_get_property_int_fn>(lib, SSF_SLOT_qorcr_get_property_int)(kFipsProperty, &lib->fipsMode);
    return result;
}

} // namespace

// Does the whole binding; a handle of -1 means the library is to be loaded by name. A NULL record
// gives SSF_SUP_NOLIB and a loaded one SSF_SUP_ALREADYLOADED, both before anything is changed.
int SsfSupInit3(DL_HDL handle, const char *name, SsfLibType *lib, SsfSupCallback error, SsfSupCallback info,
                uint32_t level) {
    if (lib == nullptr)
        return SSF_SUP_NOLIB;
    if (lib->loaded == 1)
        return SSF_SUP_ALREADYLOADED;
    bool callerHandle = handle != -1;
    if (!callerHandle) {
        if (DlLoadLib(name, &lib->handle) != DL_OK) {
            lib->handle = -1;
            Tell(error, "\n===...could not load SSF library %.500s .\n\n", name != nullptr ? name : "");
            return SSF_SUP_NOLIB;
        }
        Tell(info, "\n===...SSF library %.500s loaded successfully.\n", name);
    } else {
        Tell(info, "\n===...caller-supplied DL_HDL for SSF Library (%.128s).\n", name != nullptr ? name : "");
        lib->handle = handle;
    }
    // Set before binding and starting, so the record counts as loaded even if those steps return
    // an error. SsfSupEnd acts only on loaded records and can then undo the partial work.
    lib->loaded = 1;
    // Looks the functions up through lib->handle, so the handle must be in the record by now and
    // may be dropped only afterwards.
    int result = BindRows(lib, level, info);
    // The caller keeps its library: unbinding must not unload it.
    if (callerHandle)
        lib->handle = -1;
    result = StartLibrary(lib, name != nullptr ? name : "", result, error, info);
    QorSecu_ExernalInit(lib->handle);
    return result;
}

int SsfSupInitEx(const char *name, SsfLibType *lib, SsfSupCallback error, SsfSupCallback info, uint32_t level) {
    return SsfSupInit3(-1, name, lib, error, info, level);
}

int SsfSupInit(const char *name, SsfLibType *lib, SsfSupCallback error, SsfSupCallback info) {
    return SsfSupInitEx(name, lib, error, info, SSF_API_LEVEL_1);
}

// Undoes SsfSupInit3 and returns 0 in every case; an unloaded or NULL record is left alone, so a
// second call does nothing.
int SsfSupEnd(SsfLibType *lib) {
    if (lib == nullptr || lib->loaded != 1)
        return 0;
    // qorcr_done has to run while its slot is filled and the library is still loaded. The order of
    // the tests matters too: the version record is NULL until the library is identified, so its
    // major number is read last.
    if (Present(lib, SSF_SLOT_qorcr_init) && Present(lib, SSF_SLOT_qorcr_done) && SsfSupToolkitIsQORCrypto(lib) &&
        ssf_version_record->major >= 8)
        SsfIFunction<qorcr_done_fn>(lib, SSF_SLOT_qorcr_done)();
    // Covers all rows whatever their level, so the level used for binding need not be remembered.
    for (const SsfBindRow *row = ssf_dlfn; row->name != nullptr; ++row) {
        lib->functions[row->slot] = nullptr;
        lib->bound[SsfIFlagOf(row->slot)] = 0;
    }
    std::memset(lib->bound + kExtraFlagsFirst, 0, SSF_BOUND_FLAGS - kExtraFlagsFirst);
    // A handle of -1 marks a library that belongs to the caller, which stays loaded.
    if (lib->handle != -1)
        DlUnloadLib(&lib->handle);
    lib->handle = -1;
    lib->loaded = 0;
    // The cached version describes the library just unbound and must not be applied to the next
    // one.
    ssf_version_record = nullptr;
    QorSecu_Exit();
    return 0;
}

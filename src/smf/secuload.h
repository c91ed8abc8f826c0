// secuload.h - the auxiliary loader: a second set of crypto-library
// functions (certificate and name texts, PSE login and PIN change,
// certificate entry lists and field getters, properties, trace hooks) bound
// by name from the library the SSF binding loaded, with thin wrappers, a
// relay of the library's trace lines into the program's trace, and the
// library's PSE directory set from SECUDIR.
//
// Contract: loader results are 0, 101 (a required function missing or a bad
// function number) and 102 (no library: loading without the binding's handle
// always fails, and that failure is final for the process).  The loader
// never unloads a library the binding owns.  A wrapper whose function the
// library lacks answers NULL, -1 or nothing (the certificate getters read the
// library's certificate record instead); it never calls a missing function.
// No locks: the manifest library starts and ends the loader under its own.
#ifndef SMF_SECULOAD_H
#define SMF_SECULOAD_H

#include <cstdint>

#include "base/dl/dl.h"
#include "base/dptrc/dptrc.h"
#include "provider/abi.h"

constexpr int QORSECU_OK = 0;
constexpr int QORSECU_EFUNCTION = 101;
constexpr int QORSECU_ENOLIB = 102;

// Loader states (bQorSecuInit).
constexpr int QORSECU_STATE_NONE = 0;
constexpr int QORSECU_STATE_ALL = 1;     // all 32 functions bound
constexpr int QORSECU_STATE_PARTIAL = 2; // at least one missing
constexpr int QORSECU_STATE_FAILED = 3;  // until the process ends

// Function numbers, in binding order; 0 to 15 are required.
enum QorSecuFunction : int {
    QORSECU_qorcr_init,
    QORSECU_qorcr_done,
    QORSECU_aux_sprint_DName,
    QORSECU_aux_sprint_Validity,
    QORSECU_aux_sprint_Serialnumber,
    QORSECU_aux_free_String,
    QORSECU_aux_free_Certificate,
    QORSECU_d_Certificate,
    QORSECU_qor_secin,
    QORSECU_qor_seclogin,
    QORSECU_sec_open,
    QORSECU_sec_close,
    QORSECU_sec_chpin,
    QORSECU_aux_Name2DName,
    QORSECU_aux_free_DName,
    QORSECU_qorsecu_parseobject,
    QORSECU_qorsecu_decode_cert,
    QORSECU_qorsecu_create_CertEntryList,
    QORSECU_qorsecu_sprint_CertEntryList,
    QORSECU_qorsecu_free_CertEntryList,
    QORSECU_qorsecu_DName2CertEntryList,
    QORSECU_qorsecu_RezedeName2CertEntryList,
    QORSECU_qorsecu_Name2CertEntryList,
    QORSECU_aux_get_subject_of_Certificate,
    QORSECU_aux_get_issuer_of_Certificate,
    QORSECU_aux_get_serialnumber_of_Certificate,
    QORSECU_aux_get_validity_of_Certificate,
    QORSECU_qorcr_set_property_int,
    QORSECU_qorcr_get_property_int,
    QORSECU_Qorcryptolib_RegisterTraceCallback,
    QORSECU_Qorcryptolib_UnregisterTraceCallback,
    QORSECU_Qorcryptolib_SetTraceLevel,
    QORSECU_FUNCTIONS
};
constexpr int QORSECU_REQUIRED = 16;
constexpr int QORSECU_LIST_END = -1;

extern int bQorSecuInit;
extern const char *const qorsecu_function_names[QORSECU_FUNCTIONS + 1];

// Shares the binding's library (use count 2, so that QorSecu_Exit leaves it
// loaded); handle -1 is QorSecu_Init(NULL).
int QorSecu_ExernalInit(DL_HDL handle);
// Raises the use count of a bound loader (state 0 tries its own library and
// fails), then checks that every function number of the list (ended by -1)
// is valid and bound.
int QorSecu_Init(const int *required);
// Ends a bound loader: state 0 again, record cleared.  Other states: state - 1.
int QorSecu_Exit();
int QorSecu_IsDlHandle(DL_HDL handle);
// Any further function of the loader's library (state 1 only).
int VelkrypLoadFunction(const char *name, int flags, void **function);

// The relay: the library's trace lines go to `trace` ("VKL[%s]: %s").  NULL
// stops it.  Only a loader with all 32 functions relays.
int VelkrypSetTraceFile(CTRC_HDL trace);
// Passes a level of 0 or more as it is, a negative one as the program's trace
// level (1 to 5, else 0).
int VelkrypSetTraceLevel(int level);

// Hands the directory of the environment variable SECUDIR to the library
// with the handle: -1 without either, else the library function's answer.
int Set_SECUDIR_Path(CTRC_HDL trace, DL_HDL library, const char *prefix);

// Wrappers.  The texts of the sprint functions are released with
// QorSecu_free.
char *QorSecu_aux_sprint_DName(VkDName *name);
char *QorSecu_aux_sprint_Validity(VkValidity *validity);
char *QorSecu_aux_sprint_Serialnumber(VkOctetString *number);
void QorSecu_free(char **text);
void QorSecu_aux_free_String(char **text);
void QorSecu_aux_free_Certificate(VkCertificate **certificate);
VkCertificate *QorSecu_d_Certificate(VkOctetString *der);
VkDName *QorSecu_aux_Name2DName(const char *name);
void QorSecu_aux_free_DName(VkDName **name);
int32_t QorSecu_secin(const char *pse, const char *pin);
int32_t QorSecu_seclogin(const char *pse, const char *pin, void **handle);
int32_t QorSecu_ParseObject(const unsigned char *data, uint32_t length, void **object);
VkDName *QorSecu_Cert_GetSubject(VkCertificate *certificate);
VkDName *QorSecu_Cert_GetIssuer(VkCertificate *certificate);
VkOctetString *QorSecu_Cert_GetSerialNumber(VkCertificate *certificate);
VkValidity *QorSecu_Cert_GetValidity(VkCertificate *certificate);
int32_t QorSecu_decode_cert(const unsigned char *der, uint32_t length, VkCertificate **certificate);
int32_t QorSecu_create_CertEntryList(void **list);
int32_t QorSecu_sprint_CertEntryList(void *list, char **text);
int32_t QorSecu_free_CertEntryList(void **list);
int32_t QorSecu_DName2CertEntryList(VkDName *name, void **list);
int32_t QorSecu_RezedeName2CertEntryList(const char *name, void **list);
int32_t QorSecu_Name2CertEntryList(const char *name, void **list);
// 0 changed, 1 the PSE did not open, 2 the change failed (the PSE is closed
// either way), 3 the library cannot change PINs.
int QorSecu_changepin(const char *pse, const char *oldPin, const char *newPin);

// Copies min(*sourceLength, targetLength) bytes (nothing when either is 0 or
// less); no terminator.
void UcnToQORSECU(const char *source, const int *sourceLength, char *target, int targetLength);

#endif

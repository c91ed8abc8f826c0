// secuwrap.cpp - the auxiliary loader's wrappers, the PIN change, and the
// library's PSE directory set from SECUDIR.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "smf/secuload_internal.h"
#include "text/rfbfmt.h"
#include "text/sbconv.h"

// The environment keeps pointing at this text: it is never freed.
char *global_var_SECUDIR;

namespace {

constexpr const char *kChangePin = "QorSecu_changepin";
constexpr const char *kSecudir = "SECUDIR";
// "SECUDIR=" takes 8 characters, and 8 + 503 = 511, the longest text that fits the assignment
// buffer beside its terminator. Change both limits together.
constexpr size_t kSecudirValueMax = 503;
constexpr size_t kSecudirTextMax = 511;

// Fields of the library's certificate record, read when it lacks a getter.
enum class CertField { SerialNumber, Issuer, Validity, Subject };

// Returns a pointer held in the certificate's own view, not a copy, and null when the certificate
// or its view is absent. The result is untyped because the fields differ in type, so each getter
// must cast to the type that belongs to the field it asks for.
void *ReadCertificateRecord(const VkCertificate *certificate, CertField field) {
    if (certificate == nullptr || certificate->view == nullptr)
        return nullptr;
    const VkCertView *view = certificate->view;
    switch (field) {
    case CertField::SerialNumber:
        return view->serialNumber;
    case CertField::Issuer:
        return view->issuer;
    case CertField::Validity:
        return view->validity;
    case CertField::Subject:
        return view->subject;
    }
    return nullptr;
}

// Any stat failure counts as not a directory, including a missing path or one without search
// permission. A symbolic link to a directory passes, because stat follows links.
bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The answer of the wrappers without a fallback when the library lacks their
// function.
constexpr int32_t kListUnavailable = -1;

} // namespace

// The function is looked up on each call, so the wrapper follows the loader's state: before a
// start and after QorSecu_Exit it answers null instead of using an old pointer.
char *QorSecu_aux_sprint_DName(VkDName *name) {
    auto fn = QorSecuIFn<aux_sprint_DName_fn>(QORSECU_aux_sprint_DName);
    return fn != nullptr ? fn(nullptr, name) : nullptr;
}

char *QorSecu_aux_sprint_Validity(VkValidity *validity) {
    auto fn = QorSecuIFn<aux_sprint_Validity_fn>(QORSECU_aux_sprint_Validity);
    return fn != nullptr ? fn(nullptr, validity) : nullptr;
}

char *QorSecu_aux_sprint_Serialnumber(VkOctetString *number) {
    auto fn = QorSecuIFn<aux_sprint_Serialnumber_fn>(QORSECU_aux_sprint_Serialnumber);
    return fn != nullptr ? fn(nullptr, number) : nullptr;
}

// Texts from the sprint wrappers go back to the library's own release function; they must not be
// passed to free().
void QorSecu_free(char **text) { QorSecu_aux_free_String(text); }

// When the function is not bound, nothing is released and the caller's pointer stays as it was.
// Release texts before ending the loader.
void QorSecu_aux_free_String(char **text) {
    if (auto fn = QorSecuIFn<aux_free_String_fn>(QORSECU_aux_free_String))
        fn(text);
}

void QorSecu_aux_free_Certificate(VkCertificate **certificate) {
    if (auto fn = QorSecuIFn<aux_free_Certificate_fn>(QORSECU_aux_free_Certificate))
        fn(certificate);
}

VkCertificate *QorSecu_d_Certificate(VkOctetString *der) {
    auto fn = QorSecuIFn<d_Certificate_fn>(QORSECU_d_Certificate);
    return fn != nullptr ? fn(der) : nullptr;
}

// The null check on the name comes before the conversion, so UcsToB7sVola is not called with a
// null pointer.
VkDName *QorSecu_aux_Name2DName(const char *name) {
    auto fn = QorSecuIFn<aux_Name2DName_fn>(QORSECU_aux_Name2DName);
    return fn != nullptr && name != nullptr ? fn(UcsToB7sVola(name)) : nullptr;
}

void QorSecu_aux_free_DName(VkDName **name) {
    if (auto fn = QorSecuIFn<aux_free_DName_fn>(QORSECU_aux_free_DName))
        fn(name);
}

// The -1 for a missing function shares its range with the library's own answers, so a caller
// cannot tell the two apart if the library returns -1 itself. PSE and PIN are passed on
// unconverted, whereas QorSecu_changepin converts its texts.
int32_t QorSecu_secin(const char *pse, const char *pin) {
    auto fn = QorSecuIFn<int32_t (*)(const char *, const char *)>(QORSECU_qor_secin);
    return fn != nullptr ? fn(pse, pin) : kListUnavailable;
}

int32_t QorSecu_seclogin(const char *pse, const char *pin, void **handle) {
    auto fn = QorSecuIFn<int32_t (*)(const char *, const char *, void **)>(QORSECU_qor_seclogin);
    return fn != nullptr ? fn(pse, pin, handle) : kListUnavailable;
}

int32_t QorSecu_ParseObject(const unsigned char *data, uint32_t length, void **object) {
    auto fn = QorSecuIFn<int32_t (*)(const unsigned char *, uint32_t, void **)>(QORSECU_qorsecu_parseobject);
    return fn != nullptr ? fn(data, length, object) : kListUnavailable;
}

// The library's getter takes precedence and receives the certificate unchecked. Only the fallback
// tests for null, and it also serves when the loader is not bound at all.
VkDName *QorSecu_Cert_GetSubject(VkCertificate *certificate) {
    auto fn = QorSecuIFn<aux_get_subject_of_Certificate_fn>(QORSECU_aux_get_subject_of_Certificate);
    return fn != nullptr ? fn(certificate)
                         : static_cast<VkDName *>(ReadCertificateRecord(certificate, CertField::Subject));
}

VkDName *QorSecu_Cert_GetIssuer(VkCertificate *certificate) {
    auto fn = QorSecuIFn<aux_get_issuer_of_Certificate_fn>(QORSECU_aux_get_issuer_of_Certificate);
    return fn != nullptr ? fn(certificate)
                         : static_cast<VkDName *>(ReadCertificateRecord(certificate, CertField::Issuer));
}

// The fallback cast must stay in step with the CertField value: a serial number is a
// VkOctetString, while subject and issuer are VkDName.
VkOctetString *QorSecu_Cert_GetSerialNumber(VkCertificate *certificate) {
    auto fn = QorSecuIFn<aux_get_serialnumber_of_Certificate_fn>(QORSECU_aux_get_serialnumber_of_Certificate);
    return fn != nullptr ? fn(certificate)
                         : static_cast<VkOctetString *>(ReadCertificateRecord(certificate, CertField::SerialNumber));
}

VkValidity *QorSecu_Cert_GetValidity(VkCertificate *certificate) {
    auto fn = QorSecuIFn<aux_get_validity_of_Certificate_fn>(QORSECU_aux_get_validity_of_Certificate);
    return fn != nullptr ? fn(certificate)
                         : static_cast<VkValidity *>(ReadCertificateRecord(certificate, CertField::Validity));
}

int32_t QorSecu_decode_cert(const unsigned char *der, uint32_t length, VkCertificate **certificate) {
    auto fn = QorSecuIFn<int32_t (*)(const unsigned char *, uint32_t, VkCertificate **)>(QORSECU_qorsecu_decode_cert);
    return fn != nullptr ? fn(der, length, certificate) : kListUnavailable;
}

// The list stays an opaque pointer: this call creates it, the name functions receive its address,
// the sprint function turns it into text, and QorSecu_free_CertEntryList ends it. If the library
// lacks this function, *list is not written, so test the answer before using it.
int32_t QorSecu_create_CertEntryList(void **list) {
    auto fn = QorSecuIFn<int32_t (*)(void **)>(QORSECU_qorsecu_create_CertEntryList);
    return fn != nullptr ? fn(list) : kListUnavailable;
}

int32_t QorSecu_sprint_CertEntryList(void *list, char **text) {
    auto fn = QorSecuIFn<int32_t (*)(void *, char **)>(QORSECU_qorsecu_sprint_CertEntryList);
    return fn != nullptr ? fn(list, text) : kListUnavailable;
}

// On -1 the list has not been released and the pointer is unchanged.
int32_t QorSecu_free_CertEntryList(void **list) {
    auto fn = QorSecuIFn<int32_t (*)(void **)>(QORSECU_qorsecu_free_CertEntryList);
    return fn != nullptr ? fn(list) : kListUnavailable;
}

int32_t QorSecu_DName2CertEntryList(VkDName *name, void **list) {
    auto fn = QorSecuIFn<int32_t (*)(VkDName *, void **)>(QORSECU_qorsecu_DName2CertEntryList);
    return fn != nullptr ? fn(name, list) : kListUnavailable;
}

// The name reaches the library exactly as given, without the UcsToB7sVola step that
// QorSecu_aux_Name2DName applies.
int32_t QorSecu_RezedeName2CertEntryList(const char *name, void **list) {
    auto fn = QorSecuIFn<int32_t (*)(const char *, void **)>(QORSECU_qorsecu_RezedeName2CertEntryList);
    return fn != nullptr ? fn(name, list) : kListUnavailable;
}

int32_t QorSecu_Name2CertEntryList(const char *name, void **list) {
    auto fn = QorSecuIFn<int32_t (*)(const char *, void **)>(QORSECU_qorsecu_Name2CertEntryList);
    return fn != nullptr ? fn(name, list) : kListUnavailable;
}

int QorSecu_changepin(const char *pse, const char *oldPin, const char *newPin) {
    // All three functions are fetched before anything is opened, so a PSE is never opened that
    // could then not be closed.
    auto open = QorSecuIFn<sec_open_fn>(QORSECU_sec_open);
    auto change = QorSecuIFn<sec_chpin_fn>(QORSECU_sec_chpin);
    auto close = QorSecuIFn<sec_close_fn>(QORSECU_sec_close);
    if (open == nullptr || change == nullptr || close == nullptr) {
        SmfITraceError("%s: required functions not available\n", kChangePin);
        return 3;
    }
    // No trace line below names a PIN.
    const char *old7 = oldPin != nullptr ? UcsToB7sVola(oldPin) : nullptr;
    // old7 is used again for the change, after the PSE name and the new PIN have been converted,
    // so its text must outlast two further UcsToB7sVola calls. A null PSE or PIN is passed on as
    // null.
    void *opened = open(pse != nullptr ? UcsToB7sVola(pse) : nullptr, old7, 0);
    if (opened == nullptr) {
        ErrITrcPlain(1, "%s: sec_open failed\n", kChangePin);
        return 1;
    }
    int32_t answer = change(opened, old7, newPin != nullptr ? UcsToB7sVola(newPin) : nullptr);
    ErrITrcPlain(2, "%s: sec_chpin returned %d\n", kChangePin, answer);
    // Closed before the answer is judged, so success and failure both pass through here. The
    // library's own error code survives only in the trace line above; the caller sees 2.
    close(opened);
    return answer != 0 ? 2 : 0;
}

int Set_SECUDIR_Path(CTRC_HDL trace, DL_HDL library, const char *prefix) {
    const char *value = std::getenv(kSecudir);
    if (library == -1 || value == nullptr)
        return -1;
    prefix = prefix != nullptr ? prefix : "";
    // A failed check only writes a trace line; the value is still handed to the library, whose
    // answer decides the result.
    if (!IsDirectory(value))
        SmfITraceTo(1, trace, "%s Uh-Oh! stat($(%.20s)) directory check failed!\n", prefix, kSecudir);
    char assignment[kSecudirTextMax + 1];
    snprintf_sRFB(assignment, sizeof assignment, "%s=%.*s", kSecudir, static_cast<int>(kSecudirValueMax), value);
    // Skips the 7 characters of the name and the equals sign. This text is cut to the limit,
    // whereas the trace lines below print the full value.
    const char *cutValue = assignment + std::strlen(kSecudir) + 1;

    void *function = nullptr;
    // If the library has this setter, its answer is final: even a non-zero one does not lead on to
    // aux_putenv, which is tried only when the setter cannot be found.
    if (DlLoadFunc(library, "qorcr_set_secudir", 0, &function) == DL_OK && function != nullptr) {
        int32_t answer = reinterpret_cast<qorcr_set_secudir_fn>(function)(cutValue);
        SmfITraceTo(answer != 0 ? 1 : 2, trace, "%s set_secudir(\"%s\")==%d%s\n", prefix, value, answer,
                    answer == 0 ? "  OK" : "");
        return answer;
    }
    if (DlLoadFunc(library, "aux_putenv", 0, &function) != DL_OK || function == nullptr)
        return -1;
    size_t size = std::strlen(assignment) + 1;
    // The assignment buffer lives on the stack and ends with this call, while the environment may
    // hold on to the pointer it is given, so the text needs a heap copy.
    char *kept = static_cast<char *>(std::malloc(size));
    if (kept == nullptr) {
        SmfITraceError("Uh-Oh!  realloc(global_var_SECUDIR, %d) failed!, can not putenv(SECUDIR=...)!\n",
                       static_cast<int>(size));
        return -1;
    }
    std::memcpy(kept, assignment, size);
    // The previous text stays allocated: the environment may still point at it.
    global_var_SECUDIR = kept;
    int answer = reinterpret_cast<aux_putenv_fn>(function)(global_var_SECUDIR);
    SmfITraceTo(answer != 0 ? 1 : 2, trace, "%s aux_putenv(\"%s%s\")==%d%s\n", prefix, "SECUDIR=", value, answer,
                answer == 0 ? "  OK" : "");
    return answer;
}

void UcnToQORSECU(const char *source, const int *sourceLength, char *target, int targetLength) {
    if (source == nullptr || sourceLength == nullptr || target == nullptr || *sourceLength <= 0 || targetLength <= 0)
        return;
    // With 10 source bytes and room for 8, the first 8 are copied; with 5 source bytes, the last 3
    // target bytes keep their old content. The regions must not overlap, as memcpy requires.
    std::memcpy(target, source, static_cast<size_t>(*sourceLength < targetLength ? *sourceLength : targetLength));
}

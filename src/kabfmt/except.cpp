// The exception family: message texts, codes and the exit-status side effect.
#include "kabfmt/except.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/ux/uxfile.h"
#include "kabfmt/cutils.h"
#include "kabfmt/status.h"
#include "smf/sntxxmft.h"

namespace {

// Signature and manifest texts are formatted into a buffer of this size; a
// longer text is cut at kMsgBufSize - 1 characters.
constexpr size_t kMsgBufSize = 512;

// The arguments pass through C varargs, so they must be plain values such as int or const char *,
// matching the format; a std::string must not be handed in. Callers append free-length details
// afterwards, which keeps them from being cut and keeps a '%' in them literal.
template <typename... Args> std::string Format(const char *fmt, Args... args) {
    char buf[kMsgBufSize] = {};
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// While this is null, exceptions are built as usual but leave the exit status alone.
ExitStatusSink g_exitStatusSink = nullptr;

} // namespace

// The former sink is returned so that a caller can put it back, as CExitStatusHold does.
ExitStatusSink InstallExitStatusSink(ExitStatusSink sink) {
    const ExitStatusSink former = g_exitStatusSink;
    g_exitStatusSink = sink;
    return former;
}

// Holds may nest: an inner one saves the null left by the outer one and restores null, and only
// the end of the outermost brings the real sink back.
CExitStatusHold::CExitStatusHold() : m_pHeld(InstallExitStatusSink(nullptr)) {}

// This also runs when an exception leaves the scope. A sink installed during the hold is replaced
// by the held one.
CExitStatusHold::~CExitStatusHold() { InstallExitStatusSink(m_pHeld); }

// The code is reported while the exception is being constructed, not when it is thrown or caught.
// An exception that is built and then dropped or handled has therefore already reached the sink,
// unless a CExitStatusHold was in force.
void CExcept::NotifyProcessor(int code) {
    if (g_exitStatusSink == nullptr)
        return;
    // The sink may create the program's state on first use; that must not
    // disturb the errno that the message is about to quote.
    int saved = errno;
    g_exitStatusSink(code);
    errno = saved;
}

CExcept::CExcept(const std::string &msg) : CExcept(kStatusFormat, "", msg, Tail::CodeAndSystemText) {}

CExcept::CExcept(const std::string &msg, int code, bool withErrno)
    : CExcept(code, "", msg, withErrno ? Tail::CodeAndSystemText : Tail::Code) {}

// errno is taken before anything else, because building the message may allocate and the sink may
// make system calls. The finished text is prefix, argument, tail, for example "QORKAB: error
// writing to x (error N). " followed by the system's text, where N is the code.
CExcept::CExcept(int code, const char *prefix, const std::string &arg, Tail tail) : m_iCode(code) {
    int saved = errno;
    m_sMsg = prefix;
    m_sMsg += arg;
    NotifyProcessor(code);
    Finish(tail, saved);
}

// Neither reports the code nor adds a tail. Constructors that use it must call NotifyProcessor
// themselves if the exit status is to change, and must do so once their final code is known.
CExcept::CExcept(Silent, int code, std::string msg) : m_sMsg(std::move(msg)), m_iCode(code) {}

// errno is put back for each kind of tail, even Nothing, before the text is completed:
// AddErrnoText depends on finding the original value here.
void CExcept::Finish(Tail tail, int savedErrno) {
    errno = savedErrno;
    if (tail == Tail::Code)
        AddErrorCode();
    else if (tail == Tail::CodeAndSystemText)
        AddErrnoText();
}

void CExcept::AddErrorCode() {
    // Big enough for any int, so no code is ever cut.
    char buf[32];
    // The text ends in a blank because a system text or a caller's reason is appended directly
    // behind it. The longest case, -2147483648, takes 22 characters and the null.
    std::snprintf(buf, sizeof buf, " (error %d). ", m_iCode);
    m_sMsg += buf;
}

// Appending the code can allocate and so change errno; it is restored just before the system text
// is fetched.
void CExcept::AddErrnoText() {
    int saved = errno;
    AddErrorCode();
    errno = saved;
    m_sMsg += CUtils::GetErrorText();
}

// One row per subclass: its code, the fixed text before the argument and what
// follows.  A code of errno + 100 is read as the constructor's first action.
#define QOR_EXCEPT_1(Name, Param, Code, Prefix, Tl)                                                                    \
    Name::Name(const std::string &Param) : CExcept(Code, Prefix, Param, Tl) {}
// For classes without an argument: the tail follows the fixed text directly.
#define QOR_EXCEPT_0(Name, Code, Prefix, Tl)                                                                           \
    Name::Name() : CExcept(Code, Prefix, std::string(), Tl) {}

// CodeAndSystemText suits failures that leave a meaningful errno. With Nothing the code is missing
// from the text but is still reported to the sink. Rows may share a code, as the kStatusWrite ones
// do, and then differ in wording only.
QOR_EXCEPT_1(CWriteExcept, file, kStatusWrite, "QORKAB: error writing to ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(COpenExcept, file, kStatusOpen, "QORKAB: error opening ", Tail::CodeAndSystemText)

COpenExcept NotRegularArchiveExcept(const std::string &name, bool directory) {
    // No system call need have failed here, so errno is set by hand to give COpenExcept a reason
    // to quote: EISDIR for a directory, ESPIPE for anything else. The value stays in errno
    // afterwards.
    errno = directory ? EISDIR : ESPIPE;
    return COpenExcept(name);
}
// The code depends on errno at the moment of construction, so nothing that may change errno can
// come between the failing call and the throw. ENOENT, which is 2 on Linux, gives 102.
QOR_EXCEPT_1(CChgDirExcept, dir, errno + kStatusErrnoBase, "QORKAB: can not change to dir ", Tail::CodeAndSystemText)
QOR_EXCEPT_0(CGetCwdExcept, kStatusGetCwd, "QORKAB: can not get working directory ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(CChgDateExcept, file, kStatusChangeDate, "QORKAB: can not change date for ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(CChgModExcept, file, kStatusChangeMode, "QORKAB: can not set permissions for ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(CCreateDirExcept, dir, kStatusCreateDir, "QORKAB: can not create directory ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(CDiskSpaceExcept, path, kStatusSpaceMissing, "QORKAB: error determining disk space for ", Tail::Nothing)
QOR_EXCEPT_1(CReadLinkExcept, link, kStatusReadLink, "QORKAB: can not read link ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(CCreateLnkExcept, link, kStatusCreateLink, "QORKAB: can not create softlink ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(CStatExcept, file, errno + kStatusErrnoBase, "QORKAB: stat() failed for ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(CAccessExcept, file, errno + kStatusErrnoBase, "QORKAB: access() failed for ", Tail::CodeAndSystemText)
QOR_EXCEPT_0(CInvalidHandle, kStatusInvalidHandle, "QORKAB: invalid file handle specified", Tail::Nothing)
QOR_EXCEPT_0(CGetFilePosExcept, kStatusGetFilePos, "QORKAB: could not get position of file pointer.",
             Tail::CodeAndSystemText)
QOR_EXCEPT_0(CSetFilePointerExcept, kStatusSetFilePos, "QORKAB: could not set position of file pointer.",
             Tail::CodeAndSystemText)
QOR_EXCEPT_1(CCompExcept, text, kStatusCompress, "QORKAB: error compressing ", Tail::Nothing)
QOR_EXCEPT_1(CDecompExcept, text, kStatusDecompress, "QORKAB: error decompressing ", Tail::Nothing)
// No blank before the name: the text has always read this way.
QOR_EXCEPT_1(CSetFileAttrExcept, file, kStatusSetFileAttr, "QORKAB: setting file attributes failed for",
             Tail::CodeAndSystemText)
QOR_EXCEPT_1(CAddPrivilegeExcept, text, kStatusAddPrivilege, "QORKAB: adding privileges failed.", Tail::Nothing)
QOR_EXCEPT_1(CUnsupportedArchiveException, text, kStatusUnsupportedArchive,
             "QORKAB: unsupported archive: ", Tail::Nothing)
QOR_EXCEPT_1(CChecksumExcept, file, kStatusChecksum, "QORKAB: checksum error in ", Tail::Nothing)
QOR_EXCEPT_1(CNotAnArchiveExcept, file, kStatusOldFormatHeader, "QORKAB: invalid archive ", Tail::Nothing)
QOR_EXCEPT_1(CCutBackExcept, file, kStatusWrite, "QORKAB: could not cut back ", Tail::CodeAndSystemText)
QOR_EXCEPT_1(CWriteBackExcept, file, kStatusWrite, "QORKAB: could not write back the old signature of ",
             Tail::CodeAndSystemText)
QOR_EXCEPT_1(CRemoveExcept, file, kStatusWrite, "QORKAB: could not remove ", Tail::CodeAndSystemText)

#undef QOR_EXCEPT_0
#undef QOR_EXCEPT_1

CConversionExcept::CConversionExcept(const std::string &name)
    : CExcept(kStatusConversion,
              name.empty() ? "QORKAB: could not convert from UTF8 string" : "QORKAB: could not convert ", name,
              Tail::Nothing) {
    // With a name the text reads "could not convert NAME to UTF8."; without one the prefix is
    // already the whole sentence. The ending can be added here only because the tail is Nothing: a
    // code would otherwise stand in the middle.
    if (!name.empty())
        m_sMsg += " to UTF8.";
}

CInvalSignatureExcept::CInvalSignatureExcept(const std::string &detail, int ssfRc)
    : CExcept(Silent{}, kStatusSignature, std::string()) {
    // The silent base constructor has set m_iCode but reported nothing, so the report is made
    // here.
    NotifyProcessor(m_iCode);
    m_sMsg = Format("QORKAB: error in signature verification (error %d). SSF-RC: %s \nDetail: ", m_iCode,
                    ManifestSsfErrorName(ssfRc));
    m_sMsg += detail;
}

namespace {

// The code and text of a manifest failure, chosen by the manifest return code.
std::string ManifestFailureText(int smfRc, int ssfRc, int &code) {
    // The sum is taken in 32 bits, as the codes are: it may wrap.
    int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(smfRc) + static_cast<uint32_t>(ssfRc));
    // A sum of zero or less skips the switch, even if smfRc is one of the codes listed there: 5
    // and -5 add up to 0 and give the general text. That text carries neither the status nor the
    // names of the return codes.
    if (sum <= 0) {
        code = kStatusManifest;
        return "QORKAB: error in processing the signed manifest file. \nDetail: ";
    }
    // Only smfRc selects the status; ssfRc merely adds its name to some of the texts. Each branch
    // must set code before formatting, since the text quotes it.
    switch (smfRc) {
    case SMF_EDIGEST:
        code = kStatusDigest;
        return Format("QORKAB: invalid digest of archive file(s) (error %d). \nDetail: ", code);
    case SMF_ELIBRARY:
        code = kStatusCryptoLibrary;
        return Format("QORKAB: error in loading the cryptographic library (error %d). \nDetail: ", code);
    case SMF_EFILENOTFOUND:
        code = kStatusNotSigned;
        return Format("QORKAB: at least one file was not signed (error %d). \nDetail: ", code);
    case SMF_EBODY_NOT_EQUAL:
        code = kStatusManifestDiffers;
        return Format("QORKAB: external manifest differs to internal content (error %d). \nDetail: ", code);
    // These codes share one status, and the message does not name which of them occurred; only the
    // SSF return code is shown.
    case SMF_ECRL:
    case SMF_ECRL_REVOKED:
    case SMF_ECRL_MISSING:
    case SMF_ECRL_OUTDATED:
        code = kStatusRevocation;
        return Format("QORKAB: error during certificate revocation check (error %d). SSF-RC: %s \nDetail: ", code,
                      ManifestSsfErrorName(ssfRc));
    // The text says warning, yet the status is the same as for the error below, so a caller cannot
    // tell the two apart by the code.
    case SMF_ESIGNATURE_EXTERNAL:
    case SMF_ESIGNATURE_VALIDATION:
        code = kStatusSignature;
        return Format("QORKAB: warning in signature verification (error %d). \nDetail: ", code);
    case SMF_ESIGNATURE_UNKNOWN:
        code = kStatusSignature;
        return Format("QORKAB: error in signature verification (error %d). SSF-RC: %s \nDetail: ", code,
                      ManifestSsfErrorName(ssfRc));
    // A code without a text of its own is named in the message, together with the SSF code, so
    // that it can still be identified.
    default:
        code = kStatusManifest;
        return Format("QORKAB: error in processing the signed manifest file (error %d). SMF-RC: %s SSF-RC: %s "
                      "\nDetail: ",
                      code, ManifestErrorName(smfRc), ManifestSsfErrorName(ssfRc));
    }
}

} // namespace

CInvalManifestExcept::CInvalManifestExcept(const std::string &detail, int smfRc, int ssfRc)
    : CExcept(Silent{}, kStatusManifest, std::string()) {
    // m_iCode is passed by reference and overwritten with the chosen status; the value given to
    // the base constructor is only a start. The report must come after this call, or the sink
    // would get kStatusManifest for every failure.
    m_sMsg = ManifestFailureText(smfRc, ssfRc, m_iCode);
    NotifyProcessor(m_iCode);
    m_sMsg += detail;
}

// An error of 0 stands for a failure without a system reason: the text then ends after the code,
// where strerror(0) would have added a misleading success message.
CReadExcept::CReadExcept(const std::string &file, int error)
    : CReadExcept(file, error != 0 ? std::strerror(error) : "") {}

// Tail::Code leaves the current errno out of the text, because the reason comes from the caller
// and errno may belong to something else by now.
CReadExcept::CReadExcept(const std::string &file, const char *reason)
    : CExcept(kStatusRead, "QORKAB: error reading from ", file, Tail::Code) {
    m_sMsg += reason;
}

// Same status and opening words as CReadExcept, but the error number is turned into text by
// QorRegularFileErrorText, not strerror.
CNotReadableExcept::CNotReadableExcept(const std::string &file, int error)
    : CExcept(kStatusRead, "QORKAB: error reading from ", file, Tail::Code) {
    m_sMsg += QorRegularFileErrorText(error);
}

// The overload for a caller that knows the reason; the one-argument form in the table above quotes
// errno.
CRemoveExcept::CRemoveExcept(const std::string &file, const char *reason)
    : CExcept(kStatusWrite, "QORKAB: could not remove ", file, Tail::Code) {
    m_sMsg += reason;
}

// Reads like COpenExcept and has its status, but gives the caller's reason in place of the system
// text, so errno need not be set.
COpenRefusedExcept::COpenRefusedExcept(const std::string &file, const char *reason)
    : CExcept(kStatusOpen, "QORKAB: error opening ", file, Tail::Code) {
    m_sMsg += reason;
}

CArchivePassedOver CArchivePassedOver::Unsigned(const std::string &archive) {
    return CArchivePassedOver("QORKAB: " + archive + " is not digitally signed", kStatusUnsigned, false);
}

// The text is taken as complete: no code or system text is added. As the silent constructor
// reports nothing, the code is passed to the sink here, once.
CArchivePassedOver CArchivePassedOver::Reported(const std::string &text, int code) {
    CArchivePassedOver failure(Silent{}, code, text);
    NotifyProcessor(code);
    return failure;
}

// Code 0 and no report: this exception leaves the exit status as it was. CNotAnArchiveExcept has
// the same wording but does report a status, so the two are not interchangeable.
CInvalExcept::CInvalExcept(const std::string &archive) : CExcept(Silent{}, 0, "QORKAB: invalid archive " + archive) {}

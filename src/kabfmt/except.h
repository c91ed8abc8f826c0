// The exception family of the archive tool.
//
// A CExcept carries its finished message and an integer code.  The moment one
// is constructed it stores its code as the exit status through the status
// sink that the program installs (CInvalExcept alone does not), so the status
// is set even when the exception is caught and handled.  The entry function
// prints whatever reaches it.
#pragma once
#include <string>
#include <utility>

#include "kabfmt/userinfo.h"

// Where an exception stores its code when it is built; none until the
// program installs one.  Installing returns the sink installed before.
using ExitStatusSink = void (*)(int code);
ExitStatusSink InstallExitStatusSink(ExitStatusSink sink);

// Keeps the exceptions built during its life from storing their codes:
// clean-up whose refusals must not replace the status of the failure on
// its way.
class CExitStatusHold {
  public:
    CExitStatusHold();
    ~CExitStatusHold();
    CExitStatusHold(const CExitStatusHold &) = delete;
    CExitStatusHold &operator=(const CExitStatusHold &) = delete;

  private:
    ExitStatusSink m_pHeld;
};

class CExcept : public CUserInfo {
  public:
    // Code 100; the code text and the system error text are appended.
    explicit CExcept(const std::string &msg);
    // Appends the code text, and the system error text when withErrno is set.
    CExcept(const std::string &msg, int code, bool withErrno);

    std::string GetInfoText() const override { return m_sMsg; }
    const std::string &GetMsg() const { return m_sMsg; }
    int GetCode() const { return m_iCode; }

    // Stores code as the exit status through the installed sink.
    static void NotifyProcessor(int code);

  protected:
    // What a constructor appends after the message.
    enum class Tail { Nothing, Code, CodeAndSystemText };

    // Message = prefix + arg.  Nothing here allocates before the caller's
    // arguments are evaluated, so `errno + 100` reads the failing call's errno.
    CExcept(int code, const char *prefix, const std::string &arg, Tail tail);
    // Message and code set as given; the exit status is left alone.
    struct Silent {};
    CExcept(Silent, int code, std::string msg);

    // Appends " (error <code>). ".
    void AddErrorCode();
    // AddErrorCode, then the C library's text for errno when errno is not 0.
    void AddErrnoText();

    std::string m_sMsg;
    int m_iCode;

  private:
    void Finish(Tail tail, int savedErrno);
};

// One class per failure; each fixes its code and message (see except.cpp).
#define QOR_DECLARE_EXCEPT(Name, ...)                                                                                  \
    class Name : public CExcept {                                                                                      \
      public:                                                                                                          \
        explicit Name(__VA_ARGS__);                                                                                    \
    };

QOR_DECLARE_EXCEPT(CWriteExcept, const std::string &file)
QOR_DECLARE_EXCEPT(COpenExcept, const std::string &file)
QOR_DECLARE_EXCEPT(CChgDirExcept, const std::string &dir)
QOR_DECLARE_EXCEPT(CGetCwdExcept)
QOR_DECLARE_EXCEPT(CChgDateExcept, const std::string &file)
QOR_DECLARE_EXCEPT(CChgModExcept, const std::string &file)
QOR_DECLARE_EXCEPT(CCreateDirExcept, const std::string &dir)
QOR_DECLARE_EXCEPT(CDiskSpaceExcept, const std::string &path)
QOR_DECLARE_EXCEPT(CReadLinkExcept, const std::string &link)
QOR_DECLARE_EXCEPT(CCreateLnkExcept, const std::string &link)
QOR_DECLARE_EXCEPT(CStatExcept, const std::string &file)
QOR_DECLARE_EXCEPT(CAccessExcept, const std::string &file)
// The program constructs none of the next three, nor CDiskSpaceExcept,
// CCreateLnkExcept, CCompExcept and CSetFileAttrExcept: they complete the
// family with their codes, so no code is ever reused for another meaning.
QOR_DECLARE_EXCEPT(CInvalidHandle)
QOR_DECLARE_EXCEPT(CGetFilePosExcept)
QOR_DECLARE_EXCEPT(CSetFilePointerExcept)
QOR_DECLARE_EXCEPT(CCompExcept, const std::string &text)
QOR_DECLARE_EXCEPT(CDecompExcept, const std::string &text)
QOR_DECLARE_EXCEPT(CSetFileAttrExcept, const std::string &file)
QOR_DECLARE_EXCEPT(CAddPrivilegeExcept, const std::string &text)
QOR_DECLARE_EXCEPT(CUnsupportedArchiveException, const std::string &text)
QOR_DECLARE_EXCEPT(CChecksumExcept, const std::string &file)
// "invalid archive <name>" (code 12): append to a file that is not an archive
// of the version this program writes.
QOR_DECLARE_EXCEPT(CNotAnArchiveExcept, const std::string &file)
// A failed run that cannot give the archive back as it was (code 4, as a
// failed write): "could not cut back <name>" when an append or merge target
// keeps bytes behind its former end, "could not remove <name>" when an
// archive that create made stays.
QOR_DECLARE_EXCEPT(CCutBackExcept, const std::string &file)
// "could not write back the old signature of <name>" (code 4): a failed
// append over a signed archive whose old signature entry, which the new
// entries were written over, cannot be written back.
QOR_DECLARE_EXCEPT(CWriteBackExcept, const std::string &file)
class CRemoveExcept : public CExcept {
  public:
    // With the system's text for errno.
    explicit CRemoveExcept(const std::string &file);
    // With a reason the system's text would not tell.
    CRemoveExcept(const std::string &file, const char *reason);
};
// "error reading from <name> (error 5). " (code 5): alone for a file that
// ends before what it must hold (a torn archive, `error` 0), with the
// system's text for `error` behind it for a read that failed, or with a
// reason the system's text would not tell.
class CReadExcept : public CExcept {
  public:
    explicit CReadExcept(const std::string &file, int error = 0);
    CReadExcept(const std::string &file, const char *reason);
};
// "error reading from <name>" (code 5) for a file that cannot be read as an
// archive where it must be read twice, with the reason: "not a regular
// file" for EINVAL, else the system's text for `error` (EISDIR).
QOR_DECLARE_EXCEPT(CNotReadableExcept, const std::string &file, int error)
// "error opening <name> (error 6). <reason>" for a name that a writer
// refuses for a reason the system's error text would not tell: a symbolic
// link to a missing file in the archive's place, a file of several names
// in the place of a file the program writes by its own name.
QOR_DECLARE_EXCEPT(COpenRefusedExcept, const std::string &file, const char *reason)
// "could not convert <name> to UTF8." or, for an empty name, "... from UTF8 string".
QOR_DECLARE_EXCEPT(CConversionExcept, const std::string &name)
// Code 60; the text names the SSF return code.
QOR_DECLARE_EXCEPT(CInvalSignatureExcept, const std::string &detail, int ssfRc)
// Code 54 to 61, chosen by the manifest return code.
QOR_DECLARE_EXCEPT(CInvalManifestExcept, const std::string &detail, int smfRc, int ssfRc)

#undef QOR_DECLARE_EXCEPT

// How every reader refuses the program's default archive name where it
// opens no regular file, decided on the opened descriptor: "error opening
// <name> (error 6)" with the system's text for EISDIR where it is a
// directory, for ESPIPE where it is anything else (a pipe, a FIFO, a
// device).
COpenExcept NotRegularArchiveExcept(const std::string &name, bool directory);

// The failure of one archive of a reading command's list after which the
// command reports it and reads the others.
class CArchivePassedOver : public CExcept {
  public:
    // "QORKAB: <archive> is not digitally signed (error 59). ": -V finds
    // no signature.
    static CArchivePassedOver Unsigned(const std::string &archive);
    // The text as it stands, its code stored as the exit status.
    static CArchivePassedOver Reported(const std::string &text, int code);

  private:
    CArchivePassedOver(const std::string &msg, int code, bool withErrno) : CExcept(msg, code, withErrno) {}
    CArchivePassedOver(Silent silent, int code, std::string msg) : CExcept(silent, code, std::move(msg)) {}
};

// "This archive is not of format version 2": code 0, never stored as exit
// status; the list and extract commands catch it at once.
class CInvalExcept : public CExcept {
  public:
    explicit CInvalExcept(const std::string &archive);
};

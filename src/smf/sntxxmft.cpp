// sntxxmft.cpp - start-up and clean-up of the manifest library: the trace
// file from the environment, the locks, the crypto library bound once per
// process and checked on every start, and the algorithms of a context.
// Signing is not built yet: it fails as a library that cannot sign.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/ending/ending.h"
#include "base/thr/thr.h"
#include "smf/secuload.h"
#include "smf/smfctx_internal.h"
#include "smf/smfutil.h"
#include "smf/smftext_internal.h"
#include "text/rfbfmt.h"

namespace {

constexpr const char *kDefaultLibrary = "viziruriduri.so";
constexpr const char *kDefaultHash = "SHA256";
// CheckLibrary compares with less-than, so a library at patch level 35 passes and one at 34 is
// refused.
constexpr uint32_t kMinimumPatchLevel = 35;
constexpr size_t kVersionTextSize = 255;

// Nonzero while a library is bound. ManifestInit sets it right after loading, ManifestStartup only
// after the check has passed too, and ManifestCleanup resets it.
uint8_t bInit;
// Kept apart from bInit because a start-up can fail after the locks were made: bInit is then still
// 0, and CreateLocks must not initialise the existing locks a second time.
bool locksAlive;
THR_CS LoadSection;
THR_RECMTX ssf_rmtx;

// Clears a context the caller owns; what it held is the caller's business.
void ClearContext(SmfAdminType *ctx) {
    // Pointers are overwritten, not freed, so a context that still owns texts has to go through
    // ManifestClose first.
    std::memset(ctx, 0, sizeof *ctx);
    // An all-zero context would have no text; pointing at its own buffer matches capacity 0, which
    // stands for "no heap text".
    ctx->text = ctx->textBuffer;
}

// RUVIDEZEVER_TRACELEVEL 1 to 3 opens the trace file while none is open;
// the time-stamp utilities trace into the process trace, open or not.
void OpenTraceFromEnvironment(const char *scanFormat) {
    // The caller's format decides how much of the value is read: for "000000003", "%d" gives 3 and
    // opens a trace, while "%8d" stops after eight zeros, gives 0 and opens none. Trailing
    // characters are ignored, so "2x" counts as 2.
    if (tf == nullptr) {
        const char *value = std::getenv(SMF_TRACE_LEVEL_VARIABLE);
        int level = 0;
        if (value != nullptr && std::sscanf(value, scanFormat, &level) == 1 && level >= 1 && level <= 3)
            tf = CTrcInit(SMF_TRACE_FILE, 1, level);
    }
    SmfUtilSetTracefile(tf);
}

bool CreateLocks() {
    if (ThrProcInit() != THR_ERR_OK) {
        ErrITrcPlain(1, "Thread Library could not be initialized.\n");
        return false;
    }
    if (!locksAlive) {
        if (ThrCSInit2(&LoadSection, "RUVIDEZEVER_LOAD") != THR_ERR_OK ||
            ThrRecMtxInit(&ssf_rmtx, "RUVIDEZEVER_SSF") != THR_ERR_OK) {
            ErrITrcPlain(1, "Thread Mutex could not be initialized.\n");
            return false;
        }
        locksAlive = true;
    }
    return true;
}

// Binds the crypto library into s_SsfLib: 0, 1 (lock, or the program is
// ending) or 12.  A program that is ending binds none: it ends at once,
// also where its ending cut the trace's open short.
SMF_RC LoadLibrary(SmfAdminType *ctx, const char *library) {
    if (QorEndingSignal() != 0) {
        SmfIRecordError(ctx, "The crypto library was not loaded: the program is ending",
                        SmfCategoryStep::WarningIfNone);
        return SMF_ERROR;
    }
    // The static context is emptied before anything is recorded. When ctx is that same context, as
    // in ManifestStartup, the texts of an earlier attempt go and a failure recorded further down
    // survives.
    SmfAdminType *shared = SmfIContext(nullptr);
    ManifestClose(shared);
    ClearContext(shared);
    if (library == nullptr || library[0] == '\0')
        library = kDefaultLibrary;
    ErrITrcPlain(2, "SMF: Load Ssf Crypto Library  >%s< \n", library);
    std::memset(&s_SsfLib, 0, sizeof s_SsfLib);
    if (ThrRecMtxLock(&ssf_rmtx) != THR_ERR_OK) {
        ErrITrcPlain(1, "SMF: SSF Mutex lock could not be applied!\n");
        return SMF_ERROR;
    }
    int bound = SsfSupInitEx(library, &s_SsfLib, nullptr, nullptr, SSF_API_LEVEL_103);
    // The release happens while the mutex is still held; the same test is repeated after the
    // unlock to record the error, so the mutex is not held while the message is built. A library
    // that lacks some functions counts as bound and is only traced.
    if (bound != SSF_SUP_OK && bound != SSF_SUP_NOTALLFUNCTIONS)
        SsfSupEnd(&s_SsfLib); // a library that did not start is not kept
    ThrRecMtxUnlock(&ssf_rmtx);
    if (bound != SSF_SUP_OK && bound != SSF_SUP_NOTALLFUNCTIONS) {
        std::string traceLine = std::string("SMF: Couldn't load Crypto Library ") + library + ".";
        SmfIRecordError(ctx, "QOR Crypto Library could not be loaded", SmfCategoryStep::WarningIfNone,
                        traceLine.c_str());
        return SMF_ELIBRARY;
    }
    if (bound == SSF_SUP_NOTALLFUNCTIONS)
        ErrITrcPlain(2, "SMF: Crypto Library >%s< could not load all functions.\n", library);
    return SMF_OK;
}

// The bound library must be the maker's own in a recent enough patch level.
// quietForeign: a foreign library is recorded only while a trace is open.
SMF_RC CheckLibrary(SmfAdminType *ctx, bool quietForeign) {
    if (!SsfSupToolkitIsQORCrypto(&s_SsfLib)) {
        // The return code is the same in quiet mode; only the recorded text is left out when no
        // trace is open.
        if (!quietForeign || tf != nullptr)
            SmfIRecordError(ctx, "Manifest verification library must be QORCRYPTOLIB", SmfCategoryStep::WarningIfNone);
        return SMF_ELIBRARY;
    }
    uint32_t patch = 0;
    SsfSupToolkitVersion(&s_SsfLib, nullptr, &patch);
    if (patch < kMinimumPatchLevel) {
        char message[kVersionTextSize + 1];
        // The format uses %d, so both unsigned levels are cast to int to match it.
        snprintf_sRFB(message, sizeof message,
                      "QORCRYPTOLIB patch level for software signatures must be %d but it is %d. Please update.",
                      static_cast<int>(kMinimumPatchLevel), static_cast<int>(patch));
        SmfIRecordError(ctx, message, SmfCategoryStep::WarningIfNone);
        return SMF_ELIBRARY;
    }
    if (ct_level >= 1) {
        char version[kVersionTextSize] = {};
        // Passed in as the capacity of the buffer and read back after the call; a size of 0 prints
        // an empty version.
        uint32_t size = sizeof version;
        if (SsfSupGetVelkrypVersionString(&s_SsfLib, version, &size) == SSF_API_OK) {
            ErrITrcPlain(1, "SMF: Initializing Velkryp Version: %s \n", size != 0 ? version : "");
            VelkrypSetTraceFile(tf);
            VelkrypSetTraceLevel(ct_level);
        }
    }
    return SMF_OK;
}

// Expects a freshly cleared context, since the strdup results below overwrite the pointers without
// freeing them. On a refused format signatureHash stays set, and ManifestClose frees it.
SMF_RC SetAlgorithms(SmfAdminType *ctx, const char *fileHash, const char *format, const char *signatureHash) {
    if (fileHash != nullptr) {
        GetHash(ctx, nullptr, 0, fileHash);
        // The id was 0 after ClearContext, so 0 here means that GetHash did not recognise the
        // name.
        if (ctx->fileHashId == 0) {
            ErrITrcPlain(2, "SMF: Signature Hash  >%s< is invalid (HA)\n", fileHash);
            return SMF_EDIGESTLIB;
        }
    } else {
        ErrITrcPlain(2, "SMF: No file hash algorithm supplied, use default\n");
        GetHash(ctx, nullptr, 0, kDefaultHash);
    }
    const char *hashName = kDefaultHash;
    if (signatureHash != nullptr) {
        HaAlgId id = haGetAlgorithm(signatureHash, std::strlen(signatureHash));
        if (id == 0) {
            ErrITrcPlain(2, "SMF: Signature Hash  >%s< is invalid (SSF)\n", signatureHash);
            SmfIRecordError(ctx, "Invalid signature hash algorithm supplied", SmfCategoryStep::WarningIfNone,
                            kSmfNoTraceLine);
            return SMF_EDIGESTLIB;
        }
        // The stored name is the one the digest code gives for the id, not the caller's spelling.
        hashName = haGetAlgorithmName(id);
    } else {
        ErrITrcPlain(2, "SMF: No signature hash algorithm supplied, use default\n");
    }
    // Copied to the heap even when it is the default constant, because ManifestClose frees this
    // field.
    ctx->signatureHash = strdup(hashName);
    // Only the length of the constant is compared, so a longer format that begins with it is
    // accepted as well; the constant, not the caller's text, is stored.
    if (format == nullptr || std::strncmp(format, SMF_FORMAT_TSTAMP, std::strlen(SMF_FORMAT_TSTAMP)) == 0) {
        ctx->signatureFormat = strdup(SMF_FORMAT_TSTAMP);
    } else if (std::strncmp(format, SMF_FORMAT_PLAIN, std::strlen(SMF_FORMAT_PLAIN)) == 0) {
        ctx->signatureFormat = strdup(SMF_FORMAT_PLAIN);
    } else {
        SmfIRecordError(ctx, "Invalid SSF format supplied (must be PKCS7-TSTAMP)", SmfCategoryStep::WarningIfNone,
                        "SMF: Format must be PKCS7-TSTAMP ");
        return SMF_EINVARG;
    }
    ErrITrcPlain(2, "SMF: File Hash-Alg   >%s< \n", fileHash != nullptr ? fileHash : kDefaultHash);
    ErrITrcPlain(2, "SMF: Signature Hash  >%s< \n", signatureHash != nullptr ? signatureHash : kDefaultHash);
    ErrITrcPlain(2, "SMF: Signature Format>%s< \n", ctx->signatureFormat);
    return SMF_OK;
}

// Holds LoadSection for the rest of a start-up.
struct LoadSectionHeld {
    LoadSectionHeld() { ThrCSLock(&LoadSection); }
    ~LoadSectionHeld() { ThrCSUnlock(&LoadSection); }
};

} // namespace

SMF_RC ManifestInit(SmfAdminType *context, const char *cryptoLibrary, const char *fileHashName,
                    const char *signatureFormat, const char *signatureHashName) {
    SmfAdminType *ctx = SmfIContext(context);
    OpenTraceFromEnvironment("%d");
    if (bInit == 0) {
        std::memset(&s_SsfLib, 0, sizeof s_SsfLib);
        if (!CreateLocks())
            return SMF_ERROR;
    }
    // Released by the destructor on each return below, after SmfIReturn has run.
    LoadSectionHeld held;
    // The static context's last code is reset even when the caller brings its own context.
    SmfIContext(nullptr)->lastSmfCode = SMF_OK;
    ClearContext(ctx);
    SMF_RC rc = SMF_OK;
    if (bInit == 0) {
        rc = LoadLibrary(ctx, cryptoLibrary);
        // Set before the check: if CheckLibrary then refuses the library, it stays bound, and the
        // next ManifestInit skips loading and checks it again.
        if (rc == SMF_OK)
            bInit = 1;
    }
    if (rc == SMF_OK)
        rc = CheckLibrary(ctx, false);
    if (rc == SMF_OK)
        rc = SetAlgorithms(ctx, fileHashName, signatureFormat, signatureHashName);
    return SmfIReturn(ctx, rc);
}

SMF_RC ManifestStartup(const char *cryptoLibrary) {
    // An already started process returns before the trace, the locks or the static context are
    // touched.
    if (bInit == 1)
        return SMF_OK;
    OpenTraceFromEnvironment("%8d");
    std::memset(&s_SsfLib, 0, sizeof s_SsfLib);
    if (!CreateLocks())
        return SMF_ERROR;
    LoadSectionHeld held;
    SmfAdminType *shared = SmfIContext(nullptr);
    SMF_RC rc = LoadLibrary(shared, cryptoLibrary);
    if (rc == SMF_OK) {
        // Unlike in ManifestInit, bInit is set only once this check has passed, and a refused
        // library is released again.
        rc = CheckLibrary(shared, true);
        if (rc == SMF_OK) {
            bInit = 1;
            return SMF_OK;
        }
        // Not started: the next start-up loads the library afresh.
        SsfSupEnd(&s_SsfLib);
    }
    return SmfIReturn(shared, rc);
}

SMF_RC ManifestClose(SmfAdminType *context) {
    SmfAdminType *ctx = SmfIContext(context);
    // With capacity 0 the text lies in textBuffer, inside the context, and there is nothing to
    // free.
    if (ctx->capacity != 0) {
        std::free(ctx->heapText);
        ctx->heapText = nullptr;
    }
    // Each pointer is nulled after its free, so closing a context twice does no harm. The error
    // text goes too, so callers read it before closing. signerName is left out because it points
    // to a constant.
    for (char **owned : {&ctx->errorText, &ctx->subject, &ctx->issuer, &ctx->signatureFormat, &ctx->signatureHash}) {
        std::free(*owned);
        *owned = nullptr;
    }
    ReleaseBodyStore(ctx);
    return SMF_OK;
}

int ManifestCleanup() {
    if (bInit == 0)
        return 0;
    SmfAdminType *shared = SmfIContext(nullptr);
    ManifestClose(shared);
    if (ThrRecMtxLock(&ssf_rmtx) != THR_ERR_OK) {
        ErrITrcPlain(1, "Mutex lock could not be applied!");
        shared->lastSmfCode = SMF_ERROR;
        return 1;
    }
    if (ThrCSLock(&LoadSection) != THR_ERR_OK) {
        // Giving the mutex back leaves the library bound and bInit set, so the cleanup can be
        // called again.
        ThrRecMtxUnlock(&ssf_rmtx);
        ErrITrcPlain(1, "Mutex lock could not be applied!");
        shared->lastSmfCode = SMF_ERROR;
        return 1;
    }
    SsfSupEnd(&s_SsfLib);
    bInit = 0;
    ThrCSUnlock(&LoadSection);
    // Each lock is released before it is deleted, as a held lock must not be destroyed.
    ThrCSDelete(&LoadSection);
    ThrRecMtxUnlock(&ssf_rmtx);
    ThrRecMtxDelete(&ssf_rmtx);
    // Makes CreateLocks build both locks anew, so the library can be started again after a
    // cleanup.
    locksAlive = false;
    return 0;
}

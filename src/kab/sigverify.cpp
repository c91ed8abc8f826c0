// The verify-manifest command.
#include "kab/sigverify.h"

#include <memory>
#include <string>
#include <utility>

#include "kab/cmdline.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kabfmt/cutils.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/signedmanifest.h"
#include "kabfmt/status.h"
#include "smf/sntxxmft.h"

namespace {

// The start of every failure's report, the reason follows.
const std::string kVerificationFailed = "QORKAB: Manifest verification failed with with ErrorCode: \nERROR:  ";

// Releases the command's own context whichever way the command ends.
struct ContextCloser {
    void operator()(SmfAdminType *context) const {
        ManifestClose(context);
        delete context;
    }
};

} // namespace

void CSignatureVerify::Execute() {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    const CCmdLine &cmd = *processor.GetCmdLine();
    CLogMan &log = *processor.GetLogMan();
    // "-M -manifest m.smf" names the file to verify by -manifest alone.
    const std::string path =
        cmd.m_pArchives == nullptr && cmd.m_pManifest != nullptr ? cmd.m_pManifest : processor.GetArchiveName();
    CHeapBytes text;
    const CUtils::WholeFile read = CUtils::ReadWholeFile(path, SMF_MANIFEST_FILE_MAX, text);
    if (read != CUtils::WholeFile::kRead) {
        // A read that the ending cut short found nothing.
        CheckInterrupt();
        processor.SetErrorCode(kStatusManifestDiffers);
        log.PrintString(read == CUtils::WholeFile::kTooLarge
                            ? kVerificationFailed + "Manifest file >" + path + "< is larger than a manifest can be"
                            : "QORKAB: Manifest file was not found ");
        return;
    }
    std::unique_ptr<SmfAdminType, ContextCloser> owned(new SmfAdminType());
    SmfAdminType *context = owned.get();
    int rc = ManifestInit(context, cmd.m_pCryptoLib, "SHA256", "PKCS7-TSTAMP", "SHA256");
    if (rc == SMF_OK)
        rc = CSignedManifest::CSmfVerify(context, std::move(text), &processor, 1);
    if (rc != SMF_OK) {
        // A start that the program's ending cut short found nothing.
        CheckInterrupt();
        log.PrintString(kVerificationFailed + ManifestGetLastError(context));
        processor.SetErrorCode(kStatusManifestDiffers);
        return;
    }
    const std::string signer = ManifestSignatureName(context);
    processor.SetErrorCode(0);
    log.PrintString("QORKAB:  Signature of manifest " + path + " was successfully validated");
    if (!cmd.m_bVerbose)
        return;
    // The category before the subject and issuer queries, which add notes.
    log.PrintString(std::string("QORKAB: Error category    >") + ManifestGetErrorCategoryName(context) + "<");
    if (ManifestGetErrorCategory(context) != SMF_CATEGORY_OK)
        log.PrintString(std::string("QORKAB: Validation reason >") + ManifestGetLastError(context) + "<");
    log.PrintString(std::string("QORKAB: Signature Subject >") + ManifestSignatureSubject(context) + "<");
    log.PrintString(std::string("QORKAB: Signature Issuer  >") + ManifestSignatureIssuer(context) + "<");
    log.PrintString("QORKAB: Signature Type    >" + signer + "<");
}

// Opening an archive for the reading commands.
#include "kab/readarchive.h"

#include <cerrno>

#include "kab/cmdline.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kabfmt/except.h"
#include "kabfmt/signedmanifest.h"
#include "kabfmt/status.h"

namespace {

// Why -V refuses an archive read in order: its signature, at the end, is
// checked before the first entry is read.
const char kVerifiedFromAFile[] = "a signed archive is verified from a file, not a pipe";

} // namespace

std::unique_ptr<CArchive> OpenForReading(const std::string &name, CArchiveNaming naming, bool verify) {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    const CCmdLine &cmd = *processor.GetCmdLine();
    auto archive = std::make_unique<CArchive>(processor, name, CArchive::kOpenRead,
                                              CNameTransform{cmd.m_bLower, cmd.m_bFlat}, naming);
    if (!archive->IsValid()) {
        // Only format version 2 carries a signature; the old-format reader
        // would ignore the request to verify, so an unsigned old archive put
        // in place of a signed one would pass.
        if (verify)
            throw CExcept("QORKAB: " + name + " is not digitally signed", kStatusUnsigned, false);
        // The old-format reader opens the archive again by its name: a pipe
        // or a FIFO would give it the bytes behind those read here, or wait
        // for a writer that has gone.
        if (archive->GetStream().IsSequential())
            throw CReadExcept(name, ESPIPE);
        throw CInvalExcept(name);
    }
    processor.GetLogMan()->PrintString("QORKAB: processing archive " + name + " (version " +
                                       archive->getVersionString() + ")");
    if (verify && archive->GetStream().IsSequential())
        throw CReadExcept(name, kVerifiedFromAFile);
    if (verify)
        CSignedManifest::VerifyArchiveSignature(archive.get(), &processor);
    return archive;
}

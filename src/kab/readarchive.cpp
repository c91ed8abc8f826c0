// Opening an archive for the reading commands.
#include "kab/readarchive.h"

#include "kab/cmdline.h"
#include "kab/except.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kab/signedmanifest.h"

std::unique_ptr<CArchive> OpenForReading(const std::string &name, bool verify) {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    const CCmdLine &cmd = *processor.GetCmdLine();
    auto archive = std::make_unique<CArchive>(name, CArchive::kOpenRead, CNameTransform{cmd.m_bLower, cmd.m_bFlat});
    if (!archive->IsValid())
        throw CInvalExcept(name);
    processor.GetLogMan()->PrintString("QORKAB: processing archive " + name + " (version " +
                                       archive->getVersionString() + ")");
    if (verify)
        CSignedManifest::VerifyArchiveSignature(archive.get(), &processor);
    return archive;
}

// Opening an archive for the reading commands.
#include "kab/readarchive.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kab/cmdline.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kabfmt/except.h"
#include "kabfmt/old/oldrecords.h"
#include "kabfmt/signedmanifest.h"
#include "kabfmt/status.h"

namespace {

// Why -V refuses an archive read in order: its signature, at the end, is
// checked before the first entry is read.
const char kVerifiedFromAFile[] = "a signed archive is verified from a file, not a pipe";

// Whether a file that a pattern matched, a regular file, ends before an
// archive's header could: no archive of either format.
bool TooShortForAnArchive(CArchive &archive) {
    int64_t size = 0;
    return archive.GetStream().GetSize(&size) && size < static_cast<int64_t>(CArchive::kHeaderSize);
}

// Reported in the words and with the status the old-format reader gives a
// file that is none of its format.
CArchivePassedOver NoArchiveOfEitherFormat() {
    int code = kOldOk;
    char *text = nullptr;
    SetErrorMessage(&code, &text, kOldHeaderFormat, nullptr);
    const std::unique_ptr<char, decltype(&std::free)> owner(text, &std::free);
    return CArchivePassedOver::Reported(text ? text : "", code);
}

} // namespace

std::unique_ptr<CArchive> OpenForReading(const std::string &name, CArchiveNaming naming, bool verify) {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    const CCmdLine &cmd = *processor.GetCmdLine();
    auto archive = std::make_unique<CArchive>(processor, name, CArchive::kOpenRead,
                                              CNameTransform{cmd.m_bLower, cmd.m_bFlat}, naming);
    // A typed name of such a file keeps its read error.
    const bool noArchive = naming == CArchiveNaming::Matched && TooShortForAnArchive(*archive);
    if (noArchive || !archive->IsValid()) {
        // Only format version 2 carries a signature; the old-format reader
        // would ignore the request to verify, so an unsigned old archive put
        // in place of a signed one would pass.
        if (verify)
            throw CArchivePassedOver::Unsigned(name);
        if (noArchive)
            throw NoArchiveOfEitherFormat();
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

void ForEachArchiveOfRun(CCmdLine &cmd, const std::function<void(const CCmdLine::ArchiveOfRun &)> &read) {
    const std::vector<CCmdLine::ArchiveOfRun> &archives = cmd.GetArchsToProcess();
    const std::vector<CCmdLine::UnreadPattern> &unread = cmd.UnreadPatterns();
    auto pattern = unread.begin();
    for (std::size_t i = 0; i <= archives.size(); ++i) {
        for (; pattern != unread.end() && pattern->before == i; ++pattern)
            CProcessor::GetTheProcessor()->GetLogMan()->PrintInfo(pattern->Report());
        if (i < archives.size())
            read(archives[i]);
    }
}

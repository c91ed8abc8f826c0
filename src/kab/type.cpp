// The list command: processing line and listing lines per archive.
#include "kab/type.h"

#include <memory>
#include <optional>
#include <vector>

#include "kab/cmdline.h"
#include "kab/extractold.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kab/readarchive.h"
#include "kab/selection.h"
#include "kab/statistics.h"
#include "kabfmt/archive.h"
#include "kabfmt/compressman.h"
#include "kabfmt/direntry.h"
#include "kabfmt/except.h"
#include "kabfmt/old/oldrecords.h"
#include "kabfmt/signedmanifest.h"
#include "kabfmt/status.h"

namespace {

CProcessor &Processor() { return *CProcessor::GetTheProcessor(); }

} // namespace

void CType::Execute() {
    CCmdLine &cmd = *Processor().GetCmdLine();
    // A local copy, because an older-format archive switches the report off for the rest of the
    // run.
    bool space = cmd.m_bSpaceCheck;
    CSpaceInfo spaceInfo;
    // One selection serves the whole run, so its state carries over from archive to archive.
    CEntrySelection selection(cmd.m_lFiles);
    ForEachArchiveOfRun(cmd, [&](const CCmdLine::ArchiveOfRun &archive) {
        try {
            ListArchive(archive.name, archive.naming, selection, space ? &spaceInfo : nullptr);
        } catch (const COpenExcept &failure) {
            Processor().GetLogMan()->PrintInfo(failure);
        } catch (const CArchivePassedOver &failure) {
            Processor().GetLogMan()->PrintInfo(failure);
        } catch (const CInvalExcept &) {
            CTypeOld(archive.name, archive.naming).Execute();
            // Captured by reference: archives after this one get a null report, and the needs
            // gathered so far are not printed.
            space = false;
        }
    });
    // Reached only when no other exception left the loop, so a failing run prints no space report.
    if (space)
        Processor().GetLogMan()->PrintInfo(spaceInfo);
}

void CType::ListArchive(const std::string &name, CArchiveNaming naming, CEntrySelection &selection, CSpaceInfo *space) {
    CProcessor &processor = Processor();
    const CCmdLine &cmd = *processor.GetCmdLine();
    const bool verify = cmd.VerifiesArchive();
    // Reading the signature and the digests decompresses entries.
    std::optional<CCompressMan> compressor;
    // Declared after the compressor it points to and before the archive, so it is destroyed
    // between them: archive first, compressor last.
    std::optional<CCompressInstall> install;
    if (verify) {
        compressor.emplace();
        install.emplace(&*compressor);
    }
    const auto archive = OpenForReading(name, naming, verify);
    CManifestCoverage coverage(*archive, verify);
    for (CDirEntry *next = archive->First(); next; next = archive->Next()) {
        // Owned from here, so an entry skipped by the selection is released too.
        std::unique_ptr<CDirEntry, EntryDestroyer> entry(next);
        // Noted before the selection is asked, so coverage also counts entries that are not
        // listed.
        coverage.Note(*entry);
        if (!selection.IsSelected(*entry))
            continue;
        if (verify)
            CSignedManifest::CheckErrors(archive.get(), entry.get(), &m_uDigestFailures);
        entry->TypeInfo();
        processor.GetStatistics()->AddEntry();
        if (space) {
            const EntryHeader &header = entry->GetHeader();
            // Only growth counts: an entry of 5000 bytes over an existing file of 3000 adds 2000.
            space->AddInfo(entry->GetName(), header.SizeAsDouble(), true);
        }
    }
    if (verify) {
        // The null entry closes the check: failures counted during the loop end the command here,
        // after the last listing line.
        CSignedManifest::CheckErrors(archive.get(), nullptr, &m_uDigestFailures);
        coverage.CheckComplete();
        // Comes last, so a check that throws leaves the signer report unprinted.
        CSignedManifest::PrintMessage(archive.get(), &processor);
    }
}

// Missing free space (-s) is the old reader's report, not a failure.
void CTypeOld::Execute() { RunOldReader(m_sArchive, m_eNaming, kOldSpaceMissing); }

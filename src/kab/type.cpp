// The list command: processing line and listing lines per archive.
#include "kab/type.h"

#include <memory>

#include "kab/archive.h"
#include "kab/cmdline.h"
#include "kab/direntry.h"
#include "kab/except.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kab/selection.h"
#include "kab/statistics.h"

namespace {

// Exit status of the old-format reader for an archive it cannot read.
constexpr int kOldFormatHeaderError = 12;

CProcessor &Processor() { return *CProcessor::GetTheProcessor(); }

} // namespace

void CType::Execute() {
    CCmdLine &cmd = *Processor().GetCmdLine();
    bool space = cmd.m_bSpaceCheck;
    CSpaceInfo spaceInfo;
    CEntrySelection selection(cmd.m_lFiles);
    for (const std::string &name : cmd.GetArchsToProcess()) {
        try {
            ListArchive(name, selection, space ? &spaceInfo : nullptr);
        } catch (const COpenExcept &failure) {
            Processor().GetLogMan()->PrintInfo(failure);
        } catch (const CInvalExcept &) {
            CTypeOld(name).Execute();
            space = false;
        }
    }
    if (space)
        Processor().GetLogMan()->PrintInfo(spaceInfo);
}

void CType::ListArchive(const std::string &name, CEntrySelection &selection, CSpaceInfo *space) {
    CProcessor &processor = Processor();
    const CCmdLine &cmd = *processor.GetCmdLine();
    auto archive = std::make_unique<CArchive>(name, CArchive::kOpenRead);
    if (!archive->IsValid())
        throw CInvalExcept(name);
    processor.GetLogMan()->PrintString("QORKAB: processing archive " + name + " (version " +
                                       archive->getVersionString() + ")");
    if (cmd.m_bSignatureProcessing || cmd.m_bSign) {
        archive->InitManifest(cmd.m_pCryptoLib, "SHA256", "PKCS7-TSTAMP", "SHA256");
        // Verifying the signed-manifest entry is not built yet: a listing
        // must not pass as verified.
        throw CExcept("QORKAB: command not available in this build", 21, false);
    }
    for (CDirEntry *next = archive->First(); next; next = archive->Next()) {
        std::unique_ptr<CDirEntry, EntryDestroyer> entry(next);
        if (!selection.IsSelected(*entry))
            continue;
        entry->TypeInfo();
        processor.GetStatistics()->AddEntry();
        if (space) {
            const EntryHeader &header = entry->GetHeader();
            space->AddInfo(entry->GetName(),
                           static_cast<double>(header.size) +
                               static_cast<double>(header.highSize) * 4294967296.0,
                           true);
        }
    }
}

void CTypeOld::Execute() {
    Processor().GetLogMan()->PrintString("QORKAB: invalid archive " + m_sArchive);
    Processor().SetErrorCode(kOldFormatHeaderError);
}

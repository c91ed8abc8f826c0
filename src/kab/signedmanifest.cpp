// Recognising the signed-manifest entry and an archive's signature state.
#include "kab/signedmanifest.h"

#include <cstring>
#include <memory>

#include "kab/archive.h"
#include "kab/direntry.h"
#include "kab/except.h"

namespace {

constexpr char kManifestName[] = "SIGNATURE.SMF";
constexpr uint32_t kManifestMode = kModeDirectory | 0600;

// Offset of the first signed-manifest entry's header, 0 when there is none.
int64_t FindManifestEntry(CArchive &archive) {
    for (CDirEntry *next = archive.First(); next; next = archive.Next()) {
        std::unique_ptr<CDirEntry, EntryDestroyer> entry(next);
        const EntryHeader &header = entry->GetHeader();
        if (!CSignedManifest::IsTypeManifest(&header, entry->GetName().c_str(), nullptr))
            continue;
        // The archive stands right behind the entry's header, name and
        // access information.
        int64_t position = 0;
        if (!archive.GetStream().GetPos(&position))
            throw CReadExcept(archive.GetName());
        return position - static_cast<int64_t>(kEntryHeaderSize) - header.nameLength - header.accessLength;
    }
    return 0;
}

} // namespace

bool CSignedManifest::IsTypeManifest(const EntryHeader *header, const char *name, const void *) {
    if (header == nullptr || header->SizeAsDouble() == 0)
        return false;
    if (header->HasTag(kTagManifest))
        return true;
    // The whole name: a longer one is another entry.
    return header->HasTag(kTagFile) && header->mode == kManifestMode && name != nullptr &&
           std::strcmp(name, kManifestName) == 0;
}

void CSignedManifest::CheckArchiveSigned(CArchive *archive, unsigned char mustBeSigned, const std::string &message,
                                         int code) {
    CFileStream &stream = archive->GetStream();
    int64_t saved = 0;
    if (!stream.GetPos(&saved))
        throw CReadExcept(archive->GetName());
    archive->Reset();
    const int64_t position = FindManifestEntry(*archive);
    if (!stream.SetPos(saved))
        throw CReadExcept(archive->GetName());
    if (mustBeSigned ? position == 0 : position > 0)
        throw CExcept(message, code, false);
}

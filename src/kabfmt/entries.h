// The ordinary entry kinds: CFile (tag RG, carries data, takes part in the
// signed manifest), CDirectory (DR, no data) and CLink (LK, also read from
// SC: a symbolic link stored as its path, "|" and its target).
//
// Each kind has a writing constructor (the walk's path and record) and a
// reading constructor (the archive's name, header and access information).
#pragma once
#include "kabfmt/direntry.h"
#include "kabfmt/run.h"
#include "smf/sntxxmft.h"

class CFile : public CDirEntry {
  public:
    // digest: whether the file takes part in the manifest (DigestWanted).
    CFile(const std::string &path, strFileData *data, bool digest);
    CFile(const std::string &name, const EntryHeader &header, char *accessInfo, bool digest);
    // A run that ends between the manifest open and close of the file (an
    // interrupt, a read error) leaves the record for the entry to discard.
    ~CFile() override { ManifestDiscardFile(&m_sManifestEntry); }

    uint64_t GetSpaceNeeded() override { return 0; }
    void Write() override {}
    bool IsEntrySigned() const override { return m_bDigestCorrect; }
    bool DoManifestAPI() const override { return m_bDigest; }
    bool FillEntryHeader(EntryHeader &header) override;
    SmfFileType *GetManifestEntry() override { return &m_sManifestEntry; }

    // The run's signature switches ask for a digest of every file.
    static bool DigestWanted(const KabOptions &options);

  private:
    SmfFileType m_sManifestEntry{};
    bool m_bDigest;
};

class CDirectory : public CDirEntry {
  public:
    CDirectory(const std::string &path, strFileData *data) : CDirEntry(path, data) {}
    CDirectory(const std::string &name, const EntryHeader &header, char *accessInfo)
        : CDirEntry(name, header, accessInfo) {}

    uint64_t GetSpaceNeeded() override { return 0; }
    void Write() override {}
    // Reading: creates the directory with its missing parents, or opens an
    // existing one for the entries below it; anything else under the name
    // (a file, a link unless links are followed) is left as it is and the
    // entry fails (CCreateDirExcept, CLinkInPathExcept).
    void CreateEntry() override;
    bool FillEntryHeader(EntryHeader &header) override;
    bool IsDirectory() const override { return true; }
};

class CLink : public CDirEntry {
  public:
    CLink(const std::string &path, strFileData *data) : CDirEntry(path, data) {}
    // The name is split at its first "|" into the link's path and target;
    // the temporary and stored names keep the whole text.
    CLink(const std::string &name, const EntryHeader &header, char *accessInfo);

    // Reading: creates the link (extract) or only reports it (test).
    void AddToDir(CArchive *archive) override;
    uint64_t GetSpaceNeeded() override { return 0; }
    void Write() override {}
    bool FillEntryHeader(EntryHeader &header) override;
    // With -r: appends "|" and the target to the stored name; raises
    // CReadLinkExcept when the link cannot be read.
    bool ResolveLink() override;

  private:
    std::string m_sTarget;
};

// The create, append and sign command.
//
// Opens the archive (create writes the header, append keeps the archive's
// content and writes behind it), walks every name of the file list through
// the file system (wildcards, directories depth first, links followed unless
// -r) and stores each object with CDirEntry::AddToArchive.  The archive file
// itself is never stored.  Objects that cannot be reached are reported
// through CProcessor::FileNotAvail; everything else leaves as a CExcept, a
// signal as CInterrupt.  The run commits (CommitRun) once the archive is
// complete and closed: a signal after that changes nothing.
#pragma once
#include <dirent.h>
#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "kab/command.h"
#include "kabfmt/strategy.h"

class CArchive;
class CDirEntry;
class CProcessor;
class CWritePipeline;
struct strFileData;

class CCreate : public CCommand {
  public:
    explicit CCreate(CProcessor *processor);
    ~CCreate() override;
    void Execute() override;

    // Stores the objects of the pattern's directory that its last component
    // matches, and walks into every directory found.
    void ProcessDirectory(const std::string &pattern, CArchive *archive);
    // The entry for the target of a followed link, built in a buffer.
    CDirEntry *CreateFileObject(const std::string &path, strFileData *data);

  private:
    // One name of the file list.
    void ProcessName(const std::string &name, CArchive *archive, unsigned &digestFailures);
    // Opens the scan of `pattern` (CUtils::FileFindFirst); when the
    // descriptors run out, the files in flight give theirs back first and
    // the scan is tried once more, as a file's open is.
    DIR *OpenScan(const std::string &pattern, strFileData &data);
    // Builds, stores and destroys the entry of one object of kind `kind`;
    // true when it stored a file that should have got a digest and did not.
    bool StoreObject(const std::string &path, strFileData *data, int kind, CArchive *archive);

    CProcessor *m_pProcessor;
    std::unique_ptr<unsigned char[]> m_pDirBuffer;
    std::unique_ptr<unsigned char[]> m_pFileBuffer;
    std::unique_ptr<unsigned char[]> m_pLinkBuffer;
    std::unique_ptr<ICompressStrategy> m_pStrategy;
    // The pipeline while Execute runs on several threads, or null.
    CWritePipeline *m_pPipeline = nullptr;
    // Device and inode of the directories the walk is inside of.
    std::set<std::pair<dev_t, ino_t>> m_oWalking;
};

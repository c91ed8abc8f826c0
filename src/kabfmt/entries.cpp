// File, directory and link entries: what differs per kind on the writing
// side, and how a link entry's name is split when read.
#include "kabfmt/entries.h"

#include <unistd.h>

#include "kabfmt/cutils.h"
#include "kabfmt/except.h"
#include "kabfmt/run.h"

// Where it differs from HandlesSignatures (S before c or a, which clears
// signature processing), the run signs a manifest that no file was digested
// into, and fails (54).
bool CFile::DigestWanted(const KabOptions &options) {
    return options.m_bSignatureProcessing || options.m_iCommand == kCmdSign;
}

CFile::CFile(const std::string &path, strFileData *data, bool digest) : CDirEntry(path, data), m_bDigest(digest) {}

CFile::CFile(const std::string &name, const EntryHeader &header, char *accessInfo, bool digest)
    : CDirEntry(name, header, accessInfo), m_bDigest(digest) {}

bool CFile::FillEntryHeader(EntryHeader &header) {
    if (!CDirEntry::FillEntryHeader(header))
        return false;
    header.SetTag(kTagFile);
    return true;
}

bool CDirectory::FillEntryHeader(EntryHeader &header) {
    if (!CDirEntry::FillEntryHeader(header))
        return false;
    header.SetTag(kTagDirectory);
    return true;
}

CLink::CLink(const std::string &name, const EntryHeader &header, char *accessInfo)
    : CDirEntry(name, header, accessInfo) {
    const std::size_t bar = name.find('|');
    if (bar != std::string::npos) {
        m_sName = name.substr(0, bar);
        m_sTarget = name.substr(bar + 1);
    }
}

bool CLink::FillEntryHeader(EntryHeader &header) {
    if (!CDirEntry::FillEntryHeader(header))
        return false;
    header.SetTag(kTagLink);
    header.size = 0;
    header.highSize = 0;
    return true;
}

bool CLink::ResolveLink() {
    if (Run().Options().m_bResolveLinks)
        return true;
    char target[kMaxPathLen];
    const ssize_t length = readlink(m_sName.c_str(), target, sizeof target);
    if (length < 0)
        throw CReadLinkExcept(m_sName);
    m_sStoredName += '|';
    m_sStoredName.append(target, static_cast<std::size_t>(length));
    return true;
}

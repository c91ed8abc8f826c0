// Hangs an archive's decoder ahead in the entries' compression manager for
// one walk over the archive's entries, and takes it down again when the
// walk ends, also when an entry throws.  A null decoder installs nothing
// new: the entries then read the archive themselves.
#pragma once

#include "kabfmt/blockprefetch.h"
#include "kabfmt/compressman.h"
#include "kabfmt/direntry.h"

class CPrefetchInstall {
  public:
    explicit CPrefetchInstall(CBlockPrefetch *prefetch) { CDirEntry::m_pTheCompressor->SetPrefetch(prefetch); }
    ~CPrefetchInstall() { CDirEntry::m_pTheCompressor->SetPrefetch(nullptr); }
    CPrefetchInstall(const CPrefetchInstall &) = delete;
    CPrefetchInstall &operator=(const CPrefetchInstall &) = delete;
};

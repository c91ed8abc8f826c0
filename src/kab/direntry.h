// Archive entries.
//
// The statics that start-up and the processor set; the entry classes grow
// here with the archive format.
#pragma once
#include <string>

class CProcessor;

class CDirEntry {
public:
    // The processor, for all entry code; set before main runs.
    static CProcessor *m_pTheProcessor;
    static std::string m_sLastDir;
    // Set once a file could not be archived (without -i): from then on the
    // remaining files are only checked, no entry is written.
    static bool m_bScanOnly;
};

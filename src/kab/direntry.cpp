// Archive entries: the statics set at start-up.
#include "kab/direntry.h"

#include "kab/processor.h"

// Creating the processor here, during static initialisation, also creates the
// command line: both exist before main runs.
CProcessor *CDirEntry::m_pTheProcessor = CProcessor::GetTheProcessor();
std::string CDirEntry::m_sLastDir;
bool CDirEntry::m_bScanOnly = false;

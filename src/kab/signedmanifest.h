// The signed-manifest entry "SIGNATURE.SMF": recognising it in an archive.
//
// An archive is signed when one of its entries carries data and either has
// the tag "SM" (whatever its name and mode) or has the tag "RG", the mode
// word 0x4180 and the name "SIGNATURE.SMF" exactly.  Writing and verifying
// signatures are not part of this build; CheckArchiveSigned lets a command
// that must not touch signed archives (merge) refuse them.
#pragma once
#include <string>

#include "kab/kabformat.h"

class CArchive;

class CSignedManifest {
  public:
    // True when the header (with its entry name) is the signed manifest;
    // false for a null header.  The third argument is not used.
    static bool IsTypeManifest(const EntryHeader *header, const char *name, const void *unused);
    // Walks the archive's entries from the start, leaving the file position
    // where it was.  Raises CExcept with message and code (the code text
    // appended, no system text) when the archive holds no signed manifest
    // and mustBeSigned is set, or holds one and mustBeSigned is clear.  The
    // failures of reading the archive leave as they are.
    static void CheckArchiveSigned(CArchive *archive, unsigned char mustBeSigned, const std::string &message, int code);
};

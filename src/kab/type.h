// The list command (-t).
//
// For each archive of the -f list: the processing line, then the listing
// line of every selected entry (all without names; else the named entries
// and the members of the last named directory).  -s adds a free-space report
// after the last archive, -n counts the entries.  With -V the archive's
// signature is verified first and the digest of every listed entry as it is
// listed; a failure ends the command after the archive's last listing line,
// and -v adds the signer report.  An archive that cannot be opened, a name a
// wildcard matched that opens no regular file or holds no archive, an
// archive that -V finds unsigned, and a pattern whose directory could not
// be read are reported and skipped; an archive that is not of format
// version 2 goes to CTypeOld; every other failure ends the command.
#pragma once
#include <string>
#include <utility>

#include "kab/command.h"

enum class CArchiveNaming;
class CEntrySelection;
class CSpaceInfo;

class CType : public CCommand {
  public:
    void Execute() override;

  private:
    // space: the report to add the listed entries to, or null.
    void ListArchive(const std::string &name, CArchiveNaming naming, CEntrySelection &selection, CSpaceInfo *space);

    // Listed entries whose digest failed, over the whole command.
    unsigned m_uDigestFailures = 0;
};

// Lists one archive of the older format: the old-format reader parses the
// command line with its own rules and lists this archive (its listing lines
// with -v).  Each such archive of the list is listed once.
class CTypeOld : public CCommand {
  public:
    CTypeOld(std::string archive, CArchiveNaming naming) : m_sArchive(std::move(archive)), m_eNaming(naming) {}
    void Execute() override;

  private:
    std::string m_sArchive;
    CArchiveNaming m_eNaming;
};

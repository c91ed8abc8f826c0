// What list, test and extract do first with each archive of the -f list.
//
// OpenForReading opens the archive read-only with the command line's name
// transform (-lower, -flat), as a name of `naming` (one a wildcard matched
// that opens no regular file is a COpenExcept), raises CInvalExcept for a
// file of another format (the command hands it to the old-format reader;
// with verify it is CArchivePassedOver 59 instead, since no other format is
// signed, and CReadExcept for a pipe or a FIFO, which the old-format reader
// cannot open again), and prints the processing line.  A file a wildcard
// matched that is shorter than an archive's header is of neither format:
// CArchivePassedOver with the old-format reader's header error (12), or 59
// with verify.  With verify the archive's signature is verified before any
// entry is read (CSignedManifest::VerifyArchiveSignature; the caller has
// installed a compression manager): an archive read in order from a pipe
// or a FIFO, whose signature at its end comes after the entries, raises
// CReadExcept saying that a signed archive is verified from a file.
// COpenExcept, the failures of the header check and of the verification
// leave as they are.
//
// ForEachArchiveOfRun hands each archive of the -f list to `read`, in
// order; a pattern whose directory could not be read is reported at its
// place among them (29 with the system's reason), and the rest are read.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "kab/cmdline.h"
#include "kabfmt/archive.h"

std::unique_ptr<CArchive> OpenForReading(const std::string &name, CArchiveNaming naming, bool verify);

void ForEachArchiveOfRun(CCmdLine &cmd, const std::function<void(const CCmdLine::ArchiveOfRun &)> &read);

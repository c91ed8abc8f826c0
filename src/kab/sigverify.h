// The verify-manifest command (-M): a signed manifest file outside any
// archive, and the local files it lists, relative to the current directory.
//
// The file is the -f archive name, or the -manifest file when -f is not
// given.  Its signature is verified with -L, -key, -pwd and -crl, then every
// listed file's digest.  Success prints "Signature of manifest ... was
// successfully validated" (with -v the signer report) and exit status 0;
// every failure prints its reason and sets exit status 55.  Only a -crl
// file that cannot be read raises (CInvalManifestExcept, 54).
#pragma once
#include "kab/command.h"

class CSignatureVerify : public CCommand {
  public:
    void Execute() override;
};

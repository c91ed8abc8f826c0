// The command objects that the processor dispatches to.
//
// Create, list and extract live in modules of their own (kab/create.h,
// kab/type.h, kab/extract.h); each other command exists and its Execute
// raises "QORKAB: command not available in this build" (code 21) until it is
// built, so a command that is not there never fails silently.
#pragma once
#include "kab/command.h"
#include "kab/create.h"
#include "kab/extract.h"
#include "kab/type.h"

class CMerge : public CCommand {
  public:
    void Execute() override;
};

class CScan : public CCommand {
  public:
    void Execute() override;
};

// verify a manifest
class CSignatureVerify : public CCommand {
  public:
    void Execute() override;
};

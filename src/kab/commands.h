// The command objects that the processor dispatches to.
//
// Create, list, extract, merge and scan live in modules of their own
// (kab/create.h, kab/type.h, kab/extract.h, kab/merge.h, kab/scan.h); each
// other command exists and its Execute raises "QORKAB: command not available
// in this build" (code 21) until it is built, so a command that is not there
// never fails silently.
#pragma once
#include "kab/command.h"
#include "kab/create.h"
#include "kab/extract.h"
#include "kab/merge.h"
#include "kab/scan.h"
#include "kab/type.h"

// verify a manifest
class CSignatureVerify : public CCommand {
  public:
    void Execute() override;
};

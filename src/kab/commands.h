// The command objects that the processor dispatches to.
//
// Create and list live in modules of their own (kab/create.h, kab/type.h);
// each other command exists and its Execute raises "QORKAB: command not
// available in this build" (code 21) until it is built, so a command that is
// not there never fails silently.
#pragma once
#include "kab/command.h"
#include "kab/create.h"
#include "kab/type.h"

// test and extract
class CExtract : public CCommand {
public:
    void Execute() override;
};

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

// The command objects that the processor dispatches to.
//
// Each command grows into a module of its own; until it does, its object
// exists and its Execute raises "QORKAB: command not available in this
// build" (code 21), so a command that is not there never fails silently.
#pragma once
#include "kab/command.h"

class CProcessor;

// create, append, and signing an existing archive
class CCreate : public CCommand {
public:
    explicit CCreate(CProcessor *processor) : m_pProcessor(processor) {}
    void Execute() override;

private:
    CProcessor *m_pProcessor;
};

// test and extract
class CExtract : public CCommand {
public:
    void Execute() override;
};

// list
class CType : public CCommand {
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

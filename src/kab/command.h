// The abstract command: one object per run, created, executed and deleted by
// the processor.
#pragma once

class CCommand {
  public:
    virtual ~CCommand() = default;
    virtual void Execute() = 0;
};

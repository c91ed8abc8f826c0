// errtrc.cpp - trace output of the error-information record and the
// dynamic loader.  Until the process trace writer is part of this library
// the trace level reads 0 and no line is written.
#include "base/err/err_internal.h"

int ErrITrcLevel()
{
    return 0;
}

void ErrITrcError(const char*, int, const char*, ...) {}

void ErrITrcPlain(int, const char*, ...) {}

void ErrITrcDump(const void*, size_t) {}

void ErrITrcLog(const char*, const char*, int, const char*, int) {}

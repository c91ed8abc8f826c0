// dl.h - the dynamic library loader: shared libraries loaded at run time
// behind 64 reference-counted slots, so that every user can load and unload
// a library independently; symbols looked up by name.
//
// The slot table is process-wide and not locked: callers serialise loads
// and unloads.
#ifndef BASE_DL_DL_H
#define BASE_DL_DL_H

typedef int DL_HDL;

constexpr int DL_SLOTS = 64;
constexpr int DL_MAX_NAME = 256; // names of 256 or more characters are refused

constexpr int DL_OK = 0;
constexpr int DL_ENOACCESS = -2; // no name, the platform refused it, or symbol not found
constexpr int DL_EINVAL = -3;    // name too long, or invalid handle
constexpr int DL_ENOSLOT = -4;
constexpr int DL_EUNLOAD = -5;
constexpr int DL_EPARAM = -6;

// Load flags of DlLoadLib2.
constexpr int DL_LAZY = 0x01;
constexpr int DL_LAZY2 = 0x02;
constexpr int DL_NOW = 0x04;
constexpr int DL_GLOBAL = 0x10;
constexpr int DL_NOLOAD = 0x20;
constexpr int DL_NODELETE = 0x200;

// Loads the library (or counts another load of the same name) and stores its
// handle; the handle is -1 after every failure.  A failing platform load is
// recorded in the error-information record.
int DlLoadLib2(const char *name, DL_HDL *handle, int flags);
int DlLoadLib(const char *name, DL_HDL *handle);
// Releases one load; the last one unloads.  The handle becomes -1.
int DlUnloadLib(DL_HDL *handle);
// Resolves a symbol; a symbol whose value is null counts as not found.
int DlLoadFunc(DL_HDL handle, const char *symbol, int unused, void **function);
int DlSetParam(int parameter);

#endif

// fi.h - result codes and their texts for the containers that live in one
// block of caller-supplied memory: the fixed-entry table (ft.h), the keyed
// list (fil.h), the hash block (fihsh.h) and the prefix index (fiindex.h).
//
// None of them allocates after initialisation, and none locks: the caller
// sizes the block with the family's size function and serialises access.
#ifndef BASE_FI_FI_H
#define BASE_FI_FI_H

#include <cstdint>

typedef int FI_RC;

constexpr FI_RC FI_OK = 0;
constexpr FI_RC FI_ERROR = 1;
constexpr FI_RC FI_ENOMEM = 2;
constexpr FI_RC FI_EEXISTS = 3;
constexpr FI_RC FI_ENOTFOUND = 4;
constexpr FI_RC FI_EINTERN = 5;
constexpr FI_RC FI_EINVARG = 6;
constexpr FI_RC FI_ENOTIMPL = 7;
constexpr FI_RC FI_ALREADYINIT = 8;

// Offsets that link the parts of a block: byte distances from the block's
// start; 0 means none (every block starts with a header).
typedef uint32_t FI_OFFSET;

// Texts of the codes ("FI_OK: successful operation", ...); an unknown code
// is formatted into a static buffer that both functions share.
const char *FiGetErrInfo(FI_RC code);
const char *FtGetErrInfo(FI_RC code);

#endif

// smfhash_internal.h - the hash of the manifest index by name.
//
// The names come from a manifest that anyone may have written: a hash they
// could predict would let them choose names that all fall into one place
// of the index, and every lookup would then walk all of them.  The hash is
// therefore keyed (SipHash-2-4, a keyed function whose outputs cannot be
// told without the key) with a key drawn from the system's random source
// once per process: which names meet in the index is chance, and chance
// alone, whatever names a signer chooses.
#ifndef SMF_SMFHASH_INTERNAL_H
#define SMF_SMFHASH_INTERNAL_H

#include <cstdint>
#include <string_view>

// The 128-bit key: two 64-bit words, read from 16 bytes in little-endian order.
struct SmfHashKey {
    uint64_t k0;
    uint64_t k1;
};

// SipHash-2-4 of the bytes under the key.
uint64_t SmfKeyedHash(const SmfHashKey &key, std::string_view bytes);

// The hash by which the index finds a name: SmfKeyedHash under this
// process's key, cut to 32 bits.
uint32_t SmfNameHash(std::string_view name);

#endif

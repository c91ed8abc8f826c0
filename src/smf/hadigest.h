// hadigest.h - message digests of the manifest library: MD5, SHA-1, SHA-256,
// SHA-384, SHA-512 and CRC-32 behind one caller-owned context, their printable
// forms (upper-case hex and Base64) and the names of the algorithms.
//
// Contract: nothing here allocates, prints or keeps state outside the caller's
// context.  Results of the generic operations: 0 success, 1 missing pointer or
// a SHA bit counter that overflowed, 3 SHA input after the digest was computed
// (sticky until the next haInit), 4 no such algorithm, 6 Base64 form failed.
// The digests are the standard ones (RFC 1321, FIPS 180-4, ISO 3309 CRC-32).
#ifndef SMF_HADIGEST_H
#define SMF_HADIGEST_H

#include <cstdint>

using HaAlgId = uint32_t;

constexpr HaAlgId HA_MD5 = 0xA501;
constexpr HaAlgId HA_SHA1 = 0xA502;
constexpr HaAlgId HA_SHA256 = 0xA503;
constexpr HaAlgId HA_SHA512 = 0xA504; // SHA-512 before SHA-384: the ids are fixed
constexpr HaAlgId HA_SHA384 = 0xA505;
constexpr HaAlgId HA_CRC32 = 0xC320;

constexpr uint32_t HA_MAX_DIGEST_SIZE = 64;
constexpr uint32_t HA_HEX_SIZE = 2 * HA_MAX_DIGEST_SIZE + 1; // digits and a NUL
constexpr uint32_t HA_BASE64_SIZE = 89;                      // 88 characters and a NUL

// MD5 as in the reference design of RFC 1321.
struct HaMD5Context {
    uint32_t state[4];  // A, B, C, D
    uint32_t count[2];  // bits fed, low word first
    uint8_t buffer[64]; // bytes of the block not yet transformed
};

// The SHA state: hash words, a bit counter of two words (low, high), the
// block being filled, and the computed and corrupted marks.
template <typename Word, int HashWords, int BlockBytes> struct HaShaContextT {
    Word intermediateHash[HashWords];
    Word lengthLow;
    Word lengthHigh;
    int32_t messageBlockIndex;
    uint8_t messageBlock[BlockBytes];
    int32_t computed;
    int32_t corrupted;
};

using HaSHA1Context = HaShaContextT<uint32_t, 5, 64>;
using HaSHA256Context = HaShaContextT<uint32_t, 8, 64>;
using HaSHA512Context = HaShaContextT<uint64_t, 8, 128>; // SHA-384 as well

struct HaCRC32Context {
    uint32_t crc;      // the finished CRC of all data so far
    uint32_t finished; // set by haCRC32Final
};

// One running digest, owned by the caller.
struct HaContextType {
    uint32_t blockSize;
    uint32_t digestSize;
    HaAlgId algorithm;
    union {
        HaMD5Context md5;
        HaSHA1Context sha1;
        HaSHA256Context sha256;
        HaSHA512Context sha512;
        HaCRC32Context crc32;
    } state;
    uint8_t digest[HA_MAX_DIGEST_SIZE];
    char hex[HA_HEX_SIZE];
    uint32_t hexLength;
    char base64[HA_BASE64_SIZE];
    uint32_t base64Length;
};

// Clears the context and starts alg; 4 (context left all zero) for an unknown id.
int32_t haInit(HaContextType *ctx, HaAlgId alg);
// len 0 gives 0 whatever the pointers are.
int32_t haUpdate(HaContextType *ctx, const uint8_t *data, uint32_t len);
// Writes the digest field.  SHA and CRC-32 repeat the digest on a second call;
// MD5 wipes its state afterwards.
int32_t haFinal(HaContextType *ctx);
// The digest field as upper-case hex, NUL-terminated, into ctx->hex.
int32_t haHexEncodeDigest(HaContextType *ctx);
// The first digestSize bytes of the digest field as padded Base64 into ctx->base64.
int32_t haBase64EncodeDigest(HaContextType *ctx);
// Init, update and final in one, then the hex and Base64 forms when the flags are 1.
int32_t haHashAll(HaContextType *ctx, const uint8_t *data, uint32_t len, HaAlgId alg, uint8_t wantHex,
                  uint8_t wantBase64);

// The id of a name such as "SHA-256", "sha1", "md5" or "CRC32"; 0 if none.
// At most len characters are read; a NUL ends the name earlier.
HaAlgId haGetAlgorithm(const char *name, uint64_t len);
// "MD5", "SHA1", "SHA256", "SHA384", "SHA512", "CRC32"; NULL for any other id.
const char *haGetAlgorithmName(HaAlgId alg);
// True for SHA-256, SHA-384 and SHA-512 only: a CRC-32, MD5 or SHA-1 value
// can be matched by another content at will, so it binds nothing.
bool haIsCollisionResistant(HaAlgId alg);

// Two upper-case hex digits per byte, and a blank after every group-th byte
// when group is not 0 (after the last one too).  No NUL.  The caller gives
// room for 2 * len + len / group characters.  Returns the characters written.
uint32_t haHexEncodeBlob(const uint8_t *data, uint32_t len, char *out, uint32_t group);

// The algorithms one by one.  Each checks its own pointers.
void haMD5Init(HaMD5Context *ctx);
void haMD5Update(HaMD5Context *ctx, const uint8_t *data, uint32_t len);
void haMD5Final(uint8_t digest[16], HaMD5Context *ctx);
void haMD5Transform(uint32_t state[4], const uint8_t block[64]);
// len bytes (a multiple of 4) from len / 4 words, low byte first.
void haEncode(uint8_t *out, const uint32_t *words, uint32_t len);

// SHA results: 0, 1 (missing pointer or counter overflow), 3 (input after the
// digest was computed).  Result may be called again and repeats the digest.
int32_t haSHA1Reset(HaSHA1Context *ctx);
int32_t haSHA1Input(HaSHA1Context *ctx, const uint8_t *data, uint32_t len);
int32_t haSHA1Result(HaSHA1Context *ctx, uint8_t digest[20]);
void haSHA1ProcessMessageBlock(HaSHA1Context *ctx);

int32_t haSHA256Reset(HaSHA256Context *ctx);
int32_t haSHA256Input(HaSHA256Context *ctx, const uint8_t *data, uint32_t len);
int32_t haSHA256Result(HaSHA256Context *ctx, uint8_t digest[32]);
void haSHA256ProcessMessageBlock(HaSHA256Context *ctx);

int32_t haSHA384Reset(HaSHA512Context *ctx);
int32_t haSHA384Input(HaSHA512Context *ctx, const uint8_t *data, uint32_t len);
int32_t haSHA384Result(HaSHA512Context *ctx, uint8_t digest[48]);
void haSHA384ProcessMessageBlock(HaSHA512Context *ctx);

int32_t haSHA512Reset(HaSHA512Context *ctx);
int32_t haSHA512Input(HaSHA512Context *ctx, const uint8_t *data, uint32_t len);
int32_t haSHA512Result(HaSHA512Context *ctx, uint8_t digest[64]);
void haSHA512ProcessMessageBlock(HaSHA512Context *ctx);

// The reflected CRC-32 (polynomial 0xEDB88320) of the archive format.  Final
// writes it most significant byte first; the register stays, so the CRC may
// be continued or finished again.
void haCRC32Init(HaCRC32Context *ctx);
void haCRC32Update(HaCRC32Context *ctx, const uint8_t *data, uint32_t len);
void haCRC32Final(HaCRC32Context *ctx, uint8_t digest[4]);

#endif

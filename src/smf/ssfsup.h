// ssfsup.h - the binding to the run-time crypto library's SSF interface:
// the library record and its binding by API level, the names and texts of
// SSF return codes, the library's identity and version, its last-error texts,
// and small services on top (signer-entry texts, a key=value reader, a hex
// dump into the trace, certificate normalisation).  The call wrappers are in
// ssflib.h, the auxiliary loader the binding starts in secuload.h.
//
// Contract: binding returns the SSF_SUP_* results below; every other function
// returns an SSF_RC (0 success, 1 SSF_API_NOSECTK for a missing or unbound
// record, 17 for missing outputs, 4 or 51 for memory).  Texts handed out are
// heap buffers the caller frees.  Nothing here locks: the manifest library
// serialises binding and unbinding, and the static texts (callback text,
// names of unknown codes, the cached version record, the key=value line and
// the dump's line) are used from one thread at a time.
#ifndef SMF_SSFSUP_H
#define SMF_SSFSUP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/dl/dl.h"
#include "base/dptrc/dptrc.h"
#include "provider/abi.h"

// SSF results this library produces itself (the library's own are in abi.h).
constexpr SSF_RC SSF_API_NOSECTK = 1;
constexpr SSF_RC SSF_AUX_NOMEMORY = 51;
constexpr SSF_RC SSF_AUX_NOSIGRCPINFO = 53;
constexpr SSF_RC SSF_AUX_NOSIGRCPINFOLIST = 54;

// Binding results.
constexpr int SSF_SUP_OK = 0;
constexpr int SSF_SUP_ALREADYLOADED = 1;
constexpr int SSF_SUP_NOTALLFUNCTIONS = 5;
constexpr int SSF_SUP_NOLIB = 10;

// API levels: major version from bit 8 up, minor version in the low byte.
constexpr uint32_t SSF_API_LEVEL_1 = 0x001;
constexpr uint32_t SSF_API_LEVEL_2 = 0x002;
constexpr uint32_t SSF_API_LEVEL_102 = 0x102;
constexpr uint32_t SSF_API_LEVEL_103 = 0x103;

constexpr int SSF_FUNCTION_SLOTS = 74;
constexpr int SSF_BOUND_FLAGS = 86;

// The library record.  A zero record is unbound; binding fills the function
// table by name, a missing function leaving its slot NULL.
struct SsfLibType {
    void *functions[SSF_FUNCTION_SLOTS];
    uint8_t loaded; // 1 while a library is bound
    uint8_t bound[SSF_BOUND_FLAGS];
    int32_t fipsMode; // asked for at binding, then what the library answers
    DL_HDL handle;    // -1 when the record owns no library
};

// The program's record, used by the manifest library.
extern SsfLibType s_SsfLib;

// Receives one text of the binding's progress or failure.
using SsfSupCallback = void (*)(const char *text);

// Binds the library `name` (or, with handle not -1, the caller's loaded
// library, which the caller keeps) into `lib`, the rows of `level` and below.
// 0 all bound, 1 the record was bound already (nothing done), 5 a function
// is missing, 10 the library cannot be loaded or its start failed, or the
// non-zero answer of the FIPS property.  `error` hears failures to load or
// start, `info` everything else; either may be NULL.
int SsfSupInit3(DL_HDL handle, const char *name, SsfLibType *lib, SsfSupCallback error, SsfSupCallback info,
                uint32_t level);
int SsfSupInitEx(const char *name, SsfLibType *lib, SsfSupCallback error, SsfSupCallback info, uint32_t level);
int SsfSupInit(const char *name, SsfLibType *lib, SsfSupCallback error, SsfSupCallback info); // level 1
// Unbinds, stops the auxiliary loader and unloads a library the record owns.
int SsfSupEnd(SsfLibType *lib);
const char *SsfSupErrorName(int code); // "<unknown SUP RC>" for other codes

// Name and description of an SSF code; a code outside the table gives
// "Unknown SSF-RC 0x%08x" in a static buffer (one for names, one for
// descriptions) that the next such call overwrites.  Never NULL.
const char *SsfErrorName(SSF_RC code);
const char *SsfErrorDescription(SSF_RC code);

// The library's own texts for its last failure with `code`: *found tells
// whether it knows one; wanted texts are heap copies (at most 4095 bytes).
// Codes of failures found before the library was asked give 0 at once.
SSF_RC SsfSupLastErrorInfo(SsfLibType *lib, SSF_RC code, int32_t *found, char **text, uint32_t *textLength,
                           char **detail, uint32_t *detailLength);

// 1 when the bound library answers qorcr_get_version with a usable record.
int SsfSupToolkitIsQORCrypto(SsfLibType *lib);
// major * 10000 + minor * 100 + sub-version, and the patch level.
SSF_RC SsfSupToolkitVersion(SsfLibType *lib, uint32_t *version, uint32_t *patch);
SSF_RC SsfSupToolkitVersionString(SsfLibType *lib, char **text, uint32_t *length);
// "major.minor.sub build " (or with the FIPS kernel version) into buffer;
// *size is the buffer's size in and the text's length out.
SSF_RC SsfSupGetVelkrypVersionString(SsfLibType *lib, char *buffer, uint32_t *size);

// Decodes and re-encodes a DER certificate through the library.
SSF_RC SsfSupNormalizeCertificate(SsfLibType *lib, const unsigned char *der, uint32_t length, unsigned char **out,
                                  uint32_t *outLength);

// Printable texts of a signer entry and of a list of them (never the PIN);
// the Sup forms write them into the trace at level 2 (lib is not used).
SSF_RC SsfPRISigRcpSsfInfo(const SigRcpSsfInfo *entry, char **text, uint32_t *length);
SSF_RC SsfPRISigRcpSsfInfoList(const SigRcpSsfInfoList *list, char **text, uint32_t *length);
SSF_RC SsfSupPRISigRcpSsfInfo(SsfLibType *lib, const SigRcpSsfInfo *entry, CTRC_HDL trace);
SSF_RC SsfSupPRISigRcpSsfInfoList(SsfLibType *lib, const SigRcpSsfInfoList *list, CTRC_HDL trace);

// Files of "key = value" lines: Parse gives 0 with the upper-cased key and
// the value (pointing into a static line buffer until the next call), or 1
// at the end.  Lines starting with '*' or a newline, and lines without '='
// are skipped.
FILE *SsfSupIniFileOpen(const char *path);
int SsfSupIniFileParse(FILE *stream, char **key, char **value);
void SsfSupIniFileClose(FILE *stream);

// Hex dump into the trace at level 2: 16 bytes a line, offset, hex and text.
void SsfSupDumpMemory(const void *data, size_t count, size_t size, CTRC_HDL trace);
void memorydump(const void *data, size_t start, size_t length, CTRC_HDL trace);

#endif

// smftext_internal.h - the signed-manifest text: header writer, body lines,
// the parser and the body search.
//
// A body line is "<hex digest> <4 hex digits: name length> <name>\n".  Every
// reader here stays inside the text it is given: a line whose length field
// is outside 0..32767, or whose LF is not inside the text, does not split.
#ifndef SMF_SMFTEXT_INTERNAL_H
#define SMF_SMFTEXT_INTERNAL_H

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/ending/ending.h"
#include "smf/sntxxmft.h"

// Parser states, kept in the context between a parse and the check of files.
enum SmfParserState : int32_t {
    SMF_PARSE_HEADER_WORD = 0,
    SMF_PARSE_VALUE = 1,
    SMF_PARSE_LINE_START = 2,
    SMF_PARSE_KEY = 3,
    SMF_PARSE_BODY = 4,
    SMF_PARSE_END = 5,
    SMF_PARSE_BAD_HEADER = 6,
};

constexpr uint32_t SMF_MAX_NAME_LENGTH = 32767;

// A walk over a long text gives up when the program is ending: the ending
// is looked at once per this many bytes walked.
constexpr ptrdiff_t SMF_ENDING_SLICE = 1 << 20;

// The looks of one walk: Ended(walked), given the bytes walked so far, looks
// at the ending (QorEndingSignal) at the walk's start and whenever they grew
// by a slice since the last look, and tells whether the program is ending.
// The look at the start spares a run that is already ending even the first
// slice.
class SmfEndingLook {
  public:
    bool Ended(uint64_t walked) {
        if (walked < next_)
            return false;
        next_ = walked + SMF_ENDING_SLICE;
        return QorEndingSignal() != 0;
    }

  private:
    uint64_t next_ = 0;
};

// The signature formats, told apart by prefix.
constexpr const char *SMF_FORMAT_TSTAMP = "PKCS7-TSTAMP";
constexpr const char *SMF_FORMAT_PLAIN = "PKCS7";

// Parses the context's text from *state (0 for NULL); with checkFiles 1 and
// state 4 it walks the parsed body again and checks each local file.  0, 5
// (not a manifest, a line that does not split), or the file check's code.
SMF_RC ParseManifest(SmfAdminType *ctx, int32_t *state, uint8_t checkFiles);

// Splits the body line at `line` (the text ends at `end`) into the record's
// name fields and adds 1 to the context's file count; *offset (when given)
// grows by the offset of the line's LF.  0, or 1 when it does not split.
int ReadBodyLine(const char *line, const char *end, uint64_t *offset, SmfFileType *record);

// Finds the record's name in the body: 0 (line and partialMatch set), 5 bad
// arguments or an empty body, 7 the body ended first, 17 not found.
SMF_RC FindFileInBody(SmfAdminType *ctx, SmfFileType *record, uint8_t partial);
// Frees the body records and their index by name; the context lists no
// body lines afterwards.
void ReleaseBodyStore(SmfAdminType *ctx);

// The lines of a context's body taken by name, each at most once: a name
// listed n times gives its n lines in the body's order, one a call, then
// none.  Names are found through the index by name (built here for a text
// written rather than parsed), so that taking every line costs time that
// grows with the lines, whatever their order and names.
class SmfLineTaker {
  public:
    explicit SmfLineTaker(SmfAdminType *ctx);
    ~SmfLineTaker();
    // False when memory ran out or the program is ending: nothing is taken.
    bool Ready() const { return lines_ != nullptr; }
    // The hex digest of the name's next line not taken yet; null when there
    // is none, and *listed then tells whether the body lists the name.
    const char *Take(std::string_view name, bool *listed);

  private:
    struct Lines;
    std::unique_ptr<Lines> lines_;
};

// Sets fileHashId and digestSize from a counted header value, or from a
// NUL-terminated name when value is NULL; a bad name is recorded.
void GetHash(SmfAdminType *ctx, const char *value, uint32_t length, const char *name);

// Lower-case hex of count bytes, no terminator; and back (bad digits read as
// -1, never reported).
void HexEncodeBlob(const uint8_t *bytes, uint32_t count, char *out);
void HexDecodeBlob(const char *hex, uint8_t *out, uint32_t count);

// Writes the header into an empty text; 0, or 5 when the context lacks its
// text buffer or its signature settings.
SMF_RC SmfIWriteHeader(SmfAdminType *ctx);

// Checks a local file against the body line of the record (name, line and
// context set by the parser): 0, 3, 10, 11 or 17.
SMF_RC VerifyExternalFile(SmfFileType *record);

#endif

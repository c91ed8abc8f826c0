// Decompression of one entry of an old-format archive: its stream is read
// in pieces of 8192 bytes (the -K complement undone on the way), decoded in
// 8192-byte output steps, written out and folded into the CRC-32.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ux/uxfile.h"
#include "cs/cslib.h"
#include "kabfmt/except.h"
#include "kabfmt/old/oldreader.h"

int32_t gNumOfFilesProcessed = 0;

namespace {

constexpr int kPieceSize = 8192;
constexpr int kOutputSize = 8192;
// Entries are read only from archives up to this size.
constexpr int64_t kMaxArchiveSize = 2147483647;
// Under -K every byte at a multiple of this stream position is complemented.
constexpr uint64_t kProtectStep = 10;

// The archive's own copy of the reflected CRC-32 table (0xEDB88320).
struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};
constexpr CrcTable kCrcTable;

// Undoes the -K complement on a piece that starts at stream position
// start: the bytes at multiples of 10 after the piece's first position.
// The first position itself is left as the old tool left it.
void Unprotect(unsigned char *piece, int len, uint64_t start) {
    uint64_t position = (start / kProtectStep + 1) * kProtectStep;
    for (; position < start + static_cast<uint64_t>(len); position += kProtectStep)
        piece[position - start] = static_cast<unsigned char>(~piece[position - start]);
}

// The state of one entry's decompression.
struct Stream {
    FILE *archive = nullptr;
    int64_t archiveSize = 0;
    uint64_t remaining = 0; // stored bytes not read yet
    uint64_t pieceStart = 0;
    unsigned char piece[kPieceSize];
    int pieceLength = 0;
    int consumed = 0;
};

// Reads the next piece once the current one is used up; 0 with the error
// when the archive ends before the stored data do.
int NextPiece(Stream &s, int protect, const char *archive, int *code, char **text) {
    if (s.consumed < s.pieceLength)
        return 1;
    const int64_t position = ftello(s.archive);
    if (position < 0 || s.remaining > static_cast<uint64_t>(s.archiveSize - position))
        return Failure(code, text, kOldTruncated, archive);
    s.pieceStart += static_cast<uint64_t>(s.pieceLength);
    s.pieceLength = s.remaining < kPieceSize ? static_cast<int>(s.remaining) : kPieceSize;
    s.consumed = 0;
    errno = 0;
    if (std::fread(s.piece, 1, static_cast<std::size_t>(s.pieceLength), s.archive) !=
        static_cast<std::size_t>(s.pieceLength))
        return Failure(code, text, kOldSystem, archive);
    if (protect == 1)
        Unprotect(s.piece, s.pieceLength, s.pieceStart);
    s.remaining -= static_cast<uint64_t>(s.pieceLength);
    return 1;
}

// Decodes the stream after its header; the total of bytes produced goes to
// *total.  Stops with error 13 on a decoder error, on a call that makes no
// progress (the stored bytes ended while the decoder still wants input), and
// once the output exceeds the entry's size.
int DecodeStream(Stream &s, int protect, FILE *output, const char *outputName, const char *archive, uint64_t size,
                 uint64_t *crc, uint64_t *total, int *code, char **text) {
    unsigned char out[kOutputSize];
    for (;;) {
        if (!GoOnUnlessInterrupted(code, text) || !NextPiece(s, protect, archive, code, text))
            return 0;
        int read = 0;
        int written = 0;
        const int result = _CsDecomprEx(s.piece + s.consumed, s.pieceLength - s.consumed, out, kOutputSize, 0, &read,
                                        &written, __FILE__, __LINE__);
        if (result < 0 || read < 0 || written < 0 || read > s.pieceLength - s.consumed)
            return Failure(code, text, kOldDecompress, archive);
        if (written > 0 && output &&
            std::fwrite(out, 1, static_cast<std::size_t>(written), output) != static_cast<std::size_t>(written))
            return Failure(code, text, kOldSystem, outputName);
        if (crc)
            calccrcb(out, written, crc);
        s.consumed += read;
        *total += static_cast<uint64_t>(written);
        if (result == CS_RC_END_OF_STREAM)
            return 1;
        if ((read == 0 && written == 0) || *total > size)
            return Failure(code, text, kOldDecompress, archive);
    }
}

// Takes the size of the archive the stream has open (not of whatever holds
// its name by now); entries are read only from archives up to
// kMaxArchiveSize.
int MeasureArchive(Stream &s, const char *archive, int *code, char **text) {
    struct stat st;
    if (fstat(fileno(s.archive), &st) != 0)
        return Failure(code, text, kOldSystem, archive);
    if (st.st_size > kMaxArchiveSize)
        return Failure(code, text, kOldTooLarge, archive);
    s.archiveSize = st.st_size;
    return 1;
}

} // namespace

int calccrcb(const unsigned char *buffer, int len, uint64_t *crc) {
    uint32_t value = static_cast<uint32_t>(*crc);
    for (int i = 0; i < len; ++i)
        value = (value >> 8) ^ kCrcTable.entry[(value ^ buffer[i]) & 0xFF];
    *crc = value;
    return 0;
}

FILE *OpenArchiveAgain(const AppData &app, int *code, char **text) {
    FILE *archive = QorOpenRegularStream(app.archive);
    if (archive)
        return archive;
    // A name the user did not type is refused as every reader refuses it:
    // the default name whatever made the open fail (what stands there now
    // may be no regular file, a socket, or nothing the run may read), a
    // name a pattern matched where it opens no regular file (EISDIR, EINVAL,
    // and ENXIO for a socket or a device without its driver).
    const bool notRegular = errno == EISDIR || errno == EINVAL;
    if (app.defaultArchive || (app.matchedArchive && (notRegular || errno == ENXIO))) {
        const COpenExcept refusal =
            notRegular ? NotRegularArchiveExcept(app.archive, errno == EISDIR) : COpenExcept(app.archive);
        if (code)
            *code = refusal.GetCode();
        if (text)
            *text = strdup(refusal.GetMsg().c_str());
        return nullptr;
    }
    SetErrorMessage(code, text, kOldSystem, app.archive);
    return nullptr;
}

int Decompress(const AppData &app, FILE *output, const char *outputName, uint64_t position, uint64_t size,
               uint64_t storedSize, uint64_t *crc, int *code, char **text) {
    const char *archive = app.archive;
    const int protect = app.protection ? 1 : 0;
    SetErrorMessage(code, text, kOldOk, nullptr);
    if (!archive)
        return Failure(code, text, kOldNullParameter, nullptr);
    if (crc)
        *crc = 0;
    if (storedSize == 0)
        return size == 0 ? 1 : Failure(code, text, kOldDecompress, archive);
    Stream s;
    s.archive = OpenArchiveAgain(app, code, text);
    if (!s.archive)
        return 0;
    int ok = MeasureArchive(s, archive, code, text);
    unsigned char head[CS_HEAD_SIZE];
    errno = 0;
    if (ok && (position > static_cast<uint64_t>(kMaxArchiveSize) || storedSize < CS_HEAD_SIZE ||
               fseeko(s.archive, static_cast<off_t>(position), SEEK_SET) != 0 ||
               std::fread(head, 1, CS_HEAD_SIZE, s.archive) != CS_HEAD_SIZE))
        ok = Failure(code, text, kOldSystem, archive);
    else if (ok && _CsInitDecomprEx(head, __FILE__, __LINE__) < 0)
        ok = Failure(code, text, kOldDecompress, archive);
    uint64_t total = 0;
    if (ok) {
        s.remaining = storedSize - CS_HEAD_SIZE;
        s.pieceStart = CS_HEAD_SIZE;
        ok = DecodeStream(s, protect, output, outputName, archive, size, crc, &total, code, text);
    }
    if (std::fclose(s.archive) != 0 && ok)
        ok = Failure(code, text, kOldSystem, archive);
    if (ok && total != size)
        ok = Failure(code, text, kOldDecompress, archive);
    if (ok)
        ++gNumOfFilesProcessed;
    return ok;
}

// Hex and Base64 dumps for the SSL layer's trace.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ssl/ssslxxi.h"

namespace {

constexpr size_t HEX_LINE_BYTES = 16;
constexpr size_t B64_LINE = 64;
// The longest line, with an offset of 16 hex digits, has 89 characters, so it fits here and under
// the 100 that HexLine traces.
constexpr size_t HEX_LINE_SIZE = 128;
// A certificate dump is written in pieces of about this many characters,
// each ending with a line feed, so that no single trace line is huge.
constexpr size_t CERT_PIECE_MIN = 6000;
constexpr size_t CERT_PIECE_MAX = 6143;

// Bytes outside printable ASCII become a dot, so that control characters cannot upset the trace.
char DumpChar(uint8_t c) { return c >= 32 && c <= 126 ? static_cast<char>(c) : '.'; }

// Writes one line: offset, hex column, character column. The caller passes n from 1 to 16.
void HexLine(int level, size_t offset, const uint8_t *bytes, size_t n) {
    char line[HEX_LINE_SIZE];
    size_t pos = std::snprintf(line, sizeof line, "   %05lx: ", static_cast<unsigned long>(offset));
    for (size_t i = 0; i < HEX_LINE_BYTES; ++i) {
        // Missing bytes of a short last line are filled with blanks, which keeps the character
        // column aligned.
        if (i < n)
            pos += std::snprintf(line + pos, sizeof line - pos, "%02x ", bytes[i]);
        else
            pos += std::snprintf(line + pos, sizeof line - pos, "   ");
        if (i == 7 || i == 15)
            line[pos++] = ' ';
    }
    line[pos++] = ' ';
    for (size_t i = 0; i < n; ++i) {
        // Repeats in the character column the gap that the hex column has after eight bytes.
        if (i == 8)
            line[pos++] = ' ';
        line[pos++] = DumpChar(bytes[i]);
    }
    while (pos > 0 && line[pos - 1] == ' ')
        --pos;
    line[pos] = '\0';
    QorISSLTrc(level, "%.100s\n", line);
}

} // namespace

void QorISSLHexDump(int level, const char *name, const void *data, size_t len) {
    if (ct_level < level)
        return;
    name = name != nullptr ? name : "";
    if (data == nullptr || len == 0) {
        QorISSLTrc(level, "  %.128s contains no data { &buf= %p, buf_len= %lu }\n", name, data,
                   static_cast<unsigned long>(len));
        return;
    }
    QorISSLTrc(level, "  HexDump of %.128s { &buf= %p, buf_len= %lu }\n", name, data, static_cast<unsigned long>(len));
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // With 20 bytes this gives two lines, at offset 00000 with 16 bytes and at 00010 with 4.
    for (size_t off = 0; off < len; off += HEX_LINE_BYTES)
        HexLine(level, off, bytes + off, len - off < HEX_LINE_BYTES ? len - off : HEX_LINE_BYTES);
}

// Writes no terminating null byte and checks no size: out must have room for the text and, with
// breaks set, for one line feed per started line of 64 characters. *outlen receives the number of
// characters written.
void QorISSLb64enc(const void *data, size_t len, int breaks, char *out, size_t *outlen) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const uint8_t *in = static_cast<const uint8_t *>(data);
    size_t pos = 0, column = 0;
    for (size_t i = 0; i < len; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes. The two bytes 4d 61 give 4d6100,
        // indexes 19, 22 and 4, and so "TWE=".
        uint32_t group = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < len)
            group |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (i + 2 < len)
            group |= in[i + 2];
        char quad[4] = {alphabet[group >> 18 & 63], alphabet[group >> 12 & 63],
                        i + 1 < len ? alphabet[group >> 6 & 63] : '=', i + 2 < len ? alphabet[group & 63] : '='};
        for (char c : quad) {
            out[pos++] = c;
            if (breaks && ++column == B64_LINE) {
                out[pos++] = '\n';
                column = 0;
            }
        }
    }
    // Ends a partly filled last line. 48 bytes make exactly 64 characters, whose line feed the
    // loop has already written.
    if (breaks && column != 0)
        out[pos++] = '\n';
    *outlen = pos;
}

void QorISSLDumpCert(int level, const char *name, const void *cert, size_t len) {
    if (ct_level < level)
        return;
    name = name != nullptr ? name : "";
    if (cert == nullptr || len == 0) {
        QorISSLTrc(level, " %.128s contains no data { &cert= %p, cert_len= %lu }\n", name, cert,
                   static_cast<unsigned long>(len));
        return;
    }
    QorISSLTrc(level, "Base64-Dump of %.128s (len=%lu bytes)\n", name, static_cast<unsigned long>(len));
    // The Base64 text with its line feeds, and room for the two frame lines.
    size_t size = ((len + 2) / 3 * 4 + B64_LINE - 1) / B64_LINE * (B64_LINE + 1) + 512;
    // For 1000 bytes the Base64 text has 1336 characters in 21 lines, so size is 21 * 65 + 512 =
    // 1877.
    char *text = static_cast<char *>(std::malloc(size));
    if (text == nullptr) {
        QorISSLTrc(level, "%.64s(): mallocU(%lu) failed!\n", "QorISSLDumpCert", static_cast<unsigned long>(size));
        return;
    }
    size_t pos = QorISSLSafeStringAppend(text, size, 0, "-----BEGIN CERTIFICATE-----\n", 0);
    size_t b64len = 0;
    QorISSLb64enc(cert, len, 1, text + pos, &b64len);
    // The encoder does not terminate its output, so the null byte is set before the END line is
    // appended.
    text[pos + b64len] = '\0';
    pos = QorISSLSafeStringAppend(text, size, pos + b64len, "-----END CERTIFICATE-----\n", 0);
    const char *piece = text;
    size_t left = pos;
    while (left > CERT_PIECE_MAX) {
        const char *lf = static_cast<const char *>(std::memchr(piece + CERT_PIECE_MIN, '\n', left - CERT_PIECE_MIN));
        size_t n = lf != nullptr ? static_cast<size_t>(lf - piece) + 1 : left;
        QorISSLTrc(level, "%.*s", static_cast<int>(n), piece);
        piece += n;
        left -= n;
    }
    if (left > 0)
        QorISSLTrc(level, "%.*s", static_cast<int>(left), piece);
    std::free(text);
}

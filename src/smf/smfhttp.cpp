// smfhttp.cpp - the HTTP response reader of the time-stamp client: a state
// machine over the header's lines (status line, Content-Length,
// Content-Type), then the body, read in chunks until the peer closes.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ending/ending.h"
#include "smf/smfhttp_internal.h"
#include "smf/smftsa.h"
#include "smf/smfwait_internal.h"
#include "text/sbconv.h"

namespace {

constexpr int32_t kChunkSize = 8192;
constexpr uint32_t kMaxBody = 1000000;
// A time-stamp reply's header is a few short lines: one that runs on is a
// peer holding the request, not a reply.
constexpr uint32_t kMaxHeader = 65536;
constexpr size_t kMaxLine = 255;   // characters kept of a header line
constexpr size_t kMaxReason = 127; // characters kept of the reason text
// A byte quoted as a backslash and three octal digits.
constexpr size_t kEscapedSize = 4;
constexpr char kContentLength[] = "content-length:";
constexpr char kContentType[] = "content-type:";

#define HTTP_TRACE(level, ...) (smfUtilTraceLineNumber = __LINE__, SmfUtilTrace(level, messages, __VA_ARGS__))

// Where the reader is: in a header line, after its CR, at the start of a
// line, after a CR there, in the body.
enum State : int { IN_LINE = 0, LINE_CR = 1, LINE_START = 2, START_CR = 3, BODY = 4 };

// A decimal integer as sscanf's %d takes it (blanks, sign, digits); false
// when there is none or it does not fit.
bool ParseInt(const char *text, long *value) {
    char *end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN)
        return false;
    *value = parsed;
    return true;
}

// Writes the n bytes at text to out (room for kEscapedSize * n + 1) as the
// messages quote them: control bytes, DEL and bytes above 0x7F become a
// backslash and three octal digits, so that a server's reply shown on a
// terminal can neither move the cursor nor send it commands; a body keeps
// its line breaks and tabs.  Returns out.
char *Escape(char *out, const char *text, size_t n, bool keepLines) {
    char *to = out;
    for (size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte >= 0x20 && byte < 0x7F) || (keepLines && (byte == '\n' || byte == '\t'))) {
            *to++ = static_cast<char>(byte);
            continue;
        }
        *to++ = '\\';
        *to++ = static_cast<char>('0' + (byte >> 6));
        *to++ = static_cast<char>('0' + ((byte >> 3) & 7));
        *to++ = static_cast<char>('0' + (byte & 7));
    }
    *to = '\0';
    return out;
}

class ResponseReader {
  public:
    ResponseReader(SmfUtilMessageType *messages, bool keepBody, bool keepType)
        : messages(messages), keepBody(keepBody), keepType(keepType) {}
    ~ResponseReader() {
        if (body != nullptr)
            SmfUtilFree(body, __LINE__);
        if (contentType != nullptr)
            SmfUtilFree(contentType, __LINE__);
    }
    ResponseReader(const ResponseReader &) = delete;
    ResponseReader &operator=(const ResponseReader &) = delete;

    // Runs a chunk through the state machine; *done when a response without
    // body has ended.
    int32_t Consume(const unsigned char *data, int32_t length, bool *done);
    int32_t Finish(char **typeOut, uint64_t *lengthOut, unsigned char **bodyOut);

  private:
    int32_t EndLine();
    int32_t StatusLine();
    int32_t EndHeader(bool lastOfChunk, bool *done);
    int32_t BodyByte(unsigned char byte);
    void Append(unsigned char byte) {
        if (lineLength < kMaxLine)
            raw[lineLength++] = static_cast<char>(byte);
    }

    SmfUtilMessageType *messages;
    const bool keepBody, keepType;
    int state = IN_LINE;
    char raw[kMaxLine] = {};                     // the line as received
    char line[kEscapedSize * kMaxLine + 1] = {}; // and as text, escaped
    size_t lineLength = 0;
    uint32_t headerLength = 0; // bytes of the header so far
    bool statusRead = false;
    long status = 0;
    char reason[kMaxReason + 1] = {};
    bool announced = false;
    uint32_t announcedLength = 0;
    char *contentType = nullptr;
    unsigned char *body = nullptr;
    uint32_t bodyLength = 0, bodyCapacity = 0;
};

int32_t ResponseReader::Consume(const unsigned char *data, int32_t length, bool *done) {
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        int32_t rc = 0;
        if (state != BODY && ++headerLength > kMaxHeader) {
            HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Read data inconsistent: Response header exceeds %d bytes",
                       static_cast<int>(kMaxHeader));
            return SMFTSA_PROTOCOL;
        }
        switch (state) {
        case IN_LINE:
            if (byte == '\n')
                rc = EndLine();
            else if (byte == '\r')
                state = LINE_CR;
            else
                Append(byte);
            break;
        case LINE_CR:
            if (byte != '\n') {
                HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Read data inconsistent: Expected 0x10 after 0x13 in header line "
                                                "separator");
                return SMFTSA_PROTOCOL;
            }
            rc = EndLine();
            break;
        case LINE_START:
            if (byte == '\n') {
                rc = EndHeader(i == length - 1, done);
            } else if (byte == '\r') {
                state = START_CR;
            } else {
                state = IN_LINE;
                Append(byte);
            }
            break;
        case START_CR:
            if (byte != '\n') {
                HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Read data inconsistent: Expected 0x10 after 0x13 in header/body "
                                                "separator");
                return SMFTSA_PROTOCOL;
            }
            rc = EndHeader(i == length - 1, done);
            break;
        case BODY:
            rc = BodyByte(byte);
            break;
        default:
            HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Internal error: Reader state machine has unknown state %d", state);
            return SMFTSA_READER_STATE;
        }
        if (rc != 0 || *done)
            return rc;
    }
    return 0;
}

int32_t ResponseReader::EndLine() {
    // Every use of the line (messages, the reason, the content type) sees
    // the server's bytes escaped; the fields parsed are printable anyway.
    char text[kMaxLine + 1];
    A7nToUcn(text, raw, static_cast<int>(lineLength));
    Escape(line, text, lineLength, false);
    HTTP_TRACE(SMFUTIL_TRACE_3, "Read header line: %s", line);
    state = LINE_START;
    const size_t length = lineLength;
    lineLength = 0;
    if (!statusRead)
        return StatusLine();
    if (length >= sizeof kContentLength - 1 && strncasecmp(line, kContentLength, sizeof kContentLength - 1) == 0) {
        long value = 0;
        // A negative length is as unusable as none at all.
        if (!ParseInt(line + sizeof kContentLength - 1, &value) || value < 0) {
            HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Content length cannot be parsed from header line \"%s\"", line);
            return SMFTSA_PROTOCOL;
        }
        announced = true;
        announcedLength = static_cast<uint32_t>(value);
    } else if (keepType && length >= sizeof kContentType - 1 &&
               strncasecmp(line, kContentType, sizeof kContentType - 1) == 0) {
        const char *value = line + sizeof kContentType - 1;
        value += std::strspn(value, " \t");
        const size_t valueLength = std::strlen(value);
        char *copy =
            static_cast<char *>(SmfUtilAlloc(SMFUTIL_CHARACTERS, 0, static_cast<uint32_t>(valueLength + 1), __LINE__));
        if (copy == nullptr)
            return SMFTSA_NO_MEMORY;
        std::memcpy(copy, value, valueLength + 1);
        if (contentType != nullptr)
            SmfUtilFree(contentType, __LINE__);
        contentType = copy;
    }
    return 0;
}

int32_t ResponseReader::StatusLine() {
    statusRead = true;
    const char *first = std::strchr(line, ' ');
    if (first == nullptr) {
        HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Read data inconsistent: Unable to find first <space> in status line \"%s\"",
                   line);
        return SMFTSA_PROTOCOL;
    }
    const char *second = std::strchr(first + 1, ' ');
    if (second == nullptr) {
        HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Read data inconsistent: Unable to find second <space> in status line \"%s\"",
                   line);
        return SMFTSA_PROTOCOL;
    }
    if (!ParseInt(first + 1, &status)) {
        HTTP_TRACE(SMFUTIL_TRACE_ERROR,
                   "Read data inconsistent: Status code in response header \"%s\" cannot be parsed", line);
        return SMFTSA_PROTOCOL;
    }
    std::strncpy(reason, second + 1, kMaxReason);
    return 0;
}

int32_t ResponseReader::EndHeader(bool lastOfChunk, bool *done) {
    state = BODY;
    if (!keepBody) {
        // Nothing may follow the header of a response without body, not
        // even bytes already received (they would belong to the tunnel).
        if (!lastOfChunk) {
            HTTP_TRACE(SMFUTIL_TRACE_ERROR,
                       "While reading a response that is expected to have no body, the last byte of the header-end "
                       "mark was not on the last byte of the last read chunk of data");
            return SMFTSA_PROTOCOL;
        }
        *done = true;
        return 0;
    }
    if (!announced)
        return 0; // the buffer grows with the body
    if (announcedLength > kMaxBody) {
        HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Content length has value %d (> 1000000 not supported)",
                   static_cast<int>(announcedLength));
        return SMFTSA_PROTOCOL;
    }
    body = static_cast<unsigned char *>(SmfUtilAlloc(SMFUTIL_BYTES, announcedLength, 0, __LINE__));
    if (body == nullptr)
        return SMFTSA_NO_MEMORY;
    bodyCapacity = announcedLength;
    return 0;
}

int32_t ResponseReader::BodyByte(unsigned char byte) {
    if (announced && bodyLength == announcedLength) {
        HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Read data inconsistent: Body data are already completely read (according to "
                                        "content-length from header), but server sends even more data");
        return SMFTSA_PROTOCOL;
    }
    if (bodyLength == bodyCapacity) {
        // Only a body of unannounced length gets here; it is held to the
        // limit of an announced one.
        if (bodyLength == kMaxBody) {
            HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Body without content length exceeds %d bytes (> 1000000 not supported)",
                       static_cast<int>(kMaxBody));
            return SMFTSA_PROTOCOL;
        }
        const uint32_t capacity = bodyLength < (kMaxBody - 1000) / 2 ? 2 * bodyLength + 1000 : kMaxBody;
        auto *grown = static_cast<unsigned char *>(SmfUtilAlloc(SMFUTIL_BYTES, capacity, 0, __LINE__));
        if (grown == nullptr)
            return SMFTSA_NO_MEMORY;
        if (bodyLength > 0)
            std::memcpy(grown, body, bodyLength);
        if (body != nullptr)
            SmfUtilFree(body, __LINE__);
        body = grown;
        bodyCapacity = capacity;
    }
    body[bodyLength++] = byte;
    return 0;
}

int32_t ResponseReader::Finish(char **typeOut, uint64_t *lengthOut, unsigned char **bodyOut) {
    if (state < BODY) {
        HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Internal error: Unexpected read state %d after end of data", state);
        return SMFTSA_PROTOCOL;
    }
    if (announced && bodyLength < announcedLength) {
        HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Read data inconsistent: Server sent less bytes for body than announced in "
                                        "content-length header");
        return SMFTSA_PROTOCOL;
    }
    if (status != 200) {
        char *text = static_cast<char *>(SmfUtilAlloc(SMFUTIL_CHARACTERS, 0, bodyLength + 1, __LINE__));
        char *shown = static_cast<char *>(SmfUtilAlloc(SMFUTIL_CHARACTERS, 0, kEscapedSize * bodyLength + 1, __LINE__));
        if (text == nullptr || shown == nullptr) {
            if (text != nullptr)
                SmfUtilFree(text, __LINE__);
            if (shown != nullptr)
                SmfUtilFree(shown, __LINE__);
            return SMFTSA_NO_MEMORY;
        }
        if (bodyLength > 0)
            A7nToUcn(text, reinterpret_cast<const char *>(body), static_cast<int>(bodyLength));
        Escape(shown, text, bodyLength, true);
        HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Server response has response code %d (%s); Body:\n>>>\n%s\n<<<",
                   static_cast<int>(status), reason, bodyLength > 0 ? shown : "No body");
        SmfUtilFree(text, __LINE__);
        SmfUtilFree(shown, __LINE__);
        return SMFTSA_HTTP_STATUS;
    }
    if (bodyOut != nullptr) {
        auto *copy = static_cast<unsigned char *>(SmfUtilAlloc(SMFUTIL_BYTES, bodyLength, 0, __LINE__));
        if (copy == nullptr)
            return SMFTSA_NO_MEMORY;
        if (bodyLength > 0)
            std::memcpy(copy, body, bodyLength);
        *bodyOut = copy;
    }
    if (lengthOut != nullptr)
        *lengthOut = bodyLength;
    if (typeOut != nullptr) {
        *typeOut = contentType;
        contentType = nullptr;
    }
    return 0;
}

// The response from a connection, plain or over TLS.
class ConnectionSource final : public SmfHttpSource {
  public:
    ConnectionSource(bool useSSL, NI_HDL niHandle, SSSL_HDL sslHandle)
        : useSSL(useSSL), niHandle(niHandle), sslHandle(sslHandle) {}
    int32_t Read(SmfUtilMessageType *messages, unsigned char *buffer, int32_t maximum, int32_t *got) override {
        *got = 0;
        int rc;
        if (useSSL) {
            rc = QorSSLRead(sslHandle, buffer, maximum, SmfWaitLeft(), got);
        } else {
            uint32_t read = 0;
            do
                rc = NiRawRead(niHandle, buffer, maximum, SmfWaitSlice(), &read);
            while (rc == NIETIMEOUT && !SmfWaitOver());
            *got = static_cast<int32_t>(read);
        }
        HTTP_TRACE(SMFUTIL_TRACE_3, "Data read from NiRawRead (rc = %d, bytesRead = %d):", rc, *got);
        SmfUtilHextrace(messages, buffer, static_cast<uint32_t>(*got));
        if (rc == 0)
            return 0;
        *got = 0;
        if (useSSL ? rc == SSSLRC_CONN_CLOSED : rc == NIECONN_BROKEN)
            return 0;
        if (useSSL) {
            HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Reading of data from partner failed: QorSSLRead() == %d (%s)", rc,
                       QorSSLErrorName(rc));
            return SMFTSA_SSL;
        }
        HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Reading of data from partner failed: NiRawRead() == %d (%s)", rc,
                   NiErrStr(rc));
        return SMFTSA_NETWORK;
    }

  private:
    const bool useSSL;
    const NI_HDL niHandle;
    const SSSL_HDL sslHandle;
};

} // namespace

int32_t SmfUtilHTTPResponseReadFrom(SmfUtilMessageType *messages, SmfHttpSource &source, char **contentType,
                                    uint64_t *bodyLength, unsigned char **body) {
    auto *chunk = static_cast<unsigned char *>(SmfUtilAlloc(SMFUTIL_BYTES, kChunkSize, 0, __LINE__));
    if (chunk == nullptr)
        return SMFTSA_NO_MEMORY;
    int32_t rc = 0;
    {
        ResponseReader reader(messages, bodyLength != nullptr, contentType != nullptr);
        bool done = false;
        while (rc == 0 && !done) {
            int32_t got = 0;
            rc = source.Read(messages, chunk, kChunkSize, &got);
            if (rc != 0 || got <= 0)
                break;
            // A peer that keeps sending holds the request no longer than
            // one that sends nothing: the deadline and the ending signals
            // are checked after every read.
            if (SmfWaitOver()) {
                HTTP_TRACE(SMFUTIL_TRACE_ERROR, "Reading of data from partner ended: %s",
                           QorEndingSignal() != 0 ? "the program is ending" : "the time limit of the request passed");
                rc = SMFTSA_NETWORK;
                break;
            }
            rc = reader.Consume(chunk, got, &done);
        }
        if (rc == 0)
            rc = reader.Finish(contentType, bodyLength, body);
    }
    SmfUtilFree(chunk, __LINE__);
    return rc;
}

int32_t SmfUtilHTTPResponseRead(SmfUtilMessageType *messages, uint8_t useSSL, NI_HDL niHandle, SSSL_HDL sslHandle,
                                char **contentType, uint64_t *bodyLength, unsigned char **body) {
    ConnectionSource source(useSSL != 0, niHandle, sslHandle);
    return SmfUtilHTTPResponseReadFrom(messages, source, contentType, bodyLength, body);
}

// The time-stamp client's HTTP response reader over responses held in
// memory: each response whole, byte by byte and cut in two, with the body,
// content type and message it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/trace_fixture.h"
#include "smf/smfhttp_internal.h"

namespace {

// Hands out its chunks in order, then the end of the data (or a failure).
class Chunks final : public SmfHttpSource {
  public:
    explicit Chunks(std::vector<std::string> chunks, int32_t failure = 0)
        : chunks(std::move(chunks)), failure(failure) {}
    int32_t Read(SmfUtilMessageType *, unsigned char *buffer, int32_t maximum, int32_t *got) override {
        *got = 0;
        if (next == chunks.size())
            return failure;
        std::string &chunk = chunks[next];
        const size_t n = std::min(chunk.size(), static_cast<size_t>(maximum));
        std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        *got = static_cast<int32_t>(n);
        chunk.erase(0, n);
        if (chunk.empty())
            ++next;
        return 0;
    }

  private:
    std::vector<std::string> chunks;
    size_t next = 0;
    const int32_t failure;
};

struct Result {
    int32_t rc;
    std::string body, type, message;
};

class HttpResponse : public tracetest::TraceFile {
  protected:
    void SetUp() override {
        tracetest::TraceFile::SetUp();
        SmfUtilActivateMemoryCheck(1);
    }
    void TearDown() override {
        EXPECT_EQ(SmfUtilCheckMemoryState(), 0) << "every allocation released, no tracking error";
        SmfUtilActivateMemoryCheck(0);
        tracetest::TraceFile::TearDown();
    }

    // Reads with all outputs, or as the answer to CONNECT without any.
    static Result Read(Chunks source, bool withOutputs = true) {
        SmfUtilMessageType messages{};
        char *type = nullptr;
        uint64_t length = 77;
        unsigned char *body = nullptr;
        Result r{};
        r.rc = withOutputs ? SmfUtilHTTPResponseReadFrom(&messages, source, &type, &length, &body)
                           : SmfUtilHTTPResponseReadFrom(&messages, source, nullptr, nullptr, nullptr);
        if (body != nullptr) {
            r.body.assign(reinterpret_cast<const char *>(body), length);
            SmfUtilFree(body, __LINE__);
        }
        if (type != nullptr) {
            r.type = type;
            SmfUtilFree(type, __LINE__);
        }
        if (messages.text != nullptr) {
            r.message = messages.text;
            SmfUtilFree(messages.text, __LINE__);
        }
        return r;
    }
};

const std::string kOk = "HTTP/1.0 200 OK\r\n";
const std::string kType = "Content-Type: application/timestamp-reply\r\n";

TEST_F(HttpResponse, InWholeAndInPieces) {
    const std::string big(1000000, 'b');
    const struct {
        std::string response;
        int32_t rc;
        std::string body, type, message; // message: its beginning
    } cases[] = {
        {kOk + kType + "Content-Length: 3\r\n\r\nabc", 0, "abc", "application/timestamp-reply", ""},
        // No length: the body ends with the data.
        {kOk + kType + "\r\nabc", 0, "abc", "application/timestamp-reply", ""},
        {kOk + "\r\n", 0, "", "", ""},
        // Bare LF ends lines and the header; names in any case; blanks
        // before the type skipped; the last type counts.
        {"HTTP/1.0 200 OK\ncontent-LENGTH:  2\nCONTENT-TYPE: \t a/b\nContent-Type: c/d\n\nxy", 0, "xy", "c/d", ""},
        // Lines are kept to 255 characters.
        {kOk + "Content-Type: " + std::string(300, 't') + "\r\n\r\n", 0, "", std::string(241, 't'), ""},
        {kOk + "Content-Length: 1000000\r\n\r\n" + big, 0, big, "", ""},
        {kOk + "\r\n" + big, 0, big, "", ""},
        {kOk + "\r\n" + big + "b", 5, "", "",
         "Body without content length exceeds 1000000 bytes (> 1000000 not supported)"},
        {kOk + "Content-Length: 1000001\r\n\r\n", 5, "", "",
         "Content length has value 1000001 (> 1000000 not supported)"},
        // The header is held to 64 KiB, its end included; the body is not.
        {kOk + "X: " + std::string(65536 - kOk.size() - 7, 'x') + "\r\n\r\nab", 0, "ab", "", ""},
        {kOk + "X: " + std::string(65536 - kOk.size() - 6, 'x') + "\r\n\r\n", 5, "", "",
         "Read data inconsistent: Response header exceeds 65536 bytes"},
        {kOk + "Content-Length: -1\r\n\r\n", 5, "", "",
         "Content length cannot be parsed from header line \"Content-Length: -1\""},
        {kOk + "Content-Length: 4294967297\r\n\r\n", 5, "", "", "Content length cannot be parsed"},
        {kOk + "Content-Length: x\r\n\r\n", 5, "", "", "Content length cannot be parsed"},
        {kOk + "Content-Length: 2\r\n\r\nabc", 5, "", "",
         "Read data inconsistent: Body data are already completely read (according to content-length from header), "
         "but server sends even more data"},
        {kOk + "Content-Length: 4\r\n\r\nabc", 5, "", "",
         "Read data inconsistent: Server sent less bytes for body than announced in content-length header"},
        {"HTTP/1.0\r\n\r\n", 5, "", "",
         "Read data inconsistent: Unable to find first <space> in status line \"HTTP/1.0\""},
        {"HTTP/1.0 200\r\n\r\n", 5, "", "",
         "Read data inconsistent: Unable to find second <space> in status line \"HTTP/1.0 200\""},
        {"HTTP/1.0 OK 200\r\n\r\n", 5, "", "",
         "Read data inconsistent: Status code in response header \"HTTP/1.0 OK 200\" cannot be parsed"},
        {"HTTP/1.0 200\rOK\r\n\r\n", 5, "", "",
         "Read data inconsistent: Expected 0x10 after 0x13 in header line separator"},
        {kOk + "\rx", 5, "", "", "Read data inconsistent: Expected 0x10 after 0x13 in header/body separator"},
        {kOk + kType, 5, "", "", "Internal error: Unexpected read state 2 after end of data"},
        {"HTTP/1.0 200 OK", 5, "", "", "Internal error: Unexpected read state 0 after end of data"},
        {"", 5, "", "", "Internal error: Unexpected read state 0 after end of data"},
        {"HTTP/1.0 500 Internal error\r\n\r\noops", 6, "", "",
         "Server response has response code 500 (Internal error); Body:\n>>>\noops\n<<<"},
        {"HTTP/1.0 404  Not here \r\nContent-Length: 0\r\n\r\n", 6, "", "",
         "Server response has response code 404 ( Not here ); Body:\n>>>\nNo body\n<<<"},
        // The server's bytes are quoted escaped: ESC, CR, NUL and 8-bit bytes
        // would reach a terminal; a body keeps its line breaks and tabs.
        {"HTTP/1.0\x1b[2J\xff\x9b\r\n\r\n", 5, "", "",
         "Read data inconsistent: Unable to find first <space> in status line \"HTTP/1.0\\033[2J\\377\\233\""},
        {"HTTP/1.0 500 Bad\x1b]0;x\x07\r\n\r\nline\x1b[1m\r\n\tnext" + std::string(1, '\0') + "\xe9", 6, "", "",
         "Server response has response code 500 (Bad\\033]0;x\\007); "
         "Body:\n>>>\nline\\033[1m\\015\n\tnext\\000\\351\n<<<"},
        {kOk + "Content-Type: a\x1b/b\r\n\r\n", 0, "", "a\\033/b", ""},
        // The reason is kept to 127 characters.
        {"HTTP/1.0 503 " + std::string(200, 'r') + "\r\n\r\n", 6, "", "",
         "Server response has response code 503 (" + std::string(127, 'r') + "); Body:"},
    };
    for (const auto &c : cases) {
        const size_t half = c.response.size() / 2;
        std::vector<std::vector<std::string>> cuts = {
            {c.response}, {c.response.substr(0, half), c.response.substr(half)}, {}};
        if (c.response.size() < 5000)
            for (char b : c.response)
                cuts.back().emplace_back(1, b);
        else
            cuts.pop_back();
        for (const auto &pieces : cuts) {
            Result r = Read(Chunks(pieces));
            const std::string what = c.response.substr(0, 60) + " in " + std::to_string(pieces.size());
            EXPECT_EQ(r.rc, c.rc) << what;
            EXPECT_TRUE(r.body == c.body) << what << ": a body of " << r.body.size() << " bytes";
            EXPECT_EQ(r.type, c.type) << what;
            if (c.message.empty()) {
                EXPECT_EQ(r.message, "") << what;
            } else {
                EXPECT_EQ(r.message.substr(0, c.message.size()), c.message) << what;
            }
        }
    }
}

TEST_F(HttpResponse, AnswerToConnectEndsWithTheLastByteRead) {
    const std::string established = "HTTP/1.0 200 Connection established\r\n\r\n";
    const struct {
        std::vector<std::string> chunks;
        int32_t rc;
        std::string message;
    } cases[] = {
        {{established}, 0, ""},
        {{"HTTP/1.0 200 Connection", " established\r\n", "\r\n"}, 0, ""},
        // The tunnel's first bytes would be lost with this chunk.
        {{established + "x"},
         5,
         "While reading a response that is expected to have no body, the last byte of the header-end mark was not "
         "on the last byte of the last read chunk of data"},
        {{"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"},
         6,
         "Server response has response code 407 (Proxy Authentication Required); Body:\n>>>\nNo body\n<<<"},
        {{"HTTP/1.0 200 Connection established\r\n"}, 5, "Internal error: Unexpected read state 2 after end of data"},
    };
    for (const auto &c : cases) {
        Result r = Read(Chunks(c.chunks), false);
        EXPECT_EQ(r.rc, c.rc) << c.chunks[0];
        EXPECT_EQ(r.message.substr(0, c.message.size()), c.message) << c.chunks[0];
    }
}

TEST_F(HttpResponse, FailedReadEndsTheResponse) {
    Result r = Read(Chunks({kOk + kType + "\r\nab"}, 4));
    EXPECT_EQ(r.rc, 4);
    EXPECT_EQ(r.body, "");
}

} // namespace

// The engine's reader of a large content, through its own functions, which
// the library does not export: reads of every size against the bytes it
// hands out and where it stands afterwards.
#include <gtest/gtest.h>

#include <openssl/bio.h>

#include <climits>
#include <string>

#include "provider/engine/internal.h"

namespace {

// A read of nothing (size 0, or a negative size passed to the method
// itself, which BIO_read refuses before) reads nothing: no byte lands in the
// caller's buffer, whose room is that size, and the next read starts at
// the beginning.
TEST(ProviderContent, ReadOfNoBytesReadsNothing) {
    const std::string text(4096, 'm');
    const auto read = BIO_meth_get_read(vke::ContentReaderMethod());
    ASSERT_NE(read, nullptr);
    const struct {
        const char *how;
        int size;
        bool direct; // the method itself, else through BIO_read
    } cases[] = {{"BIO_read, 0", 0, false},
                 {"method, 0", 0, true},
                 {"method, -1", -1, true},
                 {"method, INT_MIN", INT_MIN, true}};
    for (const auto &c : cases) {
        vke::BioPtr reader = vke::NewContentReader(reinterpret_cast<const unsigned char *>(text.data()), text.size());
        ASSERT_NE(reader, nullptr);
        std::string buffer(text.size(), 'x');
        EXPECT_EQ(c.direct ? read(reader.get(), buffer.data(), c.size) : BIO_read(reader.get(), buffer.data(), c.size),
                  0)
            << c.how;
        EXPECT_EQ(buffer.find_first_not_of('x'), std::string::npos) << c.how << ": bytes landed";
        EXPECT_EQ(BIO_pending(reader.get()), static_cast<int>(text.size())) << c.how;
        EXPECT_EQ(BIO_read(reader.get(), buffer.data(), 5), 5) << c.how;
        EXPECT_EQ(buffer.substr(0, 6), "mmmmmx") << c.how;
    }
}

} // namespace

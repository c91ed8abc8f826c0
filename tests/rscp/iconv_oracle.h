// iconv as the oracle of code page tests: one text converted whole.
#ifndef TESTS_RSCP_ICONV_ORACLE_H
#define TESTS_RSCP_ICONV_ORACLE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <string>

namespace rscptest {

// The text in the encoding "to", or "" when iconv refuses any of it.
inline std::string IconvText(const char *to, const char *from, const std::string &text) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
    char out[64];
    char *src = const_cast<char *>(text.data());
    char *dst = out;
    std::size_t srcLeft = text.size();
    std::size_t dstLeft = sizeof out;
    std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (rc != static_cast<std::size_t>(-1))
        rc = iconv(cd, nullptr, nullptr, &dst, &dstLeft); // gives what a decoder holds back
    iconv_close(cd);
    return rc == static_cast<std::size_t>(-1) ? std::string() : std::string(out, sizeof out - dstLeft);
}

// A character as UTF-32LE, the form the code lookups start from.
inline std::string Utf32(uint32_t c) { return std::string(reinterpret_cast<const char *>(&c), 4); }

// The code of one character in a code page, "" for none.
inline std::string ToPage(const char *page, uint32_t c) { return IconvText(page, "UTF-32LE", Utf32(c)); }

// The one character that a code reads as, ~0 for none or several.
inline uint32_t FromPage(const char *page, const std::string &code) {
    const std::string c = IconvText("UTF-32LE", page, code);
    uint32_t value = ~0u;
    if (c.size() == 4)
        std::memcpy(&value, c.data(), 4);
    return value;
}

// The text converted whole from the initial state and flushed; false
// (out empty) when iconv refuses any of it.
inline bool IconvWhole(iconv_t cd, const std::string &text, std::string *out) {
    out->assign(text.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(text.data());
    char *dst = out->data();
    std::size_t srcLeft = text.size();
    std::size_t dstLeft = out->size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
        out->clear();
        return false;
    }
    out->resize(out->size() - dstLeft);
    return true;
}

// One iconv descriptor for many texts: each converted whole and flushed,
// "" when iconv refuses any of it.
class IconvConverter {
  public:
    IconvConverter(const char *to, const char *from) : cd_(iconv_open(to, from)) {
        EXPECT_NE(cd_, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
    }
    ~IconvConverter() { iconv_close(cd_); }
    IconvConverter(const IconvConverter &) = delete;
    IconvConverter &operator=(const IconvConverter &) = delete;

    std::string operator()(const std::string &text) {
        std::string out;
        IconvWhole(cd_, text, &out);
        return out;
    }
    bool Converts(const std::string &text, std::string *out) { return IconvWhole(cd_, text, out); }

  private:
    iconv_t cd_;
};

// The text in the encoding "to", converted whole and flushed; a text that
// iconv refuses fails the test.
inline std::string Iconv(const char *to, const char *from, const std::string &text) {
    IconvConverter convert(to, from);
    std::string out;
    EXPECT_TRUE(convert.Converts(text, &out)) << from << " -> " << to;
    return out;
}

} // namespace rscptest

#endif

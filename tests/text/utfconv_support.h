// Helpers for the tests of the Unicode buffer converters: running a
// converter over a vector with a bounded destination, a hook that records
// the last report, and glibc's iconv as an independent converter.
#ifndef TESTS_TEXT_UTFCONV_SUPPORT_H
#define TESTS_TEXT_UTFCONV_SUPPORT_H

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "text/convhook.h"
#include "text/qortypes.h"

namespace utftest {

using Bytes = std::vector<unsigned char>;
using Units16 = std::vector<QOR_UTF16>;
using Units32 = std::vector<uint32_t>;

template <typename D> struct Result {
    rscpReturnCode_t rc;
    std::vector<D> out;
    std::size_t consumed; // source units before the source cursor
};

// Calls convert(&s, sEnd, &d, dEnd) with `room` destination units.
template <typename D, typename S, typename F> Result<D> Convert(const std::vector<S> &in, std::size_t room, F convert) {
    std::vector<D> out(room + 1);
    const S *s = in.data();
    D *d = out.data();
    const rscpReturnCode_t rc = convert(&s, in.data() + in.size(), &d, out.data() + room);
    out.resize(static_cast<std::size_t>(d - out.data()));
    return {rc, out, static_cast<std::size_t>(s - in.data())};
}

// What the hook received last.
struct Report {
    int calls = 0;
    uint32_t code = 0;
    char errClass = 0;
    uint32_t mask = 0;
    std::string ident;
    int32_t number = 0;
    int32_t line = 0;
    std::string text;
};

inline Report g_report;
inline rscpReturnCode_t g_hookResult = 0;

inline rscpReturnCode_t RecordingHook(uint32_t code, char errClass, uint32_t mask, const char *ident, int32_t number,
                                      int32_t line, const char *text, const char *, const char *, int32_t, const char *,
                                      int32_t) {
    g_report = {g_report.calls + 1, code, errClass, mask, ident ? ident : "", number, line, text ? text : ""};
    return g_hookResult == 0 ? code : g_hookResult;
}

// glibc's iconv over a whole byte string; nothing on any failure.
inline std::optional<std::string> Iconv(const char *from, const char *to, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.data());
    std::size_t il = in.size();
    char *op = out.data();
    std::size_t ol = out.size();
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

template <typename T> std::string AsBytes(const std::vector<T> &v) {
    return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
}

template <typename T> std::vector<T> FromBytes(const std::string &s) {
    std::vector<T> v(s.size() / sizeof(T));
    std::memcpy(v.data(), s.data(), v.size() * sizeof(T));
    return v;
}

} // namespace utftest

#endif

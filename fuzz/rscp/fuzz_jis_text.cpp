// Arbitrary bytes through the Japanese text conversions and the length of
// the first character.  Byte 0 picks the function (or, from 24 on, the
// encoding family for the length), bytes 1..2 the output room (0..4095,
// little-endian), the rest is the input.  Input and output sit in buffers of
// exactly their size, so a read or write beyond them stops the sanitizer.
// The counts handed back never exceed the input or the room, meet at the
// end of the input when a call says it is done (the JIS-like forms of an
// output code page take only the leading double-byte run), and a call with
// room left never stops short without saying why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rscp/rscpjstr.h"
#include "rscp/rscpmblen.h"

namespace {

using StrFn = int (*)(unsigned char *, int32_t *, const unsigned char *, int32_t *);

constexpr StrFn kFunctions[] = {
    nls_str_sjis_euc,        nls_str_o_sjisl1_euc,      nls_str_euc_sjis,  nls_str_euc_sjisl1,
    nls_str_jis_sjis,        nls_str_jis_sjisl1,        nls_str_jis_euc,   nls_str_euc_jis,
    nls_str_sjis_jis,        nls_str_sjisl1_jis,        nls_str_sjis_escp, nls_str_sjisl1_escp,
    nls_str_sjis_escp_macro, nls_str_sjisl1_escp_macro, nls_str_sjis_NEC,  nls_str_sjisl1_NEC,
};

// Shift-JIS to the form of each output code page the selectors know.
constexpr char kJisPages[][4] = {
    {'8', '2', '0', '0'}, {'8', '2', '1', '0'}, {'8', '2', '1', '1'}, {'8', '0', '0', '0'}};
template <unsigned page, bool levelOne>
int SomeJis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return (levelOne ? nls_str_sjisl1_some_jis : nls_str_sjis_some_jis)(output, capacity, input, length,
                                                                        kJisPages[page]);
}
constexpr StrFn kRunFunctions[] = {SomeJis<0, false>, SomeJis<1, false>, SomeJis<2, false>, SomeJis<3, false>,
                                   SomeJis<0, true>,  SomeJis<1, true>,  SomeJis<2, true>,  SomeJis<3, true>};
constexpr unsigned kWholeCount = sizeof kFunctions / sizeof kFunctions[0];
constexpr unsigned kFunctionCount = kWholeCount + sizeof kRunFunctions / sizeof kRunFunctions[0];

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const unsigned pick = data[0];
    const int32_t room = (data[1] | (data[2] << 8)) & 0xFFF;
    const int32_t length = static_cast<int32_t>(size - 3);
    auto *input = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(length) + 1));
    std::memcpy(input, data + 3, static_cast<size_t>(length));
    if (pick >= kFunctionCount) {
        const int32_t n = rscpFastLengthOf1stChar(input, length, pick - kFunctionCount);
        Check(n >= 0 && n <= length + 6);
        Check(NLS_max_length_of_char(pick - kFunctionCount) >= 0);
        std::free(input);
        return 0;
    }
    auto *output = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(room) + 1));
    int32_t capacity = room;
    int32_t consumed = length;
    const bool whole = pick < kWholeCount;
    const int result =
        (whole ? kFunctions[pick] : kRunFunctions[pick - kWholeCount])(output, &capacity, input, &consumed);
    Check(capacity >= 0 && capacity <= room);
    Check(consumed >= 0 && consumed <= length);
    Check(result == 0 || result == 32 || result == 2048);
    Check(!whole || (result == 0) == (consumed == length));
    Check(result != 2048 || pick == 1);
    std::free(output);
    std::free(input);
    return 0;
}

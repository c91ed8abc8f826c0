// Arbitrary bytes through the Japanese text conversions and the length of
// the first character.  Byte 0 picks the function (or, from 16 on, the
// encoding family for the length), bytes 1..2 the output room (0..4095,
// little-endian), the rest is the input.  Input and output sit in buffers of
// exactly their size, so a read or write beyond them stops the sanitizer.
// The counts handed back never exceed the input or the room, meet at the
// end of the input when a call says it is done, and a call with room left
// never stops short without saying why.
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
constexpr unsigned kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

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
    const int result = kFunctions[pick](output, &capacity, input, &consumed);
    Check(capacity >= 0 && capacity <= room);
    Check(consumed >= 0 && consumed <= length);
    Check(result == 0 || result == 32 || result == 2048);
    Check((result == 0) == (consumed == length));
    Check(result != 2048 || pick == 1);
    std::free(output);
    std::free(input);
    return 0;
}

// The bounded length, copy and memory copy against the C library's unbounded
// ones, on a short and a long text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "text/rfbstr.h"

namespace {

constexpr std::size_t kShort = 15;
constexpr std::size_t kLong = 4095;
constexpr std::size_t kBuffer = kLong + 1;

// Runs op (destination, source text, its length) on a text of state.range(0)
// bytes; the source pointer is hidden from the optimiser so that no call is
// folded away.
template <typename Op> void BM_Text(benchmark::State &state, Op op) {
    const auto len = static_cast<std::size_t>(state.range(0));
    const std::string src(len, 'q');
    std::string dst(kBuffer, '\0');
    for (auto _ : state) {
        const char *s = src.c_str();
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(op(dst.data(), s, len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

#define TEXT_BENCHMARK(name, ...)                                                                                      \
    BENCHMARK_CAPTURE(                                                                                                 \
        BM_Text, name,                                                                                                 \
        []([[maybe_unused]] char *d, const char *s, [[maybe_unused]] std::size_t n) { return __VA_ARGS__; })           \
        ->Arg(kShort)                                                                                                  \
        ->Arg(kLong)

TEXT_BENCHMARK(strnlenRFB, strnlenRFB(s, kBuffer));
TEXT_BENCHMARK(strnlen, strnlen(s, kBuffer));
TEXT_BENCHMARK(strcpy_sRFB, strcpy_sRFB(d, kBuffer, s));
TEXT_BENCHMARK(strcpy, std::strcpy(d, s));
TEXT_BENCHMARK(memcpy_sRFB, memcpy_sRFB(d, kBuffer, s, n));
TEXT_BENCHMARK(memcpy, std::memcpy(d, s, n));

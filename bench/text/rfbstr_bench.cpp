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

struct Texts {
  Texts(std::size_t len) : src(len, 'q'), dst(kBuffer, '\0') {}
  std::string src;   // len bytes and the terminator
  std::string dst;
};

void BM_strnlenRFB(benchmark::State& state)
{
  Texts t(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const char* s = t.src.c_str();
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(strnlenRFB(s, kBuffer));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_strnlen(benchmark::State& state)
{
  Texts t(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const char* s = t.src.c_str();
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(strnlen(s, kBuffer));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_strcpy_sRFB(benchmark::State& state)
{
  Texts t(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const char* s = t.src.c_str();
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(strcpy_sRFB(t.dst.data(), kBuffer, s));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_strcpy(benchmark::State& state)
{
  Texts t(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const char* s = t.src.c_str();
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(std::strcpy(t.dst.data(), s));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_memcpy_sRFB(benchmark::State& state)
{
  Texts t(static_cast<std::size_t>(state.range(0)));
  std::size_t n = t.src.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(memcpy_sRFB(t.dst.data(), kBuffer, t.src.data(), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_memcpy(benchmark::State& state)
{
  Texts t(static_cast<std::size_t>(state.range(0)));
  std::size_t n = t.src.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(std::memcpy(t.dst.data(), t.src.data(), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_strnlenRFB)->Arg(kShort)->Arg(kLong);
BENCHMARK(BM_strnlen)->Arg(kShort)->Arg(kLong);
BENCHMARK(BM_strcpy_sRFB)->Arg(kShort)->Arg(kLong);
BENCHMARK(BM_strcpy)->Arg(kShort)->Arg(kLong);
BENCHMARK(BM_memcpy_sRFB)->Arg(kShort)->Arg(kLong);
BENCHMARK(BM_memcpy)->Arg(kShort)->Arg(kLong);

// Per-thread pseudo-random numbers: rand_r on a thread-local seed.
#include "cs/threadrand.h"

#include <cstdlib>

namespace {

constexpr unsigned INITIAL_SEED = 1;

thread_local unsigned t_seed = INITIAL_SEED;

}  // namespace

int CsThreadRand()
{
    return rand_r(&t_seed);
}

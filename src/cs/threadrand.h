// Per-thread pseudo-random numbers for the compression library.
//
// Each thread draws from its own sequence, which starts from seed 1, so a
// thread that compresses the same data in the same order writes the same
// bytes every time.  Nothing here reseeds the sequence.
#ifndef CS_THREADRAND_H
#define CS_THREADRAND_H

// The next number of the calling thread's sequence (rand_r on its seed).
int CsThreadRand();

#endif

// The process-wide ring of 40 scratch buffers for short-lived results.
//
// rscpuc_next_buff (size) hands out the next slot's block with at least size
// bytes (contents undefined), replacing the slot's block when it is smaller.
// A block stays valid while the next 39 requests are served.  A size of 0 or
// less returns the slot's current block unchanged (null if it never had one).
// Running out of memory ends the process with abort.
#ifndef TEXT_SCRATCH_H
#define TEXT_SCRATCH_H

void *rscpuc_next_buff(int size);

#endif

// sisel_internal.h - what the select-set implementations share.
#ifndef SI_SISEL_INTERNAL_H
#define SI_SISEL_INTERNAL_H

#include "si/si_internal.h"
#include "si/sisel.h"

// All bits set: no descriptor at a position.
constexpr unsigned int SISEL_NO_SOCKET = 0xFFFFFFFFu;

// A letter when the bit is in the value, else '-'.
inline char SiSelFlag(unsigned value, unsigned bit, char letter) { return (value & bit) != 0 ? letter : '-'; }

// The "set events" trace line of a requested-events word in poll bits.
#define SISEL_TRC_EVENTS(name, fd, ev)                                                                                 \
    SI_TRC(3, "%s: set events of sock %d to: %c%c%c\n", name, fd, SiSelFlag(ev, SI_POLLIN, 'r'),                       \
           SiSelFlag(ev, SI_POLLPRI, 'p'), SiSelFlag(ev, SI_POLLOUT, 'w'))

#define SISEL_TRC_NOT_MEMBER(name, fd) SI_TRC(2, "%s: sock %d not member of set\n", name, fd)

// Poll or epoll bits (the same values) for the mode flags present.
unsigned SiSelModeToEvents(unsigned char mode);
unsigned char SiSelEventsToMode(unsigned events);
// Sets the given flag bytes of next() to 0.
void SiSelZeroFlags(unsigned char *read, unsigned char *readPri, unsigned char *write);
// next()'s verdict on a selected member's poll bits (epoll's have the same
// values), each with its line: hung up (SI_EINVAL), in error (SI_EINTERN);
// otherwise the given flag bytes get the ready kinds, and *found tells
// whether one of them is 1.
SI_RC SiSelPollVerdict(const char *name, int fd, unsigned pos, unsigned revents, unsigned char *read,
                       unsigned char *readPri, unsigned char *write, bool *found);
// add's common part: a negative descriptor and a full set are refused
// (SI_EINVAL); otherwise the new member takes the position of the head of
// the free list, which moves on through link, or else the next unused
// position *high, and *count grows.  SI_EINTERN after the "internal status
// error" line when the unused positions do not begin at *count.
template <typename El>
SI_RC SiSelNewPos(const char *name, int fd, unsigned capacity, const El *els, El **freeList, El *El::*link,
                  unsigned *high, unsigned *count, unsigned *pos) {
    if (fd < 0) {
        SI_TRC(1, "%s: sock %d negative\n", name, fd);
        return SI_EINVAL;
    }
    if (*count == capacity) {
        SI_TRC(1, "%s: maximum of sockets reached (%u)\n", name, capacity);
        return SI_EINVAL;
    }
    if (*freeList != nullptr) {
        *pos = static_cast<unsigned>(*freeList - els);
        *freeList = (*freeList)->*link;
    } else {
        if (*high != *count) {
            SI_ERR("%s: internal status error (%u<>%u)\n", name, *count, *high);
            return SI_EINTERN;
        }
        *pos = (*high)++;
    }
    ++*count;
    return SI_OK;
}
// Position of a list element in its set's array els[0..capacity) for the
// dumps: -1 for no element, -99 for a link that points outside the array.
template <typename El> int SiSelElementPos(const El *el, const El *els, unsigned capacity) {
    if (el == nullptr)
        return -1;
    return el >= els && el < els + capacity ? static_cast<int>(el - els) : -99;
}

#endif

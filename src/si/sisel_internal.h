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
// The three out flag bytes of next() from poll bits; true when a given one is 1.
bool SiSelHandOut(unsigned revents, unsigned char *read, unsigned char *readPri, unsigned char *write);
// Position of a list element in its set's array els[0..capacity) for the
// dumps: -1 for no element, -99 for a link that points outside the array.
template <typename El> int SiSelElementPos(const El *el, const El *els, unsigned capacity) {
    if (el == nullptr)
        return -1;
    return el >= els && el < els + capacity ? static_cast<int>(el - els) : -99;
}

#endif

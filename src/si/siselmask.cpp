// siselmask.cpp - requested and result masks of the select-based sets.
#include <algorithm>
#include <cstring>

#include "si/sisel_internal.h"
#include "si/siselmask.h"

namespace {

// Mask index of each mode flag: read, write, exception.
const unsigned char kFlags[3] = {SISEL::READ, SISEL::WRITE, SISEL::READ_PRI};
// Runs parallel to kFlags and to the three masks in req and res, so one loop index picks flag,
// letter and mask together.
const char kLetters[3] = {'r', 'w', 'e'};

bool Test(const SI_FD_MASK &mask, int fd) {
    SI_SOCK s{fd, 0, 0, 0};
    return SI_FD_ISSET(&s, &mask) != 0;
}

void Put(SI_FD_MASK *mask, int fd, bool on) {
    SI_SOCK s{fd, 0, 0, 0};
    if (on)
        SI_FD_SET(&s, mask);
    else
        SI_FD_CLR(&s, mask);
}

// The events line of fd's requested bits.
void TraceEvents(const char *name, const SiSelMasks *m, int fd) {
    // The line prints read, exception, write, hence the index order 0, 2, 1; the exception bit
    // shows as p here but as e in kLetters.
    SI_TRC(3, "%s: set events of sock %d to: %c%c%c\n", name, fd, Test(m->req[0], fd) ? 'r' : '-',
           Test(m->req[2], fd) ? 'p' : '-', Test(m->req[1], fd) ? 'w' : '-');
}

} // namespace

void SiSelMaskSet(const char *name, SiSelMasks *m, int fd, unsigned char mode, unsigned char abs) {
    for (int i = 0; i < 3; ++i) {
        // Kinds missing from mode are cleared only when abs is exactly 1. With read and write
        // requested, mode WRITE keeps both for abs 0 but leaves write alone for abs 1.
        if ((mode & kFlags[i]) != 0)
            Put(&m->req[i], fd, true);
        else if (abs == 1)
            Put(&m->req[i], fd, false);
    }
    TraceEvents(name, m, fd);
}

void SiSelMaskClear(const char *name, SiSelMasks *m, int fd, unsigned char mode) {
    for (int i = 0; i < 3; ++i) {
        if ((mode & kFlags[i]) != 0)
            Put(&m->req[i], fd, false);
    }
    TraceEvents(name, m, fd);
}

void SiSelMaskClearRequests(SiSelMasks *m) { std::memset(m->req, 0, sizeof m->req); }

// The result bits go too, so a walk over the last select cannot report a descriptor that was
// removed and then entered again.
void SiSelMaskDrop(SiSelMasks *m, int fd) {
    for (int i = 0; i < 3; ++i) {
        Put(&m->req[i], fd, false);
        Put(&m->res[i], fd, false);
    }
}

unsigned char SiSelMaskMode(const SiSelMasks *m, int fd) {
    unsigned char mode = 0;
    for (int i = 0; i < 3; ++i) {
        if (Test(m->req[i], fd))
            mode |= kFlags[i];
    }
    return mode;
}

SI_RC SiSelMaskSelect(const char *name, SiSelMasks *m, unsigned int high, unsigned int members, bool quiet, int timeout,
                      unsigned int *count, bool *closed) {
    // high is one above the highest descriptor entered, and the division rounds up to whole bytes:
    // 10 gives 17 / 8 = 2. The cap keeps the copy inside the mask.
    size_t bytes = std::min<size_t>((high + 7) / 8, sizeof(SI_FD_MASK));
    for (int i = 0; i < 3; ++i)
        std::memcpy(m->res[i].bits, m->req[i].bits, bytes);
    SI_TRC(3, "%s: start select (timeout=%d)\n", name, timeout);
    uint32_t n = 0;
    int err = 0;
    SI_RC rc;
    do {
        rc = SiSelect(static_cast<int>(high), &m->res[0], &m->res[1], &m->res[2], timeout, &n, &err);
    } while (rc == SI_EINTR);
    *closed = rc == SI_EINVAL_SOCK;
    // A closed descriptor still ends in SI_OK, so that the caller goes on to next(), which finds
    // the members concerned. A count of 0 would read as a timeout, so it becomes 1.
    if (*closed) {
        SI_TRC(1, "%s: few sockets already closed\n", name);
        if (n == 0) {
            n = 1;
            SI_TRC(2, "%s: set selFDs to 1 (no timeout)\n", name);
        }
    } else if (rc != SI_OK) {
        char text[256];
        SI_ERR("%s: SiSelect failed (%d-%s)\n", name, err, SiGetErrorText(err, text, sizeof text));
        return SI_EINTERN;
    }
    if (!quiet)
        SI_TRC(2, "%s: of %u sockets %u selected\n", name, members, n);
    if (count != nullptr)
        *count = n;
    return SI_OK;
}

bool SiSelMaskHandOut(const char *name, const SiSelMasks *m, bool closed, int fd, unsigned char *read,
                      unsigned char *readPri, unsigned char *write, SI_RC *rc) {
    bool res[3] = {Test(m->res[0], fd), Test(m->res[1], fd), Test(m->res[2], fd)};
    if (!res[0] && !res[1] && !res[2])
        return false;
    bool found = false;
    // The order follows the masks, not the parameter list: slot 1 is write and slot 2 is readPri.
    unsigned char *outs[3] = {read, write, readPri};
    for (int i = 0; i < 3; ++i) {
        // A NULL pointer means the caller does not ask for that kind. A member ready only for
        // writing, with write NULL, leaves found false and is passed over after an ordinary
        // select.
        if (res[i] && outs[i] != nullptr) {
            *outs[i] = 1;
            found = true;
        }
    }
    SI_TRC(3, "%s: sock %d selected (revt=%c%c%c%s)\n", name, fd, res[0] ? 'r' : '-', res[1] ? 'w' : '-',
           res[2] ? 'e' : '-', closed ? " cs" : "");
    if (!closed) {
        *rc = SI_OK;
        return found;
    }
    // After a select that failed on a bad descriptor only the members
    // whose descriptor is gone are handed out.
    SI_SOCK probe{fd, 0, 0, 0};
    if (SiPeek(&probe, SI_PEEK_RD, 0) != SI_EINVAL_SOCK)
        return false;
    SI_TRC(1, "%s: sock %d already closed\n", name, fd);
    *rc = SI_EINVAL_SOCK;
    return true;
}

unsigned char SiSelMaskState(const SiSelMasks *m, bool closed, int fd) {
    // After a select on a bad descriptor the result masks hold just the requests and say nothing
    // about readiness, so the descriptor itself is probed.
    if (closed) {
        SI_SOCK probe{fd, 0, 0, 0};
        return SiPeek(&probe, SI_PEEK_RD, 0) == SI_EINVAL_SOCK ? SISEL::INVAL_SOCK : 0;
    }
    unsigned char stat = 0;
    for (int i = 0; i < 3; ++i) {
        if (Test(m->res[i], fd))
            stat |= kFlags[i];
    }
    return stat;
}

// Writes exactly three characters to each array and no terminator, so the arrays must be printed
// letter by letter.
void SiSelMaskLetters(const SiSelMasks *m, int fd, char *req, char *res) {
    for (int i = 0; i < 3; ++i) {
        req[i] = Test(m->req[i], fd) ? kLetters[i] : '-';
        res[i] = Test(m->res[i], fd) ? kLetters[i] : '-';
    }
}

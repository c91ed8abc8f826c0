// siselepoll.cpp - the select set over an epoll instance: members in
// positions of an element table (the element's address travels with its
// kernel registration), holes reused from a free list, and the elements
// the kernel reports collected in a selected list that next() consumes.
// Every set() of a member is told to the kernel at once, so that a member
// whose descriptor was closed and reopened meets the kernel's refusal there
// and is registered afresh.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "si/sisel_internal.h"
#include "si/siselimpl.h"

// The shared poll-bit helpers read epoll's bits.
static_assert(EPOLLIN == SI_POLLIN && EPOLLPRI == SI_POLLPRI && EPOLLOUT == SI_POLLOUT && EPOLLERR == SI_POLLERR &&
                  EPOLLHUP == SI_POLLHUP,
              "epoll and poll bits differ");

namespace {

// Keeps each member in one element of a fixed table and gives the kernel that element's address,
// so an event leads straight back to its member without a search. set() finds or adds the element,
// then registers its events; select() waits and links the reported elements into a list, which
// next() takes apart one by one. remove() undoes all of this: index, selected list, position and
// kernel registration. The index, the table, the two lists and the epoll instance must agree on
// who is a member, so changes to one go with changes to the others. init() has to succeed before
// any other operation is used.
const char *OpName(int op) { return op == EPOLL_CTL_ADD ? "ADD" : op == EPOLL_CTL_MOD ? "MOD" : "DEL"; }

} // namespace

SISEL_EPOLL::~SISEL_EPOLL() { release(); }

void SISEL_EPOLL::closeEpoll(const char *name) {
    // The descriptor is forgotten even when close() fails, because Linux releases it anyway and a
    // second close could hit a descriptor opened since.
    if (m_epfd >= 0 && close(m_epfd) != 0)
        SI_SYSERR("%s: close(epollFD) failed\n", name);
    m_epfd = -1;
}

// Leaves null pointers and descriptor -1 behind, so a repeated call does nothing more. The index
// is not touched here: it frees its block in its own init() and destructor. The counts are left to
// init() as well.
void SISEL_EPOLL::release() {
    closeEpoll("SiSelEP~");
    std::free(m_events);
    std::free(m_els);
    m_events = nullptr;
    m_els = nullptr;
    m_free = m_selected = nullptr;
}

SI_RC SISEL_EPOLL::openEpoll(const char *name, bool closeExec) {
    // The size argument must be above zero, which init() ensures by raising the capacity to at
    // least 2; Linux otherwise ignores it.
    m_epfd = epoll_create(static_cast<int>(m_capacity));
    if (m_epfd < 0) {
        SI_SYSERR("%s: failed to allocate epollFD[%u]\n", name, m_capacity);
        return SI_EMEMORY;
    }
    if (closeExec) {
        // epoll_create takes no close-on-exec flag, so the descriptor is wrapped in a temporary
        // SI_SOCK just to pass it to SiSetCloseExec.
        SI_SOCK s{m_epfd, 0, 0, 0};
        SiSetCloseExec(&s, 1);
    }
    return SI_OK;
}

// Builds the epoll instance, the element table, the event buffer and the index, in that order.
// When a step fails, what was already made stays in the fields until release() frees it, from the
// next init() or the destructor.
SI_RC SISEL_EPOLL::init(unsigned int maxSockets) {
    const char *name = "SiSelEPInit";
    if (maxSockets > MAX_SOCKETS) {
        SI_TRC(1, "%s: parameter too big (%u>%u)\n", name, maxSockets, MAX_SOCKETS);
        return SI_EINVAL;
    }
    if (maxSockets < 2)
        maxSockets = 2;
    // A second init replaces everything the first made.
    release();
    m_count = m_high = 0;
    // Set before openEpoll(), which reads the capacity.
    m_capacity = maxSockets;
    SI_RC rc = openEpoll(name, true);
    if (rc != SI_OK)
        return rc;
    m_els = static_cast<FD_EL *>(std::calloc(maxSockets, sizeof(FD_EL)));
    if (m_els == nullptr) {
        SI_SYSERR("%s: failed to allocate FD_EL[%u]\n", name, maxSockets);
        return SI_EMEMORY;
    }
    // calloc leaves fd at 0, which is a valid descriptor, so unused elements are marked with -1
    // instead.
    for (unsigned int i = 0; i < maxSockets; ++i)
        m_els[i].fd = -1;
    // One event entry for each possible member, so a single epoll_wait can report the whole set.
    size_t bytes = sizeof(epoll_event) * maxSockets;
    m_events = std::malloc(bytes);
    if (m_events == nullptr) {
        SI_SYSERR("%s: failed to allocate epoll_wait memory (%d)\n", name, static_cast<int>(bytes));
        return SI_EMEMORY;
    }
    rc = m_index.init(name, maxSockets);
    if (rc != SI_OK)
        return rc;
    if (m_cb != nullptr)
        m_cb->createMsg(m_capacity);
    return SI_OK;
}

// setData has no name, so a call for a socket that is not a member writes no line and only returns
// the code.
const SiSelNames SISEL_EPOLL::kNames = {"SiSelEPGetMode", "SiSelEPGetStat", "SiSelEPGetStatEx",
                                        "SiSelEPGetData", nullptr,          "SiSelEPGetSocketPos"};

// Looks the descriptor up in the index and writes *el only on success. An unknown descriptor gives
// SI_EINVAL, and a null name keeps that case silent, as set() needs when it merely asks whether to
// add.
SI_RC SISEL_EPOLL::find(const char *name, SI_SOCK const *sock, FD_EL **el) {
    auto *found = static_cast<FD_EL *>(m_index.find(sock->socketNo));
    if (found == nullptr) {
        if (name != nullptr)
            SISEL_TRC_NOT_MEMBER(name, sock->socketNo);
        return SI_EINVAL;
    }
    // Cross-check of index and table: the element found must carry the descriptor it was looked up
    // by. A difference means that the two have drifted apart, hence an internal error rather than
    // "not member".
    if (found->fd != sock->socketNo) {
        SI_ERR("%s: wrong FI entry (sock %d<>sock %d)\n", name != nullptr ? name : "SiSelEP", found->fd,
               sock->socketNo);
        return SI_EINTERN;
    }
    *el = found;
    return SI_OK;
}

// The descriptor argument goes unused, since the element holds its own requested events.
unsigned char SISEL_EPOLL::modeOf(const FD_EL *el, int) const { return SiSelEventsToMode(el->events); }

// As stored when the member was last handed to the selected list.
unsigned char SISEL_EPOLL::stateOf(const FD_EL *el, int) const {
    unsigned char stat = SiSelEventsToMode(el->revents);
    // Errors and hang-ups are reported by the kernel even when nobody asked for them, so they are
    // added to the state as SOCK_ERROR beside the read and write bits.
    if ((el->revents & (EPOLLERR | EPOLLHUP)) != 0)
        stat |= SISEL::SOCK_ERROR;
    return stat;
}

unsigned int SISEL_EPOLL::posOf(const FD_EL *el, int) const { return pos(el); }

// Gives the socket a position, fills the element there and enters it in the index. The kernel is
// not told yet: the events are still 0, and set() registers the element once it has put in the
// mode.
SI_RC SISEL_EPOLL::add(SI_SOCK const *sock, void const *data, FD_EL **el) {
    const char *name = "SiSelEPAdd";
    unsigned int p = 0;
    SI_RC rc = SiSelNewPos(name, sock->socketNo, m_capacity, m_els, &m_free, &FD_EL::link, &m_high, &m_count, &p);
    if (rc != SI_OK)
        return rc;
    FD_EL *e = &m_els[p];
    fill(e, sock, data, sock->socketNo);
    // The key is the element's own fd field and the value its address, so fill() has to run first.
    rc = m_index.insert(name, "FiHshInsert", &e->fd, e);
    if (rc != SI_OK)
        return rc;
    *el = e;
    return SI_OK;
}

void SISEL_EPOLL::fill(FD_EL *el, SI_SOCK const *sock, void const *data, int fd) {
    el->sock = sock;
    el->data = data;
    el->fd = fd;
    el->events = el->revents = 0;
    el->link = el->selectedPrev = nullptr;
    el->selected = false;
}

// One kernel call for the element; 0, 1 (the kernel no longer knows the
// descriptor: it was closed, maybe reopened) or 14, with their lines.
SI_RC SISEL_EPOLL::control(const char *name, int op, FD_EL *el) {
    epoll_event ev{};
    ev.events = el->events;
    // EPOLL_CTL_MOD replaces the whole registration, user data included, so the element's address
    // has to be passed on every call and not just on ADD.
    ev.data.ptr = el;
    if (epoll_ctl(m_epfd, op, el->fd, &ev) == 0) {
        SI_TRC(3, "    %s sock %d with evt=%d ptr=%p \n", OpName(op), el->fd, static_cast<int>(el->events),
               static_cast<void *>(el));
        return SI_OK;
    }
    // Saved at once, because the trace and dump calls below may change errno.
    int err = errno;
    // ENOENT on a MOD means the number is open but not registered here, as after a close and
    // reopen. Other errors, among them EBADF for a number that is not open, end as SI_EINTERN
    // below.
    if (op == EPOLL_CTL_MOD && err == ENOENT) {
        SI_TRC(1, "%s: sock %d was already closed but still in this set; remove now\n", name, el->fd);
        // Written whatever the trace level: the set lost track of a descriptor.
        dump(CTrcFp(tf));
        return SI_EINVAL;
    }
    SI_ERR("%s: epoll_ctl failed for sock %d cmd=%d  errno=%d\n", name, el->fd, op, err);
    return SI_EINTERN;
}

SI_RC SISEL_EPOLL::registerEvents(const char *name, int op, FD_EL *el) {
    SI_RC rc = control(name, op, el);
    if (rc == SI_OK)
        SISEL_TRC_EVENTS(name, el->fd, el->events);
    return rc;
}

// Adds the socket if it is not yet a member, then changes its events and registers them. With abs
// 1 the mode replaces the old one; otherwise it is added, so a member waiting for read that is set
// to write waits for both. For a member that is already registered, data is not stored; setData()
// does that.
SI_RC SISEL_EPOLL::set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) {
    const char *name = "SiSelEPSet";
    FD_EL *el = nullptr;
    // Remembered for two later decisions: ADD or MOD as the kernel operation, and whether a
    // failure must take the member out again.
    bool added = find(nullptr, sock, &el) != SI_OK;
    if (added) {
        SI_RC rc = add(sock, data, &el);
        if (rc != SI_OK)
            return rc;
        SI_TRC(3, "%s: sock %d added to set pos %u\n", name, sock->socketNo, pos(el));
        if (m_cb != nullptr)
            m_cb->addMsg(pos(el));
    }
    if (abs == 1)
        el->events = 0;
    el->events |= SiSelModeToEvents(mode);
    SI_RC rc = registerEvents(name, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, el);
    if (rc == SI_OK)
        return SI_OK;
    SI_ERR("%s: set events of sock %d failed (rc=%d firc=%d)\n", name, sock->socketNo, rc, 0);
    // Only a MOD can return SI_EINVAL. Once remove() has taken the member out, the repeated call
    // finds none and uses ADD, so the recursion goes one level deep.
    if (rc == SI_EINVAL) {
        // The old registration is gone: start afresh with only the new mode.
        remove(sock, 1);
        return set(sock, mode, data, abs);
    }
    // A member added by this call must not stay in the table and index without a kernel
    // registration, so the add is undone.
    if (added)
        remove(sock, 1);
    return rc;
}

// Takes the given bits out of the requested events. The member stays registered even when none are
// left, and the kernel can then still report an error or hang-up. A lost registration is returned
// as SI_EINVAL, without the fresh start that set() makes.
SI_RC SISEL_EPOLL::clear(SI_SOCK const *sock, unsigned char mode) {
    const char *name = "SiSelEPClear";
    FD_EL *el = nullptr;
    SI_RC rc = find(name, sock, &el);
    if (rc != SI_OK)
        return rc;
    el->events &= ~SiSelModeToEvents(mode);
    return registerEvents(name, EPOLL_CTL_MOD, el);
}

// Sets the requested events of the members to 0 but keeps them in the set. The first refusal by
// the kernel ends the walk, so members at higher positions then keep their events.
SI_RC SISEL_EPOLL::clearSet() {
    const char *name = "SiSelEPClearSet";
    for (unsigned int i = 0; i < m_high; ++i) {
        FD_EL *el = &m_els[i];
        // Holes have no socket, and a member whose events are already 0 needs no kernel call.
        if (el->sock == nullptr || el->events == 0)
            continue;
        el->events = 0;
        SI_RC rc = control(name, EPOLL_CTL_MOD, el);
        if (rc != SI_OK)
            return rc;
    }
    SI_TRC(3, "%s: cleared set\n", name);
    return SI_OK;
}

// Takes the element out of the selected list in constant time, so that a
// walk that removes members costs no search; false when it was not in it.
bool SISEL_EPOLL::unlinkSelected(FD_EL *el) {
    if (!el->selected)
        return false;
    // Without a predecessor the element is the head, so m_selected moves on instead. For a list A,
    // B, C, taking out A makes B the head, and taking out B joins A and C.
    if (el->selectedPrev != nullptr)
        el->selectedPrev->link = el->link;
    else
        m_selected = el->link;
    if (el->link != nullptr)
        el->link->selectedPrev = el->selectedPrev;
    // The link has to be cleared here because remove() may use it for the free list next.
    el->link = el->selectedPrev = nullptr;
    el->selected = false;
    return true;
}

// Takes the member out of the index first, then the selected list, then its position, and last the
// kernel. The final argument is not used: positions are not compacted here, since the kernel holds
// element addresses.
SI_RC SISEL_EPOLL::remove(SI_SOCK const *sock, unsigned char) {
    const char *name = "SiSelEPRemove";
    FD_EL *el = nullptr;
    unsigned int p = 0;
    SI_RC rc = takeOut(name, sock, &el, &p);
    if (rc != SI_OK)
        return rc;
    // Read before unlinkSelected(), which moves the head.
    bool wasHead = el == m_selected;
    if (unlinkSelected(el))
        SI_TRC(3, "%s: sock %d was is selected%s\n", name, el->fd, wasHead ? " (currently)" : "");
    // Kept for the kernel call and the trace lines, since fill() sets the element's fd to -1.
    int fd = el->fd;
    fill(el, nullptr, nullptr, -1);
    // Only the top position lowers m_high; others become holes. With members at 0 to 4, removing 4
    // takes m_high from 5 to 4, while removing 2 puts that element on the free list and leaves
    // m_high alone. Free elements therefore stay below m_high.
    if (p == m_high - 1) {
        --m_high;
        SI_TRC(3, "%s: removed last sock %d (pos=%u)\n", name, fd, p);
    } else {
        el->link = m_free;
        m_free = el;
        SI_TRC(3, "%s: removed sock %d (pos=%u)\n", name, fd, p);
    }
    epoll_event ev{};
    if (epoll_ctl(m_epfd, EPOLL_CTL_DEL, fd, &ev) == 0) {
        SI_TRC(3, "    %s sock %d with evt=%d ptr=%p \n", "DEL", fd, 0, static_cast<void *>(el));
        return SI_OK;
    }
    int err = errno;
    // Closing a descriptor normally drops its registration too, so EBADF and ENOENT mean there is
    // nothing left to delete, and the removal counts as done.
    if (err == EBADF)
        SI_TRC(1, "%s: sock %d was already closed\n", name, fd);
    else if (err == ENOENT)
        SI_TRC(1, "%s: sock %d was already closed and valid again\n", name, fd);
    else {
        SI_ERR("%s: epoll_ctl failed for sock %d cmd=%d  errno=%d\n", name, fd, EPOLL_CTL_DEL, err);
        return SI_EINTERN;
    }
    return SI_OK;
}

// Empties the set in one go, with a single resetMsg instead of a removeMsg for each member. The
// table and index memory are kept. With destroy set no epoll instance is opened again, so init()
// is needed before further use.
SI_RC SISEL_EPOLL::removeAll(unsigned char destroy) {
    const char *name = "SiSelEPRemoveAll";
    if (m_cb != nullptr)
        m_cb->resetMsg();
    m_count = m_high = 0;
    m_free = m_selected = nullptr;
    // Closing the instance drops its registrations together, which saves a DEL call for each
    // member.
    closeEpoll(name);
    if (destroy == 0)
        SI_TRC(3, "%s: recreate epoll-set\n", name);
    else
        SI_TRC(3, "%s: destroy epoll-set\n", name);
    if (m_els != nullptr) {
        std::memset(m_els, 0, sizeof(FD_EL) * m_capacity);
        for (unsigned int i = 0; i < m_capacity; ++i)
            m_els[i].fd = -1;
    }
    SI_RC rc = m_index.reset(name);
    if (rc != SI_OK)
        return rc;
    // The new instance gets close-on-exec like the first one.
    if (destroy == 0) {
        rc = openEpoll(name, true);
        if (rc != SI_OK)
            return rc;
    }
    SI_TRC(3, "%s: removed all sockets\n", name);
    return SI_OK;
}

SI_RC SISEL_EPOLL::select(int timeout, unsigned int *count) {
    const char *name = "SiSelEPSelect";
    SI_TRC(3, "%s: start select (timeout=%d)\n", name, timeout);
    // Members left over from an unfinished walk are dropped first. This also resets their selected
    // flags, which would otherwise make the loop below skip them.
    while (m_selected != nullptr)
        unlinkSelected(m_selected);
    auto *events = static_cast<epoll_event *>(m_events);
    int n;
    int counted = 0;
    for (;;) {
        n = epoll_wait(m_epfd, events, static_cast<int>(m_capacity), timeout);
        if (n >= 0)
            break;
        // A signal restarts the wait with the full timeout and does not count as a retry.
        if (errno == EINTR)
            continue;
        // Out of kernel memory passes: retry a bounded number of times.
        if ((errno == EAGAIN || errno == ENOMEM) && ++counted < SI_POLL_RETRY_LIMIT)
            continue;
        break;
    }
    // Saved before the error lines, which may change errno. It has a meaning only when n is
    // negative.
    int err = errno;
    if (counted > 0)
        SI_ERR("%s: poll looped %d times, caused by EAGAIN (limit=%d)\n", name, counted, SI_POLL_RETRY_LIMIT);
    if (n < 0) {
        char text[256];
        SI_ERR("%s: SiEPoll failed (%d-%s)\n", name, err, SiGetErrorText(err, text, sizeof text));
        return SI_EINTERN;
    }
    // A registration yields at most one event per wait, so more events than members means that the
    // kernel and the set disagree. A timeout gives n = 0, which passes and leaves the list empty.
    if (static_cast<unsigned int>(n) > m_count) {
        SI_ERR("%s: unexpected value retured (%d>%d)\n", name, n, static_cast<int>(m_count));
        return SI_EINTERN;
    }
    if (m_cb == nullptr)
        SI_TRC(2, "%s: of %u sockets %u selected\n", name, m_count, static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) {
        auto *el = static_cast<FD_EL *>(events[i].data.ptr);
        // An element without a socket is a hole, so the event belongs to no present member.
        if (el->sock == nullptr) {
            SI_WARN("%s: invalid slot selected\n", name);
            continue;
        }
        if (el->selected) {
            SI_WARN("%s: invalid state of selected slot\n", name);
            continue;
        }
        // Pushed on the head: the list runs against the kernel's order.
        el->link = m_selected;
        el->selectedPrev = nullptr;
        if (m_selected != nullptr)
            m_selected->selectedPrev = el;
        // For events on A, B and C the list becomes C, B, A, and next() hands out C first.
        m_selected = el;
        el->selected = true;
        el->revents = events[i].events;
        SI_TRC(3, "    [%d] revt=%d ptr=%p (sock %d;evt=%d)\n", i, static_cast<int>(el->revents),
               static_cast<void *>(el), el->fd, static_cast<int>(el->events));
    }
    if (count != nullptr)
        *count = static_cast<unsigned int>(n);
    return SI_OK;
}

// Nothing to prepare: select() builds the list and next() consumes it. Calling this does not
// rewind a walk.
SI_RC SISEL_EPOLL::startLoop() { return SI_OK; }

// Hands out one selected member per call. The end of the walk is shown by a null socket together
// with SI_OK, not by an error code.
SI_RC SISEL_EPOLL::next(unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
                        void const **data) {
    const char *name = "SiSelEPNext";
    for (;;) {
        *sock = nullptr;
        if (data != nullptr)
            *data = nullptr;
        FD_EL *el = m_selected;
        if (el == nullptr) {
            if (m_cb == nullptr)
                SI_TRC(3, "%s: no more selected sockets (pos=%u)\n", name, m_high);
            return SI_OK;
        }
        // Unlinked before it is handed out, so the caller may remove this or another member
        // between two calls without disturbing the walk.
        unlinkSelected(el);
        uint32_t rev = el->revents;
        if (rev == 0) {
            SI_WARN("%s: sock %d without event selected\n", name, el->fd);
            continue;
        }
        handOut(el, pos(el), sock, data);
        bool found = false;
        SI_RC rc = SiSelPollVerdict(name, el->fd, pos(el), rev, read, readPri, write, &found);
        // A verdict without an error and without a find moves on to the next element; the outputs
        // are reset at the top of the loop.
        if (rc != SI_OK || found)
            return rc;
    }
}

unsigned int SISEL_EPOLL::getMaxSockNo() { return m_capacity; }

unsigned int SISEL_EPOLL::getSocketNo(unsigned int p) {
    return p < m_high ? static_cast<unsigned int>(m_els[p].fd) : SISEL_NO_SOCKET;
}

const char *SISEL_EPOLL::getClassName() { return "SISEL_EPOLL"; }

int SISEL_EPOLL::listPos(const FD_EL *el) const { return SiSelElementPos(el, m_els, m_capacity); }

SI_RC SISEL_EPOLL::dump(FILE *stream) {
    std::fprintf(stream, "SIEPOLL set %p\n", static_cast<void *>(this));
    std::fprintf(stream, "sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\n", m_count, m_high, m_capacity);
    std::fprintf(stream, "socket list   :\n");
    std::fprintf(stream, "  pos  pSocket  pData    nxt FI  keyHdl | socket     events      revents");
    if (m_cb != nullptr)
        m_cb->dumpEntryMsg(stream, -1);
    std::fprintf(stream, "\n");
    // Shows up to three positions above m_high, within the capacity: with m_high 5 and capacity 6,
    // positions 0 to 5 are printed.
    for (unsigned int p = 0; p < m_high + 3 && p < m_capacity && m_els != nullptr; ++p) {
        const FD_EL &e = m_els[p];
        uint32_t entry = 0;
        // Looks the descriptor up again, so that the FI column can be compared with the position;
        // for a sound member the two are equal.
        auto *found = e.fd >= 0 ? static_cast<FD_EL *>(m_index.find(e.fd, &entry)) : nullptr;
        std::fprintf(stream, "%5d: %08x %08x %3d %3d    %3d | %6d %4x (%c%c%c) %4x (%c%c%c%c%c)", p,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(e.sock)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(e.data)), listPos(e.link), listPos(found),
                     static_cast<int>(entry), e.fd, e.events, SiSelFlag(e.events, EPOLLIN, 'i'),
                     SiSelFlag(e.events, EPOLLPRI, 'p'), SiSelFlag(e.events, EPOLLOUT, 'o'), e.revents,
                     SiSelFlag(e.revents, EPOLLIN, 'i'), SiSelFlag(e.revents, EPOLLPRI, 'p'),
                     SiSelFlag(e.revents, EPOLLOUT, 'o'), SiSelFlag(e.revents, EPOLLERR, 'E'),
                     SiSelFlag(e.revents, EPOLLHUP, 'H'));
        if (m_cb != nullptr)
            m_cb->dumpEntryMsg(stream, static_cast<int>(p));
        std::fprintf(stream, "\n");
    }
    // Both lists run through link, so one loop prints either.
    const FD_EL *lists[] = {m_free, m_selected};
    const char *titles[] = {"free list     : ", "selcted list  : "};
    for (int l = 0; l < 2; ++l) {
        std::fprintf(stream, "%s", titles[l]);
        if (lists[l] == nullptr)
            std::fprintf(stream, "empty\n");
        else {
            for (const FD_EL *el = lists[l]; el != nullptr; el = el->link)
                std::fprintf(stream, ">%d", listPos(el));
            std::fprintf(stream, "\n");
        }
    }
    return SI_OK;
}

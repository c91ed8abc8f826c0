// siselpoll.cpp - the select set over poll(): members in positions
// 0 .. high-1 of a poll array, holes reused from a free list, the index
// finding a member's position, and compaction when holes dominate.
#include <cstdlib>
#include <cstring>

#include "si/sisel_internal.h"
#include "si/siselimpl.h"

// Keeps two parallel arrays, the poll entries and the socket and data pointers, in which one
// position names the same member. The index leads from a descriptor to its poll entry, and the
// distance from the array start gives the position. select() polls the first m_high entries and
// stores the ready number, and next() walks upwards from m_iter until that many entries have been
// met. remove() leaves a hole that poll ignores, gives up the top position, or has compact() close
// the gaps. Since compact() changes positions, it also ends a walk in progress, and select() has
// to run again before next() finds anything.
SISEL_POLL::~SISEL_POLL() { release(); }

// The free list consists of elements of m_els, so its head must go together with that array. The
// pointers are set to NULL so that a second call, or the destructor after a failed init(), frees
// nothing twice.
void SISEL_POLL::release() {
    std::free(m_fds);
    std::free(m_els);
    m_fds = nullptr;
    m_els = nullptr;
    m_free = nullptr;
}

SI_RC SISEL_POLL::init(unsigned int maxSockets) {
    const char *name = "SiSelPInit";
    // Checked before release(), so a refused call leaves the existing set as it was.
    if (maxSockets > MAX_SOCKETS) {
        SI_TRC(1, "%s: parameter too big (%u>%u)\n", name, maxSockets, MAX_SOCKETS);
        return SI_EINVAL;
    }
    if (maxSockets < 2)
        maxSockets = 2;
    // A second init replaces the arrays of the first.
    release();
    m_count = m_high = 0;
    m_capacity = maxSockets;
    // MAX_SOCKETS is above every position and serves as the mark for no walk. With m_left at 0 a
    // next() before the first select() ends at once.
    m_iter = MAX_SOCKETS;
    m_ready = m_left = 0;
    m_fds = static_cast<SI_POLL_FD *>(std::malloc(sizeof(SI_POLL_FD) * maxSockets));
    if (m_fds == nullptr) {
        SI_ERR("%s: failed to allocate SI_POLL_FD[%u]\n", name, maxSockets);
        return SI_EMEMORY;
    }
    // malloc leaves the entries undefined; the descriptor -1 marks a free entry, which poll skips.
    for (unsigned int i = 0; i < maxSockets; ++i)
        m_fds[i] = {-1, 0, 0};
    // The zeroed elements have a NULL sock, the mark by which compact() recognizes a hole.
    m_els = static_cast<FD_EL *>(std::calloc(maxSockets, sizeof(FD_EL)));
    if (m_els == nullptr) {
        SI_ERR("%s: failed to allocate FD_EL[%u]\n", name, maxSockets);
        return SI_EMEMORY;
    }
    SI_RC rc = m_index.init(name, maxSockets);
    if (rc != SI_OK)
        return rc;
    if (m_cb != nullptr)
        m_cb->createMsg(m_capacity);
    return SI_OK;
}

const SiSelNames SISEL_POLL::kNames = {"SiSelPGetMode", "SiSelPGetStat", "SiSelPGetStatEx",
                                       "SiSelPGetData", nullptr,         "SiSelPGetSocketPos"};

SI_RC SISEL_POLL::find(const char *name, SI_SOCK const *sock, FD_EL **el) {
    // The index value is the address of the poll entry, so subtracting m_fds gives the position,
    // which is then applied to m_els.
    auto *entry = static_cast<SI_POLL_FD *>(m_index.find(sock->socketNo));
    if (entry == nullptr) {
        if (name != nullptr)
            SISEL_TRC_NOT_MEMBER(name, sock->socketNo);
        return SI_EINVAL;
    }
    *el = &m_els[entry - m_fds];
    return SI_OK;
}

unsigned char SISEL_POLL::modeOf(const FD_EL *el, int) const {
    return SiSelEventsToMode(static_cast<uint16_t>(m_fds[el - m_els].events));
}

unsigned char SISEL_POLL::stateOf(const FD_EL *el, int) const {
    // The signed 16-bit field goes through uint16_t first, so a set top bit is not extended:
    // 0x8000 stays 0x8000 instead of becoming 0xffff8000.
    unsigned rev = static_cast<uint16_t>(m_fds[el - m_els].revents);
    unsigned char stat = SiSelEventsToMode(rev);
    if ((rev & SI_POLLNVAL) != 0)
        stat |= SISEL::INVAL_SOCK;
    // An error or a hang-up is added to the ready kinds and does not replace them, so a state may
    // show read and SOCK_ERROR together.
    if ((rev & (SI_POLLERR | SI_POLLHUP)) != 0)
        stat |= SISEL::SOCK_ERROR;
    return stat;
}

unsigned int SISEL_POLL::posOf(const FD_EL *el, int) const { return static_cast<unsigned int>(el - m_els); }

SI_RC SISEL_POLL::add(SI_SOCK const *sock, void const *data, unsigned int *pos) {
    const char *name = "SiSelPAdd";
    SI_RC rc = SiSelNewPos(name, sock->socketNo, m_capacity, m_els, &m_free, &FD_EL::nextFree, &m_high, &m_count, pos);
    if (rc != SI_OK)
        return rc;
    // Both slots are written in full, so nothing of a former member, such as old revents, is left
    // at a reused position.
    m_fds[*pos] = {sock->socketNo, 0, 0};
    m_els[*pos] = {sock, data, nullptr};
    // Key and value both point into the poll array. An entry can therefore not be moved by copying
    // alone; compact() takes it out of the index and enters it again.
    return m_index.insert(name, "FiHshInsert", &m_fds[*pos].fd, &m_fds[*pos]);
}

SI_RC SISEL_POLL::set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) {
    const char *name = "SiSelPSet";
    unsigned int pos = 0;
    FD_EL *el = nullptr;
    // A known socket keeps its position and its earlier data pointer; data is used only when the
    // socket is added.
    if (find(nullptr, sock, &el) == SI_OK) {
        pos = posOf(el, sock->socketNo);
    } else {
        SI_RC rc = add(sock, data, &pos);
        if (rc != SI_OK)
            return rc;
        SI_TRC(3, "%s: sock %d added to set pos %u\n", name, sock->socketNo, pos);
        if (m_cb != nullptr)
            m_cb->addMsg(pos);
    }
    // Emptying the events first turns the OR below into a replacement. With read requested before,
    // mode WRITE gives write alone for abs 1 and both kinds otherwise.
    if (abs == 1)
        m_fds[pos].events = 0;
    m_fds[pos].events = static_cast<int16_t>(m_fds[pos].events | SiSelModeToEvents(mode));
    SISEL_TRC_EVENTS(name, sock->socketNo, static_cast<unsigned>(m_fds[pos].events));
    return SI_OK;
}

SI_RC SISEL_POLL::clear(SI_SOCK const *sock, unsigned char mode) {
    const char *name = "SiSelPClear";
    FD_EL *el = nullptr;
    SI_RC rc = find(name, sock, &el);
    if (rc != SI_OK)
        return rc;
    unsigned int pos = posOf(el, sock->socketNo);
    // The entry stays in the array even with no events left, and poll still reports errors,
    // hang-ups and invalid descriptors for it.
    m_fds[pos].events = static_cast<int16_t>(m_fds[pos].events & ~SiSelModeToEvents(mode));
    SISEL_TRC_EVENTS(name, sock->socketNo, static_cast<unsigned>(m_fds[pos].events));
    return SI_OK;
}

SI_RC SISEL_POLL::clearSet() {
    // Holes are covered as well, which does no harm since their descriptor is -1. Members and the
    // revents of the last poll stay.
    for (unsigned int i = 0; i < m_high; ++i)
        m_fds[i].events = 0;
    SI_TRC(3, "%s: cleared set\n", "SiSelPClearSet");
    return SI_OK;
}

SI_RC SISEL_POLL::remove(SI_SOCK const *sock, unsigned char optimize) {
    const char *name = "SiSelPRemove";
    FD_EL *el = nullptr;
    unsigned int pos = 0;
    // This must come before the entry is overwritten, because the index key is the descriptor
    // stored in it.
    SI_RC rc = takeOut(name, sock, &el, &pos);
    if (rc != SI_OK)
        return rc;
    // With revents 0 the hole is skipped by next(). If the member was ready but not yet handed
    // out, m_left stays one too high, and the walk then ends at m_high instead.
    m_fds[pos] = {-1, 0, 0};
    m_els[pos] = {nullptr, nullptr, nullptr};
    // The top position needs no place on the free list, as it now lies outside the range.
    // Compaction is not tried here, whatever optimize says.
    if (pos == m_high - 1) {
        --m_high;
        SI_TRC(3, "%s: removed last sock %d (pos=%u)\n", name, sock->socketNo, pos);
        return SI_OK;
    }
    SI_TRC(3, "%s: removed sock %d (pos=%u)\n", name, sock->socketNo, pos);
    // Compacts only on request and when the range has outgrown the member count by the set factor.
    // The new hole is not put on the free list first, because compact() empties that list.
    if (optimize == 1 && m_high > static_cast<unsigned int>(OPTIMIZE_FRAG_VAL * m_count))
        return compact();
    m_els[pos].nextFree = m_free;
    m_free = &m_els[pos];
    return SI_OK;
}

// Moves the members from the top into the holes below, so that they fill
// positions 0 .. count-1; the callback hears of each move first.
SI_RC SISEL_POLL::compact() {
    const char *name = "SiSelPOptimizeSet";
    SI_TRC(2, "%s: optimizing select set (%u<<%u)\n", name, m_count, m_high);
    // Positions are about to change, so the old cursor and ready numbers mean nothing. startLoop()
    // cannot revive the walk either, since m_ready is 0 too.
    m_iter = MAX_SOCKETS;
    m_ready = m_left = 0;
    unsigned int i = 0;
    // remove() calls this only for a hole below the top, so m_high is at least 2 and the
    // subtraction cannot wrap.
    unsigned int j = m_high - 1;
    // i looks for holes from below, j for members from above. With members at 0, 2 and 4 of 5
    // positions, i stops at 1, entry 4 moves there, j becomes 3, and i runs over 1 and 2 to meet
    // it; the members then fill 0 to 2.
    while (i < j) {
        if (m_els[i].sock != nullptr) {
            ++i;
            continue;
        }
        while (i < j && m_els[j].sock == nullptr)
            --j;
        if (i >= j)
            break;
        if (m_cb != nullptr)
            m_cb->moveMsg(j, i);
        // The old key lies in entry j, so it leaves the index before that entry is cleared, and
        // the new address is entered only after the copy.
        SI_RC rc = m_index.remove(name, &m_fds[j].fd);
        if (rc != SI_OK)
            return rc;
        m_fds[i] = m_fds[j];
        m_els[i] = m_els[j];
        m_fds[j] = {-1, 0, 0};
        m_els[j] = {nullptr, nullptr, nullptr};
        rc = m_index.insert(name, "FiInsert", &m_fds[i].fd, &m_fds[i]);
        if (rc != SI_OK)
            return rc;
        SI_TRC(3, "%s: moving entry %u to %u\n", name, j, i);
        --j;
    }
    // No hole is left below the new m_high, so the free list must be empty; a leftover link would
    // offer a position that is taken or out of range.
    m_high = m_count;
    m_free = nullptr;
    // The scan ends either on the first free position, where i equals the count, or on the last
    // member, where it is one less. A mismatch is only logged.
    if (m_count != i && m_count != i + 1)
        SI_ERR("%s: internal status error (%u-%u-%u)\n", name, i, j, m_count);
    return SI_OK;
}

SI_RC SISEL_POLL::removeAll(unsigned char) {
    const char *name = "SiSelPRemoveAll";
    if (m_cb != nullptr)
        m_cb->resetMsg();
    // The arrays are not wiped. With m_high at 0 neither poll nor next() looks at them, and add()
    // rewrites a slot before its reuse, but dump() may still show old entries in its first rows.
    m_count = m_high = 0;
    m_free = nullptr;
    m_iter = MAX_SOCKETS;
    m_ready = m_left = 0;
    SI_RC rc = m_index.reset(name);
    if (rc != SI_OK)
        return rc;
    SI_TRC(3, "%s: removed all sockets\n", name);
    return SI_OK;
}

SI_RC SISEL_POLL::select(int timeout, unsigned int *count) {
    const char *name = "SiSelPSelect";
    m_iter = 0;
    SI_TRC(3, "%s: start select (timeout=%d)\n", name, timeout);
    uint32_t ready = 0;
    int err = 0;
    // Only the range in use is passed, not the whole capacity, which is why remove() and compact()
    // keep m_high low.
    if (SiPollRetry(m_fds, m_high, timeout, &ready, &err, name) != SI_OK) {
        char text[256];
        SI_ERR("%s: SiPoll failed (%d-%s)\n", name, err, SiGetErrorText(err, text, sizeof text));
        return SI_EINTERN;
    }
    if (m_cb == nullptr)
        SI_TRC(2, "%s: of %u sockets %u selected\n", name, m_count, ready);
    // m_left is used up by the walk, while m_ready keeps the number so that startLoop() can begin
    // again over the same revents.
    m_ready = m_left = ready;
    if (count != nullptr)
        *count = ready;
    return SI_OK;
}

SI_RC SISEL_POLL::startLoop() {
    m_iter = 0;
    m_left = m_ready;
    SI_TRC(3, "%s: iterator reseted\n", "SiSelPStartLoop");
    return SI_OK;
}

SI_RC SISEL_POLL::next(unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
                       void const **data) {
    const char *name = "SiSelPNext";
    for (;;) {
        *sock = nullptr;
        // Cleared in every round, because handOut() may have filled the outputs for an entry that
        // was then passed over.
        if (data != nullptr)
            *data = nullptr;
        // The walk ends after the last ready entry, not at high.
        unsigned int pos = m_iter;
        while (m_left > 0 && pos < m_high && m_fds[pos].revents == 0)
            ++pos;
        // Running out is reported as SI_OK with *sock NULL. With 2 ready entries at positions 1
        // and 3, the walk stops after 3 even if m_high is 100.
        if (m_left == 0 || pos >= m_high) {
            m_iter = MAX_SOCKETS;
            if (m_cb == nullptr)
                SI_TRC(3, "%s: no more selected sockets (pos=%u)\n", name, m_high);
            return SI_OK;
        }
        m_iter = pos + 1;
        // Each entry with revents uses up one of the ready number, whether or not it is reported
        // to the caller.
        --m_left;
        handOut(&m_els[pos], pos, sock, data);
        unsigned rev = static_cast<uint16_t>(m_fds[pos].revents);
        int fd = m_fds[pos].fd;
        // Tested before the other bits; the socket is already in *sock, so the caller can tell
        // which member the error belongs to.
        if ((rev & SI_POLLNVAL) != 0) {
            SI_TRC(1, "%s: sock %d already closed\n", name, fd);
            return SI_EINVAL_SOCK;
        }
        bool found = false;
        SI_RC rc = SiSelPollVerdict(name, fd, pos, rev, read, readPri, write, &found);
        // An entry that is neither an error nor of a kind found for the caller does not end the
        // call; the loop goes on to the next ready one.
        if (rc != SI_OK || found)
            return rc;
    }
}

unsigned int SISEL_POLL::getMaxSockNo() { return m_capacity; }

unsigned int SISEL_POLL::getSocketNo(unsigned int pos) {
    // A hole below m_high gives its -1 converted to unsigned.
    return pos < m_high ? static_cast<unsigned int>(m_fds[pos].fd) : SISEL_NO_SOCKET;
}

const char *SISEL_POLL::getClassName() { return "SISEL_POLL"; }

int SISEL_POLL::freePos(const FD_EL *el) const { return SiSelElementPos(el, m_els, m_capacity); }

SI_RC SISEL_POLL::dump(FILE *stream) {
    std::fprintf(stream, "SIPOLL set %p\n", static_cast<void *>(this));
    std::fprintf(stream, "sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\nevent pos     : %d\n", m_count,
                 m_high, m_capacity, m_iter);
    std::fprintf(stream, "socket list   :\n");
    std::fprintf(stream, "  pos  pSocket  pData    nxt FI  keyHdl | socket   events   revents    ");
    if (m_cb != nullptr)
        m_cb->dumpEntryMsg(stream, -1);
    std::fprintf(stream, "\n");
    for (unsigned int pos = 0; pos < m_high + 3 && pos < m_capacity && m_fds != nullptr; ++pos) {
        const SI_POLL_FD &f = m_fds[pos];
        uint32_t entry = 0;
        // The FI column is the position that the index finds for the descriptor and should match
        // the row; -1 means that there is no entry.
        auto *found = f.fd >= 0 ? static_cast<SI_POLL_FD *>(m_index.find(f.fd, &entry)) : nullptr;
        unsigned ev = static_cast<uint16_t>(f.events);
        unsigned rev = static_cast<uint16_t>(f.revents);
        std::fprintf(stream, "%5d: %08x %08x %3d %3d    %3d | %6d %4x (%c%c%c) %4x (%c%c%c%c%c%c)", pos,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_els[pos].sock)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_els[pos].data)), freePos(m_els[pos].nextFree),
                     found != nullptr ? static_cast<int>(found - m_fds) : -1, static_cast<int>(entry), f.fd, ev,
                     SiSelFlag(ev, SI_POLLIN, 'i'), SiSelFlag(ev, SI_POLLPRI, 'p'), SiSelFlag(ev, SI_POLLOUT, 'o'), rev,
                     SiSelFlag(rev, SI_POLLIN, 'i'), SiSelFlag(rev, SI_POLLPRI, 'p'), SiSelFlag(rev, SI_POLLOUT, 'o'),
                     SiSelFlag(rev, SI_POLLERR, 'E'), SiSelFlag(rev, SI_POLLHUP, 'H'),
                     SiSelFlag(rev, SI_POLLNVAL, 'N'));
        if (m_cb != nullptr)
            m_cb->dumpEntryMsg(stream, static_cast<int>(pos));
        std::fprintf(stream, "\n");
    }
    std::fprintf(stream, "free list     : ");
    if (m_free == nullptr)
        std::fprintf(stream, "empty\n");
    else {
        // The newest hole comes first: after removing position 1 and then 3 of 5 without
        // compaction, the line reads >3>1.
        for (const FD_EL *el = m_free; el != nullptr; el = el->nextFree)
            std::fprintf(stream, ">%d", freePos(el));
        std::fprintf(stream, "\n");
    }
    return SI_OK;
}

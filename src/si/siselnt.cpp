// siselnt.cpp - the select set over select() with positions: members in
// an element table with a free list, found through the index, linked
// newest first; waits over the same masks as SISEL_SELECT.
#include <cstdlib>
#include <cstring>

#include "si/sisel_internal.h"
#include "si/siselmask.h"

// Runs a socket set whose positions are independent of the descriptor numbers: the table slot
// gives the position, while the request and result bits are kept by descriptor. set() enters an
// unknown socket and then puts its bits into the request masks. select() turns those into result
// masks and places the cursor on the newest member, and next() follows the list from there,
// handing out members with a result bit. The index keys point into the table, so a slot keeps its
// descriptor as long as its index entry exists. init() makes table and index and has to come
// before the first set().
SISEL_SEL_NT::SISEL_SEL_NT() : m_capacity(MAX_SOCKETS) {}

SISEL_SEL_NT::~SISEL_SEL_NT() { std::free(m_els); }

// The NULL stands in the place where SISEL_SELECT has its SiSelSSetData name.
const SiSelNames SISEL_SEL_NT::kNames = {"SiSelNGetMode", "SiSelNGetStat", "SiSelNGetStatEx",
                                         "SiSelNGetData", nullptr,         "SiSelNGetSocketPos"};

unsigned char SISEL_SEL_NT::modeOf(const FD_EL *, int fd) const { return SiSelMaskMode(&m_masks, fd); }

// m_closed belongs to the last select() and decides whether the result bits or a probe of the
// descriptor give the state.
unsigned char SISEL_SEL_NT::stateOf(const FD_EL *, int fd) const { return SiSelMaskState(&m_masks, m_closed, fd); }

unsigned int SISEL_SEL_NT::posOf(const FD_EL *el, int) const { return pos(el); }

SI_RC SISEL_SEL_NT::init(unsigned int maxSockets) {
    const char *name = "SiSelNInit";
    // Refused before anything is changed, so a set that is already in use survives a bad call.
    if (maxSockets > MAX_SOCKETS) {
        SI_TRC(1, "%s: parameter too big (%u>%u)\n", name, maxSockets, MAX_SOCKETS);
        return SI_EINVAL;
    }
    if (maxSockets < 2)
        maxSockets = 2;
    m_count = m_highPos = m_highFd = 0;
    m_iter = m_head = m_free = nullptr;
    m_closed = false;
    SiSelMaskClearRequests(&m_masks);
    // A second init replaces the table, whose size may have changed.
    std::free(m_els);
    m_capacity = maxSockets;
    m_els = static_cast<FD_EL *>(std::calloc(maxSockets, sizeof(FD_EL)));
    if (m_els == nullptr) {
        SI_ERR("%s: failed to allocate FD_EL[%u]\n", name, maxSockets);
        return SI_EMEMORY;
    }
    // calloc leaves fd at 0, which is a valid descriptor, so free slots need the explicit -1.
    for (unsigned int i = 0; i < maxSockets; ++i)
        m_els[i].fd = -1;
    SI_RC rc = m_index.init(name, maxSockets);
    if (rc != SI_OK)
        return rc;
    if (m_cb != nullptr)
        m_cb->createMsg(m_capacity);
    return SI_OK;
}

// A NULL name makes the search silent, which set() uses because an unknown socket is normal there.
// *el is written only on success.
SI_RC SISEL_SEL_NT::find(const char *name, SI_SOCK const *sock, FD_EL **el) {
    auto *found = static_cast<FD_EL *>(m_index.find(sock->socketNo));
    if (found == nullptr) {
        if (name != nullptr)
            SISEL_TRC_NOT_MEMBER(name, sock->socketNo);
        return SI_EINVAL;
    }
    *el = found;
    return SI_OK;
}

SI_RC SISEL_SEL_NT::add(SI_SOCK const *sock, void const *data, FD_EL **el) {
    const char *name = "SiSelNAdd";
    int fd = sock->socketNo;
    // The masks hold no bit for higher descriptors.
    if (fd >= 0 && static_cast<uint32_t>(fd) >= MAX_SOCKETS) {
        SI_TRC(1, "%s: sock %d out of range (0<=x<%u)\n", name, fd, MAX_SOCKETS);
        return SI_EINVAL;
    }
    unsigned int p = 0;
    // The free list is chained through the same next field as the member list, so a slot can be on
    // only one of the two. The free list head, highest position and count are passed by address to
    // be updated together.
    SI_RC rc = SiSelNewPos(name, fd, m_capacity, m_els, &m_free, &FD_EL::next, &m_highPos, &m_count, &p);
    if (rc != SI_OK)
        return rc;
    FD_EL *e = &m_els[p];
    *e = {fd, sock, data, m_head, nullptr};
    if (m_head != nullptr)
        m_head->prev = e;
    m_head = e;
    // The key is the descriptor inside the slot, so the slot has to be filled before the insert.
    rc = m_index.insert(name, "FiHshInsert", &e->fd, e);
    if (rc != SI_OK)
        return rc;
    SI_TRC(3, "%s: sock %d added to set pos %u\n", name, fd, pos(e));
    if (m_cb != nullptr)
        m_cb->addMsg(pos(e));
    // Kept one above the highest descriptor, as select() expects: descriptor 7 gives 8. remove()
    // does not lower it; only init() and removeAll() set it back to 0.
    if (static_cast<unsigned int>(fd) + 1 > m_highFd)
        m_highFd = static_cast<unsigned int>(fd) + 1;
    *el = e;
    return SI_OK;
}

SI_RC SISEL_SEL_NT::set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) {
    FD_EL *el = nullptr;
    // For a socket that is already a member only the mode changes; the data passed here is ignored
    // and the earlier pointer stays.
    if (find(nullptr, sock, &el) != SI_OK) {
        SI_RC rc = add(sock, data, &el);
        if (rc != SI_OK)
            return rc;
    }
    SiSelMaskSet("SiSelNSet", &m_masks, sock->socketNo, mode, abs);
    return SI_OK;
}

SI_RC SISEL_SEL_NT::clear(SI_SOCK const *sock, unsigned char mode) {
    const char *name = "SiSelNClear";
    FD_EL *el = nullptr;
    SI_RC rc = find(name, sock, &el);
    if (rc != SI_OK)
        return rc;
    // A member whose last bit goes stays in the set with its position and data.
    SiSelMaskClear(name, &m_masks, sock->socketNo, mode);
    return SI_OK;
}

SI_RC SISEL_SEL_NT::clearSet() {
    // Members, positions and the results of the last select() stay; only the requests go.
    SiSelMaskClearRequests(&m_masks);
    SI_TRC(3, "%s: cleared set\n", "SiSelNClearSet");
    return SI_OK;
}

SI_RC SISEL_SEL_NT::remove(SI_SOCK const *sock, unsigned char) {
    const char *name = "SiSelNRemove";
    FD_EL *el = nullptr;
    unsigned int p = 0;
    SI_RC rc = takeOut(name, sock, &el, &p);
    if (rc != SI_OK)
        return rc;
    // A member without a newer neighbour is the head of the list, so the head has to move instead.
    if (el->prev != nullptr)
        el->prev->next = el->next;
    else
        m_head = el->next;
    if (el->next != nullptr)
        el->next->prev = el->prev;
    // Whatever the flag, a walk standing here moves on to the next older
    // member: this element may become a hole whose link leads into the
    // free list.
    if (m_iter == el)
        m_iter = el->next;
    // Saved before the slot is wiped, because the trace lines and the mask bits still need the
    // descriptor.
    int fd = el->fd;
    *el = {-1, nullptr, nullptr, nullptr, nullptr};
    // Only the top position shrinks the range, and by one. With positions 0 to 4 in use, removing
    // 3 and then 4 leaves m_highPos at 4 and slot 3 on the free list.
    if (p == m_highPos - 1) {
        --m_highPos;
    } else {
        el->next = m_free;
        m_free = el;
        SI_TRC(3, "%s: removed sock %d (pos=%u)\n", name, fd, p);
    }
    SiSelMaskDrop(&m_masks, fd);
    SI_TRC(3, "%s: removed sock %d\n", name, fd);
    return SI_OK;
}

SI_RC SISEL_SEL_NT::removeAll(unsigned char) {
    const char *name = "SiSelNRemoveAll";
    if (m_cb != nullptr)
        m_cb->resetMsg();
    m_count = m_highPos = m_highFd = 0;
    m_iter = m_head = m_free = nullptr;
    m_closed = false;
    SiSelMaskClearRequests(&m_masks);
    if (m_els != nullptr) {
        // Each slot is written out singly because empty means fd -1; filling the table with zero
        // bytes would make every slot look like descriptor 0. Table and capacity stay, so the set
        // can be filled again without init().
        for (unsigned int i = 0; i < m_capacity; ++i)
            m_els[i] = {-1, nullptr, nullptr, nullptr, nullptr};
    }
    SI_RC rc = m_index.reset(name);
    if (rc != SI_OK)
        return rc;
    SI_TRC(3, "%s: removed all sockets\n", name);
    return SI_OK;
}

SI_RC SISEL_SEL_NT::select(int timeout, unsigned int *count) {
    // Set before the wait, so each select() starts a new walk at the newest member.
    m_iter = m_head;
    return SiSelMaskSelect("SiSelNSelect", &m_masks, m_highFd, m_count, m_cb != nullptr, timeout, count, &m_closed);
}

SI_RC SISEL_SEL_NT::startLoop() {
    // The result masks are untouched, so the members of the last select() can be walked a second
    // time without waiting.
    m_iter = m_head;
    SI_TRC(3, "%s: iterator reseted\n", "SiSelNStartLoop");
    return SI_OK;
}

SI_RC SISEL_SEL_NT::next(unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
                         void const **data) {
    const char *name = "SiSelNNext";
    SiSelZeroFlags(read, readPri, write);
    while (m_iter != nullptr) {
        FD_EL *el = m_iter;
        // The cursor moves on before the member is handed out, so the caller may remove that
        // member and still continue the walk.
        m_iter = el->next;
        SI_RC rc = SI_OK;
        if (!SiSelMaskHandOut(name, &m_masks, m_closed, el->fd, read, readPri, write, &rc))
            continue;
        handOut(el, pos(el), sock, data);
        return rc;
    }
    *sock = nullptr;
    // The end is told by SI_OK with *sock NULL. Further calls give the same answer until select()
    // or startLoop() sets the cursor again.
    if (data != nullptr)
        *data = nullptr;
    if (m_cb == nullptr)
        SI_TRC(3, "%s: no more selected sockets\n", name);
    return SI_OK;
}

unsigned int SISEL_SEL_NT::getMaxSockNo() { return m_capacity; }

unsigned int SISEL_SEL_NT::getSocketNo(unsigned int p) {
    // A hole below m_highPos holds -1, which is returned converted to unsigned; positions from
    // m_highPos up give SISEL_NO_SOCKET.
    return p < m_highPos ? static_cast<unsigned int>(m_els[p].fd) : SISEL_NO_SOCKET;
}

const char *SISEL_SEL_NT::getClassName() { return "SISEL_SEL_NT"; }

int SISEL_SEL_NT::listPos(const FD_EL *el) const { return SiSelElementPos(el, m_els, m_capacity); }

SI_RC SISEL_SEL_NT::dump(FILE *stream) {
    std::fprintf(stream, "SISELNT set %p\n", static_cast<void *>(this));
    std::fprintf(stream,
                 "sockets in set: %d\nhighest pos +1: %d\nhighest fd  +1: %d\nmax entries   : %d\n"
                 "event pos     : %d\nsocket list   : %d\nfree list     : %d\ninvalid socket: %s\n",
                 m_count, m_highPos, m_highFd, m_capacity, listPos(m_iter), listPos(m_head), listPos(m_free),
                 m_closed ? "TRUE" : "false");
    std::fprintf(stream, "socket list   :\n");
    std::fprintf(stream, "  pos           pSocket            pData prv nxt FI  keyHdl | socket   ev rev");
    if (m_cb != nullptr)
        m_cb->dumpEntryMsg(stream, -1);
    std::fprintf(stream, "\n");
    // Shows up to three slots above the range in use, within the table: m_highPos 5 with capacity
    // 6 prints 0 to 5.
    for (unsigned int p = 0; p < m_highPos + 3 && p < m_capacity && m_els != nullptr; ++p) {
        const FD_EL &e = m_els[p];
        uint32_t entry = 0;
        // The FI column shows the slot that the index finds for this descriptor; in a consistent
        // set it equals the position at the start of the row.
        auto *found = e.fd >= 0 ? static_cast<FD_EL *>(m_index.find(e.fd, &entry)) : nullptr;
        char req[3] = {'-', '-', '-'}, res[3] = {'-', '-', '-'};
        if (e.fd >= 0)
            SiSelMaskLetters(&m_masks, e.fd, req, res);
        std::fprintf(stream, "%5d: %16lx %16lx %3d %3d %3d    %3d | %6d  %c%c%c %c%c%c", p,
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.sock)),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.data)), listPos(e.prev), listPos(e.next),
                     listPos(found), static_cast<int>(entry), e.fd, req[0], req[1], req[2], res[0], res[1], res[2]);
        if (m_cb != nullptr)
            m_cb->dumpEntryMsg(stream, static_cast<int>(p));
        std::fprintf(stream, "\n");
    }
    return SI_OK;
}

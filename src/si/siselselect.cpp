// siselselect.cpp - the select set over select(): the descriptor is the
// member's position in a table of SISEL_SELECT::MAX_SOCKETS elements,
// members are linked newest first with 16-bit links, and next() walks
// that list over the result masks.
#include <cstdlib>
#include <cstring>

#include "si/sisel_internal.h"
#include "si/siselmask.h"

// Uses the descriptor directly as table position, so finding a member is one array access and
// needs no index or free list. A slot is taken while its sock is not NULL, and that pointer rather
// than the links decides membership. set() links a new member at the head and puts its bits into
// the request masks; select() fills the result masks and sets the cursor to the head, from where
// next() follows the links. The capacity limits only the number of members, not the descriptor
// values. Before init() there is no table, and set(), clear() and remove() refuse every socket.
SISEL_SELECT::SISEL_SELECT() : m_capacity(MAX_SOCKETS) {}

SISEL_SELECT::~SISEL_SELECT() { std::free(m_els); }

// LIST_NULL_VAL ends the 16-bit links, so that descriptor cannot be a member.
bool SISEL_SELECT::inRange(const char *name, int fd) const {
    uint32_t limit = MAX_SOCKETS < LIST_NULL_VAL ? MAX_SOCKETS : LIST_NULL_VAL;
    if (fd >= 0 && static_cast<uint32_t>(fd) < limit)
        return true;
    if (name != nullptr)
        SI_TRC(1, "%s: sock %d out of range (0<=x<%u)\n", name, fd, limit);
    return false;
}

SI_RC SISEL_SELECT::find(const char *name, SI_SOCK const *sock, FD_EL **el) {
    if (!inRange(name, sock->socketNo))
        return SI_EINVAL;
    // The range test above has to come first, since the descriptor is used here as an array
    // subscript. A set without a table is treated as one without members.
    if (m_els == nullptr || m_els[sock->socketNo].sock == nullptr) {
        if (name != nullptr)
            SISEL_TRC_NOT_MEMBER(name, sock->socketNo);
        return SI_EINVAL;
    }
    *el = &m_els[sock->socketNo];
    return SI_OK;
}

const SiSelNames SISEL_SELECT::kNames = {"SiSelSGetMode", "SiSelSGetStat", "SiSelSGetStatEx",
                                         "SiSelSGetData", "SiSelSSetData", "SiSelSGetSocketPos"};

unsigned char SISEL_SELECT::modeOf(const FD_EL *, int fd) const { return SiSelMaskMode(&m_masks, fd); }

unsigned char SISEL_SELECT::stateOf(const FD_EL *, int fd) const { return SiSelMaskState(&m_masks, m_closed, fd); }

// Position and descriptor are the same number, so the element is not needed.
unsigned int SISEL_SELECT::posOf(const FD_EL *, int fd) const { return static_cast<unsigned int>(fd); }

SI_RC SISEL_SELECT::init(unsigned int maxSockets) {
    const char *name = "SiSelSInit";
    if (maxSockets > MAX_SOCKETS) {
        SI_TRC(1, "%s: parameter too big (%u>%u)\n", name, maxSockets, MAX_SOCKETS);
        return SI_EINVAL;
    }
    m_count = m_high = 0;
    // Taken as given, without a lower limit: a capacity of 0 is accepted, and set() then refuses
    // every new socket.
    m_capacity = maxSockets;
    m_iter = m_head = LIST_NULL_VAL;
    m_closed = false;
    SiSelMaskClearRequests(&m_masks);
    // A second init replaces the table of the first.
    std::free(m_els);
    // The table has its full size whatever the capacity, because descriptors are the subscripts: a
    // set for 2 sockets may have to hold descriptor 50. Zeroed slots have a NULL sock and so count
    // as empty.
    m_els = static_cast<FD_EL *>(std::calloc(MAX_SOCKETS, sizeof(FD_EL)));
    if (m_els == nullptr) {
        SI_ERR("%s: failed to allocate FD_EL[%u]\n", name, MAX_SOCKETS);
        return SI_EMEMORY;
    }
    // The callback gets the table size and not the capacity, since the positions reported to it
    // later are descriptors.
    if (m_cb != nullptr)
        m_cb->createMsg(MAX_SOCKETS);
    return SI_OK;
}

SI_RC SISEL_SELECT::set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) {
    const char *name = "SiSelSSet";
    int fd = sock->socketNo;
    if (!inRange(name, fd))
        return SI_EINVAL;
    if (m_els == nullptr)
        return SI_EINVAL;
    FD_EL *el = &m_els[fd];
    if (el->sock == nullptr) {
        // Tested for new members only, so a full set still accepts mode changes for the sockets it
        // has.
        if (m_count == m_capacity) {
            SI_TRC(1, "%s: maximum of sockets reached (%u)\n", name, m_capacity);
            return SI_EINVAL;
        }
        *el = {sock, data, m_head, LIST_NULL_VAL};
        // The old head learns its newer neighbour. After adding 5 and then 9 the head is 9, its
        // next is 5, and the prev of 5 is 9. The casts to 16 bits lose nothing, because inRange()
        // keeps fd below LIST_NULL_VAL.
        if (m_head != LIST_NULL_VAL)
            m_els[m_head].prev = static_cast<uint16_t>(fd);
        m_head = static_cast<uint16_t>(fd);
        ++m_count;
        // One above the highest descriptor entered so far, which bounds the masks in select().
        // remove() leaves it alone, so it may stay higher than the present members need.
        if (static_cast<unsigned int>(fd) + 1 > m_high)
            m_high = static_cast<unsigned int>(fd) + 1;
        SI_TRC(3, "%s: sock %d added to set\n", name, fd);
        if (m_cb != nullptr)
            m_cb->addMsg(static_cast<unsigned int>(fd));
    }
    SiSelMaskSet(name, &m_masks, fd, mode, abs);
    return SI_OK;
}

SI_RC SISEL_SELECT::clear(SI_SOCK const *sock, unsigned char mode) {
    const char *name = "SiSelSClear";
    FD_EL *el = nullptr;
    SI_RC rc = find(name, sock, &el);
    if (rc != SI_OK)
        return rc;
    // Only request bits go; the member stays linked even when none is left.
    SiSelMaskClear(name, &m_masks, sock->socketNo, mode);
    return SI_OK;
}

SI_RC SISEL_SELECT::clearSet() {
    SiSelMaskClearRequests(&m_masks);
    SI_TRC(3, "%s: cleared set\n", "SiSelSClearSet");
    return SI_OK;
}

SI_RC SISEL_SELECT::remove(SI_SOCK const *sock, unsigned char optimize) {
    const char *name = "SiSelSRemove";
    FD_EL *el = nullptr;
    SI_RC rc = find(name, sock, &el);
    if (rc != SI_OK)
        return rc;
    int fd = sock->socketNo;
    --m_count;
    if (m_cb != nullptr)
        m_cb->removeMsg(static_cast<unsigned int>(fd));
    // Here LIST_NULL_VAL and not 0 means no neighbour, since 0 is a valid descriptor.
    if (el->prev != LIST_NULL_VAL)
        m_els[el->prev].next = el->next;
    else
        m_head = el->next;
    if (el->next != LIST_NULL_VAL)
        m_els[el->next].prev = el->prev;
    // Without optimize the cursor steps to the next older member at once. With optimize 1 it stays
    // on the removed slot, and next() passes over that slot by its NULL sock and follows the link
    // kept in it.
    if (optimize != 1 && m_iter == fd)
        m_iter = el->next;
    SiSelMaskDrop(&m_masks, fd);
    // The links stay: a walk standing here still finds the older members.
    el->sock = nullptr;
    SI_TRC(3, "%s: removed sock %d\n", name, fd);
    return SI_OK;
}

SI_RC SISEL_SELECT::removeAll(unsigned char) {
    if (m_cb != nullptr)
        m_cb->resetMsg();
    m_count = m_high = 0;
    m_iter = m_head = LIST_NULL_VAL;
    m_closed = false;
    SiSelMaskClearRequests(&m_masks);
    // Zero bytes are enough to empty the table, because membership depends on sock alone; the zero
    // links are not used until set() writes them.
    if (m_els != nullptr)
        std::memset(m_els, 0, sizeof(FD_EL) * MAX_SOCKETS);
    SI_TRC(3, "%s: removed all sockets\n", "SiSelSRemoveAll");
    return SI_OK;
}

SI_RC SISEL_SELECT::select(int timeout, unsigned int *count) {
    // Every select() starts its walk at the newest member, even when the wait fails.
    m_iter = m_head;
    return SiSelMaskSelect("SiSelSSelect", &m_masks, m_high, m_count, m_cb != nullptr, timeout, count, &m_closed);
}

SI_RC SISEL_SELECT::startLoop() {
    // Only the cursor goes back; the result masks still hold what the last select() found.
    m_iter = m_head;
    SI_TRC(3, "%s: iterator reseted\n", "SiSelSStartLoop");
    return SI_OK;
}

SI_RC SISEL_SELECT::next(unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
                         void const **data) {
    const char *name = "SiSelSNext";
    SiSelZeroFlags(read, readPri, write);
    while (m_iter != LIST_NULL_VAL && m_els != nullptr) {
        int fd = m_iter;
        FD_EL *el = &m_els[fd];
        // Read before the member is handed out, so the caller may remove it, or even enter it
        // again at the head, without changing where the walk goes on.
        m_iter = el->next;
        SI_RC rc = SI_OK;
        // A NULL sock means that the slot under the cursor was removed during the walk; its link
        // has already been taken.
        if (el->sock == nullptr || !SiSelMaskHandOut(name, &m_masks, m_closed, fd, read, readPri, write, &rc))
            continue;
        handOut(el, static_cast<unsigned int>(fd), sock, data);
        return rc;
    }
    *sock = nullptr;
    // SI_OK with *sock NULL tells the end, and the cursor stays at LIST_NULL_VAL until select() or
    // startLoop().
    if (data != nullptr)
        *data = nullptr;
    if (m_cb == nullptr)
        SI_TRC(3, "%s: no more selected sockets\n", name);
    return SI_OK;
}

unsigned int SISEL_SELECT::getMaxSockNo() { return m_capacity; }

// Returns the position itself for the whole table and does not test whether the descriptor is a
// member.
unsigned int SISEL_SELECT::getSocketNo(unsigned int pos) { return pos < MAX_SOCKETS ? pos : SISEL_NO_SOCKET; }

const char *SISEL_SELECT::getClassName() { return "SISEL_SELECT"; }

SI_RC SISEL_SELECT::dump(FILE *stream) {
    // Shows the end mark as -1, so that it cannot be taken for a descriptor.
    auto link = [](uint16_t v) { return v == LIST_NULL_VAL ? -1 : static_cast<int>(v); };
    std::fprintf(stream, "SISELECT set %p\n", static_cast<void *>(this));
    std::fprintf(stream,
                 "sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\nevent pos     : %d\n"
                 "socket list   : %d\ninvalid socket: %s\n",
                 m_count, m_high, m_capacity, link(m_iter), link(m_head), m_closed ? "TRUE" : "false");
    std::fprintf(stream, "socket list   :\n");
    std::fprintf(stream, "  pos  pSocket  pData    prv nxt | socket   ev  rev");
    if (m_cb != nullptr)
        m_cb->dumpEntryMsg(stream, -1);
    std::fprintf(stream, "\n");
    // Rows run over descriptors, members or not: with 200 as the highest descriptor entered, rows
    // 0 to 203 appear if the table reaches that far.
    for (unsigned int fd = 0; fd < m_high + 3 && fd < MAX_SOCKETS && m_els != nullptr; ++fd) {
        const FD_EL &e = m_els[fd];
        char req[3], res[3];
        SiSelMaskLetters(&m_masks, static_cast<int>(fd), req, res);
        // The links of an empty slot are zero or left over from a removed member, so -1 is printed
        // for them instead.
        std::fprintf(stream, "%5d: %08x %08x %3d %3d | %6d %c%c%c %c%c%c", fd,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(e.sock)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(e.data)), e.sock != nullptr ? link(e.prev) : -1,
                     e.sock != nullptr ? link(e.next) : -1, fd, req[0], req[1], req[2], res[0], res[1], res[2]);
        if (m_cb != nullptr)
            m_cb->dumpEntryMsg(stream, static_cast<int>(fd));
        std::fprintf(stream, "\n");
    }
    return SI_OK;
}

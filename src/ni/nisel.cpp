// nisel.cpp - the NI select set: creation over a socket select set, the
// position records kept in step through the implementation's messages,
// the sel and buf lists, registering and querying handles, and the dump.
#include <initializer_list>
#include <new>

#include "ni/nisel_internal.h"

// These variables give callers outside the class the flag values; the functions below work on the
// class constants and never read them.
unsigned char NISEL_READ = SISEL::READ;
unsigned char NISEL_WRITE = SISEL::WRITE;
unsigned char NISEL_CONNECT = NISEL::CONNECT;

namespace {

// Names "0" to "FF", then again from "0".
unsigned char g_nextName;

// Both read bits together stand for a waiting connection on a listening socket, in either
// direction of the flag translation.
constexpr unsigned char kReadBits = SISEL::READ | SISEL::READ_PRI;
constexpr int kNone = NISEL_IMPL::LIST_NULL_VAL;

// The sole member of a list passes this test as well, since it has neither a neighbour before nor
// after it. Code that must tell it from an unlinked record also compares the list's head.
bool IsLinkedNowhere(const NISEL_IMPL::POS_REC &r) { return r.next == kNone && r.prev == kNone; }
bool IsEmpty(const NISEL_IMPL::POS_REC &r) { return r.hdl == kNone && IsLinkedNowhere(r); }

} // namespace

// ---- Kinds and flags ----

NITAB *NiISelSlot(NI_HDL hdl) {
    // Handle -1, which marks a record without handle, ends here, so callers can pass a record's
    // hdl without testing it first.
    if (hdl < 0 || nitab == nullptr)
        return nullptr;
    // The low three bits do not take part in the slot number: handles 40 to 47 all lead to slot 5,
    // and handle 43 is accepted only while that slot's mHdl is 43. This is how a number kept from
    // an earlier use of the slot is told from the present one.
    unsigned slot = static_cast<unsigned>(hdl) >> 3;
    if (slot >= ni_max_hdls)
        return nullptr;
    NITAB *pHdl = &nitab[slot];
    return pHdl->mType >= NI_FIRST_PUBLIC_STAT && pHdl->mHdl == hdl ? pHdl : nullptr;
}

// Fills socks from the front and returns how many entries are valid. The array needs room for two,
// because a LISTEN handle may have both sockets open. That kind can also give 0, when neither is
// open, while the other kinds give exactly one socket without looking at its number.
int NiISelSockets(NITAB *pHdl, SI_SOCK *socks[2]) {
    switch (NiISelKindOf(pHdl)) {
    case NiSelKind::LISTEN: {
        int n = 0;
        // The order matters to NiISelPrimarySocket, which takes the first entry: the mIPSocket if
        // it is open, otherwise the mUDSocket.
        for (SI_SOCK *s : {&pHdl->lis.mIPSocket, &pHdl->lis.mUDSocket}) {
            if (s->socketNo != NI_INVALID_SOCK)
                socks[n++] = s;
        }
        return n;
    }
    case NiSelKind::RI_LISTEN:
        socks[0] = &pHdl->ril.mSocket;
        return 1;
    default:
        socks[0] = &pHdl->con.mSocket;
        return 1;
    }
}

bool NiISelOwnsSocket(NITAB *pHdl, int sockNo) {
    SI_SOCK *socks[2];
    int n = NiISelSockets(pHdl, socks);
    for (int i = 0; i < n; ++i) {
        // Descriptor numbers are compared, not SI_SOCK addresses, so a caller may ask about a
        // socket object of its own.
        if (socks[i]->socketNo == sockNo)
            return true;
    }
    return false;
}

SI_SOCK *NiISelPrimarySocket(NITAB *pHdl) {
    SI_SOCK *socks[2];
    return NiISelSockets(pHdl, socks) > 0 ? socks[0] : nullptr;
}

// Maps handle flags to what the socket set must watch. A listening socket reports a waiting
// connection as readable, so CONNECT becomes both read bits and any other flag is dropped. For
// other kinds READ also asks for READ_PRI, so urgent data wakes the handle; WRITE passes
// unchanged.
unsigned char NiISelToSocketFlags(NiSelKind kind, unsigned char flags) {
    if (kind == NiSelKind::LISTEN || kind == NiSelKind::RI_LISTEN)
        return (flags & NISEL::CONNECT) != 0 ? kReadBits : 0;
    return (flags & SISEL::READ) != 0 ? flags | SISEL::READ_PRI : flags;
}

// The way back from NiISelToSocketFlags: READ_PRI alone on a connection comes back as READ, and
// either read bit on a listen kind comes back as CONNECT alone. Without a read bit the flags of a
// listen kind are returned as they are.
unsigned char NiISelFromSocketFlags(NiSelKind kind, unsigned char flags) {
    if (kind == NiSelKind::LISTEN || kind == NiSelKind::RI_LISTEN)
        return (flags & kReadBits) != 0 ? NISEL::CONNECT : flags;
    if ((flags & SISEL::READ_PRI) != 0)
        flags = static_cast<unsigned char>((flags & ~SISEL::READ_PRI) | SISEL::READ);
    return flags;
}

// The result is a mask: set() and clear() refuse flags with a bit outside it. A buffered handle
// may use CONNECT next to READ and WRITE, whereas a listen handle accepts nothing but CONNECT.
unsigned char NiISelKindFlags(const NITAB *pHdl) {
    switch (NiISelKindOf(pHdl)) {
    case NiSelKind::LISTEN:
    case NiSelKind::RI_LISTEN:
        return NISEL::CONNECT;
    case NiSelKind::BUFFERED:
        return SISEL::READ | SISEL::WRITE | NISEL::CONNECT;
    default:
        return SISEL::READ | SISEL::WRITE;
    }
}

namespace {

NI_RC InvalidFlags(const char *name, const NITAB *pHdl) {
    NiSelKind kind = NiISelKindOf(pHdl);
    const char *fmt = kind == NiSelKind::LISTEN || kind == NiSelKind::RI_LISTEN
                          ? "%s: invalid flags for listen hdl %d"
                          : "%s: invalid flags for none listen hdl %d";
    return NI_FAIL(NIEINVAL, tf, NI_LINE_WARN, fmt, name, pHdl->mHdl);
}

} // namespace

// ---- Creation ----

NISEL_IMPL::NISEL_IMPL() = default;

// Makes the set in two stages: the caller gets an object with an implementation but no records,
// and init() must follow before handles can be registered. *ppSet stays null on every failure; on
// success the caller owns the object.
NI_RC NISEL_IMPL::createSet(unsigned char const *impl, NISEL_IMPL **ppSet) {
    const char *name = "NiSelICreateSet";
    *ppSet = nullptr;
    auto *set = new (std::nothrow) NISEL_IMPL;
    if (set == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: new failed for %d bytes", name, static_cast<int>(sizeof *set));
        NI_SYSERR(tf, "%s: new failed for %d bytes\n", name, static_cast<int>(sizeof *set));
        return NIEINTERN;
    }
    SI_RC sirc = set->addSpecImpl(impl);
    if (sirc != SI_OK) {
        // The destructor copes with a half-made set: it tests m_impl before using it, and with a
        // capacity of 0 removeAll has no records to walk.
        delete set;
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: addSpecImpl failed (sirc=%d)", name, sirc);
    }
    // This has to come before init(), because the records are allocated in answer to the
    // implementation's createMsg.
    set->m_impl->regCBFunc(&set->m_cb);
    // At most two hex digits, so the name fits m_name. After 256 sets the names repeat, so they
    // serve for traces and dumps and not as a key.
    std::snprintf(set->m_name, sizeof set->m_name, "%X", g_nextName++);
    NI_TRC(tf, 3, "%s: new set%s\n", name, set->m_name);
    *ppSet = set;
    return QOR_O_K;
}

// The messages are switched off first, so the teardown of the socket set no longer edits the
// records through m_cb.
NISEL_IMPL::~NISEL_IMPL() {
    if (m_impl != nullptr)
        m_impl->regCBFunc(nullptr);
    removeAll(1);
    // The records go last because removeAll still reads them to find the buffered handles.
    delete[] m_recs;
}

NI_RC NISEL_IMPL::init(unsigned int maxSockets) {
    const char *name = "NiSelIInit";
    // On success the implementation has sent createMsg, and onCreate has allocated one record per
    // position. That message has no return value, so the null test on m_recs below is how a failed
    // allocation reaches the caller.
    SI_RC sirc = m_impl->init(maxSockets);
    switch (sirc) {
    case SI_OK:
        break;
    case SI_EINTERN:
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: internal error", name);
    case SI_EMEMORY:
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: memory allocation failed", name);
    case SI_EINVAL:
        return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: param maxSockets invalid (%d)", name,
                       static_cast<int>(maxSockets));
    default:
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: unknown error %d", name, sirc);
    }
    // The records' allocation failure was recorded where it happened.
    if (m_recs == nullptr)
        return NIEINTERN;
    NI_TRC(tf, 3, "%s: size of set%s is %d\n", name, m_name, static_cast<int>(maxSockets));
    return QOR_O_K;
}

// ---- Messages of the implementation ----

void NISEL_IMPL::CB_FUNCS_IMPL::createMsg(unsigned int maxSockets) { m_set->onCreate(maxSockets); }
// A position is converted to int because the records use -1 for none; validPos then turns away
// negative and too large values alike.
void NISEL_IMPL::CB_FUNCS_IMPL::addMsg(unsigned int pos) { m_set->onAdd(static_cast<int>(pos)); }
void NISEL_IMPL::CB_FUNCS_IMPL::moveMsg(unsigned int from, unsigned int to) {
    m_set->onMove(static_cast<int>(from), static_cast<int>(to));
}
void NISEL_IMPL::CB_FUNCS_IMPL::removeMsg(unsigned int pos) { m_set->onRemove(static_cast<int>(pos)); }
void NISEL_IMPL::CB_FUNCS_IMPL::resetMsg() { m_set->onReset(); }
void NISEL_IMPL::CB_FUNCS_IMPL::selectMsg(unsigned int pos) { m_set->m_selPos = static_cast<int>(pos); }
void NISEL_IMPL::CB_FUNCS_IMPL::dumpEntryMsg(FILE *stream, int pos) { m_set->onDumpEntry(stream, pos); }

// Starts the records afresh for n positions. The old ones are deleted, so both lists and the
// cursor, which refer to them by position, are emptied too.
void NISEL_IMPL::onCreate(unsigned int n) {
    const char *name = "NiSelICreateMsg";
    delete[] m_recs;
    // Capacity is 0 until the new records are filled. If the allocation fails it stays 0, validPos
    // refuses every position, and later messages do nothing harmful to a null m_recs.
    m_capacity = 0;
    m_selList = LIST{};
    m_bufList = LIST{};
    m_cursor = kNone;
    m_recs = new (std::nothrow) POS_REC[n];
    if (m_recs == nullptr) {
        int size = static_cast<int>(sizeof(POS_REC));
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: new failed for %d*%d bytes", name, static_cast<int>(n), size);
        NI_SYSERR(tf, "%s: new failed for %d*%d bytes\n", name, static_cast<int>(n), size);
        return;
    }
    for (unsigned int i = 0; i < n; ++i)
        m_recs[i] = POS_REC{kNone, kNone, kNone};
    m_capacity = n;
}

// Ties the new position to the handle that set() is registering. Outside of that call m_setHdl is
// -1, and the record then describes a socket without handle.
void NISEL_IMPL::onAdd(int pos) {
    const char *name = "NiSelIAddMsg";
    if (!validPos(pos)) {
        NI_TRC(tf, 1, "%s: internal status error (hdl %d;%d)\n", name, m_setHdl, pos);
        return;
    }
    POS_REC &r = m_recs[pos];
    if (!IsEmpty(r)) {
        NI_TRC(tf, 1, "%s: internal status error (hdl %d;%d)\n", name, r.hdl, pos);
        // A leftover record may still be chained; overwriting it without unlinking would leave its
        // neighbours or a list head pointing at the new entry.
        unlinkAnywhere(pos);
    }
    r = POS_REC{m_setHdl, kNone, kNone};
    if (m_setHdl != kNone)
        NI_TRC(tf, 3, "%s: added hdl %d to set%s\n", name, m_setHdl, m_name);
}

// Carries a record to another position and redirects whatever pointed at the old one. With a list
// 4, 9, 2 and a move from 9 to 3, record 3 takes prev 4 and next 2, record 4 gets next 3 and
// record 2 gets prev 3, so the chain reads 4, 3, 2. The count does not change.
void NISEL_IMPL::onMove(int from, int to) {
    const char *name = "NiSelIMoveMsg";
    if (!validPos(from) || !validPos(to)) {
        NI_TRC(tf, 1, "%s: internal status error (hdl %d;%d)\n", name, from, to);
        return;
    }
    if (!IsEmpty(m_recs[to])) {
        NI_TRC(tf, 1, "%s: internal status error (hdl %d;%d)\n", name, m_recs[to].hdl, to);
        unlinkAnywhere(to);
    }
    POS_REC &r = m_recs[to];
    r = m_recs[from];
    m_recs[from] = POS_REC{kNone, kNone, kNone};
    // No predecessor means the record is either the head of one of the lists or in none, so both
    // heads are compared; if neither matches there is nothing to redirect.
    if (r.prev == kNone) {
        if (m_selList.head == from)
            m_selList.head = to;
        else if (m_bufList.head == from)
            m_bufList.head = to;
    } else {
        m_recs[r.prev].next = to;
    }
    if (r.next != kNone)
        m_recs[r.next].prev = to;
    // A loop under way goes on with the same entry at its new place.
    if (m_cursor == from)
        m_cursor = to;
}

void NISEL_IMPL::onRemove(int pos) {
    const char *name = "NiSelIRemoveMsg";
    if (!validPos(pos))
        return;
    POS_REC &r = m_recs[pos];
    // Looked up while the links are intact, since the list is found by following them.
    LIST *list = listOf(pos);
    if (list != nullptr) {
        // The buffered layer takes its positions out before they go.
        NITAB *pHdl = NiISelSlot(r.hdl);
        if (pHdl != nullptr && pHdl->mpXhdl != nullptr)
            NI_TRC(tf, 1, "%s: internal status error (hdl %d;%d)\n", name, r.hdl, pos);
        listRemove(*list, pos);
    }
    // Only the handle is left to clear here, as listRemove resets the links of the position it
    // takes out.
    r.hdl = kNone;
}

// Forgets every position at once, without unlinking them one by one, and rewinds the cursor.
// Entries still in the buf list are traced as a status error but dropped all the same.
void NISEL_IMPL::onReset() {
    const char *name = "NiSelIResetMsg";
    m_selList = LIST{};
    m_cursor = kNone;
    m_phase = 0;
    if (m_bufList.head != kNone || m_bufList.count != 0)
        NI_TRC(tf, 1, "%s: internal status error (%d;%d)\n", name, m_bufList.head, static_cast<int>(m_bufList.count));
    m_bufList = LIST{};
    for (unsigned int i = 0; i < m_capacity; ++i)
        m_recs[i] = POS_REC{kNone, kNone, kNone};
}

void NISEL_IMPL::onDumpEntry(FILE *stream, int pos) {
    // Position -1 asks for the column headings that go with the entries' lines.
    if (pos == -1) {
        std::fputs(" | handle  prv nxt | t", stream);
        return;
    }
    if (!validPos(pos))
        return;
    const POS_REC &r = m_recs[pos];
    std::fprintf(stream, " | hdl %-3d %3d %3d |", r.hdl, r.prev, r.next);
    NITAB *pHdl = NiISelSlot(r.hdl);
    // The handle is -1 or no longer matches its slot, so there is no type to print.
    if (pHdl == nullptr) {
        std::fputs(" -", stream);
        return;
    }
    const char *kind;
    switch (pHdl->mType) {
    case NI_LISTEN:
        kind = " L";
        break;
    case NI_RI_LISTEN:
        kind = " R";
        break;
    case NI_CONN_WAIT:
        kind = " W";
        break;
    case NI_CONNECTED:
    case NI_ACCEPTED:
        kind = " C";
        break;
    case NI_DG_CONNECTED:
    case NI_DG_UNCONNECTED:
        kind = " D";
        break;
    default:
        kind = " E";
        break;
    }
    std::fprintf(stream, "%s %x ", kind, pHdl->mType);
    bool connection = pHdl->mType == NI_CONN_WAIT || pHdl->mType == NI_CONNECTED || pHdl->mType == NI_ACCEPTED;
    if (connection && pHdl->mpXhdl != nullptr)
        NiBufISelDump(pHdl, pHdl->mpXhdl, stream);
}

// ---- Lists ----

namespace {

const char *ListWord(const NISEL_IMPL::LIST &list, NISEL_IMPL &set) {
    // Lists are told apart by address, so the argument must be the set's own member and not a copy
    // of it.
    if (&list == &set.selList())
        return "sel";
    return &list == &set.bufList() ? "buf" : "???";
}

} // namespace

// The callers trace before they change the list, so the count shown is the one before the insert
// or removal. The first letter of what picks the preposition: "add" gives "to", and another word
// gives "from".
void NISEL_IMPL::traceMarker(const char *name, const char *what, int pos, const LIST &list) {
    NI_TRC(tf, 3, "%s: %s hdl %d [%d] %s %s-list (%d) of set%s\n", name, what, validPos(pos) ? m_recs[pos].hdl : kNone,
           pos, what[0] == 'a' ? "to" : "from", ListWord(list, *this), static_cast<int>(list.count), m_name);
}

// Puts pos at the front, so a list runs from the latest insert to the earliest: adding 5 to the
// list 2, 8 gives 5, 2, 8 and a count of 3.
void NISEL_IMPL::listInsert(LIST &list, int pos) {
    const char *name = "NiSelIListInsert";
    traceMarker(name, "add", pos, list);
    if (!validPos(pos)) {
        NI_TRC(tf, 1, "%s: internal status error (%d;%d)\n", name, pos, list.head);
        return;
    }
    POS_REC &r = m_recs[pos];
    // Inserting a position twice is quietly ignored. The head test is needed for a list with one
    // member, whose links are both -1.
    if (!IsLinkedNowhere(r) || list.head == pos)
        return;
    r.next = list.head;
    if (list.head != kNone)
        m_recs[list.head].prev = pos;
    r.prev = kNone;
    list.head = pos;
    ++list.count;
}

void NISEL_IMPL::listRemove(LIST &list, int pos) {
    const char *name = "NiSelIListRemove";
    traceMarker(name, "remove", pos, list);
    if (!validPos(pos)) {
        NI_TRC(tf, 1, "%s: internal status error (%d;%d)\n", name, pos, list.head);
        return;
    }
    POS_REC &r = m_recs[pos];
    // Removing a position that is not linked is no error. A sole member also has no links, and the
    // head test keeps it from being mistaken for one.
    if ((IsLinkedNowhere(r) && list.head != pos) || list.count == 0)
        return;
    // The cursor must step on while r still has its links; once they are cleared the loop would
    // lose the rest of the list. The removed entry is skipped and its successor comes next.
    if (m_cursor == pos)
        incNext();
    if (r.prev == kNone) {
        if (list.head != pos) {
            NI_TRC(tf, 1, "%s: internal status error (%d;%d)\n", name, pos, list.head);
            r.next = kNone;
            return;
        }
        list.head = r.next;
        if (r.next != kNone)
            m_recs[r.next].prev = kNone;
    } else {
        // Taking 8 out of 5, 8, 2 sets the next of 5 to 2 and, below, the prev of 2 to 5.
        m_recs[r.prev].next = r.next;
        if (r.next != kNone)
            m_recs[r.next].prev = r.prev;
    }
    r.next = r.prev = kNone;
    --list.count;
}

// The list whose chain holds pos, found through its first record.
NISEL_IMPL::LIST *NISEL_IMPL::listOf(int pos) {
    int first = pos;
    // The step limit ends the walk even if damaged links form a ring. Starting at an unlinked
    // position, first stays pos, which matches neither head, and the result is null.
    for (unsigned int steps = 0; steps < m_capacity && validPos(m_recs[first].prev); ++steps)
        first = m_recs[first].prev;
    if (first == m_selList.head)
        return &m_selList;
    if (first == m_bufList.head)
        return &m_bufList;
    return nullptr;
}

void NISEL_IMPL::unlinkAnywhere(int pos) {
    LIST *list = listOf(pos);
    if (list != nullptr)
        listRemove(*list, pos);
    // The links are cleared even when no list was found or listRemove returned early, so the
    // caller can reuse the record.
    m_recs[pos].next = m_recs[pos].prev = kNone;
}

// Moves the cursor one entry on and crosses from the sel list to the buf list. With sel list 5, 2
// and buf list 7 it goes 5, 2, 7 and then -1. Once it is -1 it stays there until startLoop.
void NISEL_IMPL::incNext() {
    if (m_cursor == kNone)
        return;
    m_cursor = m_recs[m_cursor].next;
    // The phase keeps the crossing to a single time; without it the end of the buf list would lead
    // back to its own head.
    if (m_cursor == kNone && m_phase == 0) {
        m_phase = 1;
        m_cursor = m_bufList.head;
    }
}

NI_RC NISEL_IMPL::startLoop() {
    // With an empty sel list the loop begins in the buf list at once, because incNext does nothing
    // for a cursor of -1 and could not cross over. If both lists are empty the cursor is -1 from
    // the start.
    if (m_selList.head == kNone) {
        m_phase = 1;
        m_cursor = m_bufList.head;
    } else {
        m_phase = 0;
        m_cursor = m_selList.head;
    }
    return QOR_O_K;
}

// ---- Registering handles ----

NI_RC NISEL_IMPL::setError(SI_RC sirc, const char *func, NI_HDL hdl) {
    // The same code means different things by operation: on registering it is reported as a full
    // set, while queryError reports it as a handle that is not in the set.
    if (sirc == SI_EINVAL)
        return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: set failed for hdl %d set%s; maxSockets reached (%d)", func, hdl,
                       m_name, static_cast<int>(getMaxSockNo()));
    if (sirc == SI_EINTERN)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: set failed for hdl %d set%s; internal error", func, hdl,
                       m_name);
    return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: set failed for hdl %d set%s; unknown error %d", func, hdl, m_name,
                   sirc);
}

// The failures of clear and remove ("internal error" for 14) and of the
// queries (14 is just another error).
NI_RC NISEL_IMPL::opError(const char *op, SI_RC sirc, const char *func, NI_HDL hdl) {
    if (sirc == SI_EINTERN)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: %s failed for hdl %d; internal error", func, op, hdl);
    return queryError(op, sirc, func, hdl);
}

NI_RC NISEL_IMPL::queryError(const char *op, SI_RC sirc, const char *func, NI_HDL hdl) {
    if (sirc == SI_EINVAL)
        return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: %s failed for hdl %d; handle not member of set", func, op, hdl);
    return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: %s failed for hdl %d; unknown error %d", func, op, hdl, sirc);
}

// Checks the handle and flags, drops stale members and only then registers, so a refused call
// leaves the set unchanged.
NI_RC NISEL_IMPL::set(NI_HDL hdl, unsigned char flags, void const *data, unsigned char abs) {
    const char *name = "NiSelISet";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_TRC(tf, 3, "%s: set flags %x\n", name, flags);
    // Any bit outside the kind's mask refuses the whole call: READ together with CONNECT on a
    // listen handle leaves READ over and gives NIEINVAL.
    if ((flags & ~NiISelKindFlags(pHdl)) != 0)
        return InvalidFlags(name, pHdl);
    NI_RC rc = dropStaleMembers(pHdl);
    if (rc != QOR_O_K)
        return rc;
    // Positions the implementation adds meanwhile belong to this handle.
    m_setHdl = hdl;
    rc = setSockets(pHdl, flags, data, abs);
    // Reset on failure as well; otherwise a socket added later through the socket face would be
    // recorded under this handle.
    m_setHdl = kNone;
    return rc;
}

// A member of the socket set under one of the handle's descriptor numbers
// that belongs to another handle was left behind by a handle closed
// without leaving the set, and the number was reopened since: it goes, so
// that the handle's socket is added anew, recorded as the handle's own and
// registered with the kernel afresh.
NI_RC NISEL_IMPL::dropStaleMembers(NITAB *pHdl) {
    SI_SOCK *socks[2];
    int n = NiISelSockets(pHdl, socks);
    for (int i = 0; i < n; ++i) {
        unsigned int pos = 0;
        // The tests run in this order because each relies on the one before: pos has a meaning
        // only for a member, and the record is read only at a valid position. A record of -1 also
        // differs from the handle, so a socket that was set without handle is replaced too.
        if (!m_impl->isMember(socks[i]) || m_impl->getSocketPos(socks[i], &pos) != SI_OK ||
            !validPos(static_cast<int>(pos)) || m_recs[pos].hdl == pHdl->mHdl)
            continue;
        NI_TRC(tf, 1, "NiSelISet: sock %d of hdl %d still in set%s for hdl %d; remove now\n", socks[i]->socketNo,
               pHdl->mHdl, m_name, m_recs[pos].hdl);
        SI_RC sirc = m_impl->remove(socks[i], 0);
        if (sirc != SI_OK)
            return opError("remove", sirc, "NiSelISet", pHdl->mHdl);
    }
    return QOR_O_K;
}

// A socket set through the socket face under a number that a handle closed
// without leaving the set left behind: the position's record still names
// that handle, so that every select would skip the socket as the handle's
// mismatch (the epoll set loses the member through the kernel, the poll
// set keeps it).  The stale member goes first, and the socket is added as
// one of its own.
SI_RC NISEL_IMPL::set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) {
    unsigned int pos = 0;
    if (m_impl->isMember(sock) && m_impl->getSocketPos(sock, &pos) == SI_OK && validPos(static_cast<int>(pos)) &&
        m_recs[pos].hdl != kNone) {
        NI_HDL owner = m_recs[pos].hdl;
        NITAB *pHdl = NiISelSlot(owner);
        // Either the handle is gone from its slot, or it lives on with a different descriptor. A
        // live handle that still owns this number keeps its member, and the call below then works
        // on that entry.
        if (pHdl == nullptr || !NiISelOwnsSocket(pHdl, sock->socketNo)) {
            NI_TRC(tf, 1, "NiSelISet: sock %d still in set%s for hdl %d; remove now\n", sock->socketNo, m_name, owner);
            SI_RC sirc = m_impl->remove(sock, 0);
            if (sirc != SI_OK)
                return sirc;
        }
    }
    // m_setHdl is -1 here, so if the socket is added anew, onAdd records it as one without handle.
    return SISEL_IMPL::set(sock, mode, data, abs);
}

NI_RC NISEL_IMPL::setSockets(NITAB *pHdl, unsigned char flags, void const *data, unsigned char abs) {
    NiSelKind kind = NiISelKindOf(pHdl);
    // The buffered layer gets the set itself and the untranslated flags, since such a handle can
    // be ready without a socket event and may need a place in the buf list.
    if (kind == NiSelKind::BUFFERED)
        return NiBufISelSet(pHdl, pHdl->mpXhdl, this, flags, data, abs);
    SI_SOCK *socks[2];
    int n = NiISelSockets(pHdl, socks);
    for (int i = 0; i < n; ++i) {
        // Both sockets of a listen handle get the same mode and data, which is why getMode can ask
        // just one of them.
        SI_RC sirc = m_impl->set(socks[i], NiISelToSocketFlags(kind, flags), data, abs);
        if (sirc != SI_OK)
            return setError(sirc, "NiSelISet", pHdl->mHdl);
    }
    return QOR_O_K;
}

NI_RC NISEL_IMPL::clear(NI_HDL hdl, unsigned char flags) {
    const char *name = "NiSelIClear";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_TRC(tf, 3, "%s: clear flags %x\n", name, flags);
    if ((flags & ~NiISelKindFlags(pHdl)) != 0)
        return InvalidFlags(name, pHdl);
    // Unlike set(), this needs neither m_setHdl nor the stale check, as it registers nothing
    // itself.
    return clearSockets(pHdl, flags);
}

NI_RC NISEL_IMPL::clearSockets(NITAB *pHdl, unsigned char flags) {
    NiSelKind kind = NiISelKindOf(pHdl);
    if (kind == NiSelKind::BUFFERED)
        return NiBufISelClear(pHdl, pHdl->mpXhdl, this, flags);
    SI_SOCK *socks[2];
    int n = NiISelSockets(pHdl, socks);
    for (int i = 0; i < n; ++i) {
        SI_RC sirc = m_impl->clear(socks[i], NiISelToSocketFlags(kind, flags));
        if (sirc != SI_OK)
            return opError("clear", sirc, "NiSelIClear", pHdl->mHdl);
    }
    return QOR_O_K;
}

NI_RC NISEL_IMPL::remove(NI_HDL hdl, unsigned char optimize) {
    const char *name = "NiSelIRemove";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_RC rc = removeSockets(pHdl, optimize);
    if (rc == QOR_O_K)
        NI_TRC(tf, 3, "%s: removed hdl %d\n", name, hdl);
    return rc;
}

// For a buffered handle the buffered layer goes first, so that it can take the position out of the
// buf list before the position vanishes; onRemove traces a status error otherwise.
NI_RC NISEL_IMPL::removeSockets(NITAB *pHdl, unsigned char optimize) {
    if (NiISelKindOf(pHdl) == NiSelKind::BUFFERED) {
        NI_RC rc = NiBufISelRemove(pHdl, pHdl->mpXhdl, this, optimize);
        // The buffered layer's update may have taken the socket out already.
        if (rc != QOR_O_K || !m_impl->isMember(&pHdl->con.mSocket))
            return rc;
    }
    SI_SOCK *socks[2];
    int n = NiISelSockets(pHdl, socks);
    for (int i = 0; i < n; ++i) {
        SI_RC sirc = m_impl->remove(socks[i], optimize);
        if (sirc != SI_OK)
            return opError("remove", sirc, "NiSelIRemove", pHdl->mHdl);
    }
    return QOR_O_K;
}

NI_RC NISEL_IMPL::removeAll(unsigned char destroy) {
    const char *name = "NiSelIRemoveAll";
    // Buffered handles leave through their own layer before the socket set is emptied, since the
    // reset message expects an empty buf list. The first failure ends the call with the remaining
    // members still in place.
    for (unsigned int pos = 0; pos < m_capacity; ++pos) {
        NITAB *pHdl = NiISelSlot(m_recs[pos].hdl);
        if (pHdl == nullptr || NiISelKindOf(pHdl) != NiSelKind::BUFFERED)
            continue;
        NI_RC rc = NiBufISelRemove(pHdl, pHdl->mpXhdl, this, 0);
        if (rc != QOR_O_K)
            return rc;
    }
    // Reached with a null m_impl when the destructor runs after a failed createSet.
    if (m_impl == nullptr)
        return QOR_O_K;
    SI_RC sirc = m_impl->removeAll(destroy);
    if (sirc == SI_EINTERN)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: removeAll failed; internal error", name);
    if (sirc != SI_OK)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: removeAll failed; unknown error %d", name, sirc);
    return QOR_O_K;
}

// ---- Queries ----

NI_RC NISEL_IMPL::getMode(NI_HDL hdl, unsigned char *mode) {
    const char *name = "NiSelIGetMode";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NiSelKind kind = NiISelKindOf(pHdl);
    if (kind == NiSelKind::BUFFERED)
        return NiBufISelGetMode(pHdl, pHdl->mpXhdl, this, mode);
    *mode = 0;
    // One socket is enough, because setSockets and clearSockets treat both sockets of a listen
    // handle alike. A listen handle with no open socket reports mode 0.
    SI_SOCK *sock = NiISelPrimarySocket(pHdl);
    if (sock != nullptr) {
        SI_RC sirc = m_impl->getMode(sock, mode);
        if (sirc != SI_OK)
            return queryError("getMode", sirc, name, hdl);
    }
    *mode = NiISelFromSocketFlags(kind, *mode);
    return QOR_O_K;
}

NI_RC NISEL_IMPL::getStat(NI_HDL hdl, unsigned char *stat) {
    const char *name = "NiSelIGetStat";
    constexpr unsigned char kMask = SISEL::READ | SISEL::WRITE | NISEL::CONNECT;
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NiSelKind kind = NiISelKindOf(pHdl);
    if (kind == NiSelKind::BUFFERED) {
        NI_RC rc = NiBufISelGetStat(pHdl, pHdl->mpXhdl, this, stat);
        *stat &= kMask;
        return rc;
    }
    // A listen handle is ready when either of its sockets is.
    *stat = 0;
    SI_SOCK *socks[2];
    int n = NiISelSockets(pHdl, socks);
    // Stops at the first socket with any status, so a later idle socket cannot overwrite the
    // result with 0.
    for (int i = 0; i < n && *stat == 0; ++i) {
        SI_RC sirc = m_impl->getStat(socks[i], stat);
        if (sirc != SI_OK)
            return queryError("getStat", sirc, name, hdl);
    }
    *stat = NiISelFromSocketFlags(kind, *stat) & kMask;
    return QOR_O_K;
}

NI_RC NISEL_IMPL::getData(NI_HDL hdl, void const **data) {
    const char *name = "NiSelIGetData";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    *data = nullptr;
    SI_SOCK *socks[2];
    int n = NiISelSockets(pHdl, socks);
    // The first data pointer that is not null wins. A null result with return value 0 means the
    // sockets are members but carry no data.
    for (int i = 0; i < n && *data == nullptr; ++i) {
        SI_RC sirc = m_impl->getData(socks[i], data);
        if (sirc != SI_OK)
            return queryError("getData", sirc, name, hdl);
    }
    return QOR_O_K;
}

NI_RC NISEL_IMPL::setData(NI_HDL hdl, void const *data) {
    const char *name = "NiSelISetData";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    SI_SOCK *socks[2];
    int n = NiISelSockets(pHdl, socks);
    // Goes straight to the sockets for buffered handles too, without a call into the buffered
    // layer, just as getData does.
    for (int i = 0; i < n; ++i) {
        SI_RC sirc = m_impl->setData(socks[i], data);
        if (sirc != SI_OK)
            return queryError("setData", sirc, name, hdl);
    }
    return QOR_O_K;
}

// Looks the handle up through NiISelSlot instead of NiICheckHdl, so a bad or closed handle simply
// counts as no member.
unsigned char NISEL_IMPL::isMember(NI_HDL hdl) {
    NITAB *pHdl = NiISelSlot(hdl);
    if (pHdl == nullptr)
        return 0;
    // The buffered layer's answer can be something other than 0 or 1; only an exact 1 counts as
    // membership.
    if (NiISelKindOf(pHdl) == NiSelKind::BUFFERED)
        return NiBufISelIsMember(pHdl, pHdl->mpXhdl, this) == 1 ? 1 : 0;
    SI_SOCK *sock = NiISelPrimarySocket(pHdl);
    return sock != nullptr && m_impl->isMember(sock) ? 1 : 0;
}

unsigned int NISEL_IMPL::getMaxSockNo() { return m_impl->getMaxSockNo(); }

unsigned int NISEL_IMPL::getError() { return m_statusErrors; }

const char *NISEL_IMPL::getClassName() { return m_impl->getClassName(); }

NI_RC NISEL_IMPL::dump(FILE *stream) {
    // The class has two bases, and the cast prints the address of the NISEL part, the pointer that
    // users of the interface hold.
    std::fprintf(stream, "NISEL set %p (%s)\n", static_cast<void *>(static_cast<NISEL *>(this)), m_name);
    std::fprintf(stream,
                 "select list   : %d (%d)\nready list    : %d (%d)\nnext          : %d (%c)\n"
                 "set handle    : %d (-1)\nsel handle    : %d\nmax entries   : %d\nRI servers    : %d\n",
                 m_selList.head, static_cast<int>(m_selList.count), m_bufList.head, static_cast<int>(m_bufList.count),
                 m_cursor, m_phase == 1 ? 'b' : 's', m_setHdl, m_selPos, static_cast<int>(m_capacity), m_riServers);
    // The implementation's own dump comes last; through dumpEntryMsg the set adds its handle and
    // link columns to those lines.
    m_impl->dump(stream);
    return QOR_O_K;
}

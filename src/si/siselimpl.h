// siselimpl.h - the four select-set implementations behind SISEL_IMPL:
// SISEL_POLL (poll entries), SISEL_EPOLL (an epoll instance), SISEL_SELECT
// (select masks, the descriptor is the position) and SISEL_SEL_NT (select
// masks with positions and an index).  The factory builds EPOLL or POLL,
// and SELECT on request; SEL_NT is built only by type.
#ifndef SI_SISELIMPL_H
#define SI_SISELIMPL_H

#include <cstdint>

#include "si/sisel.h"
#include "si/siselaccess.h"
#include "si/siselindex.h"

// The operations every implementation overrides (the member queries
// come from SiSelAccess).
#define SISEL_SPEC_OPERATIONS                                                                                          \
    SI_RC init(unsigned int maxSockets) override;                                                                      \
    SI_RC set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) override;                  \
    SI_RC clear(SI_SOCK const *sock, unsigned char mode) override;                                                     \
    SI_RC clearSet() override;                                                                                         \
    SI_RC remove(SI_SOCK const *sock, unsigned char optimize) override;                                                \
    SI_RC removeAll(unsigned char destroy) override;                                                                   \
    SI_RC select(int timeout, unsigned int *count) override;                                                           \
    SI_RC startLoop() override;                                                                                        \
    SI_RC next(unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,                \
               void const **data) override;                                                                            \
    unsigned int getMaxSockNo() override;                                                                              \
    SI_RC dump(FILE *stream) override;                                                                                 \
    const char *getClassName() override;                                                                               \
    unsigned int getSocketNo(unsigned int pos) override;

// Declares four select sets that offer the same operations but keep their members in different
// ways. Each passes itself to SiSelAccess as the template argument, so the shared queries call its
// find, modeOf, stateOf and posOf directly, without virtual functions. Each has a table m_els of
// elements with the caller's socket and data pointers; SISEL_POLL, SISEL_EPOLL and SISEL_SEL_NT
// also have an index from descriptor to element. Copying is deleted, because a copy would share
// the raw table pointers.
class SISEL_POLL : public SiSelAccess<SISEL_POLL> {
  public:
    static constexpr unsigned int MAX_SOCKETS = 65536;
    static constexpr unsigned int KEY_BIN_LEN = 4;
    static constexpr unsigned int KEY_STR_LEN = 4;
    static constexpr double OPTIMIZE_FRAG_VAL = 2.0;

    SISEL_POLL() = default;
    SISEL_POLL(const SISEL_POLL &) = delete;
    SISEL_POLL &operator=(const SISEL_POLL &) = delete;
    ~SISEL_POLL() override;
    SISEL_SPEC_OPERATIONS

  private:
    // The base class reaches into private parts: the names, the four lookup functions, and for
    // takeOut the index and the count.
    friend class SiSelAccess<SISEL_POLL>;
    static const SiSelNames kNames;
    // Holds neither the descriptor nor event bits, unlike the element of SISEL_EPOLL.
    struct FD_EL {
        SI_SOCK const *sock;
        void const *data;
        FD_EL *nextFree;
    };
    SI_RC find(const char *name, SI_SOCK const *sock, FD_EL **el);
    unsigned char modeOf(const FD_EL *el, int fd) const;
    unsigned char stateOf(const FD_EL *el, int fd) const;
    unsigned int posOf(const FD_EL *el, int fd) const;
    SI_RC add(SI_SOCK const *sock, void const *data, unsigned int *pos);
    SI_RC compact();
    void release();
    int freePos(const FD_EL *el) const;

    unsigned int m_count = 0;
    unsigned int m_high = 0;
    unsigned int m_capacity = MAX_SOCKETS;
    SI_POLL_FD *m_fds = nullptr;
    // The initial 65536 is one above the highest possible position, 65535, so it names no entry.
    unsigned int m_iter = MAX_SOCKETS;
    unsigned int m_ready = 0; // ready entries of the last select
    unsigned int m_left = 0;  // of those not yet passed by the walk
    FD_EL *m_els = nullptr;
    FD_EL *m_free = nullptr;
    SiSelIndex m_index;
};

// A member keeps its element, and so its address, from add() to remove(), because both the kernel
// registration and the index refer to it. The table must therefore not be moved or compacted while
// it has members.
class SISEL_EPOLL : public SiSelAccess<SISEL_EPOLL> {
  public:
    static constexpr unsigned int MAX_SOCKETS = 65536;
    static constexpr unsigned int KEY_BIN_LEN = 4;
    static constexpr unsigned int KEY_STR_LEN = 4;

    SISEL_EPOLL() = default;
    SISEL_EPOLL(const SISEL_EPOLL &) = delete;
    SISEL_EPOLL &operator=(const SISEL_EPOLL &) = delete;
    ~SISEL_EPOLL() override;
    SISEL_SPEC_OPERATIONS

  private:
    friend class SiSelAccess<SISEL_EPOLL>;
    static const SiSelNames kNames;
    // A member has its socket set and its descriptor in fd; a hole has a null socket and fd -1.
    // select() and clearSet() tell the two apart by the socket.
    struct FD_EL {
        SI_SOCK const *sock;
        void const *data;
        // Also the key under which the index knows the element, so it must not change while the
        // element is in the index.
        int fd;
        // The events asked of the kernel, collected by set() and reduced by clear().
        uint32_t events;
        // The events the kernel last reported. They stay after next() has handed the member out,
        // until a new report or the removal, and getStat() reads them.
        uint32_t revents;
        // One field can serve both lists because an element is never in both: remove() takes it
        // out of the selected list before it enters the free list.
        FD_EL *link;         // next of the free list or of the selected list
        FD_EL *selectedPrev; // previous of the selected list
        // Needed because the only element of a list has two null links, just like an element in no
        // list.
        bool selected;       // in the selected list
    };
    SI_RC find(const char *name, SI_SOCK const *sock, FD_EL **el);
    unsigned char modeOf(const FD_EL *el, int fd) const;
    unsigned char stateOf(const FD_EL *el, int fd) const;
    unsigned int posOf(const FD_EL *el, int fd) const;
    SI_RC add(SI_SOCK const *sock, void const *data, FD_EL **el);
    SI_RC control(const char *name, int op, FD_EL *el);
    SI_RC registerEvents(const char *name, int op, FD_EL *el);
    void fill(FD_EL *el, SI_SOCK const *sock, void const *data, int fd);
    bool unlinkSelected(FD_EL *el);
    SI_RC openEpoll(const char *name, bool closeExec);
    void closeEpoll(const char *name);
    void release();
    // The element must lie in m_els: the address of m_els[3] gives 3.
    unsigned int pos(const FD_EL *el) const { return static_cast<unsigned int>(el - m_els); }
    int listPos(const FD_EL *el) const;

    // Members without the holes, so it can be lower than m_high: 4 members and one hole below
    // m_high 5.
    unsigned int m_count = 0;
    // Upper bound of the positions in use. Members and holes lie below it, and walks over the
    // table stop here.
    unsigned int m_high = 0;
    // Holds the maximum before init(), although no table exists yet; dump() therefore also checks
    // m_els.
    unsigned int m_capacity = MAX_SOCKETS;
    // -1 while no epoll instance is open, which is also the state after removeAll() with destroy
    // set.
    int m_epfd = -1;
    // Room for m_capacity epoll_event entries, filled by epoll_wait. Being untyped, it spares this
    // header the include of sys/epoll.h.
    void *m_events = nullptr;
    FD_EL *m_els = nullptr;
    FD_EL *m_free = nullptr;
    // Head of the list that select() builds anew and next() empties.
    FD_EL *m_selected = nullptr;
    SiSelIndex m_index;
};

// The three requested and the three result masks of the select-based sets.
struct SiSelMasks {
    SI_FD_MASK req[3]; // read, write, exception
    SI_FD_MASK res[3];
};

// Has no index, so takeOut of the base class cannot be used here; as a template it is compiled
// only where it is called.
class SISEL_SELECT : public SiSelAccess<SISEL_SELECT> {
  public:
    static uint32_t MAX_SOCKETS; // SI_FD_SETSIZE, set before main
    // Ends the 16-bit links. Since 0xFFFF is 65535, that number cannot stand for a member in the
    // list.
    static constexpr uint16_t LIST_NULL_VAL = 0xFFFF;

    SISEL_SELECT();
    SISEL_SELECT(const SISEL_SELECT &) = delete;
    SISEL_SELECT &operator=(const SISEL_SELECT &) = delete;
    ~SISEL_SELECT() override;
    SISEL_SPEC_OPERATIONS

  private:
    friend class SiSelAccess<SISEL_SELECT>;
    static const SiSelNames kNames;
    // The links are table positions, not pointers, and as the position is the descriptor, no fd
    // field is needed.
    struct FD_EL {
        SI_SOCK const *sock;
        void const *data;
        uint16_t next; // next older member
        uint16_t prev; // next newer member
    };
    bool inRange(const char *name, int fd) const;
    SI_RC find(const char *name, SI_SOCK const *sock, FD_EL **el);
    unsigned char modeOf(const FD_EL *el, int fd) const;
    unsigned char stateOf(const FD_EL *el, int fd) const;
    unsigned int posOf(const FD_EL *el, int fd) const;

    unsigned int m_count = 0;
    unsigned int m_high = 0;
    unsigned int m_capacity;
    SiSelMasks m_masks{};
    // Starts at the end mark, so no walk is under way.
    uint16_t m_iter = LIST_NULL_VAL;
    uint16_t m_head = LIST_NULL_VAL;
    bool m_closed = false;
    FD_EL *m_els = nullptr;
};

// Position and descriptor differ here, so the element stores its fd, and the index leads from the
// descriptor back to the element.
class SISEL_SEL_NT : public SiSelAccess<SISEL_SEL_NT> {
  public:
    static uint32_t MAX_SOCKETS; // SI_FD_SETSIZE, set before main
    static constexpr unsigned int KEY_BIN_LEN = 4;
    static constexpr unsigned int KEY_STR_LEN = 4;

    SISEL_SEL_NT();
    SISEL_SEL_NT(const SISEL_SEL_NT &) = delete;
    SISEL_SEL_NT &operator=(const SISEL_SEL_NT &) = delete;
    ~SISEL_SEL_NT() override;
    SISEL_SPEC_OPERATIONS

  private:
    friend class SiSelAccess<SISEL_SEL_NT>;
    static const SiSelNames kNames;
    struct FD_EL {
        int fd; // -1 in a hole
        SI_SOCK const *sock;
        void const *data;
        FD_EL *next; // next older member, or next free element
        FD_EL *prev; // next newer member
    };
    SI_RC find(const char *name, SI_SOCK const *sock, FD_EL **el);
    unsigned char modeOf(const FD_EL *el, int fd) const;
    unsigned char stateOf(const FD_EL *el, int fd) const;
    unsigned int posOf(const FD_EL *el, int fd) const;
    SI_RC add(SI_SOCK const *sock, void const *data, FD_EL **el);
    unsigned int pos(const FD_EL *el) const { return static_cast<unsigned int>(el - m_els); }
    int listPos(const FD_EL *el) const;

    unsigned int m_count = 0;
    unsigned int m_highPos = 0;
    // Kept apart from m_highPos because select() needs a bound on descriptors, while walks over
    // the table need one on positions. Descriptor 40 may well sit at position 0.
    unsigned int m_highFd = 0;
    unsigned int m_capacity;
    SiSelMasks m_masks{};
    FD_EL *m_iter = nullptr;
    bool m_closed = false;
    FD_EL *m_els = nullptr;
    FD_EL *m_head = nullptr;
    FD_EL *m_free = nullptr;
    SiSelIndex m_index;
};

#endif

// nisel.h - select sets over network handles: NISEL waits for readiness of
// NI handles instead of sockets (readable, writable, and for listen handles
// a connection to accept).  NISEL_IMPL is at once a NISEL and a socket
// select set (SISEL_IMPL, which owns the poll, epoll or select
// implementation): it registers the socket or sockets of each handle's slot
// there, translates the flags both ways and keeps one record per position
// of the implementation that leads back to the handle.
//
// Buffered handles may be ready without a socket event; the buffered layer
// keeps their positions in the set's buf list (listInsert, listRemove), and
// a select never waits while that list is not empty.
//
// Every result is an NI_RC (0, NIEINTERN, NIETIMEOUT, NIEINVAL) and every
// failure has an error record.  A set belongs to one thread at a time; no
// lock guards it.
#ifndef NI_NISEL_H
#define NI_NISEL_H

#include <cstdio>

#include "ni/nixxi.h"
#include "si/sisel.h"

// Flags of an NI select set; READ and WRITE are the socket set's own.
extern unsigned char NISEL_READ, NISEL_WRITE, NISEL_CONNECT;

class NISEL {
  public:
    static constexpr unsigned char CONNECT = 4;

    virtual NI_RC init(unsigned int maxSockets) = 0;
    // abs 1 makes flags the handle's flags, 0 adds them.
    virtual NI_RC set(NI_HDL hdl, unsigned char flags, void const *data, unsigned char abs) = 0;
    virtual NI_RC clear(NI_HDL hdl, unsigned char flags) = 0;
    virtual NI_RC remove(NI_HDL hdl, unsigned char optimize) = 0;
    virtual NI_RC removeAll(unsigned char destroy) = 0;
    // A negative timeout waits without limit; count may be NULL.
    virtual NI_RC select(int timeout, unsigned int *count) = 0;
    virtual NI_RC startLoop() = 0;
    // The next ready handle (-1 at the end); every output byte may be NULL.
    virtual NI_RC next(unsigned char *read, unsigned char *write, unsigned char *connect, NI_HDL *hdl,
                       void const **data) = 0;
    // The same, with urgent data apart and entries of sockets without handle.
    virtual NI_RC next2(unsigned char *read, unsigned char *readPri, unsigned char *write, unsigned char *connect,
                        SI_SOCK const **sock, NI_HDL *hdl, void const **data) = 0;
    virtual NI_RC getMode(NI_HDL hdl, unsigned char *mode) = 0;
    virtual NI_RC getStat(NI_HDL hdl, unsigned char *stat) = 0;
    virtual unsigned int getMaxSockNo() = 0;
    virtual unsigned char isMember(NI_HDL hdl) = 0;
    virtual NI_RC getData(NI_HDL hdl, void const **data) = 0;
    virtual NI_RC setData(NI_HDL hdl, void const *data) = 0;
    virtual NI_RC dump(FILE *stream) = 0;
    // Entries of the last select whose socket did not match their handle.
    virtual unsigned int getError() = 0;
    virtual const char *getClassName() = 0;
    virtual ~NISEL() = default;
};

class NISEL_IMPL : public NISEL, public SISEL_IMPL {
  public:
    static constexpr int LIST_NULL_VAL = -1;
    // A list of positions linked through their records.
    struct LIST {
        int head = LIST_NULL_VAL;
        unsigned int count = 0;
    };
    // Per position: the NI handle (-1 none) and the links of its list.
    struct POS_REC {
        int hdl;
        int next;
        int prev;
    };

    // The implementation's messages about its positions, for the records.
    class CB_FUNCS_IMPL : public SISEL_SPEC::CB_FUNCS {
      public:
        explicit CB_FUNCS_IMPL(NISEL_IMPL *set) : m_set(set) {}
        void createMsg(unsigned int maxSockets) override;
        void addMsg(unsigned int pos) override;
        void moveMsg(unsigned int from, unsigned int to) override;
        void removeMsg(unsigned int pos) override;
        void resetMsg() override;
        void selectMsg(unsigned int pos) override;
        void dumpEntryMsg(FILE *stream, int pos) override;

      private:
        NISEL_IMPL *m_set;
    };

    // A set with the implementation impl chooses (NULL: the default), not
    // yet initialised; NIEINTERN when it cannot be made.
    static NI_RC createSet(unsigned char const *impl, NISEL_IMPL **ppSet);
    NISEL_IMPL(const NISEL_IMPL &) = delete;
    NISEL_IMPL &operator=(const NISEL_IMPL &) = delete;
    ~NISEL_IMPL() override;

    NI_RC init(unsigned int maxSockets) override;
    NI_RC set(NI_HDL hdl, unsigned char flags, void const *data, unsigned char abs) override;
    NI_RC clear(NI_HDL hdl, unsigned char flags) override;
    NI_RC remove(NI_HDL hdl, unsigned char optimize) override;
    NI_RC removeAll(unsigned char destroy) override;
    NI_RC select(int timeout, unsigned int *count) override;
    NI_RC startLoop() override;
    NI_RC next(unsigned char *read, unsigned char *write, unsigned char *connect, NI_HDL *hdl,
               void const **data) override;
    NI_RC next2(unsigned char *read, unsigned char *readPri, unsigned char *write, unsigned char *connect,
                SI_SOCK const **sock, NI_HDL *hdl, void const **data) override;
    NI_RC getMode(NI_HDL hdl, unsigned char *mode) override;
    NI_RC getStat(NI_HDL hdl, unsigned char *stat) override;
    unsigned int getMaxSockNo() override;
    unsigned char isMember(NI_HDL hdl) override;
    NI_RC getData(NI_HDL hdl, void const **data) override;
    NI_RC setData(NI_HDL hdl, void const *data) override;
    NI_RC dump(FILE *stream) override;
    unsigned int getError() override;
    const char *getClassName() override;
    // The socket face: a number left behind by a closed handle leaves the
    // set before the socket is added as one without handle.
    SI_RC set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) override;
    // The socket set's operations on single sockets stay reachable.
    using SISEL_IMPL::clear;
    using SISEL_IMPL::getData;
    using SISEL_IMPL::getMode;
    using SISEL_IMPL::getStat;
    using SISEL_IMPL::isMember;
    using SISEL_IMPL::next;
    using SISEL_IMPL::remove;
    using SISEL_IMPL::setData;

    // One select call; *recall 1 asks select for another (every ready
    // socket was skipped).
    virtual NI_RC selectInt(int timeout, unsigned int *count, unsigned char *recall);

    // ---- For the buffered layer ----
    SISEL_SPEC *spec() { return m_impl; }
    const char *name() const { return m_name; }
    LIST &selList() { return m_selList; }
    LIST &bufList() { return m_bufList; }
    void listInsert(LIST &list, int pos);
    void listRemove(LIST &list, int pos);
    // A failed socket-level registration of hdl as an NI_RC with its record.
    NI_RC setError(SI_RC sirc, const char *func, NI_HDL hdl);

  private:
    NISEL_IMPL();

    NI_RC setSockets(NITAB *pHdl, unsigned char flags, void const *data, unsigned char abs);
    NI_RC dropStaleMembers(NITAB *pHdl);
    NI_RC clearSockets(NITAB *pHdl, unsigned char flags);
    NI_RC removeSockets(NITAB *pHdl, unsigned char optimize);
    NI_RC opError(const char *op, SI_RC sirc, const char *func, NI_HDL hdl);
    NI_RC queryError(const char *op, SI_RC sirc, const char *func, NI_HDL hdl);
    void incNext();
    bool validPos(int pos) const { return pos >= 0 && static_cast<unsigned int>(pos) < m_capacity; }
    LIST *listOf(int pos);
    void unlinkAnywhere(int pos);
    void emptySelList();
    void processReady(SI_RC sirc, int pos, unsigned char readable, unsigned char writable);
    void skipMismatch(NITAB *pHdl, NI_HDL hdl, int sockNo);
    NI_RC statusOf(NI_HDL hdl, SI_SOCK const *sock, unsigned char *stat);
    void traceMarker(const char *name, const char *what, int pos, const LIST &list);

    // The messages of CB_FUNCS_IMPL.
    void onCreate(unsigned int n);
    void onAdd(int pos);
    void onMove(int from, int to);
    void onRemove(int pos);
    void onReset();
    void onDumpEntry(FILE *stream, int pos);

    char m_name[8] = {};
    POS_REC *m_recs = nullptr;
    unsigned int m_capacity = 0;
    LIST m_selList;
    LIST m_bufList;
    int m_cursor = LIST_NULL_VAL;
    unsigned char m_phase = 0; // 0 walking the sel list, 1 the buf list
    CB_FUNCS_IMPL m_cb{this};
    NI_HDL m_setHdl = -1; // the handle set() registers, for onAdd
    int m_selPos = LIST_NULL_VAL;
    int m_riServers = 0;
    unsigned int m_statusErrors = 0;
    unsigned int m_callNo = 0;
};

// The flags set() and clear() accept for the handle's kind.
unsigned char NiISelKindFlags(const NITAB *pHdl);

// ---- Plain functions ----

NI_RC NiSelNewSet(NISEL **pNewSelSet);
NI_RC NiSelNewSet2(NISEL **pNewSelSet, int maxSockets);
// *pImpl SISEL_IMPL::POLL, SELECT or F_CONN; NULL the default.
NI_RC NiSelNewSet3(NISEL **pNewSelSet, int maxSockets, unsigned char const *pImpl);
NI_RC NiSelDestroySet(NISEL **pSelSet);
NI_RC NiSelSet(NISEL *pSet, NI_HDL hdl, unsigned char flags, void const *data);
// Flags 0xFF, or clearing the last flag, remove the handle; a handle that
// is no member gives 0.
NI_RC NiSelClear(NISEL *pSet, NI_HDL hdl, unsigned char flags);
NI_RC NiSelClearSet(NISEL *pSet);
// NIETIMEOUT when nothing became ready.
NI_RC NiSelSelect(NISEL *pSet, int timeout);
// The next ready handle, or -1 (then the flags mean nothing).
NI_HDL NiSelNext(NISEL *pSet, unsigned char *read, unsigned char *write, unsigned char *connect, void const **data);
// 1 member, 0 not, NIEINVAL for a bad handle (tested first) or set.
int NiSelIsMember(NISEL *pSet, NI_HDL hdl);
unsigned int NiSelGetError(NISEL *pSet);
const char *NiSelGetSelTypeNameString(NISEL *pSet);
void NiSelDump(NISEL *pSet, FILE *pFile);
unsigned int NiSelGetMaxSocketNoForSelectSetType(unsigned char const *pImpl);

#endif

// sisel.h - select sets over sockets: a set holds SI_SOCK members, for each
// the kinds of readiness waited for (READ, READ_PRI, WRITE) and one data
// pointer, waits with select() and hands the ready members out with next().
//
// SISEL is the interface; SISEL_SPEC the base of the four implementations
// (SISEL_POLL, SISEL_EPOLL, SISEL_SELECT, SISEL_SEL_NT) with a callback
// object told about every change of positions; SISEL_IMPL the facade that
// owns the implementation the factory chooses (epoll by default, poll when
// QOR_USE_STD_POLL was in the environment at SiInit).  Results are SI_RC:
// 0, 1 bad argument or not a member, 14 internal or kernel failure, 16 no
// memory; next() gives 1 (hang-up), 2 (descriptor not open) or 14 (socket
// error) for members with a problem.  A set belongs to one thread at a time.
#ifndef SI_SISEL_H
#define SI_SISEL_H

#include <cstdio>

#include "si/si.h"

class SISEL {
  public:
    static constexpr unsigned char READ = 1;
    static constexpr unsigned char WRITE = 2;
    static constexpr unsigned char READ_PRI = 8;
    static constexpr unsigned char INVAL_SOCK = 0x40;
    static constexpr unsigned char SOCK_ERROR = 0x80;

    virtual SI_RC init(unsigned int maxSockets) = 0;
    virtual SI_RC set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) = 0;
    virtual SI_RC clear(SI_SOCK const *sock, unsigned char mode) = 0;
    virtual SI_RC clearSet() = 0;
    virtual SI_RC remove(SI_SOCK const *sock, unsigned char optimize) = 0;
    virtual SI_RC removeAll(unsigned char destroy) = 0;
    virtual SI_RC select(int timeout, unsigned int *count) = 0;
    virtual SI_RC startLoop() = 0;
    virtual SI_RC next(unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
                       void const **data) = 0;
    virtual SI_RC getMode(SI_SOCK const *sock, unsigned char *mode) = 0;
    virtual SI_RC getStat(SI_SOCK const *sock, unsigned char *stat) = 0;
    virtual unsigned int getMaxSockNo() = 0;
    virtual bool isMember(SI_SOCK const *sock) = 0;
    virtual SI_RC getData(SI_SOCK const *sock, void const **data) = 0;
    virtual SI_RC setData(SI_SOCK const *sock, void const *data) = 0;
    virtual SI_RC dump(FILE *stream) = 0;
    virtual const char *getClassName() = 0;
    virtual ~SISEL() = default;
};

// The same values as plain globals, set before main.
extern unsigned char SISEL_READ, SISEL_WRITE, SISEL_READ_PRI, SISEL_INVAL_SOCK, SISEL_SOCK_ERROR;

class SISEL_SPEC : public SISEL {
  public:
    // Told about every change of positions, so that a user can keep a table
    // indexed by position in step with the set.
    class CB_FUNCS {
      public:
        virtual void createMsg(unsigned int maxSockets) = 0;
        virtual void addMsg(unsigned int pos) = 0;
        virtual void moveMsg(unsigned int from, unsigned int to) = 0;
        virtual void removeMsg(unsigned int pos) = 0;
        virtual void resetMsg() = 0;
        virtual void selectMsg(unsigned int pos) = 0;
        // Appends the user's columns to the dump line of pos (-1: header).
        virtual void dumpEntryMsg(FILE *stream, int pos) = 0;
    };

    // The descriptor at pos, or all bits set.
    virtual unsigned int getSocketNo(unsigned int pos) = 0;
    virtual SI_RC getSocketPos(SI_SOCK const *sock, unsigned int *pos) = 0;
    virtual SI_RC getStatEx(SI_SOCK const *sock, unsigned char *stat, SI_SOCK const **sockOut, void const **data) = 0;
    void regCBFunc(CB_FUNCS *cb) { m_cb = cb; }

  protected:
    CB_FUNCS *m_cb = nullptr;
};

typedef int SI_SELECT_SET_TYPE;
constexpr SI_SELECT_SET_TYPE SI_SEL_TYPE_POLL = 1;
constexpr SI_SELECT_SET_TYPE SI_SEL_TYPE_EPOLL = 2;
constexpr SI_SELECT_SET_TYPE SI_SEL_TYPE_SELECT = 3;
constexpr SI_SELECT_SET_TYPE SI_SEL_TYPE_SEL_NT = 4;
constexpr SI_SELECT_SET_TYPE SI_SEL_TYPE_SEL_NT_FC = 5;

class SISEL_IMPL : public SISEL {
  public:
    static constexpr unsigned char POLL = 0;
    static constexpr unsigned char SELECT = 1;
    static constexpr unsigned char F_CONN = 2;

    SISEL_IMPL() = default;
    SISEL_IMPL(const SISEL_IMPL &) = delete;
    SISEL_IMPL &operator=(const SISEL_IMPL &) = delete;
    ~SISEL_IMPL() override;

    SI_RC init(unsigned int maxSockets) override;
    SI_RC set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) override;
    SI_RC clear(SI_SOCK const *sock, unsigned char mode) override;
    SI_RC clearSet() override;
    SI_RC remove(SI_SOCK const *sock, unsigned char optimize) override;
    SI_RC removeAll(unsigned char destroy) override;
    SI_RC select(int timeout, unsigned int *count) override;
    SI_RC startLoop() override;
    SI_RC next(unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
               void const **data) override;
    SI_RC getMode(SI_SOCK const *sock, unsigned char *mode) override;
    SI_RC getStat(SI_SOCK const *sock, unsigned char *stat) override;
    unsigned int getMaxSockNo() override;
    bool isMember(SI_SOCK const *sock) override;
    SI_RC getData(SI_SOCK const *sock, void const **data) override;
    SI_RC setData(SI_SOCK const *sock, void const *data) override;
    SI_RC dump(FILE *stream) override;
    const char *getClassName() override;

    // Builds the implementation the selector leads to (NULL: POLL): 0, 1
    // for a type without implementation, 16 without memory.
    virtual SI_RC addSpecImpl(unsigned char const *impl);
    // A facade with its implementation, or NULL.
    static SISEL_IMPL *createSet(unsigned char *impl);

  protected:
    SISEL_SPEC *m_impl = nullptr;
};

// ---- Factory ----

SI_SELECT_SET_TYPE SiSelGetSelectSetType(unsigned char const *impl);
const char *SiSelGetTypeNameForSelectSetType(SI_SELECT_SET_TYPE type);
unsigned int SiSelGetMaxSocketNoForSelectSetType(unsigned char const *impl);

// ---- Plain-function interface ----

SI_RC SiSelNewSet(SISEL **set, unsigned int maxSockets);
SI_RC SiSelDestroySet(SISEL **set);
SI_RC SiSelSet(SISEL *set, SI_SOCK const *sock, unsigned char mode, void const *data);
SI_RC SiSelSetAbs(SISEL *set, SI_SOCK const *sock, unsigned char mode, void const *data);
SI_RC SiSelClear(SISEL *set, SI_SOCK const *sock, unsigned char mode);
SI_RC SiSelClearSet(SISEL *set);
SI_RC SiSelRemove(SISEL *set, SI_SOCK const *sock);
SI_RC SiSelRemoveAll(SISEL *set);
SI_RC SiSelSelect(SISEL *set, int timeout, unsigned int *count);
SI_RC SiSelStartLoop(SISEL *set);
SI_RC SiSelNext(SISEL *set, unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
                void const **data);
SI_RC SiSelMode(SISEL *set, SI_SOCK const *sock, unsigned char *mode);
SI_RC SiSelStat(SISEL *set, SI_SOCK const *sock, unsigned char *stat);
unsigned int getMaxSockNo(SISEL *set);
bool isMember(SISEL *set, SI_SOCK const *sock);
SI_RC getData(SISEL *set, SI_SOCK const *sock, void const **data);
SI_RC setData(SISEL *set, SI_SOCK const *sock, void const *data);
SI_RC dump(SISEL *set, FILE *stream);

#endif

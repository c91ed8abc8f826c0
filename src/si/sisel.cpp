// sisel.cpp - the select-set facade, the factory choosing its
// implementation, the plain-function interface and the start-up values.
#include <initializer_list>
#include <new>

#include "si/sisel_internal.h"
#include "si/siselimpl.h"

// Chooses a select-set implementation from a selector byte, builds it inside a facade and passes
// the set operations on to it. SiSelNewSet goes through createSet and addSpecImpl, which asks
// SiSelGetSelectSetType for the type, and then runs init; the other plain functions call the
// matching method of the set they are given. The helpers before the factory translate between mode
// flags and poll bits and judge the result for one member.
unsigned char SISEL_READ, SISEL_WRITE, SISEL_READ_PRI, SISEL_INVAL_SOCK, SISEL_SOCK_ERROR;
uint32_t SISEL_SELECT::MAX_SOCKETS;
uint32_t SISEL_SEL_NT::MAX_SOCKETS;

namespace {

// Runs during static initialisation through g_startUp. The order between source files is not
// fixed, so a static initialiser elsewhere may still read these variables as 0.
struct StartUp {
    StartUp() {
        SISEL_READ = SISEL::READ;
        SISEL_READ_PRI = SISEL::READ_PRI;
        SISEL_WRITE = SISEL::WRITE;
        SISEL_INVAL_SOCK = SISEL::INVAL_SOCK;
        SISEL_SOCK_ERROR = SISEL::SOCK_ERROR;
        SISEL_SELECT::MAX_SOCKETS = SI_FD_SETSIZE;
        SISEL_SEL_NT::MAX_SOCKETS = SI_FD_SETSIZE;
    }
} g_startUp;

} // namespace

// Mode flags and poll bits need not be the same numbers, so each is mapped singly. Mode 9, READ
// and READ_PRI, gives SI_POLLIN | SI_POLLPRI; INVAL_SOCK and SOCK_ERROR are ignored.
unsigned SiSelModeToEvents(unsigned char mode) {
    unsigned ev = 0;
    if ((mode & SISEL::READ) != 0)
        ev |= SI_POLLIN;
    if ((mode & SISEL::READ_PRI) != 0)
        ev |= SI_POLLPRI;
    if ((mode & SISEL::WRITE) != 0)
        ev |= SI_POLLOUT;
    return ev;
}

unsigned char SiSelEventsToMode(unsigned events) {
    unsigned char mode = 0;
    if ((events & SI_POLLIN) != 0)
        mode |= SISEL::READ;
    if ((events & SI_POLLPRI) != 0)
        mode |= SISEL::READ_PRI;
    if ((events & SI_POLLOUT) != 0)
        mode |= SISEL::WRITE;
    return mode;
}

void SiSelZeroFlags(unsigned char *read, unsigned char *readPri, unsigned char *write) {
    for (unsigned char *flag : {read, readPri, write}) {
        if (flag != nullptr)
            *flag = 0;
    }
}

SI_RC SiSelPollVerdict(const char *name, int fd, unsigned pos, unsigned revents, unsigned char *read,
                       unsigned char *readPri, unsigned char *write, bool *found) {
    // Hang-up is tested before error, and both before readiness: a member with SI_POLLHUP and
    // SI_POLLIN set gives SI_EINVAL. On these two returns the flag bytes and *found are not
    // written.
    if ((revents & SI_POLLHUP) != 0) {
        SI_TRC(2, "%s: a hang up occurred in sock %d\n", name, fd);
        return SI_EINVAL;
    }
    if ((revents & SI_POLLERR) != 0) {
        SI_TRC(2, "%s: an error occurred in sock %d\n", name, fd);
        return SI_EINTERN;
    }
    *found = false;
    unsigned char *outs[] = {read, readPri, write};
    const unsigned bits[] = {SI_POLLIN, SI_POLLPRI, SI_POLLOUT};
    for (int i = 0; i < 3; ++i) {
        // A kind nobody asked for does not count: with only SI_POLLOUT ready and write null, the
        // result is SI_OK with *found false.
        if (outs[i] == nullptr)
            continue;
        *outs[i] = (revents & bits[i]) != 0 ? 1 : 0;
        *found = *found || *outs[i] == 1;
    }
    SI_TRC(3, "%s: sock %d selected (pos=%u; revt=%c%c%c)\n", name, fd, pos, SiSelFlag(revents, SI_POLLIN, 'r'),
           SiSelFlag(revents, SI_POLLPRI, 'p'), SiSelFlag(revents, SI_POLLOUT, 'w'));
    return SI_OK;
}

// ---- Factory ----

SI_SELECT_SET_TYPE SiSelGetSelectSetType(unsigned char const *impl) {
    // Comes first because SiInit settles whether standard poll replaces epoll. The 0 returned on
    // failure is no valid type, so addSpecImpl answers it with SI_EINVAL.
    if (SiInit(nullptr) != SI_OK)
        return 0;
    unsigned char selector = impl != nullptr ? *impl : SISEL_IMPL::POLL;
    switch (selector) {
    case SISEL_IMPL::POLL:
    case SISEL_IMPL::F_CONN:
        return SI_POLL_USE_STD_POLL == 1 ? SI_SEL_TYPE_POLL : SI_SEL_TYPE_EPOLL;
    case SISEL_IMPL::SELECT:
        return SI_SEL_TYPE_SELECT;
    default:
        SI_ERR("%s: invalid implementation type %d\n", "SiSelGetSelectSetType", selector);
        return 0;
    }
}

// Returns a string literal even for 0 and unknown numbers, so the result can go straight into %s
// and must not be freed.
const char *SiSelGetTypeNameForSelectSetType(SI_SELECT_SET_TYPE type) {
    switch (type) {
    case SI_SEL_TYPE_POLL:
        return "SI_SEL_TYPE_POLL";
    case SI_SEL_TYPE_EPOLL:
        return "SI_SEL_TYPE_EPOLL";
    case SI_SEL_TYPE_SELECT:
        return "SI_SEL_TYPE_SELECT";
    case SI_SEL_TYPE_SEL_NT:
        return "SI_SEL_TYPE_SEL_NT";
    case SI_SEL_TYPE_SEL_NT_FC:
        return "SI_SEL_TYPE_SEL_NT_FC";
    default:
        return "SI_SEL_TYPE_UNKNOWN";
    }
}

// Makes the same selection as addSpecImpl, so the limit belongs to the implementation a set with
// this selector would get. Poll and epoll share one limit; an invalid selector gives 0.
unsigned int SiSelGetMaxSocketNoForSelectSetType(unsigned char const *impl) {
    SI_SELECT_SET_TYPE type = SiSelGetSelectSetType(impl);
    unsigned int limit = 0;
    switch (type) {
    case SI_SEL_TYPE_POLL:
    case SI_SEL_TYPE_EPOLL:
        limit = SISEL_POLL::MAX_SOCKETS;
        break;
    case SI_SEL_TYPE_SELECT:
        limit = SISEL_SELECT::MAX_SOCKETS;
        break;
    case SI_SEL_TYPE_SEL_NT:
        limit = SISEL_SEL_NT::MAX_SOCKETS;
        break;
    default:
        break;
    }
    if (tf != nullptr)
        SI_TRC(2, "%s: got select set type %d (%s), maxSockNo %u for pImpl %u\n", "SiSelGetMaxSocketNoForSelectSetType",
               type, SiSelGetTypeNameForSelectSetType(type), limit, impl != nullptr ? unsigned{*impl} : 0u);
    return limit;
}

// ---- Facade ----

SISEL_IMPL::~SISEL_IMPL() { delete m_impl; }

// Meant for a facade that has no implementation yet: m_impl is overwritten without deleting what
// it pointed to. Calling init is left to the caller.
SI_RC SISEL_IMPL::addSpecImpl(unsigned char const *impl) {
    SI_SELECT_SET_TYPE type = SiSelGetSelectSetType(impl);
    SISEL_SPEC *spec = nullptr;
    switch (type) {
    case SI_SEL_TYPE_POLL:
        spec = new (std::nothrow) SISEL_POLL;
        break;
    case SI_SEL_TYPE_EPOLL:
        spec = new (std::nothrow) SISEL_EPOLL;
        break;
    case SI_SEL_TYPE_SELECT:
        spec = new (std::nothrow) SISEL_SELECT;
        break;
    case SI_SEL_TYPE_SEL_NT:
        spec = new (std::nothrow) SISEL_SEL_NT;
        break;
    default:
        m_impl = nullptr;
        return SI_EINVAL;
    }
    m_impl = spec;
    if (spec == nullptr) {
        SI_ERR("%s: memory allocation (new) failed to create specialized class (%x)\n", "SiSelAddSpecImpl",
               impl != nullptr ? unsigned{*impl} : 0u);
        return SI_EMEMORY;
    }
    return SI_OK;
}

SISEL_IMPL *SISEL_IMPL::createSet(unsigned char *impl) {
    auto *set = new (std::nothrow) SISEL_IMPL;
    // addSpecImpl runs only if the facade exists. Deleting null is harmless, so one branch serves
    // both failures, and the destructor frees whatever m_impl holds.
    if (set == nullptr || set->addSpecImpl(impl) != SI_OK) {
        delete set;
        SI_ERR("%s: failed to create select class\n", "SiSelCreateSet");
        return nullptr;
    }
    return set;
}

// This and the following forwarding methods use m_impl unchecked, so the facade must come from
// createSet or have had a successful addSpecImpl.
SI_RC SISEL_IMPL::init(unsigned int maxSockets) { return m_impl->init(maxSockets); }
SI_RC SISEL_IMPL::set(SI_SOCK const *sock, unsigned char mode, void const *data, unsigned char abs) {
    return m_impl->set(sock, mode, data, abs);
}
SI_RC SISEL_IMPL::clear(SI_SOCK const *sock, unsigned char mode) { return m_impl->clear(sock, mode); }
SI_RC SISEL_IMPL::clearSet() { return m_impl->clearSet(); }
SI_RC SISEL_IMPL::remove(SI_SOCK const *sock, unsigned char optimize) { return m_impl->remove(sock, optimize); }
SI_RC SISEL_IMPL::removeAll(unsigned char destroy) { return m_impl->removeAll(destroy); }
SI_RC SISEL_IMPL::select(int timeout, unsigned int *count) { return m_impl->select(timeout, count); }
SI_RC SISEL_IMPL::startLoop() { return m_impl->startLoop(); }
SI_RC SISEL_IMPL::next(unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
                       void const **data) {
    return m_impl->next(read, readPri, write, sock, data);
}
SI_RC SISEL_IMPL::getMode(SI_SOCK const *sock, unsigned char *mode) { return m_impl->getMode(sock, mode); }
SI_RC SISEL_IMPL::getStat(SI_SOCK const *sock, unsigned char *stat) { return m_impl->getStat(sock, stat); }
unsigned int SISEL_IMPL::getMaxSockNo() { return m_impl->getMaxSockNo(); }
bool SISEL_IMPL::isMember(SI_SOCK const *sock) { return m_impl->isMember(sock); }
SI_RC SISEL_IMPL::getData(SI_SOCK const *sock, void const **data) { return m_impl->getData(sock, data); }
SI_RC SISEL_IMPL::setData(SI_SOCK const *sock, void const *data) { return m_impl->setData(sock, data); }
SI_RC SISEL_IMPL::dump(FILE *stream) { return m_impl->dump(stream); }
// Answers for the facade itself and is not forwarded, so it does not tell which implementation is
// in use.
const char *SISEL_IMPL::getClassName() { return "SISEL_IMPL"; }

// ---- Plain functions ----

SI_RC SiSelNewSet(SISEL **set, unsigned int maxSockets) {
    *set = nullptr;
    // The null selector means POLL. createSet reports failure just as null, so a failed SiInit
    // also comes out as SI_EMEMORY.
    SISEL_IMPL *made = SISEL_IMPL::createSet(nullptr);
    if (made == nullptr)
        return SI_EMEMORY;
    SI_RC rc = made->init(maxSockets);
    if (rc != SI_OK) {
        // The facade's destructor frees the implementation as well; *set is still null here, so
        // the caller gets no half-built set.
        delete made;
        return rc;
    }
    *set = made;
    return SI_OK;
}

SI_RC SiSelDestroySet(SISEL **set) {
    // The caller's pointer is cleared before the delete, so a second call with the same variable
    // deletes null and does nothing; set itself must not be null.
    SISEL *s = *set;
    *set = nullptr;
    delete s;
    return SI_OK;
}

// Differs from SiSelSetAbs only in the abs argument, 0 here and 1 there.
SI_RC SiSelSet(SISEL *set, SI_SOCK const *sock, unsigned char mode, void const *data) {
    return set->set(sock, mode, data, 0);
}
SI_RC SiSelSetAbs(SISEL *set, SI_SOCK const *sock, unsigned char mode, void const *data) {
    return set->set(sock, mode, data, 1);
}
SI_RC SiSelClear(SISEL *set, SI_SOCK const *sock, unsigned char mode) { return set->clear(sock, mode); }
SI_RC SiSelClearSet(SISEL *set) { return set->clearSet(); }
// optimize is fixed at 1 here and destroy at 0 in SiSelRemoveAll; callers who need other values
// use the methods.
SI_RC SiSelRemove(SISEL *set, SI_SOCK const *sock) { return set->remove(sock, 1); }
SI_RC SiSelRemoveAll(SISEL *set) { return set->removeAll(0); }
SI_RC SiSelSelect(SISEL *set, int timeout, unsigned int *count) { return set->select(timeout, count); }
SI_RC SiSelStartLoop(SISEL *set) { return set->startLoop(); }
SI_RC SiSelNext(SISEL *set, unsigned char *read, unsigned char *readPri, unsigned char *write, SI_SOCK const **sock,
                void const **data) {
    return set->next(read, readPri, write, sock, data);
}
SI_RC SiSelMode(SISEL *set, SI_SOCK const *sock, unsigned char *mode) { return set->getMode(sock, mode); }
SI_RC SiSelStat(SISEL *set, SI_SOCK const *sock, unsigned char *stat) { return set->getStat(sock, stat); }
// From here on the names carry no prefix, so inside a class with a member of the same name, such
// as SISEL_IMPL, an unqualified call finds the member instead.
unsigned int getMaxSockNo(SISEL *set) { return set->getMaxSockNo(); }
bool isMember(SISEL *set, SI_SOCK const *sock) { return set->isMember(sock); }
SI_RC getData(SISEL *set, SI_SOCK const *sock, void const **data) { return set->getData(sock, data); }
SI_RC setData(SISEL *set, SI_SOCK const *sock, void const *data) { return set->setData(sock, data); }
SI_RC dump(SISEL *set, FILE *stream) { return set->dump(stream); }

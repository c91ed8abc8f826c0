// siselaccess.h - the per-member work every select set does the same way:
// find the member (D::find, with its "not member" line under the
// operation's name), then read what D says about it, take it out or hand
// it out.  D provides find, modeOf, stateOf and posOf for its element type
// D::FD_EL, the message names in D::kNames, and for takeOut its index
// m_index and member count m_count.
#ifndef SI_SISELACCESS_H
#define SI_SISELACCESS_H

#include "si/sisel.h"

// The first field of the queries' lines; NULL writes no line.
struct SiSelNames {
    const char *getMode;
    const char *getStat;
    const char *getStatEx;
    const char *getData;
    const char *setData;
    const char *getSocketPos;
};

template <typename D> class SiSelAccess : public SISEL_SPEC {
  public:
    SI_RC getMode(SI_SOCK const *sock, unsigned char *mode) override {
        typename D::FD_EL *el = nullptr;
        SI_RC rc = self().find(D::kNames.getMode, sock, &el);
        if (rc == SI_OK)
            *mode = self().modeOf(el, sock->socketNo);
        return rc;
    }
    SI_RC getStat(SI_SOCK const *sock, unsigned char *stat) override {
        typename D::FD_EL *el = nullptr;
        SI_RC rc = self().find(D::kNames.getStat, sock, &el);
        if (rc == SI_OK)
            *stat = self().stateOf(el, sock->socketNo);
        return rc;
    }
    SI_RC getStatEx(SI_SOCK const *sock, unsigned char *stat, SI_SOCK const **sockOut, void const **data) override {
        typename D::FD_EL *el = nullptr;
        SI_RC rc = self().find(D::kNames.getStatEx, sock, &el);
        if (rc != SI_OK)
            return rc;
        *stat = self().stateOf(el, sock->socketNo);
        *sockOut = el->sock;
        if (data != nullptr)
            *data = el->data;
        return SI_OK;
    }
    bool isMember(SI_SOCK const *sock) override {
        typename D::FD_EL *el = nullptr;
        return self().find(nullptr, sock, &el) == SI_OK;
    }
    SI_RC getData(SI_SOCK const *sock, void const **data) override {
        typename D::FD_EL *el = nullptr;
        SI_RC rc = self().find(D::kNames.getData, sock, &el);
        if (rc == SI_OK)
            *data = el->data;
        return rc;
    }
    SI_RC setData(SI_SOCK const *sock, void const *data) override {
        typename D::FD_EL *el = nullptr;
        SI_RC rc = self().find(D::kNames.setData, sock, &el);
        if (rc == SI_OK)
            el->data = data;
        return rc;
    }
    SI_RC getSocketPos(SI_SOCK const *sock, unsigned int *pos) override {
        typename D::FD_EL *el = nullptr;
        SI_RC rc = self().find(D::kNames.getSocketPos, sock, &el);
        if (rc == SI_OK)
            *pos = self().posOf(el, sock->socketNo);
        return rc;
    }

  protected:
    // remove's first part in the sets with an index: finds the member (the
    // "not member" line under name), takes it out of the index and the
    // count and tells the callback; its element and position to the caller.
    template <typename El> SI_RC takeOut(const char *name, SI_SOCK const *sock, El **el, unsigned int *pos) {
        SI_RC rc = self().find(name, sock, el);
        if (rc != SI_OK)
            return rc;
        *pos = self().posOf(*el, sock->socketNo);
        rc = self().m_index.remove(name, &sock->socketNo);
        if (rc != SI_OK)
            return rc;
        --self().m_count;
        if (this->m_cb != nullptr)
            this->m_cb->removeMsg(*pos);
        return SI_OK;
    }

    // next()'s hand-out of the member el at pos: its socket and data to
    // the caller, and the callback told.
    template <typename El> void handOut(const El *el, unsigned int pos, SI_SOCK const **sock, void const **data) {
        *sock = el->sock;
        if (data != nullptr)
            *data = el->data;
        if (this->m_cb != nullptr)
            this->m_cb->selectMsg(pos);
    }

  private:
    D &self() { return static_cast<D &>(*this); }
};

#endif

// siselaccess.h - the per-member queries every select set answers the
// same way: find the member (D::find, with its "not member" line under the
// operation's name), then read what D says about it.  D provides find,
// modeOf, stateOf and posOf for its element type D::FD_EL and the message
// names in D::kNames.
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

  private:
    D &self() { return static_cast<D &>(*this); }
};

#endif

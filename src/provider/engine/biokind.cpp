// biokind.cpp - the methods of the engine's own BIO kinds, made from their
// functions in one place.
#include "provider/engine/internal.h"

#include <openssl/bio.h>

namespace vke {

BIO_METHOD *NewBioMethod(int type, const char *name, const BioFunctions &functions) {
    BIO_METHOD *method = BIO_meth_new(type, name);
    if (!method)
        return nullptr;
    if (functions.read)
        BIO_meth_set_read(method, functions.read);
    if (functions.write)
        BIO_meth_set_write(method, functions.write);
    if (functions.ctrl)
        BIO_meth_set_ctrl(method, functions.ctrl);
    if (functions.create)
        BIO_meth_set_create(method, functions.create);
    if (functions.destroy)
        BIO_meth_set_destroy(method, functions.destroy);
    return method;
}

} // namespace vke

// Thread-specific data keys and the list of their destructors.
#include <cerrno>
#include <cstdlib>

#include "base/thr/thr_internal.h"

namespace {

struct DestructorEntry {
    THR_KEY_DESTRUCTOR destructor;
    THR_KEY key;
    DestructorEntry *next;
};

DestructorEntry *g_destructors; // newest first, under the key mutex

// Callers read keys without a lock (only an unset key takes the key mutex),
// so every access to the caller's key word is atomic.
THR_KEY LoadKey(const THR_KEY *key) { return __atomic_load_n(key, __ATOMIC_ACQUIRE); }

void StoreKey(THR_KEY *key, THR_KEY value) { __atomic_store_n(key, value, __ATOMIC_RELEASE); }

bool Listed(THR_KEY key) {
    for (DestructorEntry *e = g_destructors; e != nullptr; e = e->next) {
        if (e->key == key) {
            return true;
        }
    }
    return false;
}

void Unlist(THR_KEY key) {
    for (DestructorEntry **link = &g_destructors; *link != nullptr; link = &(*link)->next) {
        if ((*link)->key == key) {
            DestructorEntry *e = *link;
            *link = e->next;
            std::free(e);
            return;
        }
    }
}

THR_RC CreateKey(THR_KEY *key, THR_KEY_DESTRUCTOR destructor) {
    pthread_key_t os;
    if (pthread_key_create(&os, destructor) != 0) {
        StoreKey(key, THR_KEY_NONE);
        return THR_ERR_NO_RESOURCES;
    }
    auto *e = static_cast<DestructorEntry *>(std::malloc(sizeof(DestructorEntry)));
    StoreKey(key, static_cast<THR_KEY>(os));
    if (e == nullptr) {
        return THR_ERR_NO_MEMORY;
    }
    *e = DestructorEntry{destructor, static_cast<THR_KEY>(os), g_destructors};
    g_destructors = e;
    return THR_ERR_OK;
}

// The key mutex exists once the library is initialised.  It is taken then
// even while the process is not marked threaded: threads the library did not
// create may still make their first per-thread call at the same time.
bool LockKeys() { return !ThrIInitDone() || pthread_mutex_lock(&thr_key_mtx) == 0; }

void UnlockKeys() {
    if (ThrIInitDone()) {
        pthread_mutex_unlock(&thr_key_mtx);
    }
}

// Creates the key when it is unset; the creation's code (0 or 3 fine).
THR_RC EnsureKey(THR_KEY *key) { return LoadKey(key) == THR_KEY_NONE ? ThrKeyGet(key, nullptr) : THR_ERR_OK; }

} // namespace

THR_RC ThrKeyGet(THR_KEY *key, THR_KEY_DESTRUCTOR destructor) {
    if (!LockKeys()) {
        return THR_ERR_OS;
    }
    THR_RC rc;
    THR_KEY current = LoadKey(key);
    if (current != THR_KEY_NONE && Listed(current)) {
        rc = THR_ERR_EXISTS;
    } else {
        // Unset, or a value the library never made: garbage, make a fresh one.
        rc = CreateKey(key, destructor);
    }
    UnlockKeys();
    return rc;
}

THR_RC ThrKeyDel(THR_KEY *key) {
    THR_KEY current = LoadKey(key);
    if (current == THR_KEY_NONE) {
        return THR_ERR_INVALID_PARAM;
    }
    if (!LockKeys()) {
        return THR_ERR_OS;
    }
    THR_RC rc = pthread_key_delete(static_cast<pthread_key_t>(current)) == 0 ? THR_ERR_OK : THR_ERR_INVALID_KEY;
    Unlist(current);
    StoreKey(key, THR_KEY_NONE);
    UnlockKeys();
    return rc;
}

THR_RC ThrKeyVarSet(THR_KEY *key, void *value) {
    THR_RC rc = EnsureKey(key);
    if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) {
        return rc;
    }
    switch (pthread_setspecific(static_cast<pthread_key_t>(LoadKey(key)), value)) {
    case 0:
        return THR_ERR_OK;
    case ENOMEM:
        return THR_ERR_NO_MEMORY;
    case EINVAL:
        return THR_ERR_INVALID_KEY;
    default:
        return THR_ERR_OS;
    }
}

void *ThrKeyVarGet(THR_KEY *key) {
    THR_RC rc = EnsureKey(key);
    if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) {
        return nullptr;
    }
    return pthread_getspecific(static_cast<pthread_key_t>(LoadKey(key)));
}

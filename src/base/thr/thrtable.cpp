// The thread table: the threads the library knows, in creation order.
#include <cstdlib>

#include "base/thr/thr_internal.h"

namespace {

struct TableEntry {
    THR_ID id;
    bool detached;
    TableEntry *next;
};

// The list is empty when g_head and g_tail are both null. g_entries counts its nodes and
// g_detached those marked detached; all four change only under thr_table_mtx.
TableEntry *g_head;
TableEntry *g_tail;
int g_entries;
int g_detached;

// The caller holds thr_table_mtx and passes the node before e, or null when e is the head.
// Removing the only entry sets head and tail both to null, since prev and e->next are null.
void Unlink(TableEntry *prev, TableEntry *e) {
    (prev != nullptr ? prev->next : g_head) = e->next;
    if (g_tail == e) {
        g_tail = prev;
    }
    --g_entries;
    if (e->detached) {
        --g_detached;
    }
    std::free(e);
}

} // namespace

THR_RC ThrTableAdd(THR_ID id, bool detached) {
    auto *e = static_cast<TableEntry *>(std::malloc(sizeof(TableEntry)));
    if (e == nullptr) {
        return THR_ERR_NO_MEMORY;
    }
    *e = TableEntry{id, detached, nullptr};
    if (pthread_mutex_lock(&thr_table_mtx) != 0) {
        std::free(e);
        return THR_ERR_OS;
    }
    (g_tail != nullptr ? g_tail->next : g_head) = e;
    g_tail = e;
    ++g_entries;
    if (detached) {
        ++g_detached;
    }
    pthread_mutex_unlock(&thr_table_mtx);
    return THR_ERR_OK;
}

THR_RC ThrTableRemove(THR_ID id) {
    if (pthread_mutex_lock(&thr_table_mtx) != 0) {
        return THR_ERR_OS;
    }
    THR_RC rc = THR_ERR_INVALID_ID;
    TableEntry *prev = nullptr;
    for (TableEntry *e = g_head; e != nullptr;) {
        // Read before Unlink, which frees e.
        TableEntry *next = e->next;
        if (id == THR_ID_NONE || e->id == id) {
            Unlink(prev, e);
            rc = THR_ERR_OK;
            if (id != THR_ID_NONE) {
                break;
            }
        } else {
            // prev moves only past entries that stay, so it remains null while THR_ID_NONE empties
            // the table from the head.
            prev = e;
        }
        e = next;
    }
    pthread_mutex_unlock(&thr_table_mtx);
    // Emptying a table that has no entries still succeeds; a single id that is absent gives
    // THR_ERR_INVALID_ID.
    return id == THR_ID_NONE ? THR_ERR_OK : rc;
}

// Marks an entry detached, counting it once; 5 when the id is not there.
THR_RC ThrTableMarkDetached(THR_ID id) {
    if (pthread_mutex_lock(&thr_table_mtx) != 0) {
        return THR_ERR_OS;
    }
    THR_RC rc = THR_ERR_INVALID_ID;
    for (TableEntry *e = g_head; e != nullptr; e = e->next) {
        if (e->id == id) {
            if (!e->detached) {
                e->detached = true;
                ++g_detached;
            }
            rc = THR_ERR_OK;
            break;
        }
    }
    pthread_mutex_unlock(&thr_table_mtx);
    return rc;
}

// Writes at most room ids, oldest first, leaving out self and detached threads, and returns how
// many it wrote. With room 1 it yields the oldest thread that can be joined, which is how
// WaitAllOthers walks the table.
int ThrTableOthers(THR_ID self, THR_ID *out, int room) {
    int n = 0;
    pthread_mutex_lock(&thr_table_mtx);
    for (TableEntry *e = g_head; e != nullptr && n < room; e = e->next) {
        if (e->id != self && e->id != THR_ID_NONE && !e->detached) {
            out[n++] = e->id;
        }
    }
    pthread_mutex_unlock(&thr_table_mtx);
    return n;
}

int ThrTableCount() {
    pthread_mutex_lock(&thr_table_mtx);
    int n = g_entries;
    pthread_mutex_unlock(&thr_table_mtx);
    return n;
}

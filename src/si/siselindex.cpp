// siselindex.cpp - the select sets' descriptor index over a hash block.
#include <cstdlib>

#include "si/si_internal.h"
#include "si/siselindex.h"

// Maps a descriptor to an element pointer through a hash table that lives in one block owned here.
// init() allocates the block and reset() sets up an empty table in it, giving the handle that the
// other methods work through. The stored pointers belong to the caller and are not freed.
SiSelIndex::~SiSelIndex() { std::free(m_block); }

int SiSelIndex::init(const char *name, unsigned int capacity) {
    std::free(m_block);
    m_block = nullptr;
    // Cleared so that after a failed allocation find() answers null instead of using the freed
    // block.
    m_handle = nullptr;
    m_size = FiHshGetAdmSize(capacity, 4);
    SI_TRC(3, "%s: allocate %u bytes for FI (%u)\n", name, static_cast<unsigned>(m_size), capacity);
    m_block = std::malloc(m_size);
    if (m_block == nullptr) {
        SI_ERR("%s: failed to allocate QOR_RAW[%u]\n", name, static_cast<unsigned>(m_size));
        return SI_EMEMORY;
    }
    m_capacity = capacity;
    return reset(name);
}

int SiSelIndex::reset(const char *name) {
    if (m_block == nullptr) {
        SI_ERR("%s: FI admin: AdmMem %p, Size %u\n", name, m_block, static_cast<unsigned>(m_size));
        return SI_OK;
    }
    // Running the setup again on the same block empties the index without a new allocation.
    FI_RC rc = FiHshInit(m_block, m_capacity, 4, 0, &m_handle);
    if (rc != FI_OK) {
        SI_ERR("%s: FiHshInit failed (rc=%d)\n", name, rc);
        return SI_EINTERN;
    }
    return SI_OK;
}

// *entry is 0 when nothing is found, so the returned pointer decides.
void *SiSelIndex::find(int fd, uint32_t *entry) const {
    uint32_t index = 0;
    if (entry != nullptr)
        *entry = 0;
    if (m_handle == nullptr || FiHshFind(m_handle, &fd, &index) != FI_OK)
        return nullptr;
    if (entry != nullptr)
        *entry = index;
    return FiHshValue(m_handle, index);
}

int SiSelIndex::insert(const char *name, const char *step, const int *key, void *value) {
    uint32_t index = 0;
    int rc = m_handle != nullptr ? FiHshInsert(m_handle, key, value, &index) : FI_EINVARG;
    if (rc == FI_OK)
        return SI_OK;
    SI_ERR("%s: %s failed (rc=%d)\n", name, step, rc);
    return SI_EINTERN;
}

int SiSelIndex::remove(const char *name, const int *key) {
    uint32_t index = 0;
    int rc =
        m_handle == nullptr || FiHshFind(m_handle, key, &index) != FI_OK ? FI_ENOTFOUND : FiHshRemove(m_handle, index);
    if (rc == FI_OK)
        return SI_OK;
    SI_ERR("%s: FiRemove failed (rc=%d)\n", name, rc);
    return SI_EINTERN;
}

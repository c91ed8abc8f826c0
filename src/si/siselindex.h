// siselindex.h - the descriptor index of the select sets: a hash block
// keyed by the 4-byte descriptor stored inside the set's own entry (the
// key memory must hold the descriptor while the entry exists), with the
// entry as value.
#ifndef SI_SISELINDEX_H
#define SI_SISELINDEX_H

#include <cstddef>
#include <cstdint>

#include "base/fi/fihsh.h"

class SiSelIndex {
  public:
    SiSelIndex() = default;
    SiSelIndex(const SiSelIndex &) = delete;
    SiSelIndex &operator=(const SiSelIndex &) = delete;
    ~SiSelIndex();

    // Allocates (replacing an earlier block) and empties an index for
    // capacity keys; 0, 16 without memory, 14 when the table cannot be made
    // (lines under name).
    int init(const char *name, unsigned int capacity);
    // Empties it again; 14 when that fails (a missing block only is traced).
    int reset(const char *name);
    // The value stored for fd, or NULL; *entry gets the entry number (0).
    void *find(int fd, uint32_t *entry = nullptr) const;
    // Enters the descriptor *key with value; 14 after the line "<name>:
    // <step> failed (rc=...)", step being how the caller names the insert.
    int insert(const char *name, const char *step, const int *key, void *value);
    // Removes the entry of the descriptor *key; 14 after the line "<name>:
    // FiRemove failed (rc=...)".
    int remove(const char *name, const int *key);

  private:
    void *m_block = nullptr;
    size_t m_size = 0;
    uint32_t m_capacity = 0;
    FI_HSH *m_handle = nullptr;
};

#endif

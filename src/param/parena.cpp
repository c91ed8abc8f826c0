// Arena of 8192-byte blocks for values read from files and substitution
// results; blocks are recorded so that a rebuild can release them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "param/qorparam_internal.h"

namespace {
constexpr std::size_t HISTORY_SLOTS = 10000;

char **history = nullptr;
std::size_t history_cnt = 0;
char *block = nullptr; // current block
std::size_t used = 0;  // bytes taken from it
long alloc_total = 0;
// Used when a block cannot be allocated.  Once handed out it is never
// handed out again, so values already in it are never overwritten.
char fallback[ARENA_BLOCK + 1];
bool fallback_taken = false;

void record_block(char *b) {
    if (!history) {
        history = static_cast<char **>(std::calloc(HISTORY_SLOTS, sizeof(char *)));
        if (!history)
            return;
        count_alloc(HISTORY_SLOTS * sizeof(char *));
    }
    history[history_cnt] = b;
    if (history_cnt < HISTORY_SLOTS - 1)
        ++history_cnt;
}
} // namespace

void count_alloc(long bytes) {
    alloc_total += bytes;
    std::snprintf(mallocs_text, 32, "%ld", alloc_total);
}

char *reserve(std::size_t n) {
    if (n > ARENA_BLOCK) {
        std::fprintf(stderr, "%sqorparam(10): line or value too long\n", g_param.prefix);
        block = nullptr;
        return nullptr;
    }
    if (block && ARENA_BLOCK - used >= n)
        return block + used;
    char *b = static_cast<char *>(std::malloc(ARENA_BLOCK + 1));
    if (b) {
        count_alloc(ARENA_BLOCK + 1);
        record_block(b);
    } else {
        std::perror("qorparam(11): malloc");
        if (fallback_taken) {
            block = nullptr;
            return nullptr;
        }
        fallback_taken = true;
        b = fallback;
    }
    block = b;
    used = 0;
    return block;
}

void commit(std::size_t n) { used += n; }

char *takeacopy(const char *text) {
    std::size_t n = std::strlen(text) + 1;
    char *p = reserve(n);
    if (!p)
        return nullptr;
    std::memcpy(p, text, n);
    commit(n);
    return p;
}

void arena_free_all() {
    for (std::size_t i = 0; history && i <= history_cnt && i < HISTORY_SLOTS; ++i) {
        std::free(history[i]);
        history[i] = nullptr;
    }
    history_cnt = 0;
    block = nullptr;
    used = 0;
    fallback_taken = false;
}

// Helpers of the container tests: 8-aligned scratch blocks and the text a
// display function writes.
#ifndef TESTS_BASE_FI_SUPPORT_H
#define TESTS_BASE_FI_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct Block {
    explicit Block(size_t bytes) : words((bytes + 7) / 8, 0), size(bytes) {}
    void *data() { return words.data(); }
    std::vector<uint64_t> words;
    size_t size;
};

// What display(stream) writes.
template <typename Display> std::string Written(Display display) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    display(f);
    std::fclose(f);
    std::string result(text, size);
    std::free(text);
    return result;
}

#endif

// Bytes in one block of the C heap.
#include "kabfmt/heapbytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Keeps one heap block with its used size and its capacity, and passes ownership on by moves or
// Release. The old block is freed before the new one is taken, so the self-check keeps an object
// from freeing its own bytes.
CHeapBytes &CHeapBytes::operator=(CHeapBytes &&other) noexcept {
    if (this != &other) {
        std::free(m_pData);
        m_pData = std::exchange(other.m_pData, nullptr);
        m_uSize = std::exchange(other.m_uSize, 0);
        m_uCapacity = std::exchange(other.m_uCapacity, 0);
    }
    return *this;
}

CHeapBytes::~CHeapBytes() { std::free(m_pData); }

bool CHeapBytes::Reserve(std::size_t capacity) {
    if (capacity <= m_uCapacity)
        return true;
    auto *grown = static_cast<unsigned char *>(std::realloc(m_pData, capacity));
    if (grown == nullptr)
        return false;
    m_pData = grown;
    m_uCapacity = capacity;
    return true;
}

bool CHeapBytes::Append(const void *bytes, std::size_t count) {
    if (count == 0)
        return true;
    // An empty object given 10 bytes reserves 64; a full block of 64 given one more grows to 64 +
    // 96 = 160.
    if (count > m_uCapacity - m_uSize && !Reserve(m_uSize + std::max(count, m_uCapacity / 2 + 64)))
        return false;
    std::memcpy(m_pData + m_uSize, bytes, count);
    m_uSize += count;
    return true;
}

unsigned char *CHeapBytes::Release() {
    m_uSize = 0;
    m_uCapacity = 0;
    return std::exchange(m_pData, nullptr);
}

// Bytes in one block of the C heap (malloc): the form in which a manifest
// text is read and handed over to the manifest library, which then holds it
// as its own text without a copy (ManifestTakeText) and frees it.
//
// The block is never filled with zeros: its memory is touched only where
// bytes are written, so that a file read into it costs the memory of what
// was read, once.  It grows by realloc; a failed growth leaves it as it was.
#pragma once
#include <cstddef>
#include <utility>

class CHeapBytes {
  public:
    CHeapBytes() = default;
    CHeapBytes(CHeapBytes &&other) noexcept
        : m_pData(std::exchange(other.m_pData, nullptr)), m_uSize(std::exchange(other.m_uSize, 0)),
          m_uCapacity(std::exchange(other.m_uCapacity, 0)) {}
    CHeapBytes &operator=(CHeapBytes &&other) noexcept;
    CHeapBytes(const CHeapBytes &) = delete;
    CHeapBytes &operator=(const CHeapBytes &) = delete;
    ~CHeapBytes();

    // Room for `capacity` bytes in all, the bytes held kept; false when
    // memory runs out.
    bool Reserve(std::size_t capacity);
    // Appends the bytes, growing the room by half again at least; false
    // when memory runs out (nothing appended).
    bool Append(const void *bytes, std::size_t count);
    // The first `size` bytes of the room, written through Data(), are held.
    void SetSize(std::size_t size) { m_uSize = size; }

    unsigned char *Data() { return m_pData; }
    const unsigned char *Data() const { return m_pData; }
    std::size_t Size() const { return m_uSize; }
    std::size_t Capacity() const { return m_uCapacity; }
    bool Empty() const { return m_uSize == 0; }

    // Hands the block over: the caller frees it (std::free).  Empty after.
    unsigned char *Release();

  private:
    unsigned char *m_pData = nullptr;
    std::size_t m_uSize = 0;
    std::size_t m_uCapacity = 0;
};

// Rooms for the data of pieces of up to 64 KiB, kept for reuse within a
// budget of bytes.
//
// A room is taken for a number of bytes and comes from the smallest of the
// size classes (1 KiB to 64 KiB, doubling, each a few bytes longer for the
// headers that go with the data) that holds them.  A room given back is
// kept for the next piece of its class, so that a run that has warmed up
// allocates nothing; every room counts against the budget, in use or kept,
// and spare rooms of other classes are released when a class needs room.
// One thread takes and gives back.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CRoomPool {
  public:
    // The largest room: 64 KiB and the bytes around them.
    static constexpr std::size_t kMaxBytes = (std::size_t{64} << 10) + 64;

    explicit CRoomPool(int64_t budget) : m_lBudget(budget) {}

    // The bytes a room taken for `bytes` (at most kMaxBytes) holds.
    static std::size_t SizeFor(std::size_t bytes);
    // A room for `bytes`; null when it would exceed the budget with every
    // spare room of another class released, unless `beyondBudget`.
    std::unique_ptr<unsigned char[]> Take(std::size_t bytes, bool beyondBudget);
    // Keeps a room taken for `bytes` for reuse.
    void GiveBack(std::unique_ptr<unsigned char[]> room, std::size_t bytes);

  private:
    static constexpr int kClasses = 7;
    static int ClassFor(std::size_t bytes);
    static std::size_t ClassSize(int index);

    int64_t m_lBudget;
    // The bytes of every room taken and not released.
    int64_t m_lHeld = 0;
    std::array<std::vector<std::unique_ptr<unsigned char[]>>, kClasses> m_aSpare;
};

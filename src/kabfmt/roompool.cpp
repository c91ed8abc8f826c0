// Rooms in size classes: the classes, the spare rooms and the budget.
#include "kabfmt/roompool.h"

namespace {

constexpr std::size_t kSmallestClass = std::size_t{1} << 10;
// Bytes beyond each class's power of two.
constexpr std::size_t kClassSlack = 64;

} // namespace

std::size_t CRoomPool::ClassSize(int index) { return (kSmallestClass << index) + kClassSlack; }

int CRoomPool::ClassFor(std::size_t bytes) {
    int index = 0;
    while (index + 1 < kClasses && ClassSize(index) < bytes)
        ++index;
    return index;
}

std::size_t CRoomPool::SizeFor(std::size_t bytes) { return ClassSize(ClassFor(bytes)); }

std::unique_ptr<unsigned char[]> CRoomPool::Take(std::size_t bytes, bool beyondBudget) {
    const int index = ClassFor(bytes);
    std::vector<std::unique_ptr<unsigned char[]>> &spare = m_aSpare[static_cast<std::size_t>(index)];
    if (!spare.empty()) {
        std::unique_ptr<unsigned char[]> room = std::move(spare.back());
        spare.pop_back();
        return room;
    }
    const auto size = static_cast<int64_t>(ClassSize(index));
    // Spare rooms of the largest classes go first: fewest releases.
    for (int other = kClasses - 1; other >= 0 && m_lHeld + size > m_lBudget; --other)
        while (!m_aSpare[static_cast<std::size_t>(other)].empty() && m_lHeld + size > m_lBudget) {
            m_aSpare[static_cast<std::size_t>(other)].pop_back();
            m_lHeld -= static_cast<int64_t>(ClassSize(other));
        }
    if (m_lHeld + size > m_lBudget && !beyondBudget)
        return nullptr;
    m_lHeld += size;
    // Not zero-filled: only what a piece is given is ever read.
    return std::unique_ptr<unsigned char[]>(new unsigned char[static_cast<std::size_t>(size)]);
}

void CRoomPool::GiveBack(std::unique_ptr<unsigned char[]> room, std::size_t bytes) {
    m_aSpare[static_cast<std::size_t>(ClassFor(bytes))].push_back(std::move(room));
}

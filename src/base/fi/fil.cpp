// fil.cpp - the keyed list: cells linked in list order, records taken from
// free-slot stacks in the same block.
#include "base/fi/fi_internal.h"
#include "base/fi/fil.h"

namespace {

// Keeps a doubly linked chain of 12-byte cells, each naming a 48-byte record that holds the key
// and value offsets and points back to its cell. FiLInit lays both free-slot stacks out in the
// block and has to run first. FiLInsert takes one slot from each stack and links the cell at the
// head, and FiLRemove undoes both. FiLFind walks from the head, so among several matching records
// the one inserted last wins.
constexpr size_t kHeaderReserve = 160;
constexpr size_t kCellBytes = 12;
constexpr size_t kRecordBytes = FI_RECORD_WORDS * sizeof(uint32_t);

struct Cell {
    FI_OFFSET record;
    FI_OFFSET previous;
    FI_OFFSET next;
};
static_assert(sizeof(Cell) == kCellBytes);

uint32_t *Record(FI_LIST *list, FI_OFFSET record) { return FiAt<uint32_t>(list, record); }

Cell *CellAt(FI_LIST *list, FI_OFFSET cell) { return FiAt<Cell>(list, cell); }

const unsigned char *KeyOf(FI_LIST *list, FI_OFFSET record) {
    return reinterpret_cast<const unsigned char *>(list->base + Record(list, record)[FI_RECORD_KEY]);
}

} // namespace

// Adds up the header reserve, then slot words and entries for the cells, then the same for the
// records; each slot array has n + 1 words. For n = 3 the slots take 16 bytes, cells with their
// slots 56 (52 rounded up) and records 144, so 160 + 56 + 16 + 144 = 376.
size_t FiLGetAdmSize(uint32_t n) {
    size_t slots = FiRound8(4 * static_cast<size_t>(n) + 4);
    return kHeaderReserve + FiRound8(slots + kCellBytes * n) + slots + kRecordBytes * n;
}

FI_RC FiLInit(void *block, const void *base, uint32_t n, int keyLength, unsigned char wildcard,
              unsigned char callerByte, FI_LIST **handle) {
    if (reinterpret_cast<uintptr_t>(block) % 8 != 0)
        return FI_EINVARG;
    FI_LIST *list = static_cast<FI_LIST *>(block);
    list->keyCount = 0;
    list->keyLength = keyLength;
    list->wildcard = wildcard;
    list->callerByte = callerByte;
    list->head = 0;
    list->base = static_cast<const char *>(base);
    char *cellSlots = static_cast<char *>(block) + FiRound8(sizeof(FI_LIST));
    char *cellsEnd = static_cast<char *>(FsInit(cellSlots, block, kCellBytes, n, nullptr));
    list->cellTop = FiOffsetOf(block, cellsEnd);
    // The record stack starts where the cells end, rounded up to 8, so this order and rounding
    // must stay in step with FiLGetAdmSize.
    char *recordSlots = static_cast<char *>(block) + FiRound8(FsEntriesEnd(FiOffsetOf(block, cellsEnd), kCellBytes, n));
    list->recordTop = FiOffsetOf(block, FsInit(recordSlots, block, kRecordBytes, n, nullptr));
    *handle = list;
    return FI_OK;
}

FI_RC FiLInsert(FI_LIST *list, const void *key, const void *value, FI_OFFSET *record) {
    if (!FiFitsOffset(list->base, key) || !FiFitsOffset(list->base, value))
        return FI_EINVARG;
    FI_OFFSET cell = FsTake(list, &list->cellTop);
    if (cell == 0)
        return FI_ENOMEM;
    FI_OFFSET rec = FsTake(list, &list->recordTop);
    if (rec == 0) {
        // Giving the cell back keeps the two stacks paired and leaves a full list unchanged.
        FsGive(list, &list->cellTop, cell);
        return FI_ENOMEM;
    }
    uint32_t *words = Record(list, rec);
    // The back pointer lets FiLRemove reach the cell from the record without walking the list.
    words[FI_RECORD_CELL] = cell;
    words[FI_RECORD_KEY] = FiOffsetOf(list->base, key);
    words[FI_RECORD_VALUE] = FiOffsetOf(list->base, value);
    *CellAt(list, cell) = {rec, 0, list->head};
    if (list->head != 0)
        CellAt(list, list->head)->previous = cell;
    list->head = cell;
    ++list->keyCount;
    *record = rec;
    return FI_OK;
}

FI_RC FiLFind(FI_LIST *list, const void *key, FI_OFFSET *record) {
    *record = 0;
    // A negative length would become a huge size_t in the cast below and run the comparison far
    // past the keys.
    if (list->keyLength < 0)
        return FI_ENOTFOUND;
    for (FI_OFFSET cell = list->head; cell != 0; cell = CellAt(list, cell)->next) {
        FI_OFFSET rec = CellAt(list, cell)->record;
        if (FiWildMatchKey(KeyOf(list, rec), static_cast<const unsigned char *>(key),
                           static_cast<size_t>(list->keyLength), list->wildcard)) {
            *record = rec;
            return FI_OK;
        }
    }
    return FI_ENOTFOUND;
}

FI_RC FiLRemove(FI_LIST *list, FI_OFFSET record) {
    if (list->keyCount == 0)
        return FI_ERROR;
    // The record must be one that FiLInsert returned and that is still in the list, since its cell
    // word is followed as it stands.
    FI_OFFSET cell = Record(list, record)[FI_RECORD_CELL];
    Cell *c = CellAt(list, cell);
    if (c->previous != 0)
        CellAt(list, c->previous)->next = c->next;
    else
        list->head = c->next;
    if (c->next != 0)
        CellAt(list, c->next)->previous = c->previous;
    FsGive(list, &list->recordTop, record);
    FsGive(list, &list->cellTop, cell);
    --list->keyCount;
    return FI_OK;
}

FI_RC FiLDisplay(FI_LIST *list, FILE *stream) {
    std::fprintf(stream, "PTL: %d keys.\n", static_cast<int>(list->keyCount));
    int position = 0;
    // A negative key length prints as an empty key, for the same reason that FiLFind matches
    // nothing.
    size_t length = list->keyLength > 0 ? static_cast<size_t>(list->keyLength) : 0;
    for (FI_OFFSET cell = list->head; cell != 0; cell = CellAt(list, cell)->next) {
        std::fprintf(stream, "#%3d  ", position++);
        FiPrintKey(stream, KeyOf(list, CellAt(list, cell)->record), length);
        std::fputc('\n', stream);
    }
    return FI_OK;
}

FI_RC FiLDestroy(FI_LIST *) { return FI_OK; }

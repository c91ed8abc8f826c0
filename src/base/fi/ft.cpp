// ft.cpp - the fixed-entry table: layout, list rebuilding and destruction.
#include <cstring>
#include <functional>

#include "base/fi/fi_internal.h"
#include "base/fi/ft.h"
#include "text/rfbstr.h"

namespace {

// Lays out a table of equal entries in a caller's block and keeps them on a used and a free list
// linked by offsets from the table's start. FtInit writes the header and chains every entry as
// free. The three rebuild functions differ only in the test they hand to Rebuild, which drops both
// lists and links the entries again in index order.
constexpr int64_t kMaxTableBytes = 0x7FFFFFFF;
constexpr int kLinkBytes = 8;

// Ten data bytes need 10 + 8 = 18, so the stride is 24.
int32_t Stride(int dataSize) { return static_cast<int32_t>(FiRound8(static_cast<size_t>(dataSize) + kLinkBytes)); }

FI_OFFSET EntryOffset(const FT_TABLE *table, int index) {
    return FT_HEADER_SIZE + static_cast<FI_OFFSET>(index) * static_cast<FI_OFFSET>(table->stride);
}

FT_LINKS *Links(FT_TABLE *table, FI_OFFSET entry) { return FiAt<FT_LINKS>(table, entry); }

// Empties both lists and sorts every entry into one of them by `used`
// (1 used, 0 free, -1 neither).
void Rebuild(FT_TABLE *table, const std::function<int(FT_LINKS *, void *)> &used) {
    table->usedHead = 0;
    table->freeHead = 0;
    FT_LINKS *freeTail = nullptr;
    for (int i = 0; i < table->count; ++i) {
        FI_OFFSET entry = EntryOffset(table, i);
        FT_LINKS *links = Links(table, entry);
        int kind = used(links, links + 1);
        if (kind > 0) {
            links->previous = 0;
            // Pushing at the head reverses the order: with entries 0 and 2 used, the list runs 2,
            // 0. The old head must get its back link before usedHead moves on.
            links->next = table->usedHead;
            if (table->usedHead != 0)
                Links(table, table->usedHead)->previous = entry;
            table->usedHead = entry;
        } else if (kind == 0) {
            // The entry ends the list for now; the next free one overwrites this 0 through
            // freeTail, which keeps the free list ascending.
            links->next = 0;
            if (freeTail != nullptr)
                freeTail->next = entry;
            else
                table->freeHead = entry;
            freeTail = links;
        }
    }
}

} // namespace

size_t FtGetAdmSize(int, int n, int dataSize) {
    return FT_HEADER_SIZE + static_cast<size_t>(n) * static_cast<size_t>(Stride(dataSize));
}

FI_RC FtInit(void *block, const char *eyeCatcher, int flags, int n, int dataSize, FT_TABLE **handle) {
    if (n < 1 || dataSize < 0)
        return FI_EINVARG;
    FT_TABLE *table = static_cast<FT_TABLE *>(block);
    *handle = table;

    char padded[FT_EYECATCHER_LEN];
    strcpy_sRFB(padded, sizeof padded, eyeCatcher != nullptr ? eyeCatcher : ""); // too long: left empty
    size_t length = strnlenRFB(padded, sizeof padded);
    // Padding to the full 16 bytes lets the whole field be compared and stored without a
    // terminator.
    std::memset(padded + length, ' ', sizeof padded - length);
    if (std::memcmp(table->eyeCatcher, padded, sizeof padded) == 0)
        return FI_ALREADYINIT;
    if (flags & FT_ATTACH_ONLY)
        return FI_ENOTFOUND;

    std::memcpy(table->eyeCatcher, padded, sizeof padded);
    table->count = n;
    table->stride = Stride(dataSize);
    table->usedHead = 0;
    table->freeHead = FT_HEADER_SIZE;
    table->firstData = FT_FIRST_DATA;
    // The product is taken in 64 bits, since n times the stride can exceed 32 bits before the
    // limit is tested.
    if (static_cast<int64_t>(n) * table->stride + FT_HEADER_SIZE > kMaxTableBytes)
        return FI_ENOMEM;
    for (int i = 0; i < n; ++i) {
        FT_LINKS *links = Links(table, EntryOffset(table, i));
        // The mark is what lets FtAutoRebuild recognise the entry as free later. With a stride of
        // 24 the entries lie at 40, 64 and 88, and the last one links to 0.
        links->previous = FT_FREE_MARK;
        links->next = i + 1 < n ? EntryOffset(table, i + 1) : 0;
    }
    return FI_OK;
}

FI_RC FtRebuild(FT_TABLE *table, FtPredicate isUsed) {
    Rebuild(table, [isUsed](FT_LINKS *, void *data) { return isUsed(data) != 0 ? 1 : 0; });
    return FI_OK;
}

FI_RC FtRebuild2(FT_TABLE *table, FtPredicate2 isUsed, void *argument) {
    Rebuild(table, [isUsed, argument](FT_LINKS *, void *data) { return isUsed(data, argument) != 0 ? 1 : 0; });
    return FI_OK;
}

FI_RC FtAutoRebuild(FT_TABLE *table) {
    Rebuild(table, [](FT_LINKS *links, void *) {
        // A previous link of 0 also means used, as the head of the used list has no predecessor.
        if (links->previous != FT_FREE_MARK)
            return 1;
        return links->next != FT_FREE_MARK ? 0 : -1;
    });
    return FI_OK;
}

FI_RC FtDestroy(FT_TABLE *table) {
    // The header and the entries stay as they are. An FtInit with a nonblank eye-catcher no longer
    // finds a match and lays the block out again.
    std::memset(table->eyeCatcher, ' ', sizeof table->eyeCatcher);
    return FI_OK;
}

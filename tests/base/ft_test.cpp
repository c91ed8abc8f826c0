// Fixed-entry table and keyed list: layout, list discipline, rebuilding,
// refusals, texts, and blocks that keep working after a copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fi_support.h"
#include "base/fi/fil.h"
#include "base/fi/ft.h"

namespace {

FT_LINKS *Links(FT_TABLE *t, FI_OFFSET entry) {
    return reinterpret_cast<FT_LINKS *>(reinterpret_cast<char *>(t) + entry);
}

// An entry's offset points at its links, 8 bytes before its data. With firstData 48 and stride 16,
// offset 56 gives (56 + 8 - 48) / 16 = 1.
int IndexOf(FT_TABLE *t, FI_OFFSET entry) {
    return static_cast<int>((entry + 8 - t->firstData) / static_cast<uint32_t>(t->stride));
}

// Walks from the head to offset 0, which can end a list because the table header lies there, and
// checks that each back link names the entry just left; the head's must be 0.
std::vector<int> UsedList(FT_TABLE *t) {
    std::vector<int> order;
    FI_OFFSET previous = 0;
    for (FI_OFFSET e = t->usedHead; e != 0; e = Links(t, e)->next) {
        EXPECT_EQ(Links(t, e)->previous, previous);
        previous = e;
        order.push_back(IndexOf(t, e));
    }
    return order;
}

std::vector<int> FreeList(FT_TABLE *t) {
    std::vector<int> order;
    for (FI_OFFSET e = t->freeHead; e != 0; e = Links(t, e)->next)
        order.push_back(IndexOf(t, e));
    return order;
}

// What the table's users do: take the free head onto the used list, and
// release an entry back.
FI_OFFSET Take(FT_TABLE *t) {
    // The free list must not be empty. The next free entry is read before `next` is redirected to
    // the used list, or the rest of the free list would be lost.
    FI_OFFSET e = t->freeHead;
    t->freeHead = Links(t, e)->next;
    Links(t, e)->previous = 0;
    Links(t, e)->next = t->usedHead;
    if (t->usedHead != 0)
        Links(t, t->usedHead)->previous = e;
    t->usedHead = e;
    return e;
}

void Release(FT_TABLE *t, FI_OFFSET e) {
    FT_LINKS *l = Links(t, e);
    // The entry is unlinked first, while its links still name its neighbours; a previous link of 0
    // means that it was the head.
    if (l->next != 0)
        Links(t, l->next)->previous = l->previous;
    if (l->previous != 0)
        Links(t, l->previous)->next = l->next;
    else
        t->usedHead = l->next;
    // The mark is what FtAutoRebuild goes by to tell free entries from used ones.
    l->previous = FT_FREE_MARK;
    l->next = t->freeHead;
    t->freeHead = e;
}

TEST(FtTable, SizesAndLayout) {
    // An entry is 8 bytes of links plus its data, rounded up to a multiple of 8: 9 data bytes make
    // 17, so the stride is 24. The header adds 40 bytes.
    const struct {
        int dataSize;
        int stride;
    } strides[] = {{0, 8}, {4, 16}, {8, 16}, {9, 24}, {16, 24}};
    for (const auto &c : strides)
        EXPECT_EQ(FtGetAdmSize(0, 10, c.dataSize), 40u + 10u * c.stride) << c.dataSize;

    Block mem(FtGetAdmSize(0, 1, 4));
    FT_TABLE *t = nullptr;
    ASSERT_EQ(FtInit(mem.data(), "NITAB_FREE", 0, 1, 4, &t), FI_OK);
    EXPECT_EQ(t, mem.data());
    EXPECT_EQ(std::string(t->eyeCatcher, 16), "NITAB_FREE      ");
    EXPECT_EQ(t->count, 1);
    EXPECT_EQ(t->stride, 16);
    EXPECT_EQ(t->usedHead, 0u);
    EXPECT_EQ(t->freeHead, 40u);
    EXPECT_EQ(t->firstData, 48u);
    EXPECT_EQ(Links(t, 40)->previous, FT_FREE_MARK);
    EXPECT_EQ(Links(t, 40)->next, 0u);
}

TEST(FtTable, InitRefusals) {
    Block mem(FtGetAdmSize(0, 4, 8));
    FT_TABLE *t = nullptr;
    EXPECT_EQ(FtInit(mem.data(), "T", 0, 0, 8, &t), FI_EINVARG);
    // Attach-only does not create a table, so the block must still be open to the full
    // initialisation that follows.
    EXPECT_EQ(FtInit(mem.data(), "T", FT_ATTACH_ONLY, 4, 8, &t), FI_ENOTFOUND);
    ASSERT_EQ(FtInit(mem.data(), "T", 0, 4, 8, &t), FI_OK);
    // One entry is taken so that a second FtInit that rebuilt the lists would show: the used list
    // would come out empty.
    Take(t);
    // A second initialisation, from another process say, keeps the table.
    EXPECT_EQ(FtInit(mem.data(), "T", 0, 4, 8, &t), FI_ALREADYINIT);
    EXPECT_EQ(FtInit(mem.data(), "T", FT_ATTACH_ONLY, 4, 8, &t), FI_ALREADYINIT);
    EXPECT_EQ(UsedList(t), std::vector<int>({0}));
    FtDestroy(t);
    EXPECT_EQ(std::string(t->eyeCatcher, 16), std::string(16, ' '));
    EXPECT_EQ(FtInit(mem.data(), "T", 0, 4, 8, &t), FI_OK);

    // An eye-catcher that does not fit is stored as blanks.
    Block other(FtGetAdmSize(0, 2, 8));
    ASSERT_EQ(FtInit(other.data(), "0123456789ABCDEF", 0, 2, 8, &t), FI_OK);
    EXPECT_EQ(std::string(t->eyeCatcher, 16), std::string(16, ' '));

    // Past 2 GiB: refused, only the header is written.
    Block header(FtGetAdmSize(0, 0, 8));
    // 0x7FFFFFFF / 16 is 134217727 entries; at 16 bytes apiece plus 40 they need 2147483672 bytes,
    // just above 2147483647. The block has room for the header alone, so no entry may be touched.
    EXPECT_EQ(FtInit(header.data(), "BIG", 0, 0x7FFFFFFF / 16, 8, &t), FI_ENOMEM);
    EXPECT_EQ(t->freeHead, 40u);
}

int AcceptOneAndThree(void *data) {
    int v = *static_cast<int *>(data);
    return v == 1 || v == 3;
}

int AcceptAbove(void *data, void *limit) { return *static_cast<int *>(data) > *static_cast<int *>(limit); }

TEST(FtTable, Rebuild) {
    Block mem(FtGetAdmSize(0, 5, 4));
    FT_TABLE *t = nullptr;
    ASSERT_EQ(FtInit(mem.data(), "R", 0, 5, 4, &t), FI_OK);
    // Stores each entry's own index as its data, so the accept functions pick entries by content.
    // Data starts at 48, past the 40-byte header and the first entry's links.
    for (int i = 0; i < 5; ++i)
        *reinterpret_cast<int *>(reinterpret_cast<char *>(t) + 48 + i * t->stride) = i;
    EXPECT_EQ(FtRebuild(t, AcceptOneAndThree), FI_OK);
    // Accepted entries are put in front as the table is scanned upwards, so 3 precedes 1; refused
    // ones keep ascending order.
    EXPECT_EQ(UsedList(t), std::vector<int>({3, 1}));
    EXPECT_EQ(FreeList(t), std::vector<int>({0, 2, 4}));
    int limit = 2;
    EXPECT_EQ(FtRebuild2(t, AcceptAbove, &limit), FI_OK);
    EXPECT_EQ(UsedList(t), std::vector<int>({4, 3}));
    EXPECT_EQ(FreeList(t), std::vector<int>({0, 1, 2}));

    // From the marks: fresh table all free; then taken entries used, and an
    // entry with both links marked joins neither list.
    ASSERT_EQ(FtInit(mem.data(), "S", 0, 5, 4, &t), FI_OK);
    FI_OFFSET a = Take(t);
    FI_OFFSET b = Take(t);
    Take(t);
    Release(t, b);
    // Entry 4 is still free, so its `previous` carries the mark already; marking `next` too keeps
    // it out of both lists.
    Links(t, 40 + 4 * t->stride)->next = FT_FREE_MARK;
    EXPECT_EQ(FtAutoRebuild(t), FI_OK);
    EXPECT_EQ(UsedList(t), std::vector<int>({2, IndexOf(t, a)}));
    EXPECT_EQ(FreeList(t), std::vector<int>({1, 3}));
}

TEST(FtTable, CopyKeepsWorking) {
    const int n = 6;
    Block mem(FtGetAdmSize(0, n, 12));
    FT_TABLE *t = nullptr;
    ASSERT_EQ(FtInit(mem.data(), "COPY", 0, n, 12, &t), FI_OK);
    FI_OFFSET taken[n];
    for (FI_OFFSET &e : taken)
        e = Take(t);
    Release(t, taken[2]);
    Release(t, taken[4]);

    Block copy(FtGetAdmSize(0, n, 12));
    std::memcpy(copy.data(), mem.data(), FtGetAdmSize(0, n, 12));
    // Wipes the original, so a link that still led there would show up as garbage in the copy's
    // lists.
    std::memset(mem.data(), 0xEE, FtGetAdmSize(0, n, 12));
    FT_TABLE *c = static_cast<FT_TABLE *>(copy.data());
    EXPECT_EQ(UsedList(c), std::vector<int>({5, 3, 1, 0}));
    EXPECT_EQ(FreeList(c), std::vector<int>({4, 2}));
    EXPECT_EQ(IndexOf(c, Take(c)), 4);
    EXPECT_EQ(FtInit(copy.data(), "COPY", 0, n, 12, &t), FI_ALREADYINIT);
}

TEST(FiCodes, Texts) {
    EXPECT_STREQ(FiGetErrInfo(FI_OK), "FI_OK: successful operation");
    EXPECT_STREQ(FiGetErrInfo(FI_ALREADYINIT), "FI_ALREADYINIT: Already initialized");
    EXPECT_STREQ(FtGetErrInfo(FI_ENOMEM), "FT_ENOMEM: No more memory");
    EXPECT_STREQ(FtGetErrInfo(FI_ENOTIMPL), "FT_ENOTIMPL: Not yet implemented");
    EXPECT_STREQ(FtGetErrInfo(9), "FtGetErrInfo: unknon error code: 9");
    EXPECT_STREQ(FiGetErrInfo(-1), "FiGetErrInfo: unknon error code: -1");
}

std::string ListDisplay(FI_LIST *list) {
    return Written([list](FILE *f) { FiLDisplay(list, f); });
}

TEST(FiList, InsertFindRemove) {
    // Keys and values in one area: both are kept as offsets from its start.
    const char area[] = "abc\0"
                        "a*c\0"
                        "xyz\0"
                        "q\001r\0"
                        "0123";
    // Keys stand 4 bytes apart, three characters and a zero, and the one-byte values begin at 16.
    const char *keys = area;
    const char *values = area + 16;
    const uint32_t n = 3;
    Block mem(FiLGetAdmSize(n));
    FI_LIST *list = nullptr;
    EXPECT_EQ(FiLInit(static_cast<char *>(mem.data()) + 4, keys, n, 3, '*', 0, &list), FI_EINVARG);
    ASSERT_EQ(FiLInit(mem.data(), keys, n, 3, '*', 7, &list), FI_OK);
    FI_OFFSET rec[4] = {};
    // Starts at 1 so that the reset to 0 by a failed search is visible.
    FI_OFFSET found = 1;
    EXPECT_EQ(FiLFind(list, "abc", &found), FI_ENOTFOUND);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(FiLRemove(list, 0), FI_ERROR);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(FiLInsert(list, keys + 4 * i, values + i, &rec[i]), FI_OK);
    const std::string full = ListDisplay(list);
    EXPECT_EQ(full, "PTL: 3 keys.\n#  0  xyz\n#  1  a*c\n#  2  abc\n");
    EXPECT_EQ(FiLInsert(list, keys + 12, values + 3, &rec[3]), FI_ENOMEM);
    EXPECT_EQ(ListDisplay(list), full);

    const struct {
        const char *key;
        int record; // -1: none
    } finds[] = {
        {"xyz", 2},  {"abc", 1}, // the newer "a*c" matches first
        {"a*z", -1}, {"**z", 2}, {"aqc", 1}, {"zzz", -1},
    };
    for (const auto &f : finds) {
        FI_RC rc = FiLFind(list, f.key, &found);
        EXPECT_EQ(rc, f.record < 0 ? FI_ENOTFOUND : FI_OK) << f.key;
        EXPECT_EQ(found, f.record < 0 ? 0 : rec[f.record]) << f.key;
    }
    EXPECT_EQ(FiLRemove(list, rec[1]), FI_OK);
    EXPECT_EQ(FiLFind(list, "abc", &found), FI_OK);
    EXPECT_EQ(found, rec[0]);
    // Reads the record raw: the words at its bytes 36 and 40 hold the key and value offsets, 0 and
    // 16 for "abc".
    const uint32_t *words = reinterpret_cast<const uint32_t *>(static_cast<char *>(mem.data()) + found);
    EXPECT_EQ(words[9], 0u); // key offset from the base
    EXPECT_EQ(words[10], 0u + static_cast<uint32_t>(values - keys));
    ASSERT_EQ(FiLInsert(list, keys + 12, values + 3, &rec[3]), FI_OK);
    EXPECT_EQ(ListDisplay(list), "PTL: 3 keys.\n#  0  q.r\n#  1  xyz\n#  2  abc\n");

    // Copied elsewhere, the list still finds what it holds.
    Block copy(FiLGetAdmSize(n));
    std::memcpy(copy.data(), mem.data(), FiLGetAdmSize(n));
    // No key base is passed for the copy, so it goes on reading key text from `area`, which must
    // stay where it is.
    FI_LIST *moved = static_cast<FI_LIST *>(copy.data());
    EXPECT_EQ(FiLFind(moved, "xyz", &found), FI_OK);
    EXPECT_EQ(found, rec[2]);
    EXPECT_EQ(FiLRemove(moved, rec[2]), FI_OK);
    EXPECT_EQ(ListDisplay(moved), "PTL: 2 keys.\n#  0  q.r\n#  1  abc\n");
}

TEST(FiList, KeyLengthEdges) {
    const char area[] = "-abcd";
    const char *keys = area + 1;
    Block mem(FiLGetAdmSize(2));
    FI_LIST *list = nullptr;
    FI_OFFSET a = 0, b = 0, found = 0;
    // With length 0 there is nothing to compare, so any key matches the head, the record inserted
    // last.
    ASSERT_EQ(FiLInit(mem.data(), keys, 2, 0, '*', 0, &list), FI_OK);
    ASSERT_EQ(FiLInsert(list, keys, keys, &a), FI_OK);
    ASSERT_EQ(FiLInsert(list, keys + 1, keys, &b), FI_OK);
    EXPECT_EQ(FiLFind(list, "zz", &found), FI_OK);
    EXPECT_EQ(found, b); // the head
    // Unlike FtInit, this starts over on a block in use. At length -1 nothing matches, not even
    // the stored key itself.
    ASSERT_EQ(FiLInit(mem.data(), keys, 2, -1, '*', 0, &list), FI_OK);
    ASSERT_EQ(FiLInsert(list, keys, keys, &a), FI_OK);
    EXPECT_EQ(FiLFind(list, keys, &found), FI_ENOTFOUND);
    // A key below the base address cannot be stored as an offset.
    EXPECT_EQ(FiLInsert(list, area, keys, &a), FI_EINVARG);
    EXPECT_EQ(FiLDestroy(list), FI_OK);
}

} // namespace

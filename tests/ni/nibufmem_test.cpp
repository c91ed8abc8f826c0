// Message buffers: the size limit and the space accounting, duplicates,
// pooled and wrapped buffers.
#include "ni/nibuf.h"
#include "ni/ni_support.h"

namespace {

using nitest::NiFixture;

TEST_F(NiFixture, SizeLimitAndAccounting) {
    uint32_t heap = nibuf_userHeapSize;
    NIBUFFER *big = nullptr;
    // The limit is inclusive: 8388608 is 8 * 1024 * 1024 and still succeeds, while one byte more
    // gives NIETOO_BIG, leaves the pointer null and charges nothing to the counter.
    ASSERT_EQ(NiBufAlloc(&big, 8388608, "test"), QOR_O_K);
    EXPECT_EQ(nibuf_userHeapSize, heap + 8388608);
    NIBUFFER *tooBig = nullptr;
    EXPECT_EQ(NiBufAlloc(&tooBig, 8388609, "test"), NIETOO_BIG);
    EXPECT_EQ(tooBig, nullptr);
    EXPECT_EQ(nibuf_userHeapSize, heap + 8388608);
    NiBufFree(&big);
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(nibuf_userHeapSize, heap);

    NIBUFFER *empty = nullptr;
    // Size 0 is a valid request and yields a buffer without space whose data equals space; a
    // negative size is refused.
    ASSERT_EQ(NiBufAlloc(&empty, 0, nullptr), QOR_O_K);
    EXPECT_EQ(empty->spaceLen, 0u);
    EXPECT_EQ(empty->data, empty->space);
    NiBufFree(&empty);
    EXPECT_EQ(NiBufAlloc(&empty, -1, nullptr), NIEINVAL);

    // Beyond the warning limit allocations go on and the excess is traced.
    sitest::TraceCapture trace(2);
    nibufp_warnUserHeapSize = 1000;
    NIBUFFER *a = nullptr, *b = nullptr;
    ASSERT_EQ(NiBufAlloc(&a, 1500, nullptr), QOR_O_K);
    ASSERT_EQ(NiBufAlloc(&b, 10, nullptr), QOR_O_K);
    // 1500 bytes against a limit of 1000 gives the 500 in the text. The text is looked for after
    // both allocations, so the test does not fix which of them traces it.
    EXPECT_NE(trace.Text().find("Heap-space 1000 exhausted by 500 bytes"), std::string::npos);
    // The limit is a global, so 1000 must not stay in force for tests that run later in the same
    // process.
    nibufp_warnUserHeapSize = 0;
    NiBufFree(&a);
    NiBufFree(&b);
    EXPECT_EQ(nibuf_userHeapSize, heap);
}

TEST_F(NiFixture, DuplicatesShareTheRoot) {
    uint32_t heap = nibuf_userHeapSize;
    NIBUFFER *root = nullptr, *d1 = nullptr, *d2 = nullptr, *dd = nullptr;
    ASSERT_EQ(NiBufAlloc(&root, 100, nullptr), QOR_O_K);
    root->len = 5;
    ASSERT_EQ(NiBufDup(&d1, root), QOR_O_K);
    ASSERT_EQ(NiBufDup(&d2, root), QOR_O_K);
    ASSERT_EQ(NiBufDup(&dd, d1), QOR_O_K); // a duplicate of a duplicate counts on the root
    // One reference for the root itself and one for each of the three duplicates. As dd points to
    // root and not to d1, d1 can go in any order.
    EXPECT_EQ(root->refCount, 4);
    EXPECT_EQ(dd->origBuf, root);
    EXPECT_EQ(dd->len, 5u);
    NiBufFree(&dd);
    NiBufFree(&d1);
    NiBufFree(&root);
    EXPECT_EQ(root, nullptr);
    // The charge is still 100: duplicates add no space of their own, and the root's space outlives
    // the root pointer until the last reference goes.
    EXPECT_EQ(nibuf_userHeapSize, heap + 100); // d2 still holds it
    NiBufFree(&d2);
    EXPECT_EQ(nibuf_userHeapSize, heap);
}

int g_recycled;
NIBUFFER *g_pooled;
// Takes the buffer over without freeing it, so its space stays charged; clearing *pp leaves the
// caller no pointer to a buffer that is now in the pool.
void Recycle(NIBUFFER **pp) {
    ++g_recycled;
    g_pooled = *pp;
    *pp = nullptr;
}

TEST_F(NiFixture, PooledBufferComesBack) {
    g_recycled = 0;
    g_pooled = nullptr;
    uint32_t heap = nibuf_userHeapSize;
    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufAlloc2(&b, 64, nullptr, Recycle), QOR_O_K);
    // Both fields are moved off their initial values so that the checks below can tell that the
    // free resets them.
    b->data += 3;
    b->len = 7;
    NIBUFFER *keep = b;
    NiBufFree(&b);
    EXPECT_EQ(g_recycled, 1);
    EXPECT_EQ(g_pooled, keep);
    EXPECT_EQ(keep->len, 0u);
    EXPECT_EQ(keep->data, keep->space);
    EXPECT_EQ(nibuf_userHeapSize, heap + 64);
    // NiBufFree handed the buffer to Recycle; NiBufFree2 gives the space back, as the counter
    // shows.
    NiBufFree2(&keep);
    EXPECT_EQ(nibuf_userHeapSize, heap);
}

int g_released;
void Release(NIBUFFER **pp) {
    ++g_released;
    NiBufUnWrap(pp);
}

TEST_F(NiFixture, WrappedBuffers) {
    char memory[16] = "caller's bytes";
    NIBUFFER *w = nullptr;
    // A data length of 10 does not fit a space of 5. The valid call below uses 14 bytes, the
    // length of the text, in a space of 16.
    EXPECT_EQ(NiBufWrap(&w, memory, 10, 5, Release, nullptr), NIETOO_BIG);
    EXPECT_EQ(NiBufWrap(&w, nullptr, 1, 5, Release, nullptr), NIEINVAL);
    ASSERT_EQ(NiBufWrap(&w, memory, 14, 16, Release, &g_released), QOR_O_K);
    EXPECT_EQ(NiBufGetPtr(w), &g_released);
    EXPECT_EQ(w->data, reinterpret_cast<unsigned char *>(memory));

    // Two duplicates: the release function runs once, after the last.
    g_released = 0;
    NIBUFFER *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(NiBufDup(&d1, w), QOR_O_K);
    ASSERT_EQ(NiBufDup(&d2, w), QOR_O_K);
    NiBufFree(&w);
    NiBufFree(&d1);
    EXPECT_EQ(g_released, 0);
    NiBufFree(&d2);
    EXPECT_EQ(g_released, 1);

    NIBUFFER *own = nullptr;
    ASSERT_EQ(NiBufAlloc(&own, 8, nullptr), QOR_O_K);
    // A buffer that was allocated and not wrapped is refused: the result is null, the pointer
    // stays set, and the buffer still has to be freed.
    EXPECT_EQ(NiBufUnWrap(&own), nullptr);
    EXPECT_NE(own, nullptr);
    NiBufFree(&own);
}

} // namespace

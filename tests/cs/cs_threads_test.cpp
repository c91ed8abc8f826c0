// The compression library on several threads at once: the handle table is
// locked once the process is threaded, and every thread's first stream
// starts from the same random sequence, so equal data give equal bytes.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/thr/thr.h"
#include "cs/cslib.h"
#include "cscorpus.h"

using cstest::Bytes;

namespace {

TEST(CsHandleTableThreads, ConcurrentStreamsOnFreshThreadsAreIdentical) {
    ASSERT_EQ(ThrProcInit(), 0);
    constexpr int kThreads = 6;
    constexpr int kOption = CS_OPT_LZH | (2 << CS_OPT_LEVEL_SHIFT);
    const Bytes data = cstest::Text(100000);
    std::vector<Bytes> streams(kThreads);
    std::vector<int> handles(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            int h = 0;
            if (CsRGetHandle(&h) != 0) {
                return;
            }
            handles[t] = h;
            streams[t] = cstest::CompressOnHandle(h, data, kOption, 4096, 4096).stream;
        });
    }
    for (auto &t : pool) {
        t.join();
    }
    EXPECT_EQ(std::set<int>(handles.begin(), handles.end()).size(), std::size_t{kThreads}) << "one handle each";
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(streams[t], streams[0]) << t;
        EXPECT_TRUE(cstest::InflatesTo(streams[t], data)) << t;
        CsRCloseHandle(handles[t]);
    }
}

} // namespace

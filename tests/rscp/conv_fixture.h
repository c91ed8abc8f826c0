// Test fixture for conversions: an initialised cache, converter objects
// activated for a pair, and one call of the engine on a string with its
// result, output and counts.
#ifndef TESTS_RSCP_CONV_FIXTURE_H
#define TESTS_RSCP_CONV_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache_fixture.h"
#include "rscp/rscpc.h"

namespace rscptest {

struct Converted {
    rscpReturnCode_t rc;
    std::string out; // the output bytes up to the position the engine left
    long consumed;
    long written;
};

class ConvTest : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        Init();
    }

    // An activated object: miss style, broken, fill_rest, control codes,
    // own characters as the shortcuts pass them.
    static rscpCObj_t Object(const char *in, const char *out, int miss = 1, uint32_t broken = 1, uint32_t fill = 0,
                             uint32_t ctrlcodes = 1, uint32_t ownCh = 1) {
        rscpCObj_t o;
        rscpCodePage_t a, b;
        std::memcpy(a, in, 4);
        std::memcpy(b, out, 4);
        rscpCInit(&o, &a, &b, miss, broken, fill);
        rscpCSetCtrlCodeCv(&o, ctrlcodes);
        rscpCSetQOROwnChCv(&o, ownCh);
        EXPECT_EQ(rscpCActivate(&o), 0u) << in << "->" << out;
        return o;
    }

    // The input converted into an output of outSize bytes, first filled
    // with pad; *whole (optional) receives the whole output buffer.
    static Converted Convert(rscpCObj_t &o, const std::string &input, std::size_t outSize, char pad = 'x',
                             std::string *whole = nullptr) {
        std::string out(outSize, pad);
        unsigned char *outStart = reinterpret_cast<unsigned char *>(out.data());
        unsigned char *position = outStart;
        const unsigned char *in = reinterpret_cast<const unsigned char *>(input.data());
        const unsigned char *inPosition = in;
        const rscpReturnCode_t rc = rscpCConvert(&o, &position, outStart + outSize, &inPosition, in + input.size());
        if (whole != nullptr)
            *whole = out;
        return {rc, out.substr(0, static_cast<std::size_t>(position - outStart)), inPosition - in, position - outStart};
    }
};

} // namespace rscptest

#endif

// Dynamic library loader: counted loads, slots per name text, limits,
// symbol lookup and the error record of a refused load, over shared
// libraries that the test suite builds.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "base/dl/dl.h"
#include "base/err/err.h"
#include "support/treepath.h"

namespace {

// Exercises the counted library loader with one fixture library reached through many spellings of
// its path. Each spelling is a new name text to the loader but the same file to dlopen, so a
// single library can fill several slots. The tests share the process's own dlopen count, which
// FixtureLoaded reads from outside the loader. For that reason every successful load must be
// matched by an unload before the next test starts.
const std::string kFixture = testsupport::TreePath(QOR_DL_FIXTURE);
// With no slash in the path, rfind gives npos, and adding 1 wraps to 0, so the whole text is the
// name.
const std::string kFixtureName = kFixture.substr(kFixture.rfind('/') + 1);

// Whether the process has the fixture loaded, without loading it.
bool FixtureLoaded() {
    void *probe = dlopen(kFixture.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (probe == nullptr)
        return false;
    // A successful RTLD_NOLOAD probe still raises the library's reference count. Without this
    // close, the fixture would stay loaded and later checks would see it.
    dlclose(probe);
    return true;
}

// The fixture's path spelt with `extra` more "./" components.
std::string Spelling(size_t extra) {
    // Spelling(2) gives "<dir>/././<name>", two characters longer per step.
    std::string path = testsupport::TreePath(QOR_DL_FIXTURE_DIR) + "/";
    for (size_t i = 0; i < extra; ++i)
        path += "./";
    return path + kFixtureName;
}

TEST(DlLoader, CountedLoads) {
    ASSERT_FALSE(FixtureLoaded());
    DL_HDL first = -1, second = -1, other = -1;
    ASSERT_EQ(DlLoadLib(kFixture.c_str(), &first), DL_OK);
    ASSERT_EQ(DlLoadLib(kFixture.c_str(), &second), DL_OK);
    EXPECT_EQ(first, second);
    // The same file under another name text takes its own slot.
    ASSERT_EQ(DlLoadLib(Spelling(1).c_str(), &other), DL_OK);
    EXPECT_NE(other, first);

    void *function = nullptr;
    ASSERT_EQ(DlLoadFunc(first, "qor_fixture_answer", 0, &function), DL_OK);
    EXPECT_EQ(reinterpret_cast<int (*)()>(function)(), 42);
    EXPECT_EQ(DlLoadFunc(first, "no_such_symbol", 0, &function), DL_ENOACCESS);

    EXPECT_EQ(DlUnloadLib(&other), DL_OK);
    EXPECT_EQ(other, -1);
    EXPECT_EQ(DlUnloadLib(&first), DL_OK);
    EXPECT_EQ(first, -1);
    EXPECT_TRUE(FixtureLoaded()); // one load left
    EXPECT_EQ(DlUnloadLib(&second), DL_OK);
    EXPECT_FALSE(FixtureLoaded());
    EXPECT_EQ(DlLoadFunc(second, "qor_fixture_answer", 0, &function), DL_EINVAL);
}

TEST(DlLoader, Refusals) {
    DL_HDL handle = 5;
    EXPECT_EQ(DlLoadLib(nullptr, &handle), DL_ENOACCESS);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(DlLoadLib("", &handle), DL_ENOACCESS);

    std::string longest = Spelling(0);
    // Each "./" adds two characters, so this reaches 255 or stops one short: from 100, 77 steps
    // give 254, and the extra slash below makes 255. The base path must itself be well under 255,
    // as the subtraction is unsigned.
    longest = Spelling((255 - longest.size()) / 2);
    if (longest.size() < 255)
        longest.insert(longest.find("/./"), "/"); // one more character: "//."
    ASSERT_EQ(longest.size(), 255u);
    ASSERT_EQ(DlLoadLib(longest.c_str(), &handle), DL_OK);
    EXPECT_EQ(DlUnloadLib(&handle), DL_OK);
    EXPECT_EQ(DlLoadLib((longest + "x").c_str(), &handle), DL_EINVAL);
    EXPECT_EQ(handle, -1);

    for (DL_HDL bad : {-1, 64, 63}) {
        DL_HDL h = bad;
        EXPECT_EQ(DlUnloadLib(&h), DL_EINVAL) << bad;
        EXPECT_EQ(h, bad);
    }
    // The fixture was unloaded above, so DL_NOLOAD finds nothing resident to return.
    EXPECT_EQ(DlLoadLib2(kFixture.c_str(), &handle, DL_LAZY | DL_NOLOAD), DL_ENOACCESS);
    EXPECT_EQ(DlSetParam(0), DL_OK);
    EXPECT_EQ(DlSetParam(1), DL_EPARAM);
}

TEST(DlLoader, SixtyFourSlots) {
    std::vector<DL_HDL> handles;
    for (size_t i = 0; i < DL_SLOTS; ++i) {
        DL_HDL h = -1;
        ASSERT_EQ(DlLoadLib2(Spelling(i).c_str(), &h, DL_NOW), DL_OK) << i;
        handles.push_back(h);
    }
    DL_HDL h = 0;
    EXPECT_EQ(DlLoadLib(Spelling(DL_SLOTS).c_str(), &h), DL_ENOSLOT);
    EXPECT_EQ(h, -1);
    DL_HDL again = -1;
    EXPECT_EQ(DlLoadLib(Spelling(3).c_str(), &again), DL_OK); // a counted load needs no slot
    EXPECT_EQ(again, handles[3]);
    // Slot 3 now holds two loads; this drops one, leaving the other for the loop below.
    EXPECT_EQ(DlUnloadLib(&again), DL_OK);
    for (DL_HDL &handle : handles)
        EXPECT_EQ(DlUnloadLib(&handle), DL_OK);
    EXPECT_FALSE(FixtureLoaded());
}

TEST(DlLoader, RefusedLoadIsRecorded) {
    ErrClear();
    DL_HDL handle = 0;
    EXPECT_EQ(DlLoadLib("viziruriduri.so", &handle), DL_ENOACCESS);
    EXPECT_EQ(handle, -1);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "DlLoadLib()==DLENOACCESS");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_COMPONENT), "DL (Dynamic Loader)");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_VERSION), "4");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-2");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_MODULE), "dlux");
    const std::string detail = ErrGetFld(ERR_FLD_DETAIL);
    // rfind from position 0 tests only the start, so whatever the system's message adds after it
    // is free to differ.
    EXPECT_EQ(
        detail.rfind("dlopen(\"viziruriduri.so\") FAILED\n  \"viziruriduri.so: cannot open shared object file", 0), 0u)
        << detail;
}

} // namespace

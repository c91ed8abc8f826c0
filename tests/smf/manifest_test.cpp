// The manifest library in a process whose crypto library cannot be loaded:
// start-up failure, the error record it leaves, and the name queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "smf/sntxxmft.h"

namespace {

// Contexts are large (a 64 KiB text buffer): keep them off the stack and
// release what they hold at the end of each test.
struct Context {
    // The parentheses value-initialise the context. The tests rely on that: a context that was
    // never started reads back with an empty error text and the category name "OK".
    std::unique_ptr<SmfAdminType> ctx{new SmfAdminType()};
    // The destructor's body runs before its members are destroyed, so the context still exists
    // when ManifestClose releases what it holds; only then does unique_ptr free the context
    // itself.
    ~Context() { ManifestClose(ctx.get()); }
    SmfAdminType *get() { return ctx.get(); }
};

constexpr const char *kNotLoaded = "QOR Crypto Library could not be loaded";

TEST(ManifestInit, FailsWithLibraryErrorAndRecordsIt) {
    Context c;
    EXPECT_EQ(ManifestInit(c.get(), nullptr, nullptr, nullptr, nullptr), SMF_ELIBRARY);
    EXPECT_STREQ(ManifestGetLastError(c.get()), kNotLoaded);
    EXPECT_EQ(ManifestLastErrorCode(c.get()), SMF_ELIBRARY);
    // The load itself failed, so no crypto return code goes with the error. Only the SMF code
    // tells what happened.
    EXPECT_EQ(ManifestLastSsfErrorCode(c.get()), 0);
    EXPECT_NE(ManifestGetErrorCategory(c.get()), SMF_CATEGORY_OK);
    EXPECT_STREQ(ManifestErrorName(ManifestLastErrorCode(c.get())), "SMF_ELIBRARY");
}

TEST(ManifestInit, EveryCallRetriesAndClearsTheContext) {
    Context c;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Clearing drops what the context held; its owner releases that.
        char *previous = c.get()->errorText;
        // The pointer has to be read before this call and freed after it: the call overwrites
        // errorText without releasing it, and freeing first would leave the context pointing at
        // dead memory. On the first attempt it is null, which free accepts. The text of the last
        // attempt is released by the Context destructor.
        EXPECT_EQ(ManifestInit(c.get(), "/no/such/lib.so", "SHA256", "PKCS7", "SHA256"), SMF_ELIBRARY);
        std::free(previous);
        // The context was cleared first: one message, not one per attempt.
        EXPECT_STREQ(ManifestGetLastError(c.get()), kNotLoaded);
    }
}

// A null handle selects one context shared by the whole process, so the error recorded by one call
// is seen by later calls that also pass null.
TEST(ManifestInit, NullContextUsesTheStaticOne) {
    EXPECT_EQ(ManifestInit(nullptr, nullptr, nullptr, nullptr, nullptr), SMF_ELIBRARY);
    EXPECT_STREQ(ManifestGetLastError(nullptr), kNotLoaded);
    EXPECT_EQ(ManifestLastErrorCode(nullptr), SMF_ELIBRARY);
    // The static context outlives this test. Closing it frees the error text and leaves the
    // context empty, so that nothing carries over to another test using the null handle.
    ManifestClose(nullptr);
    EXPECT_STREQ(ManifestGetLastError(nullptr), "");
}

TEST(ManifestSignAndVerify, FailOnAFreshContext) {
    Context c;
    const char text[] = "manifest";
    // Nothing was written: there is no manifest to sign.
    EXPECT_EQ(ManifestSign(c.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), SMF_EINTERNAL);
    // The comparison is exact, and the trailing blank belongs to the message.
    EXPECT_STREQ(ManifestGetLastError(c.get()), "Manifest context is not ready to sign (read mode) ");
    // Close must come before the assignment below, which overwrites the errorText pointer and
    // would leak the message. Starting again from an empty context also keeps the signing error
    // out of the checks that follow.
    ManifestClose(c.get());
    *c.get() = SmfAdminType{};
    // Not a signed manifest: no signature block to verify.
    EXPECT_EQ(ManifestVerify(c.get(), text, sizeof text - 1, nullptr, nullptr, nullptr, 0), SMF_EPARSE);
    // A null text is refused as an argument (SMF_EINVARG), while a text that is present but has no
    // signature block is a parse error (SMF_EPARSE).
    EXPECT_EQ(ManifestVerify(c.get(), nullptr, 0, nullptr, nullptr, nullptr, 0), SMF_EINVARG);
    EXPECT_STREQ(ManifestGetErrorCategoryName(c.get()), "ERROR");
}

TEST(ManifestCompare, MissingExternalContext) {
    Context c;
    // Only the external manifest is missing. The error is recorded in the first context, which is
    // where the next two checks read it.
    EXPECT_EQ(ManifestCompare(c.get(), nullptr), SMF_EINVARG);
    EXPECT_STREQ(ManifestGetLastError(c.get()), "Invalid null argument passed for the manifest handle");
    EXPECT_EQ(ManifestGetErrorCategory(c.get()), SMF_CATEGORY_ERROR);
}

TEST(ManifestVerifyBody, MissingPath) {
    Context c;
    EXPECT_EQ(ManifestVerifyBody(c.get(), nullptr), SMF_EINVARG);
    EXPECT_STREQ(ManifestGetErrorCategoryName(c.get()), "ERROR");
}

TEST(ManifestFiles, ArgumentChecksAndUnopenedRecords) {
    Context c;
    SmfFileType file{};
    // The record is null but the context is not, so there is a place to record the message.
    EXPECT_EQ(ManifestOpenFile(c.get(), nullptr, "a", 1, 0), SMF_EINVARG);
    EXPECT_STREQ(ManifestGetLastError(c.get()), "Manifest context handle null");
    // Without a record there is no way to reach a context, so the return code is all that can be
    // checked here and in the next call.
    EXPECT_EQ(ManifestUpdateFile(nullptr, nullptr, 0), SMF_EINVARG);
    EXPECT_EQ(ManifestCloseFile(nullptr), SMF_EINVARG);
    // A record that was never opened: update adds nothing, close finds nothing.
    EXPECT_EQ(ManifestUpdateFile(&file, nullptr, 0), SMF_OK);
    EXPECT_EQ(ManifestCloseFile(&file), SMF_EFILENOTFOUND);
}

TEST(ManifestFiles, FailedOpenLeavesARecordTheOthersReject) {
    Context c;
    SmfFileType file{};
    const unsigned char data[] = {1, 2, 3};
    EXPECT_EQ(ManifestOpenFile(c.get(), &file, "", 0, 0), SMF_EINVARG);
    EXPECT_STREQ(ManifestGetLastError(c.get()), "Invalid empty input file name passed");
    // The name is nine bytes long, as the escaped backslash counts once. This second failed open
    // matters for the next line: on a record that was never opened an update returns SMF_OK, but
    // after this failure it returns SMF_EFILENOTFOUND.
    EXPECT_NE(ManifestOpenFile(c.get(), &file, "dir\\a.txt", 9, 0), SMF_OK);
    EXPECT_EQ(ManifestUpdateFile(&file, data, sizeof data), SMF_EFILENOTFOUND);
    EXPECT_EQ(ManifestCloseFile(&file), SMF_EFILENOTFOUND);
    EXPECT_EQ(file.name, nullptr);
    // The first failure's code is the one the context keeps.
    EXPECT_EQ(ManifestLastErrorCode(c.get()), SMF_EINVARG);
}

TEST(ManifestErrorName, EveryCodeAndTheFallback) {
    // The position in the table is the code: SMF_ELIBRARY stands at index 12, so
    // ManifestErrorName(12) must return that name. A new code needs its name at the matching
    // index.
    const char *const names[] = {
        "SMF_OK",
        "SMF_ERROR",
        "SMF_ENOMEM",
        "SMF_EINVARG",
        "SMF_ENOTIMPL",
        "SMF_EINTERNAL",
        "SMF_EINIT",
        "SMF_EEOL",
        "SMF_ESIGNATURE",
        "SMF_ESSFLIB",
        "SMF_EDIGEST",
        "SMF_EDIGESTLIB",
        "SMF_ELIBRARY",
        "SMF_EENCODE",
        "SMF_EDECODE",
        "SMF_ECONV",
        "SMF_EPARSE",
        "SMF_EFILENOTFOUND",
        "SMF_EBODY_NOT_EQUAL",
        "SMF_ETSA",
        "SMF_ECRL",
        "SMF_ECRL_REVOKED",
        "SMF_ECRL_MISSING",
        "SMF_ECRL_OUTDATED",
        "SMF_ESIGNATURE_EXTERNAL",
        "SMF_ESIGNATURE_VALIDATION",
        "SMF_ESIGNATURE_UNKNOWN",
    };
    // The bound comes from the enumeration and not from the table, so a last code raised without a
    // new table entry would read past the end of the array.
    for (int code = 0; code <= SMF_ESIGNATURE_UNKNOWN; ++code)
        EXPECT_STREQ(ManifestErrorName(code), names[code]) << code;
    // The table holds 27 names, codes 0 to 26, so 27 is the first value past the end. The others
    // try a negative value, a distant one and both ends of the 32-bit range.
    for (int code : {-1, 27, 1000, INT32_MIN, INT32_MAX})
        EXPECT_STREQ(ManifestErrorName(code), "SMF_UNKNOWN_ERROR") << code;
}

// An unknown code is printed as eight hex digits of its 32-bit pattern: 999 is 0x3e7 and gives
// 0x000003e7, and -1 gives 0xffffffff.
TEST(ManifestSsfErrorName, KnownAndUnknownCodes) {
    struct Case {
        SSF_RC code;
        const char *name;
    } const cases[] = {
        {0, "SSF_API_OK"},
        {44, "SSF_API_CRL_OUTDATED"},
        {204, "SSF_KRN_NOSSFLIB"},
        {452, "SSF_API_CASIGN_FAILED"},
        {14, "Unknown SSF-RC 0x0000000e"}, // a gap in the table
        {999, "Unknown SSF-RC 0x000003e7"},
        {-1, "Unknown SSF-RC 0xffffffff"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(ManifestSsfErrorName(c.code), c.name) << c.code;
}

TEST(ManifestSsfErrorName, UnknownCodesShareOneBuffer) {
    const char *first = ManifestSsfErrorName(14);
    // The text is copied before the second call, which overwrites the buffer that the first
    // pointer still refers to. Callers who need the name for longer must copy it too.
    std::string kept = first;
    const char *second = ManifestSsfErrorName(15);
    EXPECT_EQ(first, second);
    EXPECT_EQ(kept, "Unknown SSF-RC 0x0000000e");
    EXPECT_STREQ(second, "Unknown SSF-RC 0x0000000f");
}

TEST(ManifestCategoryName, ByCategoryAlone) {
    // The last column is the category where a text is set and 0 where none is: category 3 gives 3
    // with a text and 0 without, though its name stays "ERROR" in both rows.
    struct Case {
        uint32_t category;
        bool withText;
        const char *name;
        int value;
    } const cases[] = {
        {0, false, "OK", 0},    {1, true, "LOGGABLE_WARNING", 1}, {2, true, "WARNING", 2},
        {3, true, "ERROR", 3},  {7, true, "WARNING", 7}, // any other value reads as a warning
        {3, false, "ERROR", 0},                          // the name ignores the text, the number does not
    };
    for (const Case &k : cases) {
        // A fresh context for each row lets its destructor release the strdup copy, and no row
        // sees the state of the one before.
        Context c;
        c.get()->errorCategory = k.category;
        if (k.withText)
            c.get()->errorText = strdup("x");
        EXPECT_STREQ(ManifestGetErrorCategoryName(c.get()), k.name) << k.category;
        EXPECT_EQ(ManifestGetErrorCategory(c.get()), k.value) << k.category;
    }
}

TEST(ManifestSignature, FreshContextAnswersNull) {
    Context c;
    EXPECT_STREQ(ManifestGetLastError(c.get()), "");
    EXPECT_STREQ(ManifestGetErrorCategoryName(c.get()), "OK");
    // The answer is the four-letter string "NULL" and not a null pointer, so callers can print it
    // but cannot test it against nullptr.
    EXPECT_STREQ(ManifestSignatureName(c.get()), "NULL");
    EXPECT_STREQ(ManifestSignatureSubject(c.get()), "NULL");
    EXPECT_STREQ(ManifestSignatureIssuer(c.get()), "NULL");
    EXPECT_STREQ(ManifestGetLastError(c.get()), ""); // no note without a failure
}

TEST(ManifestSignature, AfterFailedStartUp) {
    Context c;
    ManifestInit(c.get(), nullptr, nullptr, nullptr, nullptr);
    // With an error recorded, the signer query answers "Unknown signer" and adds no note of its
    // own. The error also survives the query although its crypto code is 0, because SMF_ELIBRARY
    // is not one of the low codes that get dropped.
    EXPECT_STREQ(ManifestSignatureName(c.get()), "Unknown signer");
    EXPECT_STREQ(ManifestSignatureSubject(c.get()), "NULL");
    EXPECT_STREQ(ManifestSignatureIssuer(c.get()), "NULL");
    // Each note is appended after a line feed, in the order of the queries, with none after the
    // last.
    EXPECT_STREQ(ManifestGetLastError(c.get()), "QOR Crypto Library could not be loaded\n"
                                                "No subject name available, because an error occurred before\n"
                                                "No issuer name available, because an error occurred before");
    // Appended notes leave the code of the first failure in place.
    EXPECT_EQ(ManifestLastErrorCode(c.get()), SMF_ELIBRARY);
}

TEST(ManifestSignature, RecordedNamesAndTheResetRule) {
    Context c;
    static const char kSigner[] = "QOR software";
    c.get()->signaturePart = c.get()->textBuffer;
    // signerName only borrows its string, here a static array that outlives the context and must
    // not be freed. The subject is a heap copy instead.
    c.get()->signerName = kSigner;
    c.get()->subject = strdup("CN=subject");
    EXPECT_STREQ(ManifestSignatureName(c.get()), kSigner);
    EXPECT_STREQ(ManifestSignatureSubject(c.get()), "CN=subject");

    // A missing issuer is noted; the note sets the code to SMF_ERROR and the
    // category to WARNING.
    EXPECT_STREQ(ManifestSignatureIssuer(c.get()), "NULL");
    // The error text was empty before, so the note stands alone with no leading line feed.
    EXPECT_STREQ(ManifestGetLastError(c.get()), "No issuer name available, because an error occurred before");
    EXPECT_EQ(ManifestLastErrorCode(c.get()), SMF_ERROR);
    EXPECT_EQ(ManifestGetErrorCategory(c.get()), SMF_CATEGORY_WARNING);

    // That error carries no crypto code and a low SMF code: the next signer
    // query drops it again.
    EXPECT_STREQ(ManifestSignatureName(c.get()), kSigner);
    EXPECT_STREQ(ManifestGetLastError(c.get()), "");
    EXPECT_EQ(ManifestLastErrorCode(c.get()), SMF_OK);
}

TEST(ManifestSignature, ErrorsWithACryptoCodeSurviveTheReset) {
    Context c;
    c.get()->errorText = strdup("signing failed");
    c.get()->lastSmfCode = SMF_ERROR;
    // SMF_ERROR alone would be dropped by the signer query, as in the test above; the nonzero
    // crypto code is what keeps this error.
    c.get()->lastSsfCode = 5;
    EXPECT_STREQ(ManifestSignatureName(c.get()), "Unknown signer");
    EXPECT_STREQ(ManifestGetLastError(c.get()), "signing failed");
}

// Start-up cannot succeed in this process, so there is nothing to undo even if other tests have
// called ManifestInit before. The second call shows that repeating the cleanup does no harm.
TEST(ManifestCleanup, WithoutStartUpDoesNothing) {
    EXPECT_EQ(ManifestCleanup(), 0);
    EXPECT_EQ(ManifestCleanup(), 0);
}

} // namespace

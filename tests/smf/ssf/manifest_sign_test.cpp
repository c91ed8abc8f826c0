// Signing written manifests over the sandbox library, checked by the openssl
// command line and by the library's own verification.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "smf/sntxxmft.h"
#include "smf/ssf/ssf_support.h"

namespace {

using namespace ssftest;

const std::string kLine = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03 000a docs/a.txt\n";
const std::string kBegin = "-----BEGIN SIGNATURE-----\n";
const std::string kEnd = "\n-----END SIGNATURE-----";

std::string Header(const std::string &format) {
    return "QOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: " + format + "\nBody: Digest | Name-Length | Name\n\n";
}

struct Context {
    std::unique_ptr<SmfAdminType> owned{new SmfAdminType()};
    ~Context() { ManifestClose(owned.get()); }
    SmfAdminType *get() { return owned.get(); }
    SmfAdminType *operator->() { return owned.get(); }
    std::string Text() const { return std::string(owned->text, owned->textLength); }
};

class ManifestSigning : public ::testing::Test {
  protected:
    void TearDown() override { ManifestCleanup(); }

    // A context in `format` holding the manifest of docs/a.txt ("hello\n").
    static void Written(Context &c, const char *format) {
        ASSERT_EQ(ManifestInit(c.get(), Sandbox().c_str(), nullptr, format, nullptr), SMF_OK);
        SmfFileType file{};
        ASSERT_EQ(ManifestOpenFile(c.get(), &file, "docs/a.txt", 10, 0), SMF_OK);
        ASSERT_EQ(ManifestUpdateFile(&file, reinterpret_cast<const unsigned char *>("hello\n"), 6), SMF_OK);
        ASSERT_EQ(ManifestCloseFile(&file), SMF_OK);
    }
};

// The signed bytes and the DER signature of a signed manifest, in `dir` as
// m.txt and s.der.
void SplitSignedText(const std::string &text, const testsupport::ScratchDir &dir) {
    const std::size_t begin = text.find(kBegin);
    ASSERT_NE(begin, std::string::npos) << text;
    dir.Write("m.txt", text.substr(0, begin));
    dir.Write("s.b64", text.substr(begin + kBegin.size(), text.size() - kEnd.size() - begin - kBegin.size()) + "\n");
    const auto decoded = providertest::Sh(dir.path(), "base64 -d s.b64 > s.der");
    ASSERT_EQ(decoded.status, 0) << decoded.out;
}

TEST_F(ManifestSigning, LocalSignatureIsDetachedCmsOverTheWholeManifest) {
    Context c;
    Written(c, "PKCS7");
    ASSERT_EQ(ManifestLocalSign(c.get(), "LTScatwhf", nullptr, nullptr, nullptr), SMF_OK)
        << ManifestGetLastError(c.get());
    const std::string text = c.Text();
    ASSERT_EQ(std::strlen(c->text), text.size());
    // Header, body, the closing empty line, then the block ending without LF.
    EXPECT_EQ(text.substr(0, text.find(kBegin)), Header("PKCS7") + kLine + "\n");
    ASSERT_GT(text.size(), kEnd.size());
    EXPECT_EQ(text.substr(text.size() - kEnd.size()), kEnd);
    // Lines of 64 Base64 characters between the markers.
    const std::string block = text.substr(text.find(kBegin) + kBegin.size());
    for (std::size_t at = 0, eol; (eol = block.find('\n', at)) != std::string::npos && eol < block.size() - kEnd.size();
         at = eol + 1)
        EXPECT_LE(eol - at, 64u);

    testsupport::ScratchDir dir;
    SplitSignedText(text, dir);
    const auto verified =
        providertest::Sh(dir.path(), "openssl cms -verify -binary -inform DER -in s.der -content m.txt -CAfile " +
                                         Pki("prod-root.pem") + " -purpose any -out /dev/null");
    EXPECT_EQ(verified.status, 0) << verified.out;

    // Without a token the production signature passes with a warning only.
    Context check;
    ASSERT_EQ(ManifestInit(check.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
    EXPECT_EQ(
        ManifestVerify(check.get(), text.data(), static_cast<uint32_t>(text.size()), nullptr, nullptr, nullptr, 0),
        SMF_ESIGNATURE_EXTERNAL)
        << ManifestGetLastError(check.get());
    EXPECT_EQ(ManifestGetErrorCategory(check.get()), SMF_CATEGORY_LOGGABLE_WARNING);
    EXPECT_STREQ(ManifestSignatureName(check.get()), "QOR software");
}

TEST_F(ManifestSigning, FormatsAuthorityAndUnwrittenContexts) {
    const struct {
        const char *format;
        bool write, local;
        SMF_RC rc;
        const char *message;
    } cases[] = {
        {"PKCS7", true, false, SMF_EINVARG, "Invalid SSF format supplied (must be PKCS7-TSTAMP)"},
        {nullptr, true, false, SMF_ETSA, "No Timestamp Authority set"},
        {nullptr, true, true, SMF_OK, ""},
        {nullptr, false, false, SMF_EINTERNAL, "Manifest context is not ready to sign (read mode) "},
        {"PKCS7", false, true, SMF_EINTERNAL, "ManifestLocalSign: Manifest context is not ready to sign (read mode) "},
    };
    for (const auto &k : cases) {
        Context c;
        if (k.write)
            Written(c, k.format);
        else
            ASSERT_EQ(ManifestInit(c.get(), Sandbox().c_str(), nullptr, k.format, nullptr), SMF_OK);
        const SMF_RC rc = k.local ? ManifestLocalSign(c.get(), "LTScatwhf", nullptr, nullptr, nullptr)
                                  : ManifestSign(c.get(), "LTScatwhf", nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, k.rc) << k.message;
        EXPECT_STREQ(ManifestGetLastError(c.get()), k.message);
        if (rc != SMF_OK) {
            EXPECT_EQ(ManifestLastErrorCode(c.get()), k.rc);
        }
        // The signature was made before the authority was missed: the body
        // is closed already.
        if (k.rc == SMF_ETSA) {
            EXPECT_EQ(c.Text(), Header("PKCS7-TSTAMP") + kLine + "\n");
        }
    }
}

TEST_F(ManifestSigning, OutputBufferAndSizeQuery) {
    std::vector<char> buffer(100000, 'x');
    const struct {
        bool buffer;
        uint32_t offered;
        SMF_RC rc;
        const char *message;
    } cases[] = {
        {true, 100000, SMF_OK, ""},
        {false, 0, SMF_OK, ""},
        {true, 0, SMF_OK, ""},
        {true, 10, SMF_EINVARG, "Output buffer for manifest file too small"},
        {false, 100000, SMF_EINVARG, "Output buffer for manifest file is null"},
    };
    for (const auto &k : cases) {
        Context c;
        Written(c, "PKCS7");
        std::fill(buffer.begin(), buffer.end(), 'x');
        uint32_t length = k.offered;
        EXPECT_EQ(ManifestLocalSign(c.get(), nullptr, nullptr, k.buffer ? buffer.data() : nullptr, &length), k.rc);
        EXPECT_STREQ(ManifestGetLastError(c.get()), k.message);
        // The size is stored in every case; the text only into room for it.
        EXPECT_EQ(length, c->textLength) << k.offered;
        const bool copied = k.rc == SMF_OK && k.offered != 0;
        EXPECT_EQ(std::string(buffer.data(), c->textLength) == c.Text(), copied) << k.offered;
        EXPECT_EQ(buffer[c->textLength], 'x'); // no terminator added
    }
}

TEST_F(ManifestSigning, KeysAndPins) {
    const std::string external = Pki("ext.p12");
    const struct {
        const char *key, *pin;
        SMF_RC rc, verified;
        const char *signer;
    } cases[] = {
        // An empty key is no key: the validation key signs.
        {"", nullptr, SMF_OK, SMF_ESIGNATURE_VALIDATION, "QOR validation"},
        {external.c_str(), "1234", SMF_OK, SMF_ESIGNATURE_EXTERNAL, "External"},
        {external.c_str(), "4321", SMF_ESSFLIB, 0, nullptr},
        {"/no/such/key.pse", nullptr, SMF_ESSFLIB, 0, nullptr},
    };
    for (const auto &k : cases) {
        Context c;
        Written(c, "PKCS7");
        EXPECT_EQ(ManifestLocalSign(c.get(), k.key, k.pin, nullptr, nullptr), k.rc) << k.key;
        if (k.rc != SMF_OK) {
            // The library's own reason, and its code.
            EXPECT_STRNE(ManifestGetLastError(c.get()), "") << k.key;
            EXPECT_NE(ManifestLastSsfErrorCode(c.get()), 0) << k.key;
            continue;
        }
        Context check;
        ASSERT_EQ(ManifestInit(check.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
        const std::string text = c.Text();
        EXPECT_EQ(
            ManifestVerify(check.get(), text.data(), static_cast<uint32_t>(text.size()), k.key, k.pin, nullptr, 0),
            k.verified)
            << ManifestGetLastError(check.get());
        EXPECT_STREQ(ManifestSignatureName(check.get()), k.signer);
    }
}

} // namespace

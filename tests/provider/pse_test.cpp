// Key stores (PSEs) and certificates: opening by name and path, PINs, the PIN
// change checked by `openssl pkcs12`, certificate handles and name texts
// checked by `openssl x509`.
#include "provider/sandbox.h"

#include <cstdio>
#include <cstring>

using namespace providertest;

// Opens key stores by path and by name, changes a PIN and takes certificates apart, comparing the
// results with what the openssl command says. The tests work on copies or freshly made files in a
// scratch directory, so the shared fixtures stay as they are. Signing serves as the probe for a
// store: the call's own code tells that a signer failed, and the entry's code tells why. Handles
// come from the library and go back to it through the matching close or free call, which in
// several cases must also set the caller's pointer to null.
TEST(ProviderPse, SignerEntryResultsForEachKindOfStore) {
    testsupport::ScratchDir dir;
    // A PEM store whose key is encrypted with the PIN, and one without a key.
    Sh(dir.path(), "openssl pkey -in " + Pki("ext-signer.key") + " -aes256 -passout pass:4321 > pem.pse && cat " +
                       Pki("ext-signer.pem") + " >> pem.pse && cp " + Pki("ext-root.pem") + " nokey.pse");
    dir.Write("garbage.pse", "this is no key store");
    Sh(dir.path(), "cp " + Pki("ext.p12") + " locked.pse && chmod 000 locked.pse");
    // A FIFO that no one writes and a device: refused at once, not waited on.
    Sh(dir.path(), "mkfifo fifo.pse && ln -s /dev/zero zero.pse");
    bool root = geteuid() == 0; // root reads files whatever their mode
    // The code in this table is the signer entry's result; what the call itself returns is derived
    // from it in the loop.
    const struct {
        std::string profile, pin;
        SSF_RC entry;
        const char *why;
    } cases[] = {
        {Pki("ext.p12"), "1234", 0, "PKCS#12 with its PIN"},
        {Pki("ext.p12"), "9999", SSF_API_INVALID_PASSWORD, "wrong PIN"},
        {Pki("prod.p12"), "any", 0, "a store without password opens with any PIN"},
        {dir / "pem.pse", "4321", 0, "PEM, key encrypted with the PIN"},
        {dir / "pem.pse", "1", SSF_API_INVALID_PASSWORD, "PEM, wrong PIN"},
        {dir / "nokey.pse", "", SSF_API_NOCERTIFICATE, "certificates only"},
        {dir / "garbage.pse", "", SSF_API_INVALID_PROFILE, "not a key store"},
        {dir / "locked.pse", "1234", root ? 0 : SSF_API_INVALID_PROFILE, "unreadable"},
        {dir / "missing.pse", "", SSF_API_UNKNOWN_PROFILE, "missing"},
        {dir / "fifo.pse", "", SSF_API_INVALID_PROFILE, "a FIFO"},
        {dir / "zero.pse", "", SSF_API_INVALID_PROFILE, "a link to a device"},
        {Pki("expired-signer.pem"), "", SSF_API_NOCERTIFICATE, "certificate without key"},
        {"INQytulgoqvco", "", 0, "built-in validation key"},
    };
    for (const auto &c : cases) {
        std::string signature;
        // Starts at -1 so that an entry the library leaves unwritten is not taken for a success.
        SSF_RC entry = -1;
        SSF_RC rc = Sign("content\n", c.profile, c.pin, &signature, &entry);
        EXPECT_EQ(entry, c.entry) << c.why;
        // A wrong PIN, for example, gives SSF_API_INVALID_PASSWORD in the entry,
        // SSF_API_SIGNER_ERRORS from the call and an empty signature. With entry 0 the call
        // returns 0 and the signature has bytes.
        EXPECT_EQ(rc, c.entry ? SSF_API_SIGNER_ERRORS : 0) << c.why;
        EXPECT_EQ(signature.empty(), c.entry != 0) << c.why;
    }
}

// A PSE held open as a profile is taken as it was opened by the signatures
// that name it with the same PIN, also once its file has gone; another PIN
// reads the file as ever, and after the close the file is read again.  A
// profile that does not open holds nothing.
TEST(ProviderPse, AnOpenProfileIsTakenAsOpenedUntilItIsClosed) {
    testsupport::ScratchDir dir;
    // A copy, because the test deletes the file while the profile is open.
    Sh(dir.path(), "cp " + Pki("ext.p12") + " k.p12");
    const std::string path = dir / "k.p12";
    const auto open = [&path](const char *pin, void **handle) {
        return QORCR(SsfOpenProfile)(path.data(), static_cast<uint32_t>(path.size()), pin,
                                     static_cast<uint32_t>(std::strlen(pin)), 0, nullptr, handle);
    };
    // Starts as its own address, so the null checked after the refused open must have been written
    // by the library.
    void *handle = &handle;
    EXPECT_EQ(open("9999", &handle), SSF_API_INVALID_PASSWORD);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(open("1234", &handle), SSF_API_OK);
    ASSERT_NE(handle, nullptr);
    // With the file gone, a signature that succeeds can only come from the profile held open.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    std::string signature;
    SSF_RC entry = -1;
    EXPECT_EQ(Sign("x", path, "1234", &signature, &entry), SSF_API_OK);
    EXPECT_EQ(entry, SSF_API_OK);
    // The PIN differs from the one the profile was opened with, so the file is looked for. The
    // entry therefore says unknown profile, because the file is missing, and not wrong password.
    EXPECT_EQ(Sign("x", path, "9999", &signature, &entry), SSF_API_SIGNER_ERRORS);
    EXPECT_EQ(entry, SSF_API_UNKNOWN_PROFILE);
    EXPECT_EQ(QORCR(SsfCloseProfile)(&handle), SSF_API_OK);
    EXPECT_EQ(handle, nullptr);
    // Closing again with the handle already null is accepted and changes nothing.
    EXPECT_EQ(QORCR(SsfCloseProfile)(&handle), SSF_API_OK);
    // The same path and PIN signed above; after the close the missing file counts again.
    EXPECT_EQ(Sign("x", path, "1234", &signature, &entry), SSF_API_SIGNER_ERRORS);
    EXPECT_EQ(entry, SSF_API_UNKNOWN_PROFILE);
}

TEST(ProviderPse, PinChangeRewritesTheStoreForOpenssl) {
    testsupport::ScratchDir dir;
    // Mode 640 is set on purpose, so that a rewritten store with some default mode would show in
    // the stat check below.
    Sh(dir.path(), "cp " + Pki("ext.p12") + " my.pse && chmod 640 my.pse");
    std::string path = dir / "my.pse";
    // A wrong PIN gives no handle at all, so there is nothing to close.
    EXPECT_EQ(QORCR(sec_open)(path.c_str(), "0000", 0), nullptr);
    void *pse = QORCR(sec_open)(path.c_str(), "1234", 0);
    ASSERT_NE(pse, nullptr);
    // The refused change must leave the store and its handle usable, as the next call goes on with
    // the same handle and the old PIN.
    EXPECT_EQ(QORCR(sec_chpin)(pse, "0000", "5678"), SSF_API_INVALID_PASSWORD);
    EXPECT_EQ(QORCR(sec_chpin)(pse, "1234", "5678"), 0);
    EXPECT_EQ(QORCR(sec_close)(pse), 0);

    // Both directions are needed: the new PIN opens the store and the old one no longer does. The
    // first check alone would also pass for a store that opens with whatever PIN it is given.
    EXPECT_EQ(Sh(dir.path(), "openssl pkcs12 -in my.pse -noout -passin pass:5678").status, 0);
    EXPECT_NE(Sh(dir.path(), "openssl pkcs12 -in my.pse -noout -passin pass:1234").status, 0);
    EXPECT_EQ(Sh(dir.path(), "stat -c %a my.pse").out, "640\n");
    EXPECT_EQ(Sh(dir.path(), "ls | wc -l").out, "1\n"); // no temporary file left
    std::string signature;
    EXPECT_EQ(Sign("content\n", path, "5678", &signature), 0);
}

TEST(ProviderPse, CertificateHandlesNamesAndTexts) {
    testsupport::ScratchDir dir;
    Sh(dir.path(), "openssl x509 -in " + Pki("prod-signer.pem") + " -outform DER -out c.der");
    std::string der = dir.Read("c.der");
    VkCertificate *cert = nullptr;
    ASSERT_EQ(QORCR(SsfCertfromASN1)(reinterpret_cast<const unsigned char *>(der.data()),
                                     static_cast<uint32_t>(der.size()), &cert),
              0);
    // Asks openssl for one field and strips its label and newline: "serial=0A" and a newline
    // become "0A". The cut is at the first equals sign, so those inside a name such as CN=Test
    // stay. The nameopt gives the comma and blank between name parts that the library writes.
    auto openssl = [&](const std::string &what) {
        std::string out = Sh(dir.path(), "openssl x509 -inform DER -in c.der -noout -" + what +
                                             " -nameopt RFC2253,sep_comma_plus_space")
                              .out;
        out = out.substr(out.find('=') + 1);
        return out.substr(0, out.size() - 1);
    };
    unsigned char *text = nullptr;
    uint32_t length = 0;
    const struct {
        const char *field, *opensslField;
    } fields[] = {{"ISSUER", "issuer"}, {"SUBJECT", "subject"}, {"SERIALNUMBER", "serial"}};
    for (const auto &f : fields) {
        ASSERT_EQ(QORCR(SsfParseCertificate)(cert, f.field, static_cast<uint32_t>(strlen(f.field)), &text, &length), 0);
        EXPECT_EQ(Take(text, length), openssl(f.opensslField)) << f.field;
    }
    // A field name that the library does not know is refused as a bad argument.
    EXPECT_EQ(QORCR(SsfParseCertificate)(cert, "KEY", 3, &text, &length), SSF_API_INVALID_FUNCARGS);
    ASSERT_EQ(QORCR(SsfCerttoASN1)(cert, &text, &length), 0);
    // The encoding must come back byte for byte, as a signature over the certificate covers
    // exactly these bytes.
    EXPECT_EQ(Take(text, length), der);

    // The view's fixed offsets hold what the getters give.
    auto *view = *reinterpret_cast<unsigned char **>(reinterpret_cast<unsigned char *>(cert) + 8);
    // Reads the pointer stored at a byte offset of the view. The checks below compare addresses
    // and not contents, so the getters must hand out the very objects that the view points to.
    auto at = [&](size_t offset) { return *reinterpret_cast<void **>(view + offset); };
    EXPECT_EQ(at(40), QORCR(aux_get_subject_of_Certificate)(cert));
    EXPECT_EQ(at(24), QORCR(aux_get_issuer_of_Certificate)(cert));
    EXPECT_EQ(at(8), QORCR(aux_get_serialnumber_of_Certificate)(cert));
    EXPECT_EQ(at(32), QORCR(aux_get_validity_of_Certificate)(cert));
    char *subject = QORCR(aux_sprint_DName)(nullptr, QORCR(aux_get_subject_of_Certificate)(cert));
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(std::string(subject), "CN=Test signer, O=Test, C=DE");
    // The text parses back into the same name.
    VkDName *parsed = QORCR(aux_Name2DName)(subject);
    // Text to name and back to text must end where it began; a lost or reordered name part would
    // show here.
    char *again = QORCR(aux_sprint_DName)(nullptr, parsed);
    EXPECT_STREQ(again, subject);
    QORCR(aux_free_String)(&again);
    QORCR(aux_free_String)(&subject);
    QORCR(aux_free_DName)(&parsed);
    EXPECT_EQ(parsed, nullptr);
    char *serial = QORCR(aux_sprint_Serialnumber)(nullptr, QORCR(aux_get_serialnumber_of_Certificate)(cert));
    EXPECT_EQ(std::string(serial), openssl("serial"));
    QORCR(aux_free_String)(&serial);
    QORCR(SsfFreeCertificate)(&cert);
    EXPECT_EQ(cert, nullptr);

    // Borrows the buffer of der without copying it, so der must stay alive and unchanged while
    // octets is in use.
    VkOctetString octets{static_cast<uint32_t>(der.size()), reinterpret_cast<unsigned char *>(der.data())};
    VkCertificate *decoded = QORCR(d_Certificate)(&octets);
    ASSERT_NE(decoded, nullptr);
    char *validity = QORCR(aux_sprint_Validity)(nullptr, QORCR(aux_get_validity_of_Certificate)(decoded));
    // Two times of 15 characters and a separator of 3 make 33.
    EXPECT_EQ(strlen(validity), 33u) << validity; // "YYYYMMDDHHMMSSZ - YYYYMMDDHHMMSSZ"
    QORCR(aux_free_String)(&validity);
    QORCR(aux_free_Certificate)(&decoded);

    // DER states its own length, so one byte too few and one too many can both be told from a
    // whole certificate. Bytes after the end must be refused and not ignored.
    for (std::string bad : {std::string("garbage"), der.substr(0, der.size() - 1), der + "x"})
        EXPECT_EQ(QORCR(SsfCertfromASN1)(reinterpret_cast<const unsigned char *>(bad.data()),
                                         static_cast<uint32_t>(bad.size()), &cert),
                  SSF_API_ERROR_DECODING_X509);
    // The pointer was null after the free above, and the three refused inputs must not have left
    // anything in it.
    EXPECT_EQ(cert, nullptr);
}

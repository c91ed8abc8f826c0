// ssfcodes.cpp - the SSF return-code table, its name and description
// lookup, and the names of the binding's results.
#include "smf/ssfsup.h"

#include "text/rfbfmt.h"

namespace {

// Turns numeric result codes into text for messages. SsfErrorName and SsfErrorDescription both
// search one constant table through Find and return the matching column, or fall back to Unknown,
// which formats the code into a static buffer. SsfSupErrorName is separate: it names the results
// of binding the library, whose numbers overlap with the SSF codes but mean something else. None
// of the three returns NULL, and the caller has nothing to free.
struct SsfErrorDesc {
    // The search key. The numbering has gaps, for example from 13 to 16 and from 206 to 208, so a
    // code cannot serve as an index into the table.
    SSF_RC code;
    // Also marks the end of the table: the row with a NULL name stops the search, so a real row
    // must have a name.
    const char *name;
    // Returned to callers as it stands, so a row with a name needs a description too.
    const char *description;
};

// Ascending code order; the codes are those the crypto library returns.
constexpr SsfErrorDesc ssf_error_desc[] = {
    {0, "SSF_API_OK", "Success"},
    {1, "SSF_API_NOSECTK", "No Security Toolkit found"},
    {2, "SSF_API_INVALID_FORMAT", "Invalid or unsupported format"},
    {3, "SSF_API_NODATA", "No data supplied"},
    {4, "SSF_API_NOMEMORY", "Memory or resource allocation failed (out of memory?)"},
    {5, "SSF_API_SIGNER_ERRORS", "A signing operation could not be performed or failed"},
    {6, "SSF_API_NORESULTLISTMEMORY", "No memory for the result list"},
    {7, "SSF_API_UNKNOWN_PAB", "Address book (PAB) not found"},
    {8, "SSF_API_INVALID_PAB_PASSWORD", "Wrong password for the address book (PAB)"},
    {9, "SSF_API_RECIPIENT_ERRORS", "An enveloping operation could not be performed for a recipient"},
    {10, "SSF_API_INVALID_MDALG", "Invalid or unsupported message digest algorithm"},
    {11, "SSF_API_ENCODE_FAILED", "Encoding failed"},
    {12, "SSF_API_DECODE_FAILED", "Decoding failed"},
    {13, "SSF_API_UNKNOWN_SECTK_ERROR", "Unknown error in the security toolkit"},
    {16, "SSF_API_SECTK_FUNCTION_NOT_AVAIL", "Security toolkit does not contain or provide requested API-function"},
    {17, "SSF_API_INVALID_FUNCARGS", "Invalid function arguments supplied to SSF API call"},
    {18, "SSF_API_INTERNAL_BUG", "Internal error in the security toolkit"},
    {19, "SSF_API_INSECURE_MDALG", "Insecure message digest algorithm"},
    {20, "SSF_API_CERT_EXPIRED", "Certificate has expired"},
    {21, "SSF_API_PROFILE_LOCKED", "Profile (PSE) is locked"},
    {22, "SSF_API_UNKNOWN_SIGNER", "Signer is not known or not trusted *OR* Recipient not found (in address book/PSE)"},
    {23, "SSF_API_UNKNOWN_PROFILE", "Profile (PSE) not found"},
    {24, "SSF_API_INVALID_PROFILE", "Profile (PSE) is invalid or cannot be read"},
    {25, "SSF_API_INVALID_PASSWORD", "Invalid password (PIN) for the profile (PSE)"},
    {26, "SSF_API_NOCERTIFICATE", "No certificate found"},
    {27, "SSF_API_SIGNER_NOT_OK", "Signer's signature did not verify"},
    {28, "SSF_API_UNDEFINED_RESULT", "This signer or recipient entry was not processed"},
    {29, "SSF_API_BAD_NAME", "Invalid name"},
    {30, "SSF_API_ALG_MISMATCH", "Algorithm mismatch"},
    {31, "SSF_API_REVOCATION_CERT_REVOKED", "A certificate in the path has been revoked"},
    {32, "SSF_API_REVOCATION_CHECK_FAILED", "Revocation check failed"},
    {33, "SSF_API_REVOCATION_CHECK_ERROR", "Error during the revocation check"},
    {34, "SSF_API_REVOCATION_CERT_UNKNOWN", "Revocation status of the certificate is unknown"},
    {35, "SSF_API_REVOCATION_CERT_ON_HOLD", "A certificate in the path is on hold"},
    {40, "SSF_API_BAD_CERT", "Bad certificate"},
    {41, "SSF_API_BAD_CRLSIGNER_CERT", "Bad certificate of the CRL signer"},
    {42, "SSF_API_BAD_CRL", "Bad CRL"},
    {43, "SSF_API_NO_CRL_FOR_CERT", "No CRL for the certificate"},
    {44, "SSF_API_CRL_OUTDATED", "CRL is outdated (CurrentTime>CRL.nextUpdate)"},
    {45, "SSF_API_CRL_CRITICAL_ISSUINGDISTPOINT", "CRL has a critical issuing distribution point"},
    {46, "SSF_API_CRL_CRITICAL_EXTENSION", "CRL has an unknown critical extension"},
    {49, "SSF_API_CRL_SIGNATURE_NOT_VERIFIED", "Signature of the CRL not verified"},
    {51, "SSF_AUX_NOMEMORY", "Memory allocation failed for ssfaux function"},
    {52, "SSF_AUX_NOSIGRCPID", "Signer/Recipient Id is empty or missing"},
    {53, "SSF_AUX_NOSIGRCPINFO", "Signer/Recipient Info is empty or missing"},
    {54, "SSF_AUX_NOSIGRCPINFOLIST", "Signer/Recipient Info List is empty or missing"},
    {81, "SSF_API_CHAINBUILD_ERROR", "Certificate chain could not be built"},
    {82, "SSF_API_CHAINPARSE_ERROR", "Certificate chain could not be parsed"},
    {201, "SSF_KRN_NOOP", "No operation"},
    {202, "SSF_KRN_NOMEMORY", "Memory or resource allocation failed (out of memory?)"},
    {203, "SSF_KRN_OPINV", "Invalid operation"},
    {204, "SSF_KRN_NOSSFLIB", "SSF Toolkit not available"},
    {205, "SSF_KRN_SIGNER_LIST_ERROR", "Error in the signer list"},
    {206, "SSF_KRN_RECIPIENT_ERROR", "Error with a recipient"},
    {208, "SSF_KRN_INPUT_DATA_ERROR", "Error in the input data"},
    {209, "SSF_KRN_INVALID_PAR", "Invalid parameter"},
    {210, "SSF_KRN_INVALID_PARLEN", "Invalid parameter length"},
    {256, "SSF_API_ERROR_DECODING_PKCS7", "Error decoding PKCS7"},
    {257, "SSF_API_ERROR_WRONG_PK", "Wrong public key"},
    {258, "SSF_API_ERROR_UPDATE_CERT", "Error updating a certificate"},
    {259, "SSF_API_ERROR_UPDATE_PKROOT", "Error updating the root public key"},
    {260, "SSF_API_ERROR_UPDATE_FCPATH", "Error updating the forward certification path"},
    {261, "SSF_API_ERROR_DECODING_X509", "Error decoding an X.509 certificate"},
    {262, "SSF_API_ERROR_DECODING_BASE64", "Error decoding Base64"},
    {263, "SSF_API_ERROR_DECODING_PEM", "Error decoding PEM"},
    {264, "SSF_API_ERROR_VERIFY_CERT", "Certificate verification failed"},
    {265, "SSF_API_ERROR_DECODING_INPUT", "Error decoding the input"},
    {272, "SSF_API_ERROR_READING_INPUT", "Error reading the input"},
    {273, "SSF_API_ERROR_NO_RESOURCES", "No resources"},
    {274, "SSF_API_ERROR_INCOMPLETE_CERT_PATH", "Certificate path is incomplete"},
    {288, "SSF_API_ERROR_CREATE_KEYVALUE", "Error creating a key value"},
    {289, "SSF_API_ERROR_UNSUPPORTED_KEYVALUE", "Unsupported key value"},
    {290, "SSF_API_ERROR_PARSE_KEYVALUE", "Error parsing a key value"},
    {320, "SSF_API_ERROR_DECODING_TSTAMP_REQ", "Error decoding TimeStampRequest"},
    {321, "SSF_API_ERROR_DECODING_TSTAMP_RESP", "Error decoding TimeStampResponse"},
    {322, "SSF_API_ERROR_DECODING_TSTOKEN", "Error decoding TimeStampToken"},
    {323, "SSF_API_ERROR_DECODING_TSTINFO", "Error decoding TSTInfo"},
    {324, "SSF_API_MISSING_TSTOKEN", "No TimeStampToken contained in TimeStampResponse (or input data)"},
    {325, "SSF_API_BAD_TSTOKEN", "Bad TimeStampToken"},
    {326, "SSF_API_BAD_TSTINFO", "Bad TSTInfo"},
    {327, "SSF_API_WRONG_TSTAMP_RESP", "TimeStampResponse does not match the request"},
    {328, "SSF_API_PKCS7_NO_SIGNEDDATA", "PKCS7 does not contain SignedData"},
    {329, "SSF_API_PKCS7_BAD_SIGNEDDATA", "PKCS7 contains bad SignedData"},
    {330, "SSF_API_BAD_TSA_CERT", "Bad certificate of the time-stamp authority"},
    {331, "SSF_API_SIGNER_CERT_EXPIRED_BEFORE_TSTAMP", "Signer certificate expired before the time stamp"},
    {332, "SSF_API_PKCS7_SD_BAD_SIGNERINFO", "PKCS7 SignedData contains a bad SignerInfo"},
    {333, "SSF_API_TSTAMP_FROM_THE_FUTURE", "Time stamp lies in the future"},
    {334, "SSF_API_TSTAMP_ONLY_WITH_SINGLE_SIGNER", "A time stamp is only possible with a single signer"},
    {335, "SSF_API_PKCS7_WITHOUT_TSTAMP", "supplied PKCS7 does not contain an RFC3161 TimeStamp"},
    {336, "SSF_API_TSTAMP_NOT_FRESH", "Time stamp is not fresh"},
    {337, "SSF_API_TSTAMP_OUTSIDE_TSA_CERT_VALIDITY", "Time stamp lies outside the validity of the TSA certificate"},
    {384, "SSF_API_INVALID_DNPREFIX_TYPE", "Invalid DN prefix type"},
    {385, "SSF_API_INVALID_UTF8_ENCODING", "Invalid UTF-8 encoding"},
    {386, "SSF_API_ERROR_EMPTY_RDNSEQUENCE", "Empty RDN sequence"},
    {387, "SSF_API_ERROR_EMPTY_AVA", "Empty AVA"},
    {388, "SSF_API_ERROR_EMPTY_AVA_LABEL", "Empty AVA label"},
    {389, "SSF_API_ERROR_EMPTY_AVA_VALUE", "Empty AVA value"},
    {390, "SSF_API_ERROR_DECODING_OID", "Error decoding an OID"},
    {391, "SSF_API_ERROR_DECODING_NAME_ELEMENTS", "Error decoding name elements"},
    {392, "SSF_API_ERROR_DECODING_AVA_LABEL", "Error decoding an AVA label"},
    {393, "SSF_API_ERROR_DECODING_AVA_VALUE", "Error decoding an AVA value"},
    {394, "SSF_API_ERROR_DECODING_NAME_QUOTING", "Error decoding name quoting"},
    {395, "SSF_API_ERROR_DECODING_ESC_SEQUENCE", "Error decoding an escape sequence"},
    {396, "SSF_API_ERROR_DECODING_QUOTING", "Error decoding quoting"},
    {397, "SSF_API_ERROR_UNRECOGNIZED_AVA_LABEL", "Unrecognized AVA label"},
    {398, "SSF_API_ERROR_DEFECTIVE_HEX_VALUE", "Defective hex value"},
    {399, "SSF_API_ERROR_MISSING_ESCAPECHAR", "Missing escape character"},
    {400, "SSF_API_ERROR_UNICODE_NONBMP_CHAR", "Unicode character outside the BMP"},
    {448, "SSF_API_INVALID_UTCTIME", "Invalid UTCTime"},
    {449, "SSF_API_INVALID_CERTATTRS", "Invalid certificate attributes"},
    {450, "SSF_API_ERROR_NOT_ISSUING_X509V1", "Cannot issue X.509v1 certificates"},
    {451, "SSF_API_BAD_SUBJECTPK", "Bad subject public key"},
    {452, "SSF_API_CASIGN_FAILED", "Signing by the CA failed"},
    {0, nullptr, nullptr},
};

// The longest fallback text takes 26 bytes: 17 characters up to and including "0x", 8 hex digits
// and the terminating NUL. A longer wording has to stay within this size, which both buffers
// share.
constexpr size_t kUnknownTextSize = 64;
// Static, so the text outlives the call that made it. The next unknown code asked for by name
// overwrites it, in whichever thread that happens.
char unknownName[kUnknownTextSize];
// Kept apart from unknownName so that one message can show both the name and the description of an
// unknown code. With a single buffer, looking up two different codes for one message would leave
// both texts showing the later one.
char unknownDescription[kUnknownTextSize];

// Scans from the top and returns the first row with the code, so a duplicate further down would
// never be seen. The ascending order helps the reader; the search does not depend on it.
const SsfErrorDesc *Find(SSF_RC code) {
    // The end test looks at the name and not at the code, because the end row has code 0, the same
    // as SSF_API_OK. Code 0 is found in the first row and the end row is never compared.
    for (const SsfErrorDesc *row = ssf_error_desc; row->name != nullptr; ++row)
        if (row->code == code)
            return row;
    // NULL means the code is not listed, for example 14 or 207; both callers test for it before
    // they touch a column.
    return nullptr;
}

// Formats the fallback text into the caller's choice of buffer, which must hold kUnknownTextSize
// bytes, and returns that buffer so the call fits into a conditional expression.
const char *Unknown(char *buffer, SSF_RC code) {
    // The code is padded to eight hex digits: 14 becomes "Unknown SSF-RC 0x0000000e" and 300
    // becomes "Unknown SSF-RC 0x0000012c". The table lists its codes in decimal, so convert before
    // searching it for a reported value. The cast supplies the unsigned argument that %x expects.
    snprintf_sRFB(buffer, kUnknownTextSize, "Unknown SSF-RC 0x%08x", static_cast<unsigned>(code));
    return buffer;
}

} // namespace

// For a listed code the result is a constant that stays valid for the whole run, such as
// "SSF_API_NODATA" for 3. For any other code it points to unknownName and holds only until the
// next unknown name is asked for, so copy it if it has to last.
const char *SsfErrorName(SSF_RC code) {
    const SsfErrorDesc *row = Find(code);
    return row != nullptr ? row->name : Unknown(unknownName, code);
}

// Works like SsfErrorName on the description column. Some codes share a description, 4 and 202 for
// instance, so log the name or the number as well when the exact code matters.
const char *SsfErrorDescription(SSF_RC code) {
    // Repeats the search SsfErrorName makes; asking for both texts of a code scans the table
    // twice, which is of little weight on an error path.
    const SsfErrorDesc *row = Find(code);
    return row != nullptr ? row->description : Unknown(unknownDescription, code);
}

// Meant for the results of SsfSupInit, SsfSupInitEx and SsfSupInit3, not for SSF_RC values. The
// number 5 shows the difference: here it is SSF_SUP_NOTALLFUNCTIONS, while SsfErrorName(5) gives
// "SSF_API_SIGNER_ERRORS".
const char *SsfSupErrorName(int code) {
    // The case labels are the constants themselves, so the names follow if their numbers change. A
    // new binding result needs its own case, or it is reported as unknown.
    switch (code) {
    case SSF_SUP_OK:
        return "SSF_SUP_OK";
    case SSF_SUP_ALREADYLOADED:
        return "SSF_SUP_ALREADYLOADED";
    case SSF_SUP_NOTALLFUNCTIONS:
        return "SSF_SUP_NOTALLFUNCTIONS";
    case SSF_SUP_NOLIB:
        return "SSF_SUP_NOLIB";
    // Reached by numbers outside the four results, which can occur because StartLibrary may pass
    // on the answer of qorcr_set_property_int. Unlike Unknown, this text leaves out the number, so
    // a caller that needs it must print it too.
    default:
        return "<unknown SUP RC>";
    }
}

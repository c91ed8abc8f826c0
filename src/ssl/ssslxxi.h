// SSL layer, internal part: the session record, the layer's process-wide
// trace state, the name functions, the API trace and the helpers shared by
// the layer's modules.
#ifndef SSL_SSSLXXI_H
#define SSL_SSSLXXI_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "ni/niaddr.h"
#include "ni/nixx.h"
#include "base/thr/thr.h"
#include "si/si.h"
#include "ssl/sssl.h"

constexpr uint32_t QORSSL_HDL_MAGIC = 0x12763455;

// ALPN protocol names, each followed by a zero byte; len counts up to the
// last zero byte.
struct QORSSL_ALPN_LIST {
    char *buf;
    int32_t len;
    uint32_t count;
};

// What a session knows of one side's certificate: texts of the first
// certificate, the chain (the first certificate, then up to five more),
// whether the chain ends with a root CA, and whether it was fetched.
constexpr int QORSSL_CHAIN_MAX = 6;
struct QORSSL_PEER_CERTS {
    char *subject, *issuer, *serial;
    QORSSL_CERT chain[QORSSL_CHAIN_MAX];
    uint32_t chain_count;
    uint8_t root_ca;
    uint8_t present;       // the first certificate was fetched
    uint8_t chain_fetched; // the further chain entries were fetched
};

// A session.  detail_text holds detail_len characters, a NUL and then
// detail_room free bytes; detail_room is 0 when there is no free space.
struct SSSL_SESSION {
    uint32_t magic;
    SSSL_RC last_rc;
    uint32_t detail_len;
    char *detail_text;
    uint32_t detail_room;
    SSSL_ROLE_T role;
    SSSL_AUTH_T auth_type;
    int32_t state;
    int32_t match_param;
    uint8_t more_data;
    uint8_t block_mode;
    uint8_t peer_cert_received;
    uint8_t resumed;
    void *cred_bundle;
    void *cred_in_use;
    void *provider_session;
    char *target_hostname;
    char *uds_path;
    uint64_t target_hostname_len;
    uint16_t client_port; // host order
    uint16_t server_port;
    NI_NODEADDR client_addr; // IPv4 as an IPv4-mapped address
    NI_NODEADDR server_addr;
    SI_SOCK *sock_in_use; // &sock when the socket is known
    SI_SOCK sock;
    NI_HDL ni_hdl; // -1 when none
    uint32_t call_flags;
    int32_t time_limit;
    int32_t start_time_limit; // of the blocking start, -1 none
    SSSL_IO_STATE io_status;
    int32_t pending;
    QORSSL_ALPN_LIST alpn; // the session's own ALPN list
    char *alpn_result;     // negotiated protocol, cached by the peer queries
    uint8_t handshake_completions;
    uint8_t prefilled; // received bytes were handed in before the start
    uint8_t peer_info_fetched;
    QORSSL_PEER_CERTS client_certs, server_certs;
    char *sni_hostname; // cached by the peer queries
    char *csuite_name;
    uint32_t csuite_id;
    uint8_t csuite_id_bytes[4];
    uint32_t csuite_id_len;
    uint32_t key_size;      // symmetric key bits
    uint16_t proto_version; // major in the high byte
};

constexpr SSSL_ROLE_T SSSL_ROLE_CLIENT = 1, SSSL_ROLE_SERVER = 2, SSSL_ROLE_ANON_CLIENT = 3;

// ---- Process-wide state ----

extern bool qorssl_initialised;
// Both mutexes exist (they are locked only then).
extern bool qorssl_threads_available;
extern THR_MTX qorssl_cache_mtx;    // "SSSL_HDL_CACHE"
extern THR_MTX qorssl_hostlist_mtx; // "SSSL_HOSTLIST"
// read_profile of QorSSLInit, and the profile's DIR_INSTANCE and
// DIR_LIBRARY read with it (owned, NULL when not read).
extern bool qorssl_use_profile;
extern char *qorssl_dir_instance;
extern char *qorssl_dir_library;
extern uint8_t qorssl_default_blockmode; // 2, or 1 from the configuration
extern CTRC_HDL qorssl_tf;               // the layer's trace file, none until set
extern bool qorssl_vkl_callback_on;      // set by the provider when it hands over the callbacks

// True for a handle that is not NULL, 8-byte aligned and carries the magic.
bool QorISSLValidHdl(SSSL_HDL hdl);

// Writes one line to the layer's trace file at a level (EntLev), when the
// process trace level reaches it and a trace file is set.
void QorISSLTrc(int level, const char *fmt, ...) CTRC_FMT(2);
// The same with the line's text in 7-bit form (texts of the crypto
// library may carry other bytes).
void QorISSLTrcA7(int level, const char *fmt, ...) CTRC_FMT(2);
// An error line ("*** ERROR => " ... and the source location) at level 1.
void QorISSLTrcErrAt(const char *file, int line, const char *fmt, ...) CTRC_FMT(3);
#define QORSSL_TRC_ERR(...) QorISSLTrcErrAt(__FILE__, __LINE__, __VA_ARGS__)
// "= " while the layer starts, two blanks afterwards: the front of lines
// that the start and later calls share.
const char *QorISSLStartPrefix();

// ---- Names ----

const char *QorISSLErrorName(SSSL_RC rc);
// The name; *desc (when desc is not NULL) receives the description, "<?>"
// for an unknown code.
const char *QorISSLErrorNameAndDesc(SSSL_RC rc, const char **desc);

struct QORSSL_ERRORNAME {
    int32_t code;
    const char *name;
    const char *desc;
};
extern const QORSSL_ERRORNAME qorssl_errorname[]; // 126 rows and an end row

const char *QorISSLRoleName(int role);
const char *QorISSLRoleAbbrev(int role);
const char *QorISSLAuthTypeName(int auth);
const char *QorISSLReloadMethod(int method);
const char *QorISSLParamName(int param);
const char *QorISSLCredParamName(int param);
const char *QorISSLSessionParamName(int param);
// The content types of TLS records.
constexpr int TLS_RECORD_CCS = 20, TLS_RECORD_ALERT = 21, TLS_RECORD_HANDSHAKE = 22, TLS_RECORD_APP_DATA = 23;
const char *QorISSLRecordTypeName(int type);
const char *QorISSLIoStatusDesc(uint32_t status);
const char *QorISSLProtoVersString(int version); // major byte, minor byte

// ---- API trace ----

// Item types of QorPSSLApiTrace: five 6-bit places, the first in the low
// bits.  2 marks an input, 4 an output; 1 text, 8 pointer, 16 unsigned,
// 32 signed number, none of them a data dump.  18 alone as the whole word
// is an inline input number shown inside the exit line.
constexpr unsigned QORSSL_ITEM_IN_TEXT = 3, QORSSL_ITEM_OUT_TEXT = 5, QORSSL_ITEM_IN_PTR = 10, QORSSL_ITEM_OUT_PTR = 12,
                   QORSSL_ITEM_IN_NUM = 18, QORSSL_ITEM_OUT_NUM = 20;

// Ends every public call: stores rc and a detail line in a valid handle,
// writes the exit line and the items.  One triple (const char *item name,
// const void *pointer, unsigned long value) follows per non-zero place of
// types, in order.
void QorPSSLApiTrace(SSSL_HDL hdl, const char *name, SSSL_RC rc, unsigned types, ...);

// ---- Crypto library trace callbacks ----

int Velkryp_GetTraceLevel_Callback();
int Velkryp_Trace_Callback(int kind, const char *component, const char *location, const char *message);

// ---- Helpers ----

// Heap copy of whichever text is given (src8 first), "(Null)" for none.
// 0, or -4 after a trace line when memory runs out.
SSSL_RC QorISSLCopyString(const char *caller, const char *src8, const char *src7, size_t len, int mode, char **out,
                          size_t *outlen);
SSSL_RC QorISSLCopyStringB7(const char *caller, const char *src7, const char *src8, size_t len, int mode, char **out,
                            size_t *outlen);
char *QorISSLDupStringB7(const char *text, size_t len);
int QorISSLstrncasecmpU(const char *a, const char *b, size_t n);
int QorISSLstrncasecmp(const char *a, const char *b, size_t n);
int QorISSLstrcasecmp(const char *a, const char *b);
int QorISSLNibbleValueRAW(int c);

// Text of a 16-byte address into dst (at most size - 1 characters).
char *QorISSLSiAdrToStr(const uint8_t *addr, char *dst, size_t size);
// The session's connection text; NULL when nothing was written.
char *QorISSLGetSocketInfo(SSSL_HDL hdl, char *buf, size_t size);
void QorISSLTrcSocketInfo(int level, SSSL_HDL hdl);

void QorISSLHexDump(int level, const char *name, const void *data, size_t len);
// Base64 of len bytes into out (room given by the caller), a line feed
// after every 64 characters and at the end when breaks is set; no NUL.
void QorISSLb64enc(const void *data, size_t len, int breaks, char *out, size_t *outlen);
// Base64 dump of a DER certificate between the PEM frame lines.
void QorISSLDumpCert(int level, const char *name, const void *cert, size_t len);
// Appends text at pos; returns the new position (index of the NUL).
size_t QorISSLSafeStringAppend(char *buf, size_t size, size_t pos, const char *text, size_t limit);
// "Www Mmm dd hh:mm:ss yyyy" of t (0 = now) in local time, cut to size - 1.
char *QorISSLTimeStampStringU(char *dst, size_t size, time_t t);

// Level-2 trace lines of one socket send or receive: socket number, the
// socket layer's code, bytes asked and done.
void qorissl_trace_siwrite(int sock, SI_RC rc, int asked, int done);
void qorissl_trace_sirecv(int sock, SI_RC rc, int asked, int done);

// ---- Host lists ----

// Host names, lower case, each may hold one '*' that stands for one or more
// characters.  Read and changed under "SSSL_HOSTLIST".
struct QORSSL_HOSTLIST {
    char *text; // the entries one after another, each with its NUL
    size_t text_used, text_size;
    size_t *offsets; // of each entry in text
    size_t *lengths;
    int32_t *wildcards; // offset of the '*', -1 for none
    size_t count, capacity;
};

// Adds the names of a text separated by ',', blanks and tabs (replace: a
// new list instead); an empty text leaves no list.  0 or -4, which leaves
// the list as it was.
SSSL_RC QorISSLHostListAddEntries(const char *text, int replace, QORSSL_HOSTLIST **list);
// 0 when name (len characters, 0 for all) matches an entry, else 1.
int QorISSLMatchHostList(const char *name, size_t len, const QORSSL_HOSTLIST *list);
void QorISSLFreeHostList(QORSSL_HOSTLIST **list);
// Checks a server name of len characters, lower-casing it in place: 0,
// -93 for a name without letters (unless allowed), -94 too long, -95 bad
// characters.
SSSL_RC QorISSLCheckSrvNameB7(char *name, size_t len, int allow_no_letters);

#endif

// rscpccc.h - the conversion-table cache (CCC): one memory area per process
// holding a header, one lookup record per code page of the catalogue, the
// map of internal character numbers and the conversion tables.
//
// Every position stored in the header counts bytes from the start of the
// area.  From the start: the header, the lookup records (sorted by code
// page), the TCP01 map (3 bytes per internal character number), T1/T3
// tables from first_t1 up to end_t1, zero bytes up to first_t2, T2 tables up
// to end_t2, zero bytes up to first_t7, long output codes up to end_t7 (the
// length).  The cache has a process-wide state (h_ccc_state); converters
// run only in state 2.  Nothing here takes a lock: the host serialises
// through the semaphore and write-permission hooks.
#ifndef RSCP_RSCPCCC_H
#define RSCP_RSCPCCC_H

#include <cstddef>
#include <cstdint>

#include "rscp/rscp.h"
#include "rscp/rscphook.h"

// States of the cache.
constexpr uint32_t RSCP_STATE_FRESH = 0;
constexpr uint32_t RSCP_STATE_INIT_STARTED = 1;
constexpr uint32_t RSCP_STATE_INITIALIZED = 2;
constexpr uint32_t RSCP_STATE_NOT_GOOD = 3;
constexpr uint32_t RSCP_STATE_WRONG_VERSION = 4;
constexpr uint32_t RSCP_STATE_REINITIALIZE = 5;

// Layout versions: header being written, data read, area complete.
constexpr uint32_t RSCP_VERSION_HALF = 11509141;
constexpr uint32_t RSCP_VERSION_THREE_QUARTER = 21509141;
constexpr uint32_t RSCP_VERSION_COMPLETE = 201509141;

constexpr uint32_t RSCP_CCC_ID = 77;
constexpr uint32_t RSCP_T1_SIZE = 1032; // 258 words; two T3 blocks of 129 words
constexpr uint32_t RSCP_T3_SIZE = 516;
constexpr uint32_t RSCP_MAX_INTERN_UCHAR = 1200000;
constexpr int RSCP_STAMP = 16;
constexpr int RSCP_CLONE_COUNTERS = 18;
constexpr int RSCP_TABLE_KINDS = 32;
constexpr int RSCP_DB_CODE_PAGES = 50;
constexpr int RSCP_ISO2022_PAIRS = 10;
constexpr int RSCP_ISO2022_SEQ = 10;
constexpr int RSCP_ATTACH_ADDRESSES = 5;
constexpr int RSCP_LANG_KEYS = 96;
constexpr int RSCP_MB_CODE_PAGES = 30;
constexpr int RSCP_F1_TABLES = 70;
constexpr int RSCP_RULE_RECORDS = 30;
constexpr int RSCP_REASON = 36;
constexpr int RSCP_KIND_OF_MEMORY = 12;

// One variant of a code page's input tables.
struct rscpCPInSlot_t {
    uint16_t t1; // first T1 table; 0 not built
    uint16_t reserved1;
    uint32_t chars;  // characters entered
    uint16_t tables; // T1 tables built for the slot
    uint16_t reserved2;
    uint32_t longest; // longest code in bytes
};

// One variant of a code page's output tables.
struct rscpCPOutSlot_t {
    uint32_t t2; // position of the T2 table; 0 not built
    uint32_t chars;
    uint16_t tables; // T3 blocks built for the slot
    uint16_t reserved;
    uint32_t longest;
};

// The lookup record of one code page (slots: plain, with control codes,
// with the system's own characters, with both).
struct rscpCPInfo {
    char codePage[4];
    rscpCPInSlot_t in[4];
    rscpCPOutSlot_t out[4];
    uint16_t unitBits; // 7, 8, 16 or 32
    uint16_t nlsMajor;
    uint16_t nlsMinor;
    uint8_t family;    // 4 ASCII based, 1 EBCDIC based, 0 other
    uint8_t combining; // 0 none, 1 may contain, 2 builds accents
    char source;       // '2' built in, '1' database only
    uint8_t languageDependent;
    unsigned char blank[4]; // the code of U+0020
    uint32_t blankLength;
    uint8_t origin; // 50: the built-in data
    char segment[5];
    // Bits 0..9 the ISO-2022 pairs used; bit 10 flag "X" at row position
    // 102; bit 11 code page 1160 or 8341; bit 12 code page 1101.
    uint16_t designations;
    uint32_t shortcutIn;
    uint32_t shortcutOut;
    uint8_t shortcutInCount;
    uint8_t shortcutOutCount;
};

struct rscpLangList_t {
    uint32_t state; // 1 not possible, 2 present, other not initialised
    uint32_t position;
    uint16_t length;
};

struct rscpAreaText_t {
    uint32_t position;
    uint16_t length;
};

struct rscpIso2022Pair_t {
    uint16_t strtLength;
    uint16_t backLength;
    unsigned char strt[RSCP_ISO2022_SEQ];
    unsigned char back[RSCP_ISO2022_SEQ];
};

struct rscpLangMapEntry_t {
    uint8_t index; // code page index + 1; 0 none
    uint8_t state; // 1 known, 2 working, other unknown
    uint32_t localePosition;
};

// An F1 table in the T7 region, registered under the hash of its name.
struct rscpF1Registered_t {
    uint64_t hash;
    uint32_t position;
};

// A range rule shared by the table loader and the encoders.
struct rscpRuleInfo_t {
    char id[2];
    char attr1[20];
    char attr2[20];
    uint8_t attr1Length;
    uint8_t attr2Length;
    uint32_t lowest;
    uint32_t highest;
    int32_t seqLg;
    int32_t uidFirst; // signed: ranges may start below the first code's value
    struct {
        uint8_t byteOf1;
        uint8_t minV;
        uint8_t maxV;
        uint8_t reserved;
        int32_t byteWidth;
        int32_t weight;
    } pos[4];
};

struct rscpDbmcpl_t {
    uint8_t cached;
    uint32_t noOfPages;
    uint32_t cpsOffset;
    char defCP[4];
    uint32_t noOfLangs;
    uint32_t langCPMapOffset;
};

// One language mapping of a DBMCPL cache; noOfLangs of them lie at
// langCPMapOffset.
struct rscpLangCPMapEntry_t {
    char key;
    uint8_t sourceBits;
    int32_t page; // index of the cached code pages; -1 not set, -2 ambiguous
};

struct rscpProcessPair_t {
    int32_t pid;
    int32_t ppid;
};

struct rscpCCC_t {
    uint32_t ccc_id;
    uint32_t version;
    char eyecatcher[12];
    char createdate[RSCP_STAMP];
    char lastreorgdate[RSCP_STAMP];
    uint32_t reorg_version;
    uint8_t reorg_done;
    char reorg_reason[RSCP_REASON];
    uint32_t noof_reorgs;
    uint32_t dd_reorg_version;
    uint8_t dd_reorg_done;
    uint32_t noof_dd_reorgs;
    uint32_t overflow;
    uint32_t length;
    uint32_t cache07;
    uint32_t first_t1, end_t1;
    uint32_t first_t2, end_t2;
    uint32_t first_t7, end_t7;
    uint32_t frag_t3, free_t3;
    uint16_t noof_char_codes;
    uint16_t noof_t1, noof_t2, noof_t3;
    uint32_t attaches;
    uint32_t lookups;
    uint32_t create_object;
    // clone CActivate, toLegacy, legacyTo, 5 UTF-8 to, 5 to UTF-8, 2 UTF-16
    // to, 2 to UTF-16, for ZEX
    uint32_t clone[RSCP_CLONE_COUNTERS];
    uint64_t conv_bytes_in, conv_bytes_out;
    uint32_t fill_space_out, fill_bytes_out, trunc_bytes_in;
    uint32_t max_intern_code;
    uint32_t max_intern_uchar;
    uint32_t unused_tcp00_entries;
    uint32_t table_reads[RSCP_TABLE_KINDS];
    uint8_t mbc_in_sbcs;
    int32_t mbc_copy;
    int32_t verbose;
    int32_t err_trace;
    uint32_t mdmp_cp_trace, conversion_trace;
    char def_country[3];
    char def_language;
    rscpLangList_t system_langs;
    rscpLangList_t instance_langs;
    rscpLangList_t logon_langs;
    uint16_t TCPDB_count;
    uint16_t db_cp_count;
    char db_cp[RSCP_DB_CODE_PAGES][4];
    uint32_t tcp01_map_pos;
    uint16_t tcp01_mappings;
    rscpAreaText_t condensed_langs;
    rscpAreaText_t legacy_callers;
    uint16_t noof_iso2022_p;
    rscpIso2022Pair_t iso2022[RSCP_ISO2022_PAIRS];
    void *attach[RSCP_ATTACH_ADDRESSES];
    uint32_t utf8gui; // 0 yes, 1 user_choice, 2 never, 3 enforce, 4 automatic
    uint32_t rtlinltr, print_indic_digits, bidi_ctrl_filter, normalize_input;
    uint32_t cfont_cache_version;
    uint32_t ProtectStatus; // 1 read-only, 0 read-write
    rscpLangMapEntry_t lang_map[RSCP_LANG_KEYS];
    uint32_t lang_map_state;
    uint16_t mb_cp_count;
    char mb_cp[RSCP_MB_CODE_PAGES][4];
    uint32_t loaded_f1_count;
    rscpF1Registered_t f1[RSCP_F1_TABLES];
    uint32_t ruleInfo_count;
    rscpRuleInfo_t rules[RSCP_RULE_RECORDS];
    uint64_t ICUObjID;
    char legacy_code_page[4];
    rscpDbmcpl_t dbmcpl_n;
    rscpDbmcpl_t dbmcpl_m;
    rscpProcessPair_t created_by;
    rscpProcessPair_t reorganized_by;
    rscpProcessPair_t invalidated_by;
    char kind_of_memory[RSCP_KIND_OF_MEMORY];
};

// The reorganisation reads the old header from a copy of this many bytes.
constexpr std::size_t RSCP_HEADER_COPY = 8104;
static_assert(sizeof(rscpCCC_t) <= RSCP_HEADER_COPY, "the header fits the reorganisation's copy");

// Position of the first lookup record.
constexpr uint32_t RSCP_LOOKUP_POS = (sizeof(rscpCCC_t) + 7) & ~7u;

// --- process-wide state ----------------------------------------------------

struct rscpStateHistory_t {
    uint32_t state;
    char stamp[RSCP_STAMP];
};
constexpr int RSCP_HISTORY = 7;

extern rscpCCC_t *rscpmp;        // the area; NULL before allocation and after finish
extern uint32_t h_ccc_area_size; // bytes of the block the allocation hook gave
// True while the free areas of an area taken zeroed cannot have been
// written: formatted without filling, and since then no table allocated
// and no byte destroyed.  The quality check does not read them then, for
// reading would map every untouched page of the area.  Whatever writes
// into the table regions clears it.
extern bool h_ccc_free_areas_pristine;
extern uint32_t h_ccc_state;
extern rscpStateHistory_t h_ccc_state_history[RSCP_HISTORY]; // newest first
extern uint32_t h_last_reorg_version_seen;
extern unsigned char h_CCCC_destroyed;
extern int32_t h_ccc_during_reorg;
extern QOR_UC h_ccc_init_func[30];
extern unsigned char h_ccc_init_nice;
extern unsigned char h_expect_dbc;
extern uint32_t h_last_normalization;

// Private-use introducers (changed only at initialisation).
extern uint32_t rscpIcon2Intro;
extern unsigned char rscpIcon2IntroB1, rscpIcon2IntroB2;
extern unsigned char rscpIcon2IntroU8_1, rscpIcon2IntroU8_2, rscpIcon2IntroU8_3;
extern uint32_t rscpPrtCtrl5Intro;
extern uint32_t rscpDBC_replacement;
extern uint32_t rscpFrame1Intro;
extern unsigned char rscpFrame1IntroB1, rscpFrame1IntroB2;

// The lookup records of the area (noof_char_codes of them).
inline rscpCPInfo *rscpLookupRecords(rscpCCC_t *area) {
    return reinterpret_cast<rscpCPInfo *>(reinterpret_cast<char *>(area) + RSCP_LOOKUP_POS);
}
inline char *rscpAreaAt(rscpCCC_t *area, uint32_t position) { return reinterpret_cast<char *>(area) + position; }

// --- initialisation and end ------------------------------------------------

// rscpi_init and rscpi_init_just_in_case are declared in rscp.h.  The
// initialisation proper; error mask as for rscpi_init.
rscpReturnCode_t rscpi__init(uint32_t errorMask);
// The release hook's result, 0 in state 0.  The area is gone afterwards.
rscpReturnCode_t rscpf_finish(uint32_t errorMask);
// h_ccc_state; with an area its address, length and kind of memory (cut or
// blank-padded to fieldLength), else NULL, 0 and "no memory".
uint32_t rscps_status(void **area, QOR_UC *kind, int32_t fieldLength, uint32_t *length);
rscpCCC_t *rscpmpGet();
// count copies of byte from position on, clipped to the area.
void rscpmd_memory_destroy(int32_t position, int32_t count, int32_t byte);
int rscpcl__cmp_lookup(const void *a, const void *b);
void rscpss__set_h_ccc_state(uint32_t state);
// "fresh", "init_started", "initialized", "not good", "wrong_version",
// "reinitialize"; "not good" for unknown states.
const char *name_state(uint32_t state);
// Stores length bytes at the low end of the T7 region; *position and
// *address (each optional) tell where.  RSCPETOOLONG ("F1A") when they do
// not fit above the T2 region or the length is negative; nothing changes.
rscpReturnCode_t rscpsc7__store_in_cache_7(const void *bytes, int32_t length, uint32_t *position, void **address);

// Formats the area at rscpmp: zero bytes, the header, the catalogue and
// the small tables; 0 or the failing reader's code.
rscpReturnCode_t rscpmi__memory_init(uint32_t length, uint32_t cache07, uint16_t highestCode, const char *kind,
                                     uint32_t errorMask);
// Sizes from the profile (length rounded up to 16; cache07 a tenth of it by
// default); RSCPEINTERN ("F24") when too small.
rscpReturnCode_t find_cachesizes(uint32_t *length, uint32_t *cache07);
rscpReturnCode_t find_qorcode_max(uint32_t *value);
rscpReturnCode_t find_uchar_max(uint32_t *value);
void getParamInto_E000_F8FF(const char *name, uint32_t *value);
void check_once_per_shm_reinit();
// The 64-byte system-log record "CCC in initialized state." with the given
// three-character place, class ' ', id "CQE".
void rscpIBackToInitialized(const char *place);
// The system-log record (class 'i') "RSCPCCC", the length right-aligned in
// 9 characters and, when given, a 36-character reason; the 9 characters
// also into sizeText (10 bytes) when given.
void rscpILogCacheSize(const char *id, uint32_t length, const char *reason, char *sizeText);
// "F37": the area's layout version is not this library's; also to trace 1.
// The state becomes 4 and the semaphore is released (63).
rscpReturnCode_t rscpIWrongVersion(uint32_t errorMask, int32_t location);
// Tells the normalisation hook when the area's setting changed.
void rscpIActivateNormalization(uint32_t normalize);

// --- reorganisation, reconnection, invalidation, locks ---------------------

rscpReturnCode_t rscpnr__need_reorg(uint32_t mode, uint32_t errorMask);
// The reorganisation check inside the call-trace block "rscpmreorg".
rscpReturnCode_t rscpINeedReorgFramed(uint32_t mode, uint32_t errorMask);
rscpReturnCode_t rscpcwr__check_and_wait_for_reorg(rscpCCC_t **area, uint32_t *rememberedVersion);
rscpReturnCode_t rscpr__reconnect(uint32_t errorMask);
rscpReturnCode_t rscpict3__invalidate_convert_tables(const void *, const void *, const QOR_UC *reason,
                                                     uint32_t reasonLength, uint32_t errorMask);
rscpReturnCode_t rscpict3_invalidate_convert_tables(const void *, const void *, const QOR_UC *reason,
                                                    uint32_t reasonLength, uint32_t errorMask);
rscpReturnCode_t rscpict4__invalidate_convert_tables(const QOR_UC *table, uint32_t tableLength, const void *,
                                                     const void *, const QOR_UC *reason, uint32_t reasonLength,
                                                     uint32_t errorMask);
rscpReturnCode_t rscpict4_invalidate_convert_tables(const QOR_UC *table, uint32_t tableLength, const void *,
                                                    const void *, const QOR_UC *reason, uint32_t reasonLength,
                                                    uint32_t errorMask);
int rscpqs__request_sema(int location);
int rscprs__release_sema(int location);
int rscpRequestSemaAndWritePermission(int location);
int rscpReleaseWritePermissionAndSema(int location);
void rscp1agwp__once_after_i_got_write_permission();
void rscpitrc__incr_table_read_counter(int kind);
// Counts a read of a table kind in the process and in the header.
void rscpICountTableRead(int kind);
void rscpuaa__update_attach_address(int mode, int permission, int *status);
rscpReturnCode_t rscpGetNewICUObjectID(uint64_t *id);
void write_stderr(const QOR_UC *text, int length);

// The process's read counters per table kind: in total and since the last
// status report.
extern uint64_t h_table_reads[RSCP_TABLE_KINDS];
extern uint64_t h_table_new_reads[RSCP_TABLE_KINDS];
extern uint32_t h_rscp_dd_reorg_version;

// --- quality check ---------------------------------------------------------

// Checks the header of the area: each finding is one line to the error or
// the warning writer; the counts are given back (each optional).  1 when
// the check could not run (no area, or one not aligned to 8), else 0.
int rscpqc_quality_check(rscpLineWriter_t *errorWriter, void *errorArgument, rscpLineWriter_t *warningWriter,
                         void *warningArgument, int level, long *errors, long *warnings);
// 1 when the stamp has the form YYYYMMDDhhmmss00 of the time-stamp hook.
int rscp_rslgtch(const char stamp[16]);
// Size, kind and protection of the area, then the hook's description of
// its semaphores; *count (optional) the lines.  Returns 0.
int rscpmli_memory_and_lock_info(rscpLineWriter_t *writer, void *argument, int level, int *count);

// --- table builder -----------------------------------------------------------

// 0 when one more lookup record fits below the T7 region, else
// RSCPEINTERN ("F24").
rscpReturnCode_t rscpcst1__check_space_for_a_T1();

#endif

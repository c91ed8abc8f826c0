// reltab.cpp - the release this code base is built as, and its tables:
// supported environment, release sequence, patch notes and program names.
#include "base/rel/rel_internal.h"

#define REL_RELEASE_TEXT "793"
#define REL_PATCH_LEVEL_TEXT "100"
#define REL_RELEASE_NUMBER_TEXT "7930" // the release text as a number

const char *const rel_release = REL_RELEASE_TEXT;
const char *const rel_make_variant = "793_REL";
const char *const rel_build_platform = "Linux x86_64 Debian 12 g++ ";
const char *const rel_platform_name = "linuxx86_64";
const char *const rel_compile_time = __DATE__ " " __TIME__;
const int rel_patch_level = 100; // REL_PATCH_LEVEL_TEXT
const int rel_internal_kernel_version = 20250101;
const int rel_compatibility_level = 1;

// The version block: text lines in the program file that tools find by
// scanning its bytes.  Kept even though no code of the program reads it.
__attribute__((used)) const char rel_version_block[] =
    REL_VERSION_MARKER "FileVersion: " REL_RELEASE_NUMBER_TEXT ", " REL_PATCH_LEVEL_TEXT ", 0, 0\0" REL_VERSION_MARKER
                       "ProductVersion: " REL_RELEASE_TEXT ", patch " REL_PATCH_LEVEL_TEXT
                       ", changelist 0\0" REL_VERSION_MARKER "Platform: linuxx86_64\0" REL_VERSION_MARKER
                       "SpecialBuild: opt (" __DATE__ ", " __TIME__ ")\0" REL_VERSION_MARKER "CompatibilityLevel: 1";
const size_t rel_version_block_size = sizeof rel_version_block;

const char *const releases_db_qor[] = {"789", "790", "791", "792", "793", nullptr};
const char *const releases_opsys[] = {"Linux", nullptr};

// One row per group of mutually compatible releases, in release order.
const char *const rel_seq[REL_SEQ_ROWS][REL_SEQ_COLS] = {
    {"789 "}, {"790 "}, {"791 "}, {"792 "}, {"793 "},
};

// The patch notes of this code base: one row per delivered change that the
// release report and the patch level name.  Short on purpose: it lists this
// product's own deliveries, and grows by a row with each of them.  The
// report prints at most 70 characters of a title: each says it in fewer.
const PatchInfoRow patch_info[] = {
    {0, 0, REL_KIND_ALL, "ALL", 1001, "First delivery of release 793"},
    {0, 10, REL_KIND_QORKAB, "ALL", 1002, "QORKAB: archives of format version 2.01 with signed manifests"},
    {0, 20, REL_KIND_ALL, "ALL", 1003, "Trace and error information: location of error lines"},
    {0, 30, REL_KIND_QORKAB, "ALL", 1004, "QORKAB: -p refuses modes outside 0 to 07777"},
    {0, 40, REL_KIND_ALL, "MEMORY", 1005, "Database layer: empty descriptions for the in-memory store"},
    {0, 100, REL_KIND_QORKAB, "ALL", 1006, "QORKAB: invalid UTF-8 sequences in entry names never convert to '/'"},
};
const size_t patch_info_count = sizeof patch_info / sizeof patch_info[0];

// Program kinds 0..62; 16 is this archive tool, 46 the version checker.
const ExeName exe_names[REL_EXE_KINDS] = {
    {"QORPRG00", "qorprg00 -version"}, {"QORPRG01", "qorprg01 -version"},   {"QORPRG02", "qorprg02 -version"},
    {"QORPRG03", "qorprg03 -version"}, {"QORPRG04", "qorprg04 -version"},   {"QORPRG05", "qorprg05 -version"},
    {"QORPRG06", "qorprg06 -version"}, {"QORPRG07", "qorprg07 -version"},   {"QORPRG08", "qorprg08 -version"},
    {"QORPRG09", "qorprg09 -version"}, {"QORPRG10", "qorprg10 -version"},   {"QORPRG11", "qorprg11 -version"},
    {"QORPRG12", "qorprg12 -version"}, {"QORPRG13", "qorprg13 -version"},   {"QORPRG14", "qorprg14 -version"},
    {"QORPRG15", "qorprg15 -version"}, {"QORKAB", "QORKAB -version"},       {"QORPRG17", "qorprg17 -version"},
    {"QORPRG18", "qorprg18 -version"}, {"QORPRG19", "qorprg19 -version"},   {"QORPRG20", "qorprg20 -version"},
    {"QORPRG21", "qorprg21 -version"}, {"QORPRG22", "qorprg22 -version"},   {"QORPRG23", "qorprg23 -version"},
    {"QORPRG24", "qorprg24 -version"}, {"QORPRG25", "qorprg25 -version"},   {"QORPRG26", "qorprg26 -version"},
    {"QORPRG27", "qorprg27 -version"}, {"QORPRG28", "qorprg28 -version"},   {"QORPRG29", "qorprg29 -version"},
    {"QORPRG30", "qorprg30 -version"}, {"QORPRG31", "qorprg31 -version"},   {"QORPRG32", "qorprg32 -version"},
    {"QORPRG33", "qorprg33 -version"}, {"QORPRG34", "qorprg34 -version"},   {"QORPRG35", "qorprg35 -version"},
    {"QORPRG36", "qorprg36 -version"}, {"QORPRG37", "qorprg37 -version"},   {"QORPRG38", "qorprg38 -version"},
    {"QORPRG39", "qorprg39 -version"}, {"QORPRG40", "qorprg40 -version"},   {"QORPRG41", "qorprg41 -version"},
    {"QORPRG42", "qorprg42 -version"}, {"QORPRG43", "qorprg43 -version"},   {"QORPRG44", "qorprg44 -version"},
    {"QORPRG45", "qorprg45 -version"}, {"ZORVCHECK", "zorvcheck -version"}, {"QORPRG47", "qorprg47 -version"},
    {"QORPRG48", "qorprg48 -version"}, {"QORPRG49", "qorprg49 -version"},   {"QORPRG50", "qorprg50 -version"},
    {"QORPRG51", "qorprg51 -version"}, {"QORPRG52", "qorprg52 -version"},   {"QORPRG53", "qorprg53 -version"},
    {"QORPRG54", "qorprg54 -version"}, {"QORPRG55", "qorprg55 -version"},   {"QORPRG56", "qorprg56 -version"},
    {"QORPRG57", "qorprg57 -version"}, {"QORPRG58", "qorprg58 -version"},   {"QORPRG59", "qorprg59 -version"},
    {"QORPRG60", "qorprg60 -version"}, {"QORPRG61", "qorprg61 -version"},   {"QORPRG62", "qorprg62 -version"},
};

const PatchExeName patch_exe_names[] = {
    {"qorprg00", "QORPRG00"},
    {"qorprg01", "QORPRG01"},
    {"qorprg02", "QORPRG02"},
    {"qorprg04", "QORPRG04"},
    {"qorprg05", "QORPRG05"},
    {"qorprg07", "QORPRG07"},
    {"", ""},
};
